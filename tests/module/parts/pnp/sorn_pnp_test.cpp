// Plug and play driven through the simulated engine: the state machine and its orders, the step
// queue, the option records and the paths the pass writes, the trimmer check and the output-tray
// settings.
#include <algorithm>
#include <boost/optional/optional_io.hpp>
#include <future>
#include <set>
#include <type_traits>

#include "frame/part_names.h"
#include "hub/printerstatus.h"
#include "module/sorn.h"
#include "module_fixture.h"
#include "parts/identity/engineinfo.h"
#include "parts/pnp/sorn_pnp.h"
#include "pelki/testing.h"
#include "systemconfig/testing.h"
#include "time_notify.h"

namespace zyn::tamsel::pelk_davix::test {
namespace {

namespace sct = zyn::iface::systemconfig::testing;
namespace pt = zyn::iface::pelki::testing;
using sim::Bytes;

// An engine event as the test injects it.
struct Event {
    // The id decides which handler gets the event. The payload has to have the exact size that
    // handler expects, since a differing size is fatal.
    std::uint32_t subUnit;
    Bytes bytes;
};

// A payload of `size` bytes with some of its little-endian words set.
constexpr auto eventBytes = sim::wordsAt;

Event finType(std::uint32_t suid, std::uint16_t type) {
    // The type is in word 0 of a 4-byte payload. Type 0x2A, for example, gives the bytes 2A 00 00
    // 00.
    return {suid, eventBytes(4, {{0, type}})};
}
Event cassette(std::uint32_t suid, std::uint16_t type) {
    return {suid, eventBytes(36, {{0, type}})};
}
Event finPath(std::uint32_t suid, std::uint16_t word) {
    // The value is in word 1, not word 0. It is read differently by sub-unit: 0x511 decides the
    // folder path and 0x512 the punch unit and its kit.
    return {suid, eventBytes(32, {{1, word}})};
}
Event stackUnit(std::uint16_t word, std::uint16_t finisher) {
    // Word 0 carries the bits and word 1 the sub-unit id of the finisher they belong to. That
    // finisher must have been reported before, unless the id is 0, in which case nothing is
    // recorded.
    return {0x503, eventBytes(4, {{0, word}, {1, finisher}})};
}
Event finTray(std::uint32_t suid, std::uint16_t type) {
    // The type is in word 18, which is bytes 36 and 37 of the 40.
    return {suid, eventBytes(40, {{18, type}})};
}
Event scanner(std::uint16_t w0, std::uint16_t w1) {
    // Either word can report the scanner: the path cases expect it present for 0 and 1, and absent
    // for 0 and 0.
    return {0x28B, eventBytes(4, {{0, w0}, {1, w1}})};
}
Event feedUnit(std::uint16_t w0) {
    return {0x300, eventBytes(20, {{0, w0}})};
}
Event inserter(std::uint32_t suid, std::uint16_t cassetteType, std::uint16_t finisherType) {
    // The payload has the size of a cassette event, with a finisher type added in word 13. With
    // finisher type 0 the inserter counts through its cassette type alone, so type 14 makes the
    // cassette tower path present.
    return {suid, eventBytes(36, {{0, cassetteType}, {13, finisherType}})};
}
Event podNumber(std::uint16_t number) {
    return {0xED0, eventBytes(4, {{0, number}})};
}
// The default 1 means complete. With 0 the event is only traced as not yet complete and starts
// nothing.
Event statusComplete(std::uint16_t w0 = 1) {
    return {0x20, eventBytes(4, {{0, w0}})};
}
Event bootRom() {
    return {0x5700, Bytes{}};
}

// The paths the pass writes, in order (row n at index n - 1).
const std::vector<std::string> kPaths = {
    "/printer",
    "/printer/paperInput/internalPim",
    "/scanner",
    "/scanner/adf",
    "/printer/paperInput/cassetteTowerK2",
    "/printer/paperInput/bulkFeederK2",
    "/printer/paperInput/sideFeedTrayK2",
    "/printer/paperInput/sheetInserterR4",
    "/printer/paperOutput/holePunchUnitK2",
    "/printer/paperOutput/bridgeUnitW3",
    "/printer/paperOutput/glueBinderN5",
    "/printer/paperOutput/stacker1BXT4",
    "/printer/paperOutput/externalFinisher",
    "/printer/paperOutput/sheetFolderP6",
    "/printer/paperOutput/stapleStackerGV",
    "/printer/paperOutput/stapleStackerGV/saddleStitcher",
    "/printer/paperOutput/stapleStackerGV/puncher",
    "/printer/paperOutput/stapleStackerGV/puncher/punchKitKR5",
    "/printer/paperOutput/stapleStackerGV/puncher/punchKitKQ5",
    "/printer/paperOutput/stapleStackerGV/puncher/punchKitKP5",
    "/printer/paperOutput/edgeTrimmerN5",
    "/printer/paperOutput/edgeTrimmerW3",
    "/printer/paperOutput/stapleStackerJ8",
    "/printer/paperOutput/stapleStackerJ8/saddleStitcher",
    "/printer/paperOutput/stapleStackerJ8/puncher",
    "/printer/paperOutput/stapleStackerJ8/puncher/punchKitWR5",
    "/printer/paperOutput/stapleStackerJ8/puncher/punchKitWR7",
    "/printer/paperOutput/stapleStackerJ8/puncher/punchKitWR8",
    "/printer/paperOutput/stapleStackerJ8/puncher/punchKitWR9",
    "/printer/paperOutput/copyTray",
    "/printer/sheetSizeLimiter",
    "/printer/notEnoughMemorySheetSizeLimiter",
    "/printer/internalDecurler",
};

// All 33 writes of one pass: rows 1, 2 and 33 always present, the others when in `presentRows`.
std::vector<std::string> expectedPathWrites(const std::set<int>& presentRows) {
    std::vector<std::string> writes;
    // Rows count from 1 and the vector from 0, hence the row - 1 below. For {31, 32} the result
    // has 33 entries, of which rows 1, 2, 31, 32 and 33 are true and the other 28 false.
    for (int row = 1; row <= static_cast<int>(kPaths.size()); ++row) {
        const bool present = row == 1 || row == 2 || row == 33 || presentRows.count(row) != 0;
        writes.push_back("setOptionPresent(" + kPaths[row - 1] + ", " +
                         (present ? "true" : "false") + ")");
    }
    return writes;
}

// The identity read asks for settings by address. The values a test needs must be in the store,
// because finishIdentity fails the test on an inquiry for an address that was not set.
const sim::Address kCountersAddress = {0x4};
const sim::Address kLongSheetsAddress = {0x1, 0x5, 0x2, 0x3B};

// A container with plug and play and the two parts it talks to.
using PnpSorn = TestSorn<PrinterStatus, EngineInfo, SornPnP>;

// SetUp does not connect, because the part reads the system configuration while connecting and
// many tests have to set options, memory size or engine settings before that. Each test calls
// connect() itself.
class SornPnPTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        auto& engine = sim::Engine::instance();
        engine.setProductName("QRN L70");
        // Two unused bytes, then the eight bytes of the serial number.
        engine.setSetting(kCountersAddress, Bytes{0, 0, 'A', 'B', '1', '2', '3', '4', '5', '6'});
        setLongSheets(false);
    }

