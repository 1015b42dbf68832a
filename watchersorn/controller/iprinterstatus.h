// The printer interfaces the controller side uses: the requests it makes of the printer, the
// status notifications it receives, the reboot server it offers and the initialization client
// that waits for initialize and reset. They need none of the module's internals.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "iface/reference.h"
#include "pelki/values.h"
#include "sorni/types.h"

namespace zyn::tamsel::pelk_davix {

namespace pelki = zyn::iface::pelki;
namespace sorni = zyn::iface::sorni;

// The controller's reboot server.
struct IRebootServer : iface::IReference {
    virtual void rebootEngine() = 0;
    virtual void shutdownEngine() = 0;
    virtual void nextOrCurrentShutdownIsAForcedShutdown() = 0;
};

// Waits for the outcome of an initialize or reset request.
struct IPrinterInitializationClient : iface::IReference {
    virtual void unconfigurationComplete() = 0;
    virtual void initializationComplete() = 0;
};

struct IPrinterStatusClient;

// What the controller side asks of the printer. Called from the controller's threads.
struct IPrinterStatus : iface::IReference {
    virtual void registerClient(const std::string& clientName,
                                std::shared_ptr<IPrinterStatusClient> client) = 0;
    virtual void setRebootServer(std::shared_ptr<IRebootServer> server) = 0;
    virtual void rebootEngine() = 0;
    virtual void shutdownEngine() = 0;
    virtual void nextOrCurrentShutdownIsAForcedShutdown() = 0;
    virtual void initialize(std::shared_ptr<IPrinterInitializationClient> client) = 0;
    virtual void reset(std::shared_ptr<IPrinterInitializationClient> client) = 0;
    virtual void pingFailed() = 0;
    virtual void openTonerBottleCover(pelki::Cmyk colour,
                                      std::shared_ptr<pelki::IAsyncResult> result) = 0;
    virtual void resetWasteTonerCounter() = 0;
    virtual void resetBXT4FlipRingCounter(const std::function<void(bool)>& done, int value) = 0;
    virtual void resetKalyxLubricationCounter() = 0;
    virtual void resetPrimaryCleaningWebCounter() = 0;
    virtual void resetSecondaryCleaningWebCounter() = 0;
    virtual void gotoDownloadMode() = 0;
    virtual void flushEngineLogging(const std::function<void()>& done) = 0;
    virtual void sendShadingCorrectionStart() = 0;
    virtual void sendShadingCorrectionPrintMeasurementChart() = 0;
    virtual void sendShadingCorrectionCommit() = 0;
    virtual void sendShadingCorrectionEnd() = 0;
    virtual void forceTremoLogout() = 0;
    virtual void setTremoPassword(std::uint32_t password) = 0;
    virtual void generateEngineReports(const std::function<void()>& onSuccess,
                                       const std::function<void()>& onFailure) = 0;
    virtual void generateEngineReports_RequestTransfer(const std::function<void()>& onSuccess,
                                                       const std::function<void()>& onFailure) = 0;
    virtual void setPartState(std::uint32_t part, std::uint32_t state) = 0;
    virtual void requestFixingUnitInformation() = 0;
    virtual void getVersions() = 0;
};

// Printer-status notifications. Every operation has an empty default, so that a client
// overrides only what it needs; the defaults name the parameters they ignore, the one place
// where the project's code leaves parameters unused.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
struct IPrinterStatusClient : iface::IReference {
    virtual void serviceModeChanged(bool active) {}
    virtual void sornConnected(sorni::ConnectionMode mode) {}
    virtual void sornConnecting(sorni::ConnectionStatus status) {}
    virtual void sornErrorOccurred(sorni::ErrorOrigin origin, const std::string& text) {}
    virtual void signalNotice() {}
    virtual void maintenanceRequired(const pelki::MaintenanceRequiredType& type) {}
    virtual void consumableStateChanged(const std::string& module, pelki::Consumable consumable,
                                        const pelki::ConsumableStateInfo& info) {}
    virtual void coverStatusChanged(bool open) {}
    virtual void firstWordNotice(std::uint32_t value) {}
    virtual void firstFlagNotice(bool flag) {}
    virtual void partStateChanged(const std::string& module, const pelki::PartStateInfo& state) {}
    virtual void bootromMessageReceived(std::string line) {}
    virtual void pingFailed() {}
    virtual void connectionLoss(bool lost) {}
    virtual void versionsAvailable(bool available) {}
    virtual void secondWordNotice(std::uint32_t value) {}
    virtual void outputLocationStatusChanged(const std::string& location,
                                             const pelki::OutputLocationStatus& status) {}
    virtual void moduleConsumableStateChanged(const std::string& module,
                                              pelki::Consumable consumable,
                                              const pelki::ConsumableStateInfo& info) {}
    virtual void wasteContainerStatusChanged(const std::string& wasteBin,
                                             pelki::WasteContainerStatus status) {}
    virtual void firstCountNotice(int count) {}
    virtual void finisherPathChanged(std::int32_t path) {}
    virtual void thirdWordNotice(std::uint32_t value) {}
    virtual void secondCountNotice(int count) {}
    virtual void thirdCountNotice(int count) {}
    virtual void stackEjectRequested(const std::string& location,
                                     pelki::StackEjectRequestedStatus status) {}
    virtual void secondFlagNotice(bool flag) {}
    virtual void firstNamedCountNotice(const std::string& name, int count) {}
    virtual void secondNamedCountNotice(const std::string& name, int count) {}
    virtual void ccdStatusChanged(const pelki::CreditDeviceStatus& status) {}
};
#pragma GCC diagnostic pop

}  // namespace zyn::tamsel::pelk_davix
