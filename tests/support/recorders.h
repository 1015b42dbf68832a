// Recorders that several suites use: an event log that threads append to, and a status client
// that records every notification.
#pragma once

#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ao/active_object.h"
#include "controller/iprinterstatus.h"

namespace zyn::test_support {

// An ordered record that several threads append to.
class EventLog {
public:
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries.push_back(entry);
    }
    std::vector<std::string> entries() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEntries;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries.clear();
    }

private:
    mutable std::mutex mMutex;
    std::vector<std::string> mEntries;
};

namespace pelki = zyn::iface::pelki;
namespace sorni = zyn::iface::sorni;
using zyn::tamsel::pelk_davix::IPrinterStatusClient;

// A status client that records every notification of IPrinterStatusClient, in order, as text:
// the operation's name and its arguments in parentheses, separated by ", ", bools as
// true/false (for example "coverStatusChanged(true)", "firstNamedCountNotice(Stacker, 3)"), and
// whether it arrived on the active-object thread. With a shared log, each entry is also added
// there as "<name> <text>", so that several clients' order can be compared.
class StatusRecorder : public IPrinterStatusClient {
public:
    struct Entry {
        std::string text;
        bool onActiveObject;
    };

    StatusRecorder(std::string name, std::shared_ptr<zyn::iface::ao::IActiveObject> activeObject,
                   EventLog* shared = nullptr)
        : mName(std::move(name)), mActiveObject(std::move(activeObject)), mShared(shared) {}

    std::vector<Entry> entries() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEntries;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> t;
        for (const auto& e : entries()) {
            t.push_back(e.text);
        }
        return t;
    }

    void serviceModeChanged(bool active) override { add("serviceModeChanged", active); }
    void sornConnected(sorni::ConnectionMode mode) override { add("sornConnected", mode); }
    void sornConnecting(sorni::ConnectionStatus status) override { add("sornConnecting", status); }
    void sornErrorOccurred(sorni::ErrorOrigin origin, const std::string& text) override {
        add("sornErrorOccurred", origin, text);
    }
    void signalNotice() override { add("signalNotice"); }
    void maintenanceRequired(const pelki::MaintenanceRequiredType& type) override {
        add("maintenanceRequired", type);
    }
    void consumableStateChanged(const std::string& module, pelki::Consumable consumable,
                                const pelki::ConsumableStateInfo& info) override {
        add("consumableStateChanged", module, consumable, info);
    }
    void coverStatusChanged(bool open) override { add("coverStatusChanged", open); }
    void firstWordNotice(std::uint32_t value) override { add("firstWordNotice", value); }
    void firstFlagNotice(bool flag) override { add("firstFlagNotice", flag); }
    void partStateChanged(const std::string& module, const pelki::PartStateInfo& state) override {
        add("partStateChanged", module, state);
    }
    void bootromMessageReceived(std::string line) override { add("bootromMessageReceived", line); }
    void pingFailed() override { add("pingFailed"); }
    void connectionLoss(bool lost) override { add("connectionLoss", lost); }
    void versionsAvailable(bool available) override { add("versionsAvailable", available); }
    void secondWordNotice(std::uint32_t value) override { add("secondWordNotice", value); }
    void outputLocationStatusChanged(const std::string& location,
                                     const pelki::OutputLocationStatus& status) override {
        add("outputLocationStatusChanged", location, status);
    }
    void moduleConsumableStateChanged(const std::string& module, pelki::Consumable consumable,
                                      const pelki::ConsumableStateInfo& info) override {
        add("moduleConsumableStateChanged", module, consumable, info);
    }
    void wasteContainerStatusChanged(const std::string& wasteBin,
                                     pelki::WasteContainerStatus status) override {
        add("wasteContainerStatusChanged", wasteBin, status);
    }
    void firstCountNotice(int count) override { add("firstCountNotice", count); }
    void finisherPathChanged(std::int32_t path) override { add("finisherPathChanged", path); }
    void thirdWordNotice(std::uint32_t value) override { add("thirdWordNotice", value); }
    void secondCountNotice(int count) override { add("secondCountNotice", count); }
    void thirdCountNotice(int count) override { add("thirdCountNotice", count); }
    void stackEjectRequested(const std::string& location,
                             pelki::StackEjectRequestedStatus status) override {
        add("stackEjectRequested", location, status);
    }
    void secondFlagNotice(bool flag) override { add("secondFlagNotice", flag); }
    void firstNamedCountNotice(const std::string& name, int count) override {
        add("firstNamedCountNotice", name, count);
    }
    void secondNamedCountNotice(const std::string& name, int count) override {
        add("secondNamedCountNotice", name, count);
    }
    void ccdStatusChanged(const pelki::CreditDeviceStatus& status) override {
        add("ccdStatusChanged", status);
    }

private:
    template <typename... Args>
    void add(const char* operation, const Args&... args) {
        std::ostringstream text;
        text << std::boolalpha << operation << "(";
        [[maybe_unused]] const char* separator = "";
        ((text << separator << args, separator = ", "), ...);
        text << ")";
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mEntries.push_back({text.str(), mActiveObject->isActiveObjectThread()});
        }
        if (mShared != nullptr) {
            mShared->add(mName + " " + text.str());
        }
    }

    const std::string mName;
    const std::shared_ptr<zyn::iface::ao::IActiveObject> mActiveObject;
    EventLog* const mShared;
    mutable std::mutex mMutex;
    std::vector<Entry> mEntries;
};

}  // namespace zyn::test_support
