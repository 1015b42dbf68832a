// Dynamic device settings written from the remote-access side: the conversion of each value, the
// update's bytes, the read-back after every reply, and what a change or a reply finds after the
// session has closed.
#include <future>

#include "connector/testing.h"
#include "gate.h"
#include "module_fixture.h"
#include "parts/settings/devicesettings.h"

namespace zyn::tamsel::pelk_davix::test {
namespace {

// Gives each test a connected DeviceSettings module. The tests drive it through part, call
// settle(), then read what reached the simulated engine's request log and which lines were traced.
// A test that disconnects the module itself must reset sorn, because TearDown disconnects whatever
// sorn still holds.
class DeviceSettingsTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        sorn = std::make_shared<TestSorn<DeviceSettings>>();
        // The part is fetched by name from the module and cast to its concrete type, so the tests
        // can call set, get and setGradationAdjustDuringPrinting directly. It is taken before the
        // connect phase, so the same object is watched through connecting and disconnecting.
        part = std::dynamic_pointer_cast<DeviceSettings>(sorn->get(DeviceSettings::NAME));
        connectPhase(*sorn);
    }
    void TearDown() override {
        // Null when the test has already taken the module down and reset it; the disconnect phase
        // then must not run here a second time.
        if (sorn) {
            disconnectPhase(*sorn);
        }
        // The test's own reference goes before the module's, and both go before the base class
        // tears down the platform they ran on.
        part.reset();
        sorn.reset();
        PlatformTest::TearDown();
    }

    // Requests of one kind (update 0x3F0 or inquiry 0x2F0, either id), in order.
    static std::vector<sim::Request> sent(std::uint16_t baseId) {
        std::vector<sim::Request> found;
        for (const auto& r : sim::Engine::instance().requests()) {
            // The low bit of the message id carries the row's flag, so it is masked out before
            // comparing: 0x3F0 and 0x3F1 both count as updates, 0x2F0 and 0x2F1 both as inquiries.
            if ((r.messageId & ~1u) == baseId) {
                found.push_back(r);
            }
        }
        return found;
    }
    // Builds a new list from the engine's log on each call, so a saved result doesn't grow when
    // more requests are sent. The log runs from the start of the test, which is why later tests
    // compare against a count taken beforehand.
    static std::vector<sim::Request> updates() { return sent(0x3F0); }
    static std::vector<sim::Request> inquiries() { return sent(0x2F0); }

    std::shared_ptr<TestSorn<DeviceSettings>> sorn;
    std::shared_ptr<DeviceSettings> part;
};

// The engine value each remote-access value becomes, through the entry's conversion.
struct ConversionCase {
    int entry;
    int remValue;
    // Signed, because a converted value may be negative; the test reinterprets it as 16 unsigned
    // bits before comparing bytes.
    std::int16_t engineValue;
};

// Where a conversion has an edge, the rows sit on it: 199 / 100 must give 1, which rules out
// rounding to nearest, and -250 must give -2, which rules out rounding down to -3. Entry 59 turns
// 0 into 1 and 3 into 0, so a conversion that passed the number through would be caught.
const ConversionCase kConversions[] = {
    {0, 17, 17},      // identity
    {29, -3, -3},     // identity, negative
    {25, 1, 1},       // is one
    {25, 7, 0},       // is one: anything else is 0
    {31, 250, 2},     // divided by 100
    {31, -250, -2},   // truncated toward zero
    {31, 199, 1},     //
    {7, 2, 1},        // low temperature environment mode
    {7, 6, 4},        //
    {27, 15, 0},      // raster
    {28, 11, 5},      //
    {32, 1, 1},       // on/off
    {33, 1, 1},       // drum temperature
    {34, 0, 0},       // on/off
    {35, 2, 2},       // FX mode 2
    {36, 3, 3},       // FX mode
    {39, 0, 1},       // staple priority
    {42, 1, 1},       // colour / black-and-white
    {52, 1, 1},       // stacking priority
    {56, 3, 3},       // reboot log behaviour
    {59, 0, 1},       // energy save mode
    {59, 3, 0},       //
    {61, 11, 14400},  // perfect-binder energy save timer
    {61, 1, 600},     //
};

