// Device management's error reporter: every report recorded with its source, from any thread.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "pelki/errors.h"
#include "pelki/testing.h"

namespace {

namespace pk = zyn::iface::pelki;
namespace pkt = zyn::iface::pelki::testing;

// Two errors built from the same arguments compare equal, which lets the tests rebuild an expected
// error instead of keeping the one reported.
pk::Error makeError(int type, const std::string& mri, const std::string& code) {
    pk::Error error;
    error.setType(type);
    error.setMri(mri);
    error.setCode(code);
    return error;
}

class PelkiTest : public ::testing::Test {
protected:
    // Reports gather in one record for the process, so leftovers would upset the exact counts
    // below.
    void SetUp() override { pkt::reset(); }
    void TearDown() override { pkt::reset(); }
};

TEST_F(PelkiTest, ReportsAreRecordedInOrderWithTheirSourceUntilReset) {
    auto engine = pk::IPelki::Connect()->getErrorReporter("engine");
    auto finisher = pk::IPelki::Connect()->getErrorReporter("finisher");
    const pk::Error jam = makeError(2, "/printer/paperOutput", "J-101");
    const pk::Error door = makeError(5, "/printer/door", "D-7");
    engine->reportError(jam);
    finisher->reportError(door);
    // The same error goes through the other reporter this time. The recorded source must therefore
    // come from the reporter, as the error carries none.
    engine->reportError(door);

    const auto reported = pkt::reportedErrors();
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_EQ(reported[0].source, "engine");
    EXPECT_EQ(reported[0].error, jam);
    EXPECT_EQ(reported[1].source, "finisher");
    EXPECT_EQ(reported[1].error, door);
    EXPECT_EQ(reported[2].source, "engine");
    EXPECT_EQ(reported[2].error, door);

    pkt::reset();
    EXPECT_TRUE(pkt::reportedErrors().empty());
}

TEST_F(PelkiTest, ReportsFromTwoThreadsAreAllRecordedWithTheirSource) {
    constexpr int kPerThread = 500;
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    // The future is captured by value, so each thread waits on its own copy of the shared_future.
    auto reportAll = [start](std::string source) {
        auto reporter = pk::IPelki::Connect()->getErrorReporter(source);
        // Both threads fetch their reporter first and then wait here, so that their reports
        // overlap as much as possible.
        start.wait();
        for (int i = 0; i < kPerThread; ++i) {
            // The running number goes into both type and code, so each report of a thread is
            // distinct.
            reporter->reportError(makeError(i, source, std::to_string(i)));
        }
    };
    std::thread first(reportAll, "engine");
    std::thread second(reportAll, "finisher");
    go.set_value();
    first.join();
    second.join();

    // Each source's reports arrive complete and in the order its thread made them.
    const auto reported = pkt::reportedErrors();
    ASSERT_EQ(reported.size(), 2u * kPerThread);
    // Holds the next number expected from each source. The third report from "engine", for
    // instance, must equal makeError(2, "engine", "2"); a lost, repeated or reordered report
    // breaks the match, while any interleaving of the two sources passes.
    int next[2] = {0, 0};
    for (const auto& r : reported) {
        ASSERT_TRUE(r.source == "engine" || r.source == "finisher") << r.source;
        int& expected = next[r.source == "engine" ? 0 : 1];
        EXPECT_EQ(r.error, makeError(expected, r.source, std::to_string(expected)));
        ++expected;
    }
    // The total alone would also accept 501 reports from one source and 499 from the other.
    EXPECT_EQ(next[0], kPerThread);
    EXPECT_EQ(next[1], kPerThread);
}

}  // namespace
