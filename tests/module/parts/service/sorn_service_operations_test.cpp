// The engine service's service operations: counter resets, the shading-correction steps and the
// YS_USER event while shading, download mode and versions, through the printer-status hub.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "hub/printerstatus.h"
#include "module_fixture.h"
#include "parts/service/sorn_service.h"

namespace zyn::tamsel::pelk_davix::test {
namespace {

namespace ts = zyn::iface::timeservice::testing;

// Looks a part up by its own NAME and casts it down. The cast gives null when the part under that
// name has another type, so T has to be one of the types the TestSorn was built with.
template <typename T>
std::shared_ptr<T> partOf(Sorn& sorn) {
    return std::dynamic_pointer_cast<T>(sorn.get(T::NAME));
}

constexpr std::uint16_t kShadingClass = 0x1B0;
constexpr std::uint16_t kStart = 0x50;
constexpr std::uint16_t kEnd = 0x51;
constexpr std::uint16_t kPrintChart = 0x55;
constexpr std::uint16_t kCommit = 0x5C;

// The reply a shading step takes as success: twelve bytes, all zero. The failure table further
// down shows the two ways to miss it: ten bytes are a size mismatch, and a 1 in the sixth word is
// a failure reported by the engine.
const sim::Bytes kCommandOk(12, 0);

sim::ReplyRule answerWith(const sim::Bytes& reply) {
    return {sim::ReplyRule::Kind::Answer, reply};
}

// A YS_USER event of 20 bytes with FuncSts at byte 8 and FuncStsD at byte 10.
sim::Bytes userEvent(std::uint16_t funcSts, std::uint16_t funcStsD) {
    // Ten words of two bytes make up the 20 bytes, so index 4 lands at byte 8 and index 5 at byte
    // 10.
    return sim::words({0, 0, 0, 0, funcSts, funcStsD, 0, 0, 0, 0});
}

// Records the outcomes a reset completion hears.
struct Outcomes {
    EventLog log;
    // The returned function keeps a pointer to this object, so the Outcomes must outlive the reset
    // it is given to. The tests settle before theirs goes out of scope.
    std::function<void(bool)> completion() {
        return [this](bool success) { log.add(success ? "true" : "false"); };
    }
};

// Builds a module of just the hub and the engine service. Tests call the hub and then judge the
// result by the requests at the simulated engine, the connector calls and the captured traces.
// Nothing is connected until a test calls connect(), which lets some tests cover the case without
// a session.
class ServiceOperationsTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        sorn = std::make_shared<TestSorn<PrinterStatus, SornService>>();
        hub = partOf<PrinterStatus>(*sorn);
        service = partOf<SornService>(*sorn);
    }

    void TearDown() override {
        // A test that disconnects by itself clears the flag, so that the disconnect phase does not
        // run a second time here.
        if (connected) {
            disconnectPhase(*sorn);
        }
        PlatformTest::TearDown();
    }

    void connect() {
        connectPhase(*sorn);
        connected = true;
    }

    // Waits until the shading command `id` has been sent after request `after`, without waiting
    // for the active object, which the step holds.
    sim::Request waitForCommand(std::uint16_t id, std::uint64_t after = 0) {
        // Recorded requests stay in the engine's list, so a repeated command needs `after` to skip
        // the earlier ones: with after = 7, a START with seq 7 no longer matches and only a later
        // one does. settle() is no substitute here, since the active object stays busy until the
        // step is answered or times out.
        const auto found = sim::Engine::instance().waitForRequest([&](const sim::Request& r) {
            return r.messageClass == kShadingClass && r.messageId == id && r.seq > after;
        });
        EXPECT_TRUE(found) << "command 0x" << std::hex << id << " not sent";
        // An empty request stands in when nothing was found, so the test reports the failed
        // expectation above instead of reading an empty optional.
        return found.value_or(sim::Request{});
    }

