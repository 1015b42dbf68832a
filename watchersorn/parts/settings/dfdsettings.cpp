#include "parts/settings/dfdsettings.h"

#include <map>

#include "connector/connector.h"
#include "frame/enginesetting.h"
#include "parts/settings/settingsupport.h"

namespace zyn::tamsel::pelk_davix {

namespace {

constexpr int kEntryCount = 46;

// Entry → the engine's marker (the third address word of the setting).
std::map<int, std::uint16_t> buildMarkers() {
    std::map<int, std::uint16_t> markers = {
        {0, 0x0E},  {37, 0x38}, {38, 0x36}, {39, 0x37}, {40, 0x35},
        {41, 0x35}, {42, 0x35}, {43, 0x35}, {44, 0x3A}, {45, 0x39},
    };
    for (int entry = 1; entry <= 36; ++entry) {
        markers.emplace(entry, static_cast<std::uint16_t>(entry + 15));
    }
    return markers;
}

const std::map<int, std::uint16_t> kMarkers = buildMarkers();

constexpr std::uint32_t kDfdUpdateSize = kSettingUpdateHeadSize + 2;

// The setting of the entry whose marker is `marker`, carrying `value`.
EngineSettingDescriptor dfdSetting(std::uint16_t marker, int value) {
    return {"DFD",
            true,
            2,
            3,
            {4, 1000, marker, 0},
            2,
            static_cast<std::uintptr_t>(static_cast<std::uint16_t>(value))};
}

}  // namespace

std::vector<EngineSettingDescriptor> DFDSettings::engineSettings() {
    std::vector<EngineSettingDescriptor> settings;
    for (const auto& [entry, marker] : kMarkers) {
        settings.push_back(dfdSetting(marker, 0));
    }
    return settings;
}

// The reply handler of one update; holds the part until the engine library drops it.
class DFDSettings::SornMessageResult : public sorni::IMessageResult {
public:
    explicit SornMessageResult(std::shared_ptr<DFDSettings> part) : mPart(std::move(part)) {}
    void replyReceived(std::shared_ptr<sorni::IMessage> reply) override {
        mPart->replyReceived(std::move(reply));
    }
    // Expected when the session closes first: nothing to complete.
    void messageFailed() override {}

private:
    std::shared_ptr<DFDSettings> mPart;
};

DFDSettings::DFDSettings(WatcherSornPartContainer* container) : SornPart(container, NAME) {
    PELK_TRACE(2, "");
}

DFDSettings::~DFDSettings() = default;

void DFDSettings::hox2_connect(const Completion& completion) {
    PELK_TRACE(2, "");
    IPelkDavixConnector::getConnector()->getRemAccess()->setDFDSettingsClient(self());
    completion();
}

void DFDSettings::hox2_disconnect(const Completion& completion) {
    PELK_TRACE(2, "");
    IPelkDavixConnector::getConnector()->getRemAccess()->setDFDSettingsClient(nullptr);
    completion();
}

void DFDSettings::onSessionOpened() {}
void DFDSettings::onSessionClosing() {}

void DFDSettings::set(int entry, int value) {
    // The remote-access side asks only for the entries of the finisher's settings.
    const auto marker = kMarkers.find(entry);
    if (entry >= kEntryCount || marker == kMarkers.end()) {
        PELK_FATAL(kFatalCode, "%s", formatMessage("Invalid entry %d", entry).c_str());
    }
    const EngineSettingDescriptor descriptor = dfdSetting(marker->second, value);
    PELK_TRACE(2, "Sending update %s:0x%x = %d, payloadSize=%d", descriptor.name,
               static_cast<unsigned>(marker->second), value, static_cast<int>(kDfdUpdateSize));
    // Expected after disconnect: a late change from the remote-access side goes nowhere.
    auto session = getSessionOnAnyThread();
    if (!session) {
        PELK_TRACE(1, "No engine session: DFD entry %d not written", entry);
        return;
    }
    sorni::Payload payload = makePayload(kDfdUpdateSize);
    buildSettingUpdate(descriptor, payload);
    session->sendMessage(kSettingClass, updateId(descriptor), kDfdUpdateSize, payload,
                         std::make_shared<SornMessageResult>(self()));
}

void DFDSettings::replyReceived(std::shared_ptr<sorni::IMessage> reply) {
    // Only traced: nothing is read back or reported to the remote-access side.
    tracedUpdateOutcome(ReplyWords(*reply));
}

}  // namespace zyn::tamsel::pelk_davix
