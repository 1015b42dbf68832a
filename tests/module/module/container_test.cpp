// The part container: visit order, the phase barrier, the connect and disconnect steps.
#include <boost/function.hpp>
#include <map>
#include <set>

#include "frame/part_names.h"
#include "frame/sornresulthelpers.h"
#include "module/sorn.h"
#include "module_fixture.h"

namespace zyn::tamsel::pelk_davix::test {
namespace {

// What the probe parts do in a test: which phases they hold back, and where they record.
struct ProbeScript {
    EventLog log;
    // Guards the two members below it, because parts use them on the active-object thread while
    // the test thread takes completions out. The log is used without it.
    std::mutex mutex;
    std::set<std::pair<std::string, std::string>> held;  // (part, phase) to hold
    std::map<std::pair<std::string, std::string>, Completion> heldCompletions;
    // Makes every part call its completion a second time, in every phase, unless that phase is
    // held.
    bool completeTwice = false;

    bool shouldHold(const std::string& part, const std::string& phase) {
        std::lock_guard<std::mutex> lock(mutex);
        return held.count({part, phase}) != 0;
    }
    // Stores a copy, since the reference passed in need not outlive the phase call.
    void keep(const std::string& part, const std::string& phase, const Completion& c) {
        std::lock_guard<std::mutex> lock(mutex);
        heldCompletions[{part, phase}] = c;
    }
    // Removes what it returns, so a held completion can be taken once. Taking one that was never
    // held makes at() throw, which fails the test instead of releasing nothing.
    Completion take(const std::string& part, const std::string& phase) {
        std::lock_guard<std::mutex> lock(mutex);
        Completion c = heldCompletions.at({part, phase});
        heldCompletions.erase({part, phase});
        return c;
    }
};

ProbeScript* gScript = nullptr;  // the running test's script

// A part that records each phase and hook, and completes at once unless the script holds it.
template <const std::string& Name>
class ProbePart final : public WatcherSornPart {
public:
    // The template parameter is a reference to the name constant, so NAME is that same object and
    // not a copy. The container's lookup depends on this identity.
    static constexpr const std::string& NAME = Name;
    explicit ProbePart(WatcherSornPartContainer* container) : WatcherSornPart(container, Name) {}

    void hox2_register(const Completion& c) override { phase("register", c); }
    void hox2_connect(const Completion& c) override { phase("connect", c); }
    void hox2_prepare(const Completion& c) override { phase("prepare", c); }
    void hox2_stop(const Completion& c) override { phase("stop", c); }
    void hox2_disconnect(const Completion& c) override { phase("disconnect", c); }

    void onSessionOpened() override {
        gScript->log.add("opened " + Name);
        // The handler does nothing. The subscription exists so that the closing hook can tell
        // whether it is still in place.
        getSession()->subscribe(std::make_shared<SornEvent>([](auto) {}), 0x100);
    }

    void onSessionClosing() override {
        // The session is still open and subscribed while the closing hook runs.
        for (const auto& s : sim::Engine::instance().sessions()) {
            // The engine's list also keeps closed sessions from earlier rounds, so a matching name
            // is not enough: the session must be open and still subscribed.
            if (s.name == Name && s.open && !s.subUnits.empty()) {
                gScript->log.add("closing " + Name);
                return;
            }
        }
        // Reached when no open, subscribed session was found. The extra words make the exact
        // comparisons in the tests fail if a session is closed before its hook runs.
        gScript->log.add("closing " + Name + " after close");
    }

private:
    // Records the visit before anything completes, so the log shows the order in which the
    // container calls the parts even if a completion triggers further work at once.
    void phase(const std::string& phase, const Completion& c) {
        gScript->log.add(phase + " " + Name);
        if (gScript->shouldHold(Name, phase)) {
            gScript->keep(Name, phase, c);
            return;
        }
        c();
        if (gScript->completeTwice) {
            c();
        }
    }
};

// Adds one probe per name. The fold over the comma operator runs from left to right, so the parts
// are added in the order in which a test lists them.
template <const std::string&... Names>
std::shared_ptr<BareSorn> containerWith() {
    auto sorn = std::make_shared<BareSorn>();
    (sorn->addPart<ProbePart<Names>>(), ...);
    return sorn;
}

class ContainerTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // Has to be set before a container is built: the probes use the pointer without checking
        // it.
        gScript = &script;
    }
    void TearDown() override {
        // The base class goes first, so that a probe which still records something during the
        // teardown finds the script.
        PlatformTest::TearDown();
        gScript = nullptr;
    }

