// Engine identity: the product tables, the serial-number and long-sheet inquiries, their
// replies, and results that arrive for a sync that no longer runs.
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "ao/testing.h"
#include "frame/enginesetting.h"
#include "frame/part_names.h"
#include "module/sorn.h"
#include "module_fixture.h"
#include "parts/identity/engineinfo.h"
#include "systemconfig/testing.h"

namespace zyn::tamsel::pelk_davix::test {
namespace {

namespace sct = zyn::iface::systemconfig::testing;
using sim::Bytes;

const sim::Address kCountersAddress = {0x4};
const sim::Address kLongSheetsAddress = {0x1, 0x5, 0x2, 0x3B};

// A "Counters" reply with the ok marker whose serial-number bytes are `serial`.
Bytes countersReply(const std::string& serial) {
    Bytes reply = sim::words({YEZ_RETURN_MARKER, 156, 0});
    reply.insert(reply.end(), serial.begin(), serial.end());
    reply.resize(4 + 156, 0);
    return reply;
}

// The "Counters" setting value for the settings store (the reply's bytes from 4 on).
Bytes countersValue(const std::string& serial) {
    const Bytes reply = countersReply(serial);
    return Bytes(reply.begin() + 4, reply.end());
}

class EngineInfoTest : public PlatformTest {
protected:
    struct Result {
        bool ok;
        bool longSheets;
        bool onActiveObject;
        bool operator==(const Result& o) const {
            return std::tie(ok, longSheets, onActiveObject) ==
                   std::tie(o.ok, o.longSheets, o.onActiveObject);
        }
    };

    void SetUp() override {
        PlatformTest::SetUp();
        engine().setProductName("QRN L60");
        engine().setSpeedInfo(sorni::SpeedInfo(60, 55, 50, 45));
        engine().setSetting(kCountersAddress, countersValue(std::string("AB12\0\0\0\0", 8)));
        engine().setSetting(kLongSheetsAddress, sim::words({1}));
        sorn = std::make_shared<BareSorn>();
        sorn->addPart<EngineInfo>();
        info = std::dynamic_pointer_cast<EngineInfo>(sorn->get(part_name::EngineInfo));
    }

    void TearDown() override {
        if (connected) {
            disconnect();
        }
        PlatformTest::TearDown();
    }

    static sim::Engine& engine() { return sim::Engine::instance(); }

    void connect() {
        connectPhase(*sorn);
        connected = true;
    }
    void disconnect() {
        disconnectPhase(*sorn);
        connected = false;
    }

    // A sync callback that records each result under `slot`.
    EngineInfo::SyncCallback recorder(int slot = 0) {
        auto activeObject = sorn->getActiveObject();
        return [this, slot, activeObject](bool ok, bool longSheets) {
            std::lock_guard<std::mutex> lock(mutex);
            results[slot].push_back({ok, longSheets, activeObject->isActiveObjectThread()});
        };
    }
    std::vector<Result> resultsOf(int slot = 0) {
        std::lock_guard<std::mutex> lock(mutex);
        return results[slot];
    }

    std::vector<sim::Request> requests() {
        std::vector<sim::Request> own;
        for (const auto& r : engine().requests()) {
            if (r.session == part_name::EngineInfo) {
                own.push_back(r);
            }
        }
        return own;
    }
    // The single pending request of the part; its message id must be `id`.
    std::uint64_t pendingRequest(std::uint16_t id) {
        std::vector<std::uint64_t> found;
        for (const auto& r : engine().pendingRequests()) {
            if (r.session == part_name::EngineInfo) {
                EXPECT_EQ(r.messageId, id);
                found.push_back(r.seq);
            }
        }
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? 0 : found.front();
    }

    // A sync whose serial-number inquiry is answered with `counters` and, when it is given, its
    // long-sheet inquiry with `longSheets`.
    void syncAnswered(const Bytes& counters, const std::optional<Bytes>& longSheets) {
        engine().setAutoAnswer(false);
        info->syncEngineInfo(recorder());
        settle();
        engine().answer(pendingRequest(0x2F0), counters);
        settle();
        if (longSheets) {
            engine().answer(pendingRequest(0x2F1), *longSheets);
            settle();
        }
    }

    std::vector<std::string> writesSince(std::size_t from) {
        const auto all = sct::writes();
        return std::vector<std::string>(all.begin() + static_cast<long>(from), all.end());
    }

