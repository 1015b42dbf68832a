// Wait conditions: the pure computations (toner words, cartridge usage, waste-bin status, tray
// fill and tray ids), then the part driven through the simulated engine: the session opening,
// start states, deferral behind plug and play, the settings read at connection, and the toner,
// waste, staple, paste, tray and path events.
#include <boost/optional/optional_io.hpp>
#include <climits>
#include <future>
#include <sstream>
#include <thread>
#include <type_traits>

#include "hub/printerstatus.h"
#include "module_fixture.h"
#include "parts/consumables/sorn_waitconditions.h"
#include "parts/identity/engineinfo.h"
#include "parts/pnp/sorn_pnp.h"
#include "pelki/testing.h"
#include "systemconfig/testing.h"

namespace zyn::tamsel::pelk_davix::test {
namespace {

namespace sct = zyn::iface::systemconfig::testing;
namespace pt = zyn::iface::pelki::testing;
namespace wc = wait_conditions;
using sim::Bytes;

// ---------------------------------------------------------------------------------------------
// The pure computations.

struct TonerCase {
    // The three event words passed to readToner. The level is current * 100 / maximum, truncated:
    // 2 of 3 gives 66, and 250 of 200 gives 125 because nothing caps it at 100.
    std::uint16_t current, maximum, status;
    // The expected enum values as plain numbers. The status word gives both: tonerLevel repeats
    // it, while state maps 0 and 1 to 3, 2 to 1, and 3 to 0.
    int level, state, tonerLevel;
};

TEST(WaitConditionsTonerWords, LevelStateAndTonerLevelFromTheWords) {
    const TonerCase cases[] = {
        {250, 200, 0, 125, 3, 0},  // above the maximum: passed on
        {1, 3, 1, 33, 3, 1},       // truncated
        {2, 3, 2, 66, 1, 2},          {0, 100, 3, 0, 0, 3},
        {65535, 65535, 0, 100, 3, 0},  // the largest words do not overflow
    };
    for (const TonerCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.current << "/" << c.maximum << " " << c.status);
        const auto reading = wc::readToner(c.current, c.maximum, c.status);
        // An empty result must end the test here, since the next lines dereference it.
        ASSERT_TRUE(reading);
        EXPECT_EQ(reading->level, c.level);
        EXPECT_EQ(static_cast<int>(reading->state), c.state);
        EXPECT_EQ(static_cast<int>(reading->tonerLevel), c.tonerLevel);
    }
    // A maximum of 0 gives nothing, not even a look at the status word.
    EXPECT_FALSE(wc::readToner(10, 0, 9));
}

TEST(WaitConditionsTonerWordsDeathTest, StatusWordOutsideTheTablesIsFatal) {
    // 4 is the first value past the table, which covers 0 to 3. The statement runs in a child
    // process, so the stop does not end the test program.
    EXPECT_DEATH(wc::readToner(1, 2, 4), "Conversion from 4 not found");
}

TEST(WaitConditionsTables, ConfigurationConsumablesAndTonerSubUnits) {
    // Keys 0 to 4 move up by two, 5 and 6 wrap to 0 and 1, and 7 and 21 stay as they are. This is
    // why an option that lists {0, 1, 2, 3} is later reported as consumables 2 to 5, and a listed
    // 5 as consumable 0.
    const std::pair<int, int> config[] = {{0, 2}, {1, 3}, {2, 4}, {3, 5},  {4, 6},
                                          {5, 0}, {6, 1}, {7, 7}, {21, 21}};
    for (const auto& [from, to] : config) {
        EXPECT_EQ(wc::configConsumable(zyn::iface::systemconfig::Consumable(from)),
                  pelki::Consumable(to));
    }
    // These run in the opposite direction: the lowest sub-unit, 0x231, is the highest consumable,
    // 5.
    const std::pair<std::uint32_t, int> subUnits[] = {
        {0x231, 5}, {0x232, 4}, {0x233, 3}, {0x234, 2}};
    for (const auto& [from, to] : subUnits) {
        EXPECT_EQ(wc::tonerConsumable(from), pelki::Consumable(to));
    }
}

TEST(WaitConditionsTablesDeathTest, AKeyOutsideATableIsFatal) {
    // 8 lies in the gap between 7 and 21, so a mere range check up to 21 would wrongly let it
    // through.
    EXPECT_DEATH(wc::configConsumable(zyn::iface::systemconfig::Consumable(8)),
                 "Conversion from 8 not found");
    // The message prints the key in decimal: 0x235 is 565.
    EXPECT_DEATH(wc::tonerConsumable(0x235), "Conversion from 565 not found");
}

TEST(WaitConditionsCartridge, UsedCountAndLevelOfATotal) {
    struct Case {
        std::uint16_t used, total;
        int nrUsed, level;
    };
    // The used count is scaled to a cartridge of 5000, and the level is 100 minus the used
    // percentage, both truncated. For 1 of 3 that is 5000 / 3 = 1666 used and 100 - 33 = 67 left.
    // With 65535 of 1 the count becomes 327675000, which still fits an int.
    const Case cases[] = {
        {1000, 5000, 1000, 80},          {4000, 5000, 4000, 20},
        {5000, 5000, 5000, 0},           {1, 3, 1666, 67},
        {6000, 5000, 6000, -20},  // more used than the total: below 0
        {65535, 1, 327675000, -6553400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.used << "/" << c.total);
        const auto usage = wc::cartridgeUsage(c.used, c.total);
        ASSERT_TRUE(usage);
        EXPECT_EQ(usage->nrUsed, c.nrUsed);
        EXPECT_EQ(usage->level, c.level);
    }
    // A total of 0 gives an empty result instead of a division by zero, in both functions.
    EXPECT_FALSE(wc::cartridgeUsage(5, 0));
    EXPECT_FALSE(wc::percentOf(5, 0));
    // percentOf gives the share itself, not what remains: 20 of 100 is 20, where cartridgeUsage
    // would give a level of 80.
    EXPECT_EQ(wc::percentOf(20, 100), boost::optional<int>(20));
}

TEST(WaitConditionsModuleConsumable, StateFollowsEmptyAndTheLevelThresholds) {
    using Level = SornWaitConditions::ModuleConsumableLevel;
    struct Case {
        boost::optional<int> level;
        bool empty;
        int state;
    };
    // Above 25 the state is 3, from 25 down to 1 it is 1, and at 0 or below it is 0. A missing
    // level counts as 3, and the empty flag gives 0 whatever the level says, as with 80.
    const Case cases[] = {
        {100, false, 3},         {26, false, 3}, {25, false, 1},
        {1, false, 1},           {0, false, 0},  {-20, false, 0},
        {boost::none, false, 3}, {80, true, 0},  {boost::none, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.level << " empty " << c.empty);
        Level record;
        record.level = c.level;
        record.empty = c.empty;
        record.nrUsed = 7;
        const pelki::ConsumableStateInfo info = SornWaitConditions::toConsumableStateInfo(record);
        EXPECT_EQ(static_cast<int>(info.getState()), c.state);
        // The level is passed on as it is: a missing one stays missing in the info and does not
        // become 0.
        EXPECT_EQ(info.hasLevel(), static_cast<bool>(c.level));
        EXPECT_EQ(info.getNrUsed(), 7);
    }
}

TEST(WaitConditionsWasteBin, StatusFromFlagAndFillState) {
    struct Case {
        bool flag;
        int fill;
        // Chooses which input wins when both say something: flag set and fill 1 gives 3 with the
        // flag first, but 1 with the fill first.
        bool fillFirst;
        int status;
    };
    const Case cases[] = {
        // Flag first: a set flag wins.
        {false, 0, false, 0},
        {false, 1, false, 1},
        {false, 2, false, 2},
        {true, 0, false, 3},
        {true, 1, false, 3},
        {true, 2, false, 3},
        {false, 7, false, 0},
        // Fill first: a set flag counts only while the fill state is 0.
        {false, 0, true, 0},
        {false, 1, true, 1},
        {false, 2, true, 2},
        {true, 0, true, 3},
        {true, 1, true, 1},
        {true, 2, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.flag << " " << c.fill << " fillFirst " << c.fillFirst);
        EXPECT_EQ(static_cast<int>(wc::wasteContainerStatus(c.flag, c.fill, c.fillFirst)),
                  c.status);
    }
}

TEST(WaitConditionsWasteBinDeathTest, FillFirstWithAFlagAndAnUnknownFillStateIsFatal) {
    // With the fill first, a set flag makes the fill state decide, so a value outside 0 to 2
    // cannot be mapped and stops the process. With the flag first and clear, an unknown value such
    // as 7 just gives 0.
    EXPECT_DEATH(wc::wasteContainerStatus(true, 3, true), "unsupported wastebin full state");
}

TEST(WaitConditionsTray, FillLevelScalesToTheCapacityWithoutOverflow) {
    struct Case {
        std::uint16_t current, maximum;
        int capacity, fill;
    };
    // The fill is capacity * current / maximum, so 50 of 100 with a capacity of 500 gives 250. For
    // the INT_MAX rows the product does not fit 32 bits and has to be computed wider; the quotient
    // is then clamped to the int range at both ends.
    const Case cases[] = {
        {50, 100, 500, 250},
        {1, 3, 100, 33},
        {1, 3, -10, -3},  // truncated toward zero
        {50, 0, 500, 0},  // no maximum
        {50, 100, 0, 0},  // no capacity
        {65535, 65535, INT_MAX, INT_MAX},
        {65535, 1, INT_MAX, INT_MAX},  // clamped
        {65535, 1, INT_MIN, INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.current << "/" << c.maximum << " of " << c.capacity);
        EXPECT_EQ(wc::trayFillLevel(c.current, c.maximum, c.capacity), c.fill);
    }
}

TEST(WaitConditionsTray, OutputLocationOfEachTrayId) {
    const boost::optional<std::string> model = std::string("StapleStackerGV");
    // A null location marks an id that the table knows but that has no output location: the lookup
    // gives an empty result for it. An id missing from the table is a different case and stops the
    // process.
    const std::pair<std::uint16_t, const char*> cases[] = {
        {1, "CopyTray_Tray"},
        {2, nullptr},
        {3, nullptr},
        {14, "StapleStackerGV_UpperTray"},
        {15, "StapleStackerGV_LowerTray"},
        {16, "StapleStackerGV_SaddleTray"},
        {19, "GlueBinderN5_Tray"},
        {20, nullptr},
        {40, nullptr},
        {41, "SheetFolderP6_Tray"},
    };
    for (const auto& [id, location] : cases) {
        SCOPED_TRACE(id);
        const auto found = wc::trayOutputLocation(id, model);
        EXPECT_EQ(found, location ? boost::optional<std::string>(location) : boost::none);
    }
    // The finisher's trays need its model name; the others do not.
    EXPECT_FALSE(wc::trayOutputLocation(14, boost::none));
    EXPECT_EQ(wc::trayOutputLocation(1, boost::none),
              boost::optional<std::string>("CopyTray_Tray"));
}

TEST(WaitConditionsTrayDeathTest, TrayIdOutsideTheTableIsFatal) {
    // 7 lies between known ids (3 and 14), so the check has to go by table entry and not by range.
    EXPECT_DEATH(wc::trayOutputLocation(7, boost::none), "Unknown tray 7");
    EXPECT_DEATH(wc::trayOutputLocation(0xFFFF, boost::none), "Unknown tray 65535");
}

// ---------------------------------------------------------------------------------------------
// The part.

// Records the wait-condition notifications as lines.
class Recorder : public IPrinterStatusClient {
public:
    // Empties the record as it returns it, so each call gives only the lines added since the one
    // before. Tests use this to forget what a setup step reported.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<std::string> lines;
        lines.swap(mLines);
        return lines;
    }