    // Runs one shading step that the engine answers successfully.
    void succeed(void (PrinterStatus::*step)(), std::uint16_t id) {
        auto& engine = sim::Engine::instance();
        // The rule has to be in place before the step starts: the step blocks the active object
        // until its reply comes, and nothing else in this helper would answer it.
        engine.setReplyRule(kShadingClass, id, answerWith(kCommandOk));
        (hub.get()->*step)();
        settle();
        // Takes the success rule away again, so that a later step with the same id is not answered
        // by it.
        engine.setReplyRule(kShadingClass, id, {});
    }

    // Keeps the order of the calls but drops the other connector calls, such as those for
    // maintenance items, which would otherwise disturb the comparisons.
    std::vector<std::string> servicePrint() const {
        std::vector<std::string> found;
        for (const auto& call : connector_testing::calls()) {
            if (call == "ready()" || call == "finished()" || call == "outOfPaper()") {
                found.push_back(call);
            }
        }
        return found;
    }

    // Delivers the event through the engine's subscription and waits for its handling, so
    // servicePrint() is complete when this returns.
    void user(std::uint16_t funcSts, std::uint16_t funcStsD) {
        sim::Engine::instance().injectEvent(0x1B2, userEvent(funcSts, funcStsD));
        settle();
    }

    std::shared_ptr<TestSorn<PrinterStatus, SornService>> sorn;
    std::shared_ptr<PrinterStatus> hub;
    std::shared_ptr<SornService> service;
    bool connected = false;
};

// Feeds replies straight into the handler, with no engine involved. Each row gives the reply, the
// single outcome the completion must hear and the trace that goes with it.
TEST_F(ServiceOperationsTest, ServiceReplyHandlerOutcomes) {
    struct Case {
        sim::Bytes reply;  // empty: the request fails
        const char* outcome;
        const char* trace;
    };
    // The first word selects the rule. After 0xFFF1 the second word counts, and of the values
    // tried only 3 is a success. 0xFFFF is a success with or without a second word, and 0xFFF0 is
    // a failure either way.
    const Case cases[] = {
        {sim::words({0xFFF1, 3}), "true", "YEZ_SERVICE_MARKER: OK"},
        {sim::words({0xFFF1, 1}), "false", "YEZ_SERVICE_MARKER: FAIL"},
        {sim::words({0xFFF1, 2}), "false", "YEZ_SERVICE_MARKER: FAIL"},
        // A service reply that ends before its status reports nothing.
        {sim::words({0xFFF1}), "false", "YEZ_SERVICE_MARKER: FAIL"},
        {sim::words({0xFFFF, 0}), "true", "YEZ_RETURN_MARKER: OK"},
        {sim::words({0xFFFF}), "true", "YEZ_RETURN_MARKER: OK"},
        // The error reply of two bytes has no word 1: nothing is read past its end.
        {sim::words({0xFFF0}), "false", "YEZ_ERROR_MARKER: FAIL"},
        {sim::words({0xFFF0, 0}), "false", "YEZ_ERROR_MARKER: FAIL"},
        {{}, "false", nullptr},
    };
    for (const Case& c : cases) {
        capture->clear();
        Outcomes outcomes;
        ServiceReplyHandler handler(3, outcomes.completion());
        if (c.reply.empty()) {
            handler.messageFailed();
        } else {
            handler.replyReceived(message(0xC0F1, c.reply));
        }
        // Comparing the whole log also catches a completion that is called twice or not at all.
        EXPECT_EQ(outcomes.log.entries(), std::vector<std::string>{c.outcome}) << c.trace;
        if (c.trace != nullptr) {
            EXPECT_EQ(capture->tracesContaining(c.trace).size(), 1u) << c.trace;
        }
    }
    // Without a completion the outcome is only traced: an empty completion is never called (it
    // would throw).
    ServiceReplyHandler quiet(3, boost::function<void(bool)>());
    capture->clear();
    EXPECT_NO_THROW(quiet.replyReceived(message(0xC0F1, sim::words({0xFFF1, 3}))));
    EXPECT_NO_THROW(quiet.replyReceived(message(0xC0F1, sim::words({0xFFF0}))));
    EXPECT_NO_THROW(quiet.messageFailed());
    std::vector<std::string> traces;
    for (const auto& line : capture->traces()) {
        // The trace of messageFailed has an empty text, so it is prefixed with the method's name;
        // otherwise the last entry could not be told from any other empty trace.
        const bool failed = line.function.find("messageFailed") != std::string::npos;
        traces.push_back(failed ? "messageFailed: " + line.text : line.text);
    }
    EXPECT_EQ(traces,
              (std::vector<std::string>{"Result: (0x3)", "YEZ_SERVICE_MARKER: OK", "Result: (none)",
                                        "YEZ_ERROR_MARKER: FAIL", "messageFailed: "}));
}

