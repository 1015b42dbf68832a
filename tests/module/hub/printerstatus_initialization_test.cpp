// The printer-status hub's own requests: the initialization sequence and its order, reset, the
// reboot server and the engine versions.
#include <atomic>
#include <mutex>
#include <set>
#include <sstream>

#include "ao/testing.h"
#include "clock/testing.h"
#include "frame/part_names.h"
#include "hub/printerstatus.h"
#include "module_fixture.h"
#include "parts/identity/engineinfo.h"
#include "parts/pnp/sorn_pnp.h"
#include "parts/service/sorn_service.h"
#include "parts/settings/proxysettings.h"
#include "parts/settings/staticsettings.h"
#include "tavi/testing.h"

namespace zyn::tamsel::pelk_davix::test {
namespace {

namespace aot = zyn::iface::ao::testing;
namespace tt = zyn::iface::tavi::testing;

// One ordered record of what the initialization does that the outside sees: the first engine
// request of each session that matters, the connector's remote-access calls and the client's
// confirmation. Requests and connector calls made on the active object in one job keep their
// order, because each entry first takes the connector calls made before it.
class SequenceLog {
public:
    void request(const sim::Request& r) {
        static const std::set<std::string> kSessions = {"PelkPrinterStatus", "PelkProxySettings",
                                                        "PelkSornService"};
        if (kSessions.count(r.session) == 0) {
            return;
        }
        std::ostringstream text;
        text << "request " << r.session << " 0x" << std::hex << r.messageId;
        std::lock_guard<std::mutex> lock(mMutex);
        if (mSessionsSeen.insert(r.session).second) {
            takeConnectorCallsLocked();
            mEntries.push_back(text.str());
        }
    }
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> lock(mMutex);
        takeConnectorCallsLocked();
        mEntries.push_back(entry);
    }
    std::vector<std::string> entries() {
        std::lock_guard<std::mutex> lock(mMutex);
        takeConnectorCallsLocked();
        return mEntries;
    }

private:
    void takeConnectorCallsLocked() {
        static const std::set<std::string> kCalls = {"scannerNotPresent()", "engineInitialized()",
                                                     "engineInitializationFinished()"};
        const auto calls = connector_testing::calls();
        for (std::size_t i = mSeen; i < calls.size(); ++i) {
            if (kCalls.count(calls[i]) != 0) {
                mEntries.push_back("connector " + calls[i]);
            }
        }
        mSeen = calls.size();
    }

    std::mutex mMutex;
    std::vector<std::string> mEntries;
    std::size_t mSeen = 0;
    std::set<std::string> mSessionsSeen;
};

class InitializationClient : public IPrinterInitializationClient {
public:
    explicit InitializationClient(SequenceLog* log = nullptr) : mLog(log) {}
    void unconfigurationComplete() override { ++unconfigured; }
    void initializationComplete() override {
        ++initialized;
        if (mLog != nullptr) {
            mLog->add("initializationComplete");
        }
    }
    std::atomic<int> unconfigured{0};
    std::atomic<int> initialized{0};

private:
    SequenceLog* mLog;
};

class RebootServer : public IRebootServer {
public:
    RebootServer(std::string name, EventLog* log) : mName(std::move(name)), mLog(log) {}
    void rebootEngine() override { mLog->add(mName + " rebootEngine"); }
    void shutdownEngine() override { mLog->add(mName + " shutdownEngine"); }
    void nextOrCurrentShutdownIsAForcedShutdown() override { mLog->add(mName + " forced"); }

private:
    std::string mName;
    EventLog* mLog;
};

using InitializationSorn = TestSorn<PrinterStatus, EngineInfo, SornService, SornPnP, ProxySettings>;

class HubRequestsTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        engine().setProductName("QRN L99");  // not in the product tables: no identity reply
        sorn = std::make_shared<InitializationSorn>();
        hub = std::dynamic_pointer_cast<PrinterStatus>(sorn->get(part_name::PrinterStatus));
        proxy = std::dynamic_pointer_cast<ProxySettings>(sorn->get(part_name::ProxySettings));
        activeObject = sorn->getActiveObject();
        engine().setRequestListener([this](const sim::Request& r) { log.request(r); });
    }

    void TearDown() override {
        if (connected) {
            disconnectPhase(*sorn);
        }
        PlatformTest::TearDown();
        engine().setRequestListener({});
    }

    sim::Engine& engine() { return sim::Engine::instance(); }

    void connect() {
        connectPhase(*sorn);
        connected = true;
    }

    // The engine's complete status: plug and play runs its pass and calls the hub back.
    void completeStatus() {
        engine().injectEvent(0x20, sim::words({1, 0}));
        settle();
    }

    void reportScanner() {
        engine().injectEvent(0x28B, sim::words({1, 0}));
        settle();
    }

    std::size_t requestsOf(const std::string& session) {
        std::size_t n = 0;
        for (const auto& r : engine().requests()) {
            n += r.session == session ? 1 : 0;
        }
        return n;
    }

    std::shared_ptr<InitializationSorn> sorn;
    std::shared_ptr<PrinterStatus> hub;
    std::shared_ptr<ProxySettings> proxy;
    std::shared_ptr<ao::IActiveObject> activeObject;
    SequenceLog log;
    bool connected = false;
};

