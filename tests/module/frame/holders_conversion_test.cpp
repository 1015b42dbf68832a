// Active-object data holders, conversion tables and message formatting.
#include <future>
#include <thread>

#include "active_object.h"
#include "module_fixture.h"
#include "zynlang_conversion.h"
#include "zynlang_format.h"

// Tables of the tests' own, defined the way every instance in the module is. Two of them have
// the value types of the module's tables (int to int, string to string), which this binary links
// with: each table's tag keeps them apart.
namespace {
// The tags are empty because only their identity matters. With one tag for both, Squares and
// OtherSquares would be the same class, and its static tables would be defined twice.
struct CodeTable {};
struct NameTable {};
struct SquareTable {};
struct OtherSquareTable {};
struct SpellingTable {};
using CodeConverter = zyn::lang::Converter<CodeTable, int, std::string>;
using NameConverter = zyn::lang::Converter<NameTable, std::string, int>;
using Squares = zyn::lang::Converter<SquareTable, int, int>;
using OtherSquares = zyn::lang::Converter<OtherSquareTable, int, int>;
using Spellings = zyn::lang::Converter<SpellingTable, std::string, std::string>;
// The repeats are deliberate: key 1 appears with "de" and "fr", and the value "de" belongs to both
// 1 and 3, so each direction has a conflict to settle.
const std::pair<int, std::string> kCodePairs[] = {{1, "de"}, {2, "en"}, {3, "de"}, {1, "fr"}};
const std::pair<std::string, int> kNamePairs[] = {{"X740", 740}, {"X750", 750}};
const std::pair<int, int> kSquarePairs[] = {{2, 4}, {3, 9}};
// Key 2 also exists in the other table with a different value, and key 4 exists only here, so any
// mixing of the two tables would show.
const std::pair<int, int> kOtherSquarePairs[] = {{2, 40}, {4, 16}};
const std::pair<std::string, std::string> kSpellingPairs[] = {{"colour", "color"}};
}  // namespace

// Explicit specializations must stand in a namespace that encloses the template's own, which is
// why the unnamed namespace is closed first. They must also come before any use of the tables, and
// after the pair arrays, because initialization follows the order in this file.
template <>
const std::map<int, std::string> CodeConverter::mConversion = CodeConverter::forward(kCodePairs);
template <>
const std::map<std::string, int> CodeConverter::mRConversion = CodeConverter::reverse(kCodePairs);
template <>
const std::map<std::string, int> NameConverter::mConversion = NameConverter::forward(kNamePairs);
template <>
const std::map<int, std::string> NameConverter::mRConversion = NameConverter::reverse(kNamePairs);
template <>
const std::map<int, int> Squares::mConversion = Squares::forward(kSquarePairs);
template <>
const std::map<int, int> Squares::mRConversion = Squares::reverse(kSquarePairs);
template <>
const std::map<int, int> OtherSquares::mConversion = OtherSquares::forward(kOtherSquarePairs);
template <>
const std::map<int, int> OtherSquares::mRConversion = OtherSquares::reverse(kOtherSquarePairs);
template <>
const std::map<std::string, std::string> Spellings::mConversion =
    Spellings::forward(kSpellingPairs);
template <>
const std::map<std::string, std::string> Spellings::mRConversion =
    Spellings::reverse(kSpellingPairs);

