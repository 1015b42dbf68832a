// The printer-status hub: client registration, the relay rule and its threads, the posted
// notifications, the phases, and the requests it does not carry out.
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>

#include "ao/testing.h"
#include "frame/part_names.h"
#include "hub/printerstatus.h"
#include "module/sorn.h"
#include "module_fixture.h"
#include "parts/identity/engineinfo.h"
#include "parts/pnp/sorn_pnp.h"
#include "parts/service/sorn_service.h"
#include "parts/settings/proxysettings.h"
#include "systemconfig/testing.h"

namespace zyn::tamsel::pelk_davix::test {
namespace {

namespace aot = zyn::iface::ao::testing;

// Counts the two initialization callbacks separately, so a test can show that one arrived and the
// other did not. The counters are atomic because the test thread reads them, whatever thread a
// callback runs on.
class InitializationClient : public IPrinterInitializationClient {
public:
    void unconfigurationComplete() override { ++unconfigured; }
    void initializationComplete() override { ++initialized; }
    std::atomic<int> unconfigured{0};
    std::atomic<int> initialized{0};
};

// Fixture around a container whose single part is the hub. Tests call the hub directly from the
// test thread, which is not the active-object thread, and use onActiveObject() where the calling
// thread changes the outcome.
class PrinterStatusTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        sorn = std::make_shared<BareSorn>();
        sorn->addPart<PrinterStatus>();
        hub = std::dynamic_pointer_cast<PrinterStatus>(sorn->get(part_name::PrinterStatus));
        activeObject = sorn->getActiveObject();
    }

    void TearDown() override {
        // Most tests never open a session, so the disconnect phase is requested just for those
        // that called connect(), and before the base class tears the platform down.
        if (connected) {
            sorn->disconnectModule([] {});
        }
        PlatformTest::TearDown();
    }

    // Registers a recorder that writes to its own list and, prefixed with its name, to the shared
    // `order` log. Called from the test thread, the registration is a posted job, so a test that
    // counts entries or holds the active object settles first.
    std::shared_ptr<StatusRecorder> registered(const std::string& name) {
        auto client = std::make_shared<StatusRecorder>(name, activeObject, &order);
        hub->registerClient(name, client);
        return client;
    }

    // Runs `f` on the active-object thread and waits for it.
    void onActiveObject(const std::function<void()>& f) { runOnActiveObject(activeObject, f); }

    void connect() {
        connectPhase(*sorn);
        connected = true;
    }

    std::shared_ptr<BareSorn> sorn;
    std::shared_ptr<PrinterStatus> hub;
    std::shared_ptr<ao::IActiveObject> activeObject;
    EventLog order;  // every client's notifications, in the order they arrived
    bool connected = false;
};

// A consumable state in which just the level varies. The used value stays unset and is printed as
// "-": stateInfo(40) reads "{state 1, level 40, used -, replaceable true}".
pelki::ConsumableStateInfo stateInfo(int level) {
    pelki::ConsumableStateInfo info;
    info.setLevel(level);
    info.setState(static_cast<pelki::ConsumableState>(1));
    info.setCanBeReplaced(true);
    return info;
}

// A notification sent on the hub's client interface and what a client hears of it; an empty
// expectation means that it reaches nobody.
struct Notification {
    // Takes the client interface, not the hub type, because the hub receives these notifications
    // as a client itself and passes them on to its own clients.
    std::function<void(IPrinterStatusClient&)> send;
    std::string heard;
};