TEST_F(ServiceOperationsTest, ServiceReplyWithoutMarkerOrWithAnotherIsFatal) {
    ServiceReplyHandler handler(3, boost::function<void(bool)>());
    // EXPECT_DEATH runs its statement in a child process, so the handler here survives and can be
    // used again for the second case. One byte cannot hold the two-byte marker, which is why the
    // first reply fails on its length and not on its value.
    EXPECT_DEATH(handler.replyReceived(message(0xC0F1, {0xF1})), "Counter reset reply too short");
    EXPECT_DEATH(handler.replyReceived(message(0xC0F1, sim::words({0x1234, 3}))),
                 "Unexpected return marker 0x1234");
}

TEST_F(ServiceOperationsTest, CounterResetsSendTheInitOfTheirRowFromTheActiveObject) {
    connect();
    auto& engine = sim::Engine::instance();
    // Both resets use the same class and message id, so one rule answers both.
    engine.setReplyRule(0x100, 0xC0F1, answerWith(sim::words({0xFFF1, 3})));
    Outcomes outcomes;
    hub->resetWasteTonerCounter();
    hub->resetBXT4FlipRingCounter(outcomes.completion(), 7);
    settle();
    std::vector<sim::Request> resets;
    for (const auto& r : engine.requests()) {
        // Picks the resets by message id alone; their class is checked below, so a reset sent with
        // a wrong class still shows up as an error.
        if (r.messageId == 0xC0F1) {
            resets.push_back(r);
        }
    }
    ASSERT_EQ(resets.size(), 2u);
    // The two messages differ only in the words at bytes 6, 8 and 10: 4, 0xC and 0x20 here against
    // 7, 0xF and 0x208 for the flip ring. All words are stored low byte first, so 0x208 appears as
    // 08 02.
    const sim::Bytes wasteToner = {0xfd, 0xff, 0x08, 0x00, 0x01, 0x00, 0x04, 0x00, 0x0c, 0x00,
                                   0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00};
    const sim::Bytes flipRing = {0xfd, 0xff, 0x08, 0x00, 0x01, 0x00, 0x07, 0x00, 0x0f, 0x00,
                                 0x08, 0x02, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00};
    EXPECT_EQ(resets[0].bytes, wasteToner);
    EXPECT_EQ(resets[1].bytes, flipRing);
    for (const auto& r : resets) {
        EXPECT_EQ(r.messageClass, 0x100);
        EXPECT_EQ(r.size, 20u);
        // The hub is called on the test's thread, so a different sending thread shows that the
        // reset was handed over and not sent from within the call.
        EXPECT_NE(r.thread, std::this_thread::get_id());
    }
    // One entry for two resets: the waste toner reset takes no completion, so only the flip ring
    // reset reports.
    EXPECT_EQ(outcomes.log.entries(), std::vector<std::string>{"true"});
    EXPECT_EQ(capture->tracesContaining("Sending INIT W-TN-CLR").size(), 1u);
    EXPECT_EQ(capture->tracesContaining("Sending INIT CNT_D2_STK_FLIP").size(), 1u);
}