    // The first word of the line tells this callback from the module one below. For the engine's
    // own toners the module name is empty, which leaves two spaces in the expected text, as in
    // "consumable  2".
    void consumableStateChanged(const std::string& module, pelki::Consumable consumable,
                                const pelki::ConsumableStateInfo& info) override {
        add("consumable", module, consumable, info);
    }
    void moduleConsumableStateChanged(const std::string& module, pelki::Consumable consumable,
                                      const pelki::ConsumableStateInfo& info) override {
        add("module", module, consumable, info);
    }
    void wasteContainerStatusChanged(const std::string& bin,
                                     pelki::WasteContainerStatus status) override {
        add("waste", bin, status);
    }
    void outputLocationStatusChanged(const std::string& location,
                                     const pelki::OutputLocationStatus& status) override {
        add("tray", location, status);
    }
    void finisherPathChanged(std::int32_t path) override { add("path", path); }

private:
    template <typename... Args>
    void add(const char* what, const Args&... args) {
        // The line is put together outside the lock, which is held only for the append.
        std::ostringstream line;
        line << what;
        ((line << " " << args), ...);
        std::lock_guard<std::mutex> lock(mMutex);
        mLines.push_back(line.str());
    }

    // Guards mLines: a notification can arrive on another thread while the test takes the lines.
    std::mutex mMutex;
    std::vector<std::string> mLines;
};

// A payload of `size` bytes with some of its little-endian words set.
constexpr auto eventBytes = sim::wordsAt;

// The digit in each name is the consumable number the sub-unit is reported as, so it falls while
// the sub-unit rises: 0x234 is toner 2 and 0x231 is toner 5.
constexpr std::uint32_t kToner2 = 0x234, kToner3 = 0x233, kToner4 = 0x232, kToner5 = 0x231;

// Three words in a payload of 8 bytes. The size must stay 8, because the handler stops the process
// on any other length.
Bytes toner(std::uint16_t current, std::uint16_t maximum, std::uint16_t status) {
    return eventBytes(8, {{0, current}, {1, maximum}, {2, status}});
}
// The status is word 16 (byte 32) and the tray id word 18 (byte 36) of a 40-byte payload. The id
// in the payload selects the output location; the sub-unit that carries the event does not.
Bytes trayWords(std::uint16_t current, std::uint16_t maximum, std::uint16_t status,
                std::uint16_t trayId) {
    return eventBytes(40, {{0, current}, {1, maximum}, {16, status}, {18, trayId}});
}

// The four numbers of an address reappear as words 2 to 5 of the inquiry sent for it, counted from
// 0.
const sim::Address kTonerReplacementAddress = {1, 5, 1, 0x11F};
const sim::Address kExpandingMediaAddress = {1, 5, 2, 0x1008};

// The start state of an engine toner. A "-" stands for a value that is absent, which differs from
// a 0: toners have no used count, while staples start with "used 0".
const std::string kStart = "{state 3, level 100, used -, replaceable true}";

// The options of a fully equipped engine, as the configuration lists them.
std::vector<sct::OptionSpec> fullOptions() {
    // The third field of an entry lists its waste bins and the fourth its consumables, in
    // configuration numbering. The order matters, since the start states follow it within each
    // group. The glue binder's 7 is reported as a module consumable, but its 21 as a plain
    // consumable with no level.
    return {
        {"X740", 0, {"X740_toner"}, {0, 1, 2, 3}},
        {"StapleStackerGV", 1, {"StapleStackerGV_staple"}, {5}},
        {"OptionalPuncher", 1, {"OptionalPuncher_punch"}, {}},
        {"OptionalSaddleStitcher", 1, {}, {5, 6}},
        {"EdgeTrimmerN5", 1, {"EdgeTrimmerN5_trim", "EdgeTrimmerW3_trim"}, {}},
        {"HolePunchUnitK2", 1, {"HolePunchUnitK2_punch"}, {}},
        {"GlueBinderN5", 1, {"GlueBinderN5_trim"}, {7, 21}},
    };
}

using WaitSorn = TestSorn<PrinterStatus, EngineInfo, SornPnP, SornWaitConditions>;