// Each row pairs a call with the exact text a StatusRecorder makes of it. Five rows have an empty
// text: the three word notices, connectionLoss and versionsAvailable are accepted by the hub but
// not passed on. A notification that starts or stops being relayed needs its row changed here.
std::vector<Notification> notificationTable() {
    pelki::MaintenanceRequiredType maintenance;
    maintenance.setStatus(static_cast<pelki::MaintenanceRequiredStatus>(2));
    maintenance.setImagesUntilMaintenance(42);
    pelki::PartStateInfo part;
    part.setState(2);
    pelki::OutputLocationStatus location;
    // Three of the six fields are set; the others must arrive with their defaults, which is why
    // the expected text has available 0, uncompleted 0 and stack 0.
    location.setOffline(true);
    location.setCurrentBinFillLevel(80);
    location.setTrayFillState(static_cast<pelki::OutputTrayFillState>(1));
    using C = IPrinterStatusClient;
    using sorni::ConnectionMode;
    using sorni::ConnectionStatus;
    using sorni::ErrorOrigin;
    // The lambdas capture `maintenance`, `part` and `location` by value, since the rows are called
    // after these locals are gone.
    return {
        {[](C& c) { c.serviceModeChanged(true); }, "serviceModeChanged(true)"},
        {[](C& c) { c.sornConnected(ConnectionMode::Service); }, "sornConnected(Service)"},
        {[](C& c) { c.sornConnecting(ConnectionStatus::Synchronizing); },
         "sornConnecting(Synchronizing)"},
        {[](C& c) { c.sornErrorOccurred(ErrorOrigin::Protocol, "bad frame"); },
         "sornErrorOccurred(Protocol, bad frame)"},
        {[](C& c) { c.signalNotice(); }, "signalNotice()"},
        {[maintenance](C& c) { c.maintenanceRequired(maintenance); },
         "maintenanceRequired({status 2, images 42})"},
        {[](C& c) {
             // The module name is empty here, so the expected text starts with "(, 3". The module
             // variant further down carries "Finisher" in the same place.
             c.consumableStateChanged("", static_cast<pelki::Consumable>(3), stateInfo(40));
         },
         "consumableStateChanged(, 3, {state 1, level 40, used -, replaceable true})"},
        {[](C& c) { c.coverStatusChanged(true); }, "coverStatusChanged(true)"},
        {[](C& c) { c.firstWordNotice(7); }, ""},
        {[](C& c) { c.firstFlagNotice(true); }, "firstFlagNotice(true)"},
        {[part](C& c) { c.partStateChanged("Fuser", part); }, "partStateChanged(Fuser, state 2)"},
        {[](C& c) { c.bootromMessageReceived("BOOT 1.2"); }, "bootromMessageReceived(BOOT 1.2)"},
        {[](C& c) { c.connectionLoss(true); }, ""},
        {[](C& c) { c.versionsAvailable(true); }, ""},
        {[](C& c) { c.secondWordNotice(8); }, ""},
        {[location](C& c) { c.outputLocationStatusChanged("Tray1", location); },
         "outputLocationStatusChanged(Tray1, {available 0, offline true, fill 80, uncompleted 0, "
         "tray 1, stack 0})"},
        {[](C& c) {
             c.moduleConsumableStateChanged("Finisher", static_cast<pelki::Consumable>(21),
                                            stateInfo(10));
         },
         "moduleConsumableStateChanged(Finisher, 21, {state 1, level 10, used -, replaceable "
         "true})"},
        {[](C& c) {
             c.wasteContainerStatusChanged("Punch", static_cast<pelki::WasteContainerStatus>(3));
         },
         "wasteContainerStatusChanged(Punch, 3)"},
        {[](C& c) { c.firstCountNotice(-5); }, "firstCountNotice(-5)"},
        {[](C& c) { c.thirdWordNotice(9); }, ""},
        {[](C& c) { c.secondCountNotice(6); }, "secondCountNotice(6)"},
        {[](C& c) { c.thirdCountNotice(7); }, "thirdCountNotice(7)"},
        {[](C& c) {
             c.stackEjectRequested("Stacker", static_cast<pelki::StackEjectRequestedStatus>(1));
         },
         "stackEjectRequested(Stacker, 1)"},
        {[](C& c) { c.secondFlagNotice(false); }, "secondFlagNotice(false)"},
        {[](C& c) { c.firstNamedCountNotice("Sheets", 12); }, "firstNamedCountNotice(Sheets, 12)"},
        {[](C& c) { c.secondNamedCountNotice("Jams", 3); }, "secondNamedCountNotice(Jams, 3)"},
    };
}

