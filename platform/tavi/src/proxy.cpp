// The proxy-settings service: the snapshot its providers return and the subscribers its
// notifiers hold.
#include <utility>

#include "core.h"
#include "tavi/testing.h"

namespace zyn::iface::tavi {
namespace detail {
namespace {

struct Subscription {
    std::shared_ptr<ClientState> client;
    std::shared_ptr<IProxySettingsNotifications> subscriber;
};

// Under lock().
struct ProxyState {
    ControllerProxySettings snapshot;
    std::vector<Subscription> subscriptions;  // in subscription order
};

ProxyState& proxyLocked() {
    static auto* state = new ProxyState;  // never destroyed, like the lock
    return *state;
}

class Notifier final : public IProxySettingsNotifier {
public:
    explicit Notifier(std::shared_ptr<ClientState> client) : mClient(std::move(client)) {}

    void subscribe(std::shared_ptr<IProxySettingsNotifications> subscriber) override {
        std::lock_guard<std::mutex> guard(lock());
        // Expected: a disconnected client's subscription has no effect (released on return).
        if (subscriber && mClient->connected) {
            proxyLocked().subscriptions.push_back({mClient, std::move(subscriber)});
        }
    }

private:
    const std::shared_ptr<ClientState> mClient;
};

class Provider final : public IProxySettingsProvider {
public:
    ControllerProxySettings getControllerProxySettings() override {
        std::lock_guard<std::mutex> guard(lock());
        return proxyLocked().snapshot;
    }
};

class Configuration final : public IProxyConfiguration {
public:
    Configuration(bool use, std::string user, std::string password)
        : mUse(use), mUser(std::move(user)), mPassword(std::move(password)) {}
    bool getAuthenticationUse() const override { return mUse; }
    std::string getAuthenticationUser() const override { return mUser; }
    std::string getAuthenticationPassword() const override { return mPassword; }

private:
    const bool mUse;
    const std::string mUser;
    const std::string mPassword;
};

}  // namespace

std::shared_ptr<IProxySettingsNotifier> makeProxySettingsNotifier(
    std::shared_ptr<ClientState> client) {
    return std::make_shared<Notifier>(std::move(client));
}

std::shared_ptr<IProxySettingsProvider> makeProxySettingsProvider() {
    return std::make_shared<Provider>();
}

void dropProxySubscriptions(const std::shared_ptr<ClientState>& client) {
    std::vector<Subscription> dropped;  // released after the lock
    std::lock_guard<std::mutex> guard(lock());
    auto& all = proxyLocked().subscriptions;
    std::vector<Subscription> kept;
    for (auto& s : all) {
        (client && s.client != client ? kept : dropped).push_back(std::move(s));
    }
    all.swap(kept);
}

}  // namespace detail

namespace testing {

void setControllerProxySettings(const ControllerProxySettings& settings) {
    std::lock_guard<std::mutex> guard(detail::lock());
    detail::proxyLocked().snapshot = settings;
}

std::shared_ptr<IProxyConfiguration> makeProxyConfiguration(bool use, const std::string& user,
                                                            const std::string& password) {
    return std::make_shared<detail::Configuration>(use, user, password);
}

int changeProxySettings(const std::shared_ptr<IProxyConfiguration>& configuration) {
    std::vector<std::shared_ptr<IProxySettingsNotifications>> subscribers;
    {
        std::lock_guard<std::mutex> guard(detail::lock());
        for (const auto& s : detail::proxyLocked().subscriptions) {
            subscribers.push_back(s.subscriber);
        }
    }
    const int told = static_cast<int>(subscribers.size());
    detail::runOnServiceThread([&] {
        for (const auto& subscriber : subscribers) {
            subscriber->onProxySettingsChanged(configuration);
        }
        subscribers.clear();  // released on the services' thread, like every other call
    });
    return told;
}

int proxySubscriberCount() {
    std::lock_guard<std::mutex> guard(detail::lock());
    return static_cast<int>(detail::proxyLocked().subscriptions.size());
}

}  // namespace testing

void detail::resetProxy() {
    std::lock_guard<std::mutex> guard(lock());
    proxyLocked().snapshot = ControllerProxySettings();
}
}  // namespace zyn::iface::tavi