class SornWaitConditionsTest : public PlatformTest {
protected:
    // The platform is set up first, then the configuration and test doubles are emptied and filled
    // again. A test that wants other options must replace them before it connects, because the
    // part reads the lists at connection.
    void SetUp() override {
        PlatformTest::SetUp();
        sct::reset();
        pt::reset();
        auto& engine = sim::Engine::instance();
        engine.setProductName("QRN L70");
        engine.setSetting({0x4}, Bytes{0, 0, 'A', 'B', '1', '2', '3', '4', '5', '6'});
        engine.setSetting({0x1, 0x5, 0x2, 0x3B}, sim::words({0}));
        sct::setOptionSpecs(fullOptions());
    }

    // A test may end connected, disconnected or without ever making a container, so each step is
    // conditional. The references to single parts go before the container, so that the fixture
    // does not keep parts alive beyond it. The platform is taken down last.
    void TearDown() override {
        if (sorn) {
            if (connected) {
                disconnectPhase(*sorn);
            }
            part.reset();
            pnp.reset();
            sorn.reset();
        }
        PlatformTest::TearDown();
    }

    // Only the first call creates the container and registers the recorder; a later call opens a
    // new session on the same parts. That lets the reconnect test check that nothing is left over
    // or doubled.
    void connect() {
        if (!sorn) {
            sorn = std::make_shared<WaitSorn>();
            part =
                std::dynamic_pointer_cast<SornWaitConditions>(sorn->get(SornWaitConditions::NAME));
            pnp = std::dynamic_pointer_cast<SornPnP>(sorn->get(SornPnP::NAME));
            ASSERT_TRUE(part && pnp);
            // Registered before the session opens, so that no notification from the connection
            // onwards is missed.
            std::dynamic_pointer_cast<PrinterStatus>(sorn->get(PrinterStatus::NAME))
                ->registerClient("test", recorder);
        }
        connectPhase(*sorn);
        // Tells TearDown that there is a session to close; it stays false when the assertion above
        // returns early.
        connected = true;
    }
    void disconnect() {
        disconnectPhase(*sorn);
        connected = false;
    }
    void prepare() {
        // The confirmation callback is empty because the test waits by settling, not by the
        // callback.
        sorn->prepareModule([] {});
        settle();
    }
    // Plug and play's pass: the complete status, the identity read, the configure request.
    void finishPlugAndPlay() {
        // The event and the configure request are sent back to back; only the settle at the end
        // makes it certain that both, and the handlers held back behind them, have run.
        inject(0x20, eventBytes(4, {{0, 1}}));
        pnp->configureEngine([] {});
        settle();
    }
    // Connected, prepared and plug and play done; what was reported so far is forgotten.
    void ready() {
        // Prepare comes before plug and play, so every listed item already has its start state
        // when events begin to take effect. Taking the lines at the end leaves the recorder empty,
        // so a later comparison sees only what its own event caused.
        connect();
        prepare();
        finishPlugAndPlay();
        recorder->take();
    }

    // Does not wait. A caller has to settle before it reads the recorder.
    void inject(std::uint32_t subUnit, const Bytes& bytes) {
        sim::Engine::instance().injectEvent(subUnit, bytes);
    }
    // Returns everything recorded since the last take, so lines left from an earlier step would be
    // mixed in. Tests call it after ready() or after another take.
    std::vector<std::string> afterEvent(std::uint32_t subUnit, const Bytes& bytes) {
        inject(subUnit, bytes);
        zyn::testkit::settle();
        return recorder->take();
    }

    // Each event of the sub-unit, with a payload of that many zero bytes, stops the process with
    // its size text.
    using SizeCase = std::pair<std::uint32_t, std::pair<std::size_t, const char*>>;
    void expectSizesFatal(const std::vector<SizeCase>& cases) {
        for (const auto& [subUnit, sizeAndText] : cases) {
            SCOPED_TRACE(subUnit);
            // The connection is made inside the statement and so only in the child process. The
            // fixture in the parent stays unconnected, and every case starts from the same fresh
            // state.
            EXPECT_DEATH(
                {
                    ready();
                    inject(subUnit, Bytes(sizeAndText.first, 0));
                    zyn::testkit::settle();
                },
                std::string("11504.*") + sizeAndText.second);
        }
    }

    // Runs `f` on the active-object thread and waits for it.
    template <typename F>
    void onActiveObject(F f) {
        // The posted function captures the promise and `f` by reference; this holds because the
        // function does not return until the promise is set.
        std::promise<void> done;
        sorn->getActiveObject()->post([&] {
            f();
            done.set_value();
        });
        done.get_future().get();
    }

    // Other parts of the container send requests too, for example the identity read, so only those
    // of this part's session are kept, in the order they were sent.
    std::vector<sim::Request> ownRequests() const {
        std::vector<sim::Request> found;
        for (const auto& request : sim::Engine::instance().requests()) {
            if (request.session == "PelkSornWaitConditions") {
                found.push_back(request);
            }
        }
        return found;
    }

    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    // Built by the first connect(). `part` and `pnp` are extra references into this container,
    // there for direct calls to the handlers and to plug and play.
    std::shared_ptr<WaitSorn> sorn;
    std::shared_ptr<SornWaitConditions> part;
    std::shared_ptr<SornPnP> pnp;
    bool connected = false;
};

// The start states of fullOptions(), in the order they are reported.
const std::vector<std::string> kStartStates = {
    "waste X740_toner 0",
    "waste StapleStackerGV_staple 0",
    "waste OptionalPuncher_punch 0",
    "waste EdgeTrimmerN5_trim 0",
    "waste EdgeTrimmerW3_trim 0",
    "waste HolePunchUnitK2_punch 0",
    "waste GlueBinderN5_trim 0",
    "consumable  2 " + kStart,
    "consumable  3 " + kStart,
    "consumable  4 " + kStart,
    "consumable  5 " + kStart,
    "module StapleStackerGV 0 {state 3, level 100, used 0, replaceable false}",
    "module OptionalSaddleStitcher 0 {state 3, level 100, used 0, replaceable false}",
    "module OptionalSaddleStitcher 1 {state 3, level 100, used 0, replaceable false}",
    "module GlueBinderN5 7 {state 3, level 100, used -, replaceable false}",
    "consumable GlueBinderN5 21 {state 3, level -, used -, replaceable false}",
};

TEST_F(SornWaitConditionsTest, SessionOpeningSubscribesTwentyEightSubUnitsInOrder) {
    connect();
    std::vector<std::uint32_t> expected;
    // Nine tray sub-units come first, then the nineteen listed below, which makes the
    // twenty-eight. The comparison is on order as well as content.
    for (std::uint32_t id = 0x521; id <= 0x529; ++id) {
        expected.push_back(id);
    }
    for (std::uint32_t id :
         {0x231u, 0x232u, 0x233u, 0x234u, 0xB04u, 0xB0Bu, 0xB0Cu, 0xB03u, 0x2D1u, 0x23Bu, 0x247u,
          0x248u, 0xB01u, 0xB02u, 0xE94u, 0x514u, 0xE91u, 0xE90u, 0xB0Au}) {
        expected.push_back(id);
    }
    // Without this flag the test would pass with no comparison at all if no session had the name.
    bool found = false;
    for (const auto& session : sim::Engine::instance().sessions()) {
        if (session.name == "PelkSornWaitConditions") {
            found = true;
            EXPECT_EQ(session.subUnits, expected);
        }
    }
    EXPECT_TRUE(found);
    const auto clients = sct::clients();
    EXPECT_TRUE(std::any_of(clients.begin(), clients.end(), [](const sct::ClientInfo& c) {
        return c.name == "PelkSornWaitConditions" && c.connected;
    }));
}

TEST_F(SornWaitConditionsTest, PrepareReportsEveryListedItemsStartState) {
    connect();
    prepare();
    EXPECT_EQ(recorder->take(), kStartStates);
}