TEST_F(PrinterStatusTest, EveryRelayedNotificationFromAnotherThreadArrivesLaterOnTheActiveObject) {
    auto client = registered("client");
    // The registration job has to run before the loop: a hold on the active object would otherwise
    // delay it together with the first notification.
    settle();
    for (const auto& n : notificationTable()) {
        SCOPED_TRACE(n.heard.empty() ? "(reaches nobody)" : n.heard);
        // The recorder keeps its entries across rows, so each row is judged by growth: one more
        // entry for a relayed notification, none for the others.
        const auto before = client->entries().size();
        {
            // Held, so that the client can hear nothing before the sender returns; the
            // arguments are gone before the job runs.
            aot::Hold hold(activeObject);
            n.send(*hub);
            EXPECT_EQ(client->entries().size(), before);
        }
        // The hold ended with the block above, so the job posted by the hub can run now.
        settle();
        const auto entries = client->entries();
        // Checked after the queue has drained, so a late delivery would be noticed too, not just
        // one made during the call.
        if (n.heard.empty()) {
            EXPECT_EQ(entries.size(), before);
            continue;
        }
        // An assertion that stops the test, because back() below needs at least one entry.
        ASSERT_EQ(entries.size(), before + 1);
        EXPECT_EQ(entries.back().text, n.heard);
        EXPECT_TRUE(entries.back().onActiveObject);
    }
}

// The counterpart of the test above: when the sender is already on the active-object thread, the
// hub calls its clients directly instead of posting. A caller there can rely on every client
// having heard the notification when the call returns.
TEST_F(PrinterStatusTest, RelayOnTheActiveObjectThreadReachesEveryClientBeforeItReturns) {
    auto first = registered("first");
    auto second = registered("second");
    settle();
    std::vector<std::string> heardBeforeReturn;
    onActiveObject([&] {
        hub->coverStatusChanged(true);
        // Copied inside the job, straight after the call. A copy taken after the job could not
        // tell a direct delivery from a posted one.
        heardBeforeReturn = order.entries();
    });
    EXPECT_EQ(heardBeforeReturn, (std::vector<std::string>{"first coverStatusChanged(true)",
                                                           "second coverStatusChanged(true)"}));
    settle();
    // Still two entries after the queue has drained: the direct delivery is not followed by a
    // posted one.
    EXPECT_EQ(order.entries().size(), 2u);
}

// The client list does not remove duplicates. With a, b and a again registered, one notification
// gives the sequence a, b, a: the second registration keeps its own place at the end and is not
// merged with the first.
TEST_F(PrinterStatusTest, ClientRegisteredTwiceHearsEachNotificationTwiceInRegistrationOrder) {
    auto a = std::make_shared<StatusRecorder>("a", activeObject, &order);
    auto b = std::make_shared<StatusRecorder>("b", activeObject, &order);
    hub->registerClient("a", a);
    hub->registerClient("b", b);
    hub->registerClient("a again", a);
    hub->signalNotice();
    settle();
    EXPECT_EQ(order.entries(), (std::vector<std::string>{"a signalNotice()", "b signalNotice()",
                                                         "a signalNotice()"}));
    EXPECT_EQ(capture->tracesContaining("Client registered: a again (").size(), 1u);
}

TEST_F(PrinterStatusTest, RegistrationJobDecidesWhichNotificationsAClientHears) {
    // Posted from the same thread right before the notification: already in the list.
    auto early = registered("early");
    hub->firstCountNotice(1);
    // Lets the relay of notice 1 finish before "late" is registered. The result is 1 and 2 for
    // "early" but just 2 for "late".
    settle();
    // Registered after a notification was relayed: hears only later ones.
    auto late = registered("late");
    settle();
    hub->firstCountNotice(2);
    settle();
    EXPECT_EQ(early->texts(),
              (std::vector<std::string>{"firstCountNotice(1)", "firstCountNotice(2)"}));
    EXPECT_EQ(late->texts(), (std::vector<std::string>{"firstCountNotice(2)"}));
}

