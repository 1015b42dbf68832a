/*
 * Keeps a process-wide table of modules by name and counts the phase confirmations they send. A
 * Module enters itself on construction and leaves on destruction. The default phase operations and
 * the public confirm calls all end in confirm(), which raises the count, wakes waiters and then
 * calls the listener. The testing functions read, await or clear the same counts, and one mutex
 * guards the table, the counts and the listener.
 */
#include "hox2/module.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

#include "hox2/testing.h"

namespace zyn::iface::hox2 {
namespace {

using testing::Phase;

// The host's registry and its record of confirmations, in one place.
struct Registry {
    std::mutex mutex;
    std::condition_variable confirmed;
    std::map<std::string, Module*> modules;
    std::map<std::pair<std::string, Phase>, int> counts;
    std::function<void(const std::string&, Phase)> listener;
};

Registry& registry() {
    // Allocated once and never deleted, so a Module destroyed during program exit still finds a
    // live mutex and map.
    static Registry* r = new Registry;  // module globals register before and after any order
    return *r;
}

// The listener is copied under the lock and called after its release. The mutex is not recursive,
// so a listener that calls confirmations() or setConfirmationListener() would otherwise deadlock.
void confirm(const std::string& name, Phase phase) {
    Registry& r = registry();
    std::function<void(const std::string&, Phase)> listener;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        ++r.counts[{name, phase}];
        listener = r.listener;
    }
    r.confirmed.notify_all();
    if (listener) {
        listener(name, phase);
    }
}

}  // namespace

Module::Module(const std::string& name) : mName(name) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    // A second module with the same name takes over the entry; the first stays alive but can no
    // longer be looked up.
    registry().modules[mName] = this;
}

Module::~Module() {
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto it = registry().modules.find(mName);
    // The pointer is compared because a later module may have taken the name: if B replaced A,
    // destroying A must leave B registered.
    if (it != registry().modules.end() && it->second == this) {
        registry().modules.erase(it);
    }
}

IModule* Module::GetModule(const std::string& name) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto it = registry().modules.find(name);
    return it == registry().modules.end() ? nullptr : it->second;
}

// A module that does not implement a phase confirms it at once.
void Module::initModule() {
    confirmInitModule();
}
void Module::registerModule() {
    confirmRegisterModule();
}
void Module::connectModule() {
    confirmConnectModule();
}
void Module::prepareModule() {
    confirmPrepareModule();
}
void Module::stopModule() {
    confirmStopModule();
}
void Module::disconnectModule() {
    confirmDisconnectModule();
}
void Module::terminateModule() {
    confirmTerminateModule();
}

void Module::confirmInitModule() {
    confirm(mName, Phase::Init);
}
void Module::confirmRegisterModule() {
    confirm(mName, Phase::Register);
}
void Module::confirmConnectModule() {
    confirm(mName, Phase::Connect);
}
void Module::confirmPrepareModule() {
    confirm(mName, Phase::Prepare);
}
void Module::confirmStopModule() {
    confirm(mName, Phase::Stop);
}
void Module::confirmDisconnectModule() {
    confirm(mName, Phase::Disconnect);
}
void Module::confirmTerminateModule() {
    confirm(mName, Phase::Terminate);
}

namespace testing {

const char* phaseName(Phase phase) {
    switch (phase) {
        case Phase::Init:
            return "init";
        case Phase::Register:
            return "register";
        case Phase::Connect:
            return "connect";
        case Phase::Prepare:
            return "prepare";
        case Phase::Stop:
            return "stop";
        case Phase::Disconnect:
            return "disconnect";
        case Phase::Terminate:
            return "terminate";
    }
    return "?";
}

int confirmations(const std::string& module, Phase phase) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto it = registry().counts.find({module, phase});
    return it == registry().counts.end() ? 0 : it->second;
}

bool waitForConfirmation(const std::string& module, Phase phase, int count,
                         std::chrono::milliseconds timeout) {
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    // The predicate is tested before the first wait, so a confirmation that came earlier counts
    // too. Counts add up until resetConfirmations(), so waiting for a second round without a reset
    // needs count 2.
    return r.confirmed.wait_for(lock, timeout, [&] {
        auto it = r.counts.find({module, phase});
        return it != r.counts.end() && it->second >= count;
    });
}

void resetConfirmations() {
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().counts.clear();
}

void setConfirmationListener(std::function<void(const std::string&, Phase)> listener) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().listener = std::move(listener);
}

}  // namespace testing
}  // namespace zyn::iface::hox2