TEST_F(SornWaitConditionsTest, SecondPrepareReportsStartStatesButKeepsStoredStates) {
    ready();
    // The event word 3 is stored as fill state 2, which is what the later repeat is compared with.
    afterEvent(0x23B, eventBytes(4, {{0, 3}}));
    prepare();
    EXPECT_EQ(recorder->take(), kStartStates);
    // The stored fill state (2) is still there: the same event again reports nothing.
    EXPECT_TRUE(afterEvent(0x23B, eventBytes(4, {{0, 3}})).empty());
}

TEST_F(SornWaitConditionsTest, ReconnectReadsTheListsAnewWithoutDuplicates) {
    connect();
    disconnect();
    // Replaced while disconnected. The next connection must read this shorter list, so the bins
    // and consumables of the first session may no longer appear after prepare.
    sct::setOptionSpecs({{"X740", 0, {"X740_toner"}, {0}}});
    connect();
    prepare();
    EXPECT_EQ(recorder->take(),
              (std::vector<std::string>{"waste X740_toner 0", "consumable  2 " + kStart}));
    // One configuration client a session, the first one disconnected.
    std::vector<bool> own;
    // Clients of other names are left out; the order kept is the order of creation, so the first
    // flag belongs to the closed session.
    for (const auto& client : sct::clients()) {
        if (client.name == "PelkSornWaitConditions") {
            own.push_back(client.connected);
        }
    }
    EXPECT_EQ(own, (std::vector<bool>{false, true}));
}

TEST_F(SornWaitConditionsTest, ConnectionLossReportsTheStartStatesAgainFromScratch) {
    ready();
    afterEvent(0x23B, eventBytes(4, {{0, 3}}));
    afterEvent(kToner2, toner(10, 100, 2));
    // The loss alone brings the start states again, with no new prepare. The lower toner and bin
    // values stored before it must not show in them.
    sim::Engine::instance().fireDisconnected();
    settle();
    EXPECT_EQ(recorder->take(), kStartStates);
    // The stored states were emptied: once plug and play has run again after the loss, the
    // waste toner event is a change again.
    inject(0x23B, eventBytes(4, {{0, 3}}));
    // Lets the event reach the part and be held back before plug and play finishes; the check that
    // follows shows that it was not handled early.
    settle();
    EXPECT_TRUE(recorder->take().empty());
    finishPlugAndPlay();
    EXPECT_EQ(recorder->take(), std::vector<std::string>{"waste X740_toner 2"});
}

// ---------------------------------------------------------------------------------------------
// Deferral behind plug and play.

TEST_F(SornWaitConditionsTest, EventsWaitForPlugAndPlayAndRunAfterEarlierSteps) {
    connect();
    prepare();
    recorder->take();
    EventLog order;
    // The step is added on the active object's thread and before either event is injected, so it
    // is ahead of both in the queue.
    onActiveObject([&] { pnp->addPlugAndPlayStep([&] { order.add("step"); }); });
    inject(kToner2, toner(50, 100, 2));
    inject(0x23B, eventBytes(4, {{0, 3}}));
    settle();
    EXPECT_TRUE(recorder->take().empty());
    EXPECT_TRUE(order.entries().empty());
    // Runs the queue in order of arrival. Toner 2 comes first with 50 of 100 and status 2, giving
    // level 50 and state 1, then the bin with word 3, giving status 2.
    finishPlugAndPlay();
    EXPECT_EQ(order.entries(), std::vector<std::string>{"step"});
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{
                                    "consumable  2 {state 1, level 50, used -, replaceable true}",
                                    "waste X740_toner 2"}));
    // Once plug and play is done, events run as they come.
    EXPECT_EQ(afterEvent(0x23B, eventBytes(4, {{0, 0}})),
              std::vector<std::string>{"waste X740_toner 0"});
}

TEST_F(SornWaitConditionsTest, EventsHeldBackAreDroppedWhenPlugAndPlayAborts) {
    connect();
    prepare();
    recorder->take();
    inject(0x23B, eventBytes(4, {{0, 3}}));
    settle();
    inject(0x5700, Bytes{});  // the engine reports from its boot ROM
    settle();
    // Plug and play completing after the abort must not bring the held event back: the queue was
    // emptied, not paused.
    finishPlugAndPlay();
    EXPECT_TRUE(recorder->take().empty());
}

TEST_F(SornWaitConditionsTest, EventsHeldBackAreDroppedWhenPlugAndPlayIsReset) {
    connect();
    prepare();
    recorder->take();
    inject(0x23B, eventBytes(4, {{0, 3}}));
    settle();
    // Taking the engine's configuration back resets plug and play, and this drops the held events
    // just as an abort does.
    pnp->unconfigureEngine([] {});
    settle();
    finishPlugAndPlay();
    EXPECT_TRUE(recorder->take().empty());
}

TEST_F(SornWaitConditionsTest, ItemWithoutAStartStateTakesItBeforeItsUpdate) {
    // Plug and play completes before the prepare phase gives the start states.
    connect();
    // Nothing has been prepared yet, so the items hold no state when the events below arrive.
    finishPlugAndPlay();
    // Only the updated status is reported. The start state is filled in silently, with no "waste
    // X740_toner 0" line ahead of it.
    EXPECT_EQ(afterEvent(0x2D1, eventBytes(4, {{0, 2}})),
              std::vector<std::string>{"waste X740_toner 3"});
    EXPECT_EQ(
        afterEvent(kToner3, toner(20, 100, 2)),
        std::vector<std::string>{"consumable  3 {state 1, level 20, used -, replaceable true}"});
    // 20 of 100 is level 20, which is not above 25, so the state is 1. The other fields come from
    // the start state just taken.
    EXPECT_EQ(afterEvent(0xB0A, eventBytes(4, {{0, 20}, {1, 100}})),
              std::vector<std::string>{
                  "module GlueBinderN5 7 {state 1, level 20, used -, replaceable false}"});
}

// ---------------------------------------------------------------------------------------------
// Settings read at connection.

TEST_F(SornWaitConditionsTest, ConnectionReadsTheTwoSettingsFromTheActiveObject) {
    connect();
    // Set after the session has opened but before the connected event, because that event is what
    // makes the part send its two inquiries.
    sim::Engine::instance().setSetting(kTonerReplacementAddress, sim::words({1}));
    sim::Engine::instance().setSetting(kExpandingMediaAddress, sim::words({1}));
    sim::Engine::instance().fireConnected(sorni::ConnectionMode::Normal);
    settle();
    const auto requests = ownRequests();
    ASSERT_EQ(requests.size(), 2u);
    std::thread::id activeObjectThread;
    onActiveObject([&] { activeObjectThread = std::this_thread::get_id(); });
    // Ten words, which is the 20 bytes checked below. Words 2 to 5 carry the address of the
    // setting; the two inquiries differ only there.
    const Bytes tonerInquiry = sim::words({0xFFFD, 8, 1, 5, 1, 0x11F, 0, 0, 0xFFFF, 2});
    const Bytes mediaInquiry = sim::words({0xFFFD, 8, 1, 5, 2, 0x1008, 0, 0, 0xFFFF, 2});
    EXPECT_EQ(requests[0].bytes, tonerInquiry);
    EXPECT_EQ(requests[1].bytes, mediaInquiry);
    for (const auto& request : requests) {
        EXPECT_EQ(request.messageClass, 0x100);
        EXPECT_EQ(request.messageId, 0x2F1);
        EXPECT_EQ(request.size, 20u);
        // Comparing the thread shows that the inquiries were posted to the active object and not
        // sent straight from the engine's callback.
        EXPECT_EQ(request.thread, activeObjectThread);
    }
    // A value of 1 sets level 0 for each of the four toners and turns the media capability on. The
    // next test covers other values, which set level 1 and turn it off.
    EXPECT_EQ(connector_testing::callsStartingWith("setTonerReplacementLevel"),
              (std::vector<std::string>{
                  "setTonerReplacementLevel(2, 0)", "setTonerReplacementLevel(3, 0)",
                  "setTonerReplacementLevel(4, 0)", "setTonerReplacementLevel(5, 0)"}));
    EXPECT_EQ(sct::expandingMediaCapability(), true);
}

