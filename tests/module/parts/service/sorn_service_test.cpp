/*
 * Runs the engine service inside a small module against a simulated engine, connector, system
 * configuration and clock. Most tests inject an engine event or call the hub, let the module come
 * to rest with settle(), and compare what a registered client heard, what the connector was told,
 * which requests went out and what was traced. Some handlers are called directly, to check sizes
 * or to run them from several threads at once. Language tests add a changing controller
 * configuration, and the last fixture runs a whole initialization with more parts. The
 * environment, the configuration and the clock are shared by the process, so the fixtures put them
 * back after each test.
 */
#include "parts/service/sorn_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>
#include <type_traits>

#include "clock/testing.h"
#include "hub/printerstatus.h"
#include "module_fixture.h"
#include "parts/identity/engineinfo.h"
#include "parts/pnp/sorn_pnp.h"
#include "parts/settings/proxysettings.h"
#include "systemconfig/testing.h"

namespace zyn::tamsel::pelk_davix::test {
namespace {

namespace sct = zyn::iface::systemconfig::testing;

template <typename T>
std::shared_ptr<T> partOf(Sorn& sorn) {
    return std::dynamic_pointer_cast<T>(sorn.get(T::NAME));
}
using systemconfig::Language;

// Records the outcome of a toner bottle eject.
class AsyncResult : public pelki::IAsyncResult {
public:
    // Logs each call instead of keeping the last value, so a result completed twice is noticed.
    void complete(bool success) override { outcomes.add(success ? "true" : "false"); }
    EventLog outcomes;
};

// Builds the text the recorder is expected to hold for one maintenance report. In these tests
// status 2 comes with images 42, and statuses 1 and 3 with images 0.
std::string maintenance(int status, int images = 0) {
    return "maintenanceRequired({status " + std::to_string(status) + ", images " +
           std::to_string(images) + "})";
}

sim::Bytes eightBytes(std::uint8_t first) {
    return {first, 0, 0, 0, 0, 0, 0, 0};
}

// A fix-information event of 20 bytes with `belt` as the word at byte 14.
sim::Bytes fixInformation(std::uint16_t belt) {
    // The word is stored low byte first: a belt value of 1 gives byte 14 = 1 and byte 15 = 0.
    sim::Bytes bytes(20, 0);
    bytes[14] = static_cast<std::uint8_t>(belt);
    bytes[15] = static_cast<std::uint8_t>(belt >> 8);
    return bytes;
}

// Byte 0 holds the length of the text and the text starts at byte 4. The length has a single byte,
// so a text may have at most 255 characters.
sim::Bytes bootromPayload(const std::string& text) {
    sim::Bytes bytes(4 + text.size(), 0);
    bytes[0] = static_cast<std::uint8_t>(text.size());
    std::copy(text.begin(), text.end(), bytes.begin() + 4);
    return bytes;
}

// The part owns its engine-specific strategy through the base: deleting it there must run the
// X740 destructor.
static_assert(std::has_virtual_destructor_v<EngineSpecificServiceImpl>,
              "the engine-specific strategy is deleted through its base");
static_assert(std::is_base_of_v<EngineSpecificServiceImpl, EngineSpecificServiceImplX740>);

// The address words under which the simulated engine keeps its settings. They have to match the
// address words in the service's requests, or the engine finds no value to answer with.
const sim::Address kLanguageListAddress = {0x1, 0x24, 0x3};
const sim::Address kLanguageSelectAddress = {0x1, 0x24, 0x2};
const sim::Address kOpemantAddress = {0x1, 0x5, 0x1, 0x1C5};

class SornServiceTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        sct::reset();
        // The threshold is read from the process environment, so a value set outside the test run
        // would change the flip ring results.
        unsetenv("FLIPRING_THRESHOLD");
        sorn = std::make_shared<TestSorn<PrinterStatus, SornService>>();
        hub = partOf<PrinterStatus>(*sorn);
        service = partOf<SornService>(*sorn);
        recorder = std::make_shared<StatusRecorder>("test", sorn->getActiveObject());
        hub->registerClient("test", recorder);
        // Lets the registration finish, so that nothing left over from the set-up mixes with what
        // a test records.
        settle();
    }

    void TearDown() override {
        if (connected) {
            disconnectPhase(*sorn);
        }
        PlatformTest::TearDown();
        sct::reset();
        // The clock, like the configuration and the environment variable, outlives the fixture. A
        // time fixed by one test would otherwise still apply in the next.
        zyn::iface::clock::testing::useRealClock();
        unsetenv("FLIPRING_THRESHOLD");
    }

    void connect() {
        connectPhase(*sorn);
        connected = true;
    }

    // Requests of all sessions share one list at the engine; only those sent through the service's
    // own session count here.
    std::vector<sim::Request> serviceRequests() const {
        std::vector<sim::Request> found;
        for (const auto& r : sim::Engine::instance().requests()) {
            if (r.session == part_name::SornService) {
                found.push_back(r);
            }
        }
        return found;
    }

    std::vector<std::string> remoteItems() const {
        return connector_testing::callsStartingWith("setMaintenanceItemState");
    }

