// Static settings: one run over the table against the simulated engine's settings store, the
// outcome of each kind of reply, the restart report, the end of a run with its session, and the
// hex dump of the settings traces.
#include <cstring>
#include <sstream>

#include "frame/closablesession.h"
#include "module_fixture.h"
#include "parts/settings/settingsupport.h"
#include "parts/settings/staticsettings.h"
#include "pelki/testing.h"

namespace zyn::tamsel::pelk_davix::test {
namespace {

namespace pt = zyn::iface::pelki::testing;

struct QuietSessionClient : sorni::ISessionClient {
    void connecting(sorni::ConnectionStatus) override {}
    void connected(sorni::ConnectionMode) override {}
    void disconnected() override {}
};

// A static setting as the controller fixes it, written out here (not taken from the module's
// table): name, flag, address words, the expected value (its size is the value's) and whether
// writing it back needs an engine restart.
struct FixedSetting {
    std::string name;
    bool flag;
    sim::Address address;
    sim::Bytes value;
    bool restart;
};

sim::Bytes le16(std::uint16_t v) {
    return sim::words({v});
}
sim::Bytes le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

std::vector<FixedSetting> buildFixedSettings() {
    std::vector<FixedSetting> rows;
    const char* const days[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    for (std::uint16_t day = 1; day <= 7; ++day) {
        rows.push_back({std::string("Timer ") + days[day - 1],
                        false,
                        {0x2, 0x7, day},
                        sim::Bytes(6, 0),
                        false});
    }
    sim::Bytes application(130, 0);
    std::memcpy(application.data(), "222eb000-ec0c-11dc-95ff-0800200c9a66", 36);
    std::memcpy(application.data() + 40, "scanner", 7);
    const std::vector<FixedSetting> middle = {
        {"Auto-shutdown-time", false, {0x2, 0xE}, le16(0), false},
        {"ACS on/off", false, {0x1, 0x4, 0x3}, le16(0xFFFF), false},
        {"ACS papert", false, {0x1, 0x4, 0x5}, le16(1), false},
        {"Job timeo", false, {0x1, 0x44, 0x1}, le16(0), false},
        {"Job shift", false, {0x1, 0x27}, le16(0), false},
        {"Job sep", false, {0x1, 0x29, 0x1}, le16(0), false},
        {"Copy pap", false, {0x1, 0x34, 0x1}, le16(0), false},
        {"Tray mix", false, {0x1, 0x2B}, le16(1), false},
        {"Tab dischg", false, {0x1, 0x45}, le16(0), false},
        {"Gamma", false, {0x1, 0x2D}, le16(4), false},
        {"ADS Lift", false, {0x1, 0x49}, le16(0), false},
        {"Auto on", false, {0xC01, 0x18}, le16(1), false},
        {"Auto off", false, {0xC01, 0xD}, le16(0), false},
        {"InitScreen", false, {0x1, 0x17, 0x2}, le16(7), false},
        {"DefaultScreen", false, {0x1, 0x17, 0x1}, le16(1), false},
        {"DefaultApplication", false, {0x1, 0x17, 0x5}, application, false},
        {"IMG-CONT", true, {0x1, 0x5, 0x5, 0x9}, le16(3), true},
        {"TabLink", true, {0x1, 0x5, 0x2, 0x56}, le16(1), true},
        {"EraseShow", true, {0x1, 0x5, 0x2, 0x9F}, le16(1), true},
        {"NCONF_SW", true, {0x1, 0x5, 0x1, 0x281}, le16(0), true},
        {"D1-ASIZE", true, {0x1, 0x5, 0x3, 0x1001}, le16(0), false},
        {"D2-ASIZE", true, {0x1, 0x5, 0x3, 0x1002}, le16(0), false},
        {"D3-ASIZE", true, {0x1, 0x5, 0x3, 0x1003}, le16(0), false},
        {"D5-ASIZE", true, {0x1, 0x5, 0x3, 0x1005}, le16(1), false},
        {"D6-ASIZE", true, {0x1, 0x5, 0x3, 0x1006}, le16(0), false},
        {"D7-ASIZE", true, {0x1, 0x5, 0x3, 0x1007}, le16(0), false},
        {"D8-ASIZE", true, {0x1, 0x5, 0x3, 0x1008}, le16(0), false},
        {"D9-ASIZE", true, {0x1, 0x5, 0x3, 0x1009}, le16(0), false},
        {"MODEL_SZ", true, {0x1, 0x5, 0x1, 0x13}, le16(3), false},
        {"KSIZE_SW", true, {0x1, 0x5, 0x1, 0x19E}, le16(0), false},
    };
    rows.insert(rows.end(), middle.begin(), middle.end());
    for (std::uint16_t n = 1; n <= 11; ++n) {
        rows.push_back({"DCURL_TRY" + std::to_string(n), false, {0x3, 0x1E, n}, le32(0), false});
    }
    const std::vector<FixedSetting> last = {
        {"SSFOLD", false, {0x3, 0x1F}, le16(0), false},
        {"SFOLD1", false, {0x3, 0x15, 0x3}, le16(0), false},
        {"SFOLD2", false, {0x3, 0x15, 0x2}, le16(0), false},
        {"SFOLD3", false, {0x3, 0x15, 0x1}, le16(0), false},
        {"SFOLD4", false, {0x3, 0x15, 0x4}, le16(0), false},
        {"OPEMNT_SCREEN_TIMEOUT", false, {0x2301, 0x1, 0x2}, le16(0), false},
    };
    rows.insert(rows.end(), last.begin(), last.end());
    return rows;
}

const std::vector<FixedSetting>& fixedSettings() {
    static const std::vector<FixedSetting> rows = buildFixedSettings();
    return rows;
}

const FixedSetting& row(const std::string& name) {
    for (const FixedSetting& r : fixedSettings()) {
        if (r.name == name) {
            return r;
        }
    }
    ADD_FAILURE() << "no row " << name;
    return fixedSettings()[0];
}

class StaticSettingsTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        pt::reset();
        session = sorni::ISorn::Connect()->openSession(std::make_shared<QuietSessionClient>(),
                                                       "PelkPrinterStatus");
        guarded = std::make_shared<ClosableSession>(session);
    }