// A client that registers another client the first time it hears a notification.
class RegisteringClient : public StatusRecorder {
public:
    // Records under the fixed name "registering". The newcomer is handed over by the test and kept
    // here until the first signalNotice().
    RegisteringClient(std::shared_ptr<ao::IActiveObject> activeObject, EventLog* shared,
                      std::shared_ptr<PrinterStatus> hub, std::shared_ptr<StatusRecorder> newcomer)
        : StatusRecorder("registering", std::move(activeObject), shared),
          mHub(std::move(hub)),
          mNewcomer(std::move(newcomer)) {}

    // Records the notification first, then registers the newcomer while the hub is still walking
    // its client list. This is the case that would break a walk whose iterators are invalidated by
    // an insertion.
    void signalNotice() override {
        StatusRecorder::signalNotice();
        // An expired hub gives a null pointer here, and the registration is skipped.
        auto hub = mHub.lock();
        if (mNewcomer && hub) {
            hub->registerClient("newcomer", std::move(mNewcomer));
            // Leaves the pointer empty even if registerClient() did not take it over from the
            // std::move, so a second notification cannot register the newcomer again.
            mNewcomer.reset();
        }
    }

private:
    std::weak_ptr<PrinterStatus> mHub;  // the hub holds its clients: no cycle back to it
    std::shared_ptr<StatusRecorder> mNewcomer;
};

TEST_F(PrinterStatusTest, ClientRegisteringFromInsideANotificationHearsTheNextOne) {
    auto newcomer = std::make_shared<StatusRecorder>("newcomer", activeObject, &order);
    auto registering = std::make_shared<RegisteringClient>(activeObject, &order, hub, newcomer);
    hub->registerClient("registering", registering);
    auto after = registered("after");
    settle();
    // From another thread (a posted job) and on the active-object thread (at once): the walk
    // goes on to the clients after the one that registers, and the newcomer hears only the
    // notification that follows.
    hub->signalNotice();
    settle();
    EXPECT_EQ(order.entries(),
              (std::vector<std::string>{"registering signalNotice()", "after signalNotice()"}));
    // By now the newcomer is in the list, behind "after", and the registering client has nothing
    // left to register. The log therefore grows from two entries to five: registering, after,
    // newcomer.
    onActiveObject([&] { hub->signalNotice(); });
    settle();
    EXPECT_EQ(order.entries(),
              (std::vector<std::string>{"registering signalNotice()", "after signalNotice()",
                                        "registering signalNotice()", "after signalNotice()",
                                        "newcomer signalNotice()"}));
}

TEST_F(PrinterStatusTest, ClientRegisteringInsideANotificationOnTheActiveObjectThread) {
    // The first notification is sent on the active-object thread, so that the registration job
    // is posted while the walk is still running.
    auto newcomer = std::make_shared<StatusRecorder>("newcomer", activeObject, &order);
    auto registering = std::make_shared<RegisteringClient>(activeObject, &order, hub, newcomer);
    hub->registerClient("registering", registering);
    auto after = registered("after");
    settle();
    std::vector<std::string> heardInWalk;
    onActiveObject([&] {
        hub->signalNotice();
        // Taken while the job that sent the notification is still running, so it shows what the
        // walk itself delivered: both old clients, and no newcomer.
        heardInWalk = order.entries();
    });
    EXPECT_EQ(heardInWalk,
              (std::vector<std::string>{"registering signalNotice()", "after signalNotice()"}));
    settle();
    // The registration has run by now, yet the newcomer has heard nothing: joining the list does
    // not replay the notification during which it was registered.
    EXPECT_EQ(newcomer->texts().size(), 0u);
    hub->signalNotice();
    settle();
    EXPECT_EQ(newcomer->texts(), (std::vector<std::string>{"signalNotice()"}));
    // One entry for each of the two notifications: the insertion during the first walk made the
    // hub neither skip nor repeat the client behind the registering one.
    EXPECT_EQ(after->texts().size(), 2u);
}

TEST_F(PrinterStatusTest, EmptyClientIsIgnoredWithAWarning) {
    // Registered ahead of a real client, so that the relay below would come across the null
    // pointer first if it had been put in the list.
    hub->registerClient("nobody", nullptr);
    auto client = registered("a");
    hub->coverStatusChanged(true);
    settle();
    EXPECT_EQ(client->texts().size(), 1u);
    EXPECT_EQ(capture->tracesContaining("Empty status client ignored: nobody").size(), 1u);
}