    // Runs `f` on the active-object thread and waits for it.
    void onActiveObject(const std::function<void()>& f) {
        std::promise<void> done;
        // Capturing by reference is fine only because the caller waits below until the task is
        // done. Calling this from the active object itself would block for good, since the task
        // could never start.
        sorn->getActiveObject()->post([&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }

    std::shared_ptr<TestSorn<PrinterStatus, SornService>> sorn;
    std::shared_ptr<PrinterStatus> hub;
    std::shared_ptr<SornService> service;
    std::shared_ptr<StatusRecorder> recorder;
    bool connected = false;
};

TEST_F(SornServiceTest, SessionOpenResetsTheRemoteItemAndSubscribesInOrder) {
    connect();
    // The remote item is set to 0 as soon as the session opens, so a value from an earlier session
    // does not stay on display.
    EXPECT_EQ(remoteItems(), std::vector<std::string>{"setMaintenanceItemState("
                                                      "OperatorMaintenanceRequired, 0)"});
    std::vector<std::uint32_t> subUnits;
    for (const auto& session : sim::Engine::instance().sessions()) {
        if (session.name == part_name::SornService) {
            subUnits = session.subUnits;
        }
    }
    // Compared as an ordered list, so a changed order of subscriptions fails as well as a missing
    // one.
    EXPECT_EQ(subUnits, (std::vector<std::uint32_t>{0x5700, 0x622, 0x7E0, 0x1B2, 0x250, 0x2D0}));
}

TEST_F(SornServiceTest, ConnectionStateReachesTheHubAndTheInquiryIsSentFromTheActiveObject) {
    connect();
    auto& engine = sim::Engine::instance();
    // Low byte first, so the setting has the value 1, enabled.
    engine.setSetting(kOpemantAddress, {1, 0});
    engine.fireConnecting(sorni::ConnectionStatus::Synchronizing, part_name::SornService);
    engine.fireConnected(sorni::ConnectionMode::Normal, part_name::SornService);
    engine.fireServiceModeActive(true, part_name::SornService);
    settle();
    std::ostringstream connecting, connectedMode;
    connecting << "sornConnecting(" << sorni::ConnectionStatus::Synchronizing << ")";
    connectedMode << "sornConnected(" << sorni::ConnectionMode::Normal << ")";
    EXPECT_EQ(recorder->texts(), (std::vector<std::string>{connecting.str(), connectedMode.str(),
                                                           "serviceModeChanged(true)"}));

    std::thread::id activeObjectThread;
    onActiveObject([&] { activeObjectThread = std::this_thread::get_id(); });
    const auto requests = serviceRequests();
    // Three notifications came in but only one request goes out, the inquiry whether engine
    // maintenance is enabled.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].messageClass, 0x100);
    EXPECT_EQ(requests[0].messageId, 0x2F1);
    // Words are stored low byte first. The address 0x1, 0x5, 0x1, 0x1C5 stands at bytes 4 to 11,
    // then come two zero words, the inquiry marker 0xFFFF at byte 16 and the size 2 at byte 18.
    EXPECT_EQ(requests[0].bytes,
              (sim::Bytes{0xfd, 0xff, 0x08, 0x00, 0x01, 0x00, 0x05, 0x00, 0x01, 0x00,
                          0xc5, 0x01, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0x02, 0x00}));
    EXPECT_EQ(requests[0].thread, activeObjectThread);
    // Enabled at caution level 0: the remote item becomes 1.
    EXPECT_EQ(remoteItems().back(), "setMaintenanceItemState(OperatorMaintenanceRequired, 1)");
    EXPECT_EQ(capture->tracesContaining("YES_OPEMANT - Engine maintenance: Enabled").size(), 1u);
}

TEST_F(SornServiceTest, OpemantReplyOutcomes) {
    struct Case {
        sim::Bytes reply;  // empty: the request fails
        const char* trace;
        const char* transition;  // what the part is told, from allowed; nullptr: nothing
    };
    const Case cases[] = {
        {sim::words({0xFFFF, 2, 1}), "YES_OPEMANT - Engine maintenance: Enabled", "TRUE -> TRUE"},
        {sim::words({0xFFFF, 2, 0}), "YES_OPEMANT - Engine maintenance: Disabled", "TRUE -> FALSE"},
        {sim::words({0xFFF0, 0}), "YES_OPEMANT - Inquiry ERROR", "TRUE -> FALSE"},
        // Accepted but the value is missing: nothing is known, nothing changes.
        {sim::words({0xFFFF, 2}), "YES_OPEMANT - Reply without value: 4 bytes", nullptr},
        {{}, "", nullptr},
    };
    connect();
    auto& engine = sim::Engine::instance();
    // From here on the test supplies each answer itself, so that it can return the short, refused
    // and failed replies of the table.
    engine.setAutoAnswer(false);
    for (const Case& c : cases) {
        // Each row starts from allowed, which is why the transitions all begin with TRUE. This
        // comes before the traces are cleared, so the change it may cause itself is not counted.
        service->setEngineMaintenanceEnabled(true);
        capture->clear();
        service->checkIfEngineMaintenanceEnabled();
        settle();
        const auto pending = engine.pendingRequests();
        ASSERT_EQ(pending.size(), 1u);
        if (c.reply.empty()) {
            engine.fail(pending[0].seq);
        } else {
            engine.answer(pending[0].seq, c.reply);
        }
        settle();
        std::size_t traced = 0;
        for (const auto& t : capture->traces()) {
            // Compares the whole text. The failed request leaves an empty trace, and a search for
            // an empty text would match every line.
            traced += t.text == c.trace ? 1 : 0;
        }
        EXPECT_EQ(traced, 1u) << c.trace;
        const auto told = capture->tracesContaining("MaintenanceAllowed");
        if (c.transition == nullptr) {
            // No trace of a transition means the part was not told anything, so the permission it
            // had before still stands.
            EXPECT_TRUE(told.empty()) << c.trace;
        } else {
            ASSERT_EQ(told.size(), 1u) << c.trace;
            EXPECT_NE(told[0].find(c.transition), std::string::npos) << told[0];
        }
    }
}

TEST_F(SornServiceTest, OpemantReplyWithoutMarkerOrWithAnotherIsFatal) {
    // The callback does nothing, because both replies must end the process before any result could
    // be passed on. One byte is too short for the marker; the second reply is long enough but
    // starts with an unknown one.
    EngineMaintenanceSettingsInquiryResultHelper helper([](bool) {});
    EXPECT_DEATH(helper.replyReceived(message(0x2F1, {0xFF})), "YES_OPEMANT - Reply too short");
    EXPECT_DEATH(helper.replyReceived(message(0x2F1, sim::words({0x1234, 2, 1}))),
                 "YES_OPEMANT - Unexpected return marker 0x1234");
}

// (allowed, caution words) -> what the hub hears and what the remote item becomes.
TEST_F(SornServiceTest, CautionLevelTable) {
    struct Case {
        bool allowed;
        std::uint16_t word0;
        std::uint16_t word1;
        std::string hub;
        std::string remote;
    };
    // The larger of the two words decides: 2 and 1 give the same as 1 and 2. While maintenance is
    // allowed the remote item is that level plus one, so 5 gives 6. The hub hears the same number,
    // except that for level 5, which it has no status for, it hears 1. When not allowed, the hub
    // hears 1 and the remote item is 0 whatever the words say.
    const Case cases[] = {
        {true, 2, 1, maintenance(3), "3"},     {true, 1, 2, maintenance(3), "3"},
        {true, 0, 1, maintenance(2, 42), "2"}, {true, 0, 0, maintenance(1), "1"},
        {true, 5, 0, maintenance(1), "6"},     {false, 2, 1, maintenance(1), "0"},
        {false, 0, 0, maintenance(1), "0"},
    };
    for (const Case& c : cases) {
        // Every row gets a module of its own, because the caution level and the maintenance items
        // of one row would otherwise carry over into the next.
        auto fresh = std::make_shared<TestSorn<PrinterStatus, SornService>>();
        auto part = partOf<SornService>(*fresh);
        auto client = std::make_shared<StatusRecorder>("row", fresh->getActiveObject());
        partOf<PrinterStatus>(*fresh)->registerClient("row", client);
        settle();
        part->setEngineMaintenanceEnabled(c.allowed);
        // Allowing maintenance can set the remote item too, so the calls made up to here are
        // dropped and only the event's own call is compared.
        connector_testing::reset();
        part->eventOpmntCautionInfo(message(0x622, sim::words({c.word0, c.word1})));
        settle();
        EXPECT_EQ(client->texts(), std::vector<std::string>{c.hub})
            << c.allowed << " " << c.word0 << " " << c.word1;
        EXPECT_EQ(remoteItems(), std::vector<std::string>{"setMaintenanceItemState("
                                                          "OperatorMaintenanceRequired, " +
                                                          c.remote + ")"});
    }
}

TEST_F(SornServiceTest, AllowingAtAnUnknownLevelSetsTheRemoteItemToZero) {
    // Level 5 arrives while maintenance is not allowed yet. Allowing it afterwards gives 0, unlike
    // the table above, where the same level arriving while allowed gives 6.
    service->eventOpmntCautionInfo(message(0x622, sim::words({5, 0})));
    connector_testing::reset();
    service->setEngineMaintenanceEnabled(true);
    service->setEngineMaintenanceEnabled(true);  // no change: nothing set
    EXPECT_EQ(remoteItems(),
              std::vector<std::string>{"setMaintenanceItemState(OperatorMaintenanceRequired, 0)"});
}

TEST_F(SornServiceTest, MaintenanceAggregateIsTheLargestItem) {
    // The hub hears the largest value over all items after each call. Item 0x10000 at 2 gives 2,
    // and 0x2D0 at 3 gives 3. When 0x2D0 falls back to 1, the other item still holds the result at
    // 2, and only resetting that one as well brings it to 1.
    service->setMaintenance(0x10000, 2);
    service->setMaintenance(0x2D0, 3);
    service->setMaintenance(0x2D0, 1);
    // From here on the traces belong to the last two calls only: one for a key that was never
    // raised, one for a key that was.
    capture->clear();
    // An absent key: no trace, but the hub still hears the aggregate.
    service->setMaintenance(0x1234, 1);
    service->setMaintenance(0x10000, 1);
    settle();
    EXPECT_EQ(recorder->texts(),
              (std::vector<std::string>{maintenance(2, 42), maintenance(3), maintenance(2, 42),
                                        maintenance(2, 42), maintenance(1)}));
    EXPECT_TRUE(capture->tracesContaining("suid=0x1234").empty());
    EXPECT_EQ(capture->tracesContaining("Resetting maintenance required item suid=0x10000").size(),
              1u);
}

// Converted as atoi does: leading blanks, a sign and the digits that follow, 0 without digits;
// a text that is not a whole number is traced.
TEST_F(SornServiceTest, FlipRingThresholdIsConvertedAsAtoiDoes) {
    struct Case {
        const char* value;  // nullptr: not set
        int threshold;
        bool warned;
    };
    // Blanks in front and a sign are part of a number and are not traced. "12x" and "1e3" stop at
    // the first character that is no digit, giving 12 and 1. 2147483648 is one too large for an
    // int and becomes the largest int, and the value below the smallest int is held at that one.
    const Case cases[] = {
        {nullptr, 1000000, false},
        {"10", 10, false},
        {"0", 0, false},
        {"2147483647", 2147483647, false},
        {" 7", 7, false},
        {"+7", 7, false},
        {"-5", -5, false},
        {"abc", 0, true},
        {"12x", 12, true},
        {"", 0, true},
        {"1e3", 1, true},
        {"2147483648", 2147483647, true},
        {"-2147483649", -2147483647 - 1, true},
    };
    for (const Case& c : cases) {
        if (c.value == nullptr) {
            unsetenv("FLIPRING_THRESHOLD");
        } else {
            setenv("FLIPRING_THRESHOLD", c.value, 1);
        }
        capture->clear();
        // The function is called directly and reads the environment at each call, so no new part
        // is needed for a row.
        EXPECT_EQ(SornService::flipRingThreshold(), c.threshold) << (c.value ? c.value : "unset");
        EXPECT_EQ(capture->tracesContaining("FLIPRING_THRESHOLD").size(), c.warned ? 1u : 0u)
            << (c.value ? c.value : "unset");
    }
}

TEST_F(SornServiceTest, NonNumericFlipRingThresholdIsZero_EveryPositiveCountRaisesTheItem) {
    setenv("FLIPRING_THRESHOLD", "many", 1);
    onActiveObject([&] {
        // The item is raised only above the threshold, not at it: with threshold 0, a count of 0
        // gives status 1 and a count of 1 gives status 2.
        service->flipRingsChanged(0, true);
        service->flipRingsChanged(1, true);
    });
    settle();
    EXPECT_EQ(recorder->texts(), (std::vector<std::string>{maintenance(1), maintenance(2, 42)}));
    EXPECT_EQ(capture->tracesContaining("Flip ring threshold = 0").size(), 2u);
    EXPECT_EQ(
        capture->tracesContaining("FLIPRING_THRESHOLD 'many' is not a whole number: threshold 0")
            .size(),
        2u);
}

TEST_F(SornServiceTest, FlipRingsAboveTheThresholdRaiseTheStackerItem) {
    // The variable is unset here, so the threshold is the default 1000000. That count itself is
    // still fine and one more raises the item. The count of 5 with the other flag raises nothing,
    // but the hub hears 2 again because the first item is still up.
    onActiveObject([&] {
        service->flipRingsChanged(1000000, true);
        service->flipRingsChanged(1000001, true);
        service->flipRingsChanged(5, false);
    });
    // Takes effect at the next call. 5 is now above 4, so the second item is raised too, and the
    // aggregate stays at 2.
    setenv("FLIPRING_THRESHOLD", "4", 1);
    onActiveObject([&] { service->flipRingsChanged(5, false); });
    settle();
    EXPECT_EQ(recorder->texts(),
              (std::vector<std::string>{maintenance(1), maintenance(2, 42), maintenance(2, 42),
                                        maintenance(2, 42)}));
    EXPECT_EQ(capture->tracesContaining("Add/Update maintenance required item suid=0x10000").size(),
              1u);
    EXPECT_EQ(capture->tracesContaining("Add/Update maintenance required item suid=0x10001").size(),
              1u);
}

TEST_F(SornServiceTest, CoverNotifiesOnlyOnAChange) {
    connect();
    auto& engine = sim::Engine::instance();
    // The bit 0x40 of the first byte decides. 0xBF has every bit but that one and changes nothing
    // at the start; 0x40 reports true; 0x41 and 0xFF have the bit as well and are silent; the
    // first 0x00 reports false and the second is no change.
    for (std::uint8_t first : {0xBF, 0x40, 0x41, 0xFF, 0x00, 0x00}) {
        engine.injectEvent(0x250, eightBytes(first));
    }
    settle();
    EXPECT_EQ(recorder->texts(),
              (std::vector<std::string>{"coverStatusChanged(true)", "coverStatusChanged(false)"}));
}

TEST_F(SornServiceTest, FixingBeltRaisesAndClearsItsItems) {
    connect();
    // Drops the call that opening the session makes for the other remote item, so only the belt's
    // own calls are compared.
    connector_testing::reset();
    auto& engine = sim::Engine::instance();
    // A belt value of 1 raises both the hub's status and the remote item to 2. The value 0 takes
    // the hub back to 1, the lowest status, and the remote item to 0.
    engine.injectEvent(0x2D0, fixInformation(1));
    engine.injectEvent(0x2D0, fixInformation(0));
    settle();
    EXPECT_EQ(recorder->texts(), (std::vector<std::string>{maintenance(2, 42), maintenance(1)}));
    EXPECT_EQ(remoteItems(),
              (std::vector<std::string>{"setMaintenanceItemState(CleanFixingPressureBelt, 2)",
                                        "setMaintenanceItemState(CleanFixingPressureBelt, 0)"}));
}

TEST_F(SornServiceTest, BootromLineReachesTheHub) {
    connect();
    // The text has 20 characters including the line end, so the payload is 24 bytes with 20 in
    // byte 0. The hub gets the line without the closing carriage return and line feed.
    sim::Engine::instance().injectEvent(0x5700, bootromPayload("DLM,+++ REBOOT +++\r\n"));
    settle();
    EXPECT_EQ(recorder->texts(),
              std::vector<std::string>{"bootromMessageReceived(DLM,+++ REBOOT +++)"});
}

TEST_F(SornServiceTest, SetDataAsksAgainOnlyForTheOpemantAddress) {
    connect();
    // Counted first, so that only requests caused by the events below are judged.
    const std::size_t before = serviceRequests().size();
    auto& engine = sim::Engine::instance();
    // The first event starts with 3 and carries the maintenance address in words 4 to 7, so the
    // service asks again; the 9s in words 1 and 2 do not matter. The second has 0x1C6 as its last
    // address word, and the third starts with 2 and not 3, so neither leads to a request.
    engine.injectEvent(0x7E0, sim::words({3, 9, 9, 8, 0x1, 0x5, 0x1, 0x1C5, 0, 0}));
    engine.injectEvent(0x7E0, sim::words({3, 0, 0, 8, 0x1, 0x5, 0x1, 0x1C6, 0, 0}));
    engine.injectEvent(0x7E0, sim::words({2, 0, 0, 8, 0x1, 0x5, 0x1, 0x1C5, 0, 0}));
    settle();
    EXPECT_EQ(serviceRequests().size(), before + 1);
}

TEST_F(SornServiceTest, EventSizesAreCheckedBeforeTheyAreRead) {
    struct Case {
        std::function<void(SornService&)> deliver;
        const char* fatal;
    };
    // The handlers are called directly and there is no settle(), so each check has to be made at
    // once on the calling thread. Sizes on both sides of 20 are tried for the set-data event. The
    // fix information needs the word at byte 14, so 15 bytes cut it in half, and three bytes are
    // less than the four in front of a bootrom text.
    const Case cases[] = {
        {[](SornService& s) {
             s.eventOpmntCautionInfo(message(0x622, {1, 0, 2}));
         },
         "Invalid size for YS_OPMNT_CAUTION_INFO"},
        {[](SornService& s) { s.eventSetData(message(0x7E0, sim::Bytes(19, 0))); },
         "Invalid datasize for YS_SETDATA: 19 != 20"},
        {[](SornService& s) { s.eventSetData(message(0x7E0, sim::Bytes(22, 0))); },
         "Invalid datasize for YS_SETDATA: 22 != 20"},
        {[](SornService& s) { s.eventFixInf(message(0x2D0, sim::Bytes(15, 0))); },
         "Invalid size for YS_FIXINF_1"},
        {[](SornService& s) {
             s.eventBootrom(message(0x5700, {1, 0, 0}));
         },
         "Invalid size for bootrom message"},
    };
    for (const Case& c : cases) {
        EXPECT_DEATH(c.deliver(*service), c.fatal);
    }
}

// One byte short of the eight a cover event has. It goes through the engine's subscription, so the
// module must be connected first and the child process must settle for the event to be handled.
TEST_F(SornServiceTest, CoverEventOfAnotherSizeIsFatal) {
    connect();
    EXPECT_DEATH(
        {
            sim::Engine::instance().injectEvent(0x250, sim::Bytes(7, 0));
            zyn::testkit::settle();
        },
        "Invalid size for YS_COVER");
}

TEST_F(SornServiceTest, ConcurrentCautionFixInfoAndCoverEventsKeepTheAggregateConsistent) {
    // Without this the caution events would leave the aggregate alone, as the table of caution
    // levels shows, and only the belt would compete for it.
    service->setEngineMaintenanceEnabled(true);
    // The last round has i = 199. 199 % 3 is 1, so the last caution level is 1, and 199 % 2 is 1,
    // so the belt ends up raised.
    constexpr int kRounds = 200;
    std::thread caution([&] {
        for (int i = 0; i < kRounds; ++i) {
            service->eventOpmntCautionInfo(
                message(0x622, sim::words({static_cast<std::uint16_t>(i % 3), 0})));
        }
    });
    std::thread fixing([&] {
        for (int i = 0; i < kRounds; ++i) {
            service->eventFixInf(message(0x2D0, fixInformation(static_cast<std::uint16_t>(i % 2))));
        }
    });
    std::thread cover([&] {
        for (int i = 0; i < kRounds; ++i) {
            // The calls alternate and begin with true, while a new part starts at false. Every one
            // of the 200 calls is therefore a change and has to be reported.
            service->coverStateChanged(i % 2 == 0);
        }
    });
    // All threads must have ended before settle(), or further reports could still be queued after
    // it returns.
    caution.join();
    fixing.join();
    cover.join();
    settle();
    // Last caution level 1 (status 2) and last belt 1 (status 2): the hub last hears 2.
    std::string lastMaintenance;
    int coverChanges = 0;
    for (const auto& e : recorder->texts()) {
        if (e.rfind("maintenanceRequired", 0) == 0) {
            lastMaintenance = e;
        } else {
            // Everything that is not a maintenance report counts as a cover change, so an
            // unexpected notification would spoil the number too.
            ++coverChanges;
        }
    }
    EXPECT_EQ(lastMaintenance, maintenance(2, 42));
    EXPECT_EQ(coverChanges, kRounds);
}

TEST_F(SornServiceTest, TonerEjectSendsTheColourBitAndCompletesFromTheReply) {
    struct Case {
        int colour;
        std::uint8_t bit;
        sim::Bytes reply;  // empty: the request fails
        const char* outcome;
        const char* trace;
    };
    // The bits do not follow the order of the colour values: 3 is sent as 0x01, 0 as 0x02, 1 as
    // 0x04 and 2 as 0x08. A reply must have twelve bytes with 0 in its last word to be a success;
    // a 1 there is a refusal, and four bytes are a size mismatch.
    const Case cases[] = {
        {3, 0x01, sim::words({0, 0, 0, 0, 0, 0}), "true", nullptr},
        {0, 0x02, sim::words({0, 0, 0, 0, 0, 1}), "false", "Failure reported by engine"},
        {1, 0x04, sim::words({0, 0}), "false", "Unexpected reply, datasize mismatch"},
        {2, 0x08, {}, "false", nullptr},
    };
    connect();
    auto& engine = sim::Engine::instance();
    for (const Case& c : cases) {
        capture->clear();
        auto result = std::make_shared<AsyncResult>();
        hub->openTonerBottleCover(static_cast<pelki::Cmyk>(c.colour), result);
        settle();
        const auto pending = engine.pendingRequests();
        // The simulated engine leaves this command open when no rule is set for it, so the test
        // can inspect it and then end it as the row says.
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(pending[0].messageClass, 0x100);
        EXPECT_EQ(pending[0].messageId, 3);
        EXPECT_EQ(pending[0].bytes, (sim::Bytes{c.bit, 0, 0, 0}));
        if (c.reply.empty()) {
            engine.fail(pending[0].seq);
        } else {
            engine.answer(pending[0].seq, c.reply);
        }
        settle();
        EXPECT_EQ(result->outcomes.entries(), std::vector<std::string>{c.outcome});
        if (c.trace != nullptr) {
            EXPECT_EQ(capture->tracesContaining(c.trace).size(), 1u);
        }
    }
}

// The colours run from 0 to 3, so 4 is the first value without a bit. It is only found out on the
// active object, and the child process therefore has to settle.
TEST_F(SornServiceTest, TonerEjectOfAnUnknownColourIsFatal) {
    connect();
    EXPECT_DEATH(
        {
            hub->openTonerBottleCover(static_cast<pelki::Cmyk>(4), std::make_shared<AsyncResult>());
            zyn::testkit::settle();
        },
        "undefined toner color");
}

TEST_F(SornServiceTest, RequestsWithoutASessionCompleteAsFailed) {
    auto result = std::make_shared<AsyncResult>();
    hub->openTonerBottleCover(static_cast<pelki::Cmyk>(0), result);
    // The clock update is run on the active object, while the eject goes through the hub from the
    // test's own thread.
    onActiveObject([&] { service->sendDateTime(); });
    settle();
    // The result object must be completed although nothing was sent, or whoever waits for it would
    // never be told.
    EXPECT_EQ(result->outcomes.entries(), std::vector<std::string>{"false"});
    EXPECT_EQ(capture->tracesContaining("No engine session: toner bottle eject not sent").size(),
              1u);
    EXPECT_EQ(capture->tracesContaining("No engine session: SetDateTime not sent").size(), 1u);
    EXPECT_TRUE(serviceRequests().empty());
}

TEST_F(SornServiceTest, ForwardedRowsReachTheService) {
    // Nothing to do on this engine: the service only traces that it was asked, on the caller's
    // thread.
    capture->clear();
    hub->requestFixingUnitInformation();
    // Checked before settle(), which shows that the call was forwarded and traced at once, on the
    // thread of the caller.
    EXPECT_EQ(
        capture->tracesContaining("Fixing unit information: nothing to ask on this engine").size(),
        1u);
    settle();
    EXPECT_TRUE(serviceRequests().empty());
    // An eject without a result object breaks the caller's contract, on the caller's thread.
    EXPECT_DEATH(hub->openTonerBottleCover(static_cast<pelki::Cmyk>(0), nullptr),
                 "11504.*openTonerBottleCover without a result");
    // These end the process in the call itself, so the statements need no settle().
    EXPECT_DEATH(hub->forceTremoLogout(), "Not implemented for this type of engine");
    EXPECT_DEATH(hub->setTremoPassword(7), "Not implemented for this type of engine");
    EXPECT_DEATH(hub->setPartState(1, 2), "Not implemented for this type of engine");
}

TEST_F(SornServiceTest, FixingUnitInformationReachesTheHub) {
    pelki::PartStateInfo state;
    state.setState(4);
    service->notifyFixingUnitInformationChanged("Fuser", state);
    settle();
    EXPECT_EQ(recorder->texts(), std::vector<std::string>{"partStateChanged(Fuser, state 4)"});
}

TEST_F(SornServiceTest, DateAndTimeAtAFixedTime) {
    struct Case {
        int year, month, day, hour, minute, second;
        const char* text;
    };
    // Every field but the year is two digits, zero-padded when it is a single one.
    const Case cases[] = {
        {2027, 3, 4, 5, 6, 7, "2027/03/0405:06:07TIMEZONE=GMT::0::"},
        {2030, 1, 9, 0, 0, 0, "2030/01/0900:00:00TIMEZONE=GMT::0::"},
        {2026, 12, 19, 13, 45, 7, "2026/12/1913:45:07TIMEZONE=GMT::0::"},
    };
    unsigned char value[SornService::kDateTimeSize];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        zyn::iface::clock::testing::fix(c.year, c.month, c.day, c.hour, c.minute, c.second);
        // Fills the buffer with something other than zero, so that the loop below can tell whether
        // the rest after the text was really cleared.
        std::fill(std::begin(value), std::end(value), 0xAA);
        ASSERT_TRUE(SornService::formatDateTime(value));
        const std::string text = c.text;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(value), text.size()), text);
        for (std::size_t i = text.size(); i < SornService::kDateTimeSize; ++i) {
            EXPECT_EQ(value[i], 0) << i;
        }
    }

    connect();
    // The clock still stands at the last row's time, so `value` already holds the bytes that the
    // request must carry.
    onActiveObject([&] { service->sendDateTime(); });
    settle();
    const auto requests = serviceRequests();
    ASSERT_FALSE(requests.empty());
    const sim::Request& r = requests.back();
    EXPECT_EQ(r.messageId, 0x3F0);
    // 24 bytes of head and 62 bytes of text field make 86.
    ASSERT_EQ(r.size, 86u);
    // The update marker 0xFFFE stands at byte 16 and the size 0x3E, which is 62, at byte 18. Four
    // zero bytes follow before the value begins at byte 24.
    const sim::Bytes head = {0xfd, 0xff, 0x04, 0x00, 0x02, 0x00, 0x02, 0x00,
                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0xfe, 0xff, 0x3e, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(sim::Bytes(r.bytes.begin(), r.bytes.begin() + 24), head);
    EXPECT_EQ(sim::Bytes(r.bytes.begin() + 24, r.bytes.end()), sim::Bytes(value, value + 62));
    EXPECT_EQ(capture->tracesContaining("Set time result: Marker=ffff size=0: OK").size(), 1u);
}