TEST_F(DeviceSettingsTest, EachValueIsConvertedAndWrittenAsTwoLittleEndianBytes) {
    for (const ConversionCase& c : kConversions) {
        SCOPED_TRACE(::testing::Message() << "entry " << c.entry << " value " << c.remValue);
        part->set(c.entry, c.remValue);
        // The request is looked up only after settling, so that back() is the update of this case
        // and not the one before it.
        settle();
        const sim::Request update = updates().back();
        // An update is 13 words: marker 0xFFFD, address length in bytes, six address words, marker
        // 0xFFFE, value size 2, two zero words and the value. The value is therefore word 12,
        // bytes 24 and 25. The size is asserted first because those bytes are indexed next.
        ASSERT_EQ(update.size, 26u);
        // Going through unsigned keeps the shift from extending the sign: -2 becomes 0xFFFE, whose
        // low byte is 0xFE and high byte 0xFF. Shifting the signed value would give -1, which
        // never equals a byte.
        const auto value = static_cast<std::uint16_t>(c.engineValue);
        EXPECT_EQ(update.bytes[24], value & 0xFF);
        EXPECT_EQ(update.bytes[25], value >> 8);
    }
    // Each set sends exactly one update, even when two neighbouring cases write to the same entry;
    // nothing is merged or repeated.
    EXPECT_EQ(updates().size(), std::size(kConversions));
}

// The two rows differ in flag and in address length, so together they show how both reach the
// wire. Both sets are issued before settling, and the updates must still appear in call order.
TEST_F(DeviceSettingsTest, UpdateCarriesTheRowsAddressAndFlag_ThenTheReadBack) {
    part->set(31, -250);  // DSE_STAPLE_SPACE_ADJUSTMENT, flag 0
    part->set(29, 5);     // DSE_SHIFT_OFFSET, flag 1
    settle();
    const auto sentUpdates = updates();
    ASSERT_EQ(sentUpdates.size(), 2u);
    EXPECT_EQ(sentUpdates[0].messageClass, 0x100);
    EXPECT_EQ(sentUpdates[0].messageId, 0x3F0);
    // The length word counts only the address words in use: 4 bytes for {0x3, 0x13}, although six
    // words are always written and the rest are zero. The last two bytes are -2, from -250 / 100.
    EXPECT_EQ(sentUpdates[0].bytes,
              (sim::Bytes{0xFD, 0xFF, 4, 0,    3,    0, 0x13, 0, 0, 0, 0, 0,    0,
                          0,    0,    0, 0xFE, 0xFF, 2, 0,    0, 0, 0, 0, 0xFE, 0xFF}));
    EXPECT_EQ(sentUpdates[1].messageId, 0x3F1);
    // Three address words make the length 6, and the third, 0x1002, appears low byte first as 2,
    // 0x10. The flag shows only in the message id, 0x3F1 instead of 0x3F0, and not in the bytes.
    EXPECT_EQ(sentUpdates[1].bytes,
              (sim::Bytes{0xFD, 0xFF, 6, 0,    4,    0, 3, 0, 2, 0x10, 0, 0, 0,
                          0,    0,    0, 0xFE, 0xFF, 2, 0, 0, 0, 0,    0, 5, 0}));
    EXPECT_EQ(
        capture
            ->tracesContaining("Sending update DSE_STAPLE_SPACE_ADJUSTMENT = REM_VALUE(-250), "
                               "SORN_VALUE(-2), payloadSize=26")
            .size(),
        1u);
    const auto readBacks = inquiries();
    ASSERT_EQ(readBacks.size(), 2u);
    EXPECT_EQ(readBacks[0].messageId, 0x2F0);
    // The inquiry repeats the update's first eight words, then ends with marker 0xFFFF and size 2.
    // It carries no value, which makes it 20 bytes long.
    EXPECT_EQ(readBacks[0].bytes, (sim::Bytes{0xFD, 0xFF, 4, 0, 3, 0, 0x13, 0,    0, 0,
                                              0,    0,    0, 0, 0, 0, 0xFF, 0xFF, 2, 0}));
    EXPECT_EQ(readBacks[1].messageId, 0x2F1);
}

// The 64 rows as the engine knows them, written out: name (empty: not supported on this
// engine), flag and address words.
struct DseRowCase {
    int entry;
    const char* name;
    bool flag;
    // Two to four words on a supported row and empty on an unsupported one. The byte length
    // expected in the inquiry is derived from its size.
    sim::Address address;
};

