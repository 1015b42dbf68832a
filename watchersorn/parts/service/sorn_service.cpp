// The engine service, common operations: connection and service-mode relays, boot-ROM lines,
// the maintenance items and caution levels, the operator-maintenance inquiry, the flip-ring
// threshold, the controller language and the engine clock.
#include "parts/service/sorn_service.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bootrom.h"
#include "clock/clock.h"
#include "connector/connector.h"
#include "frame/enginesetting.h"
#include "frame/sornresulthelpers.h"
#include "hub/printerstatus.h"
#include "time_notify.h"
#include "zynlang_conversion.h"

namespace {

// The controller language and the engine's language code; the first pair of a code wins its
// reverse lookup (languages 3 and 4 share code 1).
struct LanguageCodes {};
using Language = zyn::iface::systemconfig::Language;
using LanguageConverter = zyn::lang::Converter<LanguageCodes, Language, unsigned short>;
const std::pair<Language, unsigned short> kLanguagePairs[19] = {
    {Language(17), 0},  {Language(3), 1},   {Language(4), 1},   {Language(6), 2},
    {Language(2), 3},   {Language(7), 4},   {Language(9), 5},   {Language(5), 6},
    {Language(15), 7},  {Language(12), 8},  {Language(10), 9},  {Language(1), 10},
    {Language(14), 11}, {Language(11), 12}, {Language(8), 13},  {Language(0), 14},
    {Language(16), 18}, {Language(18), 20}, {Language(13), 21},
};

}  // namespace

template <>
const std::map<Language, unsigned short> LanguageConverter::mConversion =
    LanguageConverter::forward(kLanguagePairs);
template <>
const std::map<unsigned short, Language> LanguageConverter::mRConversion =
    LanguageConverter::reverse(kLanguagePairs);