TEST_F(SornServiceTest, ClockThatCannotBeReadSkipsTheUpdate) {
    zyn::iface::clock::testing::fail();
    connect();
    // Taken after connecting, so that requests made by the connection itself do not count.
    const std::size_t before = serviceRequests().size();
    onActiveObject([&] { service->sendDateTime(); });
    settle();
    EXPECT_EQ(serviceRequests().size(), before);
    EXPECT_EQ(capture->tracesContaining("could not convert calendar time to local time").size(),
              1u);
}

class SornServiceLanguageTest : public SornServiceTest {
protected:
    void SetUp() override {
        SornServiceTest::SetUp();
        sim::Engine::instance().setSetting(kOpemantAddress, {0, 0});
    }

    // The controller's language changes to `language`; the notification comes from the
    // configuration's own thread.
    void change(int language) {
        sct::setLanguage(Language(language));
        // Setting the language alone tells nobody. The service hears of it through this
        // notification and does its work on the active object, so settle() is needed before the
        // requests are read.
        sct::notifyControllerConfigChanged();
        settle();
    }

    // The language requests sent, as "list" or "select <code>"; a request to the language
    // addresses whose bytes are not the whole inquiry or update is "malformed".
    std::vector<std::string> languageRequests() const {
        // The list inquiry: head, address 0x1, 0x24, 0x3, the inquiry marker, size 0.
        const sim::Bytes list = sim::words({0xFFFD, 6, 0x1, 0x24, 0x3, 0, 0, 0, 0xFFFF, 0});
        std::vector<std::string> found;
        for (const auto& r : serviceRequests()) {
            // Word 3 is the second word of the address, after the two words of the head and the
            // first address word. It is 0x24 for both language addresses and 0x5 for the
            // maintenance inquiry, which is skipped here.
            if (r.messageClass != 0x100 || sim::wordAt(r.bytes, 3) != 0x24) {
                continue;
            }
            if (r.messageId == 0x2F0 && r.size == 20u && r.bytes == list) {
                found.push_back("list");
                continue;
            }
            // The selection: head, address 0x1, 0x24, 0x2, the update marker, size 2, four zero
            // bytes, then the code at byte 24.
            const std::uint16_t code = sim::wordAt(r.bytes, 12);
            const sim::Bytes select =
                sim::words({0xFFFD, 6, 0x1, 0x24, 0x2, 0, 0, 0, 0xFFFE, 2, 0, 0, code});
            if (r.messageId == 0x3F0 && r.size == 26u && r.bytes == select) {
                found.push_back("select " + std::to_string(code));
                continue;
            }
            found.push_back("malformed");
        }
        return found;
    }