// Written out here separately from the module's own table, so a change to a name, flag or address
// there must be repeated here on purpose. Both an empty name and an empty address mark an
// unsupported row, but the test decides by the name.
const DseRowCase kDseRows[] = {
    {0, "DSE_COLOR_CAST_CORRECTION_K", true, {0x1, 0x3, 0xA, 0x2A}},
    {1, "DSE_COLOR_CAST_CORRECTION_C", true, {0x1, 0x3, 0xA, 0x29}},
    {2, "DSE_COLOR_CAST_CORRECTION_M", true, {0x1, 0x3, 0xA, 0x28}},
    {3, "DSE_COLOR_CAST_CORRECTION_Y", true, {0x1, 0x3, 0xA, 0x27}},
    {4, "", false, {}},
    {5, "DSE_WHITE_GAP_CORRECTION", true, {0x1, 0x5, 0x1, 0x1F2}},
    {6, "DSE_2_SIDED_PRINT_IMAGE_UNEVEN_GLOSS_CORRECTION", true, {0x1, 0x5, 0x2, 0xB9}},
    {7, "DSE_LOW_TEMPERATURE_ENVIRONMENT_MODE", true, {0x1, 0x5, 0x1, 0x248}},
    {8, "", false, {}},
    {9, "", false, {}},
    {10, "DSE_FIXING_ROLLER_AUTO_REFRESH_LEVEL", true, {0x1, 0x5, 0x2, 0x9C}},
    {11, "", false, {}},
    {12, "", false, {}},
    {13, "DSE_SECURE_ERASE_SWITCH", false, {0xC01, 0xF}},
    {14, "DSE_SECURE_ERASE_TIMING", true, {0x1, 0x5, 0x2, 0x9A}},
    {15, "DSE_SECURE_ERASE_MODE", true, {0x1, 0x5, 0x2, 0x48}},
    {16, "", false, {}},
    {17, "", false, {}},
    {18, "DSE_ADJUST_SADDLE_STITCH_FOLD_POSITION", false, {0x3, 0x1F}},
    {19, "DSE_ADJUST_C_FOLD_POSITION", false, {0x3, 0x1D, 0x2, 0x1}},
    {20, "DSE_ADJUST_4_FOLD_POSITION_X", false, {0x3, 0x1D, 0x6, 0x1}},
    {21, "DSE_ADJUST_4_FOLD_POSITION_Y", false, {0x3, 0x1D, 0x6, 0x2}},
    {22, "DSE_ADJUST_2_FOLD_POSITION_X", false, {0x3, 0x1D, 0x4, 0x1}},
    {23, "DSE_ADJUST_Z_FOLD_POSITION_X", false, {0x3, 0x1D, 0x1, 0x1}},
    {24, "DSE_ADJUST_3_FOLD_POSITION_X", false, {0x3, 0x1D, 0x5, 0x1}},
    {25, "DSE_STREAK_DIRT_REMOVAL", false, {0x1, 0x4B}},
    {26, "", false, {}},
    {27, "DSE_DITHER_PATTERN_GRADATION", false, {0xC01, 0x37, 0x1, 0x1}},
    {28, "DSE_DITHER_PATTERN_RESOLUTION", false, {0xC01, 0x37, 0x1, 0x2}},
    {29, "DSE_SHIFT_OFFSET", true, {0x4, 0x3, 0x1002}},
    {30, "", false, {}},
    {31, "DSE_STAPLE_SPACE_ADJUSTMENT", false, {0x3, 0x13}},
    {32, "DSE_SPECIAL_SMOOTHING", false, {0xC01, 0x37, 0x6}},
    {33, "DSE_ADJ_DRUM_TEMP", false, {0x3, 0x22, 0x1}},
    {34, "DSE_FX_MODE_1", true, {0x1, 0x5, 0x1, 0x1005}},
    {35, "DSE_FX_MODE_2", true, {0x1, 0x5, 0x1, 0x1006}},
    {36, "DSE_FX_MODE new", true, {0x1, 0x5, 0x1, 0x24E}},
    {37, "DSE_GRAD_ADJ", true, {0x1, 0x5, 0x1, 0x1119}},
    {38, "DSE_GRAD_ADJ_FREQ", true, {0x1, 0x5, 0x1, 0x10B2}},
    {39, "DSE_SPD_PRIO_DBLSTPL", false, {0x3, 0x29}},
    {40, "DSE_PB_FINE_ADJ_H", false, {0x3, 0x1C, 0x1}},
    {41, "DSE_PB_FINE_ADJ_V", false, {0x3, 0x1C, 0x2}},
    {42, "DSE_COLOR_BW_FCOT_PRIO", true, {0x1, 0x5, 0x1, 0x3A9}},
    {43, "DSE_ADJ_ALIGN_STPL", false, {0x3, 0x20}},
    {44, "DSE_ADJ_ALIGN_UPPER", false, {0x3, 0x26, 0x1}},
    {45, "DSE_ADJ_ALIGN_LOWER", false, {0x3, 0x26, 0x2}},
    {46, "", false, {}},
    {47, "", false, {}},
    {48, "", false, {}},
    {49, "", false, {}},
    {50, "", false, {}},
    {51, "", false, {}},
    {52, "DSE_OUTPUT_PRIO_THIN", true, {0x4, 0x5, 0x1003}},
    {53, "DSE_PB_GLUE_HEATING_KEEP_JOB_ORDER", true, {0x1, 0x5, 0x1, 0x1110}},
    {54, "DSE_HIGH_VOLUME_MODE", false, {0x1, 0x3C}},
    {55, "DSE_DAVIX_ENGINE_SLOG_TIM", true, {0x1, 0x4, 0x11, 0x1000}},
    {56, "DSE_DEBUG_1", true, {0x1, 0x4, 0x11, 0xD}},
    {57, "DSE_PRINT_TRAYS_EMPTY", false, {0x1, 0x4, 0x7}},
    {58, "DSE_DEXPRS", true, {0x1, 0x5, 0x1, 0x3BF}},
    {59, "DSE_CHANGE_ENERGY_SAVE_MODE", false, {0x1, 0x9}},
    {60, "DSE_SLEEP_MODE_ENERGY_USE", false, {0x1, 0x1F}},
    {61, "DSE_PB_ENERGY_SAVER_MODE_TIME", false, {0x2, 0x8}},
    {62, "DSE_PB_END_ENERGY_SAVER_MODE", false, {0x1, 0x3F}},
    {63, "", false, {}},
};