namespace zyn::tamsel::pelk_davix {
namespace {

// The part's engine settings.
const EngineSettingDescriptor kOpemant = {"OPEMANT", true, 2, 4, {0x1, 0x5, 0x1, 0x1C5}, 2, 0};
const EngineSettingDescriptor kFlipRingCounter = {"CNT_D2_STK_FLIP",      true, 2, 4,
                                                  {0x1, 0x7, 0xF, 0x208}, 0,    0};
const EngineSettingDescriptor kWasteTonerCounter = {"W-TN-CLR", true, 2, 4, {0x1, 0x4, 0xC, 0x20},
                                                    0,          0};
const EngineSettingDescriptor kLanguageList = {"LANG_LIST", false, 2, 3, {0x1, 0x24, 0x3, 0}, 0, 0};
const EngineSettingDescriptor kLanguageSelect = {"LANG_SELECT",       false, 2, 3,
                                                 {0x1, 0x24, 0x2, 0}, 2,     0};
const EngineSettingDescriptor kSetDateTime = {"SetDateTime", false, 2, 2, {0x2, 0x2, 0, 0}, 62, 0};

// Event sub-units of the common subscriptions.
constexpr std::uint32_t YS_OPMNT_CAUTION_INFO = 0x622;
constexpr std::uint32_t YS_SETDATA = 0x7E0;
constexpr std::uint32_t YS_USER = 0x1B2;

constexpr std::size_t kSetDataSize = 20;
constexpr std::size_t kUserEventSize = 20;
constexpr unsigned kUserReady = 0x100;
constexpr std::uint32_t kCommandReplySize = 12;
constexpr unsigned short kLanguageListEnd = 30;
constexpr unsigned short kFallbackLanguageCode = 1;  // the code of language 3

const wchar_t* const kOperatorMaintenanceRequired = L"OperatorMaintenanceRequired";

void setRemoteMaintenanceItem(const wchar_t* item, int state) {
    IPelkDavixConnector::getConnector()->getRemAccess()->setMaintenanceItemState(item, state);
}

const char* trueFalse(bool value) {
    return value ? "TRUE" : "FALSE";
}

// A setting reply that starts with a return marker and a size word. Without its marker, or with
// another marker, it breaks the protocol (fatal). True when the engine accepted; an error marker
// or a missing size word is traced as a failure.
bool settingReplyAccepted(const ReplyWords& words, const char* what) {
    if (!words.has(0)) {
        PELK_FATAL(kFatalCode, "%s reply too short: %u bytes", what, words.sizeBytes());
    }
    const unsigned marker = words[0];
    if (marker != YEZ_RETURN_MARKER && marker != YEZ_ERROR_MARKER) {
        PELK_FATAL(kFatalCode, "%s",
                   formatMessage("Unexpected return marker 0x%x", marker).c_str());
    }
    if (!words.has(1)) {
        PELK_TRACE(1, "%s result: Marker=%x without size: FAILED", what, marker);
        return false;
    }
    if (marker == YEZ_ERROR_MARKER) {
        PELK_TRACE(1, "%s result: Marker=%x size=%d: FAILED", what, marker, int{words[1]});
        return false;
    }
    PELK_TRACE(2, "%s result: Marker=%x size=%d: OK", what, marker, int{words[1]});
    return true;
}

// The language list inquiry's reply handler: hands the reply to the part with the language to
// set once the list is known.
class LanguageQueryReplyHandler : public sorni::IMessageResult {
public:
    LanguageQueryReplyHandler(
        boost::function<void(std::shared_ptr<sorni::IMessage>, Language)> fill, Language language)
        : mFill(std::move(fill)), mLanguage(language) {}
    void replyReceived(std::shared_ptr<sorni::IMessage> reply) override { mFill(reply, mLanguage); }
    void messageFailed() override { PELK_TRACE(1, ""); }

private:
    boost::function<void(std::shared_ptr<sorni::IMessage>, Language)> mFill;
    Language mLanguage;
};

class LanguageSetReplyHandler : public sorni::IMessageResult {
public:
    void replyReceived(std::shared_ptr<sorni::IMessage> reply) override {
        settingReplyAccepted(ReplyWords(*reply), "Set language");
    }
    void messageFailed() override { PELK_TRACE(1, ""); }
};

class SetTimeMessageResultHelper : public sorni::IMessageResult {
public:
    void replyReceived(std::shared_ptr<sorni::IMessage> reply) override {
        settingReplyAccepted(ReplyWords(*reply), "Set time");
    }
    void messageFailed() override { PELK_TRACE(1, ""); }
};

}  // namespace

std::vector<EngineSettingDescriptor> SornService::engineSettings() {
    return {kOpemant,      kFlipRingCounter, kWasteTonerCounter,
            kLanguageList, kLanguageSelect,  kSetDateTime};
}

EngineMaintenanceSettingsInquiryResultHelper::EngineMaintenanceSettingsInquiryResultHelper(
    boost::function<void(bool)> enabled)
    : mEnabled(std::move(enabled)) {}

EngineMaintenanceSettingsInquiryResultHelper::~EngineMaintenanceSettingsInquiryResultHelper() =
    default;

void EngineMaintenanceSettingsInquiryResultHelper::replyReceived(
    std::shared_ptr<sorni::IMessage> reply) {
    const ReplyWords words(*reply);
    // Every reply starts with its marker: one without it breaks the protocol.
    if (!words.has(0)) {
        PELK_FATAL(kFatalCode, "YES_OPEMANT - Reply too short: %u bytes", words.sizeBytes());
    }
    const unsigned marker = words[0];
    if (marker == YEZ_ERROR_MARKER) {
        PELK_TRACE(1, "YES_OPEMANT - Inquiry ERROR");
        mEnabled(false);
        return;
    }
    if (marker != YEZ_RETURN_MARKER) {
        PELK_FATAL(kFatalCode, "%s",
                   formatMessage("YES_OPEMANT - Unexpected return marker 0x%x", marker).c_str());
    }
    // Accepted but without its value: nothing is known, as for a failed inquiry.
    if (!words.has(2)) {
        PELK_TRACE(1, "YES_OPEMANT - Reply without value: %u bytes", words.sizeBytes());
        return;
    }
    const bool enabled = words[2] != 0;
    PELK_TRACE(2, "YES_OPEMANT - Engine maintenance: %s", enabled ? "Enabled" : "Disabled");
    mEnabled(enabled);
}

void EngineMaintenanceSettingsInquiryResultHelper::messageFailed() {
    PELK_TRACE(1, "");
}

EngineSpecificServiceImpl::~EngineSpecificServiceImpl() = default;

SornService::SornService(WatcherSornPartContainer* container)
    : SornPart(container, NAME),
      mInner(container->getActiveObject()),
      mEngineSpecificService(std::make_unique<EngineSpecificServiceImplX740>(this)) {}

SornService::~SornService() = default;

std::shared_ptr<PrinterStatus> SornService::hub() const {
    return mPrinterStatus.get();
}

void SornService::hox2_connect(const Completion& completion) {
    connectSystemConfig(completion);
}

void SornService::hox2_disconnect(const Completion& completion) {
    disconnectSystemConfig(completion);
}

void SornService::connected(sorni::ConnectionMode mode) {
    PELK_TRACE(2, "SORN connection established");
    if (const auto printer = hub()) {
        printer->sornConnected(mode);
    }
    checkIfEngineMaintenanceEnabled();
    requestFixingUnitInformation();
}

void SornService::connecting(sorni::ConnectionStatus status) {
    PELK_TRACE(2, "SORN connection connecting");
    if (const auto printer = hub()) {
        printer->sornConnecting(status);
    }
}

void SornService::onServiceModeActive(bool active) {
    if (!onActiveObject(&SornService::onServiceModeActive, active)) {
        return;
    }
    if (const auto printer = hub()) {
        printer->serviceModeChanged(active);
    }
}

void SornService::onSessionOpened() {
    {
        std::lock_guard<std::mutex> lock(mMaintenanceMutex);
        setRemoteMaintenanceItem(kOperatorMaintenanceRequired, 0);
    }
    static const EventRange kEvents[] = {
        {&SornService::eventBootrom, sorn::Bootrom::kSubUnit, sorn::Bootrom::kSubUnit},
        {&SornService::eventOpmntCautionInfo, YS_OPMNT_CAUTION_INFO, YS_OPMNT_CAUTION_INFO},
        {&SornService::eventSetData, YS_SETDATA, YS_SETDATA},
        {&SornService::eventUser, YS_USER, YS_USER},
    };
    subscribeEvents(kEvents);
    if (mEngineSpecificService->supportsTonerBottleCover()) {
        mEngineSpecificService->subscribeToCoverEvents();
    }
    subscribeEngineSpecificEvents();
}

void SornService::onSessionClosing() {}

void SornService::eventBootrom(Message message) {
    if (const auto printer = hub()) {
        printer->bootromMessageReceived(sorn::Bootrom::getBootromString(message));
    }
}

void SornService::eventOpmntCautionInfo(Message message) {
    const ReplyWords words(*message);
    if (words.sizeBytes() < 4) {
        PELK_FATAL(kFatalCode, "Invalid size for YS_OPMNT_CAUTION_INFO");
    }
    const unsigned short level = std::max(words[0], words[1]);
    const int key = static_cast<int>(message->getId());
    std::lock_guard<std::mutex> lock(mMaintenanceMutex);
    mMaintenance.mMaintenanceLevel = level;
    if (mMaintenance.mEngineMaintenanceEnabled) {
        setMaintenanceLocked(key, convertCautionLevel(level));
        setRemoteMaintenanceItem(kOperatorMaintenanceRequired, level + 1);
    } else {
        setMaintenanceLocked(key, 1);
        setRemoteMaintenanceItem(kOperatorMaintenanceRequired, 0);
    }
}

int SornService::convertCautionLevel(unsigned short level) {
    switch (level) {
        case 0:
            return 1;
        case 1:
            return 2;
        case 2:
            return 3;
        default:
            return 0;
    }
}

void SornService::eventSetData(Message message) {
    const ReplyWords words(*message);
    if (words.sizeBytes() != kSetDataSize) {
        PELK_FATAL(kFatalCode, "Invalid datasize for YS_SETDATA: %d != %d",
                   static_cast<int>(words.sizeBytes()), static_cast<int>(kSetDataSize));
    }
    // Word 3 is the byte length of the address: twice the count of address words.
    bool opemant = words[0] == 3 && words[3] == 2 * kOpemant.count;
    for (std::size_t i = 0; opemant && i < kOpemant.count; ++i) {
        opemant = words[4 + i] == kOpemant.address[i];
    }
    if (opemant) {
        checkIfEngineMaintenanceEnabled();
    }
    onSetData(message);
}

void SornService::eventUser(Message message) {
    if (!onActiveObject(&SornService::eventUser, message)) {
        return;
    }
    InnerData& inner = mInner.get();
    // Only a running shading correction reads these events, malformed or not.
    if (!inner.mShadingCorrectionActive) {
        return;
    }
    if (message->getId() != YS_USER) {
        PELK_FATAL(kFatalCode, "Unexpected SORN event message");
    }
    const ReplyWords words(*message);
    if (words.sizeBytes() != kUserEventSize) {
        PELK_FATAL(kFatalCode, "Invalid datasize for YS_USER: %d != %d",
                   static_cast<int>(words.sizeBytes()), static_cast<int>(kUserEventSize));
    }
    const unsigned funcSts = words[4];   // the word at byte 8
    const unsigned funcStsD = words[5];  // the word at byte 10
    PELK_TRACE(2, "YS_SUID_USER FuncSts=%x FuncStsD=0x%x", funcSts, funcStsD);
    switch (funcSts) {
        case 1:
        case 2:
            if (funcStsD == kUserReady) {
                PELK_TRACE(2, "Engine reports READY.");
                reportServicePrint(&IServicePrintStatus::ready);
                reportServicePrint(&IServicePrintStatus::finished);
                break;
            }
            PELK_TRACE(2, "Engine reports failure, FuncStsD=0x%x", funcStsD);
            if (inner.mMeasurementChartPending) {
                PELK_TRACE(2, "Engine reports failure, going to report outOfPaper");
                reportServicePrint(&IServicePrintStatus::outOfPaper);
                inner.mMeasurementChartPending = false;
            }
            break;
        case 4:
            PELK_TRACE(2, "Engine reports busy.");
            break;
        case 5:
            if (inner.mMeasurementChartPending) {
                reportServicePrint(&IServicePrintStatus::outOfPaper);
                inner.mMeasurementChartPending = false;
            }
            break;
        default:
            break;
    }
}

void SornService::reportServicePrint(void (IServicePrintStatus::*report)()) {
    // Fetched anew for each report.
    if (const auto status = IPelkDavixConnector::getConnector()->getServicePrintStatus()) {
        ((*status).*report)();
    }
}

void SornService::checkIfEngineMaintenanceEnabled() {
    if (!onActiveObject(&SornService::checkIfEngineMaintenanceEnabled)) {
        return;
    }
    PELK_TRACE(2, "Sending INIT %s", kOpemant.name);
    sorni::Payload payload = makePayload(5 * 4);
    buildSettingInquiry(kOpemant, payload);
    std::weak_ptr<SornService> weak = self();
    sendRequest(
        inquiryId(kOpemant), kSettingInquirySize, payload,
        std::make_shared<EngineMaintenanceSettingsInquiryResultHelper>([weak](bool enabled) {
            if (auto part = weak.lock()) {
                part->setEngineMaintenanceEnabled(enabled);
            }
        }),
        kOpemant.name);
}

void SornService::sendRequest(std::uint16_t messageId, std::uint32_t size,
                              const sorni::Payload& payload,
                              std::shared_ptr<sorni::IMessageResult> result, const char* what) {
    sendRequest(kSettingClass, messageId, size, payload, std::move(result), what);
}

void SornService::sendRequest(std::uint16_t messageClass, std::uint16_t messageId,
                              std::uint32_t size, const sorni::Payload& payload,
                              std::shared_ptr<sorni::IMessageResult> result, const char* what) {
    // Expected between sessions: the request cannot go out and completes as failed.
    const auto& session = getSession();
    if (!session) {
        PELK_TRACE(1, "No engine session: %s not sent", what);
        result->messageFailed();
        return;
    }
    session->sendMessage(messageClass, messageId, size, payload, std::move(result));
}

void SornService::setEngineMaintenanceEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(mMaintenanceMutex);
    PELK_TRACE(2, "MaintenanceAllowed %s -> %s, MaintenanceLevel %d",
               trueFalse(mMaintenance.mEngineMaintenanceEnabled), trueFalse(enabled),
               int{mMaintenance.mMaintenanceLevel});
    if (enabled == mMaintenance.mEngineMaintenanceEnabled) {
        return;
    }
    mMaintenance.mEngineMaintenanceEnabled = enabled;
    setRemoteMaintenanceItem(kOperatorMaintenanceRequired,
                             enabled ? convertCautionLevel(mMaintenance.mMaintenanceLevel) : 0);
}

