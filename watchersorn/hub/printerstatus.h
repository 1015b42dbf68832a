// The printer-status hub: the printer object the controller side talks to, and the fan-out of
// printer-status notifications from the module's parts to the controller's status clients.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "active_object.h"
#include "controller/iprinterstatus.h"
#include "frame/closablesession.h"
#include "frame/part_names.h"
#include "frame/pelk_common.h"
#include "frame/watchersornpart.h"
#include "hub/hubrows.h"
#include "pelki/pelki.h"
#include "sorni/sorni.h"

namespace zyn::tamsel::pelk_davix {

class ProxySettings;
class SornService;

// The hub. Parts report printer status on its client interface; it passes each notification to
// every registered status client, always on the active-object thread, in registration order.
//
// versionsAvailable exists in both IPrinterStatusClient and WatcherSornPart and is declared by
// neither here: the part base's engine start-up notification leads to onVersionsAvailable, the
// client-interface one stays empty. Callers name the base they mean.
class PrinterStatus : public IPrinterStatus,
                      public IPrinterStatusClient,
                      public SornPart<PrinterStatus> {
public:
    static constexpr const std::string& NAME = part_name::PrinterStatus;

    explicit PrinterStatus(WatcherSornPartContainer* container);
    ~PrinterStatus() override;

    // IPrinterStatus. On a hub kept after the module terminated, every row is dropped with a
    // level-1 trace that names it, and a row with a completion completes it as failed.
    // Posted: the client joins the list in its own job (a client may stand twice).
    void registerClient(const std::string& clientName,
                        std::shared_ptr<IPrinterStatusClient> client) override;
    // The reboot server's rows, each in a job of its own. Posted: the server replaces any earlier
    // one.
    void setRebootServer(std::shared_ptr<IRebootServer> server) override;
    // Posted; asking for either while no reboot server is held is fatal (a contract of the
    // controller side).
    void rebootEngine() override;
    void shutdownEngine() override;
    // Posted; without a reboot server (dropped at stop) a level-1 warning and nothing else.
    void nextOrCurrentShutdownIsAForcedShutdown() override;
    // Posted: keeps the client waiting and asks plug and play to configure the engine; the
    // client hears initializationComplete when the initialization sequence has run.
    void initialize(std::shared_ptr<IPrinterInitializationClient> client) override;
    // Caller's thread: plug and play undoes the configuration and then the client hears
    // unconfigurationComplete (an empty client: the completion only traces). A waiting
    // initialization stays waiting.
    void reset(std::shared_ptr<IPrinterInitializationClient> client) override;
    void openTonerBottleCover(pelki::Cmyk colour,
                              std::shared_ptr<pelki::IAsyncResult> result) override;
    void resetWasteTonerCounter() override;
    void resetBXT4FlipRingCounter(const std::function<void(bool)>& done, int value) override;
    void resetKalyxLubricationCounter() override;
    void resetPrimaryCleaningWebCounter() override;
    void resetSecondaryCleaningWebCounter() override;
    void gotoDownloadMode() override;
    void flushEngineLogging(const std::function<void()>& done) override;
    void sendShadingCorrectionStart() override;
    void sendShadingCorrectionPrintMeasurementChart() override;
    void sendShadingCorrectionCommit() override;
    void sendShadingCorrectionEnd() override;
    void forceTremoLogout() override;
    void setTremoPassword(std::uint32_t password) override;
    void generateEngineReports(const std::function<void()>& onSuccess,
                               const std::function<void()>& onFailure) override;
    void generateEngineReports_RequestTransfer(const std::function<void()>& onSuccess,
                                               const std::function<void()>& onFailure) override;
    void setPartState(std::uint32_t part, std::uint32_t state) override;
    void requestFixingUnitInformation() override;
    // Runs on the active object: asks the engine for its versions on the hub's start-up
    // channel; the answer reaches the clients as versionsAvailable. Without an engine session it
    // traces and drops the request.
    void getVersions() override;

    // Both interfaces: always posted; the job traces and tells every client.
    void pingFailed() override;

    // IPrinterStatusClient, relayed to every client: on the active-object thread at once,
    // from any other thread through a posted job.
    void serviceModeChanged(bool active) override;
    void sornConnected(sorni::ConnectionMode mode) override;
    void sornConnecting(sorni::ConnectionStatus status) override;
    void sornErrorOccurred(sorni::ErrorOrigin origin, const std::string& text) override;
    void signalNotice() override;
    void maintenanceRequired(const pelki::MaintenanceRequiredType& type) override;
    void consumableStateChanged(const std::string& module, pelki::Consumable consumable,
                                const pelki::ConsumableStateInfo& info) override;
    void coverStatusChanged(bool open) override;
    void firstFlagNotice(bool flag) override;
    void partStateChanged(const std::string& module, const pelki::PartStateInfo& state) override;
    void bootromMessageReceived(std::string line) override;
    void outputLocationStatusChanged(const std::string& location,
                                     const pelki::OutputLocationStatus& status) override;
    void moduleConsumableStateChanged(const std::string& module, pelki::Consumable consumable,
                                      const pelki::ConsumableStateInfo& info) override;
    void wasteContainerStatusChanged(const std::string& wasteBin,
                                     pelki::WasteContainerStatus status) override;
    void firstCountNotice(int count) override;
    void secondCountNotice(int count) override;
    void thirdCountNotice(int count) override;
    void stackEjectRequested(const std::string& location,
                             pelki::StackEjectRequestedStatus status) override;
    void secondFlagNotice(bool flag) override;
    void firstNamedCountNotice(const std::string& name, int count) override;
    void secondNamedCountNotice(const std::string& name, int count) override;

    // Active-object thread only (its one sender runs there): tells every client at once.
    void finisherPathChanged(std::int32_t path) override;
    // Always posted, also from the active-object thread.
    void ccdStatusChanged(const pelki::CreditDeviceStatus& status) override;
    // Reaches nobody.
    void thirdWordNotice(std::uint32_t /*value*/) override {}

    // Any thread: posts a job that stores whether plug and play reported a scanner.
    void setScannerPresent(bool present);
    // Any thread: posts a job that holds `job` and does nothing with it.
    void postEmptyJob(boost::function<void()> job);
    // Any thread: the completion handed to plug and play. Its job runs the initialization
    // sequence once for the waiting client: date and time, scanner-not-present when there is no
    // scanner, the static settings, the remote-access side, the proxy settings, and then the
    // client's initializationComplete. With no client waiting it only traces; with the engine
    // session closed (no static-settings starter) it stops with a level-1 trace, and the client
    // stays waiting.
    void reportInitializationComplete();

    // WatcherSornPart.
    // Hands the hub to the connector, which calls its IPrinterStatus operations from then on.
    void hox2_register(const Completion& completion) override;
    // Any thread, when the module terminates: the connector no longer holds the hub, so
    // nothing reaches it from the controller side any more.
    void withdrawFromConnector();
    void hox2_prepare(const Completion& completion) override;
    // Drops the reboot server and every client.
    void hox2_stop(const Completion& completion) override;
    // Empties the static-settings starter and ends a static-settings run still going on.
    void hox2_disconnect(const Completion& completion) override;
    // Sets the static-settings starter on the new session.
    void onSessionOpened() override;
    void onSessionClosing() override;
    // The engine's versions notification: posted, reaches every client as
    // IPrinterStatusClient::versionsAvailable.
    void onVersionsAvailable(bool available) override;

private:
    using ClientList = std::vector<std::shared_ptr<IPrinterStatusClient>>;

    struct InnerData {
        // Registration order. Copy on write: a registration or a stop puts a new list in place,
        // never changes the one in use, so that a notification walks its list without copying it
        // and a client that registers (or a stop that runs) from inside a notification neither
        // breaks the walk nor changes who hears the notification in progress.
        std::shared_ptr<const ClientList> mClients = std::make_shared<const ClientList>();
        std::shared_ptr<IRebootServer> mRebootServer;
        std::shared_ptr<IPrinterInitializationClient> mInitializationClient;
        // Set while the engine session is open: starts one static-settings run, given whether
        // to skip the scanner settings. Its runs end when the session guard is closed.
        boost::function<void(bool)> mStaticSettingsStarter;
        std::shared_ptr<ClosableSession> mStaticSettingsSession;
        bool mScannerPresent = false;
    };

    // Calls `operation` on the reboot server, on the active object; fatal without one.
    void callRebootServer(void (IRebootServer::*operation)(), const char* row);
    // The steps of the initialization sequence after its checks, on the active object.
    void runInitializationSequence(InnerData& data, SornService& engineService,
                                   ProxySettings& proxySettings);

    // The relay rule for one client operation and its arguments.
    template <typename... Params, typename... Args>
    void relay(void (IPrinterStatusClient::*operation)(Params...), const Args&... args);

    // The part of class Part that `row` forwards to; empty once the module has terminated (the
    // row is then dropped with a level-1 trace).
    template <typename Part>
    std::shared_ptr<Part> target(const char* row);
    // Calls `operation` of the part of class Part with the caller's arguments, on the caller's
    // thread; false when the row was dropped.
    template <typename Part, typename Base, typename... Params, typename... Args>
    bool forward(const char* row, void (Base::*operation)(Params...), Args&&... args);
    // What a dropped row owes a caller that waits: its failure, called on the active object as
    // the parts call their completions.
    void completeAsFailed(std::function<void()> failure);

    // Calls `notify` on every client in list order. Active-object thread only.
    template <typename Notify>
    void forEachClient(Notify notify);

    ao::Inner<InnerData> mInner;
    std::atomic<bool> mHandedToConnector{false};
};

// Once the container is gone there is no part to forward to: the row's own check traces it, and
// a container that goes between the check and the look-up is traced by the look-up.
template <typename Part>
std::shared_ptr<Part> PrinterStatus::target(const char* row) {
    return rowDropped(*this, row) ? nullptr : getPart<Part>();
}

template <typename Part, typename Base, typename... Params, typename... Args>
bool PrinterStatus::forward(const char* row, void (Base::*operation)(Params...), Args&&... args) {
    const std::shared_ptr<Part> part = target<Part>(row);
    if (!part) {
        return false;
    }
    ((*part).*operation)(std::forward<Args>(args)...);
    return true;
}

template <typename Notify>
void PrinterStatus::forEachClient(Notify notify) {
    // The list in place now, held for the walk (and with it each client while its call runs); a
    // registration meanwhile replaces the hub's list, not this one.
    const std::shared_ptr<const ClientList> clients = mInner.get().mClients;
    for (const auto& client : *clients) {
        notify(*client);
    }
}

}  // namespace zyn::tamsel::pelk_davix
