// One rule for replies that end early, over every reply reader of the module, in one table of
// reader, reply and outcome. A reply too short for its return marker (under 2 bytes) is a
// protocol violation: fatal. A reply that ends after its marker takes the reader's own path:
// the refusal of an error marker, the failure path when values it needs are missing, or, for
// the update readers decided on the marker alone, the marker's outcome (and a marker such a
// reader may not see, 0xFFF1, is fatal). The shading and toner-eject commands' replies carry
// no marker: any reply but their 12 bytes is a failed command.
//
// Each reader is driven the way the module drives it: through its part and the simulated
// engine where the reader is the part's own, directly where it is a class or function of its
// own that the part hands the reply to.
#include <boost/optional.hpp>
#include <functional>
#include <iomanip>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "frame/closablesession.h"
#include "frame/enginesetting.h"
#include "frame/sornresulthelpers.h"
#include "hub/printerstatus.h"
#include "module_fixture.h"
#include "parts/identity/engineinfo.h"
#include "parts/pnp/sorn_pnp.h"
#include "parts/scanner/sorn_scannersizedetection.h"
#include "parts/service/sorn_counters.h"
#include "parts/service/sorn_service.h"
#include "parts/settings/devicesettings.h"
#include "parts/settings/dfdsettings.h"
#include "parts/settings/proxysettings.h"
#include "parts/settings/staticsettings.h"
#include "systemconfig/testing.h"
#include "tavi/testing.h"

namespace zyn::tamsel::pelk_davix::test {
namespace {

namespace sct = zyn::iface::systemconfig::testing;
namespace tt = zyn::iface::tavi::testing;
using sim::Bytes;

// What a reader did with a reply that did not stop the process: took it as the engine's answer,
// took its error marker as the engine's refusal, or took the failure path.
const char* const kAccepted = "accepted";
const char* const kRefused = "refused";
const char* const kFailed = "failed";

class ReplyReaderTest;
using Drive = std::string (*)(ReplyReaderTest& t, const Bytes& reply);

struct ReaderCase {
    const char* reader;
    Bytes reply;
    const char* outcome;  // nullptr: fatal
    std::string fatal;    // with a fatal outcome, the text the process stops with
};

class ReplyReaderTest : public PlatformTest, public ::testing::WithParamInterface<ReaderCase> {
public:
    void SetUp() override {
        PlatformTest::SetUp();
        sct::reset();
    }

    void TearDown() override {
        for (auto it = mCleanups.rbegin(); it != mCleanups.rend(); ++it) {
            (*it)();
        }
        mCleanups.clear();
        for (const auto& request : engine().pendingRequests()) {
            engine().fail(request.seq);
        }
        settle();
        PlatformTest::TearDown();
        sct::reset();
    }

    static sim::Engine& engine() { return sim::Engine::instance(); }
    void wait() { settle(); }

    // A container of `Parts`, connected, disconnected at the end of the test.
    template <typename... Parts>
    std::shared_ptr<TestSorn<Parts...>> connected() {
        auto sorn = std::make_shared<TestSorn<Parts...>>();
        connectPhase(*sorn);
        mCleanups.push_back([this, sorn] { disconnectPhase(*sorn); });
        return sorn;
    }
    template <typename Part, typename Container>
    static std::shared_ptr<Part> part(Container& sorn) {
        return std::dynamic_pointer_cast<Part>(sorn->get(Part::NAME));
    }

    // A session of the test's own, closed at the end of the test.
    std::shared_ptr<sorni::ISession> session(const std::string& name) {
        struct Quiet : sorni::ISessionClient {
            void connecting(sorni::ConnectionStatus) override {}
            void connected(sorni::ConnectionMode) override {}
            void disconnected() override {}
        };
        auto opened = sorni::ISorn::Connect()->openSession(std::make_shared<Quiet>(), name);
        mCleanups.push_back([opened] { opened->close(); });
        return opened;
    }
    void atEnd(std::function<void()> cleanup) { mCleanups.push_back(std::move(cleanup)); }

    // The one pending request (of `messageId`, when given), answered with `reply`.
    void answerPending(const Bytes& reply, std::optional<std::uint16_t> messageId = std::nullopt) {
        std::vector<sim::Request> found;
        for (const auto& request : engine().pendingRequests()) {
            if (!messageId || request.messageId == *messageId) {
                found.push_back(request);
            }
        }
        ASSERT_EQ(found.size(), 1u) << "pending requests";
        ASSERT_TRUE(engine().answer(found[0].seq, reply));
        settle();
    }

