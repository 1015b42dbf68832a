// The controller events and services: what clients subscribed, the services' observers, and the
// record of every call, with the reports of a start or a stop on the services' own thread.
#include <algorithm>
#include <utility>

#include "core.h"
#include "tavi/testing.h"

namespace zyn::iface::tavi {
namespace detail {
namespace {

struct Observation {
    std::shared_ptr<ClientState> client;
    std::string service;
    std::shared_ptr<IServiceObserver> observer;
};

// Under lock().
struct ServiceState {
    bool autoConfirm = true;
    std::vector<std::string> calls;
    std::vector<Observation> observations;  // in the order the services were got
    std::vector<std::pair<std::shared_ptr<ClientState>, int>> subscriptions;
    // What each client was handed, to tell at disconnect whether it still holds it.
    std::vector<std::pair<std::shared_ptr<ClientState>, std::weak_ptr<IReference>>> handedOut;
};

ServiceState& servicesLocked() {
    static auto* state = new ServiceState;  // never destroyed, like the lock
    return *state;
}

void recordLocked(const ClientState& client, const std::string& call) {
    servicesLocked().calls.push_back(client.name + ": " + call);
}

// The observers of `service` of connected clients, to be called without the lock.
std::vector<std::shared_ptr<IServiceObserver>> observersLocked(const std::string& service) {
    std::vector<std::shared_ptr<IServiceObserver>> found;
    for (const Observation& o : servicesLocked().observations) {
        if (o.service == service && o.client->connected) {
            found.push_back(o.observer);
        }
    }
    return found;
}

// Tells the observers of `service` on the services' thread; the number told.
int report(const std::string& service, bool started) {
    std::vector<std::shared_ptr<IServiceObserver>> observers;
    {
        std::lock_guard<std::mutex> guard(lock());
        observers = observersLocked(service);
        servicesLocked().calls.push_back(service + (started ? ": started" : ": stopped"));
    }
    const int told = static_cast<int>(observers.size());
    runOnServiceThread([&] {
        for (const auto& observer : observers) {
            if (started) {
                observer->serviceStarted();
            } else {
                observer->serviceStopped();
            }
        }
        observers.clear();  // released on the services' thread, like every other call
    });
    return told;
}

void handOutLocked(const std::shared_ptr<ClientState>& client,
                   const std::shared_ptr<IReference>& object) {
    servicesLocked().handedOut.emplace_back(client, object);
}

class Service final : public IService {
public:
    Service(std::shared_ptr<ClientState> client, std::string name)
        : mClient(std::move(client)), mName(std::move(name)) {}
    void start() override { request(true); }
    void stop() override { request(false); }

private:
    // With auto-confirm on, the service reports at once, before the request returns.
    void request(bool start) {
        bool confirm = false;
        {
            std::lock_guard<std::mutex> guard(lock());
            recordLocked(*mClient, (start ? "start " : "stop ") + mName);
            confirm = servicesLocked().autoConfirm && mClient->connected;
        }
        if (confirm) {
            report(mName, start);
        }
    }