    void TearDown() override {
        guarded->close();
        if (session) {
            session->close();
        }
        PlatformTest::TearDown();
        pt::reset();
    }

    // The engine holds every fixed value.
    void engineHoldsTheTable() {
        for (const FixedSetting& r : fixedSettings()) {
            engine().setSetting(r.address, r.value);
        }
    }

    sim::Engine& engine() { return sim::Engine::instance(); }

    // "inquiry <name>" or "update <name>" for each request, in order.
    std::vector<std::string> requestNames() {
        std::vector<std::string> names;
        for (const sim::Request& r : engine().requests()) {
            const bool inquiry = (r.messageId & 0xFF00) == 0x200;
            std::string name = "?";
            for (const FixedSetting& d : fixedSettings()) {
                const auto& a = d.address;
                bool same = sim::wordAt(r.bytes, 1) == 2 * a.size();
                for (std::size_t i = 0; same && i < a.size(); ++i) {
                    same = sim::wordAt(r.bytes, 2 + i) == a[i];
                }
                if (same) {
                    name = d.name;
                }
            }
            names.push_back((inquiry ? "inquiry " : "update ") + name);
        }
        return names;
    }

    std::size_t tracesEqualTo(const std::string& text) const {
        std::size_t n = 0;
        for (const auto& line : capture->traces()) {
            n += line.text == text ? 1 : 0;
        }
        return n;
    }