void SornService::setMaintenance(int key, int status) {
    std::lock_guard<std::mutex> lock(mMaintenanceMutex);
    setMaintenanceLocked(key, status);
}

// The hub hears every change in the order made: the aggregate is computed and passed on while
// the lock is held (off the active-object thread the hub only posts).
void SornService::setMaintenanceLocked(int key, int status) {
    auto& items = mMaintenance.mMaintenanceItems;
    if (status == 1) {
        if (items.erase(key) != 0) {
            PELK_TRACE(2, "Resetting maintenance required item suid=0x%x", key);
        }
    } else {
        PELK_TRACE(2, "Add/Update maintenance required item suid=0x%x", key);
        items[key] = status;
    }
    pelki::MaintenanceRequiredType required;
    required.setStatus(pelki::MaintenanceRequiredStatus(1));
    for (const auto& item : items) {
        if (static_cast<int>(required.getStatus()) < item.second) {
            required.setStatus(pelki::MaintenanceRequiredStatus(item.second));
        }
    }
    if (static_cast<int>(required.getStatus()) == 2) {
        required.setImagesUntilMaintenance(42);
    }
    if (const auto printer = hub()) {
        printer->maintenanceRequired(required);
    }
}

int SornService::flipRingThreshold() {
    const char* text = std::getenv("FLIPRING_THRESHOLD");
    if (text == nullptr) {
        return kDefaultFlipRingThreshold;
    }
    // Read as atoi reads it: leading blanks, a sign and the digits that follow, 0 without
    // digits. A number beyond the int range is held at the range's end.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    const int threshold = static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
    if (end == text || *end != '\0' || errno != 0 || threshold != value) {
        PELK_TRACE(1, "FLIPRING_THRESHOLD '%s' is not a whole number: threshold %d", text,
                   threshold);
    }
    return threshold;
}

