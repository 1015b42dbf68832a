// The one fixture of the tests that run code on the stand-ins of the platform.
//
// SetUp resets every stand-in: the trace level and capture, the simulated engine, the connector,
// the time service (manual clock, empty history), the system configuration, device management,
// the host's confirmation counts, the controller services and the access service. TearDown waits
// until the platform is quiet and then fails the test when it left work behind: an armed timer,
// an engine request nobody answered or a job still queued. A test that means to leave some says
// so by name, with expectLeftovers; it then fails when there are none of that kind.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ao/testing.h"
#include "connector/testing.h"
#include "hox2/testing.h"
#include "kel/testing.h"
#include "pelki/testing.h"
#include "sorni/engine.h"
#include "systemconfig/testing.h"
#include "tavi/testing.h"
#include "testkit/settle.h"
#include "timeservice/testing.h"
#include "uqi/testing.h"

namespace zyn::test_support {

// What a test may leave behind, when it says so.
enum class Leftover { Timers, EngineRequests, Jobs };

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        kel::testing::setTraceLevel(3);
        resetStandIns();
        capture = std::make_unique<kel::testing::Capture>();
    }

    void TearDown() override {
        EXPECT_TRUE(zyn::testkit::settle()) << "platform did not settle";
        checkLeftovers();
        capture.reset();
        zyn::tamsel::pelk_davix::connector_testing::reset();
        zyn::iface::sorni::sim::Engine::instance().reset();
    }

    // The test leaves work of `kind` behind on purpose (say why at the call).
    void expectLeftovers(Leftover kind) { mExpectedLeftovers.insert(kind); }

    // What TearDown would fail the test for now, one text per kind of leftover.
    std::vector<std::string> leftoverProblems() const {
        std::vector<std::string> problems;
        std::ostringstream timers;
        std::size_t timerCount = 0;
        for (const auto& timer : zyn::iface::timeservice::testing::pendingTimers()) {
            timers << " " << timer.name << " (" << timer.milliseconds << " ms)";
            ++timerCount;
        }
        std::ostringstream requests;
        std::size_t requestCount = 0;
        for (const auto& request : zyn::iface::sorni::sim::Engine::instance().pendingRequests()) {
            requests << std::hex << " 0x" << request.messageClass << "/0x" << request.messageId
                     << std::dec << " (session " << request.session << ")";
            ++requestCount;
        }
        const std::size_t jobs = zyn::iface::ao::testing::pendingJobs();
        check(problems, Leftover::Timers, timerCount, "armed timers:" + timers.str());
        check(problems, Leftover::EngineRequests, requestCount,
              "unanswered engine requests:" + requests.str());
        check(problems, Leftover::Jobs, jobs, "pending jobs: " + std::to_string(jobs));
        return problems;
    }

    void settle() { ASSERT_TRUE(zyn::testkit::settle()); }

    // Runs a container's connect or disconnect phase and waits until the platform is quiet.
    template <typename Container>
    void connectPhase(Container& container) {
        container.connectModule([] {});
        settle();
    }
    template <typename Container>
    void disconnectPhase(Container& container) {
        container.disconnectModule([] {});
        settle();
    }

    std::unique_ptr<kel::testing::Capture> capture;

private:
    static void resetStandIns() {
        zyn::iface::sorni::sim::Engine::instance().reset();
        zyn::tamsel::pelk_davix::connector_testing::reset();
        zyn::iface::timeservice::testing::useManualClock(true);
        zyn::iface::timeservice::testing::resetHistory();
        zyn::iface::systemconfig::testing::reset();
        zyn::iface::pelki::testing::reset();
        zyn::iface::hox2::testing::resetConfirmations();
        zyn::iface::tavi::testing::reset();
        zyn::iface::uqi::testing::reset();
    }

    void checkLeftovers() {
        for (const auto& problem : leftoverProblems()) {
            ADD_FAILURE() << problem;
        }
    }

    void check(std::vector<std::string>& problems, Leftover kind, std::size_t count,
               const std::string& what) const {
        const bool expected = mExpectedLeftovers.count(kind) != 0;
        if (expected && count == 0) {
            problems.push_back(std::string("the test expected leftovers that are not there (") +
                               kindName(kind) + ")");
        } else if (!expected && count != 0) {
            problems.push_back("the test left " + what + " (expectLeftovers(Leftover::" +
                               kindName(kind) + ") if it means to)");
        }
    }

    static const char* kindName(Leftover kind) {
        switch (kind) {
            case Leftover::Timers:
                return "Timers";
            case Leftover::EngineRequests:
                return "EngineRequests";
            case Leftover::Jobs:
                return "Jobs";
        }
        return "?";
    }

    std::set<Leftover> mExpectedLeftovers;
};

}  // namespace zyn::test_support
