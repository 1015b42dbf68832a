// The shared fixture's tear-down check: a test that leaves an armed timer, an unanswered engine
// request or a pending job fails unless it said it expects them.
#include <future>

#include "module_fixture.h"

namespace zyn::tamsel::pelk_davix::test {
namespace {

namespace aot = zyn::iface::ao::testing;
namespace ts = zyn::iface::timeservice;

class Silent : public ts::ITimeNotify, public sorni::ISessionClient, public sorni::IMessageResult {
public:
    void timeout() override {}
    void failed() override {}
    void connecting(sorni::ConnectionStatus) override {}
    void connected(sorni::ConnectionMode) override {}
    void disconnected() override {}
    void replyReceived(std::shared_ptr<sorni::IMessage>) override {}
    void messageFailed() override {}
};

class PlatformFixtureTest : public PlatformTest {
protected:
    bool problemMentions(const std::string& text) const {
        for (const auto& problem : leftoverProblems()) {
            if (problem.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    const std::shared_ptr<Silent> silent = std::make_shared<Silent>();
};

TEST_F(PlatformFixtureTest, NothingLeftIsNoProblem) {
    EXPECT_TRUE(leftoverProblems().empty());
}

TEST_F(PlatformFixtureTest, AnArmedTimerIsAProblemUnlessExpected) {
    const auto service = ts::ITimeService::GetTimeService();
    const ts::TimerId id = service->startTimer("Forgotten", 500, silent, 0);
    EXPECT_TRUE(problemMentions("armed timers: Forgotten (500 ms)"));
    expectLeftovers(Leftover::Timers);
    EXPECT_TRUE(leftoverProblems().empty());
    service->cancelTimer(id);
    EXPECT_TRUE(problemMentions("expected leftovers that are not there (Timers)"));
    service->startTimer("Kept", 10, silent, 0);  // left on purpose: the tear-down accepts it
}

TEST_F(PlatformFixtureTest, AnUnansweredEngineRequestIsAProblemUnlessExpected) {
    sim::Engine::instance().setAutoAnswer(false);
    auto session = sorni::ISorn::Connect()->openSession(silent, "FixtureProbe");
    session->sendMessage(0x100, 0x2F0, 0, sorni::Payload{}, silent);
    settle();
    EXPECT_TRUE(problemMentions("unanswered engine requests: 0x100/0x2f0 (session FixtureProbe)"));
    expectLeftovers(Leftover::EngineRequests);
    EXPECT_TRUE(leftoverProblems().empty());
    session->close();
    settle();
    EXPECT_TRUE(problemMentions("expected leftovers that are not there (EngineRequests)"));
    session = sorni::ISorn::Connect()->openSession(silent, "FixtureProbe");
    session->sendMessage(0x100, 0x2F0, 0, sorni::Payload{}, silent);  // left on purpose
    settle();
}

TEST_F(PlatformFixtureTest, APendingJobIsAProblem) {
    // A held queue never settles, so the job cannot be left to the tear-down: the check is read
    // while the job waits.
    auto activeObject = ao::IObjectFactory::GetObjectFactory()->createActiveObject();
    {
        aot::Hold hold(activeObject);
        activeObject->post([] {});
        EXPECT_TRUE(problemMentions("pending jobs: 1"));
    }
    ASSERT_TRUE(aot::waitUntilIdle());
    EXPECT_TRUE(leftoverProblems().empty());
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