// Every row's inquiry carries its address words and flag, and names its setting; an
// unsupported row sends nothing.
TEST_F(DeviceSettingsTest, EveryRowAddressesItsSetting) {
    // Guards the table itself: an entry added to the module without a row here fails at once
    // instead of going untested.
    ASSERT_EQ(std::size(kDseRows), static_cast<std::size_t>(DeviceSettings::kEntryCount));
    for (const DseRowCase& row : kDseRows) {
        SCOPED_TRACE(row.entry);
        // The captured trace is emptied for each row, so the count of one below belongs to this
        // entry alone. The engine's request log is not emptied, hence the count taken next.
        capture->clear();
        const std::size_t before = inquiries().size();
        part->get(row.entry);
        settle();
        if (*row.name == '\0') {
            EXPECT_EQ(inquiries().size(), before);
            EXPECT_EQ(capture
                          ->tracesContaining("Not supported on this engine, entry=" +
                                             std::to_string(row.entry))
                          .size(),
                      1u);
            continue;
        }
        ASSERT_EQ(inquiries().size(), before + 1);
        const sim::Request inquiry = inquiries().back();
        // Builds the expected inquiry from the row. With address {0x4, 0x3, 0x1002} the words are
        // 0xFFFD, 6, 4, 3, 0x1002, 0, 0, 0, 0xFFFF, 2.
        sim::Bytes expected =
            sim::words({0xFFFD, static_cast<std::uint16_t>(2 * row.address.size())});
        for (std::size_t i = 0; i < 6; ++i) {
            // Positions beyond the row's address are filled with zero, so the inquiry has the same
            // length whatever the address size.
            const sim::Bytes word =
                sim::words({i < row.address.size() ? row.address[i] : std::uint16_t{0}});
            expected.insert(expected.end(), word.begin(), word.end());
        }
        const sim::Bytes tail = sim::words({0xFFFF, 2});
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(inquiry.bytes, expected);
        EXPECT_EQ(inquiry.messageId, row.flag ? 0x2F1 : 0x2F0);
        EXPECT_EQ(capture->tracesContaining(std::string("Sending inquiry ") + row.name).size(), 1u);
    }
}