    std::shared_ptr<BareSorn> sorn;
    std::shared_ptr<EngineInfo> info;
    bool connected = false;
    std::mutex mutex;
    std::map<int, std::vector<Result>> results;
};

TEST_F(EngineInfoTest, ListedEngineWritesIdentitySerialAndLongSheetsInOrder) {
    connect();
    info->syncEngineInfo(recorder());
    settle();

    EXPECT_EQ(sct::writes(),
              (std::vector<std::string>{"setProductName(26)", "setConfigType(QRNL60)",
                                        "setSerialNumber(AB12)", "setLongSheetsSupported(true)"}));
    EXPECT_EQ(connector_testing::callsStartingWith("setLongSheetsSupported"),
              (std::vector<std::string>{"setLongSheetsSupported(true)"}));
    EXPECT_EQ(resultsOf(), (std::vector<Result>{{true, true, true}}));

    const auto sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].messageClass, 0x100);
    EXPECT_EQ(sent[0].messageId, 0x2F0);
    EXPECT_EQ(sent[0].size, 20u);
    EXPECT_EQ(sent[0].bytes, sim::words({0xFFFD, 2, 0x4, 0, 0, 0, 0, 0, 0xFFFF, 156}));
    EXPECT_EQ(sent[1].messageClass, 0x100);
    EXPECT_EQ(sent[1].messageId, 0x2F1);
    EXPECT_EQ(sent[1].size, 20u);
    EXPECT_EQ(sent[1].bytes, sim::words({0xFFFD, 8, 0x1, 0x5, 0x2, 0x3B, 0, 0, 0xFFFF, 2}));

    EXPECT_EQ(capture->tracesContaining("Engine "),
              (std::vector<std::string>{
                  "Engine Product Name (raw): QRN L60", "Engine Product Name: ProductName(26)",
                  "Engine Config Type: QRNL60",
                  "Engine Speeds: simplex_bw=60, duplex_bw=55, simplex_color=50, duplex_color=45",
                  "Engine serial number: AB12"}));
    EXPECT_EQ(capture->tracesContaining("Long sheets supported"),
              (std::vector<std::string>{"Long sheets supported: yes"}));
}

TEST_F(EngineInfoTest, UnlistedOrEmptyProductNameIsTakenForThe70PpmModel) {
    connect();
    int slot = 0;
    for (const std::string raw : {"QRN L90", ""}) {
        SCOPED_TRACE("raw name '" + raw + "'");
        engine().setProductName(raw);
        const auto before = sct::writes().size();
        capture->clear();
        info->syncEngineInfo(recorder(slot));
        settle();
        EXPECT_EQ(writesSince(before),
                  (std::vector<std::string>{"setProductName(27)", "setConfigType(QRNL70)"}));
        EXPECT_EQ(resultsOf(slot), (std::vector<Result>{{true, false, true}}));
        EXPECT_EQ(capture->tracesContaining("Unsupported engine"),
                  (std::vector<std::string>{"Unsupported engine (no speed license?): " + raw +
                                            ". Overriding to X740 70 ppm"}));
        ++slot;
    }
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(connector_testing::callsStartingWith("setLongSheetsSupported").empty());
}

TEST_F(EngineInfoTest, SerialNumberIsCutAtTheFirstZeroByteAndHoldsAtMostEightCharacters) {
    connect();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string("AB12\0\0\0\0", 8), "AB12"},
        {"SN123456", "SN123456"},
        {"SN123456XYZ", "SN123456"},  // bytes after the eighth are not part of it
        {std::string("\0BCDEFGH", 8), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("serial '" + c.second + "'");
        engine().setSetting(kCountersAddress, countersValue(c.first));
        const auto before = sct::writes().size();
        info->syncEngineInfo(recorder());
        settle();
        const auto written = writesSince(before);
        ASSERT_EQ(written.size(), 4u);
        EXPECT_EQ(written[2], "setSerialNumber(" + c.second + ")");
    }
}

TEST_F(EngineInfoTest, LongSheetValueOneMeansSupportedAndEveryOtherValueNot) {
    connect();
    const std::vector<std::pair<std::uint16_t, bool>> cases = {{0, false}, {1, true}, {2, false}};
    int slot = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("value " + std::to_string(c.first));
        engine().setSetting(kLongSheetsAddress, sim::words({c.first}));
        connector_testing::reset();
        capture->clear();
        const auto before = sct::writes().size();
        info->syncEngineInfo(recorder(slot));
        settle();
        const std::string flag = c.second ? "true" : "false";
        EXPECT_EQ(writesSince(before).back(), "setLongSheetsSupported(" + flag + ")");
        EXPECT_EQ(connector_testing::callsStartingWith("setLongSheetsSupported"),
                  (std::vector<std::string>{"setLongSheetsSupported(" + flag + ")"}));
        EXPECT_EQ(capture->tracesContaining("Long sheets supported"),
                  (std::vector<std::string>{std::string("Long sheets supported: ") +
                                            (c.second ? "yes" : "no")}));
        EXPECT_EQ(resultsOf(slot), (std::vector<Result>{{true, c.second, true}}));
        ++slot;
    }
}

