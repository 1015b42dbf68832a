// The host's own clients of the module and of the platform: a printer-status client, a printer
// initialization client and a system-log listener. Each is called on the module's or the
// platform's threads and only records what it hears, as the lines the host prints; the reporter
// takes the lines on the host's main thread after the platform has settled, so that the output
// does not depend on thread timing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "iprinterstatus.h"
#include "iscannerstatus.h"

namespace sornhost {

namespace pd = zyn::tamsel::pelk_davix;

// Lines recorded on any thread, taken on another. Thread safe.
class LineLog {
public:
    void add(std::string line);
    // The lines recorded since the previous call, in the order recorded.
    std::vector<std::string> take();

private:
    std::mutex mMutex;
    std::vector<std::string> mLines;
};

// The latest state of each consumable, waste container and output location the status client
// heard of, and the latest maintenance required: what the controller knows of them. Values as
// their stream operators write them; a consumable by its module ("" for the engine's own) and
// number.
struct StatusKnowledge {
    std::map<std::pair<std::string, int>, std::string> consumables;
    std::map<std::string, std::string> wasteContainers;
    std::map<std::string, std::string> outputLocations;
    std::optional<std::string> maintenanceRequired;
};

// Records every printer-status notification as "status: <operation>(<arguments>)", the
// arguments separated by ", ": numbers in decimal, bools as true/false, texts as they are, the
// other values through their stream operators.
class StatusRecorder : public pd::IPrinterStatusClient {
public:
    std::vector<std::string> take() { return mLines.take(); }
    StatusKnowledge knowledge() const;

    void serviceModeChanged(bool active) override;
    void sornConnected(zyn::iface::sorni::ConnectionMode mode) override;
    void sornConnecting(zyn::iface::sorni::ConnectionStatus status) override;
    void sornErrorOccurred(zyn::iface::sorni::ErrorOrigin origin, const std::string& text) override;
    void signalNotice() override;
    void maintenanceRequired(const zyn::iface::pelki::MaintenanceRequiredType& type) override;
    void consumableStateChanged(const std::string& module, zyn::iface::pelki::Consumable consumable,
                                const zyn::iface::pelki::ConsumableStateInfo& info) override;
    void coverStatusChanged(bool open) override;
    void firstWordNotice(std::uint32_t value) override;
    void firstFlagNotice(bool flag) override;
    void partStateChanged(const std::string& module,
                          const zyn::iface::pelki::PartStateInfo& state) override;
    void bootromMessageReceived(std::string line) override;
    void pingFailed() override;
    void connectionLoss(bool lost) override;
    void versionsAvailable(bool available) override;
    void secondWordNotice(std::uint32_t value) override;
    void outputLocationStatusChanged(
        const std::string& location,
        const zyn::iface::pelki::OutputLocationStatus& status) override;
    void moduleConsumableStateChanged(const std::string& module,
                                      zyn::iface::pelki::Consumable consumable,
                                      const zyn::iface::pelki::ConsumableStateInfo& info) override;
    void wasteContainerStatusChanged(const std::string& wasteBin,
                                     zyn::iface::pelki::WasteContainerStatus status) override;
    void firstCountNotice(int count) override;
    void finisherPathChanged(std::int32_t path) override;
    void thirdWordNotice(std::uint32_t value) override;
    void secondCountNotice(int count) override;
    void thirdCountNotice(int count) override;
    void stackEjectRequested(const std::string& location,
                             zyn::iface::pelki::StackEjectRequestedStatus status) override;
    void secondFlagNotice(bool flag) override;
    void firstNamedCountNotice(const std::string& name, int count) override;
    void secondNamedCountNotice(const std::string& name, int count) override;
    void ccdStatusChanged(const zyn::iface::pelki::CreditDeviceStatus& status) override;

private:
    template <typename... Args>
    void record(const char* operation, const Args&... args);
    template <typename Value>
    void remember(std::map<std::string, std::string> StatusKnowledge::*table,
                  const std::string& key, const Value& value);
    void rememberConsumable(const std::string& module, zyn::iface::pelki::Consumable consumable,
                            const zyn::iface::pelki::ConsumableStateInfo& info);

    LineLog mLines;
    mutable std::mutex mMutex;
    StatusKnowledge mKnowledge;
};

// Records every scanner notification as "scanner: <operation>(<value>)", the value through its
// stream operator.
class ScannerRecorder : public pd::IScannerStatusClient {
public:
    std::vector<std::string> take() { return mLines.take(); }

    void scanMediaInfoChanged(zyn::iface::pelki::ScanMediaInfo info) override;
    void adfCoverStateChanged(zyn::iface::pelki::AdfCoverState state) override;

private:
    LineLog mLines;
};

// Records "initialization complete" and "unconfiguration complete", and remembers whether an
// initialization completed at all during the run.
class InitializationRecorder : public pd::IPrinterInitializationClient {
public:
    std::vector<std::string> take() { return mLines.take(); }
    bool initializationCompleted() const;

    void unconfigurationComplete() override;
    void initializationComplete() override;

private:
    LineLog mLines;
    mutable std::mutex mMutex;
    bool mInitializationCompleted = false;
};

// Records the outcome of an asynchronous request (the toner bottle eject) as
// "async result: complete(true|false)".
class AsyncResultRecorder : public zyn::iface::pelki::IAsyncResult {
public:
    std::vector<std::string> take() { return mLines.take(); }
    void complete(bool success) override;

private:
    LineLog mLines;
};

// Records every call of the controller's reboot server as "reboot server: <operation>()".
class RebootServerRecorder : public pd::IRebootServer {
public:
    std::vector<std::string> take() { return mLines.take(); }

    void rebootEngine() override;
    void shutdownEngine() override;
    void nextOrCurrentShutdownIsAForcedShutdown() override;

private:
    LineLog mLines;
};

// Records the text of every system-log line the platform's trace library writes, from the time
// it is made until it is destroyed. One at a time: it owns the library's line sink.
class SystemLogRecorder {
public:
    SystemLogRecorder();
    ~SystemLogRecorder();
    SystemLogRecorder(const SystemLogRecorder&) = delete;
    SystemLogRecorder& operator=(const SystemLogRecorder&) = delete;

    std::vector<std::string> take() { return mLines.take(); }
    // System events, as "<number>: <text>".
    std::vector<std::string> takeEvents() { return mEvents.take(); }

private:
    LineLog mLines;
    LineLog mEvents;
};

}  // namespace sornhost
