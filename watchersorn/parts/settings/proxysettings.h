// Proxy settings: gives the engine the controller's network proxy configuration. Address and
// port come from the controller's snapshot taken at connect, the authentication from the latest
// proxy-settings notification; the password is transformed by the access service and sent
// confidentially. All seven settings are sent together once the printer-status hub has finished
// its initialization (when a notification has arrived by then) and after every later
// notification.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "active_object.h"
#include "frame/closablesession.h"
#include "frame/enginesetting.h"
#include "frame/part_names.h"
#include "frame/pelk_common.h"
#include "frame/watchersornpart.h"
#include "sorni/sorni.h"
#include "tavi/tavi.h"
#include "uqi/uqi.h"

namespace zyn::tamsel::pelk_davix {

namespace tavi = zyn::iface::tavi;
namespace uqi = zyn::iface::uqi;

// No form of the password (in the clear, transformed, or as bytes) reaches a trace: where it
// would stand, "*****" stands, and it is never read back from the engine.
class ProxySettings : public tavi::IProxySettingsNotifications, public SornPart<ProxySettings> {
public:
    static constexpr const std::string& NAME = part_name::ProxySettings;
    // The engine settings its requests name, in table order (module/catalogue lists them).
    static std::vector<EngineSettingDescriptor> engineSettings();

    enum ProxySetting {
        ProxyUse,
        ProxyAddr,
        ProxyPort,
        ProxySameDomain,
        ProxyAuthUse,
        ProxyAuthUser,
        ProxyAuthPasswd,
    };
    static constexpr int kProxySettingCount = 7;

    explicit ProxySettings(WatcherSornPartContainer* container);
    ~ProxySettings() override;

    // The controller services' thread: posts a step that keeps the configuration and, when the
    // part is ready for updates, schedules a send-all. After disconnect it does nothing.
    void onProxySettingsChanged(std::shared_ptr<tavi::IProxyConfiguration> configuration) override;

    // Any thread; posts: sends all seven settings when a configuration has arrived, and from
    // then on lets each notification schedule one more send-all.
    void scheduleSendAll();

    // Active-object thread: one setting's update. A setting outside the table is fatal.
    void sendSetting(int setting);

    // Connects to the controller services (snapshot, notifications) and the access service.
    void hox2_connect(const Completion& completion) override;
    // Releases both services and the last configuration.
    void hox2_disconnect(const Completion& completion) override;
    void onSessionOpened() override;
    void onSessionClosing() override;

private:
    struct InnerData {
        std::shared_ptr<tavi::ITav> mTav;
        std::shared_ptr<tavi::ITavClient> mTavClient;  // set while connected
        std::shared_ptr<tavi::IProxySettingsNotifier> mProxyNotifier;
        std::shared_ptr<tavi::IProxySettingsProvider> mProxyProvider;
        tavi::ControllerProxySettings mControllerProxySettings;
        std::shared_ptr<tavi::IProxyConfiguration> mLastConfiguration;
        std::shared_ptr<uqi::IUQService> mUq;
        std::shared_ptr<uqi::IUQClient> mUqClient;
        std::shared_ptr<uqi::IPasswordTransformer> mPasswordTransformer;
        bool mReadyForUpdates = false;
        // The part's session as its reply handlers use it; closed when the session closes.
        std::shared_ptr<ClosableSession> mSession;
    };

    void configurationChanged(std::shared_ptr<tavi::IProxyConfiguration> configuration);
    void sendAll();

    // Reply steps, on the session library's thread; they use only the constant table and the
    // session the update went out on.
    static void setReply(const std::shared_ptr<ClosableSession>& session, int setting,
                         std::shared_ptr<sorni::IMessage> reply);
    static void getSetting(const std::shared_ptr<ClosableSession>& session, int setting);
    static void getReply(std::shared_ptr<sorni::IMessage> reply, const std::string& name);

    ao::Inner<InnerData> mInner;
};

}  // namespace zyn::tamsel::pelk_davix