// Unlike the relayed notifications, this one is posted whatever thread it comes from. A caller on
// the active-object thread must not expect its clients to know the new status when the call
// returns.
TEST_F(PrinterStatusTest, CcdStatusIsPostedEvenFromTheActiveObjectThread) {
    auto client = registered("client");
    settle();
    // A start value that no count here can produce: if the job did not run, the check for 0 would
    // fail instead of passing by chance.
    std::size_t heardBeforeReturn = 99;
    onActiveObject([&] {
        hub->ccdStatusChanged(pelki::CreditDeviceStatus::CardPresent);
        // The posted delivery cannot start before the current job ends, so the count read here has
        // to be 0.
        heardBeforeReturn = client->entries().size();
    });
    settle();
    EXPECT_EQ(heardBeforeReturn, 0u);
    ASSERT_EQ(client->entries().size(), 1u);
    EXPECT_EQ(client->entries()[0].text, "ccdStatusChanged(yes)");
    EXPECT_TRUE(client->entries()[0].onActiveObject);
}

// Both interfaces declare pingFailed(), and the casts choose the one it is called through. Either
// way each client must hear it once, not once per interface, and after the caller has returned.
TEST_F(PrinterStatusTest, PingFailedThroughEitherInterfaceReachesEachClientOnceAfterReturning) {
    auto first = registered("first");
    auto second = registered("second");
    settle();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "IPrinterStatus" : "IPrinterStatusClient");
        // Empties the shared log so that each round can be compared with the same complete list.
        order.clear();
        std::size_t heardBeforeReturn = 99;
        onActiveObject([&] {
            if (round == 0) {
                static_cast<IPrinterStatus&>(*hub).pingFailed();
            } else {
                static_cast<IPrinterStatusClient&>(*hub).pingFailed();
            }
            heardBeforeReturn = order.entries().size();
        });
        settle();
        EXPECT_EQ(heardBeforeReturn, 0u);
        EXPECT_EQ(order.entries(),
                  (std::vector<std::string>{"first pingFailed()", "second pingFailed()"}));
    }
}

// Sends two notifications that are posted by rule and one that is posted because of the calling
// thread, all with an empty client list. They are dropped: a client that registers later hears the
// cover change alone, so it cannot learn an earlier status from the hub this way.
TEST_F(PrinterStatusTest, NotificationsWithoutAClientAreNotKeptForALaterOne) {
    hub->ccdStatusChanged(pelki::CreditDeviceStatus::NoCard);
    static_cast<IPrinterStatus&>(*hub).pingFailed();
    hub->serviceModeChanged(true);
    settle();
    auto late = registered("late");
    settle();
    hub->coverStatusChanged(true);
    settle();
    EXPECT_EQ(late->texts(), (std::vector<std::string>{"coverStatusChanged(true)"}));
}

TEST_F(PrinterStatusTest, EngineVersionsReachEveryClientAsTheClientNotification) {
    connect();
    auto client = registered("client");
    settle();
    // Takes the path from the engine through the hub's own session, which is why connect() comes
    // first. The same notification sent on the hub's client interface reaches nobody, as the table
    // above shows.
    sim::Engine::instance().fireVersionsAvailable(false, part_name::PrinterStatus);
    settle();
    ASSERT_EQ(client->entries().size(), 1u);
    EXPECT_EQ(client->entries()[0].text, "versionsAvailable(false)");
    EXPECT_TRUE(client->entries()[0].onActiveObject);
}

// The call has to come from the active-object thread and is delivered before it returns. From any
// other thread it is fatal instead of being posted, which the death test at the end of the file
// covers.
TEST_F(PrinterStatusTest, FinisherPathOnTheActiveObjectThreadReachesClientsAtOnce) {
    auto client = registered("client");
    settle();
    std::vector<std::string> heardBeforeReturn;
    onActiveObject([&] {
        hub->finisherPathChanged(2);
        heardBeforeReturn = client->texts();
    });
    EXPECT_EQ(heardBeforeReturn, (std::vector<std::string>{"finisherPathChanged(2)"}));
}