namespace zyn::tamsel::pelk_davix::test {
namespace {

struct Record {
    int value;
};

class HoldersTest : public PlatformTest {
protected:
    // The platform is set up before the active object is created, and TearDown releases the object
    // before the platform goes.
    void SetUp() override {
        PlatformTest::SetUp();
        activeObject = zyn::iface::ao::IObjectFactory::GetObjectFactory()->createActiveObject();
    }
    void TearDown() override {
        activeObject.reset();
        PlatformTest::TearDown();
    }
    // Runs `f` on the active object's thread and waits for it.
    template <typename F>
    void onActiveObject(F f) {
        // Waiting for the promise lets the posted function capture locals by reference, and makes
        // what it wrote visible to the caller. The function must return normally, since the
        // promise is fulfilled only after it.
        std::promise<void> done;
        activeObject->post([&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }
    std::shared_ptr<zyn::iface::ao::IActiveObject> activeObject;
};

// Writing and reading are two separate posts, so the value has to survive in the holder between
// them.
TEST_F(HoldersTest, InnerDataIsReachableOnTheActiveObjectThread) {
    zyn::iface::ao::Inner<Record> inner(activeObject);
    onActiveObject([&] { inner.get().value = 7; });
    int seen = 0;
    onActiveObject([&] { seen = inner.get().value; });
    EXPECT_EQ(seen, 7);
}

TEST_F(HoldersTest, OuterDataIsReachableFromAnyThreadUnderTheLock) {
    zyn::iface::ao::Outer<Record> outer(activeObject);
    std::thread other([&] {
        zyn::iface::ao::IActiveObject::scoped_lock lock(activeObject);
        outer.get().value = 3;
    });
    // The join comes before the test takes the lock itself. Taken earlier, the lock would keep the
    // other thread waiting and the join would never return.
    other.join();
    zyn::iface::ao::IActiveObject::scoped_lock lock(activeObject);
    EXPECT_EQ(outer.get().value, 3);
}

using HoldersDeathTest = HoldersTest;

// The test body runs on its own thread, not on the active object's, so a plain access is already
// the forbidden one.
TEST_F(HoldersDeathTest, InnerDataOffTheActiveObjectThreadIsFatal) {
    zyn::iface::ao::Inner<Record> inner(activeObject);
    EXPECT_DEATH(inner.get(), "11504.*Illegal access: active object thread required");
}

// Here the thread does not matter; what is missing is the scoped lock that the earlier test holds
// around the same call.
TEST_F(HoldersDeathTest, OuterDataWithoutTheLockIsFatal) {
    zyn::iface::ao::Outer<Record> outer(activeObject);
    EXPECT_DEATH(outer.get(),
                 "11504.*The active object must be locked to access its outer data\\.");
}

// With no active object there is no thread or lock to compare against, so each holder reports the
// missing association with a message of its own.
TEST_F(HoldersDeathTest, HoldersWithoutAnActiveObjectAreFatal) {
    zyn::iface::ao::Inner<Record> inner(nullptr);
    zyn::iface::ao::Outer<Record> outer(nullptr);
    EXPECT_DEATH(inner.get(), "The inner data is not associated with an active object\\.");
    EXPECT_DEATH(outer.get(), "The outer data is not associated with an active object\\.");
}

TEST(ConverterTest, FirstPairWinsInBothDirections) {
    EXPECT_EQ(CodeConverter::convert(1), "de");  // {1, "fr"} later in the list is ignored
    EXPECT_EQ(CodeConverter::convert(3), "de");
    EXPECT_EQ(CodeConverter::rconvert("de"), 1);  // two codes map to "de": the first wins
    EXPECT_EQ(CodeConverter::rconvert("en"), 2);
    EXPECT_EQ(NameConverter::convert("X750"), 750);
    EXPECT_EQ(NameConverter::rconvert(740), "X740");
}

TEST(ConverterTest, TablesOfTheSameValueTypesAreDistinct) {
    EXPECT_EQ(Squares::convert(2), 4);
    EXPECT_EQ(OtherSquares::convert(2), 40);
    EXPECT_EQ(OtherSquares::rconvert(16), 4);
    EXPECT_EQ(Spellings::convert("colour"), "color");
    // Key 4 belongs to OtherSquares; here 4 occurs only as a value, the square of 2, so it must
    // not be found as a key.
    EXPECT_EQ(Squares::mConversion.count(4), 0u);
}

TEST(ConverterDeathTest, MissingKeyInOneTableStopsEvenWhenAnotherOfItsTypesHasIt) {
    EXPECT_DEATH(Squares::convert(4),
                 "Conversion from 4 not found: \\[index != mConversion\\.end\\(\\)\\]");
    // "colour" is a key in the forward direction only. The reverse table is keyed by "color", so
    // the lookup fails although the word is in the pair list.
    EXPECT_DEATH(Spellings::rconvert("colour"), "Conversion from colour not found");
}

// The condition in the message names the table searched, mConversion or mRConversion, and so tells
// which direction failed. The brackets and dots are escaped because the expected text is a regular
// expression.
TEST(ConverterDeathTest, MissingKeyStopsWithTheKeyAndTheCondition) {
    EXPECT_DEATH(CodeConverter::convert(42),
                 "Conversion from 42 not found: \\[index != mConversion\\.end\\(\\)\\]");
    EXPECT_DEATH(CodeConverter::rconvert("it"),
                 "Conversion from it not found: \\[index != mRConversion\\.end\\(\\)\\]");
    EXPECT_DEATH(NameConverter::convert("X9"), "Conversion from X9 not found");
}

TEST(FormatMessageTest, FormatsUpToThreeValues) {
    EXPECT_EQ(lang::formatMessage("plain"), "plain");
    EXPECT_EQ(lang::formatMessage("%d", 5), "5");
    EXPECT_EQ(lang::formatMessage("%s=%u", "a", 7u), "a=7");
    // A writable array rather than a literal, so that formatting is also tried with a non-const
    // char argument.
    char text[] = "arr";
    EXPECT_EQ(lang::formatMessage("%s %x %d", text, 0xFFu, -1), "arr ff -1");
}

// The limit is 8192 characters including the terminating zero, which leaves 8191 for text. Longer
// results are replaced as a whole by the fixed message, not cut off.
TEST(FormatMessageTest, TextOf8191CharactersFitsAnd8192DoesNot) {
    const std::string fits(8191, 'a');
    const std::string tooLong(8192, 'a');
    EXPECT_EQ(lang::formatMessage("%s", fits.c_str()), fits);
    EXPECT_EQ(lang::formatMessage("%s", tooLong.c_str()),
              "<malformed format string, incorrect number of arguments or msg doesn't fit in "
              "buffer>");
    EXPECT_EQ(lang::malformedMessageText().size(), 85u);
    // The limit applies to the finished text, not to each argument: 8191 characters plus "b" make
    // 8192, one too many.
    EXPECT_EQ(lang::formatMessage("%s%s", fits.c_str(), "b"), lang::malformedMessageText());
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