TEST_F(HubRequestsTest, InitializeWithAScanner_RunsTheSequenceInItsOrder) {
    connect();
    tt::changeProxySettings(tt::makeProxyConfiguration(true, "user", "pw"));
    reportScanner();
    auto client = std::make_shared<InitializationClient>(&log);
    hub->initialize(client);
    settle();
    EXPECT_TRUE(log.entries().empty());
    completeStatus();
    EXPECT_EQ(client->initialized, 1);
    EXPECT_EQ(log.entries(),
              (std::vector<std::string>{
                  "request PelkSornService 0x3f0", "request PelkPrinterStatus 0x2f0",
                  "connector engineInitialized()", "connector engineInitializationFinished()",
                  "initializationComplete", "request PelkProxySettings 0x3f0"}));
    EXPECT_EQ(requestsOf("PelkPrinterStatus"), kStaticSettingsCount);
    EXPECT_EQ(capture->tracesContaining("Static settings done.").size(), 1u);
}

TEST_F(HubRequestsTest, InitializeWithoutAScanner_TellsRemoteAccessFirst) {
    connect();
    auto client = std::make_shared<InitializationClient>(&log);
    hub->initialize(client);
    completeStatus();
    EXPECT_EQ(client->initialized, 1);
    EXPECT_EQ(log.entries(),
              (std::vector<std::string>{
                  "request PelkSornService 0x3f0", "connector scannerNotPresent()",
                  "request PelkPrinterStatus 0x2f0", "connector engineInitialized()",
                  "connector engineInitializationFinished()", "initializationComplete"}));
    // No notification came: the proxy send has nothing to send.
    EXPECT_EQ(requestsOf("PelkProxySettings"), 0u);
}

TEST_F(HubRequestsTest, ClockThatCannotBeRead_TheSequenceGoesOnWithoutTheDateAndTime) {
    zyn::iface::clock::testing::fail();
    connect();
    auto client = std::make_shared<InitializationClient>(&log);
    hub->initialize(client);
    completeStatus();
    zyn::iface::clock::testing::useRealClock();
    EXPECT_EQ(client->initialized, 1);
    EXPECT_EQ(log.entries(),
              (std::vector<std::string>{
                  "connector scannerNotPresent()", "request PelkPrinterStatus 0x2f0",
                  "connector engineInitialized()", "connector engineInitializationFinished()",
                  "initializationComplete"}));
    EXPECT_EQ(requestsOf("PelkSornService"), 0u);
}

TEST_F(HubRequestsTest, SecondCompletionAndSecondInitialize) {
    connect();
    auto first = std::make_shared<InitializationClient>();
    auto second = std::make_shared<InitializationClient>();
    {
        // Both initialize jobs run before the report job: the second client replaces the first.
        aot::Hold hold(activeObject);
        hub->initialize(first);
        hub->initialize(second);
    }
    completeStatus();
    EXPECT_EQ(first->initialized, 0);
    EXPECT_EQ(second->initialized, 1);
    const std::size_t sent = engine().requests().size();
    // Plug and play calling back once more: only traced.
    hub->reportInitializationComplete();
    settle();
    EXPECT_EQ(second->initialized, 1);
    EXPECT_EQ(engine().requests().size(), sent);
    EXPECT_EQ(capture->tracesContaining("No initialization is waiting").size(), 1u);
}

TEST_F(HubRequestsTest, EmptyClientStillConfiguresAndTheReportOnlyTraces) {
    connect();
    hub->initialize(nullptr);
    completeStatus();
    EXPECT_EQ(capture->tracesContaining("No initialization is waiting").size(), 1u);
    EXPECT_EQ(requestsOf("PelkPrinterStatus"), 0u);
    EXPECT_TRUE(connector_testing::callsStartingWith("engineInitialized").empty());
}

TEST_F(HubRequestsTest, ReportWithNoInitializationWaiting_IsNormalFlowWithoutAWarning) {
    connect();
    auto client = std::make_shared<InitializationClient>();
    hub->initialize(client);
    completeStatus();
    ASSERT_EQ(client->initialized, 1);
    // A second plug-and-play callback is expected: at level 1 it writes nothing at all.
    kel::testing::setTraceLevel(1);
    capture->clear();
    hub->reportInitializationComplete();
    settle();
    EXPECT_TRUE(capture->traces().empty());
    // At level 2 the job traces its start and that it has nothing to do.
    kel::testing::setTraceLevel(2);
    hub->reportInitializationComplete();
    settle();
    EXPECT_EQ(capture->tracesContaining("reportInitializationComplete()").size(), 1u);
    EXPECT_EQ(capture->tracesContaining("No initialization is waiting").size(), 1u);
    EXPECT_EQ(client->initialized, 1);
}