    void TearDown() override {
        // Tests that use only the reply handler never connect and leave the container null. The
        // part's own pointer is dropped before the container, so that the container's reset is not
        // outlived by it.
        if (sorn) {
            if (connected) {
                disconnect();
            }
            pnp.reset();
            sorn.reset();
        }
        PlatformTest::TearDown();
    }

    void setLongSheets(bool supported) {
        sim::Engine::instance().setSetting(
            kLongSheetsAddress, sim::words({static_cast<std::uint16_t>(supported ? 1 : 0)}));
    }

    // Opens the sessions: plug and play reads the initial configuration and subscribes.
    void connect() {
        sorn = std::make_shared<PnpSorn>();
        pnp = std::dynamic_pointer_cast<SornPnP>(sorn->get(SornPnP::NAME));
        ASSERT_TRUE(pnp);
        connectPhase(*sorn);
        connected = true;
    }

    void disconnect() {
        // The container stays alive, so a test can run the connect phase on it again and find what
        // the part kept across the two sessions.
        disconnectPhase(*sorn);
        connected = false;
    }

    void inject(const Event& event) {
        // Does not wait. A test can queue further events or a configure request right behind this
        // one and has to call settle() before it checks anything.
        sim::Engine::instance().injectEvent(event.subUnit, event.bytes);
    }
    void injectAll(const std::vector<Event>& events) {
        for (const Event& event : events) {
            inject(event);
        }
        settle();
    }

    // The system-configuration path writes so far.
    static std::vector<std::string> pathWrites() {
        std::vector<std::string> found;
        for (const auto& write : sct::writes()) {
            // rfind with position 0 compares only at the start of the string, so this is a prefix
            // test. Other system-configuration writes are left out of the count.
            if (write.rfind("setOptionPresent(", 0) == 0) {
                found.push_back(write);
            }
        }
        return found;
    }

    // A callback that records its name, whether the pass is done and how many paths were
    // written when it ran.
    boost::function<void()> record(const std::string& name) {
        // The state is read when the callback runs, not when it is made. So "done=1 writes=0"
        // means that the pass counts as done but its path step has not run, and "done=0 writes=0"
        // means that the caller was confirmed without a pass.
        return [this, name] {
            log.add(name + " done=" + (pnp->isPlugAndPlayDone() ? "1" : "0") +
                    " writes=" + std::to_string(pathWrites().size()));
        };
    }

    // Runs `f` on the active-object thread and returns its result.
    template <typename F>
    auto onActiveObject(F f) {
        using R = decltype(f());
        std::promise<R> result;
        // The lambda refers to f and result on this stack frame, which works because get() below
        // blocks until the value is set. Call it from the test thread: on the active object's own
        // thread it could wait for a job that cannot run.
        sorn->getActiveObject()->post([&] {
            // A void result needs its own branch, since set_value() then takes no argument. The
            // tests use that branch to run several checks in one job.
            if constexpr (std::is_void_v<R>) {
                f();
                result.set_value();
            } else {
                result.set_value(f());
            }
        });
        return result.get_future().get();
    }

    void addStep(boost::function<void()> step) {
        onActiveObject([&] { pnp->addPlugAndPlayStep(step); });
    }

    // Requests plug and play sent to the engine with message id `id`.
    static std::vector<sim::Request> pnpRequests(std::uint16_t id) {
        std::vector<sim::Request> found;
        for (const auto& request : sim::Engine::instance().requests()) {
            // The session name is needed as well as the id, because the identity part sends its
            // requests through the same simulated engine. Id 0x3F0 selects the output-tray writes,
            // three for each pass.
            if (request.session == "PelkSornPnP" && request.messageId == id) {
                found.push_back(request);
            }
        }
        return found;
    }

    // Answers from the settings store, or fails, every identity inquiry the engine holds, until
    // the sync asks no more.
    void finishIdentity(bool ok) {
        auto& engine = sim::Engine::instance();
        for (;;) {
            settle();
            // The pending inquiries are copied first, since answering them changes the engine's
            // list. An answer can make the sync ask for more, so the loop settles and looks again
            // until a round finds none.
            std::vector<sim::Request> pending;
            for (const auto& request : engine.pendingRequests()) {
                if (request.session == "PelkEngineInfo") {
                    pending.push_back(request);
                }
            }
            if (pending.empty()) {
                return;
            }
            for (const auto& request : pending) {
                if (!ok) {
                    engine.fail(request.seq);
                    continue;
                }
                // Word 1 is the length of the address in bytes, and the address words follow from
                // word 2. An inquiry for {0x1, 0x5, 0x2, 0x3B} has length 8, which gives four
                // words, read from words 2 to 5.
                sim::Address address(sim::wordAt(request.bytes, 1) / 2);
                for (std::size_t i = 0; i < address.size(); ++i) {
                    address[i] = sim::wordAt(request.bytes, 2 + i);
                }
                const auto value = engine.getSetting(address);
                ASSERT_TRUE(value) << "identity inquiry of an address the test did not set";
                // A good reply is the marker 0xFFFF, the value's size in bytes, then the value.
                // For the counters setting the size is 10, so 14 bytes are sent.
                Bytes reply = sim::words({0xFFFF, static_cast<std::uint16_t>(value->size())});
                reply.insert(reply.end(), value->begin(), value->end());
                engine.answer(request.seq, reply);
            }
        }
    }

    // The usual full pass: what the engine reports, its complete status, the configure request.
    void runPass(const std::vector<Event>& events) {
        // The reports are settled before the status is sent, so the records are filled when the
        // pass reads them. Status and configure request are both needed to start it, and the
        // callback then logs "configured" last.
        injectAll(events);
        inject(statusComplete());
        pnp->configureEngine(record("configured"));
        settle();
    }

    EventLog log;
    std::shared_ptr<PnpSorn> sorn;
    std::shared_ptr<SornPnP> pnp;
    bool connected = false;
};

// ---------------------------------------------------------------------------------------------
// The option paths.

struct PathCase {
    const char* name;
    std::vector<Event> events;
    // Lists only what the case adds to the rows that every pass writes as present. Rows 31 and 32
    // must be named here when they are expected, since they are true in the default setting.
    std::set<int> presentRows;  // besides rows 1, 2 and 33
    // The default 0 is below the limit of 4, so row 32 is present. The cases with 3 and 4 pin the
    // limit from both sides: 3 still gives the row, 4 does not.
    int memorySize = 0;
    bool longSheets = false;
};

class SornPnPOptionPathTest : public SornPnPTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(SornPnPOptionPathTest, PassWritesEveryPathInOrder) {
    const PathCase& c = GetParam();
    // Both values are set before the connect, so they are in place whenever the part reads them.
    sct::setMemorySize(c.memorySize);
    setLongSheets(c.longSheets);
    connect();
    runPass(c.events);
    // Comparing the whole list checks the order and the false rows too. For the folder, 0x3E gives
    // row 14, and so do 0x3F and 0x7E with an extra bit, but 0x3C lacks bit 1 and gives none: all
    // five bits are needed and others are ignored.
    EXPECT_EQ(pathWrites(), expectedPathWrites(c.presentRows));
}

