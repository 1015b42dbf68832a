#include "parts/settings/devicesettings.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "connector/connector.h"
#include "frame/enginesetting.h"
#include "parts/settings/settingsupport.h"
#include "zynlang_conversion.h"

// The remote-access encodings of the enumerated settings and their engine values, one
// conversion table each (remote-access value → engine value), named by a tag of its own.
#define REM_VALUE_TABLE(Tag, ...)                                                \
    namespace {                                                                  \
    struct Tag {};                                                               \
    const std::pair<int, int> k##Tag##Pairs[] = {__VA_ARGS__};                   \
    }                                                                            \
    template <>                                                                  \
    const std::map<int, int> zyn::lang::Converter<Tag, int, int>::mConversion =  \
        zyn::lang::Converter<Tag, int, int>::forward(k##Tag##Pairs);             \
    template <>                                                                  \
    const std::map<int, int> zyn::lang::Converter<Tag, int, int>::mRConversion = \
        zyn::lang::Converter<Tag, int, int>::reverse(k##Tag##Pairs);

REM_VALUE_TABLE(RemColorBwType, {0, 0}, {1, 1})
REM_VALUE_TABLE(RemCompressionMethodMixedEnum, {0, 0}, {1, 0}, {2, 0})
REM_VALUE_TABLE(RemDrumTemperatureType, {0, 0}, {1, 1})
REM_VALUE_TABLE(RemEnergySaveModeEnum, {0, 1}, {1, 2}, {2, 3}, {3, 0})
REM_VALUE_TABLE(RemFXMode2Type, {0, 0}, {1, 1}, {2, 2})
REM_VALUE_TABLE(RemFXModeType, {0, 0}, {1, 1}, {2, 2}, {3, 3})
REM_VALUE_TABLE(RemFixingTemperatureModeEnum, {0, 1}, {1, 2}, {2, 0})
REM_VALUE_TABLE(RemLowTemperatureEnvironmentModeEnum, {0, 0}, {1, 1}, {2, 1}, {4, 2}, {5, 3},
                {6, 4})
REM_VALUE_TABLE(RemOnOffEnum, {0, 0}, {1, 1})
REM_VALUE_TABLE(RemPerfectBinderEnergySaveModeTimerEnum, {0, 0}, {1, 600}, {2, 900}, {3, 1200},
                {4, 1800}, {5, 2400}, {6, 3000}, {7, 3600}, {8, 5400}, {9, 7200}, {10, 10800},
                {11, 14400})
REM_VALUE_TABLE(RemProductivityPriorityEnum, {0, 180}, {1, 209}, {2, 256}, {3, 300})
REM_VALUE_TABLE(RasterEnum, {6, 0}, {7, 1}, {8, 2}, {9, 3}, {10, 4}, {11, 5}, {15, 0})
REM_VALUE_TABLE(RemEngineRebootLogBehavior, {0, 0}, {1, 1}, {2, 2}, {3, 3})
REM_VALUE_TABLE(RemSaddlePriorityType, {0, 1}, {1, 0})
REM_VALUE_TABLE(RemStackingPriorityType, {0, 0}, {1, 1})
REM_VALUE_TABLE(RemStaplePriorityType, {0, 1}, {1, 0})

#undef REM_VALUE_TABLE

namespace zyn::tamsel::pelk_davix {

namespace {

// A value the table does not list is a broken contract of the remote-access side: fatal with
// `invalidText`.
template <typename Tag>
int convertListed(int remValue, const char* invalidText) {
    using Table = lang::Converter<Tag, int, int>;
    if (Table::mConversion.count(remValue) == 0) {
        PELK_FATAL(kFatalCode, "%s", invalidText);
    }
    return Table::convert(remValue);
}

int fromRemIdentity(int v) {
    return v;
}
int fromRemIsOne(int v) {
    return v == 1 ? 1 : 0;
}
int fromRemDiv100(int v) {
    return v / 100;  // truncates toward zero
}
int fromRemColor(int v) {
    return convertListed<RemColorBwType>(v, "Invalid RemColorBwType");
}
int fromRemCompressionMethod(int v) {
    return convertListed<RemCompressionMethodMixedEnum>(v, "Invalid RemCompressionMethodMixedEnum");
}
int fromRemDrumTemperatureType(int v) {
    return convertListed<RemDrumTemperatureType>(v, "Invalid RemDrumTemperatureType value");
}
int fromRemEnergySaveModeEnum(int v) {
    return convertListed<RemEnergySaveModeEnum>(v, "Invalid RemEnergySaveModeEnum");
}
int fromRemFXMode2(int v) {
    return convertListed<RemFXMode2Type>(v, "Invalid RemFXMode2Type value");
}
int fromRemFXMode(int v) {
    return convertListed<RemFXModeType>(v, "Invalid RemFXModeType value");
}
int fromRemFixingTemperatureModeEnum(int v) {
    return convertListed<RemFixingTemperatureModeEnum>(v, "Invalid RemFixingTemperatureModeEnum");
}
int fromRemLowTemperatureEnvironmentModeEnum(int v) {
    return convertListed<RemLowTemperatureEnvironmentModeEnum>(
        v, "Invalid RemLowTemperatureEnvironmentModeEnum");
}
int fromRemOnOff(int v) {
    return convertListed<RemOnOffEnum>(v, "Invalid RemOnOffEnum value");
}
int fromRemPerfectBinderEnergySaveModeTimerEnum(int v) {
    return convertListed<RemPerfectBinderEnergySaveModeTimerEnum>(
        v, "Invalid RemPerfectBinderEnergySaveModeTimerEnum");
}
int fromRemProductivityPriorityEnum(int v) {
    return convertListed<RemProductivityPriorityEnum>(v, "Invalid RemProductivityPriorityEnum");
}
int fromRemRasterEnum(int v) {
    return convertListed<RasterEnum>(v, "Invalid RasterEnum");
}
int fromRemRebootEngineBehavior(int v) {
    return convertListed<RemEngineRebootLogBehavior>(v, "Invalid RemEngineRebootLogBehavior");
}
int fromRemSaddlePriority(int v) {
    return convertListed<RemSaddlePriorityType>(v, "Invalid RemSaddlePriorityType");
}
int fromRemStackingPriority(int v) {
    return convertListed<RemStackingPriorityType>(v, "Invalid RemStackingPriorityType");
}
int fromRemStaplePriority(int v) {
    return convertListed<RemStaplePriorityType>(v, "Invalid RemStaplePriorityType");
}

// One row of the device-settings table: the setting (no name: this engine does not support the
// entry) and the conversion paired with its entry.
struct DseRow {
    EngineSettingDescriptor descriptor;
    int (*converter)(int);
};

constexpr DseRow row(const char* name, bool flag, std::int32_t kind,
                     std::initializer_list<std::uint16_t> address, int (*converter)(int)) {
    DseRow r{{name, flag, kind, static_cast<std::uint16_t>(address.size()), {0, 0, 0, 0}, 2, 0},
             converter};
    std::uint16_t i = 0;
    for (std::uint16_t word : address) {
        r.descriptor.address[i++] = word;
    }
    return r;
}
constexpr DseRow unsupported(int (*converter)(int)) {
    return {{nullptr, false, 0, 0, {0, 0, 0, 0}, 0, 0}, converter};
}

// Indexed by entry.
constexpr DseRow kDseTable[] = {
    row("DSE_COLOR_CAST_CORRECTION_K", 1, 2, {0x1, 0x3, 0xA, 0x2A}, fromRemIdentity),
    row("DSE_COLOR_CAST_CORRECTION_C", 1, 2, {0x1, 0x3, 0xA, 0x29}, fromRemIdentity),
    row("DSE_COLOR_CAST_CORRECTION_M", 1, 2, {0x1, 0x3, 0xA, 0x28}, fromRemIdentity),
    row("DSE_COLOR_CAST_CORRECTION_Y", 1, 2, {0x1, 0x3, 0xA, 0x27}, fromRemIdentity),
    unsupported(fromRemIsOne),
    row("DSE_WHITE_GAP_CORRECTION", 1, 2, {0x1, 0x5, 0x1, 0x1F2}, fromRemIdentity),
    row("DSE_2_SIDED_PRINT_IMAGE_UNEVEN_GLOSS_CORRECTION", 1, 2, {0x1, 0x5, 0x2, 0xB9},
        fromRemIdentity),
    row("DSE_LOW_TEMPERATURE_ENVIRONMENT_MODE", 1, 2, {0x1, 0x5, 0x1, 0x248},
        fromRemLowTemperatureEnvironmentModeEnum),
    unsupported(fromRemFixingTemperatureModeEnum),
    unsupported(fromRemProductivityPriorityEnum),
    row("DSE_FIXING_ROLLER_AUTO_REFRESH_LEVEL", 1, 2, {0x1, 0x5, 0x2, 0x9C}, fromRemIdentity),
    unsupported(fromRemIdentity),
    unsupported(fromRemIdentity),
    row("DSE_SECURE_ERASE_SWITCH", 0, 2, {0xC01, 0xF}, fromRemIdentity),
    row("DSE_SECURE_ERASE_TIMING", 1, 2, {0x1, 0x5, 0x2, 0x9A}, fromRemIdentity),
    row("DSE_SECURE_ERASE_MODE", 1, 2, {0x1, 0x5, 0x2, 0x48}, fromRemIdentity),
    unsupported(fromRemIdentity),
    unsupported(fromRemIdentity),
    row("DSE_ADJUST_SADDLE_STITCH_FOLD_POSITION", 0, 2, {0x3, 0x1F}, fromRemIdentity),
    row("DSE_ADJUST_C_FOLD_POSITION", 0, 2, {0x3, 0x1D, 0x2, 0x1}, fromRemIdentity),
    row("DSE_ADJUST_4_FOLD_POSITION_X", 0, 2, {0x3, 0x1D, 0x6, 0x1}, fromRemIdentity),
    row("DSE_ADJUST_4_FOLD_POSITION_Y", 0, 2, {0x3, 0x1D, 0x6, 0x2}, fromRemIdentity),
    row("DSE_ADJUST_2_FOLD_POSITION_X", 0, 2, {0x3, 0x1D, 0x4, 0x1}, fromRemIdentity),
    row("DSE_ADJUST_Z_FOLD_POSITION_X", 0, 2, {0x3, 0x1D, 0x1, 0x1}, fromRemIdentity),
    row("DSE_ADJUST_3_FOLD_POSITION_X", 0, 2, {0x3, 0x1D, 0x5, 0x1}, fromRemIdentity),
    row("DSE_STREAK_DIRT_REMOVAL", 0, 2, {0x1, 0x4B}, fromRemIsOne),
    unsupported(fromRemCompressionMethod),
    row("DSE_DITHER_PATTERN_GRADATION", 0, 2, {0xC01, 0x37, 0x1, 0x1}, fromRemRasterEnum),
    row("DSE_DITHER_PATTERN_RESOLUTION", 0, 2, {0xC01, 0x37, 0x1, 0x2}, fromRemRasterEnum),
    row("DSE_SHIFT_OFFSET", 1, 2, {0x4, 0x3, 0x1002}, fromRemIdentity),
    unsupported(fromRemIdentity),
    row("DSE_STAPLE_SPACE_ADJUSTMENT", 0, 0, {0x3, 0x13}, fromRemDiv100),
    row("DSE_SPECIAL_SMOOTHING", 0, 0, {0xC01, 0x37, 0x6}, fromRemOnOff),
    row("DSE_ADJ_DRUM_TEMP", 0, 0, {0x3, 0x22, 0x1}, fromRemDrumTemperatureType),
    row("DSE_FX_MODE_1", 1, 0, {0x1, 0x5, 0x1, 0x1005}, fromRemOnOff),
    row("DSE_FX_MODE_2", 1, 0, {0x1, 0x5, 0x1, 0x1006}, fromRemFXMode2),
    row("DSE_FX_MODE new", 1, 0, {0x1, 0x5, 0x1, 0x24E}, fromRemFXMode),
    row("DSE_GRAD_ADJ", 1, 0, {0x1, 0x5, 0x1, 0x1119}, fromRemIdentity),
    row("DSE_GRAD_ADJ_FREQ", 1, 0, {0x1, 0x5, 0x1, 0x10B2}, fromRemIdentity),
    row("DSE_SPD_PRIO_DBLSTPL", 0, 0, {0x3, 0x29}, fromRemStaplePriority),
    row("DSE_PB_FINE_ADJ_H", 0, 0, {0x3, 0x1C, 0x1}, fromRemIdentity),
    row("DSE_PB_FINE_ADJ_V", 0, 0, {0x3, 0x1C, 0x2}, fromRemIdentity),
    row("DSE_COLOR_BW_FCOT_PRIO", 1, 2, {0x1, 0x5, 0x1, 0x3A9}, fromRemColor),
    row("DSE_ADJ_ALIGN_STPL", 0, 0, {0x3, 0x20}, fromRemIdentity),
    row("DSE_ADJ_ALIGN_UPPER", 0, 0, {0x3, 0x26, 0x1}, fromRemIdentity),
    row("DSE_ADJ_ALIGN_LOWER", 0, 0, {0x3, 0x26, 0x2}, fromRemIdentity),
    unsupported(fromRemIdentity),
    unsupported(fromRemIdentity),
    unsupported(fromRemIdentity),
    unsupported(fromRemIdentity),
    unsupported(fromRemIdentity),
    unsupported(fromRemIdentity),
    row("DSE_OUTPUT_PRIO_THIN", 1, 0, {0x4, 0x5, 0x1003}, fromRemStackingPriority),
    row("DSE_PB_GLUE_HEATING_KEEP_JOB_ORDER", 1, 0, {0x1, 0x5, 0x1, 0x1110}, fromRemIsOne),
    row("DSE_HIGH_VOLUME_MODE", 0, 0, {0x1, 0x3C}, fromRemIsOne),
    row("DSE_DAVIX_ENGINE_SLOG_TIM", 1, 0, {0x1, 0x4, 0x11, 0x1000}, fromRemIdentity),
    row("DSE_DEBUG_1", 1, 0, {0x1, 0x4, 0x11, 0xD}, fromRemRebootEngineBehavior),
    row("DSE_PRINT_TRAYS_EMPTY", 0, 0, {0x1, 0x4, 0x7}, fromRemIsOne),
    row("DSE_DEXPRS", 1, 2, {0x1, 0x5, 0x1, 0x3BF}, fromRemIsOne),
    row("DSE_CHANGE_ENERGY_SAVE_MODE", 0, 0, {0x1, 0x9}, fromRemEnergySaveModeEnum),
    row("DSE_SLEEP_MODE_ENERGY_USE", 0, 0, {0x1, 0x1F}, fromRemIsOne),
    row("DSE_PB_ENERGY_SAVER_MODE_TIME", 0, 0, {0x2, 0x8},
        fromRemPerfectBinderEnergySaveModeTimerEnum),
    row("DSE_PB_END_ENERGY_SAVER_MODE", 0, 0, {0x1, 0x3F}, fromRemIsOne),
    unsupported(fromRemSaddlePriority),
};
static_assert(std::size(kDseTable) == DeviceSettings::kEntryCount, "one row per entry");

// Gradation adjustment during printing: the entries of the switch and of its frequency.
constexpr int kGradAdj = 37;
constexpr int kGradAdjFreq = 38;
constexpr int kGradationTypeMax = 3;

const EngineSettingDescriptor& descriptorOf(int entry) {
    return kDseTable[entry].descriptor;
}

}  // namespace

std::vector<EngineSettingDescriptor> DeviceSettings::engineSettings() {
    std::vector<EngineSettingDescriptor> settings;
    for (const DseRow& row : kDseTable) {
        settings.push_back(row.descriptor);
    }
    return settings;
}

// The reply to one update. It holds the part and the session the update went out on, so that a
// late reply still finds both, and its read-back goes out on that session only while it is open.
class DeviceSettings::SettingsMessageResultHelper : public sorni::IMessageResult {
public:
    SettingsMessageResultHelper(std::shared_ptr<DeviceSettings> part,
                                std::shared_ptr<ClosableSession> session, int entry)
        : mPart(std::move(part)), mSession(std::move(session)), mEntry(entry) {}
    void replyReceived(std::shared_ptr<sorni::IMessage> reply) override {
        mPart->setReply(mSession, mEntry, *reply);
    }
    // Expected when the session closes first: nothing is read back.
    void messageFailed() override { PELK_TRACE(1, ""); }

private:
    const std::shared_ptr<DeviceSettings> mPart;
    const std::shared_ptr<ClosableSession> mSession;
    const int mEntry;
};

// The reply to one read-back: only traced.
class DeviceSettings::SettingsInquiryResultHelper : public sorni::IMessageResult {
public:
    explicit SettingsInquiryResultHelper(const char* name) : mName(name) {}
    void replyReceived(std::shared_ptr<sorni::IMessage> reply) override {
        traceInquiryReply(ReplyWords(*reply), mName);
    }
    void messageFailed() override { PELK_TRACE(1, ""); }

private:
    const char* const mName;
};

DeviceSettings::DeviceSettings(WatcherSornPartContainer* container) : SornPart(container, NAME) {
    PELK_TRACE(2, "");
    for (int entry = 0; entry < kEntryCount; ++entry) {
        mConverters.emplace_back(entry, kDseTable[entry].converter);
    }
    if (mConverters.size() != static_cast<std::size_t>(kEntryCount)) {
        PELK_FATAL(kFatalCode,
                   "For one or more DSE_ settings a converter is missing (converters: %d < %d)",
                   static_cast<int>(mConverters.size()), kEntryCount);
    }
}

DeviceSettings::~DeviceSettings() = default;

void DeviceSettings::hox2_connect(const Completion& completion) {
    PELK_TRACE(2, "");
    IPelkDavixConnector::getConnector()->getRemAccess()->setDynamicDeviceSettingsClient(self());
    completion();
}

void DeviceSettings::hox2_disconnect(const Completion& completion) {
    PELK_TRACE(2, "");
    IPelkDavixConnector::getConnector()->getRemAccess()->setDynamicDeviceSettingsClient(nullptr);
    completion();
}

void DeviceSettings::onSessionOpened() {
    auto session = std::make_shared<ClosableSession>(getSession());
    std::lock_guard<std::mutex> lock(mSessionMutex);
    mSession = std::move(session);
}

void DeviceSettings::onSessionClosing() {
    std::shared_ptr<ClosableSession> session;
    {
        std::lock_guard<std::mutex> lock(mSessionMutex);
        session.swap(mSession);
    }
    if (session) {
        session->close();
    }
}

std::shared_ptr<ClosableSession> DeviceSettings::currentSession() const {
    std::lock_guard<std::mutex> lock(mSessionMutex);
    return mSession;
}

void DeviceSettings::set(int entry, int remValue) {
    if (entry < 0 || entry >= kEntryCount) {
        PELK_FATAL(kFatalCode, "Invalid entry %d", entry);
    }
    const EngineSettingDescriptor& setting = descriptorOf(entry);
    if (setting.name == nullptr) {
        PELK_TRACE(2, "Not supported on this engine, entry=%d value=%d", entry, remValue);
        return;
    }
    const auto converter = std::find_if(mConverters.begin(), mConverters.end(),
                                        [entry](const auto& pair) { return pair.first == entry; });
    if (converter == mConverters.end()) {
        return;
    }
    const int engineValue = converter->second(remValue);
    // Expected after disconnect: a late change from the remote-access side goes nowhere.
    std::shared_ptr<ClosableSession> session = currentSession();
    if (!session) {
        PELK_TRACE(1, "No engine session: %s not written", setting.name);
        return;
    }
    const std::uint32_t payloadSize = setting.size + kSettingUpdateHeadSize;
    PELK_TRACE(2, "Sending update %s = REM_VALUE(%d), SORN_VALUE(%d), payloadSize=%d", setting.name,
               remValue, engineValue, static_cast<int>(payloadSize));
    EngineSettingDescriptor update = setting;
    update.value = static_cast<std::uint16_t>(engineValue);  // the low 2 bytes are sent
    sorni::Payload payload = makePayload(payloadSize);
    buildSettingUpdate(update, payload);
    if (!session->sendMessage(
            kSettingClass, updateId(update), payloadSize, payload,
            std::make_shared<SettingsMessageResultHelper>(self(), session, entry))) {
        PELK_TRACE(1, "No engine session: %s not written", setting.name);
    }
}

void DeviceSettings::setGradationAdjustDuringPrinting(int type) {
    if (type < 0 || type > kGradationTypeMax) {
        PELK_FATAL(kFatalCode, "Invalid RemGradationAdjustDuringPrintingType %d", type);
    }
    set(kGradAdj, type == 0 ? 0 : 1);
    set(kGradAdjFreq, type);
}

void DeviceSettings::setReply(const std::shared_ptr<ClosableSession>& session, int entry,
                              const sorni::IMessage& reply) {
    const ReplyWords words(reply);
    // Decided on the marker alone; the size word is only traced.
    if (updateOutcome(words) == UpdateOutcome::Ok) {
        PELK_TRACE(2, "Set result: Marker=%x size=%d: OK", words[0], tracedSizeWord(words));
    } else {
        PELK_TRACE(1, "Set result: Marker=%x size=%d: FAILED", words[0], tracedSizeWord(words));
    }
    getOn(session, entry);
}

void DeviceSettings::get(int entry) {
    std::shared_ptr<ClosableSession> session = currentSession();
    // Expected after disconnect.
    if (!session) {
        PELK_TRACE(1, "No engine session: entry %d not read back", entry);
        return;
    }
    getOn(session, entry);
}

void DeviceSettings::getOn(const std::shared_ptr<ClosableSession>& session, int entry) {
    if (entry < 0 || entry >= kEntryCount) {
        PELK_FATAL(kFatalCode, "Invalid entry %d", entry);
    }
    const EngineSettingDescriptor& setting = descriptorOf(entry);
    if (setting.name == nullptr) {
        PELK_TRACE(2, "Not supported on this engine, entry=%d", entry);
        return;
    }
    PELK_TRACE(2, "Sending inquiry %s", setting.name);
    sorni::Payload payload = makePayload(kSettingInquirySize);
    buildSettingInquiry(setting, payload);
    // Expected: a late reply after the session closed reads nothing back.
    if (!session->sendMessage(kSettingClass, inquiryId(setting), kSettingInquirySize, payload,
                              std::make_shared<SettingsInquiryResultHelper>(setting.name))) {
        PELK_TRACE(1, "Session closed: %s not read back", setting.name);
    }
}

}  // namespace zyn::tamsel::pelk_davix
