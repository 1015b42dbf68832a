// The stacker counters: what is read when, the exact inquiries, the replies passed on, and the
// periodic cycle on the manual clock.
#include "parts/service/sorn_counters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/iengine_state_listener.h"
#include "hub/printerstatus.h"
#include "module_fixture.h"
#include "parts/service/sorn_service.h"
#include "systemconfig/testing.h"

namespace zyn::tamsel::pelk_davix::test {
namespace {

namespace sct = zyn::iface::systemconfig::testing;
namespace ts = zyn::iface::timeservice::testing;

// Looks the part up by its own NAME and casts it down. The result is null when the module holds no
// such part or one of another type.
template <typename T>
std::shared_ptr<T> partOf(Sorn& sorn) {
    return std::dynamic_pointer_cast<T>(sorn.get(T::NAME));
}

// The two settings that the reply test gives values to. Their last words, 0x208 and 0x1000, are
// the first entries of kUsageOrder and kAdjustmentOrder, so each answers the first inquiry of its
// group.
const sim::Address kFlipRingAddress = {0x1, 0x7, 0xF, 0x208};
const sim::Address kOffsetAddress = {0x4, 0x3, 0x1000};

// Little-endian, as the replies carry values. The cast to unsigned comes first so that the shifts
// are well defined for negative numbers: -2 becomes FE FF FF FF.
sim::Bytes int32Bytes(std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// The last address word of each counter inquiry, in the order sent.
std::vector<std::uint16_t> counterReads() {
    std::vector<std::uint16_t> found;
    for (const auto& r : sim::Engine::instance().requests()) {
        if (r.session == part_name::SornCounters) {
            // Word 1 holds the address length in bytes and the address starts at word 2, so its
            // last word is at 1 + count. With a length of 6, count is 3 and word 4 is read, 0x1000
            // for the offset address.
            const std::size_t count = sim::wordAt(r.bytes, 1) / 2;
            found.push_back(sim::wordAt(r.bytes, 1 + count));
        }
    }
    return found;
}

const std::vector<std::uint16_t> kUsageOrder = {0x208, 0x3E, 0x3F, 0x40, 0x41,
                                                0x42,  0x43, 0x44, 0x45};
const std::vector<std::uint16_t> kAdjustmentOrder = {0x1000, 0x1001};

std::vector<std::uint16_t> concat(std::initializer_list<std::vector<std::uint16_t>> parts) {
    std::vector<std::uint16_t> all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

class SornCountersTest : public PlatformTest {
protected:
    // The module is not built here: each test first chooses its options and passes them to
    // start().
    void SetUp() override {
        PlatformTest::SetUp();
        sct::reset();
    }

    void TearDown() override {
        if (connected) {
            disconnectPhase(*sorn);
        }
        // Whatever the engine state was, the cycle ends at the next expiry after the session
        // closed.
        ts::advance(SornCounters::kPeriodMs);
        settle();
        PlatformTest::TearDown();
        sct::reset();
    }

    // The options are set before the parts are constructed, and the recorder is registered before
    // the connect phase, so that nothing reported while connecting is missed. Connecting alone
    // reads no counters; a test has to fire the connection report or change an engine state.
    void start(const std::vector<std::string>& options) {
        sct::setOptions(options);
        sorn = std::make_shared<TestSorn<PrinterStatus, SornService, SornCounters>>();
        counters = partOf<SornCounters>(*sorn);
        recorder = std::make_shared<StatusRecorder>("test", sorn->getActiveObject());
        partOf<PrinterStatus>(*sorn)->registerClient("test", recorder);
        connectPhase(*sorn);
        connected = true;
    }

    // The part as the connector's engine-state source holds it.
    std::shared_ptr<IEngineStateListener> listener() const {
        // Works only while the session is connected, since the part leaves the list on disconnect.
        // The check on the size does not stop the test, hence the null result for an empty list.
        const auto listeners = connector_testing::engineStateListeners();
        EXPECT_EQ(listeners.size(), 1u);
        return listeners.empty() ? nullptr : listeners[0];
    }

    // One string for each pending timer, name and period together, so a single comparison covers
    // how many are armed, whose they are and for how long.
    std::vector<std::string> timers() const {
        std::vector<std::string> names;
        for (const auto& t : ts::pendingTimers()) {
            names.push_back(t.name + " " + std::to_string(t.milliseconds));
        }
        return names;
    }

    std::shared_ptr<TestSorn<PrinterStatus, SornService, SornCounters>> sorn;
    std::shared_ptr<SornCounters> counters;
    std::shared_ptr<StatusRecorder> recorder;
    // Tells TearDown whether a disconnect is still due. A test that disconnects or drops the
    // module itself must clear it, or TearDown would disconnect a second time or through a null
    // sorn.
    bool connected = false;
};

TEST_F(SornCountersTest, WithoutAStackerNothingIsSentButTheCycleFollowsTheState) {
    start({"X740", "StackerBXT4_3"});
    auto& engine = sim::Engine::instance();
    engine.fireConnected(sorni::ConnectionMode::Normal, part_name::SornCounters);
    settle();
    listener()->printerStateChanged(2);
    settle();
    EXPECT_EQ(timers(), std::vector<std::string>{"SornCounters 30000"});
    ts::advance(SornCounters::kPeriodMs);
    settle();
    EXPECT_EQ(timers(), std::vector<std::string>{"SornCounters 30000"});
    // The change to inactive leaves the armed timer alone; it is the following expiry that finds
    // the engine inactive and does not arm again.
    listener()->printerStateChanged(1);
    settle();
    ts::advance(SornCounters::kPeriodMs);
    settle();
    EXPECT_TRUE(timers().empty());
    EXPECT_TRUE(counterReads().empty());
    // Two, matching the two times the timer is armed: at the change to state 2 and at the first
    // expiry.
    EXPECT_EQ(
        capture->tracesContaining("Engine active, retrieving billing counters periodically").size(),
        2u);
    EXPECT_EQ(
        capture->tracesContaining("Engine not active, retrieving billing counters once").size(),
        1u);
    EXPECT_EQ(capture->tracesContaining("Engine inactive, stopping periodic timer").size(), 1u);
}

TEST_F(SornCountersTest, ConnectionReportSendsTheAdjustmentsThenTheCountersTwiceExactly) {
    start({"X740", "StackerBXT4_2"});
    sim::Engine::instance().fireConnected(sorni::ConnectionMode::Service, part_name::SornCounters);
    settle();
    EXPECT_EQ(counterReads(), concat({kAdjustmentOrder, kUsageOrder, kUsageOrder}));
    std::vector<sim::Request> sent;
    for (const auto& r : sim::Engine::instance().requests()) {
        if (r.session == part_name::SornCounters) {
            sent.push_back(r);
        }
    }
    // Two adjustments and two rounds of nine counters: 2 + 9 + 9. It is an ASSERT because the
    // entries are indexed below.
    ASSERT_EQ(sent.size(), 20u);
    for (const auto& r : sent) {
        EXPECT_EQ(r.messageClass, 0x100);
        EXPECT_EQ(r.messageId, 0x2F1);
        EXPECT_EQ(r.size, 20u);
    }
    // Word 1 is the address length, 6 bytes, followed by the words 4, 3 and 0x1000, low byte
    // first. Zero words fill up the address field, so the size stays 20 bytes for either length:
    // three of them here, two after the four-word address below.
    EXPECT_EQ(sent[0].bytes,
              (sim::Bytes{0xfd, 0xff, 0x06, 0x00, 0x04, 0x00, 0x03, 0x00, 0x00, 0x10,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0x4c, 0x00}));
    // Index 2 is the first usage counter, as the two adjustments go out before it.
    EXPECT_EQ(sent[2].bytes,
              (sim::Bytes{0xfd, 0xff, 0x08, 0x00, 0x01, 0x00, 0x07, 0x00, 0x0f, 0x00,
                          0x08, 0x02, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0x5c, 0x00}));
}

TEST_F(SornCountersTest, RepliesReachTheRemoteAccessSideAndFlipRingsTheService) {
    // In place before the module is built and removed once the replies are handled, so that later
    // tests do not inherit it. The value 101 set below is just above this threshold.
    setenv("FLIPRING_THRESHOLD", "100", 1);
    auto& engine = sim::Engine::instance();
    engine.setSetting(kFlipRingAddress, int32Bytes(101));
    engine.setSetting(kOffsetAddress, int32Bytes(-2));
    start({"StackerBXT4_1"});
    // Drops the calls recorded while connecting, so that the list below holds those of this report
    // alone. It also lets go of the part as a listener, so listener() cannot be used after this.
    connector_testing::reset();
    engine.fireConnected(sorni::ConnectionMode::Normal, part_name::SornCounters);
    settle();
    unsetenv("FLIPRING_THRESHOLD");
    // The other rows are unknown to the engine: answered with the error marker only.
    EXPECT_EQ(connector_testing::callsStartingWith("setCounterValue"),
              (std::vector<std::string>{
                  "setCounterValue(stacker1BXT4, SCorrectionOffset, -2)",
                  "setCounterValue(stacker1BXT4, NofSheetsWithFlipRings_mc, 101)",
                  "setCounterValue(stacker1BXT4, NofSheetsWithFlipRings_mc, 101)"}));
    EXPECT_EQ(recorder->texts(),
              (std::vector<std::string>{"maintenanceRequired({status 2, images 42})",
                                        "maintenanceRequired({status 2, images 42})"}));
    // Twice for a usage counter and once for an adjustment below, because the connection report
    // reads the counters in two rounds but the adjustments in one.
    EXPECT_EQ(
        capture->tracesContaining("Got error on usage counter result 0xfff0 for counter STK_ENTR")
            .size(),
        2u);
    EXPECT_EQ(
        capture
            ->tracesContaining("Got error on adjustment setting result 0xfff0 for setting KEY_RPT")
            .size(),
        1u);
}

// A reply is a marker word, a size word and the value as two words, low word first: 0x1234, 0x0001
// gives 0x00011234, which is 70196. An error marker is judged before the length, so two bytes are
// enough for it, and a value that follows it is ignored. A reply with a good marker but fewer than
// four value bytes gives no value and is not fatal.
TEST_F(SornCountersTest, ReplyValueChecksItsSizeBeforeReading) {
    struct Case {
        sim::Bytes reply;
        std::optional<int> value;
        const char* trace;
    };
    sim::Bytes negative = sim::words({0xFFFF, 4});
    for (std::uint8_t b : int32Bytes(-7)) {
        negative.push_back(b);
    }
    const Case cases[] = {
        {sim::words({0xFFFF, 4, 0x1234, 0x0001}), 0x11234,
         "Received counter value: STK_TOP = 70196"},
        {negative, -7, "Received counter value: STK_TOP = -7"},
        {sim::words({0xFFFF, 4}), std::nullopt, "Reply without value for STK_TOP: 4 bytes"},
        {sim::words({0xFFFF, 4, 1}), std::nullopt, "Reply without value for STK_TOP: 6 bytes"},
        {sim::words({0xFFF0}), std::nullopt, "Got error on usage counter result 0xfff0"},
        {sim::words({0xFFF1, 3, 0, 0}), std::nullopt, "Got error on usage counter result 0xfff1"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that the count of one below cannot be met by the trace of an
        // earlier case.
        capture->clear();
        EXPECT_EQ(SornCounters::replyValue(*message(0x2F1, c.reply),
                                           SornCounters::ReplyKind::UsageCounter, "STK_TOP"),
                  c.value)
            << c.trace;
        EXPECT_EQ(capture->tracesContaining(c.trace).size(), 1u) << c.trace;
    }
    // One byte cannot hold the two-byte marker, and that is fatal for an adjustment as well as for
    // a usage counter.
    EXPECT_DEATH(SornCounters::replyValue(*message(0x2F1, {0xFF}),
                                          SornCounters::ReplyKind::Adjustment, "SC_OFST"),
                 "Invalid size for counter");
}

TEST_F(SornCountersTest, ActiveEngineIsReadEveryPeriodUntilItIsInactive) {
    start({"StackerBXT4_1"});
    listener()->scannerStateChanged(2);
    settle();
    EXPECT_EQ(counterReads(), kUsageOrder);
    EXPECT_EQ(timers(), std::vector<std::string>{"SornCounters 30000"});
    // Still active, timer armed: the change reads nothing extra.
    listener()->printerStateChanged(3);
    settle();
    EXPECT_EQ(counterReads(), kUsageOrder);
    // One millisecond short of the period nothing may be read; the last millisecond then triggers
    // the second round.
    ts::advance(SornCounters::kPeriodMs - 1);
    settle();
    EXPECT_EQ(counterReads(), kUsageOrder);
    ts::advance(1);
    settle();
    EXPECT_EQ(counterReads(), concat({kUsageOrder, kUsageOrder}));
    EXPECT_EQ(timers(), std::vector<std::string>{"SornCounters 30000"});
    // Scanner 0 with printer 3 stays active; printer 1 then makes it inactive: one read now,
    // and the next expiry stops the cycle.
    listener()->scannerStateChanged(0);
    listener()->printerStateChanged(1);
    settle();
    EXPECT_EQ(counterReads(), concat({kUsageOrder, kUsageOrder, kUsageOrder}));
    ts::advance(SornCounters::kPeriodMs);
    settle();
    EXPECT_TRUE(timers().empty());
    // Still three rounds, 27 reads: the expiry that stops the cycle reads nothing.
    EXPECT_EQ(counterReads().size(), 3 * kUsageOrder.size());
}

TEST_F(SornCountersTest, FailedTimerStartsAgainAtTheNextStateChange) {
    start({"StackerBXT4_1"});
    listener()->printerStateChanged(2);
    settle();
    const auto pending = ts::pendingTimers();
    ASSERT_EQ(pending.size(), 1u);
    ASSERT_TRUE(ts::failTimer(pending[0].id));
    settle();
    EXPECT_EQ(capture->tracesContaining("Counter timer failed").size(), 1u);
    EXPECT_TRUE(timers().empty());
    // The printer was active all along, so what matters here is that no timer is armed: the change
    // reads at once and arms a new one. With a timer armed, the same kind of change would read
    // nothing.
    listener()->scannerStateChanged(2);
    settle();
    EXPECT_EQ(timers(), std::vector<std::string>{"SornCounters 30000"});
    EXPECT_EQ(counterReads(), concat({kUsageOrder, kUsageOrder}));
}

TEST_F(SornCountersTest, SessionCloseStopsListeningAndTheCycleEndsAtTheNextExpiry) {
    start({"StackerBXT4_1"});
    listener()->printerStateChanged(2);
    settle();
    disconnectPhase(*sorn);
    connected = false;
    EXPECT_TRUE(connector_testing::engineStateListeners().empty());
    // Taken after the disconnect, so that the round caused by the state change is not mistaken for
    // one at the expiry.
    const std::size_t reads = counterReads().size();
    ts::advance(SornCounters::kPeriodMs);
    settle();
    EXPECT_TRUE(timers().empty());
    EXPECT_EQ(counterReads().size(), reads);
    const auto clients = sct::clients();
    bool disconnected = false;
    // A disconnected client stays in the list with its flag cleared, so the entry is searched for
    // by name and state, not by absence.
    for (const auto& c : clients) {
        disconnected = disconnected || (c.name == "Pelk Sorn counter watcher" && !c.connected);
    }
    EXPECT_TRUE(disconnected);
}

TEST_F(SornCountersTest, TimerOfAPartThatIsGoneDoesNothing) {
    start({"StackerBXT4_1"});
    listener()->printerStateChanged(2);
    settle();
    // The module goes without a disconnect: the engine and the connector let go of the part.
    connected = false;
    // Each holder has to let go: the two pointers here, then the engine and the connector. One
    // left over would keep the part alive, and the expiry would no longer meet a part that is
    // gone.
    sorn.reset();
    counters.reset();
    // Also empties the recorded requests, so the check at the end sees just what the expiry might
    // send.
    sim::Engine::instance().reset();
    connector_testing::reset();
    settle();
    ts::advance(SornCounters::kPeriodMs);
    settle();
    EXPECT_TRUE(sim::Engine::instance().requests().empty());
}

// Only a reply too short for its marker breaks the protocol.
TEST(SornCountersDeathTest, ReplyWithoutItsMarkerIsFatal) {
    // Lengths 0 and 1, both below the two bytes of the marker. replyValue is static, so no module
    // or fixture is needed.
    for (const sim::Bytes& reply : {sim::Bytes{}, sim::Bytes{0xFF}}) {
        SCOPED_TRACE(reply.size());
        EXPECT_DEATH(SornCounters::replyValue(*message(0x2F1, reply),
                                              SornCounters::ReplyKind::UsageCounter, "STK_TOP"),
                     "11504.*Invalid size for counter");
    }
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
