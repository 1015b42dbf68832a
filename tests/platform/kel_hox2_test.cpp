// The trace library's capture and fatal stop, and the host library's registry.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "hox2/module.h"
#include "hox2/testing.h"
#include "kel/testing.h"
#include "kel/trace.h"
#include "lang/assertion.h"

namespace {

namespace hox2 = zyn::iface::hox2;

TEST(TraceTest, CaptureRecordsTracesEventsAndSystemLogLines) {
    kel::testing::setTraceLevel(2);
    kel::testing::Capture capture;
    // The level is an inclusive bound: with 2 set, level 2 is on and level 3 is off.
    EXPECT_TRUE(trace_enabled(2));
    EXPECT_FALSE(trace_enabled(3));
    // The three calls below feed three separate lists of the capture. The size checks of 1
    // therefore also show that an event does not turn up among the traces.
    kel_trc_log("dir/file.cpp", 12, "ns::f()", "PELK_DAVIX", kel_trc_msg("value %d", 5));
    kel_sds_log("file.cpp", 1, "f", "PELK_DAVIX", kel_sds_event(23, "Engine logging created"));
    kel_syslog("Trimmer configured without saddle stitcher");
    ASSERT_EQ(capture.traces().size(), 1u);
    EXPECT_EQ(capture.traces()[0].text, "value 5");
    EXPECT_EQ(capture.traces()[0].function, "ns::f()");
    EXPECT_EQ(capture.traces()[0].component, "PELK_DAVIX");
    EXPECT_EQ(capture.traces()[0].line, 12);
    ASSERT_EQ(capture.events().size(), 1u);
    EXPECT_EQ(capture.events()[0].number, 23);
    EXPECT_EQ(capture.syslog(),
              std::vector<std::string>{"Trimmer configured without saddle stitcher"});
}

TEST(TraceDeathTest, FatalRecordStopsTheProcessWithItsLine) {
    // The expected text is a regular expression, hence the escaped brackets. The path a/b.cpp is
    // cut to its file name in the output.
    EXPECT_DEATH(kel_sds_log("a/b.cpp", 7, "g", "PELK_DAVIX", kel_sds_fatal(1, 11504, "x=%d", 3)),
                 "FATAL 11504 b.cpp:7 g \\[PELK_DAVIX\\] x=3");
    // Assertion::fatal takes the function before the line number, the reverse of kel_sds_log, but
    // ends in the same line format with code 11504.
    EXPECT_DEATH(zyn::lang::Assertion::fatal("PELK_DAVIX", "c.h", "h", 9, "gone"),
                 "FATAL 11504 c.h:9 h \\[PELK_DAVIX\\] gone");
}

// A fuzzing harness takes over the stop: the handler sees the record after its line is written
// and may end the process its own way; a handler that returns still stops it.
TEST(TraceDeathTest, FatalHandlerSeesTheRecordAndMayEndTheProcess) {
    // The lambda runs inside the death test's child process, so the handler installed here does
    // not stay behind in the test binary itself.
    const auto logFatal = [] {
        kel::testing::setFatalHandler([](const kel::testing::FatalRecord& record) {
            std::fprintf(stderr, "handler %d %s %s %s\n", record.code, record.component.c_str(),
                         record.function.c_str(), record.text.c_str());
            if (record.code == 11535) {
                // _Exit ends the process at once, without exit handlers or static destructors. The
                // unusual status 7 shows that the handler ended it, not the default stop.
                std::_Exit(7);
            }
        });
        kel_sds_log("a/b.cpp", 7, "g", "PELK_DAVIX", kel_sds_fatal(1, 11535, "x=%d", 3));
    };
    // The pattern spans both lines, so it also fixes their order: first the fatal line, then the
    // handler's output.
    EXPECT_EXIT(logFatal(), ::testing::ExitedWithCode(7),
                "FATAL 11535 b.cpp:7 g \\[PELK_DAVIX\\] x=3\nhandler 11535 PELK_DAVIX g x=3");

    const auto handlerReturns = [] {
        kel::testing::setFatalHandler([](const kel::testing::FatalRecord&) {});
        kel_sds_log("a/b.cpp", 8, "g", "PELK_DAVIX", kel_sds_fatal(1, 11504, "y"));
    };
    EXPECT_DEATH(handlerReturns(), "FATAL 11504 b.cpp:8 g \\[PELK_DAVIX\\] y");
}

class ProbeModule : public hox2::Module {
public:
    explicit ProbeModule(const std::string& name) : hox2::Module(name) {}
};

TEST(HostTest, ModulesAreFoundByNameWhileTheyLive) {
    // Confirmations are counted per name and phase across the process, so the exact count of 1
    // below needs a fresh start.
    hox2::testing::resetConfirmations();
    {
        // The inner scope ends the module's life before the last look-up, which must then find
        // nothing.
        ProbeModule module("probe module");
        EXPECT_EQ(hox2::Module::GetModule("probe module"), &module);
        std::thread other([&] { module.connectModule(); });  // confirms at once
        other.join();
        EXPECT_TRUE(hox2::testing::waitForConfirmation(
            "probe module", hox2::testing::Phase::Connect, 1, std::chrono::seconds(5)));
        EXPECT_EQ(hox2::testing::confirmations("probe module", hox2::testing::Phase::Connect), 1);
        // Stop was never requested, so this wait has to run out; the short bound keeps the test
        // quick.
        EXPECT_FALSE(hox2::testing::waitForConfirmation("probe module", hox2::testing::Phase::Stop,
                                                        1, std::chrono::milliseconds(20)));
    }
    EXPECT_EQ(hox2::Module::GetModule("probe module"), nullptr);
}

}  // namespace
