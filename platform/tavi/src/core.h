// What the controller services' objects share: the clients, the services' own thread, and the
// one lock. Each kind of service keeps its own state next to its objects (proxy.cpp).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tavi/proxy.h"
#include "tavi/service.h"

namespace zyn::iface::tavi::detail {

// One client. Each service keeps what the client subscribed together with this record and drops
// it when the client disconnects.
struct ClientState {
    std::string name;
    bool connected = true;
};

// The services' one lock. No module code runs while it is held: subscribers are copied out
// and called, or released, after it is released.
std::mutex& lock();

// Every client ever connected (since the last reset), in order. Under lock().
std::vector<std::shared_ptr<ClientState>>& clientsLocked();

// Runs `call` on the services' own thread (one for all of them) and returns once it has
// returned.
void runOnServiceThread(const std::function<void()>& call);

// Each service's part (proxy.cpp for the proxy settings): its objects for a client, and what
// it drops when a client disconnects. The drop functions are called without the lock; an empty
// `client` means every client (reset).
std::shared_ptr<IProxySettingsNotifier> makeProxySettingsNotifier(
    std::shared_ptr<ClientState> client);
std::shared_ptr<IProxySettingsProvider> makeProxySettingsProvider();
void dropProxySubscriptions(const std::shared_ptr<ClientState>& client);
void resetProxy();

// The controller events and services (service.cpp): a client's subscriber and manager, and what
// a client's disconnect drops (recorded with how many of its service objects it still holds).
std::shared_ptr<IEventSubscriber> makeEventSubscriber(std::shared_ptr<ClientState> client);
std::shared_ptr<IServiceManager> makeServiceManager(std::shared_ptr<ClientState> client);
void dropServiceState(const std::shared_ptr<ClientState>& client);
void resetServices();

}  // namespace zyn::iface::tavi::detail