    void engineLists(std::initializer_list<std::uint16_t> codes) {
        // The code 30 ends a list where it is given: the service does not read what comes after
        // it. The tests also leave it out or put it first.
        sim::Engine::instance().setSetting(kLanguageListAddress, sim::words(codes));
    }
};

TEST_F(SornServiceLanguageTest, ConnectLanguageIsNotSentAndAChangeSelectsAListedCode) {
    sct::setLanguage(Language(5));
    // Offers the codes 6, 11 and 1; the 2 stands behind the end marker.
    engineLists({6, 11, 1, 30, 2});
    connect();
    change(5);  // what connect read: nothing to do
    EXPECT_TRUE(languageRequests().empty());
    change(14);  // code 11, listed
    change(4);   // code 1
    change(9);   // code 5, not listed: the fallback
    change(9);   // seen already
    // The list is asked for once, at the first real change, and then kept. Language 14 has code 11
    // and language 4 has code 1. Language 9 has code 5, which is not offered, so the fallback 1 is
    // sent. The second change to 9 sends nothing.
    EXPECT_EQ(languageRequests(),
              (std::vector<std::string>{"list", "select 11", "select 1", "select 1"}));
    EXPECT_EQ(sim::Engine::instance().getSetting(kLanguageSelectAddress), sim::words({1}));
    EXPECT_EQ(capture->tracesContaining("QueryLanguages result: Marker=ffff size=10: OK").size(),
              1u);
    EXPECT_EQ(capture->tracesContaining("Davix supported language: 11 (Language(14))").size(), 1u);
}

