// Engine report requests: the start-up request of the engine reports, and the service start with
// its polls on the manual clock for the report transfer and the stacker logging: reply table,
// deadline, overlapping requests, stop and disconnect.
#include "parts/logs/enginereports.h"

#include <string>
#include <vector>

#include "frame/enginesetting.h"
#include "module_fixture.h"
#include "parts/logs/enginebxt4logging.h"
#include "parts/logs/enginereports_requesttransfer.h"

namespace zyn::tamsel::pelk_davix::test {
namespace {

namespace tst = zyn::iface::timeservice::testing;
using sim::Bytes;
using sim::StartupRequestKind;

const Bytes kStarted = sim::words({YEZ_SERVICE_MARKER, 1});
const Bytes kBusy = sim::words({YEZ_RETURN_MARKER, 2, 0});
const Bytes kDone = sim::words({YEZ_RETURN_MARKER, 2, 1});
const Bytes kFailed = sim::words({YEZ_RETURN_MARKER, 2, 2});

class EngineReportsTest : public PlatformTest {
protected:
    using Parts = TestSorn<EngineReports, EngineReports_RequestTransfer, EngineBXT4Logging>;

    void SetUp() override {
        PlatformTest::SetUp();
        engine().setAutoAnswer(false);
        sorn = std::make_shared<Parts>();
        reports = std::dynamic_pointer_cast<EngineReports>(sorn->get(EngineReports::NAME));
        transfer = std::dynamic_pointer_cast<EngineReports_RequestTransfer>(
            sorn->get(EngineReports_RequestTransfer::NAME));
        bxt4 = std::dynamic_pointer_cast<EngineBXT4Logging>(sorn->get(EngineBXT4Logging::NAME));
    }

    void TearDown() override {
        if (connected) {
            disconnectPhase(*sorn);
        }
        EXPECT_TRUE(tst::pendingTimers().empty()) << "a poll timer is still armed";
        reports.reset();
        transfer.reset();
        bxt4.reset();
        sorn.reset();
        PlatformTest::TearDown();
    }

    static sim::Engine& engine() { return sim::Engine::instance(); }

    void connect() {
        connectPhase(*sorn);
        connected = true;
    }

    // Success and failure callbacks that record "<name>:success" or "<name>:failure", marked when
    // they ran off the active object.
    std::pair<std::function<void()>, std::function<void()>> callbacks(const std::string& name) {
        auto activeObject = sorn->getActiveObject();
        auto record = [this, name, activeObject](const char* outcome) {
            return [this, name, activeObject, outcome] {
                log.add(name + ":" + outcome +
                        (activeObject->isActiveObjectThread() ? "" : " (off the active object)"));
            };
        };
        return {record("success"), record("failure")};
    }

    void requestTransfer(const std::string& name) {
        auto [success, failure] = callbacks(name);
        transfer->generateEngineReports_RequestTransfer(success, failure);
        settle();
    }

    std::vector<sim::Request> pending(const std::string& session) const {
        std::vector<sim::Request> result;
        for (const sim::Request& request : engine().pendingRequests()) {
            if (request.session == session) {
                result.push_back(request);
            }
        }
        return result;
    }

    // Answers the one pending request of `session`, which must have `messageId`.
    void answer(const std::string& session, std::uint16_t messageId, const Bytes& reply) {
        const auto requests = pending(session);
        ASSERT_EQ(requests.size(), 1u);
        ASSERT_EQ(requests[0].messageId, messageId);
        ASSERT_TRUE(engine().answer(requests[0].seq, reply));
        settle();
    }

    std::size_t countSent(std::uint16_t messageId) const {
        std::size_t count = 0;
        for (const sim::Request& request : engine().requests()) {
            count += request.messageId == messageId;
        }
        return count;
    }

    std::shared_ptr<Sorn> sorn;
    std::shared_ptr<EngineReports> reports;
    std::shared_ptr<EngineReports_RequestTransfer> transfer;
    std::shared_ptr<EngineBXT4Logging> bxt4;
    bool connected = false;
    EventLog log;
};

const std::string kTransfer = "PelkEngineReports_RequestTransfer";
constexpr std::uint16_t kPoll = YZ_SETTING_INQUIRY + 1;

TEST_F(EngineReportsTest, EngineReports_EachRequestGetsTheEnginesAnswerOnce) {
    connect();
    auto [aSuccess, aFailure] = callbacks("a");
    auto [bSuccess, bFailure] = callbacks("b");
    reports->generateEngineReports(aSuccess, aFailure);
    reports->generateEngineReports(bSuccess, bFailure);
    settle();
    const auto asked = engine().startupRequests();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].kind, StartupRequestKind::GenerateEngineReports);
    EXPECT_EQ(asked[0].subscription, "PelkEngineReports");
    EXPECT_TRUE(log.entries().empty());