    // A phase completion that records the confirmation.
    Completion confirmation(const std::string& phase) {
        return [this, phase] {
            ++confirmed[phase];
            script.log.add("confirmed " + phase);
        };
    }

    // Runs a held completion on the active-object thread, as a late part does.
    void release(const std::shared_ptr<Sorn>& sorn, const std::string& part,
                 const std::string& phase) {
        // The completion is taken on the test thread but run as a posted job, so the container
        // gets it on the same thread as one that completes at once.
        Completion c = script.take(part, phase);
        sorn->getActiveObject()->post([c] { c(); });
        settle();
    }

    std::vector<std::string> entriesStartingWith(const std::string& prefix) {
        std::vector<std::string> found;
        for (const auto& e : script.log.entries()) {
            // rfind() with position 0 matches at the very start. "connect" therefore finds
            // "connect PelkSornPnP" but neither "disconnect PelkSornPnP" nor "confirmed connect".
            if (e.rfind(prefix, 0) == 0) {
                found.push_back(e);
            }
        }
        return found;
    }

    ProbeScript script;
    // Counts confirmations by phase name. Reading a phase that was never confirmed gives 0, which
    // the tests for a pending phase rely on.
    std::map<std::string, int> confirmed;
};

TEST_F(ContainerTest, PhasesVisitPartsInTablePositionOrderWhateverTheAddOrder) {
    // Added in reverse and in neither alphabetical nor position order.
    auto sorn = containerWith<part_name::SornCcd, part_name::EngineBXT4Logging, part_name::SornPnP,
                              part_name::PrinterStatus, part_name::DFDSettings>();
    // The first two names rule out alphabetical order, and the list differs from the add order
    // too: the position in the part table decides.
    EXPECT_EQ(sorn->partNames(),
              (std::vector<std::string>{"PelkPrinterStatus", "EngineBXT4Logging", "PelkDFDSettings",
                                        "PelkSornPnP", "PelkSornCcd"}));
    sorn->registerModule(confirmation("register"));
    settle();
    EXPECT_EQ(entriesStartingWith("register"),
              (std::vector<std::string>{"register PelkPrinterStatus", "register EngineBXT4Logging",
                                        "register PelkDFDSettings", "register PelkSornPnP",
                                        "register PelkSornCcd"}));
    EXPECT_EQ(confirmed["register"], 1);
}

TEST_F(ContainerTest, AllEighteenPartsCompletingAtOnceCountDownAndConfirmOnce) {
    auto sorn =
        containerWith<part_name::PrinterStatus, part_name::ScannerStatus,
                      part_name::FtpEngineLogging, part_name::EngineInfo, part_name::EngineReports,
                      part_name::EngineReports_RequestTransfer, part_name::EngineBXT4Logging,
                      part_name::DFDSettings, part_name::FtpServerStarter, part_name::SornService,
                      part_name::SornCounters, part_name::SornPnP,
                      part_name::SornScannerSizeDetection, part_name::SornWaitConditions,
                      part_name::DeviceSettings, part_name::ProxySettings, part_name::LogClient,
                      part_name::SornCcd>();
    capture->clear();
    sorn->registerModule(confirmation("register"));
    settle();
    std::vector<std::string> expected;
    // Eighteen parts complete one after the other. The first completion leaves 17 pending, the
    // seventeenth leaves 1, and the last leaves 0 and confirms instead of tracing, so there are 17
    // lines. All parts have to be counted before the first is called, or a part completing at once
    // would confirm the phase too early.
    for (int pending = 17; pending >= 1; --pending) {
        expected.push_back("Waiting for confirmation on registerModule: " +
                           std::to_string(pending) + " calls pending.");
    }
    EXPECT_EQ(capture->tracesContaining("Waiting for confirmation"), expected);
    EXPECT_EQ(confirmed["register"], 1);
}

