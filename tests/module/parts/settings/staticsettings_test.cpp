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

sim::Address addressOf(const EngineSettingDescriptor& row) {
    return sim::Address(row.address, row.address + row.count);
}

sim::Bytes valueOf(const EngineSettingDescriptor& row) {
    return sim::Bytes(row.valueBytes(), row.valueBytes() + row.size);
}

const EngineSettingDescriptor& row(const char* name) {
    for (const EngineSettingDescriptor& r : kStaticSettingsTable) {
        if (std::strcmp(r.name, name) == 0) {
            return r;
        }
    }
    ADD_FAILURE() << "no row " << name;
    return kStaticSettingsTable[0];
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

    // The engine holds every value of the table.
    void engineHoldsTheTable() {
        for (const EngineSettingDescriptor& r : kStaticSettingsTable) {
            engine().setSetting(addressOf(r), valueOf(r));
        }
    }

    sim::Engine& engine() { return sim::Engine::instance(); }

    // "inquiry <name>" or "update <name>" for each request, in order.
    std::vector<std::string> requestNames() {
        std::vector<std::string> names;
        for (const sim::Request& r : engine().requests()) {
            const bool inquiry = (r.messageId & 0xFF00) == 0x200;
            std::string name = "?";
            for (const EngineSettingDescriptor& d : kStaticSettingsTable) {
                const auto a = addressOf(d);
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

TEST_F(StaticSettingsTest, AllValuesEqual_ReadsEachRowOnceAndWritesNothing) {
    engineHoldsTheTable();
    startStaticSettings(guarded, false);
    settle();
    const auto requests = engine().requests();
    ASSERT_EQ(requests.size(), kStaticSettingsCount);
    // The first row's inquiry, byte for byte; the flagged rows use the id + 1.
    EXPECT_EQ(requests[0].bytes, sim::words({0xFFFD, 6, 0x2, 0x7, 0x1, 0, 0, 0, 0xFFFF, 6}));
    EXPECT_EQ(requests[0].messageId, 0x2F0);
    EXPECT_EQ(requests[23].messageId, 0x2F1);  // IMG-CONT
    EXPECT_EQ(requests[23].bytes, sim::words({0xFFFD, 8, 0x1, 0x5, 0x5, 0x9, 0, 0, 0xFFFF, 2}));
    for (const auto& r : requests) {
        EXPECT_EQ(r.messageClass, 0x100);
        EXPECT_EQ(r.size, 20u);
    }
    EXPECT_EQ(tracesEqualTo("Data is equal, no further action"), kStaticSettingsCount);
    EXPECT_EQ(tracesEqualTo("Static settings done."), 1u);
    EXPECT_TRUE(pt::reportedErrors().empty());
}

TEST_F(StaticSettingsTest, TableValuesAreTheFixedOnes) {
    EXPECT_EQ(valueOf(row("ACS on/off")), sim::words({0xFFFF}));
    EXPECT_EQ(valueOf(row("Gamma")), sim::words({4}));
    EXPECT_EQ(valueOf(row("DCURL_TRY11")), (sim::Bytes{0, 0, 0, 0}));
    EXPECT_EQ(valueOf(row("Timer sat")), sim::Bytes(6, 0));
    sim::Bytes application(130, 0);
    std::memcpy(application.data(), "222eb000-ec0c-11dc-95ff-0800200c9a66", 36);
    std::memcpy(application.data() + 40, "scanner", 7);
    EXPECT_EQ(valueOf(row("DefaultApplication")), application);
    EXPECT_EQ(addressOf(row("OPEMNT_SCREEN_TIMEOUT")), (sim::Address{0x2301, 0x1, 0x2}));
    EXPECT_EQ(row("NCONF_SW").kind, 1);
    EXPECT_STREQ(kStaticSettingsTable[kStaticSettingsCount - 1].name, "OPEMNT_SCREEN_TIMEOUT");
}

TEST_F(StaticSettingsTest, DifferingRowsAreWrittenAndTheVerifyPassOnlyTracesWhatStayedDifferent) {
    engineHoldsTheTable();
    // Data differs and the write sticks.
    engine().setSetting(addressOf(row("Gamma")), sim::words({5}));
    // Size differs and the engine keeps it: written in both passes.
    engine().setSetting(addressOf(row("Job shift")), sim::Bytes{0, 0, 0, 0});
    engine().setSettingRule(addressOf(row("Job shift")), sim::SettingRule::ReadOnly);
    // Read-only, data differs: written once, still different on verify.
    engine().setSetting(addressOf(row("Tray mix")), sim::words({0}));
    engine().setSettingRule(addressOf(row("Tray mix")), sim::SettingRule::ReadOnly);
    startStaticSettings(guarded, false);
    settle();

    std::vector<std::string> expected;
    for (int pass = 0; pass < 2; ++pass) {
        for (const EngineSettingDescriptor& r : kStaticSettingsTable) {
            const std::string name = r.name;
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
    EXPECT_EQ(engine().getSetting(addressOf(row("Gamma"))), sim::words({4}));
    EXPECT_EQ(tracesEqualTo("Data sizes differ, got 4, expected 2"), 2u);
    EXPECT_EQ(tracesEqualTo("Data differs, expected:  (2 bytes) 0100 received:  (2 bytes) 0000"),
              2u);
    EXPECT_EQ(tracesEqualTo("Static settings done."), 1u);
    EXPECT_TRUE(pt::reportedErrors().empty());
}

TEST_F(StaticSettingsTest, DataDiffersTraceShowsBothValuesAsDumps) {
    engineHoldsTheTable();
    engine().setSetting(addressOf(row("IMG-CONT")), sim::words({1}));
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
            engine().setSetting(addressOf(row(name)), sim::words({0x7777}));
            engine().setSettingRule(addressOf(row(name)), c.rule);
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
        engine().setSetting(addressOf(row("IMG-CONT")), sim::words({1}));
        engine().setSettingRule(addressOf(row("IMG-CONT")), sim::SettingRule::Hold);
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
    engine().setSetting(addressOf(row("IMG-CONT")), sim::words({1}));
    engine().setSettingRule(addressOf(row("KSIZE_SW")), sim::SettingRule::Hold);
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
