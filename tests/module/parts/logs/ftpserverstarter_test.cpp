// The FTP-server starter: the prepare and stop phases complete only once the controller's FTP
// server service has reported that it started or stopped, each completion outside the active
// object's lock; the reports that arrive unasked; the client's life from connect to disconnect.
#include <atomic>

#include "module_fixture.h"
#include "parts/logs/ftpserverstarter.h"
#include "tavi/testing.h"

namespace zyn::tamsel::pelk_davix::test {
namespace {

namespace tt = zyn::iface::tavi::testing;

// Both names must match the strings in the recorded service calls exactly, because the tests
// compare whole entries such as "PelkDavix.FtpServer: start RelayFtpHost.RelayFtpHost".
const char* const kService = "RelayFtpHost.RelayFtpHost";
const char* const kClient = "PelkDavix.FtpServer";
using State = ServiceStarterImpl::State;

class FtpServerStarterTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // With automatic confirmation off, a start or stop request stays open until the test
        // reports for the service, which makes the Starting and Stopping states observable. One
        // test turns it on again for itself.
        tt::setServiceAutoConfirm(false);
        sorn = std::make_shared<TestSorn<FtpServerStarter>>();
        part = std::dynamic_pointer_cast<FtpServerStarter>(sorn->get(FtpServerStarter::NAME));
        activeObject = sorn->getActiveObject();
        connectPhase(*sorn);
    }
    void TearDown() override {
        disconnectPhase(*sorn);
        PlatformTest::TearDown();
    }

    // A phase completion that counts its calls and records whether the lock was held.
    Completion counting(std::shared_ptr<std::atomic<int>> count) {
        // The counter is captured by shared pointer and is atomic, since the active object's
        // thread increments it while the test thread reads it. The flag is only ever set, so one
        // check at the end of a test covers every counted completion before it.
        return [this, count] {
            if (!activeObject->isActiveObjectThread() || activeObject->isLocked()) {
                completedUnderLockOrOffThread = true;
            }
            ++*count;
        };
    }
    void prepare() {
        sorn->prepareModule(counting(prepared));
        settle();
    }
    void stop() {
        sorn->stopModule(counting(stopped));
        settle();
    }
    void reportStarted() {
        // The expected 1 is the number of observers the report reached, in line with the single
        // observer that the connect test counts. The settle lets the active object handle the
        // report before the test looks at the state.
        EXPECT_EQ(tt::reportServiceStarted(kService), 1);
        settle();
    }
    void reportStopped() {
        EXPECT_EQ(tt::reportServiceStopped(kService), 1);
        settle();
    }
    State state() const { return part->impl()->state(); }
    // The calls the client made since connect (the service was got then).
    static std::vector<std::string> callsAfterConnect() {
        std::vector<std::string> calls = tt::serviceCalls();
        // The first entry is the getService made by the connect phase. Erasing at begin() needs a
        // non-empty list, so this may be called only after a connect.
        calls.erase(calls.begin());
        return calls;
    }

    std::shared_ptr<TestSorn<FtpServerStarter>> sorn;
    std::shared_ptr<FtpServerStarter> part;
    std::shared_ptr<ao::IActiveObject> activeObject;
    std::shared_ptr<std::atomic<int>> prepared = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> stopped = std::make_shared<std::atomic<int>>(0);
    bool completedUnderLockOrOffThread = false;
};

TEST_F(FtpServerStarterTest, ConnectOpensTheClientAndObservesTheService) {
    EXPECT_EQ(tt::serviceCalls(), std::vector<std::string>{
                                      "PelkDavix.FtpServer: getService RelayFtpHost.RelayFtpHost"});
    EXPECT_EQ(tt::serviceObserverCount(kService), 1);
    EXPECT_EQ(state(), State::Stopped);
}

TEST_F(FtpServerStarterTest, PrepareAndStopCompleteOnlyAfterTheServiceReports) {
    prepare();
    EXPECT_EQ(*prepared, 0) << "the service has not reported yet";
    EXPECT_EQ(state(), State::Starting);
    // The two subscriptions come before the start request and already exist while the service is
    // still starting. The order 124, 123 is part of the check.
    EXPECT_EQ(tt::subscribedEvents(kClient), (std::vector<int>{124, 123}));
    reportStarted();
    EXPECT_EQ(*prepared, 1);
    EXPECT_EQ(state(), State::Started);

    stop();
    EXPECT_EQ(*stopped, 0);
    EXPECT_EQ(state(), State::Stopping);
    // The events are given up when the stop is requested, not when the service reports that it
    // stopped, so the list is empty while the state is still Stopping.
    EXPECT_TRUE(tt::subscribedEvents(kClient).empty());
    reportStopped();
    EXPECT_EQ(*stopped, 1);
    EXPECT_EQ(state(), State::Stopped);

    // A second prepare starts the service again.
    prepare();
    reportStarted();
    EXPECT_EQ(*prepared, 2);
    // The list proves the order across two cycles. A start is subscribe 124, subscribe 123, start
    // request, report; a stop is unsubscribe 124, unsubscribe 123, stop request, report. The last
    // four entries repeat the first four, so a restart takes the same path as a first start.
    EXPECT_EQ(callsAfterConnect(),
              (std::vector<std::string>{
                  "PelkDavix.FtpServer: subscribe 124", "PelkDavix.FtpServer: subscribe 123",
                  "PelkDavix.FtpServer: start RelayFtpHost.RelayFtpHost",
                  "RelayFtpHost.RelayFtpHost: started", "PelkDavix.FtpServer: unsubscribe 124",
                  "PelkDavix.FtpServer: unsubscribe 123",
                  "PelkDavix.FtpServer: stop RelayFtpHost.RelayFtpHost",
                  "RelayFtpHost.RelayFtpHost: stopped", "PelkDavix.FtpServer: subscribe 124",
                  "PelkDavix.FtpServer: subscribe 123",
                  "PelkDavix.FtpServer: start RelayFtpHost.RelayFtpHost",
                  "RelayFtpHost.RelayFtpHost: started"}));
    EXPECT_FALSE(completedUnderLockOrOffThread);
    // Brings the service back to Stopped before the tear-down disconnects. The call list was
    // compared above, so these calls do not disturb it.
    stop();
    reportStopped();
}