void SornService::flipRingsChanged(int sheets, bool firstStacker) {
    const int threshold = flipRingThreshold();
    PELK_TRACE(2, "Flip ring threshold = %d", threshold);
    setMaintenance(firstStacker ? kFlipRingsFirstStackerItem : kFlipRingsOtherStackerItem,
                   sheets > threshold ? 2 : 1);
}

void SornService::coverStateChanged(bool open) {
    std::lock_guard<std::mutex> lock(mMaintenanceMutex);
    if (open == mMaintenance.mCoverOpen) {
        return;
    }
    mMaintenance.mCoverOpen = open;
    if (const auto printer = hub()) {
        printer->coverStatusChanged(open);
    }
}

void SornService::openTonerBottleCover(pelki::Cmyk colour,
                                       std::shared_ptr<pelki::IAsyncResult> result) {
    if (!mEngineSpecificService->supportsTonerBottleCover()) {
        PELK_FATAL(kFatalCode, "Not support for this engine");
    }
    // The result must not be empty: the outcome is passed to it on the engine library's thread.
    if (!result) {
        PELK_FATAL(kFatalCode, "openTonerBottleCover without a result");
    }
    auto part = self();
    getActiveObject()->post([part, colour, result] {
        part->mEngineSpecificService->ejectTonerBottle(
            colour, [result](bool success) { result->complete(success); });
    });
}