TEST_F(DeviceSettingsTest, ReadBackDumpsTheValueInPayloadOrder) {
    // The two bytes differ, so their order can be seen: 0x0102 travels as 02 01, and the dump
    // prints 0201 because it lists bytes as received rather than as a number.
    part->set(29, 0x0102);
    settle();
    EXPECT_EQ(
        capture->tracesContaining("Inquiry 'DSE_SHIFT_OFFSET' result:  received:  (2 bytes) 0201")
            .size(),
        1u);
}

TEST_F(DeviceSettingsTest, UnsupportedEntryIsTracedAndNothingIsSent) {
    part->set(8, 5);  // its conversion would not take 5: it is never applied
    part->get(63);
    settle();
    EXPECT_TRUE(sim::Engine::instance().requests().empty());
    EXPECT_EQ(capture->tracesContaining("Not supported on this engine, entry=8 value=5").size(),
              1u);
    EXPECT_EQ(capture->tracesContaining("Not supported on this engine, entry=63").size(), 1u);
}

// One call writes two settings: the switch, which is 0 for type 0 and 1 otherwise, and the
// frequency, which equals the type. Type 2, for example, writes switch 1 and frequency 2.
TEST_F(DeviceSettingsTest, GradationAdjustmentWritesSwitchAndFrequency) {
    struct Case {
        int type;
        std::uint8_t gradAdj;
        std::uint8_t frequency;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{1, 1, 1}, Case{2, 1, 2}, Case{3, 1, 3}}) {
        SCOPED_TRACE(c.type);
        // The loop shares one engine log, so these counts mark where the requests of this case
        // begin; the two new updates are then found at updatesBefore and the index after it.
        const std::size_t updatesBefore = updates().size();
        const std::size_t inquiriesBefore = inquiries().size();
        part->setGradationAdjustDuringPrinting(c.type);
        settle();
        const auto sentUpdates = updates();
        ASSERT_EQ(sentUpdates.size(), updatesBefore + 2);
        const sim::Request& gradAdj = sentUpdates[updatesBefore];
        const sim::Request& frequency = sentUpdates[updatesBefore + 1];
        // Word 5 is the fourth address word, after the marker, the length and three address words.
        // The first three are the same for both settings, so this is the word that tells them
        // apart, and the switch must come first.
        EXPECT_EQ(sim::wordAt(gradAdj.bytes, 5), 0x1119);  // DSE_GRAD_ADJ
        EXPECT_EQ(gradAdj.bytes[24], c.gradAdj);
        EXPECT_EQ(sim::wordAt(frequency.bytes, 5), 0x10B2);  // DSE_GRAD_ADJ_FREQ
        EXPECT_EQ(frequency.bytes[24], c.frequency);
        // Each update is read back after its reply.
        EXPECT_EQ(inquiries().size(), inquiriesBefore + 2);
    }
}

// The update's outcome decides only the trace: a refused update is read back too, a failed one
// is not.
TEST_F(DeviceSettingsTest, ReadBackFollowsOkAndFailed_NotAFailedRequest) {
    auto& engine = sim::Engine::instance();
    // Rules are keyed by address: {0x3, 0x13} is entry 31 and {0x3, 0x20} is entry 43. Entry 40
    // has no rule and shows the ordinary outcome.
    engine.setSettingRule({0x3, 0x13}, sim::SettingRule::Refuse);
    engine.setSettingRule({0x3, 0x20}, sim::SettingRule::Fail);
    part->set(40, 1);    // OK
    part->set(31, 100);  // FAILED
    part->set(43, 1);    // no reply
    settle();
    EXPECT_EQ(capture->tracesContaining("Set result: Marker=ffff size=0: OK").size(), 1u);
    EXPECT_EQ(capture->tracesContaining("Set result: Marker=fff0 size=0: FAILED").size(), 1u);
    std::vector<std::uint16_t> readBack;
    for (const auto& r : inquiries()) {
        // Word 3 is the second address word, enough to tell the three settings apart: 0x1C for
        // entry 40, 0x13 for entry 31 and 0x20 for entry 43. The last must not appear, as its
        // update got no reply to continue from.
        readBack.push_back(sim::wordAt(r.bytes, 3));
    }
    EXPECT_EQ(readBack, (std::vector<std::uint16_t>{0x1C, 0x13}));
}