// Every way the long-sheet support can fail to arrive: nothing is written for it and the sync
// reports (false, false).
TEST_F(EngineInfoTest, LongSheetSupportNotObtainedWritesNothingForIt) {
    connect();
    engine().setAutoAnswer(false);
    struct Case {
        const char* name;
        std::optional<Bytes> reply;  // none: the request fails
        bool tracesFailed;
    };
    const std::vector<Case> cases = {
        {"error marker", sim::words({YEZ_ERROR_MARKER}), true},
        {"failed request", std::nullopt, false},
    };
    int slot = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connector_testing::reset();
        capture->clear();
        info->syncEngineInfo(recorder(slot));
        settle();
        ASSERT_TRUE(engine().answer(pendingRequest(0x2F0), countersReply("SN1")));
        settle();
        const auto before = sct::writes().size();
        const std::uint64_t seq = pendingRequest(0x2F1);
        ASSERT_TRUE(c.reply ? engine().answer(seq, *c.reply) : engine().fail(seq));
        settle();
        EXPECT_TRUE(writesSince(before).empty());
        EXPECT_TRUE(connector_testing::callsStartingWith("setLongSheetsSupported").empty());
        EXPECT_EQ(capture->tracesContaining("FAILED").size(), c.tracesFailed ? 1u : 0u);
        EXPECT_EQ(capture->tracesContaining("Long sheets supported"),
                  (std::vector<std::string>{"Long sheets supported: no"}));
        EXPECT_EQ(resultsOf(slot), (std::vector<Result>{{false, false, true}}));
        ++slot;
    }
}

// Every way the serial number can fail to arrive: it is traced as failed, nothing more is
// written or asked, and the sync reports (false, false).
TEST_F(EngineInfoTest, SerialNumberNotObtainedEndsTheSync) {
    connect();
    engine().setAutoAnswer(false);
    struct Case {
        const char* name;
        std::optional<Bytes> reply;  // none: the request fails
    };
    Bytes thirteen = countersReply("AB12");
    thirteen.resize(13);
    const std::vector<Case> cases = {
        {"failed request", std::nullopt},
        {"error marker", sim::words({YEZ_ERROR_MARKER, 0})},
        {"ok marker, 13 bytes", thirteen},
        {"ok marker only", sim::words({YEZ_RETURN_MARKER})},
    };
    int slot = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture->clear();
        const auto before = sct::writes().size();
        const auto sentBefore = requests().size();
        info->syncEngineInfo(recorder(slot));
        settle();
        const std::uint64_t seq = pendingRequest(0x2F0);
        ASSERT_TRUE(c.reply ? engine().answer(seq, *c.reply) : engine().fail(seq));
        settle();
        EXPECT_EQ(writesSince(before),
                  (std::vector<std::string>{"setProductName(26)", "setConfigType(QRNL60)"}));
        EXPECT_EQ(requests().size(), sentBefore + 1) << "no long-sheet inquiry";
        EXPECT_EQ(capture->tracesContaining("Failed to get engine serial number").size(), 1u);
        EXPECT_EQ(capture->tracesContaining("Engine serial number:"),
                  (std::vector<std::string>{"Engine serial number: "}));
        EXPECT_EQ(resultsOf(slot), (std::vector<Result>{{false, false, true}}));
        ++slot;
    }
}

TEST_F(EngineInfoTest, ResultArrivingAfterTheSessionClosedIsDropped) {
    connect();
    engine().setAutoAnswer(false);
    info->syncEngineInfo(recorder());
    settle();
    const std::uint64_t seq = pendingRequest(0x2F0);
    const auto before = sct::writes().size();
    {
        // The reply's job is queued behind the disconnect, which closes the session and
        // releases the configuration client.
        zyn::iface::ao::testing::Hold hold(sorn->getActiveObject());
        sorn->disconnectModule([] {});
        ASSERT_TRUE(engine().answer(seq, countersReply("LATE0001")));
        ASSERT_TRUE(engine().waitUntilIdle());
    }
    settle();
    connected = false;
    EXPECT_TRUE(writesSince(before).empty());
    EXPECT_TRUE(resultsOf().empty());
    EXPECT_EQ(requests().size(), 1u);
    EXPECT_EQ(
        capture->tracesContaining("Serial number after the engine session closed: dropped").size(),
        1u);
    EXPECT_EQ(sct::clients().back().name, "PelkEngineInfo");
    EXPECT_FALSE(sct::clients().back().connected);
}

