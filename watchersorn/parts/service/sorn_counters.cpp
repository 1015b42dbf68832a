#include "parts/service/sorn_counters.h"

#include "connector/connector.h"
#include "frame/enginesetting.h"
#include "parts/service/sorn_service.h"
#include "time_notify.h"

namespace zyn::tamsel::pelk_davix {

// One counter or adjustment: the engine setting, and the name and location under which the
// remote-access side keeps its value.
struct CounterRow {
    EngineSettingDescriptor setting;
    const wchar_t* name;
    const wchar_t* location;
};

namespace {

const wchar_t* const kStacker = L"stacker1BXT4";
const wchar_t* const kFinisher = L"externalFinisher";
const wchar_t* const kFlipRings = L"NofSheetsWithFlipRings_mc";

// The inquiry's size word is the engine's, not the 4 bytes of value its reply carries.
constexpr std::uint16_t kUsageSize = 0x5C;
constexpr std::uint16_t kAdjustmentSize = 0x4C;

// Request order.
const CounterRow kUsageCounters[] = {
    {{"STK_FLIP", true, 2, 4, {0x1, 0x7, 0xF, 0x208}, kUsageSize, 0}, kFlipRings, kStacker},
    {{"STK_ENTR", true, 2, 4, {0x1, 0x7, 0x7, 0x3E}, kUsageSize, 0},
     L"NofSheetsThroughInput_uc",
     kStacker},
    {{"STK_CTS", true, 2, 4, {0x1, 0x7, 0x7, 0x3F}, kUsageSize, 0},
     L"NofSheetsThroughCts_uc",
     kStacker},
    {{"STK_TOP", true, 2, 4, {0x1, 0x7, 0x7, 0x40}, kUsageSize, 0},
     L"NofSheetsDeliveredAtTopTray_uc",
     kStacker},
    {{"STK_MAIN", true, 2, 4, {0x1, 0x7, 0x7, 0x41}, kUsageSize, 0},
     L"NofSheetsDeliveredAtMainTray_uc",
     kStacker},
    {{"STK_THRU", true, 2, 4, {0x1, 0x7, 0x7, 0x42}, kUsageSize, 0},
     L"NofSheetsDeliveredAtOutput_uc",
     kStacker},
    {{"STK_EJCT", true, 2, 4, {0x1, 0x7, 0x7, 0x43}, kUsageSize, 0},
     L"NofStackEjects_uc",
     kStacker},
    {{"EXT_STK", true, 2, 4, {0x1, 0x7, 0x7, 0x44}, kUsageSize, 0},
     L"DfdNofSheetsReceived_uc",
     kFinisher},
    {{"EXT_BNDL", true, 2, 4, {0x1, 0x7, 0x7, 0x45}, kUsageSize, 0},
     L"DfdNofSetsDelivered_uc",
     kFinisher},
};

const CounterRow kAdjustments[] = {
    {{"SC_OFST", true, 2, 3, {0x4, 0x3, 0x1000, 0}, kAdjustmentSize, 0},
     L"SCorrectionOffset",
     kStacker},
    {{"KEY_RPT", true, 2, 3, {0x4, 0x3, 0x1001, 0}, kAdjustmentSize, 0},
     L"EjectButtonKeyRepeatDelay",
     kStacker},
};

const char* const kStackerOptions[] = {"StackerBXT4_1", "StackerBXT4_2"};

constexpr std::size_t kValueEnd = 8;  // the value is the signed 32-bit word at bytes 4 to 7

// The reply handler of one counter or adjustment read, on the engine library's thread. It
// touches no part state: the value goes to the remote-access side from here, and the flip-ring
// count to the engine service on the active object.
class CounterMessageResult : public sorni::IMessageResult {
public:
    CounterMessageResult(const CounterRow& row, SornCounters::ReplyKind kind,
                         std::shared_ptr<ao::IActiveObject> activeObject,
                         std::shared_ptr<SornService> service)
        : mActiveObject(std::move(activeObject)),
          mService(std::move(service)),
          mSetting(row.setting.name),
          mLocation(row.location),
          mName(row.name),
          mKind(kind) {}