TEST_F(SornServiceLanguageTest, AFirstChangeToThreeIsSent) {
    sct::setLanguage(Language(5));
    engineLists({1, 30});
    connect();
    // What counts as already seen is the language read at connect, here 5. If the service started
    // from a fixed 3 instead, this change would be missed.
    change(3);
    EXPECT_EQ(languageRequests(), (std::vector<std::string>{"list", "select 1"}));
}

TEST_F(SornServiceLanguageTest, ErrorReplyLeavesTheListEmptyAndTheNextChangeAsksAgain) {
    connect();  // language 3; the engine has no list yet: error marker
    change(14);
    // After an error reply no selection is sent, not even the fallback, and the language 14 is not
    // sent later either. The next change starts over with a new inquiry.
    EXPECT_EQ(languageRequests(), std::vector<std::string>{"list"});
    EXPECT_EQ(capture->tracesContaining("QueryLanguages result: Marker=fff0").size(), 1u);
    engineLists({8, 30});
    change(12);  // code 8
    EXPECT_EQ(languageRequests(), (std::vector<std::string>{"list", "list", "select 8"}));
}

TEST_F(SornServiceLanguageTest, EmptyOrUnendedListsAndUnknownCodes) {
    // The end marker comes first, so the list is valid but empty. Unlike an error reply, this
    // still selects the fallback 1.
    engineLists({30, 11});
    connect();
    change(14);  // empty list: fallback, and the next change asks again
    EXPECT_EQ(languageRequests(), (std::vector<std::string>{"list", "select 1"}));
    // Code 15 is traced as unknown and skipped, and the reading goes on to find 8.
    engineLists({15, 8});  // no end marker: read to the end; 15 has no language
    change(12);            // code 8
    EXPECT_EQ(languageRequests(),
              (std::vector<std::string>{"list", "select 1", "list", "select 8"}));
    EXPECT_EQ(capture->tracesContaining("Davix supported language: 15 (unknown)").size(), 1u);
}