    std::shared_ptr<sorni::ISession> session;
    std::shared_ptr<ClosableSession> guarded;
};

// Six zero words up to the head's end, after the address words in use.
sim::Bytes requestHead(const sim::Address& address) {
    sim::Bytes head = sim::words({0xFFFD, static_cast<std::uint16_t>(2 * address.size())});
    for (std::size_t i = 0; i < 6; ++i) {
        const sim::Bytes word = le16(i < address.size() ? address[i] : 0);
        head.insert(head.end(), word.begin(), word.end());
    }
    return head;
}

TEST_F(StaticSettingsTest, AllValuesEqual_ReadsEachRowOnceAndWritesNothing) {
    engineHoldsTheTable();
    startStaticSettings(guarded, false);
    settle();
    const auto requests = engine().requests();
    ASSERT_EQ(requests.size(), fixedSettings().size());
    // Each row's inquiry, byte for byte, in table order; the flagged rows use the id + 1.
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const FixedSetting& r = fixedSettings()[i];
        SCOPED_TRACE(r.name);
        sim::Bytes inquiry = requestHead(r.address);
        const sim::Bytes tail = sim::words({0xFFFF, static_cast<std::uint16_t>(r.value.size())});
        inquiry.insert(inquiry.end(), tail.begin(), tail.end());
        EXPECT_EQ(requests[i].bytes, inquiry);
        EXPECT_EQ(requests[i].messageId, r.flag ? 0x2F1 : 0x2F0);
        EXPECT_EQ(requests[i].messageClass, 0x100);
        EXPECT_EQ(requests[i].size, 20u);
    }
    EXPECT_EQ(tracesEqualTo("Data is equal, no further action"), kStaticSettingsCount);
    EXPECT_EQ(tracesEqualTo("Static settings done."), 1u);
    EXPECT_TRUE(pt::reportedErrors().empty());
}

TEST_F(StaticSettingsTest, TableValuesAreTheFixedOnes) {
    ASSERT_EQ(kStaticSettingsCount, fixedSettings().size());
    for (std::size_t i = 0; i < kStaticSettingsCount; ++i) {
        const EngineSettingDescriptor& module = kStaticSettingsTable[i];
        const FixedSetting& fixed = fixedSettings()[i];
        SCOPED_TRACE(fixed.name);
        EXPECT_EQ(module.name, fixed.name);
        EXPECT_EQ(module.flag, fixed.flag);
        EXPECT_EQ(sim::Address(module.address, module.address + module.count), fixed.address);
        EXPECT_EQ(sim::Bytes(module.valueBytes(), module.valueBytes() + module.size), fixed.value);
        EXPECT_EQ(module.kind == 1, fixed.restart);
    }
}

// Every row differs: the first pass writes each one back with its fixed value, the verify pass
// finds them all equal, and the restart rows are reported once.
TEST_F(StaticSettingsTest, EveryRowWrittenBackCarriesItsFixedValue) {
    for (const FixedSetting& r : fixedSettings()) {
        engine().setSetting(r.address, sim::Bytes(r.value.size(), 0x5A));
    }
    startStaticSettings(guarded, false);
    settle();
    std::vector<sim::Request> updates;
    for (const sim::Request& request : engine().requests()) {
        if ((request.messageId & ~1u) == 0x3F0) {
            updates.push_back(request);
        }
    }
    ASSERT_EQ(updates.size(), fixedSettings().size());
    for (std::size_t i = 0; i < updates.size(); ++i) {
        const FixedSetting& r = fixedSettings()[i];
        SCOPED_TRACE(r.name);
        sim::Bytes update = requestHead(r.address);
        const sim::Bytes tail =
            sim::words({0xFFFE, static_cast<std::uint16_t>(r.value.size()), 0, 0});
        update.insert(update.end(), tail.begin(), tail.end());
        update.insert(update.end(), r.value.begin(), r.value.end());
        EXPECT_EQ(updates[i].bytes, update);
        EXPECT_EQ(updates[i].size, 24u + r.value.size());
        EXPECT_EQ(updates[i].messageId, r.flag ? 0x3F1 : 0x3F0);
        EXPECT_EQ(engine().getSetting(r.address), r.value);
    }
    EXPECT_EQ(engine().requests().size(), 3 * fixedSettings().size());
    EXPECT_EQ(tracesEqualTo("Data is equal, no further action"), fixedSettings().size());
    EXPECT_EQ(pt::reportedErrors().size(), 1u);
    std::size_t restartRows = 0;
    for (const FixedSetting& r : fixedSettings()) {
        restartRows += r.restart ? 1 : 0;
        EXPECT_EQ(tracesEqualTo("Error: Engine setting \"" + r.name +
                                "\" was changed by operator: restart required"),
                  r.restart ? 1u : 0u)
            << r.name;
    }
    EXPECT_EQ(restartRows, 4u);
}