    const std::shared_ptr<ClientState> mClient;
    const std::string mName;
};

class ServiceManager final : public IServiceManager {
public:
    explicit ServiceManager(std::shared_ptr<ClientState> client) : mClient(std::move(client)) {}
    std::shared_ptr<IService> getService(const std::string& name,
                                         std::shared_ptr<IServiceObserver> observer) override {
        auto service = std::make_shared<Service>(mClient, name);
        std::lock_guard<std::mutex> guard(lock());
        recordLocked(*mClient, "getService " + name);
        // Expected: a disconnected client's observer is not kept (released on return).
        if (observer && mClient->connected) {
            servicesLocked().observations.push_back({mClient, name, std::move(observer)});
        }
        handOutLocked(mClient, service);
        return service;
    }

private:
    const std::shared_ptr<ClientState> mClient;
};

class EventSubscriber final : public IEventSubscriber {
public:
    explicit EventSubscriber(std::shared_ptr<ClientState> client) : mClient(std::move(client)) {}
    void subscribe(int event) override {
        std::lock_guard<std::mutex> guard(lock());
        recordLocked(*mClient, "subscribe " + std::to_string(event));
        auto& all = servicesLocked().subscriptions;
        const std::pair<std::shared_ptr<ClientState>, int> entry(mClient, event);
        if (mClient->connected && std::find(all.begin(), all.end(), entry) == all.end()) {
            all.push_back(entry);
        }
    }
    void unsubscribe(int event) override {
        std::lock_guard<std::mutex> guard(lock());
        recordLocked(*mClient, "unsubscribe " + std::to_string(event));
        auto& all = servicesLocked().subscriptions;
        all.erase(std::remove(all.begin(), all.end(), std::make_pair(mClient, event)), all.end());
    }

private:
    const std::shared_ptr<ClientState> mClient;
};

}  // namespace

std::shared_ptr<IEventSubscriber> makeEventSubscriber(std::shared_ptr<ClientState> client) {
    return std::make_shared<EventSubscriber>(std::move(client));
}

std::shared_ptr<IServiceManager> makeServiceManager(std::shared_ptr<ClientState> client) {
    auto manager = std::make_shared<ServiceManager>(client);
    std::lock_guard<std::mutex> guard(lock());
    handOutLocked(client, manager);
    return manager;
}

void dropServiceState(const std::shared_ptr<ClientState>& client) {
    std::vector<Observation> dropped;  // released after the lock
    std::lock_guard<std::mutex> guard(lock());
    ServiceState& state = servicesLocked();
    // Recorded for the clients that were handed a service manager.
    int handed = 0;
    int held = 0;
    for (const auto& [owner, object] : state.handedOut) {
        handed += owner == client ? 1 : 0;
        held += owner == client && !object.expired() ? 1 : 0;
    }
    if (client && handed > 0) {
        recordLocked(*client, "disconnect, service objects held: " + std::to_string(held));
    }
    std::vector<Observation> kept;
    for (auto& o : state.observations) {
        (client && o.client != client ? kept : dropped).push_back(std::move(o));
    }
    state.observations.swap(kept);
    auto& subscriptions = state.subscriptions;
    subscriptions.erase(std::remove_if(subscriptions.begin(), subscriptions.end(),
                                       [&](const auto& s) { return !client || s.first == client; }),
                        subscriptions.end());
    auto& handedOut = state.handedOut;
    handedOut.erase(std::remove_if(handedOut.begin(), handedOut.end(),
                                   [&](const auto& h) { return !client || h.first == client; }),
                    handedOut.end());
}

void resetServices() {
    dropServiceState(nullptr);
    std::lock_guard<std::mutex> guard(lock());
    servicesLocked().calls.clear();
    servicesLocked().autoConfirm = true;
}

}  // namespace detail

namespace testing {

void setServiceAutoConfirm(bool on) {
    std::lock_guard<std::mutex> guard(detail::lock());
    detail::servicesLocked().autoConfirm = on;
}

int reportServiceStarted(const std::string& service) {
    return detail::report(service, true);
}

int reportServiceStopped(const std::string& service) {
    return detail::report(service, false);
}

std::vector<std::string> serviceCalls() {
    std::lock_guard<std::mutex> guard(detail::lock());
    return detail::servicesLocked().calls;
}

std::vector<int> subscribedEvents(const std::string& client) {
    std::lock_guard<std::mutex> guard(detail::lock());
    std::vector<int> events;
    for (const auto& [owner, event] : detail::servicesLocked().subscriptions) {
        if (owner->name == client) {
            events.push_back(event);
        }
    }
    return events;
}

int serviceObserverCount(const std::string& service) {
    std::lock_guard<std::mutex> guard(detail::lock());
    return static_cast<int>(detail::observersLocked(service).size());
}

}  // namespace testing
}  // namespace zyn::iface::tavi