TEST_F(SornWaitConditionsTest, ConnectionReadOutcomes) {
    struct Case {
        const char* name;
        boost::optional<std::uint16_t> value;  // none: the engine does not know the settings
        std::vector<std::string> levels;
        std::optional<bool> capability;
    };
    const Case cases[] = {
        {"value 0",
         std::uint16_t{0},
         {"setTonerReplacementLevel(2, 1)", "setTonerReplacementLevel(3, 1)",
          "setTonerReplacementLevel(4, 1)", "setTonerReplacementLevel(5, 1)"},
         false},
        {"value 2",
         std::uint16_t{2},
         {"setTonerReplacementLevel(2, 1)", "setTonerReplacementLevel(3, 1)",
          "setTonerReplacementLevel(4, 1)", "setTonerReplacementLevel(5, 1)"},
         false},
    };
    connect();
    // All cases share one session; the connected event is fired again for each, and each time the
    // settings are read anew.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorded calls, the capability and the traces of the case before are cleared,
        // otherwise its results could satisfy this one.
        sct::reset();
        connector_testing::reset();
        capture->clear();
        auto& engine = sim::Engine::instance();
        if (c.value) {
            engine.setSetting(kTonerReplacementAddress, sim::words({*c.value}));
            engine.setSetting(kExpandingMediaAddress, sim::words({*c.value}));
        }
        engine.fireConnected(sorni::ConnectionMode::Normal);
        settle();
        EXPECT_EQ(connector_testing::callsStartingWith("setTonerReplacementLevel"), c.levels);
        EXPECT_EQ(sct::expandingMediaCapability(), c.capability);
        EXPECT_EQ(capture->tracesContaining("FAILED").size(), c.value ? 0u : 2u);
    }
}

TEST_F(SornWaitConditionsTest, FailedInquiriesOnlyTrace) {
    // Without automatic answers the inquiries stay pending, so the test can fail them by their
    // sequence number.
    sim::Engine::instance().setAutoAnswer(false);
    connect();
    sim::Engine::instance().fireConnected(sorni::ConnectionMode::Normal);
    settle();
    for (const auto& request : ownRequests()) {
        sim::Engine::instance().fail(request.seq);
    }
    settle();
    EXPECT_EQ(capture->tracesContaining("FAILED").size(), 2u);
    // A failed read must not be taken for a value of 0, which would set level 1 for all four
    // toners.
    EXPECT_TRUE(connector_testing::callsStartingWith("setTonerReplacementLevel").empty());
    EXPECT_FALSE(sct::expandingMediaCapability());
}

using SornWaitConditionsDeathTest = SornWaitConditionsTest;

TEST_F(SornWaitConditionsDeathTest, AcceptedReplyOfAnotherLengthIsFatal) {
    // In order: more data than one value, none at all, one value announced but missing, and less
    // than one word. Each has to be caught before a value is read from the reply.
    const std::pair<Bytes, const char*> replies[] = {
        {sim::words({0xFFFF, 4, 1, 0}), "incorrect data length"},
        {sim::words({0xFFFF, 0}), "incorrect data length"},
        {sim::words({0xFFFF, 2}), "incorrect data length"},  // no value word
        {Bytes{0xFF}, "Setting reply too short: 1 bytes"},   // no whole marker
    };
    for (const auto& [reply, text] : replies) {
        EXPECT_DEATH(
            {
                sim::Engine::instance().setAutoAnswer(false);
                connect();
                sim::Engine::instance().fireConnected(sorni::ConnectionMode::Normal);
                zyn::testkit::settle();
                for (const auto& request : ownRequests()) {
                    // Both inquiries get the same malformed reply, so the expected text does not
                    // depend on which one is handled first.
                    sim::Engine::instance().answer(request.seq, reply);
                }
                zyn::testkit::settle();
            },
            text);
    }
}

// ---------------------------------------------------------------------------------------------
// Toners.

TEST_F(SornWaitConditionsTest, TonerEventReportsItsTonerEveryTime) {
    ready();
    const std::string low = "consumable  4 {state 1, level 33, used -, replaceable true}";
    // 1 of 3 is level 33, and status 2 gives state 1. The same event is sent twice because toners,
    // unlike waste bins, are reported even when nothing changed.
    EXPECT_EQ(afterEvent(kToner4, toner(1, 3, 2)), std::vector<std::string>{low});
    EXPECT_EQ(afterEvent(kToner4, toner(1, 3, 2)), std::vector<std::string>{low});
    EXPECT_EQ(
        afterEvent(kToner5, toner(250, 200, 0)),
        std::vector<std::string>{"consumable  5 {state 3, level 125, used -, replaceable true}"});
    // No maximum: nothing.
    EXPECT_TRUE(afterEvent(kToner5, toner(5, 0, 3)).empty());
}

TEST_F(SornWaitConditionsTest, TonerNotListedForTheEngineChangesNothing) {
    // Configuration key 0 is consumable 2, so toner 3 has no entry; its event is dropped rather
    // than creating one.
    sct::setOptionSpecs({{"X740", 0, {}, {0}}});  // toner 2 only
    ready();
    EXPECT_TRUE(afterEvent(kToner3, toner(10, 100, 3)).empty());
}

TEST_F(SornWaitConditionsTest, ReplaceabilityOfTheSetReReportsEveryToner) {
    ready();
    // The connector's threshold decides: above every level, no toner can be replaced.
    for (int c = 2; c <= 5; ++c) {
        // 4 is above the largest toner level, 3, so no toner that reports can reach its threshold.
        connector_testing::setTonerReplacementLevel(pelki::Consumable(c), 4);
    }
    // Toner 2 is already below its threshold but still reads replaceable: the answer is shared by
    // the set, and the three toners that have not reported yet keep it true.
    EXPECT_EQ(
        afterEvent(kToner2, toner(90, 100, 0)),
        std::vector<std::string>{"consumable  2 {state 3, level 90, used -, replaceable true}"});
    afterEvent(kToner3, toner(90, 100, 0));
    afterEvent(kToner4, toner(90, 100, 0));
    // The last one flips the set: all four again, not replaceable.
    const std::string notReplaceable = " {state 3, level 90, used -, replaceable false}";
    // Now all four have reported level 0 against a threshold of 4, so the shared answer turns
    // false. Everyone's line changes with it, and all four are reported from their stored values.
    EXPECT_EQ(afterEvent(kToner5, toner(90, 100, 0)),
              (std::vector<std::string>{
                  "consumable  2" + notReplaceable, "consumable  3" + notReplaceable,
                  "consumable  4" + notReplaceable, "consumable  5" + notReplaceable}));
    // Toner 4 reaches its threshold: the set flips back, every toner replaceable.
    connector_testing::setTonerReplacementLevel(pelki::Consumable(4), 1);
    const std::string replaceable = " {state 3, level 90, used -, replaceable true}";
    // Status 1 meets the threshold of 1. A single toner is enough to make the whole set
    // replaceable again, although the other three are still below 4.
    EXPECT_EQ(
        afterEvent(kToner4, toner(90, 100, 1)),
        (std::vector<std::string>{"consumable  2" + replaceable, "consumable  3" + replaceable,
                                  "consumable  4" + replaceable, "consumable  5" + replaceable}));
    // The shared answer does not change this time, so only the toner of the event is reported.
    EXPECT_EQ(afterEvent(kToner4, toner(90, 100, 1)),
              std::vector<std::string>{"consumable  4" + replaceable});
}