// The update's reply is decided on its marker alone; a read-back that ends early is never read
// past its end.
TEST_F(DeviceSettingsTest, ShortRepliesAreNeverReadPastTheirEnd) {
    auto& engine = sim::Engine::instance();
    // With Hold, requests to this address stay pending until the test answers them, so it can
    // choose the exact bytes. The rule covers the read-back as well as the update.
    engine.setSettingRule({0x3, 0x13}, sim::SettingRule::Hold);
    part->set(31, 100);
    settle();
    // Two bytes, with no size word. This is enough for an update, which is traced as size 0 and OK
    // and goes on to its read-back; the same two bytes are too short for the read-back below,
    // which needs the size.
    ASSERT_TRUE(engine.answer(engine.pendingRequests().at(0).seq, sim::words({0xFFFF})));
    settle();
    EXPECT_EQ(capture->tracesContaining("Set result: Marker=ffff size=0: OK").size(), 1u);
    ASSERT_EQ(inquiries().size(), 1u);
    // The read-back ends after its marker.
    ASSERT_TRUE(engine.answer(engine.pendingRequests().at(0).seq, sim::words({0xFFFF})));
    settle();
    EXPECT_EQ(
        capture->tracesContaining("Reply of 2 bytes is too short for its marker 0xffff").size(),
        1u);

    part->get(31);
    settle();
    // The value claims 4 bytes; the reply holds 1 of them.
    ASSERT_TRUE(engine.answer(engine.pendingRequests().at(0).seq, {0xFF, 0xFF, 4, 0, 0x01}));
    settle();
    EXPECT_EQ(
        capture->tracesContaining("Reply of 5 bytes is too short for its 4 value bytes").size(),
        1u);
    EXPECT_TRUE(capture->tracesContaining("received:").empty());
}

TEST_F(DeviceSettingsTest, RegisteredFromConnectToDisconnect_ASetAfterDisconnectIsDropped) {
    EXPECT_EQ(connector_testing::dynamicDeviceSettingsClient(), part);
    disconnectPhase(*sorn);
    EXPECT_EQ(connector_testing::dynamicDeviceSettingsClient(), nullptr);
    // The part outlives its registration because the test still holds it. Both calls must return
    // normally without sending a request; the dropped write is traced with the setting's name.
    part->set(0, 1);
    part->get(0);
    settle();
    EXPECT_TRUE(sim::Engine::instance().requests().empty());
    EXPECT_EQ(
        capture->tracesContaining("No engine session: DSE_COLOR_CAST_CORRECTION_K not written")
            .size(),
        1u);
    // Already disconnected above; resetting it makes TearDown skip its own disconnect.
    sorn.reset();
}

// Keeps the engine library's delivery thread inside a session notification of a session of the
// test's own until released, so that a reply decided meanwhile arrives late.
class DeliveryHold : public sorni::ISessionClient {
public:
    void connecting(sorni::ConnectionStatus) override {}
    // Blocks the thread that delivers this notification until the gate is opened. Replies answered
    // in the meantime queue up behind it.
    void connected(sorni::ConnectionMode) override { gate.pass(); }
    void disconnected() override {}

    test_support::Gate gate;
};