// From each state, what a report or a phase does.
TEST_F(FtpServerStarterTest, ServiceStoppedByItself_NextStopConfirmsAtOnce) {
    prepare();
    reportStarted();
    reportStopped();  // unasked
    EXPECT_EQ(state(), State::Stopped);
    // The unasked report moves the state to Stopped but finds no stop phase waiting, so no
    // completion runs. The counter rises only with the stop below.
    EXPECT_EQ(*stopped, 0);
    EXPECT_EQ(capture->tracesContaining("Service stopped while it was not requested").size(), 1u);

    stop();
    EXPECT_EQ(*stopped, 1);
    // The subscriptions made by the prepare outlive the unasked stop, so the stop phase still has
    // to remove them. With the unsubscribe as the last call, no stop request can have followed it.
    EXPECT_EQ(tt::serviceCalls().back(), "PelkDavix.FtpServer: unsubscribe 123")
        << "no stop is asked of a stopped service";
    EXPECT_FALSE(completedUnderLockOrOffThread);
}

TEST_F(FtpServerStarterTest, StopBeforeAnyStartConfirmsAtOnce) {
    stop();
    EXPECT_EQ(*stopped, 1);
    EXPECT_EQ(state(), State::Stopped);
}

TEST_F(FtpServerStarterTest, UnaskedStartedReportIsTracedAtLevel1AndChangesNothing) {
    kel::testing::setTraceLevel(1);
    reportStarted();  // while stopped
    EXPECT_EQ(state(), State::Stopped);
    prepare();
    reportStarted();
    reportStarted();  // a second report while started
    EXPECT_EQ(state(), State::Started);
    EXPECT_EQ(*prepared, 1);
    // The two traces come from the report while Stopped and the second report while Started. The
    // report in between answers the prepare and is not traced this way.
    EXPECT_EQ(capture->tracesContaining("Service cannot start by itself.").size(), 2u);
    stop();
    reportStopped();
}

TEST_F(FtpServerStarterTest, WithAutoConfirmThePhasesCompleteInOneGo) {
    tt::setServiceAutoConfirm(true);
    prepare();
    EXPECT_EQ(*prepared, 1);
    stop();
    EXPECT_EQ(*stopped, 1);
    EXPECT_FALSE(completedUnderLockOrOffThread);
}

TEST_F(FtpServerStarterTest, DisconnectReleasesServiceAndManagerBeforeTheClient) {
    // The service objects have to be given back before the client disconnects, which the recorded
    // count of 0 held objects shows. The fixture's tear-down disconnects unconditionally, hence
    // the reconnect at the end.
    disconnectPhase(*sorn);
    EXPECT_EQ(tt::serviceCalls().back(),
              "PelkDavix.FtpServer: disconnect, service objects held: 0");
    EXPECT_EQ(tt::serviceObserverCount(kService), 0);
    const auto clients = tt::clients();
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_FALSE(clients[0].connected);
    connectPhase(*sorn);  // for the tear-down
}

using FtpServerStarterDeathTest = FtpServerStarterTest;

TEST_F(FtpServerStarterDeathTest, PhasesWhileAStartOrStopIsUnderWayAreFatal) {
    prepare();
    // A death test runs its statement in a child process, so the parent is still in Starting
    // afterwards and the next check begins from the same state. The start is posted because it is
    // called on the implementation directly, without the module phase around it.
    EXPECT_DEATH(
        {
            activeObject->post([this] { part->impl()->start([] {}); });
            settle();
        },
        "Service already started");
    EXPECT_DEATH(
        {
            sorn->stopModule([] {});
            settle();
        },
        "Service already stopped");
    reportStarted();
    EXPECT_DEATH(
        {
            sorn->prepareModule([] {});
            settle();
        },
        "Service already started");
    stop();
    reportStopped();
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