TEST_F(SornServiceLanguageTest, LanguageRepliesWithoutTheirWordsTakeTheFailurePath) {
    connect();
    auto& engine = sim::Engine::instance();
    // Switched off after connecting, so the test can hand in replies that are cut short.
    engine.setAutoAnswer(false);
    sct::setLanguage(Language(14));
    sct::notifyControllerConfigChanged();
    settle();
    auto pending = engine.pendingRequests();
    ASSERT_EQ(pending.size(), 1u);
    // Only the marker, two bytes: it reads as accepted, but the size word that should follow is
    // missing.
    engine.answer(pending[0].seq, sim::words({0xFFFF}));  // marker without its size word
    settle();
    EXPECT_EQ(
        capture->tracesContaining("QueryLanguages result: Marker=ffff without size: FAILED").size(),
        1u);
    // No selection went out, so a list that could not be read is treated as a failed inquiry.
    EXPECT_TRUE(engine.pendingRequests().empty());
    EXPECT_DEATH(
        {
            sct::setLanguage(Language(12));
            sct::notifyControllerConfigChanged();
            zyn::testkit::settle();
            engine.answer(engine.pendingRequests().at(0).seq, {0xFF});
            zyn::testkit::settle();
        },
        "QueryLanguages reply too short: 1 bytes");
}

