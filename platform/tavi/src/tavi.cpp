#include "tavi/tavi.h"

#include "core.h"
#include "iface/service_thread.h"
#include "tavi/testing.h"

namespace zyn::iface::tavi {
namespace detail {

std::mutex& lock() {
    static std::mutex* m = new std::mutex;  // never destroyed: clients may outlive exit
    return *m;
}

std::vector<std::shared_ptr<ClientState>>& clientsLocked() {
    static auto* clients = new std::vector<std::shared_ptr<ClientState>>;
    return *clients;
}

namespace {
ServiceThread& serviceThread() {
    static ServiceThread* thread = new ServiceThread;  // never destroyed: clients may outlive exit
    return *thread;
}
}  // namespace

void runOnServiceThread(const std::function<void()>& call) {
    serviceThread().run(call);
}

}  // namespace detail

namespace {

// Hands out the objects of each service for one client.
class Client final : public ITavClient, public std::enable_shared_from_this<Client> {
public:
    explicit Client(std::shared_ptr<detail::ClientState> state) : mState(std::move(state)) {}

    std::shared_ptr<IProxySettingsNotifier> getProxySettingsNotifier() override;
    std::shared_ptr<IProxySettingsProvider> getProxySettingsProvider() override;
    std::shared_ptr<IEventSubscriber> getEventSubscriber() override {
        return detail::makeEventSubscriber(mState);
    }
    std::shared_ptr<IServiceManager> getServiceManager() override {
        return detail::makeServiceManager(mState);
    }

    void disconnect() override {
        {
            std::lock_guard<std::mutex> guard(detail::lock());
            // Expected: a second disconnect does nothing.
            if (!mState->connected) {
                return;
            }
            mState->connected = false;
        }
        detail::dropProxySubscriptions(mState);
        detail::dropServiceState(mState);
    }

private:
    const std::shared_ptr<detail::ClientState> mState;
};

class Tav final : public ITav {
public:
    std::shared_ptr<ITavClient> connectClient(const std::string& name) override {
        auto state = std::make_shared<detail::ClientState>();
        state->name = name;
        std::lock_guard<std::mutex> guard(detail::lock());
        detail::clientsLocked().push_back(state);
        return std::make_shared<Client>(state);
    }
};

}  // namespace

std::shared_ptr<ITav> ITav::Connect() {
    return std::make_shared<Tav>();
}

std::shared_ptr<IProxySettingsNotifier> Client::getProxySettingsNotifier() {
    return detail::makeProxySettingsNotifier(mState);
}

std::shared_ptr<IProxySettingsProvider> Client::getProxySettingsProvider() {
    return detail::makeProxySettingsProvider();
}

namespace testing {

std::vector<ClientInfo> clients() {
    std::lock_guard<std::mutex> guard(detail::lock());
    std::vector<ClientInfo> all;
    for (const auto& client : detail::clientsLocked()) {
        all.push_back({client->name, client->connected});
    }
    return all;
}

bool isServiceThread() {
    return detail::serviceThread().isServiceThread();
}

void reset() {
    std::vector<std::shared_ptr<detail::ClientState>> forgotten;
    {
        std::lock_guard<std::mutex> guard(detail::lock());
        forgotten.swap(detail::clientsLocked());
        for (const auto& client : forgotten) {
            client->connected = false;
        }
    }
    detail::dropProxySubscriptions(nullptr);
    detail::resetProxy();
    detail::resetServices();
}

}  // namespace testing
}  // namespace zyn::iface::tavi