// Rows 31 (long sheets not supported) and 32 (memory below 4) are present in every case that
// does not set them otherwise.
const PathCase kPathCases[] = {
    {"NothingReported", {}, {31, 32}},
    {"LongSheetsAndEnoughMemory", {}, {}, 4, true},
    {"MemoryJustBelowTheLimit", {}, {31, 32}, 3, false},
    {"ScannerFromWordOneAndAdf", {scanner(0, 1), feedUnit(1)}, {3, 4, 31, 32}},
    {"ScannerAndAdfReportedAbsent", {scanner(0, 0), feedUnit(0)}, {31, 32}},
    {"CassettesAndInserter",
     {cassette(0x201, 0x0E), cassette(0x2B0, 0x0C), cassette(0x20B, 6), inserter(0x2C0, 0x10, 0)},
     {5, 6, 7, 8, 31, 32}},
    {"CassetteTypesWithoutAPath", {cassette(0x201, 10), cassette(0x202, 15)}, {31, 32}},
    {"InserterWithoutFinisherFillsTheCassetteMap", {inserter(0x2C1, 14, 0)}, {5, 31, 32}},
    {"PunchUnitWithBridge", {finType(0x500, 0x27)}, {9, 10, 31, 32}},
    {"GlueBinder", {finType(0xE01, 0x19)}, {11, 31, 32}},
    {"StackerAlone", {finType(0xE02, 0x2B)}, {12, 31, 32}},
    {"StackerWithExternalFinisher",
     {finType(0xE02, 0x2B), stackUnit(0x200, 0xE02)},
     {12, 13, 31, 32}},
    {"FolderAllUnits", {finPath(0x511, 0x3E)}, {14, 31, 32}},
    {"FolderWithBitZero", {finPath(0x511, 0x3F)}, {14, 31, 32}},
    {"FolderWithBitSix", {finPath(0x511, 0x7E)}, {14, 31, 32}},
    {"FolderMissingAUnit", {finPath(0x511, 0x3C)}, {31, 32}},
    {"RdWithSaddleAndKR5",
     {finType(0xE01, 0x2A), finTray(0x521, 0x10), finPath(0x512, 2)},
     {15, 16, 17, 18, 31, 32}},
    {"RdWithKQ5", {finType(0xE01, 0x2A), finPath(0x512, 6)}, {15, 17, 19, 31, 32}},
    {"RdWithKP5", {finType(0xE01, 0x2A), finPath(0x512, 4)}, {15, 17, 20, 31, 32}},
    {"RdWithUnknownPunch", {finType(0xE01, 0x2A), finPath(0x512, 3)}, {15, 17, 31, 32}},
    {"RdWithBothTrimmers",
     {finType(0xE01, 0x2A), finTray(0x521, 0x10), stackUnit(0x41, 0xE01)},
     {15, 16, 21, 22, 31, 32}},
    {"OnlyTheFirstRdFinisherCountsForTheTrimmer",
     {finType(0xE01, 0x2A), finType(0xE02, 0x2A), stackUnit(0x1, 0xE02)},
     {15, 31, 32}},
    {"StackUnitWithoutFinisherRecordsNothing",
     {finType(0xE01, 0x2A), stackUnit(0x41, 0)},
     {15, 31, 32}},
    {"PunchWithoutFinisher", {finPath(0x512, 2)}, {31, 32}},
    {"J8WithSaddleAndWR5",
     {finType(0xE03, 0x1D), finTray(0x522, 0x10), finPath(0x512, 1)},
     {23, 24, 25, 26, 31, 32}},
    {"J8WithWR7", {finType(0xE04, 0x1C), finPath(0x512, 2)}, {23, 25, 27, 31, 32}},
    {"J8WithWR8", {finType(0xE04, 0x1C), finPath(0x512, 6)}, {23, 25, 28, 31, 32}},
    {"J8WithWR9", {finType(0xE04, 0x1C), finPath(0x512, 4)}, {23, 25, 29, 31, 32}},
    {"CopyTray", {finTray(0x529, 1)}, {30, 31, 32}},
    {"LaterEventsOverwriteEarlierOnes",
     {finType(0xE01, 0x2A), finType(0xE01, 0x27), finPath(0x511, 0x3E), finPath(0x511, 0)},
     {9, 10, 31, 32}},
};

// The case name becomes part of the test name, so it has to be unique and made of letters and
// digits, or GoogleTest rejects it.
INSTANTIATE_TEST_SUITE_P(Records, SornPnPOptionPathTest, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The state machine.

TEST_F(SornPnPTest, ConfigureRequestFirstRunsThePassWhenTheIdentityArrives) {
    connect();
    pnp->configureEngine(record("configured"));
    settle();
    // A configure request alone must neither be confirmed nor start writing, because the engine's
    // reports are not known to be complete yet.
    EXPECT_TRUE(log.entries().empty());
    EXPECT_TRUE(pathWrites().empty());

    inject(statusComplete());
    settle();
    // The callback runs after the three steps, once.
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"configured done=1 writes=33"}));
    EXPECT_EQ(pnpRequests(0x3F0).size(), 3u);
}

TEST_F(SornPnPTest, StatusAndIdentityFirstWaitForTheConfigureRequest) {
    connect();
    inject(statusComplete());
    settle();
    EXPECT_TRUE(pathWrites().empty());
    EXPECT_TRUE(pnpRequests(0x3F0).empty());
    // Reading the identity is not enough for done: the pass still waits for the configure request,
    // and no path or output-tray write may go out before it.
    EXPECT_FALSE(onActiveObject([&] { return pnp->isPlugAndPlayDone(); }));

    pnp->configureEngine(record("configured"));
    settle();
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"configured done=1 writes=33"}));
}

TEST_F(SornPnPTest, ConfigureRequestWhileTheIdentityIsReadWaitsForIt) {
    connect();
    // Without automatic answers the identity inquiries stay open, so the configure request arrives
    // in the middle of the read. It must wait for the read as it would wait for the status.
    sim::Engine::instance().setAutoAnswer(false);
    inject(statusComplete());
    settle();
    pnp->configureEngine(record("configured"));
    settle();
    EXPECT_TRUE(log.entries().empty());

    finishIdentity(true);
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"configured done=1 writes=33"}));
}

TEST_F(SornPnPTest, EveryConfigureRequestAfterThePassIsAnsweredAtOnce) {
    connect();
    runPass({});
    pnp->configureEngine(record("again"));
    settle();
    pnp->configureEngine(record("and again"));
    settle();
    // The pass ran once; each request has its own callback.
    EXPECT_EQ(log.entries(),
              (std::vector<std::string>{"configured done=1 writes=33", "again done=1 writes=33",
                                        "and again done=1 writes=33"}));
    // Still three output-tray writes and 33 path writes after three configure requests. The later
    // ones find the pass done and only get their callback.
    EXPECT_EQ(pnpRequests(0x3F0).size(), 3u);
}