void SornService::notifyFixingUnitInformationChanged(std::string module,
                                                     pelki::PartStateInfo state) {
    PELK_TRACE(2, "Module = [%s] partState = {%s]", module.c_str(), pelki::ToString(state).c_str());
    if (const auto printer = hub()) {
        printer->partStateChanged(module, state);
    }
}

void SornService::controllerLanguageChanged() {
    if (!onActiveObject(&SornService::controllerLanguageChanged)) {
        return;
    }
    InnerData& inner = mInner.get();
    // Expected when the notification overtakes the disconnect: nothing to compare with.
    if (!inner.mSystemConfigClient) {
        PELK_TRACE(1, "Controller configuration changed while disconnected");
        return;
    }
    const Language language =
        inner.mSystemConfigClient->getControllerConfiguration()->getLanguage();
    if (language == inner.mLastLanguageSeen) {
        return;
    }
    inner.mLastLanguageSeen = language;
    SetLanguageBasedOnDavixLanguageList(language);
}

void SornService::SetLanguageBasedOnDavixLanguageList(Language language) {
    InnerData& inner = mInner.get();
    if (!inner.mEngineLanguages.empty()) {
        if (language != inner.mLanguage) {
            SetLanguage(language);
        }
        return;
    }
    PELK_TRACE(3, "Query available languages on Davix UI");
    sorni::Payload payload = makePayload(5 * 4);
    buildSettingInquiry(kLanguageList, payload);
    std::weak_ptr<SornService> weak = self();
    sendRequest(inquiryId(kLanguageList), kSettingInquirySize, payload,
                std::make_shared<LanguageQueryReplyHandler>(
                    [weak](Message reply, Language wanted) {
                        if (auto part = weak.lock()) {
                            part->FillDavixLanguageList(reply, wanted);
                        }
                    },
                    language),
                kLanguageList.name);
}