TEST_F(ContainerTest, LatePartHoldsTheConfirmationUntilItCompletes) {
    // Holds the part in the middle of the visit order, so the test also shows that the container
    // does not wait for one part before it calls the next.
    script.held.insert({"PelkEngineInfo", "prepare"});
    auto sorn =
        containerWith<part_name::PrinterStatus, part_name::EngineInfo, part_name::SornPnP>();
    sorn->prepareModule(confirmation("prepare"));
    settle();
    // Every part's phase operation has run; only the late one is missing.
    EXPECT_EQ(entriesStartingWith("prepare").size(), 3u);
    EXPECT_EQ(confirmed["prepare"], 0);
    EXPECT_EQ(
        capture->tracesContaining("Waiting for confirmation on prepareModule: 1 calls pending.")
            .size(),
        1u);
    release(sorn, "PelkEngineInfo", "prepare");
    EXPECT_EQ(confirmed["prepare"], 1);
}

TEST_F(ContainerTest, PartCompletingTwiceConfirmsThePhaseOnce) {
    script.completeTwice = true;
    auto sorn = containerWith<part_name::PrinterStatus, part_name::SornPnP>();
    kel::testing::setTraceLevel(1);
    sorn->stopModule(confirmation("stop"));
    settle();
    // Four completions come from two parts, yet the phase is confirmed once. The single warning
    // below for PelkSornPnP means that its first completion was still in time, so the repeated
    // call of PelkPrinterStatus was not counted in its place.
    EXPECT_EQ(confirmed["stop"], 1);
    // The last part's second completion comes after the confirmation: a warning.
    EXPECT_EQ(capture
                  ->tracesContaining("stopModule: completion of PelkSornPnP after the phase "
                                     "was confirmed")
                  .size(),
              1u);
    // The disconnect phase closes every session once.
    sorn->connectModule(confirmation("connect"));
    settle();
    sorn->disconnectModule(confirmation("disconnect"));
    settle();
    EXPECT_EQ(confirmed["disconnect"], 1);
    // The disconnect completions are doubled as well, but each closing hook has run once.
    EXPECT_EQ(entriesStartingWith("closing"),
              (std::vector<std::string>{"closing PelkPrinterStatus", "closing PelkSornPnP"}));
    for (const auto& session : sim::Engine::instance().sessions()) {
        EXPECT_FALSE(session.open) << session.name;
    }
}

// With no part to call a completion, the container has to confirm by itself; a caller waiting for
// the phase would otherwise wait forever.
TEST_F(ContainerTest, ContainerWithoutPartsConfirmsAtOnce) {
    auto sorn = std::make_shared<BareSorn>();
    sorn->registerModule(confirmation("register"));
    settle();
    EXPECT_EQ(confirmed["register"], 1);
}

TEST_F(ContainerTest, ConnectOpensEverySessionBeforeTheFirstConnectPhase) {
    auto sorn =
        containerWith<part_name::SornPnP, part_name::PrinterStatus, part_name::EngineInfo>();
    sorn->connectModule(confirmation("connect"));
    settle();
    // The three sessions share a single connection to the engine.
    EXPECT_EQ(sim::Engine::instance().connectCount(), 1);
    std::vector<std::string> log;
    for (const auto& e : script.log.entries()) {
        // Leaves out everything but the session openings, the connect visits and the confirmation,
        // whose relative order is what counts: a part may use another part's session in its
        // connect phase because all are open by then.
        if (e.rfind("opened", 0) == 0 || e.rfind("connect", 0) == 0 ||
            e.rfind("confirmed", 0) == 0) {
            log.push_back(e);
        }
    }
    EXPECT_EQ(log, (std::vector<std::string>{"opened PelkPrinterStatus", "opened PelkEngineInfo",
                                             "opened PelkSornPnP", "connect PelkPrinterStatus",
                                             "connect PelkEngineInfo", "connect PelkSornPnP",
                                             "confirmed connect"}));
    // One session and one start-up subscription per part, under the part's own name.
    const auto sessions = sim::Engine::instance().sessions();
    // Stops the test on a wrong count, because the lines below index up to element 2. The sessions
    // follow the table position, although PelkSornPnP was added first.
    ASSERT_EQ(sessions.size(), 3u);
    EXPECT_EQ(sessions[0].name, "PelkPrinterStatus");
    EXPECT_EQ(sessions[2].name, "PelkSornPnP");
    for (const auto& s : sessions) {
        EXPECT_TRUE(s.open);
        EXPECT_TRUE(s.startupSubscribed);
        EXPECT_EQ(s.startupName, s.name);
    }

    sorn->disconnectModule(confirmation("disconnect"));
    settle();
}