TEST_F(SornPnPTest, ALaterConfigureRequestDropsTheWaitingCallback) {
    connect();
    pnp->configureEngine(record("first"));
    // There is room for one waiting callback. The second request replaces the first, whose
    // callback is never called, so a caller cannot rely on being confirmed if another request
    // follows before the pass.
    pnp->configureEngine(record("second"));
    settle();
    inject(statusComplete());
    settle();
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"second done=1 writes=33"}));
}

TEST_F(SornPnPTest, OnlyTheFirstCompleteStatusStartsThePass) {
    connect();
    // An incomplete status must leave the state as it was, since the complete one sent by runPass
    // below still has to start the pass.
    inject(statusComplete(0));
    settle();
    EXPECT_EQ(capture->tracesContaining("status not yet complete").size(), 1u);
    EXPECT_TRUE(pnpRequests(0x3F0).empty());

    runPass({});
    // The traces of the first pass are dropped, so the counts below belong to the second status
    // alone. The check for the serial number at the end depends on this.
    capture->clear();
    inject(statusComplete());
    settle();
    EXPECT_EQ(capture->tracesContaining("Ignoring YS_STSCOMPLETE message").size(), 1u);
    EXPECT_EQ(capture->tracesContaining("was already reported").size(), 1u);
    EXPECT_EQ(pathWrites().size(), 33u);
    EXPECT_EQ(pnpRequests(0x3F0).size(), 3u);
    // No second identity sync was started.
    EXPECT_TRUE(capture->tracesContaining("Engine serial number").empty());
}

TEST_F(SornPnPTest, IdentityFailureAbortsAndStallsUntilReset) {
    connect();
    pnp->configureEngine(record("configured"));
    sim::Engine::instance().setAutoAnswer(false);
    inject(statusComplete());
    finishIdentity(false);
    EXPECT_EQ(capture->tracesContaining("Syncing engine failed").size(), 1u);
    // Initialization is confirmed without a pass.
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"configured done=0 writes=0"}));

    // Stalled: events other parts hold back wait, and a reset drops them.
    addStep(record("held back"));
    pnp->configureEngine(record("configured again"));
    settle();
    EXPECT_FALSE(onActiveObject([&] { return pnp->isPlugAndPlayDone(); }));
    pnp->unconfigureEngine(record("reset"));
    settle();

    sim::Engine::instance().setAutoAnswer(true);
    runPass({});
    EXPECT_EQ(log.entries(),
              (std::vector<std::string>{"configured done=0 writes=0", "reset done=0 writes=0",
                                        "configured done=1 writes=33"}));
    EXPECT_EQ(pnpRequests(0x3F0).size(), 3u);
}

TEST_F(SornPnPTest, BootRomAfterTheIdentityDropsTheStepsOfThePass) {
    connect();
    addStep(record("before abort"));
    inject(statusComplete());
    settle();
    // The identity is known but no configure request has come, so the 33 path writes and the three
    // tray writes are still only queued. The abort drops them along with "before abort" and keeps
    // the state, so the later configure request ends as done with 0 writes.
    inject(bootRom());
    settle();
    EXPECT_EQ(capture->tracesContaining("XRS_BOOTROM received, aborting PnP").size(), 1u);

    // A step queued after the abort runs in the later pass; the dropped ones do not.
    addStep(record("after abort"));
    pnp->configureEngine(record("configured"));
    settle();
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"after abort done=1 writes=0",
                                                       "configured done=1 writes=0"}));
    EXPECT_TRUE(pathWrites().empty());
    EXPECT_TRUE(pnpRequests(0x3F0).empty());
}

TEST_F(SornPnPTest, EngineErrorAbortsAndConfirmsTheWaitingRequest) {
    connect();
    pnp->configureEngine(record("configured"));
    addStep(record("held back"));
    settle();
    sim::Engine::instance().fireErrorOccurred(sorni::ErrorOrigin::Engine, "jam", "PelkSornPnP");
    settle();
    EXPECT_EQ(capture->tracesContaining("Device error reported").size(), 1u);
    // The abort confirms the waiting caller so that it does not hang, with done=0 as no pass has
    // run. The held-back step is dropped without running.
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"configured done=0 writes=0"}));

    // The state stays: the first complete status still starts a pass, without the dropped step.
    inject(statusComplete());
    pnp->configureEngine(record("configured again"));
    settle();
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"configured done=0 writes=0",
                                                       "configured again done=1 writes=33"}));
}

TEST_F(SornPnPTest, ResetForgetsRecordsAndPendingWorkAndReadsTheConfigurationAgain) {
    sct::setOptions({"X740"});
    connect();
    injectAll({finType(0xE01, 0x2A), scanner(1, 0)});
    pnp->configureEngine(record("dropped"));
    addStep(record("dropped step"));
    settle();
    // The option is traced once for each read of the configuration, so the count shows how often
    // it was read: 1 after the connect and 2 after the reset.
    EXPECT_EQ(capture->tracesContaining("X740 present on systemconfig").size(), 1u);

    pnp->unconfigureEngine(record("reset"));
    settle();
    EXPECT_EQ(capture->tracesContaining("X740 present on systemconfig").size(), 2u);

    runPass({});
    // Before the reset the engine had reported a finisher and a scanner, which would give rows 15
    // and 3. Only 31 and 32 remain, so the reset cleared the records, and the engine has to report
    // its units again.
    EXPECT_EQ(pathWrites(), expectedPathWrites({31, 32}));
    EXPECT_EQ(log.entries(),
              (std::vector<std::string>{"reset done=0 writes=0", "configured done=1 writes=33"}));
}

// With its timer gone no poll step would end the ADF run: the reset ends it.
TEST_F(SornPnPTest, ResetCancelsTheAdfTimerAndEndsThePolling) {
    connect();
    auto timers = zyn::iface::timeservice::ITimeService::GetTimeService();
    // A real timer of the simulated time service is needed, as the reset has to cancel it there
    // and not just forget its id. The notification does nothing.
    const auto id = timers->startTimer(
        "adf", 1000, std::make_shared<zyn::modkits::timeservice::TimeNotify>([] {}), 0);
    onActiveObject([&] { pnp->setAdfTimerId(static_cast<int>(id)); });
    pnp->setAdfPollingActive(true);
    ASSERT_EQ(zyn::iface::timeservice::testing::pendingTimers().size(), 1u);

    pnp->unconfigureEngine([] {});
    settle();
    EXPECT_TRUE(zyn::iface::timeservice::testing::pendingTimers().empty());
    // The id goes back to -1, the value for no timer, so a later reset does not try to cancel a
    // timer that is gone.
    EXPECT_EQ(onActiveObject([&] { return pnp->getAdfTimerId(); }), -1);
    EXPECT_FALSE(pnp->isAdfPollingActive());
}

TEST_F(SornPnPTest, SessionLostResetsSilently) {
    connect();
    injectAll({finType(0xE01, 0x2A)});
    pnp->configureEngine(record("dropped"));
    settle();
    sim::Engine::instance().fireDisconnected("PelkSornPnP");
    settle();
    // The waiting callback is dropped, not called. An engine error differs here: it confirms the
    // waiting request with done=0.
    EXPECT_TRUE(log.entries().empty());

    runPass({});
    EXPECT_EQ(pathWrites(), expectedPathWrites({31, 32}));
}