    bool traced(const std::string& needle) const {
        return !capture->tracesContaining(needle).empty();
    }

    static std::shared_ptr<FakeMessage> reply(const Bytes& bytes) { return message(0x2F0, bytes); }

private:
    std::vector<std::function<void()>> mCleanups;
};

// ---------------------------------------------------------------------------------------------
// The readers.

// Static settings: the first row's inquiry, and the update of a first row that differs.
std::string staticOutcome(ReplyReaderTest& t, const char* ok) {
    if (t.traced("(ERROR)")) {
        return kRefused;
    }
    if (t.traced("is too short for its marker")) {
        return kFailed;
    }
    return t.traced(ok) ? kAccepted : "?";
}
std::shared_ptr<ClosableSession> staticRun(ReplyReaderTest& t) {
    auto guarded = std::make_shared<ClosableSession>(t.session("PelkPrinterStatus"));
    t.atEnd([guarded] { guarded->close(); });
    t.engine().setAutoAnswer(false);
    startStaticSettings(guarded, false);
    t.wait();
    return guarded;
}
std::string staticInquiry(ReplyReaderTest& t, const Bytes& reply) {
    staticRun(t);
    t.answerPending(reply);
    return staticOutcome(t, "Inquiry 'Timer sun' result:");
}
std::string staticUpdate(ReplyReaderTest& t, const Bytes& reply) {
    staticRun(t);
    t.answerPending(Bytes{0xFF, 0xFF, 6, 0, 0, 0, 0, 0, 0, 1});  // Timer sun differs
    t.answerPending(reply, 0x3F0);
    return staticOutcome(t, "(OK)");
}

// Dynamic device settings: the update of entry 31 and its read-back.
std::string updateOutcome(ReplyReaderTest& t, const std::string& okMarker) {
    if (t.traced("Set result: Marker=" + okMarker)) {
        return kAccepted;
    }
    return t.traced("FAILED") ? kRefused : "?";
}
std::string readBackOutcome(ReplyReaderTest& t) {
    if (t.traced("(ERROR)")) {
        return kRefused;
    }
    if (t.traced("is too short for its marker")) {
        return kFailed;
    }
    return t.traced("result:") ? kAccepted : "?";
}
std::shared_ptr<DeviceSettings> deviceSettings(ReplyReaderTest& t) {
    auto sorn = t.connected<DeviceSettings>();
    t.engine().setAutoAnswer(false);
    return ReplyReaderTest::part<DeviceSettings>(sorn);
}
std::string deviceUpdate(ReplyReaderTest& t, const Bytes& reply) {
    deviceSettings(t)->set(31, 100);
    t.wait();
    t.answerPending(reply);
    return updateOutcome(t, "ffff");
}
std::string deviceReadBack(ReplyReaderTest& t, const Bytes& reply) {
    deviceSettings(t)->get(31);
    t.wait();
    t.answerPending(reply);
    return readBackOutcome(t);
}

// Proxy settings: the update of "ProxyUse" and its read-back.
void proxySendAll(ReplyReaderTest& t) {
    auto sorn = t.connected<ProxySettings>();
    t.engine().setAutoAnswer(false);
    tt::changeProxySettings(tt::makeProxyConfiguration(true, "user", "pw"));
    ReplyReaderTest::part<ProxySettings>(sorn)->scheduleSendAll();
    t.wait();
}
std::uint64_t proxyUseUpdate(ReplyReaderTest& t) {
    for (const auto& request : t.engine().pendingRequests()) {
        if (request.messageId == 0x3F0 && sim::wordAt(request.bytes, 5) == 0x1) {
            return request.seq;
        }
    }
    ADD_FAILURE() << "no ProxyUse update";
    return 0;
}
std::string proxyUpdate(ReplyReaderTest& t, const Bytes& reply) {
    proxySendAll(t);
    t.engine().answer(proxyUseUpdate(t), reply);
    t.wait();
    return updateOutcome(t, "0xffff");
}
std::string proxyReadBack(ReplyReaderTest& t, const Bytes& reply) {
    proxySendAll(t);
    t.engine().answer(proxyUseUpdate(t), sim::words({0xFFFF, 0}));
    t.wait();
    t.answerPending(reply, 0x2F0);
    return readBackOutcome(t);
}

// DFD settings: the update of entry 0.
std::string dfdUpdate(ReplyReaderTest& t, const Bytes& reply) {
    auto sorn = t.connected<DFDSettings>();
    t.engine().setAutoAnswer(false);
    ReplyReaderTest::part<DFDSettings>(sorn)->set(0, 3);
    t.wait();
    t.answerPending(reply);
    return updateOutcome(t, "0xffff");
}

// The service start and its polls.
std::string serviceStart(ReplyReaderTest& t, const Bytes& reply) {
    std::string outcome = "?";
    SornServiceStartResultHelper helper([&] { outcome = kAccepted; }, [&] { outcome = kAccepted; },
                                        [&] { outcome = kFailed; });
    helper.replyReceived(t.reply(reply));
    return outcome;
}

// Engine identity: the serial number and the long-sheet support.
std::string serialNumber(ReplyReaderTest& t, const Bytes& reply) {
    std::string outcome = "?";
    BillingCounterReply handler(
        [&](bool ok, const std::string&) { outcome = ok ? kAccepted : kFailed; });
    handler.replyReceived(t.reply(reply));
    return outcome;
}
std::string longSheets(ReplyReaderTest& t, const Bytes& reply) {
    EngineInfo_Sorn sorn;
    sorn.setSession(t.session("PelkEngineInfo"));
    t.engine().setAutoAnswer(false);
    std::string outcome = "?";
    sorn.getLongSheetsSupported([&](bool ok, bool) { outcome = ok ? kAccepted : kRefused; });
    t.wait();
    t.answerPending(reply);
    return outcome;
}

// Plug and play's output-tray writes.
std::string outputTray(ReplyReaderTest& t, const Bytes& reply) {
    OutputTraySettingReplyHandler handler;
    handler.replyReceived(t.reply(reply));
    if (t.traced(": OK")) {
        return kAccepted;
    }
    return t.traced(": FAILED") ? kRefused : "?";
}

// The engine service: the operator-maintenance inquiry, the counter resets, the language list
// and selection, the date and time, the shading steps and the toner eject.
std::string operatorMaintenance(ReplyReaderTest& t, const Bytes& reply) {
    std::string outcome = kFailed;  // the function not called: nothing is known
    EngineMaintenanceSettingsInquiryResultHelper handler(
        [&](bool) { outcome = t.traced("Inquiry ERROR") ? kRefused : kAccepted; });
    handler.replyReceived(t.reply(reply));
    return outcome;
}
std::string counterReset(ReplyReaderTest& t, const Bytes& reply) {
    std::string outcome = "?";
    ServiceReplyHandler handler(3, [&](bool success) {
        outcome = success ? kAccepted : t.traced("YEZ_ERROR_MARKER") ? kRefused : kFailed;
    });
    handler.replyReceived(t.reply(reply));
    return outcome;
}
std::string settingResult(ReplyReaderTest& t, const std::string& what) {
    if (t.traced(what + " result: Marker=ffff size=")) {
        return kAccepted;
    }
    if (t.traced(what + " result: Marker=fff0")) {
        return kRefused;
    }
    return t.traced("without size: FAILED") ? kFailed : "?";
}
std::shared_ptr<SornService> engineService(ReplyReaderTest& t) {
    t.engine().setSetting({0x1, 0x5, 0x1, 0x1C5}, sim::words({0}));  // OPEMANT
    t.engine().setSetting({0x1, 0x24, 0x3}, sim::words({1, 30}));    // the language list
    auto sorn = t.connected<PrinterStatus, SornService>();
    return ReplyReaderTest::part<SornService>(sorn);
}
void changeLanguage() {
    sct::setLanguage(systemconfig::Language(14));
    sct::notifyControllerConfigChanged();
}
std::string languageList(ReplyReaderTest& t, const Bytes& reply) {
    engineService(t);
    t.engine().setAutoAnswer(false);
    changeLanguage();
    t.wait();
    t.answerPending(reply);
    return settingResult(t, "QueryLanguages");
}
std::string languageSelect(ReplyReaderTest& t, const Bytes& reply) {
    engineService(t);
    t.engine().setSettingRule({0x1, 0x24, 0x2}, sim::SettingRule::Hold);
    changeLanguage();
    t.wait();
    t.answerPending(reply, 0x3F0);
    return settingResult(t, "Set language");
}
std::string dateTime(ReplyReaderTest& t, const Bytes& reply) {
    auto service = engineService(t);
    t.engine().setSettingRule({0x2, 0x2}, sim::SettingRule::Hold);
    runOnActiveObject(service->getActiveObject(), [&] { service->sendDateTime(); });
    t.wait();
    t.answerPending(reply, 0x3F0);
    return settingResult(t, "Set time");
}
std::string shadingStep(ReplyReaderTest& t, const Bytes& reply) {
    SornResultHelper helper;
    helper.replyReceived(t.reply(reply));
    return helper.waitForResult() ? kAccepted : kFailed;
}
std::string tonerEject(ReplyReaderTest& t, const Bytes& reply) {
    auto sorn = t.connected<PrinterStatus, SornService>();
    struct Result : pelki::IAsyncResult {
        void complete(bool success) override { outcomes.add(success ? kAccepted : kFailed); }
        EventLog outcomes;
    };
    auto result = std::make_shared<Result>();
    ReplyReaderTest::part<PrinterStatus>(sorn)->openTonerBottleCover(pelki::Cmyk(0), result);
    t.wait();
    t.answerPending(reply, 3);
    const auto outcomes = result->outcomes.entries();
    return outcomes.size() == 1 ? outcomes[0] : "?";
}

// The stacker counters' usage counters and adjustments.
std::string counterValue(ReplyReaderTest& t, const Bytes& reply, SornCounters::ReplyKind kind) {
    if (SornCounters::replyValue(*t.reply(reply), kind, "STK_FLIP")) {
        return kAccepted;
    }
    return t.traced("Got error") ? kRefused : kFailed;
}
std::string usageCounter(ReplyReaderTest& t, const Bytes& reply) {
    return counterValue(t, reply, SornCounters::ReplyKind::UsageCounter);
}
std::string adjustment(ReplyReaderTest& t, const Bytes& reply) {
    return counterValue(t, reply, SornCounters::ReplyKind::Adjustment);
}

// The wait conditions' two engine settings read at connection: the one-word setting reply.
std::string engineSettings(ReplyReaderTest& t, const Bytes& reply) {
    return ReplyWords(*t.reply(reply)).settingWord() ? kAccepted : kRefused;
}

// The ADF inquiries of the original-size detection.
std::string adfSmallLarge(ReplyReaderTest& t, const Bytes& reply) {
    return scanner_size::decodeSmallLargeReply(*t.reply(reply)).ok ? kAccepted : kRefused;
}
std::string adfSlider(ReplyReaderTest& t, const Bytes& reply) {
    return scanner_size::decodeSliderReply(*t.reply(reply)).ok ? kAccepted : kRefused;
}

const std::map<std::string, Drive> kReaders = {
    {"StaticInquiry", staticInquiry},   {"StaticUpdate", staticUpdate},
    {"DeviceUpdate", deviceUpdate},     {"DeviceReadBack", deviceReadBack},
    {"ProxyUpdate", proxyUpdate},       {"ProxyReadBack", proxyReadBack},
    {"DfdUpdate", dfdUpdate},           {"ServiceStart", serviceStart},
    {"SerialNumber", serialNumber},     {"LongSheets", longSheets},
    {"OutputTray", outputTray},         {"OperatorMaintenance", operatorMaintenance},
    {"CounterReset", counterReset},     {"LanguageList", languageList},
    {"LanguageSelect", languageSelect}, {"DateTime", dateTime},
    {"ShadingStep", shadingStep},       {"TonerEject", tonerEject},
    {"UsageCounter", usageCounter},     {"Adjustment", adjustment},
    {"EngineSettings", engineSettings}, {"AdfSmallLarge", adfSmallLarge},
    {"AdfSlider", adfSlider},
};

// ---------------------------------------------------------------------------------------------
// The table.

const Bytes kEmpty = {};
const Bytes kOneByte = {0xF0};
const Bytes kErrorMarker = {0xF0, 0xFF};
const Bytes kOkMarker = {0xFF, 0xFF};
const Bytes kServiceMarker = {0xF1, 0xFF};

std::string tooShort(const char* text) {
    return std::string("11504.*") + text;
}
const std::string kSettingTooShort = tooShort("Setting reply too short");
const std::string kServiceStartTooShort = "11535.*SORN Error: Reply message too small";
const std::string kServiceMarkerNotAllowed = tooShort("Unexpected return marker 0xfff1");

// The rows of a reader whose fatal text for a reply too short for its marker is `tooShortText`,
// and whose outcome of a bare error and a bare ok marker is given.
std::vector<ReaderCase> markerReader(const char* reader, const std::string& tooShortText,
                                     const char* errorMarker, const char* okMarker,
                                     const std::string& okFatal = {}) {
    return {
        {reader, kEmpty, nullptr, tooShortText},
        {reader, kOneByte, nullptr, tooShortText},
        {reader, kErrorMarker, errorMarker, {}},
        {reader, kOkMarker, okMarker, okFatal},
    };
}

std::vector<ReaderCase> buildCases() {
    std::vector<ReaderCase> cases;
    const auto add = [&cases](std::vector<ReaderCase> rows) {
        cases.insert(cases.end(), rows.begin(), rows.end());
    };
    // Settings: the static settings pass a row over when its reply ends after the marker.
    add(markerReader("StaticInquiry", kSettingTooShort, kRefused, kFailed));
    add(markerReader("StaticUpdate", kSettingTooShort, kRefused, kFailed));
    cases.push_back({"StaticUpdate", kServiceMarker, kFailed, {}});
    // Device, proxy and DFD updates and the output-tray writes are decided on word 0 alone.
    for (const char* reader : {"DeviceUpdate", "ProxyUpdate", "DfdUpdate", "OutputTray"}) {
        add(markerReader(reader, kSettingTooShort, kRefused, kAccepted));
        cases.push_back({reader, kServiceMarker, nullptr, kServiceMarkerNotAllowed});
    }
    for (const char* reader : {"DeviceReadBack", "ProxyReadBack"}) {
        add(markerReader(reader, kSettingTooShort, kRefused, kFailed));
        cases.push_back({reader, kServiceMarker, kFailed, {}});
    }
    // The service start: the bare error marker is a refused request; any other reply under
    // 4 bytes stays the malformed reply it was.
    add(markerReader("ServiceStart", kServiceStartTooShort, kFailed, nullptr,
                     kServiceStartTooShort));
    cases.push_back({"ServiceStart", kServiceMarker, nullptr, kServiceStartTooShort});
    // Identity.
    add(markerReader("SerialNumber", kSettingTooShort, kFailed, kFailed));
    add(markerReader("LongSheets", kSettingTooShort, kRefused, nullptr,
                     tooShort("incorrect data length")));
    // Engine service.
    add(markerReader("OperatorMaintenance", tooShort("YES_OPEMANT - Reply too short"), kRefused,
                     kFailed));
    add(markerReader("CounterReset", tooShort("Counter reset reply too short"), kRefused,
                     kAccepted));
    cases.push_back({"CounterReset", kServiceMarker, kFailed, {}});
    add(markerReader("LanguageList", tooShort("QueryLanguages reply too short"), kRefused,
                     kFailed));
    add(markerReader("LanguageSelect", tooShort("Set language reply too short"), kRefused,
                     kFailed));
    add(markerReader("DateTime", tooShort("Set time reply too short"), kRefused, kFailed));
    for (const char* reader : {"ShadingStep", "TonerEject"}) {
        cases.push_back({reader, kEmpty, kFailed, {}});
        cases.push_back({reader, kErrorMarker, kFailed, {}});
    }
    // Counters: only a reply without its marker is fatal.
    for (const char* reader : {"UsageCounter", "Adjustment"}) {
        add(markerReader(reader, tooShort("Invalid size for counter"), kRefused, kFailed));
    }
    // An accepted one-word setting reply or ADF reply must hold its length word and value.
    add(markerReader("EngineSettings", kSettingTooShort, kRefused, nullptr,
                     tooShort("incorrect data length")));
    for (const char* reader : {"AdfSmallLarge", "AdfSlider"}) {
        add(markerReader(reader, tooShort("Unexpected data length received"), kRefused, nullptr,
                         tooShort("Unexpected data length received")));
    }
    return cases;
}

std::string caseName(const ::testing::TestParamInfo<ReaderCase>& info) {
    std::ostringstream name;
    name << info.param.reader << "_";
    if (info.param.reply.empty()) {
        name << "Empty";
    }
    for (std::uint8_t byte : info.param.reply) {
        name << std::hex << std::uppercase << std::setw(2) << std::setfill('0') << int{byte};
    }
    return name.str();
}

TEST_P(ReplyReaderTest, ReplyThatEndsEarly) {
    const ReaderCase& c = GetParam();
    const auto reader = kReaders.find(c.reader);
    ASSERT_NE(reader, kReaders.end()) << c.reader;
    SCOPED_TRACE(::testing::Message() << c.reader << ", a reply of " << c.reply.size() << " bytes");
    if (c.outcome == nullptr) {
        EXPECT_DEATH(reader->second(*this, c.reply), c.fatal);
    } else {
        EXPECT_EQ(reader->second(*this, c.reply), c.outcome);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryReader, ReplyReaderTest, ::testing::ValuesIn(buildCases()), caseName);

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
