// The paper-format support library: its built-in table of originals, the look-up's matching
// rules, and its test controls.
#include <gtest/gtest.h>

#include "paperformat/paperformat.h"
#include "paperformat/testing.h"

namespace {

namespace davix = zyn::iface::davix;
namespace pft = zyn::iface::davix::testing;

class PaperFormatTest : public ::testing::Test {
protected:
    // The format table and the list of look-ups are shared by the process rather than held by a
    // translator, so they are restored around each test.
    void SetUp() override { pft::reset(); }
    void TearDown() override { pft::reset(); }

    const davix::PaperFormatTranslator translator{davix::EngineType{0}};
};

// Builds the key of a plain original: neither tab stock nor oversize, with the last flag marking
// it as an original.
davix::DavixSize original(int code, bool shortEdgeAcross) {
    return davix::DavixSize(code, shortEdgeAcross, false, false, true);
}

TEST_F(PaperFormatTest, OriginalsAreFoundInEachOrientationTheScannerHolds) {
    struct Case {
        int code;
        bool shortEdgeAcross;
        int x;
        int z;
    };
    // Sizes are in tenths of a millimetre: A3 is 420 mm by 297 mm, so 4200 and 2970, and the 11
    // inches of Letter are 279.4 mm, so 2794.
    const Case cases[] = {
        {0x01, false, 4200, 2970},  // A3, long edge across only
        {0x02, false, 2970, 2100},  // A4 both ways: X and Z swap
        {0x02, true, 2100, 2970},  {0x03, true, 1480, 2100},
        {0x11, false, 2794, 2159},  // Letter both ways
        {0x11, true, 2159, 2794},  {0x13, false, 4318, 2794},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "code " << c.code << " shortEdgeAcross " << c.shortEdgeAcross);
        davix::ZynSize size;
        ASSERT_TRUE(translator.lookupZynSize(original(c.code, c.shortEdgeAcross), size));
        EXPECT_EQ(size, davix::ZynSize(c.x, c.z));
    }
}

TEST_F(PaperFormatTest, UnknownCodesOrientationsQualifiersAndEngineTypesFindNothing) {
    // The last three entries each differ in one flag from the A4 key (0x02, true, false, false,
    // true) that does match, so each shows that its flag takes part in the match.
    const davix::DavixSize misses[] = {
        original(0x7F, false),                              // no such code
        original(0x01, true),                               // A3 does not fit short edge across
        davix::DavixSize(0x02, true, true, false, true),    // tab stock
        davix::DavixSize(0x02, true, false, true, true),    // oversize
        davix::DavixSize(0x02, true, false, false, false),  // not an original
    };
    for (const davix::DavixSize& miss : misses) {
        // The recognisable start value 1, 2 would reveal a look-up that writes its output before
        // it knows the answer.
        davix::ZynSize size(1, 2);
        EXPECT_FALSE(translator.lookupZynSize(miss, size));
        EXPECT_EQ(size, davix::ZynSize(1, 2)) << "a miss leaves the size as it was";
    }
    davix::ZynSize size;
    // The same A4 key is found for engine type 0, so the type alone causes this miss.
    EXPECT_FALSE(davix::PaperFormatTranslator(davix::EngineType{1})
                     .lookupZynSize(original(0x02, true), size));
}

TEST_F(PaperFormatTest, SetFormatsReplacesTheTableAndLookupsAreRecordedWithTheirAnswer) {
    // The new table also applies to the translator the fixture built earlier. The A4 look-up below
    // fails because the built-in entries are replaced, not extended.
    pft::setFormats({{davix::EngineType{0}, original(0x40, false), davix::ZynSize(1000, 2000)}});
    davix::ZynSize size;
    EXPECT_TRUE(translator.lookupZynSize(original(0x40, false), size));
    EXPECT_EQ(size, davix::ZynSize(1000, 2000));
    EXPECT_FALSE(translator.lookupZynSize(original(0x02, true), size));

    const auto lookups = pft::lookups();
    ASSERT_EQ(lookups.size(), 2u);
    EXPECT_EQ(lookups[0].size, original(0x40, false));
    EXPECT_TRUE(lookups[0].found);
    EXPECT_EQ(lookups[1].size, original(0x02, true));
    EXPECT_FALSE(lookups[1].found);

    // Reset both clears the recorded look-ups and brings the built-in table back, so the two
    // answers swap.
    pft::reset();
    EXPECT_TRUE(pft::lookups().empty());
    EXPECT_TRUE(translator.lookupZynSize(original(0x02, true), size));
    EXPECT_FALSE(translator.lookupZynSize(original(0x40, false), size));
}

}  // namespace