void SornService::FillDavixLanguageList(Message reply, Language language) {
    if (!onActiveObject(&SornService::FillDavixLanguageList, reply, language)) {
        return;
    }
    InnerData& inner = mInner.get();
    if (inner.mEngineLanguages.empty()) {
        const ReplyWords words(*reply);
        // A refused or incomplete reply leaves the list empty and sets no language: the next
        // change asks again.
        if (!settingReplyAccepted(words, "QueryLanguages")) {
            return;
        }
        for (std::size_t i = 2; words.has(i) && words[i] != kLanguageListEnd; ++i) {
            const unsigned short code = words[i];
            if (trace_enabled(3)) {
                const auto found = LanguageConverter::mRConversion.find(code);
                PELK_TRACE(3, "Davix supported language: %d (%s)", int{code},
                           found == LanguageConverter::mRConversion.end()
                               ? "unknown"
                               : systemconfig::ToString(found->second).c_str());
            }
            inner.mEngineLanguages.push_back(code);
        }
    }
    if (language != inner.mLanguage) {
        SetLanguage(language);
    }
}

void SornService::SetLanguage(Language language) {
    InnerData& inner = mInner.get();
    inner.mLanguage = language;
    unsigned short code = kFallbackLanguageCode;
    const unsigned short wanted = LanguageConverter::convert(inner.mLanguage);
    if (std::find(inner.mEngineLanguages.begin(), inner.mEngineLanguages.end(), wanted) !=
        inner.mEngineLanguages.end()) {
        code = wanted;
    }
    EngineSettingDescriptor select = kLanguageSelect;
    select.value = code;
    sorni::Payload payload = makePayload(7 * 4);
    buildSettingUpdate(select, payload);
    sendRequest(updateId(select), kSettingUpdateHeadSize + select.size, payload,
                std::make_shared<LanguageSetReplyHandler>(), select.name);
}

bool SornService::formatDateTime(unsigned char* value) {
    std::memset(value, 0, kDateTimeSize);
    const std::optional<std::tm> local = zyn::iface::clock::localNow();
    if (!local) {
        return false;
    }
    // 18 characters and the terminating NUL, which the next field overwrites.
    char text[32] = {};
    if (std::strftime(text, sizeof text, "%Y/%m/%d%H:%M:%S", &*local) != 18) {
        return false;
    }
    std::memcpy(value, text, 18);
    static const char kTimeZone[] = "TIMEZONE=GMT::0::";
    std::memcpy(value + 18, kTimeZone, sizeof kTimeZone - 1);
    return true;
}

void SornService::sendDateTime() {
    unsigned char value[kDateTimeSize];
    // Expected on a controller whose clock cannot be read: the engine keeps its own time.
    if (!formatDateTime(value)) {
        PELK_TRACE(1, "could not convert calendar time to local time: date and time not sent");
        return;
    }
    EngineSettingDescriptor setting = kSetDateTime;
    setting.value = reinterpret_cast<std::uintptr_t>(value);
    sorni::Payload payload = makePayload(22 * 4);
    buildSettingUpdate(setting, payload);
    sendRequest(updateId(setting), kSettingUpdateHeadSize + setting.size, payload,
                std::make_shared<SetTimeMessageResultHelper>(), setting.name);
}

// Service operations.

ServiceReplyHandler::ServiceReplyHandler(int expectedStatus, boost::function<void(bool)> done)
    : mExpectedStatus(expectedStatus), mDone(std::move(done)) {}

ServiceReplyHandler::~ServiceReplyHandler() = default;