// Fixes the order of a race: the reply is decided while the session is open but handled after the
// module is gone. The handler must still trace the result, then notice the closed session and send
// no inquiry.
TEST_F(DeviceSettingsTest, LateReplyAfterDisconnect_ReadsNothingBackOnTheClosedSession) {
    auto& engine = sim::Engine::instance();
    engine.setSettingRule({0x3, 0x13}, sim::SettingRule::Hold);
    part->set(31, 100);
    settle();
    const std::uint64_t update = engine.pendingRequests().at(0).seq;

    auto hold = std::make_shared<DeliveryHold>();
    auto holder = sorni::ISorn::Connect()->openSession(hold, "holder");
    engine.fireConnected(sorni::ConnectionMode::Normal, "holder");
    // Answering before the delivery thread is inside the gate could let the reply through while
    // the session is still open, and the late case would not be tested.
    ASSERT_TRUE(hold->gate.waitEntered());
    ASSERT_TRUE(engine.answer(update, sim::words({0xFFFF, 0})));  // decided, not yet delivered

    // Held by a shared pointer that the callback copies, so the promise still exists if the
    // callback runs after this test has given up waiting.
    auto disconnected = std::make_shared<std::promise<void>>();
    sorn->disconnectModule([disconnected] { disconnected->set_value(); });
    // Disconnecting must complete while the delivery thread is still held, so it can't depend on
    // the outstanding reply being handled. The limit turns a deadlock into a failed assertion.
    ASSERT_EQ(disconnected->get_future().wait_for(std::chrono::seconds(10)),
              std::future_status::ready);
    // From here the test only observes the part. Once both strong references below are dropped,
    // whatever keeps it alive is outside the test, and the last check shows that this ends after
    // the reply is handled. Resetting sorn also makes TearDown skip its disconnect.
    std::weak_ptr<DeviceSettings> weakPart = part;
    part.reset();
    sorn.reset();
    hold->gate.open();
    settle();

    EXPECT_TRUE(inquiries().empty());
    EXPECT_EQ(capture->tracesContaining("Set result: Marker=ffff size=0: OK").size(), 1u);
    EXPECT_EQ(capture->tracesContaining("Session closed: DSE_STAPLE_SPACE_ADJUSTMENT not read back")
                  .size(),
              1u);
    holder->close();
    holder.reset();
    settle();
    EXPECT_TRUE(weakPart.expired()) << "the reply handler released the part";
}

using DeviceSettingsDeathTest = DeviceSettingsTest;

// A value outside the list of each enumerated conversion stops the process with its own text.
TEST_F(DeviceSettingsDeathTest, ValuesOutsideEachListAndBadEntriesAreFatal) {
    struct Case {
        int entry;
        int remValue;
        const char* text;
    };
    // Most values lie just past an end of their list, such as 4 where entry 59 accepts 3. Entries
    // 64 and -1 are the nearest numbers outside the table's 0 to 63.
    const Case kCases[] = {
        {7, 3, "Invalid RemLowTemperatureEnvironmentModeEnum"},
        {27, 12, "Invalid RasterEnum"},
        {28, -1, "Invalid RasterEnum"},
        {32, 2, "Invalid RemOnOffEnum value"},
        {33, 2, "Invalid RemDrumTemperatureType value"},
        {35, 3, "Invalid RemFXMode2Type value"},
        {36, 4, "Invalid RemFXModeType value"},
        {39, 2, "Invalid RemStaplePriorityType"},
        {42, 2, "Invalid RemColorBwType"},
        {52, -1, "Invalid RemStackingPriorityType"},
        {56, 4, "Invalid RemEngineRebootLogBehavior"},
        {59, 4, "Invalid RemEnergySaveModeEnum"},
        {61, 12, "Invalid RemPerfectBinderEnergySaveModeTimerEnum"},
        {64, 0, "Invalid entry 64"},
        {-1, 0, "Invalid entry -1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        // The statement runs in a child process, so the fatal exit leaves this process and its
        // part intact for the next case. The text is matched as a regular expression against the
        // child's error output.
        EXPECT_DEATH(part->set(c.entry, c.remValue), std::string("11504.*") + c.text);
    }
    EXPECT_DEATH(part->setGradationAdjustDuringPrinting(4),
                 "11504.*Invalid RemGradationAdjustDuringPrintingType 4");
    EXPECT_DEATH(part->setGradationAdjustDuringPrinting(-1),
                 "11504.*Invalid RemGradationAdjustDuringPrintingType -1");
}

TEST_F(DeviceSettingsDeathTest, UnexpectedReplyMarkersAreFatal) {
    auto& engine = sim::Engine::instance();
    engine.setSettingRule({0x3, 0x13}, sim::SettingRule::Hold);
    part->set(31, 100);
    settle();
    const std::uint64_t update = engine.pendingRequests().at(0).seq;
    EXPECT_DEATH(
        {
            engine.answer(update, sim::words({0xFFF1, 1}));
            engine.waitUntilIdle();
        },
        "11504.*Unexpected return marker 0xfff1");
    // The answer was given only in the child, so in this process the update is still held. Failing
    // it completes the request before TearDown disconnects.
    engine.fail(update);
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