TEST_F(ContainerTest, DisconnectClosesSessionsOnlyAfterTheLastCompletion) {
    script.held.insert({"PelkEngineInfo", "disconnect"});
    auto sorn =
        containerWith<part_name::SornPnP, part_name::PrinterStatus, part_name::EngineInfo>();
    sorn->connectModule(confirmation("connect"));
    settle();
    // Drops the entries of the connect phase, so that the log holds just the disconnect.
    script.log.clear();

    sorn->disconnectModule(confirmation("disconnect"));
    settle();
    for (const auto& s : sim::Engine::instance().sessions()) {
        // Two of the three parts have completed, and even their sessions stay open: closing waits
        // for the whole phase and is not done part by part.
        EXPECT_TRUE(s.open) << s.name << " closed while a disconnect was pending";
    }
    EXPECT_EQ(confirmed["disconnect"], 0);

    release(sorn, "PelkEngineInfo", "disconnect");
    EXPECT_EQ(entriesStartingWith("closing"),
              (std::vector<std::string>{"closing PelkPrinterStatus", "closing PelkEngineInfo",
                                        "closing PelkSornPnP"}));
    // The confirmation comes after the last closing hook, so whoever receives it finds all
    // sessions closed.
    EXPECT_EQ(script.log.entries().back(), "confirmed disconnect");
    for (const auto& s : sim::Engine::instance().sessions()) {
        EXPECT_FALSE(s.open);
    }
    EXPECT_EQ(confirmed["disconnect"], 1);
}

TEST_F(ContainerTest, SecondConnectAfterDisconnectOpensFreshSessions) {
    auto sorn = containerWith<part_name::PrinterStatus>();
    for (int round = 1; round <= 2; ++round) {
        sorn->connectModule(confirmation("connect"));
        settle();
        sorn->disconnectModule(confirmation("disconnect"));
        settle();
    }
    EXPECT_EQ(sim::Engine::instance().connectCount(), 2);
    // The engine still lists the closed session of the first round, so two entries mean that the
    // second connect opened a new one instead of reusing the old.
    EXPECT_EQ(sim::Engine::instance().sessions().size(), 2u);
    EXPECT_EQ(confirmed["connect"], 2);
    EXPECT_EQ(confirmed["disconnect"], 2);
}

TEST_F(ContainerTest, PartCountFollowsEveryAddedPart) {
    auto sorn = containerWith<part_name::PrinterStatus, part_name::SornPnP>();
    // The first call with 0 comes before any part is added; after that each addPart() reports the
    // new total, so the connector's count is current at every step.
    EXPECT_EQ(connector_testing::callsStartingWith("setPartCount"),
              (std::vector<std::string>{"setPartCount(0)", "setPartCount(1)", "setPartCount(2)"}));
    EXPECT_EQ(IPelkDavixConnector::getConnector()->getPartCount(), 2);
}

TEST_F(ContainerTest, LookupByNameConstant) {
    auto sorn = containerWith<part_name::PrinterStatus>();
    EXPECT_TRUE(sorn->hasPart(part_name::PrinterStatus));
    EXPECT_FALSE(sorn->hasPart(part_name::SornCcd));
    // The key is the constant itself: an equal text elsewhere is not the part's name.
    const std::string copy = part_name::PrinterStatus;
    // Same text, different object: callers have to pass the constant from part_name, not a string
    // built or copied at run time.
    EXPECT_FALSE(sorn->hasPart(copy));
    EXPECT_EQ(sorn->get(part_name::PrinterStatus)->getPartName(), "PelkPrinterStatus");
}

using ContainerDeathTest = ContainerTest;

// get() ends the process for a part that was not added and does not return a null pointer. Code
// that can do without a part has to ask hasPart() first.
TEST_F(ContainerDeathTest, UnknownPartIsFatal) {
    auto sorn = containerWith<part_name::PrinterStatus>();
    EXPECT_DEATH(sorn->get(part_name::SornCcd), "11504.*Unknown part PelkSornCcd");
}

// A name can be taken once per container. The second add is fatal rather than replacing the first
// part or being ignored.
TEST_F(ContainerDeathTest, DuplicatePartNameIsFatal) {
    auto sorn = containerWith<part_name::PrinterStatus>();
    EXPECT_DEATH(sorn->addPart<ProbePart<part_name::PrinterStatus>>(),
                 "11504.*Duplicate part name");
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