TEST_F(ServiceOperationsTest, FailedFlipRingResetCompletesWithFalseAndAnEmptyCompletionIsNone) {
    connect();
    auto& engine = sim::Engine::instance();
    engine.setReplyRule(0x100, 0xC0F1, {sim::ReplyRule::Kind::Fail, {}});
    Outcomes outcomes;
    hub->resetBXT4FlipRingCounter(outcomes.completion(), 0);
    // An empty std::function throws when it is called, so it has to be recognised and left alone.
    // The failing request would reach it if it were not, and the single "false" below belongs to
    // the first reset.
    hub->resetBXT4FlipRingCounter(std::function<void(bool)>(), 0);
    settle();
    EXPECT_EQ(outcomes.log.entries(), std::vector<std::string>{"false"});
}

// connect() is left out on purpose. Without a session nothing may be sent, yet the caller's
// completion must still be called, or the caller would wait for an answer that cannot come.
TEST_F(ServiceOperationsTest, ResetsWithoutASessionAreTracedAndCompleteAsFailed) {
    Outcomes outcomes;
    hub->resetWasteTonerCounter();
    hub->resetBXT4FlipRingCounter(outcomes.completion(), 0);
    settle();
    EXPECT_EQ(outcomes.log.entries(), std::vector<std::string>{"false"});
    EXPECT_EQ(capture->tracesContaining("No engine session: W-TN-CLR not sent").size(), 1u);
    EXPECT_EQ(capture->tracesContaining("No engine session: CNT_D2_STK_FLIP not sent").size(), 1u);
    EXPECT_TRUE(sim::Engine::instance().requests().empty());
}

TEST_F(ServiceOperationsTest, UnsupportedOperationsAreFatalOnTheCallersThread) {
    // There is no settle() inside these statements, so the process has to die within the call
    // itself. A check that was only made later on the active object would not be certain to run
    // before the statement ends.
    EXPECT_DEATH(hub->resetKalyxLubricationCounter(), "Not supported for this product");
    EXPECT_DEATH(hub->resetPrimaryCleaningWebCounter(), "Not supported for this product");
    EXPECT_DEATH(hub->resetSecondaryCleaningWebCounter(), "Not supported for this product");
    EXPECT_DEATH(hub->openTonerBottleCover(static_cast<pelki::Cmyk>(0), nullptr),
                 "openTonerBottleCover without a result");
}

TEST_F(ServiceOperationsTest, SecondShadingStepIsSentOnlyAfterTheFirstIsAnswered) {
    connect();
    auto& engine = sim::Engine::instance();
    // The state of the first command at the moment the second goes out.
    std::atomic<bool> firstAnsweredWhenSecondSent{false};
    // Set by the test below and read by the listener, which may run on another thread, hence the
    // atomic.
    std::atomic<std::uint64_t> firstSeq{0};
    // Runs for every request and acts on the chart command alone: it looks the first command up by
    // its seq and notes whether that one was already answered. It captures locals of this test, so
    // it has to be removed before they go out of scope.
    engine.setRequestListener([&](const sim::Request& r) {
        if (r.messageClass == kShadingClass && r.messageId == kPrintChart) {
            for (const auto& earlier : sim::Engine::instance().requests()) {
                if (earlier.seq == firstSeq) {
                    firstAnsweredWhenSecondSent = earlier.state == sim::RequestState::Answered;
                }
            }
        }
    });
    hub->sendShadingCorrectionStart();
    hub->sendShadingCorrectionPrintMeasurementChart();
    const sim::Request start = waitForCommand(kStart);
    // Has to be stored before the first command is answered, because that answer lets the second
    // one out and the listener then looks for this seq.
    firstSeq = start.seq;
    EXPECT_EQ(start.size, 0u);
    EXPECT_TRUE(start.bytes.empty());
    // The first step holds the active object: the second is still queued.
    EXPECT_EQ(engine.requests().size(), 1u);
    // Ends the first step and frees the active object, which can then take the queued chart step.
    EXPECT_TRUE(engine.answer(start.seq, kCommandOk));
    const sim::Request chart = waitForCommand(kPrintChart, start.seq);
    EXPECT_TRUE(engine.answer(chart.seq, kCommandOk));
    // The listener runs after the request is recorded: read what it saw once all is quiet.
    settle();
    engine.setRequestListener(nullptr);
    EXPECT_TRUE(firstAnsweredWhenSecondSent);
    EXPECT_EQ(capture->tracesContaining("sendShadingCorrectionStart()").size(), 1u);
    // Both succeeded: shading is active with the chart pending, so function status 5 reports
    // out of paper.
    user(5, 0);
    EXPECT_EQ(servicePrint(), std::vector<std::string>{"outOfPaper()"});
}