void ServiceReplyHandler::replyReceived(std::shared_ptr<sorni::IMessage> reply) {
    const ReplyWords words(*reply);
    // Every reply starts with its marker: one without it breaks the protocol.
    if (!words.has(0)) {
        PELK_FATAL(kFatalCode, "Counter reset reply too short: %u bytes", words.sizeBytes());
    }
    const unsigned marker = words[0];
    if (words.has(1)) {
        PELK_TRACE(2, "Result: (0x%x)", unsigned{words[1]});
    } else {
        PELK_TRACE(2, "Result: (none)");
    }
    bool success = false;
    switch (marker) {
        case YEZ_ERROR_MARKER:
            PELK_TRACE(1, "YEZ_ERROR_MARKER: FAIL");
            break;
        case YEZ_SERVICE_MARKER:
            // A service reply without its status word reports nothing: a failure.
            success = words.has(1) && words[1] == mExpectedStatus;
            PELK_TRACE(2, "YEZ_SERVICE_MARKER: %s", success ? "OK" : "FAIL");
            break;
        case YEZ_RETURN_MARKER:
            PELK_TRACE(2, "YEZ_RETURN_MARKER: OK");
            success = true;
            break;
        default:
            PELK_FATAL(kFatalCode, "%s",
                       formatMessage("Unexpected return marker 0x%x", marker).c_str());
    }
    complete(success);
}

void ServiceReplyHandler::messageFailed() {
    PELK_TRACE(1, "");
    complete(false);
}

void ServiceReplyHandler::complete(bool success) {
    if (mDone) {
        mDone(success);
    }
}

bool commandReplySucceeded(const sorni::IMessage& reply) {
    const ReplyWords words(reply);
    if (words.sizeBytes() != kCommandReplySize) {
        PELK_TRACE(1, "Unexpected reply, datasize mismatch");
        return false;
    }
    if (words[5] != 0) {  // the word at byte 10
        PELK_TRACE(1, "Failure reported by engine");
        return false;
    }
    return true;
}

SornResultHelper::SornResultHelper() = default;

SornResultHelper::~SornResultHelper() = default;

void SornResultHelper::replyReceived(std::shared_ptr<sorni::IMessage> reply) {
    if (!setResult(!commandReplySucceeded(*reply))) {
        PELK_TRACE(1, "Reply after the shading step ended: ignored");
    }
}

void SornResultHelper::messageFailed() {
    setResult(true);
}

bool SornResultHelper::setResult(bool failed) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mDone) {
        return false;
    }
    mDone = true;
    mFailed = failed;
    mCondition.notify_all();
    return true;
}

bool SornResultHelper::waitForResult() {
    std::unique_lock<std::mutex> lock(mMutex);
    mCondition.wait(lock, [this] { return mDone; });
    return !mFailed;
}

void SornService::resetWasteTonerCounter() {
    if (!onActiveObject(&SornService::resetWasteTonerCounter)) {
        return;
    }
    resetCounter(kWasteTonerCounter, boost::function<void(bool)>());
}

void SornService::resetBXT4FlipRingCounter(const std::function<void(bool)>& done, int) {
    boost::function<void(bool)> completion;
    if (done) {
        completion = done;
    }
    auto part = self();
    getActiveObject()->post(
        [part, completion] { part->resetCounter(kFlipRingCounter, completion); });
}

void SornService::resetCounter(const EngineSettingDescriptor& counter,
                               boost::function<void(bool)> done) {
    PELK_TRACE(2, "Sending INIT %s", counter.name);
    sorni::Payload payload = makePayload(5 * 4);
    buildSettingInquiry(counter, payload);
    sendRequest(YZ_SETTING_INIT, kSettingInquirySize, payload,
                std::make_shared<ServiceReplyHandler>(kServiceCompleted, std::move(done)),
                counter.name);
}

void SornService::resetKalyxLubricationCounter() {
    PELK_FATAL(kFatalCode, "Not supported for this product");
}

void SornService::resetPrimaryCleaningWebCounter() {
    PELK_FATAL(kFatalCode, "Not supported for this product");
}

void SornService::resetSecondaryCleaningWebCounter() {
    PELK_FATAL(kFatalCode, "Not supported for this product");
}

// The shading-correction commands and what a success changes. The steps do not look at the
// state: any step may be sent at any time.
struct SornService::ShadingStep {
    const char* operation;
    const char* command;
    std::uint16_t messageId;
    void (*onSuccess)(InnerData& inner);
};