TEST_F(EngineInfoTest, CancelCoversAStartStillQueued) {
    connect();
    engine().setAutoAnswer(false);
    const auto before = sct::writes().size();
    // The cancel runs while the start job is still queued behind the job that asked.
    sorn->getActiveObject()->post([this] {
        info->syncEngineInfo(recorder(0));
        info->cancelSync();
    });
    settle();
    // The cancelled sync sent and wrote nothing, and will never call back.
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(writesSince(before).empty());

    // A new sync starts (no "callback already set") and completes.
    info->syncEngineInfo(recorder(1));
    settle();
    ASSERT_TRUE(engine().answer(pendingRequest(0x2F0), countersReply("NEW00002")));
    settle();
    ASSERT_TRUE(engine().answer(pendingRequest(0x2F1), sim::words({YEZ_RETURN_MARKER, 2, 1})));
    settle();
    EXPECT_TRUE(resultsOf(0).empty());
    EXPECT_EQ(resultsOf(1).size(), 1u);
}

TEST_F(EngineInfoTest, CancelledSyncsResultsAreDroppedAndANewSyncCompletes) {
    connect();
    engine().setAutoAnswer(false);
    info->syncEngineInfo(recorder(0));
    settle();
    const std::uint64_t first = pendingRequest(0x2F0);

    // As plug and play does it: the cancel and the next sync in one job.
    sorn->getActiveObject()->post([this] {
        info->cancelSync();
        info->syncEngineInfo(recorder(1));
    });
    settle();
    std::vector<std::uint64_t> counters;
    for (const auto& r : engine().pendingRequests()) {
        counters.push_back(r.seq);
    }
    ASSERT_EQ(counters.size(), 2u);
    const std::uint64_t second = counters[0] == first ? counters[1] : counters[0];

    // The cancelled sync's reply and failure go nowhere, though the second sync is running.
    const auto before = sct::writes().size();
    ASSERT_TRUE(engine().answer(first, countersReply("OLD00001")));
    settle();
    EXPECT_TRUE(writesSince(before).empty());
    EXPECT_EQ(
        capture->tracesContaining("Serial number of a sync no longer running: dropped").size(), 1u);

    ASSERT_TRUE(engine().answer(second, countersReply("NEW00002")));
    settle();
    ASSERT_TRUE(engine().answer(pendingRequest(0x2F1), sim::words({YEZ_RETURN_MARKER, 2, 1})));
    settle();
    EXPECT_EQ(writesSince(before), (std::vector<std::string>{"setSerialNumber(NEW00002)",
                                                             "setLongSheetsSupported(true)"}));
    EXPECT_TRUE(resultsOf(0).empty());
    EXPECT_EQ(resultsOf(1), (std::vector<Result>{{true, true, true}}));
}

TEST_F(EngineInfoTest, CancelledSyncsLongSheetResultIsDropped) {
    connect();
    engine().setAutoAnswer(false);
    info->syncEngineInfo(recorder(0));
    settle();
    ASSERT_TRUE(engine().answer(pendingRequest(0x2F0), countersReply("SN1")));
    settle();
    const std::uint64_t seq = pendingRequest(0x2F1);
    sorn->getActiveObject()->post([this] { info->cancelSync(); });
    settle();
    ASSERT_TRUE(engine().answer(seq, sim::words({YEZ_RETURN_MARKER, 2, 1})));
    settle();
    EXPECT_TRUE(resultsOf(0).empty());
    EXPECT_TRUE(connector_testing::callsStartingWith("setLongSheetsSupported").empty());
    EXPECT_EQ(
        capture->tracesContaining("Long-sheet support of a sync no longer running: dropped").size(),
        1u);
}

using EngineInfoDeathTest = EngineInfoTest;

TEST_F(EngineInfoDeathTest, SecondSyncWhileOneRunsIsFatal) {
    connect();
    engine().setAutoAnswer(false);
    EXPECT_DEATH(
        {
            info->syncEngineInfo(recorder(0));
            info->syncEngineInfo(recorder(1));
            settle();
        },
        "11504.*callback already set");
}

// A reply too short for its marker breaks the protocol, for either inquiry.
TEST_F(EngineInfoDeathTest, ReplyTooShortForItsMarkerIsFatal) {
    connect();
    for (const Bytes& reply : {Bytes{}, Bytes{0xFF}}) {
        SCOPED_TRACE(reply.size());
        const std::string text =
            "11504.*Setting reply too short: " + std::to_string(reply.size()) + " bytes";
        EXPECT_DEATH(syncAnswered(reply, std::nullopt), text);
        EXPECT_DEATH(syncAnswered(countersReply("SN1"), reply), text);
    }
}

TEST_F(EngineInfoDeathTest, AcceptedLongSheetReplyWithoutItsWordsIsFatal) {
    connect();
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"marker only", sim::words({YEZ_RETURN_MARKER})},
        {"length without value", sim::words({YEZ_RETURN_MARKER, 2})},
        {"length 3", sim::words({YEZ_RETURN_MARKER, 3, 1, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_DEATH(syncAnswered(countersReply("SN1"), c.second), "11504.*incorrect data length");
    }
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