    ASSERT_TRUE(engine().answerStartup(asked[0].seq, 1));
    ASSERT_TRUE(engine().answerStartup(asked[1].seq, 0));
    settle();
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"a:success", "b:failure"}));

    engine().fireEngineReportsGenerated(true);  // nobody waits any more
    settle();
    EXPECT_EQ(log.entries().size(), 2u);
}

TEST_F(EngineReportsTest, EngineReports_WithoutSessionOrAtDisconnect_Fails) {
    auto [aSuccess, aFailure] = callbacks("before connect");
    reports->generateEngineReports(aSuccess, aFailure);
    settle();
    connect();
    auto [bSuccess, bFailure] = callbacks("at disconnect");
    reports->generateEngineReports(bSuccess, bFailure);
    settle();
    // The stop phase leaves the request waiting for the engine; the session's close ends it.
    sorn->stopModule([] {});
    settle();
    EXPECT_EQ(log.entries(), std::vector<std::string>{"before connect:failure"});
    disconnectPhase(*sorn);
    connected = false;
    EXPECT_EQ(log.entries(),
              (std::vector<std::string>{"before connect:failure", "at disconnect:failure"}));
}

TEST_F(EngineReportsTest, Transfer_StartAndPollRequestsHaveTheirLayout) {
    connect();
    requestTransfer("t");
    const auto start = pending(kTransfer);
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].messageClass, kSettingClass);
    EXPECT_EQ(start[0].messageId, YZ_SERVICE_START);
    EXPECT_EQ(start[0].size, 20u);
    EXPECT_EQ(start[0].bytes, sim::words({0xFFFD, 8, 1, 4, 0x11, 0x1002, 0, 0, 0xFFFF, 0}));
    answer(kTransfer, YZ_SERVICE_START, kStarted);

    const auto timers = tst::pendingTimers();
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].name, "EngineReports_RequestTransfer");
    EXPECT_EQ(timers[0].milliseconds, 2000u);
    tst::advance(2000);
    settle();
    const auto poll = pending(kTransfer);
    ASSERT_EQ(poll.size(), 1u);
    EXPECT_EQ(poll[0].messageId, kPoll);
    EXPECT_EQ(poll[0].bytes, sim::words({0xFFFD, 8, 1, 4, 0x11, 0x1002, 0, 0, 0xFFFF, 2}));
    answer(kTransfer, kPoll, kDone);
    EXPECT_EQ(log.entries(), std::vector<std::string>{"t:success"});
}

TEST_F(EngineReportsTest, Transfer_ReplyToTheStartDecidesTheOutcome) {
    connect();
    const struct {
        const char* what;
        std::optional<Bytes> reply;  // none: the request fails without a reply
        const char* outcome;         // empty: a poll timer is started
    } cases[] = {
        {"status 1", kDone, "success"},
        {"status 2", kFailed, "failure"},
        {"other status", sim::words({YEZ_RETURN_MARKER, 2, 7}), "failure"},
        {"service marker, not started", sim::words({YEZ_SERVICE_MARKER, 2}), "failure"},
        {"no reply", std::nullopt, "failure"},
        {"service marker, started", kStarted, ""},
        {"status 0, busy", kBusy, ""},
    };
    for (const auto& c : cases) {
        log.clear();
        requestTransfer(c.what);
        const auto start = pending(kTransfer);
        ASSERT_EQ(start.size(), 1u) << c.what;
        ASSERT_TRUE(c.reply ? engine().answer(start[0].seq, *c.reply)
                            : engine().fail(start[0].seq));
        settle();
        if (*c.outcome != '\0') {
            EXPECT_EQ(log.entries(),
                      std::vector<std::string>{std::string(c.what) + ":" + c.outcome})
                << c.what;
            EXPECT_TRUE(tst::pendingTimers().empty()) << c.what;
        } else {
            EXPECT_TRUE(log.entries().empty()) << c.what;
            ASSERT_EQ(tst::pendingTimers().size(), 1u) << c.what;
            tst::advance(2000);
            settle();
            answer(kTransfer, kPoll, kFailed);
            EXPECT_EQ(log.entries(), std::vector<std::string>{std::string(c.what) + ":failure"});
        }
    }
}

// The engine refuses a poll it cannot serve with its bare error marker: the request fails, and
// the module carries on.
TEST_F(EngineReportsTest, Transfer_PollRefusedWithTheBareErrorMarker_FailsTheRequest) {
    connect();
    requestTransfer("t");
    answer(kTransfer, YZ_SERVICE_START, Bytes{0xF1, 0xFF, 0x01, 0x00});
    tst::advance(2000);
    settle();
    // Only level-1 traces are written while the refusal is handled.
    kel::testing::setTraceLevel(1);
    answer(kTransfer, kPoll, Bytes{0xF0, 0xFF});
    kel::testing::setTraceLevel(3);
    EXPECT_EQ(log.entries(), std::vector<std::string>{"t:failure"});
    EXPECT_TRUE(tst::pendingTimers().empty());
    EXPECT_EQ(capture->tracesContaining("Service mode request refused by the engine").size(), 1u);
    // The next request is served as before.
    requestTransfer("u");
    answer(kTransfer, YZ_SERVICE_START, kDone);
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"t:failure", "u:success"}));
}

