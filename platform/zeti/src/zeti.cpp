/*
 * Keeps one process-wide list of power listeners and delivers events to them. Registering through
 * the manager appends a state object that the list and the returned registration share, so
 * acknowledging or unregistering through the registration shows up in the list. The testing
 * functions read that list, clear it or send an event to the listeners still in it. One mutex
 * guards the list and the states, while calls into listeners run on the service thread after the
 * mutex has been released.
 */
#include "zeti/zeti.h"

#include <functional>
#include <mutex>
#include <vector>

#include "iface/service_thread.h"
#include "zeti/testing.h"

namespace zyn::iface::Zeti {
namespace {

struct ListenerState {
    std::string name;
    std::shared_ptr<IEnginePowerListenerClient> listener;  // empty once unregistered
    int acknowledged = 0;
};

// The control's state; under `mutex`, no listener called while it is held.
struct Control {
    std::mutex mutex;
    std::vector<std::shared_ptr<ListenerState>> listeners;
    ServiceThread thread;
};

// Created on first use and never deleted, so a registration that is still alive during static
// destruction finds a valid mutex.
Control& control() {
    static Control* c = new Control;  // outlives every listener
    return *c;
}

class Registration : public IEnginePowerListenerRegistration {
public:
    explicit Registration(std::shared_ptr<ListenerState> state) : mState(std::move(state)) {}
    void acknowledge() override {
        std::lock_guard<std::mutex> lock(control().mutex);
        ++mState->acknowledged;
    }
    void unregister() override {
        // Declared before the lock, so it is destroyed after the mutex is released. If this was
        // the last reference, the listener's destructor then runs unlocked and may call back in
        // here without deadlock. The state stays in the list with its count; a second call swaps
        // null with null.
        std::shared_ptr<IEnginePowerListenerClient> released;
        std::lock_guard<std::mutex> lock(control().mutex);
        released.swap(mState->listener);
    }

private:
    std::shared_ptr<ListenerState> mState;
};

class Manager : public IEnginePowerControlManager {
public:
    std::shared_ptr<IEnginePowerListenerRegistration> registerListener(
        const std::string& name, std::shared_ptr<IEnginePowerListenerClient> listener) override {
        auto state = std::make_shared<ListenerState>();
        state->name = name;
        state->listener = std::move(listener);
        std::lock_guard<std::mutex> lock(control().mutex);
        control().listeners.push_back(state);
        return std::make_shared<Registration>(state);
    }
};

// Calls `notify` on every registered listener, each on the control's thread.
int tellListeners(const std::function<void(IEnginePowerListenerClient&)>& notify) {
    Control& c = control();
    // The copied pointers keep the listeners alive once the mutex is released, so a listener may
    // unregister from inside its own call. One unregistered after this copy is still told, and
    // still counted.
    std::vector<std::shared_ptr<IEnginePowerListenerClient>> told;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        for (const auto& l : c.listeners) {
            if (l->listener) {
                told.push_back(l->listener);
            }
        }
    }
    for (const auto& listener : told) {
        // The lambda refers to locals of this function, so `run` has to finish the call before it
        // returns.
        c.thread.run([&] { notify(*listener); });
    }
    return static_cast<int>(told.size());
}

}  // namespace

std::shared_ptr<IEnginePowerControlManager> IEnginePowerControlManager::Connect() {
    static const std::shared_ptr<IEnginePowerControlManager> manager = std::make_shared<Manager>();
    return manager;
}

namespace testing {

void reset() {
    // Outlives the lock, as in `unregister`. Registrations still held elsewhere keep their states,
    // but these are no longer listed or told.
    std::vector<std::shared_ptr<ListenerState>> dropped;
    std::lock_guard<std::mutex> lock(control().mutex);
    dropped.swap(control().listeners);
}

std::vector<ListenerRecord> listeners() {
    std::lock_guard<std::mutex> lock(control().mutex);
    std::vector<ListenerRecord> records;
    for (const auto& l : control().listeners) {
        records.push_back({l->name, l->listener != nullptr, l->acknowledged});
    }
    return records;
}

int requestAcknowledgement() {
    return tellListeners([](IEnginePowerListenerClient& l) { l.acknowledgementRequested(); });
}

int firePowerStateChanged(std::uint32_t state, std::uint32_t reason) {
    return tellListeners(
        [state, reason](IEnginePowerListenerClient& l) { l.powerStateChanged(state, reason); });
}

int firePowerStateCleared() {
    return tellListeners([](IEnginePowerListenerClient& l) { l.powerStateCleared(); });
}

}  // namespace testing
}  // namespace zyn::iface::Zeti