const SornService::ShadingStep SornService::kShadingStart = {
    "sendShadingCorrectionStart", "YZ_TXUSER_CONC_START", YZ_TXUSER_CONC_START,
    [](InnerData& inner) { inner.mShadingCorrectionActive = true; }};
const SornService::ShadingStep SornService::kShadingPrintChart = {
    "sendShadingCorrectionPrintMeasurementChart", "YZ_TXUSER_CONC_PRINT1_E",
    YZ_TXUSER_CONC_PRINT1_E, [](InnerData& inner) { inner.mMeasurementChartPending = true; }};
const SornService::ShadingStep SornService::kShadingCommit = {
    "sendShadingCorrectionCommit", "YZ_TXUSER_CONC_SAVE", YZ_TXUSER_CONC_SAVE, [](InnerData&) {}};
const SornService::ShadingStep SornService::kShadingEnd = {
    "sendShadingCorrectionEnd", "YZ_TXUSER_CONC_END", YZ_TXUSER_CONC_END, [](InnerData& inner) {
        inner.mMeasurementChartPending = false;
        inner.mShadingCorrectionActive = false;
    }};

void SornService::sendShadingCorrectionStart() {
    postShadingStep(kShadingStart);
}

void SornService::sendShadingCorrectionPrintMeasurementChart() {
    postShadingStep(kShadingPrintChart);
}

void SornService::sendShadingCorrectionCommit() {
    postShadingStep(kShadingCommit);
}

void SornService::sendShadingCorrectionEnd() {
    postShadingStep(kShadingEnd);
}

void SornService::postShadingStep(const ShadingStep& step) {
    auto part = self();
    getActiveObject()->post([part, &step] { part->runShadingStep(step); });
}

// The step blocks the active object until its outcome is in, so that the steps reach the engine
// one after the other. The wait is bounded by a time-service timer: an engine that never answers
// fails the step instead of stopping every part for good. A timer that cannot be kept ends the
// wait at once, for the same reason.
void SornService::runShadingStep(const ShadingStep& step) {
    PELK_TRACE(2, "%s()", step.operation);
    auto helper = std::make_shared<SornResultHelper>();
    const std::weak_ptr<SornResultHelper> weak = helper;
    const char* const command = step.command;
    const auto timeService = timeservice::ITimeService::GetTimeService();
    const timeservice::TimerId timer = timeService->startTimer(
        "SornShadingCorrection", kShadingStepTimeoutMs,
        std::make_shared<zyn::modkits::timeservice::TimeNotify>(
            [weak, command] {
                const auto waiting = weak.lock();
                if (waiting && waiting->setResult(true)) {
                    PELK_TRACE(1, "No reply to %s within %u ms", command, kShadingStepTimeoutMs);
                }
            },
            [weak, command] {
                const auto waiting = weak.lock();
                if (waiting && waiting->setResult(true)) {
                    PELK_TRACE(1, "No time-out for %s: the step is not waited for", command);
                }
            }),
        0);
    sendRequest(kServiceConcClass, step.messageId, 0, sorni::Payload(), helper, command);
    const bool succeeded = helper->waitForResult();
    timeService->cancelTimer(timer);
    // Expected: the engine refuses, the request fails or the wait times out. The state stays as
    // it was and the module carries on; the controller side may send the step again.
    if (!succeeded) {
        PELK_TRACE(1, "Got failure response while sending %s", command);
        return;
    }
    step.onSuccess(mInner.get());
}

void SornService::gotoDownloadMode() {
    if (!onActiveObject(&SornService::gotoDownloadMode)) {
        return;
    }
    askEngineStartup(&sorni::IEngineStartup::gotoDownloadMode, "download mode");
}

void SornService::getVersions() {
    if (!onActiveObject(&SornService::getVersions)) {
        return;
    }
    askEngineStartup(&sorni::IEngineStartup::getVersions, "versions");
}

void SornService::askEngineStartup(void (sorni::IEngineStartup::*request)(), const char* what) {
    // Expected between sessions: there is no start-up channel to ask.
    const auto& startup = getEngineStartup();
    if (!startup) {
        PELK_TRACE(1, "No engine session: %s not asked", what);
        return;
    }
    ((*startup).*request)();
}

}  // namespace zyn::tamsel::pelk_davix