TEST_F(StaticSettingsTest, DifferingRowsAreWrittenAndTheVerifyPassOnlyTracesWhatStayedDifferent) {
    engineHoldsTheTable();
    // Data differs and the write sticks.
    engine().setSetting(row("Gamma").address, sim::words({5}));
    // Size differs and the engine keeps it: written in both passes.
    engine().setSetting(row("Job shift").address, sim::Bytes{0, 0, 0, 0});
    engine().setSettingRule(row("Job shift").address, sim::SettingRule::ReadOnly);
    // Read-only, data differs: written once, still different on verify.
    engine().setSetting(row("Tray mix").address, sim::words({0}));
    engine().setSettingRule(row("Tray mix").address, sim::SettingRule::ReadOnly);
    startStaticSettings(guarded, false);
    settle();

    std::vector<std::string> expected;
    for (int pass = 0; pass < 2; ++pass) {
        for (const FixedSetting& r : fixedSettings()) {
            const std::string& name = r.name;
            expected.push_back("inquiry " + name);
            if ((pass == 0 && (name == "Gamma" || name == "Tray mix")) || name == "Job shift") {
                expected.push_back("update " + name);
            }
        }
    }
    EXPECT_EQ(requestNames(), expected);

    // The update of Gamma, byte for byte.
    for (const sim::Request& r : engine().requests()) {
        if (r.messageId == 0x3F0 && sim::wordAt(r.bytes, 3) == 0x2D) {
            EXPECT_EQ(r.size, 26u);
            EXPECT_EQ(r.bytes, sim::words({0xFFFD, 4, 0x1, 0x2D, 0, 0, 0, 0, 0xFFFE, 2, 0, 0, 4}));
        }
    }
    EXPECT_EQ(engine().getSetting(row("Gamma").address), sim::words({4}));
    EXPECT_EQ(tracesEqualTo("Data sizes differ, got 4, expected 2"), 2u);
    EXPECT_EQ(tracesEqualTo("Data differs, expected:  (2 bytes) 0100 received:  (2 bytes) 0000"),
              2u);
    EXPECT_EQ(tracesEqualTo("Static settings done."), 1u);
    EXPECT_TRUE(pt::reportedErrors().empty());
}

TEST_F(StaticSettingsTest, DataDiffersTraceShowsBothValuesAsDumps) {
    engineHoldsTheTable();
    engine().setSetting(row("IMG-CONT").address, sim::words({1}));
    startStaticSettings(guarded, false);
    settle();
    EXPECT_EQ(tracesEqualTo("Data differs, expected:  (2 bytes) 0300 received:  (2 bytes) 0100"),
              1u);
}