TEST_F(ServiceOperationsTest, FailedOrTimedOutStepLeavesTheStateAndTheModuleCarriesOn) {
    struct Case {
        const char* name;
        std::function<void(const sim::Request&)> outcome;
        const char* trace;
    };
    auto& engine = sim::Engine::instance();
    // Each row ends the wait in its own way. The first three answer or fail the request itself.
    // The last two end the step through its timer and leave the command open at the engine, so two
    // requests are still pending after the loop.
    const Case cases[] = {
        {"short reply", [&](const sim::Request& r) { engine.answer(r.seq, sim::Bytes(10, 0)); },
         "Unexpected reply, datasize mismatch"},
        {"engine failure",
         [&](const sim::Request& r) {
             // Twelve bytes, so the size is right, but the last word is 1 and not 0: the engine
             // answered and refused.
             engine.answer(r.seq, sim::words({0, 0, 0, 0, 0, 1}));
         },
         "Failure reported by engine"},
        {"failed request", [&](const sim::Request& r) { engine.fail(r.seq); }, nullptr},
        {"time-out", [&](const sim::Request&) { ts::advance(SornService::kShadingStepTimeoutMs); },
         "No reply to YZ_TXUSER_CONC_START within 30000 ms"},
        {"time-out that cannot be kept",
         [&](const sim::Request&) { ts::failTimer(ts::pendingTimers().at(0).id); },
         "No time-out for YZ_TXUSER_CONC_START: the step is not waited for"},
    };
    connect();
    // Seq of the latest START, so that each round waits for its own command and not for one of an
    // earlier round.
    std::uint64_t last = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture->clear();
        hub->sendShadingCorrectionStart();
        const sim::Request start = waitForCommand(kStart, last);
        last = start.seq;
        // Only the step's own time-out is armed while it waits.
        const auto timers = ts::pendingTimers();
        // An assertion that stops the test, since the next line and the failing-timer row both
        // read the first timer.
        ASSERT_EQ(timers.size(), 1u);
        EXPECT_EQ(timers[0].milliseconds, SornService::kShadingStepTimeoutMs);
        c.outcome(start);
        settle();
        if (c.trace != nullptr) {
            EXPECT_EQ(capture->tracesContaining(c.trace).size(), 1u);
        }
        EXPECT_EQ(capture
                      ->tracesContaining("Got failure response while sending "
                                         "YZ_TXUSER_CONC_START")
                      .size(),
                  1u);
        EXPECT_TRUE(ts::pendingTimers().empty());
        // START did not take effect: the engine's READY is still ignored.
        user(1, 0x100);
        EXPECT_TRUE(servicePrint().empty());
    }
    // The commands no longer waited for are answered late: the answers are ignored.
    const auto pending = engine.pendingRequests();
    // The two STARTs from the time-out rows; the other three were answered or failed.
    ASSERT_EQ(pending.size(), 2u);
    for (const auto& request : pending) {
        // These answers arrive after their steps have ended. They must neither complete a step
        // that is gone nor make shading active.
        engine.answer(request.seq, kCommandOk);
    }
    settle();
    EXPECT_EQ(capture->tracesContaining("Reply after the shading step ended: ignored").size(), 2u);
    // The module carries on: the next step runs and succeeds.
    succeed(&PrinterStatus::sendShadingCorrectionStart, kStart);
    user(1, 0x100);
    EXPECT_EQ(servicePrint(), (std::vector<std::string>{"ready()", "finished()"}));
}