TEST_F(HubRequestsTest, ReportAfterDisconnectStopsWithoutConfirming) {
    connect();
    auto client = std::make_shared<InitializationClient>();
    hub->initialize(client);
    settle();
    disconnectPhase(*sorn);
    connected = false;
    hub->reportInitializationComplete();
    settle();
    EXPECT_EQ(client->initialized, 0);
    EXPECT_EQ(
        capture->tracesContaining("Engine session closed: initialization not completed").size(),
        1u);
    EXPECT_TRUE(connector_testing::callsStartingWith("engine").empty());
    EXPECT_TRUE(connector_testing::callsStartingWith("scannerNotPresent").empty());
}

TEST_F(HubRequestsTest, DisconnectEndsAStaticSettingsRunWithNothingMoreSent) {
    // The run waits on "Gamma", which the engine holds.
    engine().setSettingRule({0x1, 0x2D}, sim::SettingRule::Hold);
    connect();
    auto client = std::make_shared<InitializationClient>();
    hub->initialize(client);
    completeStatus();
    EXPECT_EQ(client->initialized, 1);
    const std::size_t sent = requestsOf("PelkPrinterStatus");
    EXPECT_EQ(sent, 17u);
    disconnectPhase(*sorn);
    connected = false;
    EXPECT_EQ(requestsOf("PelkPrinterStatus"), sent);
    EXPECT_EQ(capture->tracesContaining("Static settings stopped: the session was closed").size(),
              1u);
    EXPECT_TRUE(capture->tracesContaining("Static settings done.").empty());
}

TEST_F(HubRequestsTest, ResetUnconfiguresAndLeavesAWaitingInitializationWaiting) {
    connect();
    auto waiting = std::make_shared<InitializationClient>();
    hub->initialize(waiting);
    auto resetting = std::make_shared<InitializationClient>();
    hub->reset(resetting);
    settle();
    EXPECT_EQ(resetting->unconfigured, 1);
    EXPECT_EQ(waiting->unconfigured, 0);
    EXPECT_EQ(waiting->initialized, 0);
    // An empty client: plug and play still unconfigures, the completion only traces.
    hub->reset(nullptr);
    settle();
    EXPECT_EQ(capture->tracesContaining("unconfigureEngine()").size(), 2u);
    EXPECT_EQ(capture->tracesContaining("Unconfiguration complete: no client to tell").size(), 1u);
    // The reset dropped plug and play's callback, not the hub's waiting client.
    hub->reportInitializationComplete();
    settle();
    EXPECT_EQ(waiting->initialized, 1);
}

TEST_F(HubRequestsTest, RebootServerRowsGoToTheLatestServerUntilStop) {
    EventLog calls;
    hub->setRebootServer(std::make_shared<RebootServer>("first", &calls));
    hub->rebootEngine();
    hub->shutdownEngine();
    hub->setRebootServer(std::make_shared<RebootServer>("second", &calls));
    hub->nextOrCurrentShutdownIsAForcedShutdown();
    hub->rebootEngine();
    settle();
    EXPECT_EQ(calls.entries(),
              (std::vector<std::string>{"first rebootEngine", "first shutdownEngine",
                                        "second forced", "second rebootEngine"}));
    sorn->stopModule([] {});
    settle();
    hub->nextOrCurrentShutdownIsAForcedShutdown();
    settle();
    EXPECT_EQ(calls.entries().size(), 4u);
    EXPECT_EQ(capture
                  ->tracesContaining("Reboot server has already been reset (connections have been "
                                     "dropped) -> Cannot send forced shutdown anymore.")
                  .size(),
              1u);
}

TEST_F(HubRequestsTest, GetVersionsAsksOnTheActiveObjectAndNeedsASession) {
    // Without a session: traced and dropped.
    hub->getVersions();
    settle();
    EXPECT_TRUE(engine().startupRequests().empty());
    EXPECT_EQ(capture->tracesContaining("No engine session: versions not asked for").size(), 1u);

    connect();
    auto client = std::make_shared<StatusRecorder>("client", activeObject, nullptr);
    hub->registerClient("client", client);
    {
        aot::Hold hold(activeObject);
        hub->getVersions();
        EXPECT_TRUE(engine().startupRequests().empty()) << "asked off the active object";
    }
    settle();
    const auto asked = engine().startupRequests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].subscription, "PelkPrinterStatus");
    EXPECT_EQ(asked[0].kind, sim::StartupRequestKind::GetVersions);
    ASSERT_TRUE(engine().answerStartup(asked[0].seq, 1));
    settle();
    EXPECT_EQ(client->texts(), (std::vector<std::string>{"versionsAvailable(true)"}));
}

using HubRequestsDeathTest = HubRequestsTest;

TEST_F(HubRequestsDeathTest, RebootOrShutdownWithoutAServerIsFatal) {
    EXPECT_DEATH(
        {
            hub->rebootEngine();
            settle();
        },
        "11504.*mRebootServer not initialized\\.");
    EXPECT_DEATH(
        {
            hub->shutdownEngine();
            settle();
        },
        "11504.*mRebootServer not initialized\\.");
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