TEST_F(SornServiceLanguageTest, LanguageWorkRunsOnTheActiveObjectAndASecondPartStartsAfresh) {
    sct::setLanguage(Language(5));
    engineLists({11, 30});
    connect();
    change(14);
    EXPECT_EQ(languageRequests(), (std::vector<std::string>{"list", "select 11"}));
    std::thread::id activeObjectThread;
    onActiveObject([&] { activeObjectThread = std::this_thread::get_id(); });
    for (const auto& r : serviceRequests()) {
        // Covers both the list inquiry and the selection, so neither is sent from the thread that
        // announces the change.
        EXPECT_EQ(r.thread, activeObjectThread) << std::hex << r.messageId;
    }
    disconnectPhase(*sorn);
    // The module is already disconnected, so TearDown must leave it alone.
    connected = false;

    // Another engine service, as in a second module object: what it last saw is what it read at
    // its own connect (language 3), not the first part's 14, so the change to 14 is sent again.
    auto second = std::make_shared<TestSorn<PrinterStatus, SornService>>();
    // Has to be set before the second module connects, because the service reads its starting
    // language then.
    sct::setLanguage(Language(3));
    connectPhase(*second);
    change(14);
    // The engine keeps the requests of both modules. The second inquiry shows that the list is not
    // shared between parts, and the second selection shows the same for the last language seen.
    EXPECT_EQ(languageRequests(),
              (std::vector<std::string>{"list", "select 11", "list", "select 11"}));
    disconnectPhase(*second);
}