// A reset while the identity is still being read cancels that read: its late result neither
// stops the process nor completes the next pass, and the next complete status reads anew.
class SornPnPLateIdentityTest : public SornPnPTest, public ::testing::WithParamInterface<bool> {
protected:
    void resetWhileReading() {
        // True runs an explicit reset and false a lost session. Both must cancel the read in the
        // same way, so one test body serves both.
        if (GetParam()) {
            pnp->unconfigureEngine([] {});
        } else {
            sim::Engine::instance().fireDisconnected("PelkSornPnP");
        }
        settle();
    }
};

TEST_P(SornPnPLateIdentityTest, LateResultIsIgnoredAndTheNextPassRuns) {
    connect();
    sim::Engine::instance().setAutoAnswer(false);
    pnp->configureEngine(record("dropped"));
    inject(statusComplete());
    settle();
    resetWhileReading();

    // The old inquiries are answered only now.
    finishIdentity(true);
    // The answers to the cancelled read are complete and good, yet they must not start a pass or
    // call the callback that was dropped by the reset.
    EXPECT_TRUE(pathWrites().empty());
    EXPECT_TRUE(log.entries().empty());

    // A new complete status starts a new read; a stale completion that arrives meanwhile is
    // ignored.
    inject(statusComplete());
    pnp->configureEngine(record("configured"));
    settle();
    // Imitates a late completion by calling the handler directly with the number of an earlier
    // read. The read started by the second status is still open, so accepting this one would run
    // the pass on an identity that has not arrived.
    pnp->syncEngineDone(1, true, true);
    settle();
    EXPECT_EQ(capture->tracesContaining("Ignoring engine identity of an earlier pass").size(), 1u);
    EXPECT_TRUE(log.entries().empty());

    finishIdentity(true);
    EXPECT_EQ(pathWrites(), expectedPathWrites({31, 32}));
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"configured done=1 writes=33"}));
}

INSTANTIATE_TEST_SUITE_P(ByResetOrSessionLoss, SornPnPLateIdentityTest, ::testing::Bool(),
                         [](const auto& info) {
                             return std::string(info.param ? "Reset" : "SessionLost");
                         });

TEST_F(SornPnPTest, WorkAfterTheSessionClosedTouchesNoClientOrSession) {
    connect();
    inject(statusComplete());
    settle();
    // The pass was ready except for the configure request. That readiness must not survive the
    // session, or the request below would start writes with no session to send them.
    disconnect();

    // The session's pass ended with it: a configure request waits for the next session's
    // complete status, and nothing is written or sent meanwhile.
    pnp->configureEngine(record("configured"));
    settle();
    EXPECT_TRUE(log.entries().empty());
    EXPECT_TRUE(pathWrites().empty());
    EXPECT_TRUE(pnpRequests(0x3F0).empty());

    // A reset without a client skips the initial configuration.
    pnp->unconfigureEngine(record("reset"));
    settle();
    EXPECT_EQ(capture->tracesContaining("initial configuration not read").size(), 1u);
    EXPECT_EQ(log.entries().back(), "reset done=0 writes=0");
}

TEST_F(SornPnPTest, SessionClosedDuringTheIdentityRead_NextSessionAnswersTheWaitingRequestOnce) {
    connect();
    auto& engine = sim::Engine::instance();
    engine.setAutoAnswer(false);
    pnp->configureEngine(record("configured"));
    inject(statusComplete());
    settle();
    // Guards the scenario: with no inquiry open, the disconnect would not fall into the identity
    // read and the test would prove something else.
    ASSERT_FALSE(engine.pendingRequests().empty());  // the identity read waits for its reply
    disconnect();
    EXPECT_TRUE(log.entries().empty());

    // Reconnecting the same container: the new session's complete status starts a new pass.
    engine.setAutoAnswer(true);
    // The fixture's connect() would build a new container. Running the phase on the old one keeps
    // the waiting configure request, which the new session then has to answer exactly once.
    connectPhase(*sorn);
    connected = true;
    inject(statusComplete());
    settle();
    finishIdentity(true);
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"configured done=1 writes=33"}));
    EXPECT_EQ(pathWrites().size(), 33u);
}

TEST_F(SornPnPTest, SessionLostBeforeTheIdentityReadStarted_CancelsItAndTheNextStatusReadsAnew) {
    connect();
    auto& engine = sim::Engine::instance();
    engine.setAutoAnswer(false);
    // Counts all system-configuration writes, not only the option paths, so a write made by the
    // cancelled identity read would be noticed too.
    const auto writesBefore = sct::writes().size();
    {
        // The status job queues the identity start; the session loss's reset runs before it.
        zyn::iface::ao::testing::Hold hold(sorn->getActiveObject());
        inject(statusComplete());
        // Waiting for the engine after each event fixes the order of the jobs behind the hold:
        // first the status, then the lost session. The identity start queued by the status job can
        // only come after both.
        ASSERT_TRUE(engine.waitUntilIdle());
        engine.fireDisconnected("PelkSornPnP");
        ASSERT_TRUE(engine.waitUntilIdle());
    }
    settle();
    // The cancelled read sent nothing and wrote nothing.
    EXPECT_TRUE(engine.pendingRequests().empty());
    EXPECT_EQ(sct::writes().size(), writesBefore);

    // The next complete status reads the identity once, and the pass runs.
    inject(statusComplete());
    settle();
    // Exactly one open inquiry shows that a single read is under way. If the cancelled one had
    // come back to life, a second would be waiting beside it.
    EXPECT_EQ(engine.pendingRequests().size(), 1u);
    finishIdentity(true);
    pnp->configureEngine(record("configured"));
    settle();
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"configured done=1 writes=33"}));
}

// ---------------------------------------------------------------------------------------------
// The step queue.

TEST_F(SornPnPTest, StepsRunInQueueOrderAroundThePassAndBeforeTheCallback) {
    connect();
    // Queued before the complete status, and queuing another while it runs.
    addStep([this] {
        // This step was queued before the status, so it runs ahead of the pass's own steps and
        // logs 0 writes. The step it adds goes to the end of the queue, behind "late", but still
        // runs before the configure callback.
        record("early")();
        pnp->addPlugAndPlayStep(record("queued by early"));
    });
    inject(statusComplete());
    settle();
    addStep(record("late"));
    EXPECT_TRUE(log.entries().empty());

    pnp->configureEngine(record("configured"));
    settle();
    EXPECT_EQ(log.entries(),
              (std::vector<std::string>{"early done=1 writes=0", "late done=1 writes=33",
                                        "queued by early done=1 writes=33",
                                        "configured done=1 writes=33"}));
}

TEST_F(SornPnPTest, ResetDropsQueuedSteps) {
    connect();
    addStep(record("dropped"));
    pnp->unconfigureEngine([] {});
    settle();
    runPass({});
    // The step belongs to the time before the reset, so the later pass must not run it. Only the
    // callback of runPass is logged.
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"configured done=1 writes=33"}));
}

// ---------------------------------------------------------------------------------------------
// The trimmer check.