// The re-reports walk the toners in ascending order, not in the order the configuration lists
// them.
TEST_F(SornWaitConditionsTest, ReReportsGoInAscendingOrderWhateverTheConfigurationsOrder) {
    sct::setOptionSpecs({{"X740", 0, {"X740_toner"}, {3, 1, 2, 0}}});  // toners 5, 3, 4, 2
    ready();
    for (int c = 2; c <= 5; ++c) {
        connector_testing::setTonerReplacementLevel(pelki::Consumable(c), 4);
    }
    afterEvent(kToner5, toner(90, 100, 0));
    afterEvent(kToner3, toner(90, 100, 0));
    afterEvent(kToner4, toner(90, 100, 0));
    const std::string notReplaceable = " {state 3, level 90, used -, replaceable false}";
    // Toner 2 reports last and causes the flip, yet its line comes first: the order is by number
    // and not by arrival.
    EXPECT_EQ(afterEvent(kToner2, toner(90, 100, 0)),
              (std::vector<std::string>{
                  "consumable  2" + notReplaceable, "consumable  3" + notReplaceable,
                  "consumable  4" + notReplaceable, "consumable  5" + notReplaceable}));
    connector_testing::setTonerReplacementLevel(pelki::Consumable(5), 1);
    const std::string replaceable = " {state 3, level 90, used -, replaceable true}";
    // The other end of the order: toner 5 causes the flip and its line comes last.
    EXPECT_EQ(
        afterEvent(kToner5, toner(90, 100, 1)),
        (std::vector<std::string>{"consumable  2" + replaceable, "consumable  3" + replaceable,
                                  "consumable  4" + replaceable, "consumable  5" + replaceable}));
}

// ---------------------------------------------------------------------------------------------
// Waste bins.

TEST_F(SornWaitConditionsTest, WasteEventsReportOnlyChanges) {
    ready();
    // The steps run on one part and build on each other: what a step reports depends on the flag
    // and fill state left by those before it, so rows cannot be reordered or removed alone.
    struct Step {
        std::uint32_t subUnit;
        Bytes bytes;
        std::vector<std::string> reported;
    };
    // A change means a change of the stored flag or fill state, not of the resulting status. With
    // the toner box flag set, fill word 3 reports status 3 a second time, because the fill went
    // from 0 to 2; clearing the flag then uncovers the 2. Fill words 1 and 2 both store 1, so the
    // second is silent. One 0xB04 word updates both trimmer bins, and of the staple unit's bits,
    // bit 7 wins over bit 9.
    const Step steps[] = {
        {0xB04,
         eventBytes(8, {{2, 0x6}}),
         {"waste EdgeTrimmerN5_trim 2", "waste EdgeTrimmerW3_trim 2"}},
        {0xB04,
         eventBytes(8, {{2, 0x1}}),
         {"waste EdgeTrimmerN5_trim 1", "waste EdgeTrimmerW3_trim 0"}},
        {0xB04, eventBytes(8, {{2, 0x1}}), {}},
        {0xB0B, eventBytes(8, {{2, 0x2}}), {"waste GlueBinderN5_trim 2"}},
        {0xB0C, eventBytes(8, {{2, 0x1}}), {"waste HolePunchUnitK2_punch 1"}},
        {0xB03, eventBytes(8, {{2, 0x1}}), {"waste OptionalPuncher_punch 1"}},
        // Flag first: the toner box's flag wins over the fill state.
        {0x2D1, eventBytes(4, {{0, 2}}), {"waste X740_toner 3"}},
        {0x23B, eventBytes(4, {{0, 3}}), {"waste X740_toner 3"}},
        {0x2D1, eventBytes(4, {{0, 0}}), {"waste X740_toner 2"}},
        {0x23B, eventBytes(4, {{0, 1}}), {"waste X740_toner 1"}},
        {0x23B, eventBytes(4, {{0, 2}}), {}},
        {0x23B, eventBytes(4, {{0, 5}}), {"waste X740_toner 0"}},
        {0xE91, eventBytes(32, {{0, 1}}), {"waste HolePunchUnitK2_punch 3"}},
        {0x247, eventBytes(4, {{0, 1 << 9}}), {"waste StapleStackerGV_staple 1"}},
        {0x247, eventBytes(4, {{0, (1 << 9) | (1 << 7)}}), {"waste StapleStackerGV_staple 2"}},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        // Names the failing row by its index, since several rows use the same sub-unit.
        SCOPED_TRACE(i);
        EXPECT_EQ(afterEvent(steps[i].subUnit, steps[i].bytes), steps[i].reported);
    }
}

TEST_F(SornWaitConditionsTest, PuncherChipUnitCountsItsFlagOnlyWhileTheBinIsNotFilling) {
    ready();
    // The finisher of sub-unit 0x500 is of the staple-finisher family 0x2A.
    inject(0x500, eventBytes(4, {{0, 0x2A}}));
    // Word 12 carries the flag and word 13 the sub-unit of the finisher it belongs to. The handler
    // needs to have seen that finisher's type first, which is why the 0x500 event is injected
    // before these.
    const Bytes chipFull = eventBytes(32, {{12, 1}, {13, 0x500}});
    const Bytes chipClear = eventBytes(32, {{12, 0}, {13, 0x500}});
    EXPECT_EQ(afterEvent(0x514, chipFull),
              std::vector<std::string>{"waste OptionalPuncher_punch 3"});
    EXPECT_EQ(afterEvent(0x514, chipClear),
              std::vector<std::string>{"waste OptionalPuncher_punch 0"});
    afterEvent(0xB03, eventBytes(8, {{2, 0x1}}));
    // With fill state 1 stored, the set flag no longer decides: the status stays 1 instead of
    // going to 3. It is still reported, because the flag itself changed.
    EXPECT_EQ(afterEvent(0x514, chipFull),
              std::vector<std::string>{"waste OptionalPuncher_punch 1"});
    // A finisher of another type: nothing.
    inject(0xE01, eventBytes(4, {{0, 0x27}}));
    // The flag here is clear while the stored one is set, so an accepted event would have been
    // reported. The empty result shows that the finisher's type was what stopped it.
    EXPECT_TRUE(afterEvent(0x514, eventBytes(32, {{12, 0}, {13, 0xE01}})).empty());
}

TEST_F(SornWaitConditionsTest, OptionsPlugAndPlayDidNotRecordChangeNothing) {
    // The bins and the staple consumable are listed, but under an option name that the handlers do
    // not look for. Being listed in the configuration is therefore not enough for an event to take
    // effect.
    sct::setOptionSpecs(
        {{"X740", 0, {"X740_toner"}, {0}},
         {"Finisher", 1, {"StapleStackerGV_staple", "OptionalPuncher_punch"}, {5}}});
    ready();
    // The payloads carry set bits and levels away from the start states, so a handler that went
    // ahead would have something new to report.
    const std::pair<std::uint32_t, Bytes> events[] = {
        {0x247, eventBytes(4, {{0, 0xFFFF}})},    {0x248, eventBytes(4, {{0, 0x6}})},
        {0xB01, eventBytes(8, {{1, 1}, {2, 2}})}, {0xB02, eventBytes(4, {{0, 1}, {1, 2}})},
        {0xB03, eventBytes(8, {{2, 2}})},         {0x514, eventBytes(32, {{12, 1}})},
        {0xB04, eventBytes(8, {{2, 7}})},  // bins not listed by the configuration
        {0xB0A, eventBytes(4, {{0, 1}, {1, 2}})},
    };
    for (const auto& [subUnit, bytes] : events) {
        SCOPED_TRACE(subUnit);
        EXPECT_TRUE(afterEvent(subUnit, bytes).empty());
    }
}

// ---------------------------------------------------------------------------------------------
// Staples, saddle stitch and paste.