// Which restart-required rows are written and how the engine answers: one report per run
// whenever at least one such update was acknowledged.
TEST_F(StaticSettingsTest, RestartReport_OncePerRunForAcknowledgedRestartRowsOnly) {
    const struct {
        const char* name;
        std::vector<const char*> differing;
        sim::SettingRule rule;
        std::size_t reports;
    } cases[] = {
        {"one acknowledged", {"IMG-CONT"}, sim::SettingRule::Writable, 1},
        {"four acknowledged",
         {"IMG-CONT", "TabLink", "EraseShow", "NCONF_SW"},
         sim::SettingRule::Writable,
         1},
        {"acknowledged, value kept", {"TabLink"}, sim::SettingRule::ReadOnly, 1},
        {"refused", {"EraseShow"}, sim::SettingRule::Refuse, 0},
        {"failed", {"NCONF_SW"}, sim::SettingRule::Fail, 0},
        {"no restart row", {"Gamma", "D5-ASIZE"}, sim::SettingRule::Writable, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine().reset();
        pt::reset();
        capture->clear();
        session = sorni::ISorn::Connect()->openSession(std::make_shared<QuietSessionClient>(),
                                                       "PelkPrinterStatus");
        guarded = std::make_shared<ClosableSession>(session);
        engineHoldsTheTable();
        for (const char* name : c.differing) {
            engine().setSetting(row(name).address, sim::words({0x7777}));
            engine().setSettingRule(row(name).address, c.rule);
        }
        startStaticSettings(guarded, false);
        settle();
        EXPECT_EQ(tracesEqualTo("Static settings done."), 1u);
        const auto errors = pt::reportedErrors();
        ASSERT_EQ(errors.size(), c.reports);
        if (c.reports == 1) {
            EXPECT_EQ(errors[0].source, "StaticSettings");
            EXPECT_EQ(errors[0].error.getType(), 2);
            EXPECT_EQ(errors[0].error.getMri(), "/controller");
            EXPECT_EQ(errors[0].error.getCode(), "11526");
        }
    }
}

// The first row's inquiry is answered by the test; what the run does next shows how it took
// the reply: a next inquiry passes the row over, an update writes it.
TEST_F(StaticSettingsTest, InquiryReplyOutcomes) {
    const sim::Bytes zeros6(6, 0);
    auto withValue = [](sim::Bytes head, const sim::Bytes& value) {
        head.insert(head.end(), value.begin(), value.end());
        return head;
    };
    const struct {
        const char* name;
        std::optional<sim::Bytes> reply;  // empty: the request fails
        const char* next;
        const char* trace;  // the trace the reply leads to
        int level;          // the trace's level
    } cases[] = {
        {"error marker", sim::words({0xFFF0, 0}), "inquiry Timer mon", "(ERROR)", 2},
        {"error marker alone", sim::words({0xFFF0}), "inquiry Timer mon", "(ERROR)", 2},
        {"service started", sim::words({0xFFF1, 1}), "inquiry Timer mon", "START OK", 2},
        {"service abnormal", sim::words({0xFFF1, 2}), "inquiry Timer mon", "Abnormal start", 2},
        {"service completed", sim::words({0xFFF1, 3}), "inquiry Timer mon",
         "Normal execution completed", 2},
        {"equal", withValue(sim::words({0xFFFF, 6}), zeros6), "inquiry Timer mon",
         "Data is equal, no further action", 2},
        {"differs", withValue(sim::words({0xFFFF, 6}), {0, 0, 0, 0, 0, 1}), "update Timer sun",
         "Data differs, expected:  (6 bytes) 00000000 0000 received:  (6 bytes) 00000000 0001", 2},
        {"size differs", withValue(sim::words({0xFFFF, 2}), {0, 0}), "update Timer sun",
         "Data sizes differ, got 2, expected 6", 2},
        {"value cut short", withValue(sim::words({0xFFFF, 6}), {0, 0, 0}), "inquiry Timer mon",
         "Reply of 7 bytes is too short for its 6 value bytes", 1},
        {"marker without size", sim::words({0xFFFF}), "inquiry Timer mon",
         "Reply of 2 bytes is too short for its marker 0xffff", 1},
        {"service without status", sim::words({0xFFF1}), "inquiry Timer mon",
         "Reply of 2 bytes is too short for its marker 0xfff1", 1},
        {"failed", std::nullopt, "inquiry Timer mon",
         "Transmission failure, unable to retrieve setting", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine().reset();
        capture->clear();
        session = sorni::ISorn::Connect()->openSession(std::make_shared<QuietSessionClient>(),
                                                       "PelkPrinterStatus");
        guarded = std::make_shared<ClosableSession>(session);
        engine().setAutoAnswer(false);
        startStaticSettings(guarded, false);
        settle();
        const auto first = engine().requests().at(0).seq;
        // Only traces up to the case's level are written: a level-1 trace shows at level 1.
        kel::testing::setTraceLevel(c.level);
        ASSERT_TRUE(c.reply ? engine().answer(first, *c.reply) : engine().fail(first));
        settle();
        kel::testing::setTraceLevel(3);
        const auto names = requestNames();
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[1], c.next);
        EXPECT_EQ(tracesEqualTo(c.trace), 1u);
        guarded->close();
        session->close();
        settle();
    }
}

TEST_F(StaticSettingsTest, ShortOrRefusedUpdateRepliesSetNoRestartFlag) {
    const struct {
        const char* name;
        std::optional<sim::Bytes> reply;
        std::size_t reports;
    } cases[] = {
        {"acknowledged", sim::words({0xFFFF, 0}), 1},
        {"marker without size", sim::words({0xFFFF}), 0},
        {"service marker", sim::words({0xFFF1, 3}), 0},
        {"failed", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine().reset();
        pt::reset();
        session = sorni::ISorn::Connect()->openSession(std::make_shared<QuietSessionClient>(),
                                                       "PelkPrinterStatus");
        guarded = std::make_shared<ClosableSession>(session);
        engineHoldsTheTable();
        engine().setSetting(row("IMG-CONT").address, sim::words({1}));
        engine().setSettingRule(row("IMG-CONT").address, sim::SettingRule::Hold);
        startStaticSettings(guarded, false);
        settle();
        // The held inquiry, then the held update.
        auto pending = engine().pendingRequests();
        ASSERT_EQ(pending.size(), 1u);
        engine().answer(pending[0].seq, sim::words({0xFFFF, 2, 1}));
        settle();
        pending = engine().pendingRequests();
        ASSERT_EQ(pending.size(), 1u);
        ASSERT_EQ(pending[0].messageId, 0x3F1);
        ASSERT_TRUE(c.reply ? engine().answer(pending[0].seq, *c.reply)
                            : engine().fail(pending[0].seq));
        settle();
        // The verify pass reads IMG-CONT again: held once more, failed here.
        pending = engine().pendingRequests();
        ASSERT_EQ(pending.size(), 1u);
        engine().fail(pending[0].seq);
        settle();
        EXPECT_EQ(pt::reportedErrors().size(), c.reports);
        guarded->close();
        session->close();
        settle();
    }
}

TEST_F(StaticSettingsTest, SkipFlagStillReadsEveryRow) {
    engineHoldsTheTable();
    startStaticSettings(guarded, true);
    settle();
    EXPECT_EQ(engine().requests().size(), kStaticSettingsCount);
}

TEST_F(StaticSettingsTest, ClosingTheSessionEndsTheRunWithNothingSentOrReported) {
    engineHoldsTheTable();
    // A restart row is acknowledged, then the run waits on a reply the engine holds.
    engine().setSetting(row("IMG-CONT").address, sim::words({1}));
    engine().setSettingRule(row("KSIZE_SW").address, sim::SettingRule::Hold);
    auto run = std::make_shared<StaticSettings>();
    std::weak_ptr<StaticSettings> watched = run;
    run->start(guarded, false);
    run.reset();
    settle();
    const std::size_t sent = engine().requests().size();
    ASSERT_EQ(engine().pendingRequests().size(), 1u);
    EXPECT_FALSE(watched.expired()) << "the outstanding request holds the run";

    // The owner closes its guard; the run no longer holds the session.
    std::weak_ptr<sorni::ISession> watchedSession = session;
    guarded->close();
    session->close();
    session.reset();
    EXPECT_TRUE(watchedSession.expired());
    settle();
    EXPECT_EQ(engine().requests().size(), sent);
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(tracesEqualTo("Static settings done."), 0u);
    EXPECT_EQ(tracesEqualTo("Static settings stopped: the session was closed"), 1u);
    EXPECT_TRUE(pt::reportedErrors().empty());
}

TEST_F(StaticSettingsTest, LateReplyAfterCloseSendsNothingMore) {
    engine().setAutoAnswer(false);
    startStaticSettings(guarded, false);
    settle();
    guarded->close();
    // The engine answers after all; the run ends instead of going on.
    ASSERT_TRUE(engine().answer(engine().requests()[0].seq, sim::words({0xFFF0})));
    settle();
    EXPECT_EQ(engine().requests().size(), 1u);
    EXPECT_EQ(tracesEqualTo("(ERROR)"), 0u);
}

using StaticSettingsDeathTest = StaticSettingsTest;

// The result trace comes first, so that the fatal's log names the setting that got the reply.
TEST_F(StaticSettingsDeathTest, UnknownReturnMarkerIsFatalAfterTheResultTrace) {
    // The dying run writes its traces to standard error, where the death test reads them.
    const auto echoTraces = [this] {
        capture.reset();
        capture = std::make_unique<kel::testing::Capture>(true);
    };
    EXPECT_DEATH(
        {
            echoTraces();
            engine().setAutoAnswer(false);
            startStaticSettings(guarded, false);
            settle();
            engine().answer(engine().requests()[0].seq, sim::words({0x1234, 7}));
            settle();
        },
        "Inquiry 'Timer sun' result: Marker=1234 size=7: \n.*11504.*Unexpected return marker "
        "0x1234");
    EXPECT_DEATH(
        {
            echoTraces();
            engine().setAutoAnswer(false);
            startStaticSettings(guarded, false);
            settle();
            // Timer sun differs: its update is answered with an unknown marker.
            engine().answer(engine().requests()[0].seq,
                            sim::Bytes{0xFF, 0xFF, 6, 0, 0, 0, 0, 0, 0, 1});
            settle();
            engine().answer(engine().requests()[1].seq, sim::words({0x1234, 7}));
            settle();
        },
        "Sending update \\(Timer sun\\)\n.*Set result: Marker=1234 size=7: \n.*11504.*"
        "Unexpected return marker 0x1234");
}

TEST_F(StaticSettingsDeathTest, ReplyTooShortForItsMarkerIsFatal) {
    for (const sim::Bytes& reply : {sim::Bytes{}, sim::Bytes{0xF0}}) {
        SCOPED_TRACE(reply.size());
        EXPECT_DEATH(
            {
                engine().setAutoAnswer(false);
                startStaticSettings(guarded, false);
                settle();
                engine().answer(engine().requests()[0].seq, reply);
                settle();
            },
            "11504.*Setting reply too short: " + std::to_string(reply.size()) + " bytes");
    }
}

TEST(AppendHexDumpTest, CountThenDigitPairsInGroupsOfFour) {
    const struct {
        std::vector<unsigned char> bytes;
        const char* text;
    } cases[] = {
        {{}, " (0 bytes)"},
        {{0x03, 0x00}, " (2 bytes) 0300"},
        {{0x0A, 0x1B, 0x2C, 0xFF}, " (4 bytes) 0A1B2CFF"},
        {{1, 2, 3, 4, 5}, " (5 bytes) 01020304 05"},
        {std::vector<unsigned char>(6, 0), " (6 bytes) 00000000 0000"},
        {{0xDE, 0xAD, 0xBE, 0xEF, 0xFE, 0xED, 0xFA, 0xCE, 0x99}, " (9 bytes) DEADBEEF FEEDFACE 99"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        appendHexDump(out, c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(out.str(), c.text);
    }
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