TEST_F(SornPnPTest, TrimmerWithoutSaddleStitcherIsReportedAndLeavesInitializationOpen) {
    connect();
    // Finisher 0xE01 of type 0x2A with bit 0 in its stack unit gives a trimmer, row 21. No tray
    // event 0x521 of type 0x10 follows, so the saddle stitcher is missing and the check fails.
    runPass({finType(0xE01, 0x2A), stackUnit(0x1, 0xE01)});
    EXPECT_EQ(capture->syslog(),
              (std::vector<std::string>{"Trimmer configured without saddle stitcher"}));
    const auto errors = pt::reportedErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].source, "SornPnpX740");
    EXPECT_EQ(errors[0].error.getType(), 2);
    EXPECT_EQ(errors[0].error.getMri(), "/controller");
    EXPECT_EQ(errors[0].error.getCode(), "11561");
    // The paths stay written, the output trays are still set, the callback is never called.
    EXPECT_EQ(pathWrites(), expectedPathWrites({15, 21, 31, 32}));
    EXPECT_EQ(pnpRequests(0x3F0).size(), 3u);
    // The withheld callback is how initialization stays open for the caller. The pass itself still
    // counts as done, which is why the next request is confirmed at once.
    EXPECT_TRUE(log.entries().empty());

    // A later configure request is answered at once.
    pnp->configureEngine(record("again"));
    settle();
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"again done=1 writes=33"}));
}

struct TrimmerCase {
    const char* name;
    std::vector<Event> events;
    // True means that one error is reported and the configure callback is withheld; false means no
    // error and one callback.
    bool reported;
};

class SornPnPTrimmerTest : public SornPnPTest, public ::testing::WithParamInterface<TrimmerCase> {};

TEST_P(SornPnPTrimmerTest, ReportsOnlyATrimmerWithoutSaddleStitcher) {
    connect();
    runPass(GetParam().events);
    const bool reported = GetParam().reported;
    // The syslog entry, the reported error and the callback are checked together, because they
    // must agree: a report excludes the confirmation and the other way round.
    EXPECT_EQ(capture->syslog().size(), reported ? 1u : 0u);
    EXPECT_EQ(pt::reportedErrors().size(), reported ? 1u : 0u);
    EXPECT_EQ(log.entries().size(), reported ? 0u : 1u);
}

// Bits 0 and 6 of the stack unit stand for trimmers, so 0x1 and 0x40 count and 0x2 does not. The
// same bits on the stacker, type 0x2B, are ignored, and a saddle tray makes a trimmer acceptable.
const TrimmerCase kTrimmerCases[] = {
    {"Bit6WithSaddleTray",
     {finType(0xE01, 0x2A), stackUnit(0x40, 0xE01), finTray(0x521, 0x10)},
     false},
    {"Bit6Alone", {finType(0xE01, 0x2A), stackUnit(0x40, 0xE01)}, true},
    {"Bit0OnOtherTrimmerFinisher", {finType(0xE05, 0x15), stackUnit(0x1, 0xE05)}, true},
    {"TrimmerBitsOnTheStacker", {finType(0xE02, 0x2B), stackUnit(0x41, 0xE02)}, false},
    {"NoTrimmerBits", {finType(0xE01, 0x2A), stackUnit(0x2, 0xE01)}, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, SornPnPTrimmerTest, ::testing::ValuesIn(kTrimmerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SornPnPTest, StackerStackUnitReportsTheExternalFinisher) {
    connect();
    // 0x241 combines bit 9, which marks the external finisher, with the two trimmer bits 0x41. On
    // the stacker only the former has an effect.
    injectAll({finType(0xE02, 0x2B), stackUnit(0x241, 0xE02)});
    EXPECT_EQ(capture->tracesContaining("DFD present").size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// The output-tray settings.

struct TrayCase {
    int selection;
    std::vector<std::uint16_t> values;  // of settings 1, 2 and 3
};

class SornPnPOutputTrayTest : public SornPnPTest, public ::testing::WithParamInterface<TrayCase> {};

TEST_P(SornPnPOutputTrayTest, SelectionChoosesTheTrayWrittenWithTwo) {
    // The value 2 goes to the chosen tray's setting and 0 to the other two, and all three are
    // written each time. Selection 5 gives 0, 0, 2, while 1 and 0 both give 2, 0, 0.
    sct::setTraySelection(GetParam().selection);
    connect();
    runPass({});
    const auto writes = pnpRequests(0x3F0);
    ASSERT_EQ(writes.size(), 3u);
    std::vector<std::uint16_t> values;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].messageClass, 0x100);
        EXPECT_EQ(writes[i].size, 26u);
        // The address is in words 2 to 4, so word 4 is its last part and runs 1, 2, 3 over the
        // three writes. Word 12, the last of the 26 bytes, holds the value.
        EXPECT_EQ(sim::wordAt(writes[i].bytes, 4), i + 1) << "third address word";
        values.push_back(sim::wordAt(writes[i].bytes, 12));
    }
    EXPECT_EQ(values, GetParam().values);
}

INSTANTIATE_TEST_SUITE_P(Selections, SornPnPOutputTrayTest,
                         ::testing::Values(TrayCase{5, {0, 0, 2}}, TrayCase{1, {2, 0, 0}},
                                           TrayCase{0, {2, 0, 0}}));

TEST_F(SornPnPTest, OutputTrayWriteCarriesTheSettingUpdate) {
    connect();
    runPass({});
    const auto writes = pnpRequests(0x3F0);
    ASSERT_EQ(writes.size(), 3u);
    // The 6 is the address length in bytes, followed by the address 1, 7, 1. The value 2 stands
    // last, since the default selection picks the first setting. Thirteen words make the 26 bytes
    // checked below.
    const std::vector<std::uint16_t> expected = {0xFFFD, 6, 1, 7, 1, 0, 0, 0, 0xFFFE, 2, 0, 0, 2};
    std::vector<std::uint16_t> words;
    for (std::size_t i = 0; i < 13; ++i) {
        words.push_back(sim::wordAt(writes[0].bytes, i));
    }
    EXPECT_EQ(words, expected);
    EXPECT_EQ(writes[0].bytes.size(), 26u);
    // The engine took the writes.
    EXPECT_EQ(sim::Engine::instance().getSetting({1, 7, 1}), sim::words({2}));
    EXPECT_EQ(capture->tracesContaining("OutputTraySetting result: Marker=ffff size=0: OK").size(),
              3u);
}

TEST_F(SornPnPTest, OutputTrayReplyRefusedOrFailedIsOnlyTraced) {
    OutputTraySettingReplyHandler handler;
    // The handler is called directly, without a container or an engine. A refusal by the engine
    // must end in a trace only, so nothing here may be fatal.
    handler.replyReceived(message(0x3F0, sim::words({0xFFF0, 2})));
    EXPECT_EQ(
        capture->tracesContaining("OutputTraySetting result: Marker=fff0 size=2: FAILED").size(),
        1u);
    // Decided on the marker alone: a reply that ends after it is traced with size 0.
    handler.replyReceived(message(0x3F0, sim::words({0xFFF0})));
    handler.replyReceived(message(0x3F0, sim::words({0xFFFF})));
    EXPECT_EQ(
        capture->tracesContaining("OutputTraySetting result: Marker=fff0 size=0: FAILED").size(),
        1u);
    EXPECT_EQ(capture->tracesContaining("OutputTraySetting result: Marker=ffff size=0: OK").size(),
              1u);
    // Clears the earlier traces, so that the single trace left is the one made by messageFailed().
    // Its text is expected to be empty.
    capture->clear();
    handler.messageFailed();
    const auto traces = capture->traces();
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].text, "");
}