TEST_F(SornServiceLanguageTest, DisconnectReleasesThePart) {
    connect();
    EXPECT_EQ(sct::controllerConfigClientCount(), 1);
    // A weak pointer does not keep the part alive, so it can tell at the end whether anyone else
    // still does.
    std::weak_ptr<SornService> watch = service;
    disconnectPhase(*sorn);
    connected = false;
    EXPECT_EQ(sct::controllerConfigClientCount(), 0);
    // A change after disconnect reaches nobody.
    EXPECT_EQ(sct::notifyControllerConfigChanged(), 0);
    service.reset();
    hub.reset();
    // The fixture's own references are all gone now. If the part still existed, something outside
    // the module would be holding it, such as its registration with the configuration. TearDown
    // does not touch the empty pointer, because `connected` is false.
    sorn.reset();
    EXPECT_TRUE(watch.expired());
}

// The hub's initialization sets the engine clock before it confirms.
class SornServiceInitializeTest : public PlatformTest {
protected:
    void TearDown() override {
        // There is no flag here as in the other fixtures, so every test of this class has to
        // create the module.
        sorn->disconnectModule([] {});
        PlatformTest::TearDown();
        sct::reset();
        zyn::iface::clock::testing::useRealClock();
    }
    std::shared_ptr<TestSorn<PrinterStatus, EngineInfo, SornService, SornPnP, ProxySettings>> sorn;
};

class InitializationWaiter : public IPrinterInitializationClient {
public:
    void unconfigurationComplete() override {}
    // Looks through the requests at the moment of the confirmation. A clock update that came later
    // would not be counted, which is how the order is checked.
    void initializationComplete() override {
        // The clock update has been sent by then.
        for (const auto& r : sim::Engine::instance().requests()) {
            if (r.session == part_name::SornService && r.size == 86) {
                ++clockSentFirst;
            }
        }
        ++initialized;
    }
    // Atomic, since the confirmation may come on a thread other than the one that reads the
    // counters.
    std::atomic<int> initialized{0};
    std::atomic<int> clockSentFirst{0};
};

TEST_F(SornServiceInitializeTest, DateAndTimeAreSentOncePerInitialization) {
    sct::reset();
    zyn::iface::clock::testing::fix(2026, 12, 19, 13, 45, 7);
    sim::Engine::instance().setProductName("QRN L99");
    sorn = std::make_shared<
        TestSorn<PrinterStatus, EngineInfo, SornService, SornPnP, ProxySettings>>();
    connectPhase(*sorn);
    auto client = std::make_shared<InitializationWaiter>();
    partOf<PrinterStatus>(*sorn)->initialize(client);
    sim::Engine::instance().injectEvent(0x20, sim::words({1, 0}));
    settle();
    EXPECT_EQ(client->initialized, 1);
    // Exactly 1 means that the update had gone out by the time of the confirmation, and that it
    // had gone out once.
    EXPECT_EQ(client->clockSentFirst, 1);
    // Reporting the completion again must not set the clock a second time. The loop below counts
    // by size over all sessions and still has to find one update.
    partOf<PrinterStatus>(*sorn)->reportInitializationComplete();
    settle();
    int clockUpdates = 0;
    for (const auto& r : sim::Engine::instance().requests()) {
        clockUpdates += r.size == 86 ? 1 : 0;
    }
    EXPECT_EQ(clockUpdates, 1);
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