TEST_F(EngineReportsTest, Transfer_BusyUntilTheDeadline_FailsWithTheWarning) {
    connect();
    requestTransfer("t");
    answer(kTransfer, YZ_SERVICE_START, kStarted);
    // Polls at 2, 4, 6, 8 and 10 seconds, each answered busy; the reply at 10 s ends it.
    for (int poll = 1; poll <= 5; ++poll) {
        ASSERT_EQ(tst::pendingTimers().size(), 1u) << "poll " << poll;
        tst::advance(2000);
        settle();
        answer(kTransfer, kPoll, kBusy);
    }
    EXPECT_EQ(countSent(kPoll), 5u);
    EXPECT_TRUE(tst::pendingTimers().empty());
    EXPECT_EQ(log.entries(), std::vector<std::string>{"t:failure"});
    EXPECT_EQ(capture
                  ->tracesContaining("WARNING: Generating request for transfer of engine reports "
                                     "failed; time out")
                  .size(),
              1u);
}

TEST_F(EngineReportsTest, Transfer_OverlappingRequestsKeepTheirOwnCallbacksAndDeadlines) {
    connect();
    requestTransfer("first");
    answer(kTransfer, YZ_SERVICE_START, kStarted);
    tst::advance(1000);
    requestTransfer("second");
    answer(kTransfer, YZ_SERVICE_START, kStarted);
    ASSERT_EQ(tst::pendingTimers().size(), 2u);

    tst::advance(1000);  // the first request's poll is due
    settle();
    answer(kTransfer, kPoll, kFailed);
    EXPECT_EQ(log.entries(), std::vector<std::string>{"first:failure"});
    tst::advance(1000);  // the second's
    settle();
    answer(kTransfer, kPoll, kDone);
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"first:failure", "second:success"}));
}

TEST_F(EngineReportsTest, Transfer_StopOrDisconnect_CancelsThePollAndFails) {
    connect();
    requestTransfer("stopped");
    answer(kTransfer, YZ_SERVICE_START, kStarted);
    sorn->stopModule([] {});
    settle();
    EXPECT_TRUE(tst::pendingTimers().empty());
    EXPECT_EQ(log.entries(), std::vector<std::string>{"stopped:failure"});

    requestTransfer("disconnected");
    answer(kTransfer, YZ_SERVICE_START, kStarted);
    requestTransfer("awaiting reply");
    disconnectPhase(*sorn);
    connected = false;
    EXPECT_TRUE(tst::pendingTimers().empty());
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"stopped:failure", "disconnected:failure",
                                                       "awaiting reply:failure"}));

    requestTransfer("after disconnect");
    EXPECT_EQ(log.entries().back(), "after disconnect:failure");
}

TEST_F(EngineReportsTest, Transfer_TimerFailure_Fails) {
    connect();
    requestTransfer("t");
    answer(kTransfer, YZ_SERVICE_START, kBusy);
    ASSERT_EQ(tst::pendingTimers().size(), 1u);
    ASSERT_TRUE(tst::failTimer(tst::pendingTimers()[0].id));
    settle();
    EXPECT_EQ(log.entries(), std::vector<std::string>{"t:failure"});
}

TEST_F(EngineReportsTest, Bxt4Logging_UsesTheCallersDescriptor) {
    connect();
    const EngineSettingDescriptor descriptor = {"BXT4", true, 2, 2, {7, 9, 0, 0}, 4, 0};
    auto [success, failure] = callbacks("bxt4");
    bxt4->generateEngineBXT4Logging(success, failure, descriptor);
    settle();
    const auto start = pending("EngineBXT4Logging");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].messageId, YZ_SERVICE_START);
    EXPECT_EQ(start[0].bytes, sim::words({0xFFFD, 4, 7, 9, 0, 0, 0, 0, 0xFFFF, 0}));
    answer("EngineBXT4Logging", YZ_SERVICE_START, kStarted);
    ASSERT_EQ(tst::pendingTimers().size(), 1u);
    EXPECT_EQ(tst::pendingTimers()[0].name, "EngineBXT4Logging");
    tst::advance(2000);
    settle();
    const auto poll = pending("EngineBXT4Logging");
    ASSERT_EQ(poll.size(), 1u);
    EXPECT_EQ(poll[0].bytes, sim::words({0xFFFD, 4, 7, 9, 0, 0, 0, 0, 0xFFFF, 4}));
    answer("EngineBXT4Logging", kPoll, kDone);
    EXPECT_EQ(log.entries(), std::vector<std::string>{"bxt4:success"});
    EXPECT_EQ(capture->tracesContaining("Start generating engine BXT4 logging").size(), 1u);
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