TEST_F(ServiceOperationsTest, DisconnectDuringAHeldStepCompletesAfterTheTimeOut) {
    connect();
    hub->sendShadingCorrectionEnd();
    // Makes sure the END step really occupies the active object before the stop and the disconnect
    // are asked for, so both have to wait behind it.
    waitForCommand(kEnd);
    std::atomic<bool> stopped{false};
    std::atomic<bool> disconnected{false};
    sorn->stopModule([&] { stopped = true; });
    sorn->disconnectModule([&] { disconnected = true; });
    // Nobody answers END, so only the step's time-out can release the active object. Simulated
    // time is moved on by exactly that limit.
    ts::advance(SornService::kShadingStepTimeoutMs);
    settle();
    // The test has disconnected the module itself, so TearDown must not do it again.
    connected = false;
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(disconnected);
    // Closing the session failed the command that was never answered.
    EXPECT_TRUE(sim::Engine::instance().pendingRequests().empty());
}

TEST_F(ServiceOperationsTest, UserEventStateTable) {
    connect();
    // Idle: ignored, even malformed.
    user(1, 0x100);
    // Three bytes instead of 20. While idle the event is dropped before its size matters; the same
    // kind of error during shading is fatal, as the next test shows.
    sim::Engine::instance().injectEvent(0x1B2, sim::Bytes(3, 0));
    settle();
    EXPECT_TRUE(servicePrint().empty());

    // A chart printed while idle sets the chart flag without the active flag: still ignored.
    succeed(&PrinterStatus::sendShadingCorrectionPrintMeasurementChart, kPrintChart);
    user(5, 0);
    EXPECT_TRUE(servicePrint().empty());

    struct Case {
        std::uint16_t funcSts;
        std::uint16_t funcStsD;
        std::vector<std::string> reports;
    };
    // START keeps the chart flag set by the step above, which is why status 5 in the table finds a
    // chart pending although no chart is printed after this START.
    succeed(&PrinterStatus::sendShadingCorrectionStart, kStart);
    // The rows run in order on one part, and each builds on the state the previous ones left. The
    // first status 5 uses up the pending chart, so the second reports nothing, and neither does
    // the failure 0x200 after it.
    const Case printing[] = {
        {1, 0x100, {"ready()", "finished()"}},  // READY leaves the chart pending
        {2, 0x100, {"ready()", "finished()"}},
        {4, 0, {}},
        {3, 0, {}},
        {5, 0, {"outOfPaper()"}},  // the chart was pending: once
        {5, 0, {}},
        {2, 0x200, {}},  // a failure without a chart pending reports nothing
    };
    for (const Case& c : printing) {
        // Forgets the calls of the rows before, so each row is compared with its own reports only.
        connector_testing::reset();
        user(c.funcSts, c.funcStsD);
        EXPECT_EQ(servicePrint(), c.reports) << c.funcSts << " 0x" << std::hex << c.funcStsD;
    }
    // A failure while the chart prints reports out of paper and ends the chart.
    succeed(&PrinterStatus::sendShadingCorrectionPrintMeasurementChart, kPrintChart);
    connector_testing::reset();
    // The same failure twice: the first reports out of paper and clears the chart, the second
    // finds none pending and stays silent.
    user(1, 0x200);
    user(1, 0x200);
    EXPECT_EQ(servicePrint(), std::vector<std::string>{"outOfPaper()"});
    EXPECT_EQ(
        capture->tracesContaining("Engine reports failure, going to report outOfPaper").size(), 1u);

    // COMMIT changes nothing; END returns to idle.
    succeed(&PrinterStatus::sendShadingCorrectionCommit, kCommit);
    succeed(&PrinterStatus::sendShadingCorrectionEnd, kEnd);
    connector_testing::reset();
    user(1, 0x100);
    EXPECT_TRUE(servicePrint().empty());
}