TEST_F(SornWaitConditionsTest, StapleLevelsGiveTheThresholdStates) {
    ready();
    // The total is fixed at 5000, the size counts are scaled to, so the used count is reported as
    // it was sent.
    const auto staple = [](std::uint16_t used) { return eventBytes(8, {{1, used}, {2, 5000}}); };
    // 1000 of 5000 leaves 80, state 3; below, 4000 leaves 20, state 1, and 5000 leaves 0, state 0.
    EXPECT_EQ(afterEvent(0xB01, staple(1000)),
              std::vector<std::string>{
                  "module StapleStackerGV 0 {state 3, level 80, used 1000, replaceable false}"});
    EXPECT_EQ(afterEvent(0xB01, staple(4000)),
              std::vector<std::string>{
                  "module StapleStackerGV 0 {state 1, level 20, used 4000, replaceable false}"});
    EXPECT_EQ(afterEvent(0xB01, staple(5000)),
              std::vector<std::string>{
                  "module StapleStackerGV 0 {state 0, level 0, used 5000, replaceable false}"});
    // A total of 0 is traced and changes nothing.
    EXPECT_TRUE(afterEvent(0xB01, eventBytes(8, {{1, 7}, {2, 0}})).empty());
    EXPECT_EQ(capture->tracesContaining("total of 0").size(), 1u);
}

TEST_F(SornWaitConditionsTest, StapleAlarmEmptiesAndRestoresTheLevelState) {
    ready();
    // Stores level 80 first, so that the alarm has a state to cover and later to restore.
    afterEvent(0xB01, eventBytes(8, {{1, 1000}, {2, 5000}}));
    // The alarm forces only the state to 0; level and used count stay stored and are reported
    // unchanged.
    EXPECT_EQ(afterEvent(0x247, eventBytes(4, {{0, 1 << 4}})),
              std::vector<std::string>{
                  "module StapleStackerGV 0 {state 0, level 80, used 1000, replaceable false}"});
    // Bit 5 means empty just as bit 4 does. The item was already empty, so moving from one bit to
    // the other changes nothing and is not reported.
    EXPECT_TRUE(afterEvent(0x247, eventBytes(4, {{0, 1 << 5}})).empty());
    // With no alarm left, the state is computed again from the stored level: 80 is above 25, so it
    // returns to 3.
    EXPECT_EQ(afterEvent(0x247, eventBytes(4, {{0, 0}})),
              std::vector<std::string>{
                  "module StapleStackerGV 0 {state 3, level 80, used 1000, replaceable false}"});
}

TEST_F(SornWaitConditionsTest, SaddleStitchReportsBothCartridges) {
    ready();
    EXPECT_EQ(
        afterEvent(0xB02, eventBytes(4, {{0, 1}, {1, 3}})),
        (std::vector<std::string>{
            "module OptionalSaddleStitcher 0 {state 3, level 67, used 1666, replaceable false}",
            "module OptionalSaddleStitcher 1 {state 3, level 67, used 1666, replaceable false}"}));
    EXPECT_EQ(
        afterEvent(0x248, eventBytes(4, {{0, 1 << 2}})),
        (std::vector<std::string>{
            "module OptionalSaddleStitcher 0 {state 0, level 67, used 1666, replaceable false}",
            "module OptionalSaddleStitcher 1 {state 0, level 67, used 1666, replaceable false}"}));
    // A total of 0 gives no usage, so the stored values and the empty state stay as they were.
    EXPECT_TRUE(afterEvent(0xB02, eventBytes(4, {{0, 1}, {1, 0}})).empty());
}

TEST_F(SornWaitConditionsTest, PasteLevelAndEmptyMarker) {
    ready();
    // Paste reports what is left, so 20 of 100 is level 20 directly, not 100 minus it as with
    // staples.
    const std::string low = "module GlueBinderN5 7 {state 1, level 20, used -, replaceable false}";
    EXPECT_EQ(afterEvent(0xB0A, eventBytes(4, {{0, 20}, {1, 100}})), std::vector<std::string>{low});
    // Paste is reported only on a change, so the repeated words give no line.
    EXPECT_TRUE(afterEvent(0xB0A, eventBytes(4, {{0, 20}, {1, 100}})).empty());
    // Bit 2 of word 14 is the empty marker. It comes on another sub-unit than the level and leaves
    // the stored 20 in place.
    EXPECT_EQ(afterEvent(0xE94, eventBytes(32, {{14, 1 << 2}})),
              std::vector<std::string>{
                  "module GlueBinderN5 7 {state 0, level 20, used -, replaceable false}"});
    EXPECT_TRUE(afterEvent(0xB0A, eventBytes(4, {{0, 20}, {1, 0}})).empty());
}

// ---------------------------------------------------------------------------------------------
// Finisher trays and path.

TEST_F(SornWaitConditionsTest, TrayFillsToFull) {
    // The capacity the fill is scaled to: 50 of 100 becomes 250 of 500.
    sct::setOutputTray("CopyTray_Tray", 500);
    ready();
    EXPECT_EQ(afterEvent(0x521, trayWords(50, 100, 0, 1)),
              std::vector<std::string>{"tray CopyTray_Tray {available 0, offline false, fill 250, "
                                       "uncompleted 1, tray 1, stack 1}"});
    // Another tray sub-unit with the same tray id 1 updates the same location. The two status bits
    // make it offline and full, so uncompleted drops to 0 and tray and stack go to 2.
    EXPECT_EQ(afterEvent(0x529, trayWords(100, 100, (1 << 2) | (1 << 14), 1)),
              std::vector<std::string>{"tray CopyTray_Tray {available 0, offline true, fill 500, "
                                       "uncompleted 0, tray 2, stack 2}"});
    // Each event carries the whole status: offline and full are gone because their bits are not
    // set, and a current of 0 puts tray and stack at 0.
    EXPECT_EQ(afterEvent(0x521, trayWords(0, 100, 0, 1)),
              std::vector<std::string>{"tray CopyTray_Tray {available 0, offline false, fill 0, "
                                       "uncompleted 1, tray 0, stack 0}"});
    EXPECT_EQ(capture
                  ->tracesContaining("Received update for output location CopyTray_Tray[1]: "
                                     "offline=y, fillLevel=100/100, full=y")
                  .size(),
              1u);
}

TEST_F(SornWaitConditionsTest, TrayWithoutCapacityOrMaximumReportsNoFill) {
    // The first tray exists but has no capacity, and the glue binder's tray is not configured at
    // all. Both end up with a capacity of 0, but only the missing tray is traced.
    sct::setOutputTray("StapleStackerGV_UpperTray", std::nullopt);
    sct::setOutputTray("SheetFolderP6_Tray", INT_MAX);
    ready();
    // A tray the configuration does not have, or one without a capacity: capacity 0.
    EXPECT_EQ(
        afterEvent(0x522, trayWords(65535, 1, 0, 19)),
        std::vector<std::string>{"tray GlueBinderN5_Tray {available 0, offline false, fill 0, "
                                 "uncompleted 1, tray 1, stack 1}"});
    EXPECT_EQ(capture->tracesContaining("GlueBinderN5_Tray has no tray").size(), 1u);
    EXPECT_EQ(
        afterEvent(0x522, trayWords(3, 4, 0, 14)),
        std::vector<std::string>{"tray StapleStackerGV_UpperTray {available 0, offline false, "
                                 "fill 0, uncompleted 1, tray 1, stack 1}"});
    // The largest words with the largest capacity: clamped, no overflow.
    EXPECT_EQ(afterEvent(0x523, trayWords(65535, 1, 0, 41)),
              std::vector<std::string>{"tray SheetFolderP6_Tray {available 0, offline false, fill "
                                       "2147483647, uncompleted 1, tray 1, stack 1}"});
    // A maximum of 0: no fill, traced.
    EXPECT_EQ(afterEvent(0x523, trayWords(5, 0, 0, 41)),
              std::vector<std::string>{"tray SheetFolderP6_Tray {available 0, offline false, fill "
                                       "0, uncompleted 1, tray 1, stack 1}"});
    // Counted over all the events above: only the one with a maximum of 0 leaves this trace.
    EXPECT_EQ(capture->tracesContaining("reports a maximum of 0").size(), 1u);
}