    void replyReceived(std::shared_ptr<sorni::IMessage> reply) override {
        const std::optional<int> value = SornCounters::replyValue(*reply, mKind, mSetting);
        if (!value) {
            return;
        }
        IPelkDavixConnector::getConnector()->getRemAccess()->setCounterValue(mLocation, mName,
                                                                             *value);
        if (mName == kFlipRings && mService) {
            const bool firstStacker = mLocation == kStacker;
            mActiveObject->post([service = mService, sheets = *value, firstStacker] {
                service->flipRingsChanged(sheets, firstStacker);
            });
        }
    }

    void messageFailed() override { PELK_TRACE(2, "Message failed: %s", mSetting.c_str()); }

private:
    const std::shared_ptr<ao::IActiveObject> mActiveObject;
    const std::shared_ptr<SornService> mService;  // empty for adjustments
    const std::string mSetting;
    const std::wstring mLocation;
    const std::wstring mName;
    const SornCounters::ReplyKind mKind;
};

}  // namespace

std::vector<EngineSettingDescriptor> SornCounters::engineSettings() {
    std::vector<EngineSettingDescriptor> settings;
    for (const CounterRow& row : kUsageCounters) {
        settings.push_back(row.setting);
    }
    for (const CounterRow& row : kAdjustments) {
        settings.push_back(row.setting);
    }
    return settings;
}

SornCounters::SornCounters(WatcherSornPartContainer* container)
    : SornPart(container, NAME), mInner(getActiveObject()) {}

SornCounters::~SornCounters() = default;

void SornCounters::connected(sorni::ConnectionMode mode) {
    if (!onActiveObject(&SornCounters::connected, mode)) {
        return;
    }
    PELK_TRACE(2, "connected");
    if (mInner.get().mStackerConfigured) {
        requestAdjustments();
        requestUsageCounters();
    }
    retrieveCounters();
}

void SornCounters::onSessionOpened() {
    InnerData& inner = mInner.get();
    inner.mSystemConfig =
        systemconfig::ISystemConfig::Connect()->connectClient("Pelk Sorn counter watcher");
    inner.mStackerConfigured = false;
    for (const auto& option : inner.mSystemConfig->getPrinterConfiguration()->getOptions()) {
        for (const char* stacker : kStackerOptions) {
            inner.mStackerConfigured = inner.mStackerConfigured || option->getName() == stacker;
        }
    }
    IPelkDavixConnector::getConnector()->getEngineStateSource()->addListener(self());
}

void SornCounters::onSessionClosing() {
    IPelkDavixConnector::getConnector()->getEngineStateSource()->removeListener(self());
    InnerData& inner = mInner.get();
    inner.mPrinterState = 0;
    inner.mScannerState = 0;
    if (inner.mSystemConfig) {
        inner.mSystemConfig->disconnect();
    }
    inner.mSystemConfig.reset();
}

void SornCounters::printerStateChanged(int state) {
    if (!onActiveObject(&SornCounters::setPrinterState, state)) {
        return;
    }
    setPrinterState(state);
}

void SornCounters::scannerStateChanged(int state) {
    if (!onActiveObject(&SornCounters::setScannerState, state)) {
        return;
    }
    setScannerState(state);
}

void SornCounters::setPrinterState(int state) {
    mInner.get().mPrinterState = state;
    engineStateChanged();
}

void SornCounters::setScannerState(int state) {
    mInner.get().mScannerState = state;
    engineStateChanged();
}

bool SornCounters::isEngineActive() {
    const InnerData& inner = mInner.get();
    return inner.mPrinterState == 2 || inner.mPrinterState == 3 || inner.mScannerState == 2;
}

// An armed timer keeps its cycle: a change while the engine stays active reads nothing extra.
void SornCounters::engineStateChanged() {
    if (!isEngineActive()) {
        PELK_TRACE(2, "Engine not active, retrieving billing counters once");
        retrieveCounters();
    } else if (!mInner.get().mTimerArmed) {
        retrieveEngineCountersTimer();
    }
}

void SornCounters::retrieveCounters() {
    if (mInner.get().mStackerConfigured) {
        requestUsageCounters();
    }
}

void SornCounters::retrieveEngineCountersTimer() {
    InnerData& inner = mInner.get();
    if (!isEngineActive()) {
        PELK_TRACE(2, "Engine inactive, stopping periodic timer");
        inner.mTimerArmed = false;
        return;
    }
    PELK_TRACE(2, "Engine active, retrieving billing counters periodically");
    retrieveCounters();
    // The timer holds the part weakly: an expiry after the part is gone does nothing.
    const std::weak_ptr<SornCounters> weak = self();
    const auto post = [weak](void (SornCounters::*step)()) {
        if (const auto part = weak.lock()) {
            part->getActiveObject()->post([part, step] { ((*part).*step)(); });
        }
    };
    timeservice::ITimeService::GetTimeService()->startTimer(
        "SornCounters", kPeriodMs,
        std::make_shared<zyn::modkits::timeservice::TimeNotify>(
            [post] { post(&SornCounters::retrieveEngineCountersTimer); },
            [post] { post(&SornCounters::timerFailed); }),
        0);
    inner.mTimerArmed = true;
}

// Expected from the time service: the timer could not be kept. The cycle ends here and starts
// again with the next change of the engine state.
void SornCounters::timerFailed() {
    PELK_TRACE(1, "Counter timer failed: periodic reads stop until the engine state changes");
    mInner.get().mTimerArmed = false;
}

void SornCounters::requestUsageCounters() {
    requestRows(kUsageCounters, ReplyKind::UsageCounter);
}

void SornCounters::requestAdjustments() {
    requestRows(kAdjustments, ReplyKind::Adjustment);
}

// Every row's inquiry at once, in table order, without waiting for replies.
template <std::size_t N>
void SornCounters::requestRows(const CounterRow (&rows)[N], ReplyKind kind) {
    // Expected when a posted state change runs after the session closed: nothing can be read.
    const auto& session = getSession();
    if (!session) {
        PELK_TRACE(1, "No engine session: counters not read");
        return;
    }
    const std::shared_ptr<SornService> service =
        kind == ReplyKind::UsageCounter ? getPart<SornService>() : nullptr;
    for (const CounterRow& row : rows) {
        sorni::Payload payload = makePayload(kSettingInquirySize);
        buildSettingInquiry(row.setting, payload);
        session->sendMessage(
            kSettingClass, inquiryId(row.setting), kSettingInquirySize, payload,
            std::make_shared<CounterMessageResult>(row, kind, getActiveObject(), service));
    }
}

std::optional<int> SornCounters::replyValue(const sorni::IMessage& reply, ReplyKind kind,
                                            const std::string& setting) {
    const ReplyWords words(reply);
    // Every reply starts with its marker: one without it breaks the protocol.
    if (!words.has(0)) {
        PELK_FATAL(kFatalCode, "Invalid size for counter");
    }
    const unsigned marker = words[0];
    const bool usage = kind == ReplyKind::UsageCounter;
    if (marker != YEZ_RETURN_MARKER) {
        if (usage) {
            PELK_TRACE(1, "Got error on usage counter result 0x%x for counter %s", marker,
                       setting.c_str());
        } else {
            PELK_TRACE(1, "Got error on adjustment setting result 0x%x for setting %s", marker,
                       setting.c_str());
        }
        return std::nullopt;
    }
    // Accepted, but the reply ends before its value: nothing is passed on.
    if (words.sizeBytes() < kValueEnd) {
        PELK_TRACE(1, "Reply without value for %s: %u bytes", setting.c_str(), words.sizeBytes());
        return std::nullopt;
    }
    const std::uint8_t* bytes = words.bytes();
    const auto value = static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes[4]) |
                                                 (static_cast<std::uint32_t>(bytes[5]) << 8) |
                                                 (static_cast<std::uint32_t>(bytes[6]) << 16) |
                                                 (static_cast<std::uint32_t>(bytes[7]) << 24));
    if (usage) {
        PELK_TRACE(2, "Received counter value: %s = %d", setting.c_str(), int{value});
    } else {
        PELK_TRACE(2, "Received setting value: %s = %d", setting.c_str(), int{value});
    }
    return value;
}

}  // namespace zyn::tamsel::pelk_davix
