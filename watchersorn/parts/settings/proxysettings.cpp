#include "parts/settings/proxysettings.h"

#include <algorithm>
#include <boost/bind/bind.hpp>
#include <vector>

#include "frame/enginesetting.h"
#include "frame/sornresulthelpers.h"
#include "parts/settings/settingsupport.h"

namespace zyn::tamsel::pelk_davix {
namespace {

// What a setting's value is taken from.
struct ValueSources {
    const tavi::ControllerProxySettings& snapshot;
    const tavi::IProxyConfiguration& configuration;
};

// One row of the proxy table. Integer rows send `number` (or, without it, the descriptor's
// value); string rows send `text`, cut to the field and padded with zero bytes. The confidential
// row's text is transformed by the access service first and sent with the confidential send.
struct ProxyRow {
    EngineSettingDescriptor descriptor;
    std::uint32_t (*number)(const ValueSources&);
    std::string (*text)(const ValueSources&);
    bool confidential;
};

constexpr EngineSettingDescriptor proxyDescriptor(const char* name, std::uint16_t number,
                                                  std::uint16_t size, std::uintptr_t value) {
    return {name, false, 0, 4, {0xC01, 0x7, 0x12, number}, size, value};
}

const ProxyRow kProxyTable[ProxySettings::kProxySettingCount] = {
    {proxyDescriptor("ProxyUse", 0x1, 2, 1), nullptr, nullptr, false},
    {proxyDescriptor("ProxyAddr", 0x2, 132, 0), nullptr,
     [](const ValueSources& s) {
         return s.snapshot.hasIpv4Address()   ? s.snapshot.getIpv4Address()
                : s.snapshot.hasIpv6Address() ? s.snapshot.getIpv6Address()
                                              : std::string();
     },
     false},
    {proxyDescriptor("ProxyPort", 0x3, 4, 0),
     [](const ValueSources& s) { return std::uint32_t{s.snapshot.getTcpPortNumber()}; }, nullptr,
     false},
    {proxyDescriptor("ProxySameDomain", 0x4, 2, 0), nullptr, nullptr, false},
    {proxyDescriptor("ProxyAuthUse", 0x5, 2, 0),
     [](const ValueSources& s) { return s.configuration.getAuthenticationUse() ? 1u : 0u; },
     nullptr, false},
    {proxyDescriptor("ProxyAuthUser", 0x6, 28, 0), nullptr,
     [](const ValueSources& s) { return s.configuration.getAuthenticationUser(); }, false},
    {proxyDescriptor("ProxyAuthPasswd", 0x7, 28, 0), nullptr,
     [](const ValueSources& s) { return s.configuration.getAuthenticationPassword(); }, true},
};

const char* const kHidden = "*****";

// Overwrites a secret before its memory is given back.
template <typename Container>
void wipe(Container& secret) {
    std::fill(secret.begin(), secret.end(), 0);
}

// Receives the controller services' notifications for the part without keeping it alive: a
// notification for a part that is gone is dropped.
class ProxyNotificationsLink : public tavi::IProxySettingsNotifications {
public:
    explicit ProxyNotificationsLink(std::weak_ptr<ProxySettings> part) : mPart(std::move(part)) {}
    void onProxySettingsChanged(std::shared_ptr<tavi::IProxyConfiguration> configuration) override {
        if (auto part = mPart.lock()) {
            part->onProxySettingsChanged(std::move(configuration));
        }
    }

private:
    const std::weak_ptr<ProxySettings> mPart;
};

}  // namespace

std::vector<EngineSettingDescriptor> ProxySettings::engineSettings() {
    std::vector<EngineSettingDescriptor> settings;
    for (const ProxyRow& row : kProxyTable) {
        settings.push_back(row.descriptor);
    }
    return settings;
}

ProxySettings::ProxySettings(WatcherSornPartContainer* container)
    : SornPart(container, part_name::ProxySettings), mInner(getActiveObject()) {
    PELK_TRACE(2, "");
}

ProxySettings::~ProxySettings() = default;

void ProxySettings::onProxySettingsChanged(
    std::shared_ptr<tavi::IProxyConfiguration> configuration) {
    getActiveObject()->post(
        [part = self(), configuration] { part->configurationChanged(configuration); });
}

void ProxySettings::configurationChanged(std::shared_ptr<tavi::IProxyConfiguration> configuration) {
    InnerData& data = mInner.get();
    // Expected: a notification that was on its way when the part disconnected.
    if (!data.mTavClient) {
        PELK_TRACE(2, "Proxy settings changed after disconnect: ignored");
        return;
    }
    data.mLastConfiguration = std::move(configuration);
    // While a send-all is scheduled the flag is clear: that send-all takes this configuration.
    if (data.mReadyForUpdates) {
        data.mReadyForUpdates = false;
        scheduleSendAll();
    }
}

void ProxySettings::scheduleSendAll() {
    getActiveObject()->post([part = self()] { part->sendAll(); });
}

void ProxySettings::sendAll() {
    InnerData& data = mInner.get();
    if (data.mLastConfiguration) {
        for (int setting = 0; setting < kProxySettingCount; ++setting) {
            sendSetting(setting);
        }
    }
    data.mReadyForUpdates = true;
}

void ProxySettings::sendSetting(int setting) {
    if (setting < 0 || setting >= kProxySettingCount) {
        PELK_FATAL(kFatalCode, "Unknown proxy setting [%d]", setting);
    }
    InnerData& data = mInner.get();
    // Expected only off the send-all path: without a configuration or a session there is
    // nothing to send.
    if (!data.mLastConfiguration || !data.mSession) {
        PELK_TRACE(1, "No proxy configuration or session: setting %d not sent", setting);
        return;
    }
    const ProxyRow& row = kProxyTable[setting];
    EngineSettingDescriptor descriptor = row.descriptor;
    const int payloadSize = descriptor.size + static_cast<int>(kSettingUpdateHeadSize);
    const ValueSources sources{data.mControllerProxySettings, *data.mLastConfiguration};
    std::vector<std::uint8_t> field;  // a string value, padded to the field
    if (row.text) {
        std::string text = row.text(sources);
        if (row.confidential) {
            std::string clear = std::move(text);
            text = data.mPasswordTransformer->transform(clear);
            wipe(clear);
        }
        // A string keeps at least one terminating zero byte.
        const std::size_t room = descriptor.size - 1u;
        if (text.size() > room) {
            PELK_TRACE(1, "%s is longer than its %u characters: cut", descriptor.name,
                       static_cast<unsigned>(room));
        }
        field.assign(descriptor.size, 0);
        std::copy_n(text.begin(), std::min(text.size(), room), field.begin());
        PELK_TRACE(2, "Sending update %s = %s, payloadSize=%d", descriptor.name,
                   row.confidential ? kHidden : std::string(text, 0, room).c_str(), payloadSize);
        wipe(text);
        descriptor.value = reinterpret_cast<std::uintptr_t>(field.data());
    } else {
        const std::uint32_t number = row.number ? row.number(sources) : descriptor.value;
        PELK_TRACE(2, "Sending update %s = %d, payloadSize=%d", descriptor.name,
                   static_cast<int>(number), payloadSize);
        descriptor.value = number;  // its low `size` bytes are sent
    }
    sorni::Payload payload = makePayload(payloadSize);
    buildSettingUpdate(descriptor, payload);
    using boost::placeholders::_1;
    auto result = std::make_shared<SornMessageResultHelper>(
        boost::bind(&ProxySettings::setReply, data.mSession, setting, _1),
        boost::function<void()>());
    const bool sent =
        row.confidential
            ? data.mSession->sendConfidentialMessage(kSettingClass, updateId(descriptor),
                                                     payloadSize, payload, std::move(result))
            : data.mSession->sendMessage(kSettingClass, updateId(descriptor), payloadSize, payload,
                                         std::move(result));
    // Expected: a send-all scheduled just before the session closed.
    if (!sent) {
        PELK_TRACE(2, "Session closed: %s not sent", descriptor.name);
    }
    wipe(field);
    wipe(payload);
}

void ProxySettings::setReply(const std::shared_ptr<ClosableSession>& session, int setting,
                             std::shared_ptr<sorni::IMessage> reply) {
    // OK or FAILED, the setting is read back.
    tracedUpdateOutcome(ReplyWords(*reply));
    getSetting(session, setting);
}

void ProxySettings::getSetting(const std::shared_ptr<ClosableSession>& session, int setting) {
    const ProxyRow& row = kProxyTable[setting];
    // The password is never read back: the engine's answer would carry it.
    if (row.confidential) {
        return;
    }
    PELK_TRACE(2, "Sending inquiry %s", row.descriptor.name);
    sorni::Payload payload = makePayload(kSettingInquirySize);
    buildSettingInquiry(row.descriptor, payload);
    using boost::placeholders::_1;
    auto result = std::make_shared<SornMessageResultHelper>(
        boost::bind(&ProxySettings::getReply, _1, std::string(row.descriptor.name)),
        boost::function<void()>());
    // Expected: a late reply after the session closed reads nothing back.
    if (!session->sendMessage(kSettingClass, inquiryId(row.descriptor), kSettingInquirySize,
                              payload, std::move(result))) {
        PELK_TRACE(2, "Session closed: %s not read back", row.descriptor.name);
    }
}

void ProxySettings::getReply(std::shared_ptr<sorni::IMessage> reply, const std::string& name) {
    traceInquiryReply(ReplyWords(*reply), name.c_str());
}

void ProxySettings::hox2_connect(const Completion& completion) {
    PELK_TRACE(2, "");
    InnerData& data = mInner.get();
    data.mTav = tavi::ITav::Connect();
    data.mTavClient = data.mTav->connectClient(NAME);
    data.mProxyNotifier = data.mTavClient->getProxySettingsNotifier();
    data.mProxyNotifier->subscribe(std::make_shared<ProxyNotificationsLink>(self()));
    data.mProxyProvider = data.mTavClient->getProxySettingsProvider();
    data.mControllerProxySettings = data.mProxyProvider->getControllerProxySettings();
    PELK_TRACE(2, "Controller proxy: IPv4 '%s', IPv6 '%s', port %u",
               data.mControllerProxySettings.getIpv4Address().c_str(),
               data.mControllerProxySettings.getIpv6Address().c_str(),
               static_cast<unsigned>(data.mControllerProxySettings.getTcpPortNumber()));
    data.mUq = uqi::IUQService::Connect();
    data.mUqClient = data.mUq->connectClient(NAME);
    data.mPasswordTransformer = data.mUqClient->getPasswordTransformer();
    completion();
}

void ProxySettings::hox2_disconnect(const Completion& completion) {
    PELK_TRACE(2, "");
    InnerData& data = mInner.get();
    // Expected when the module disconnects without having connected.
    if (data.mTavClient) {
        data.mTavClient->disconnect();
    }
    data.mProxyProvider.reset();
    data.mLastConfiguration.reset();
    data.mProxyNotifier.reset();
    data.mTavClient.reset();
    data.mTav.reset();
    if (data.mUqClient) {
        data.mUqClient->disconnect();
    }
    data.mPasswordTransformer.reset();
    data.mUqClient.reset();
    data.mUq.reset();
    completion();
}

void ProxySettings::onSessionOpened() {
    mInner.get().mSession = std::make_shared<ClosableSession>(getSession());
}

void ProxySettings::onSessionClosing() {
    InnerData& data = mInner.get();
    if (data.mSession) {
        data.mSession->close();
        data.mSession.reset();
    }
}

}  // namespace zyn::tamsel::pelk_davix