TEST_F(SornWaitConditionsTest, TraysThatAreNotReportedAndAnUnknownFinisher) {
    sct::setOptionSpecs({{"X740", 0, {}, {}}});  // no finisher model
    ready();
    // Every id here is in the table, so none stops the process. Four of them stay silent without a
    // trace, and the others are traced because their location needs a finisher model that the
    // configuration lacks.
    for (std::uint16_t id : {0, 2, 3, 20, 40, 14, 15, 16}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(afterEvent(0x524, trayWords(1, 2, 0, id)).empty());
    }
    // Trays 14, 15, 16 and 40.
    EXPECT_EQ(capture->tracesContaining("finisher is not yet known on systemconfig!").size(), 4u);
}

TEST_F(SornWaitConditionsTest, FinisherPathFromTheManyHolesUnit) {
    ready();
    // Word 1 has to be 5 for a path to be reported, and word 0 then selects it: 0 gives path 2 and
    // 1 gives path 0. With 4 in word 1 nothing is reported, although word 0 would select another
    // path than the last.
    EXPECT_EQ(afterEvent(0xE90, eventBytes(32, {{0, 0}, {1, 5}})),
              std::vector<std::string>{"path 2"});
    EXPECT_EQ(afterEvent(0xE90, eventBytes(32, {{0, 1}, {1, 5}})),
              std::vector<std::string>{"path 0"});
    EXPECT_TRUE(afterEvent(0xE90, eventBytes(32, {{0, 0}, {1, 4}})).empty());
}

// ---------------------------------------------------------------------------------------------
// Protocol violations, checked in the handler bodies.

TEST_F(SornWaitConditionsDeathTest, EventOfAnotherSizeIsFatal) {
    // The sizes lie on both sides of the right ones, for example 6 and 10 where 8 is expected, so
    // a check for a minimum length alone would not pass. The bytes are all zero; only the length
    // is wrong.
    expectSizesFatal({
        {0x231, {6, "Invalid size for YS_SUID_TONER1..9"}},
        {0xB04, {6, "Invalid size for YS_SCRAP_INFO"}},
        {0xB0B, {10, "Invalid size for YS_BUNCHTRIM_INFO"}},
        {0xB0C, {4, "Invalid size for YS_MANYHOLES_INFO"}},
        {0xB03, {4, "Invalid size for YS_PUNCH_INFO"}},
        {0x2D1, {2, "Invalid size for YS_WAS_TONERBOX"}},
        {0x23B, {8, "Invalid size for YS_WASTETONER"}},
        {0x247, {2, "Invalid size for YS_STAPLEALM"}},
        {0x248, {6, "Invalid size for YS_STITCHALM"}},
        {0xB01, {4, "Invalid size for YS_STAPLE_INFO"}},
        {0xB02, {8, "Invalid size for YS_SADDLE_INFO"}},
        {0xE94, {30, "Invalid size for YS_PASTEUNIT"}},
        {0xB0A, {2, "Invalid size for YS_PASTE_INFO"}},
        {0x525, {38, "Invalid size for YS_FINTRAY"}},
        {0x514, {34, "Invalid size for YS_CHIPUNIT"}},
    });
}

// The staple and saddle-stitch handlers check the size before they look for their option: a
// malformed event stops the process even when plug and play recorded no such option.
TEST_F(SornWaitConditionsDeathTest, StapleAndSaddleEventsOfAnotherSizeAreFatalWithoutTheirOption) {
    sct::setOptionSpecs({{"X740", 0, {"X740_toner"}, {0, 1, 2, 3}}});
    // The same kind of check as above, but with just the engine's own option configured. Moving
    // the option lookup ahead of the size check in one of these handlers would turn its case into
    // a silent return.
    expectSizesFatal({
        {0x247, {6, "Invalid size for YS_STAPLEALM"}},
        {0x248, {2, "Invalid size for YS_STITCHALM"}},
        {0xB01, {4, "Invalid size for YS_STAPLE_INFO"}},
        {0xB02, {8, "Invalid size for YS_SADDLE_INFO"}},
    });
}

// Only the punch event's size waits for its option: without a puncher it is not looked at.
TEST_F(SornWaitConditionsTest, PunchEventOfAnotherSizeWithoutAPuncherIsIgnored) {
    sct::setOptionSpecs({{"X740", 0, {"X740_toner"}, {0, 1, 2, 3}}});
    ready();
    // The payload is 4 bytes where the handler expects 8, the same length that stops the process
    // when a puncher is present.
    EXPECT_TRUE(afterEvent(0xB03, Bytes(4, 0)).empty());
}

// Plug and play checks these two sub-units' size too, so they go to the handler directly.
TEST_F(SornWaitConditionsDeathTest, ManyHolesUnitEventOfAnotherSizeIsFatal) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0xE90, "Invalid size for YS_MANYHOLEP_UNIT"},
        {0xE91, "Invalid size for YS_MANYHOLEC_UNIT"},
    };
    for (const auto& [subUnit, text] : cases) {
        // `part` is null until ready() has run, so the handler can be called only inside the
        // statement, after the connection has been made in the child process.
        EXPECT_DEATH(
            {
                ready();
                part->eventFinPath(message(subUnit, Bytes(30, 0)));
                zyn::testkit::settle();
            },
            std::string("11504.*") + text);
    }
}

TEST_F(SornWaitConditionsDeathTest, SubUnitOutsideAHandlersSetIsFatal) {
    // Each handler is called directly with a sub-unit it does not serve, which the subscription
    // would not deliver to it. All get the same 40 bytes, a wrong length for most of them, so the
    // expected texts also show that the sub-unit is checked before the size.
    const std::pair<void (SornWaitConditions::*)(SornWaitConditions::Message),
                    std::pair<std::uint32_t, const char*>>
        cases[] = {
            {&SornWaitConditions::eventTonerLevel,
             {0x235, "Unexpected SUID 0x235 for YS_SUID_TONER1..9"}},
            {&SornWaitConditions::eventFinTray, {0x520, "Unexpected SUID 0x520 for YS_FINTRAY"}},
            {&SornWaitConditions::eventWasteToner,
             {0x2D1, "Unexpected SUID 0x2d1 for YS_WASTETONER"}},
            {&SornWaitConditions::eventStapleInfo,
             {0xB02, "Unexpected SUID 0xb02 for YS_STAPLE_INFO"}},
            {&SornWaitConditions::eventGenericWasteInfo,
             {0xB05, "Not subscribed to this message: 2821"}},
            {&SornWaitConditions::eventFinPath, {0x515, "Unexpected SUID: 0x515"}},
        };
    for (const auto& [handler, idAndText] : cases) {
        SCOPED_TRACE(idAndText.second);
        EXPECT_DEATH(
            {
                ready();
                ((*part).*handler)(message(idAndText.first, Bytes(40, 0)));
                zyn::testkit::settle();
            },
            std::string("11504.*") + idAndText.second);
    }
}

TEST_F(SornWaitConditionsDeathTest, TrayIdOutsideTheTableOrAnUnknownTonerStatusIsFatal) {
    // The event has the right size and sub-unit; only the id inside it is unknown. The stop
    // therefore comes from the lookup in the table, reached through the whole event path.
    EXPECT_DEATH(
        {
            ready();
            inject(0x521, trayWords(1, 2, 0, 7));
            zyn::testkit::settle();
        },
        "Unknown tray 7");
    // The maximum has to be above 0 here, because with 0 the status word would not be looked at
    // and nothing would stop.
    EXPECT_DEATH(
        {
            ready();
            inject(kToner2, toner(1, 2, 4));
            zyn::testkit::settle();
        },
        "Conversion from 4 not found");
}

TEST_F(SornWaitConditionsTest, PasteEventOfAnotherSubUnitIsIgnored) {
    ready();
    // This handler differs from those above: a foreign sub-unit makes it return without a word.
    // The payload has the right length of 4, so the size check cannot be what decides.
    part->eventPasteInfo(message(0xB0B, Bytes(4, 0)));
    settle();
    EXPECT_TRUE(recorder->take().empty());
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