// Stopping empties the client list but does not close the hub: it still accepts registrations and
// relays to the new clients, while the dropped one stays silent even after the list is filled
// again.
TEST_F(PrinterStatusTest, StopDropsEveryClientAndLaterRegistrationsCountAgain) {
    auto before = registered("before");
    settle();
    int confirmed = 0;
    sorn->stopModule([&] { ++confirmed; });
    settle();
    EXPECT_EQ(confirmed, 1);
    hub->coverStatusChanged(false);
    settle();
    EXPECT_TRUE(before->entries().empty());

    auto after = registered("after");
    hub->coverStatusChanged(false);
    settle();
    EXPECT_TRUE(before->entries().empty());
    EXPECT_EQ(after->texts(), (std::vector<std::string>{"coverStatusChanged(false)"}));
}

TEST_F(PrinterStatusTest, RegisterHandsTheHubToTheConnector) {
    EXPECT_EQ(connector_testing::printerStatus(), nullptr);
    int confirmed = 0;
    sorn->registerModule([&] { ++confirmed; });
    settle();
    EXPECT_EQ(confirmed, 1);
    const std::shared_ptr<IPrinterStatus> handed = connector_testing::printerStatus();
    // The cast matters: in a class with several interfaces, the address of a base can differ from
    // that of the object, so both sides are compared as IPrinterStatus pointers.
    EXPECT_EQ(handed.get(), static_cast<IPrinterStatus*>(hub.get()));
    // The connector's pointer shares the part's ownership.
    EXPECT_FALSE(handed.owner_before(hub) || hub.owner_before(handed));
}

// Initialization: the hub asks plug and play to configure the engine and confirms once plug
// and play calls back.
class PrinterStatusInitializeTest : public PrinterStatusTest {
protected:
    // Calls the platform's SetUp() directly, not that of PrinterStatusTest, which would build a
    // container with the hub alone. Initialization also needs plug and play and the parts added
    // with it.
    void SetUp() override {
        PlatformTest::SetUp();
        sorn = std::make_shared<BareSorn>();
        sorn->addPart<PrinterStatus>();
        sorn->addPart<EngineInfo>();
        sorn->addPart<SornService>();
        sorn->addPart<SornPnP>();
        sorn->addPart<ProxySettings>();
        hub = std::dynamic_pointer_cast<PrinterStatus>(sorn->get(part_name::PrinterStatus));
        activeObject = sorn->getActiveObject();
    }
};

TEST_F(PrinterStatusInitializeTest, PlugAndPlayCallbackConfirmsTheWaitingClientOnce) {
    sim::Engine& engine = sim::Engine::instance();
    engine.setProductName("QRN L99");  // not in the product tables: the identity needs no reply
    connect();
    auto client = std::make_shared<InitializationClient>();
    hub->initialize(client);
    settle();
    // Requesting the initialization does not confirm it: the client is kept waiting until plug and
    // play calls back.
    EXPECT_EQ(client->initialized, 0);

    // The engine's complete status lets plug and play run its pass and call back.
    engine.injectEvent(0x20, sim::words({1, 0}));
    settle();
    EXPECT_EQ(client->initialized, 1);

    // A further callback finds no initialization waiting.
    hub->reportInitializationComplete();
    settle();
    // The first callback used up the waiting client, so the second one leaves the count at 1 and
    // just writes a trace.
    EXPECT_EQ(client->initialized, 1);
    EXPECT_EQ(capture->tracesContaining("No initialization is waiting").size(), 1u);
    EXPECT_EQ(client->unconfigured, 0);
}

using PrinterStatusDeathTest = PrinterStatusTest;

// EXPECT_DEATH runs the call in a child process and matches the message against its error output,
// so this test process survives. The test thread itself serves as the wrong thread.
TEST_F(PrinterStatusDeathTest, FinisherPathOffTheActiveObjectThreadIsFatal) {
    EXPECT_DEATH(hub->finisherPathChanged(0), "Illegal access: active object thread required");
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