// ---------------------------------------------------------------------------------------------
// The option records and the initial configuration.

TEST_F(SornPnPTest, InitialConfigurationRecordsTheListedOptions) {
    sct::setOptions({"X740", "OptionalPuncherL9", "OptionalSaddleStitcherJ8", "StapleStackerJ8",
                     "GlueBinderN5", "HolePunchUnitK2", "StackerBXT4_1", "EdgeTrimmerN5",
                     "EdgeTrimmerP6", "SideFeedTrayK2", "BulkFeederK2", "SomethingElse"});
    connect();
    // The recorded name is not the listed one: "OptionalPuncherL9" is kept as "OptionalPuncher",
    // while the saddle stitcher keeps its full name with the suffix.
    EXPECT_EQ(onActiveObject([&] { return pnp->getPuncherName(); }),
              boost::optional<std::string>("OptionalPuncher"));
    EXPECT_EQ(onActiveObject([&] { return pnp->getSaddleStitcherName(); }),
              boost::optional<std::string>("OptionalSaddleStitcherJ8"));
    EXPECT_EQ(onActiveObject([&] { return pnp->getFinisherModelName(); }),
              boost::optional<std::string>("StapleStackerJ8"));
    onActiveObject([&] {
        EXPECT_TRUE(pnp->isGlueBinderPresent());
        EXPECT_TRUE(pnp->isHolePunchUnitPresent());
        EXPECT_TRUE(pnp->isStacker1Present());
        EXPECT_TRUE(pnp->isTrimmerN5Present());
        EXPECT_TRUE(pnp->isTrimmerP6Present());
        EXPECT_TRUE(pnp->isSideFeedTrayPresent());
        // The deck type follows from the listed option: BulkFeederK2 gives 12, and in the reset
        // test CassetteTowerK2 gives 11. Without either it is 0.
        EXPECT_EQ(pnp->getDeckType(), 12);
    });
    // An option that sets no record is accepted and traced like the others.
    EXPECT_EQ(capture->tracesContaining("SomethingElse present on systemconfig").size(), 1u);
    // The configuration's options are not paths of their own: the pass writes only reports.
    runPass({});
    EXPECT_EQ(pathWrites(), expectedPathWrites({31, 32}));
}

TEST_F(SornPnPTest, InitialConfigurationIsReadAgainOnReset) {
    sct::setOptions(
        {"StapleStackerGV", "OptionalPuncher", "OptionalSaddleStitcher", "CassetteTowerK2"});
    connect();
    EXPECT_EQ(onActiveObject([&] { return pnp->getPuncherName(); }),
              boost::optional<std::string>("OptionalPuncher"));
    EXPECT_EQ(onActiveObject([&] { return pnp->getFinisherModelName(); }),
              boost::optional<std::string>("StapleStackerGV"));
    EXPECT_EQ(onActiveObject([&] { return pnp->getDeckType(); }), 11);

    // A reset reads the configuration as it is then.
    sct::setOptions({});
    // With an empty list every record must fall back to unset. A name or deck type kept from the
    // first read would show that the reset only adds to the old records.
    pnp->unconfigureEngine([] {});
    settle();
    onActiveObject([&] {
        EXPECT_FALSE(pnp->getPuncherName());
        EXPECT_FALSE(pnp->getSaddleStitcherName());
        EXPECT_FALSE(pnp->getFinisherModelName());
        EXPECT_FALSE(pnp->isGlueBinderPresent());
        EXPECT_EQ(pnp->getDeckType(), 0);
    });
}

TEST_F(SornPnPTest, CassetteEventsSetDeckAndSideFeedTrayOnlyForTheirTypes) {
    connect();
    // Types 10 and 15 set neither record. In the second group type 6 sets the side feed tray and
    // type 13 the deck type. The inserter's cassette type 14 comes last and must not replace the
    // 13.
    injectAll({cassette(0x201, 10), cassette(0x202, 15)});
    onActiveObject([&] {
        EXPECT_FALSE(pnp->isSideFeedTrayPresent());
        EXPECT_EQ(pnp->getDeckType(), 0);
    });
    injectAll({cassette(0x203, 6), cassette(0x204, 13), inserter(0x2C0, 14, 0)});
    onActiveObject([&] {
        EXPECT_TRUE(pnp->isSideFeedTrayPresent());
        EXPECT_EQ(pnp->getDeckType(), 13);
    });
}

TEST_F(SornPnPTest, PodNumberIsRecorded) {
    connect();
    injectAll({podNumber(1)});
    onActiveObject([&] {
        EXPECT_EQ(pnp->getPodNumber(), 1);
        EXPECT_TRUE(pnp->isPodNumberOne());
    });
}

TEST_F(SornPnPTest, InserterKindsAreTraced) {
    connect();
    // The finisher type picks the trace: 33 and 25 are known kinds and 7 is not. The unknown one
    // is traced with its id and both types, with id and cassette type in hexadecimal.
    injectAll({inserter(0x2C2, 3, 33), inserter(0x2C3, 3, 25), inserter(0x2C4, 0x11, 7)});
    EXPECT_EQ(capture->tracesContaining("Detected StackerStaplerInserter (FinType=33)").size(), 1u);
    EXPECT_EQ(capture->tracesContaining("Detected perfect binder inserter (ignored)").size(), 1u);
    EXPECT_EQ(
        capture->tracesContaining("Detected unknown inserter (suid=0x2c4 FinType=7 CstType=0x11)")
            .size(),
        1u);
}

TEST_F(SornPnPTest, FinisherLookupsByTypeAndOrdinal) {
    connect();
    injectAll({finType(0xE01, 0x22), finType(0xE02, 0x22), finType(0xE04, 0x23)});
    onActiveObject([&] {
        EXPECT_EQ(pnp->getFinType(0xE02), 0x22);
        // The unit number is the finisher's position among those of its type, and the sub unit is
        // 100 times that. 0xE01 and 0xE02 share type 0x22 and give 100 and 200.
        EXPECT_EQ(pnp->getSubUnit(0xE01, 0x22), 100);
        EXPECT_EQ(pnp->getSubUnit(0xE02, 0x22), 200);
        EXPECT_EQ(pnp->getUnitNumber(0xE01, 0x22), 1);
        EXPECT_EQ(pnp->getUnitNumber(0xE02, 0x22), 2);
        // The only one of its type.
        EXPECT_EQ(pnp->getSubUnit(0xE04, 0x23), 0);
        EXPECT_EQ(pnp->getUnitNumber(0xE04, 0x23), 1);
        // A finisher without an entry of that type.
        EXPECT_EQ(pnp->getSubUnit(0x500, 0x22), 200);
        EXPECT_EQ(pnp->getUnitNumber(0x500, 0x22), 2);
        EXPECT_EQ(pnp->getSubUnit(0x500, 0x23), 200);
        // A type nobody reported.
        EXPECT_EQ(pnp->getSubUnit(0x500, 0x19), 0);
        EXPECT_EQ(pnp->getUnitNumber(0x500, 0x19), 0);
    });
}