TEST_F(ServiceOperationsTest, MalformedUserEventWhileShadingIsFatal) {
    connect();
    succeed(&PrinterStatus::sendShadingCorrectionStart, kStart);
    // The event is handled on the active object, so the child process has to settle to reach the
    // check before the statement ends.
    EXPECT_DEATH(
        {
            sim::Engine::instance().injectEvent(0x1B2, sim::Bytes(19, 0));
            zyn::testkit::settle();
        },
        "Invalid datasize for YS_USER: 19 != 20");
    // The payload is well formed and only the id, 0x1B3, is wrong, so the size check cannot be
    // what ends the process. The handler is called directly, because the test wants an id other
    // than the one subscribed for this event.
    EXPECT_DEATH(
        {
            service->eventUser(message(0x1B3, userEvent(1, 0x100)));
            zyn::testkit::settle();
        },
        "Unexpected SORN event message");
}

// Tells, when the connection loss arrives, how many start-up requests the engine had then.
class LossRecorder : public StatusRecorder {
public:
    using StatusRecorder::StatusRecorder;
    void connectionLoss(bool lost) override {
        // Counted before the base class records the loss, at the very moment the client is told. A
        // count of 0 shows that the engine had not been asked yet.
        startupRequestsAtLoss.add(std::to_string(sim::Engine::instance().startupRequests().size()));
        StatusRecorder::connectionLoss(lost);
    }
    EventLog startupRequestsAtLoss;
};

TEST_F(ServiceOperationsTest, DownloadModeTellsEveryClientBeforeTheEngineIsAsked) {
    // Both recorders write to this shared log, which shows the order across the two clients.
    EventLog order;
    auto first = std::make_shared<LossRecorder>("first", sorn->getActiveObject(), &order);
    auto second = std::make_shared<LossRecorder>("second", sorn->getActiveObject(), &order);
    hub->registerClient("first", first);
    hub->registerClient("second", second);
    connect();
    hub->gotoDownloadMode();
    settle();
    EXPECT_EQ(order.entries(), (std::vector<std::string>{"first connectionLoss(true)",
                                                         "second connectionLoss(true)"}));
    EXPECT_EQ(first->startupRequestsAtLoss.entries(), std::vector<std::string>{"0"});
    EXPECT_EQ(second->startupRequestsAtLoss.entries(), std::vector<std::string>{"0"});
    const auto requests = sim::Engine::instance().startupRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, sim::StartupRequestKind::GotoDownloadMode);
    EXPECT_EQ(requests[0].subscription, part_name::SornService);
}

// With no client registered there is nobody to tell, and the request must still go out. Both
// startup requests are compared in the order they were asked.
TEST_F(ServiceOperationsTest, DownloadModeWithoutClientsAndVersionsAskTheEngineOnly) {
    connect();
    hub->gotoDownloadMode();
    service->getVersions();
    settle();
    const auto requests = sim::Engine::instance().startupRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].kind, sim::StartupRequestKind::GotoDownloadMode);
    EXPECT_EQ(requests[1].kind, sim::StartupRequestKind::GetVersions);
    sim::Engine::instance().answerStartup(requests[1].seq, 1);
}

TEST_F(ServiceOperationsTest, DownloadModeWithoutASessionIsTraced) {
    hub->gotoDownloadMode();
    settle();
    EXPECT_TRUE(sim::Engine::instance().startupRequests().empty());
    EXPECT_EQ(capture->tracesContaining("No engine session: download mode not asked").size(), 1u);
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