TEST_F(SornPnPTest, SubscribesSixtyTwoSubUnitsInOrder) {
    connect();
    std::vector<std::uint32_t> expected = {0x500};
    for (std::uint32_t id = 0xE01; id <= 0xE08; ++id)
        expected.push_back(id);
    expected.push_back(0xED0);
    for (std::uint32_t id = 0x201; id <= 0x20A; ++id)
        expected.push_back(id);
    for (std::uint32_t id = 0x2B0; id <= 0x2B4; ++id)
        expected.push_back(id);
    expected.insert(expected.end(), {0x20B, 0x511, 0x512, 0xE90, 0xE91, 0xE93, 0x503});
    for (std::uint32_t id = 0xE19; id <= 0xE20; ++id)
        expected.push_back(id);
    for (std::uint32_t id = 0x521; id <= 0x529; ++id)
        expected.push_back(id);
    expected.insert(expected.end(), {0x28B, 0x300});
    for (std::uint32_t id = 0x2C0; id <= 0x2C8; ++id)
        expected.push_back(id);
    expected.insert(expected.end(), {0x20, 0x5700});
    // Guards the expected list itself, so a slip in one of the id ranges above shows up here and
    // not as a confusing difference between two long lists.
    ASSERT_EQ(expected.size(), 62u);
    for (const auto& session : sim::Engine::instance().sessions()) {
        if (session.name == "PelkSornPnP") {
            EXPECT_EQ(session.subUnits, expected);
        }
    }
    // The system configuration client is the part's own.
    const auto clients = sct::clients();
    EXPECT_TRUE(std::any_of(clients.begin(), clients.end(),
                            [](const auto& c) { return c.name == "PelkSornPnP"; }));
}

// ---------------------------------------------------------------------------------------------
// Protocol violations.

using SornPnPDeathTest = SornPnPTest;

TEST_F(SornPnPDeathTest, EventOfAnotherSubUnitIsFatalBeforeItsSize) {
    connect();
    // The handlers are called directly with ids they do not handle. This first payload also has a
    // wrong size, 6 bytes instead of 4, so dying with the sub-unit message proves that the id is
    // checked first.
    EXPECT_DEATH(
        {
            pnp->eventFinType(message(0x501, eventBytes(6, {})));
            zyn::testkit::settle();
        },
        "11504.*Invalid SUID");
    EXPECT_DEATH(
        {
            pnp->eventCaset(message(0x20C, eventBytes(36, {})));
            zyn::testkit::settle();
        },
        "11504.*Invalid SUID");
    EXPECT_DEATH(
        {
            pnp->eventPodNum(message(0xED1, eventBytes(4, {})));
            zyn::testkit::settle();
        },
        "11504.*Invalid SUID");
    EXPECT_DEATH(
        {
            pnp->eventFinisherPath(message(0x513, eventBytes(32, {})));
            zyn::testkit::settle();
        },
        "11504.*Unexpected SUID: 0x513");
}

TEST_F(SornPnPDeathTest, EventOfAnotherSizeIsFatal) {
    connect();
    const std::pair<Event, const char*> cases[] = {
        {{0x500, eventBytes(2, {})}, "Invalid size for YS_FINTYPE_S"},
        {{0xED0, eventBytes(6, {})}, "Invalid size for YS_PODNUM"},
        {{0x201, eventBytes(34, {})}, "Invalid size for YS_CSTUNI"},
        {{0x511, eventBytes(30, {})}, "Invalid size for YS_FINPATH"},
        {{0x503, eventBytes(8, {})}, "Invalid size for YS_FINSTACKUNIT_S"},
        {{0x521, eventBytes(38, {})}, "Invalid size for YS_FINTRAY"},
        {{0x28B, eventBytes(2, {})}, "Invalid size for YS_SCANCAPA"},
        {{0x300, eventBytes(22, {})}, "Invalid size for YS_FEEDUNIT"},
        {{0x2C0, eventBytes(34, {})}, "Invalid size for YS_INSERTER"},
        {{0x20, eventBytes(2, {})}, "Invalid size for YS_STSCOMPLETE"},
    };
    for (const auto& c : cases) {
        // Each case runs in a child process, so the connected fixture is unchanged for the next
        // one. The expected text is a regular expression that needs the error code 11504 ahead of
        // the event's own message.
        EXPECT_DEATH(
            {
                inject(c.first);
                zyn::testkit::settle();
            },
            std::string("11504.*") + c.second);
    }
}

TEST_F(SornPnPDeathTest, StackUnitOfAnUnknownFinisherIsFatal) {
    connect();
    // 0xE03 lies in the finisher range but has reported no type, and the message gives it in
    // decimal: 3587. The id 0x400 below is outside that range and dies with another message.
    EXPECT_DEATH(
        {
            inject(stackUnit(0x1, 0xE03));
            zyn::testkit::settle();
        },
        "11504.*Could not find finisher type for SUID 3587");
    EXPECT_DEATH(
        {
            inject(stackUnit(0x1, 0x400));
            zyn::testkit::settle();
        },
        "11504.*SUID is not a finisher type");
}

TEST_F(SornPnPDeathTest, BothStapleFinisherFamiliesAreFatal) {
    connect();
    // Reporting both families is accepted at this point, 0x2A for one and 0x1C for the other. The
    // conflict becomes fatal only when the pass runs, which takes the status and the configure
    // request sent in the child process.
    injectAll({finType(0xE01, 0x2A), finType(0xE02, 0x1C)});
    EXPECT_DEATH(
        {
            inject(statusComplete());
            pnp->configureEngine([] {});
            zyn::testkit::settle();
        },
        "11504.*Can't have both a RD finisher and a J8 finisher");
}

TEST_F(SornPnPDeathTest, OutputTrayReplyOfAnotherMarkerOrTooShortForItIsFatal) {
    OutputTraySettingReplyHandler handler;
    // Only the markers 0xFFFF and 0xFFF0 are answers the handler knows, so a neighbour such as
    // 0xFFF1 is fatal. The handler fails in the calling thread, and no settle is needed.
    EXPECT_DEATH(handler.replyReceived(message(0x3F0, sim::words({0xFFF1, 0}))),
                 "11504.*Unexpected return marker 0xfff1");
    EXPECT_DEATH(handler.replyReceived(message(0x3F0, sim::words({0x1234}))),
                 "11504.*Unexpected return marker 0x1234");
    // One byte cannot hold the two-byte marker. This is the only length that matters to the
    // decision, as a reply with the marker alone is accepted.
    EXPECT_DEATH(handler.replyReceived(message(0x3F0, Bytes{0xFF})),
                 "11504.*Setting reply too short: 1 bytes");
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
