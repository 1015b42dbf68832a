#include "hub/printerstatus.h"

#include <boost/bind/bind.hpp>
#include <utility>

#include "connector/connector.h"
#include "hub/hubrows.h"
#include "parts/logs/enginereports.h"
#include "parts/logs/ftpenginelogging.h"
#include "parts/pnp/sorn_pnp.h"
#include "parts/service/sorn_service.h"
#include "parts/settings/proxysettings.h"
#include "parts/settings/staticsettings.h"

namespace zyn::tamsel::pelk_davix {

PrinterStatus::PrinterStatus(WatcherSornPartContainer* container)
    : SornPart(container, part_name::PrinterStatus), mInner(getActiveObject()) {}

PrinterStatus::~PrinterStatus() = default;

// The hub keeps the active object for its whole life, so the failure is called also on a hub
// kept after terminate, never on the caller's thread inside its own call.
void PrinterStatus::completeAsFailed(std::function<void()> failure) {
    if (failure) {
        getActiveObject()->post(std::move(failure));
    }
}

// On the active-object thread every client hears the call before it returns. From any other
// thread the call is bound with copies of its arguments and posted; the job makes the same call
// again through the virtual table, now on the active-object thread. The client list is only
// read and written on that thread, so no lock is needed.
template <typename... Params, typename... Args>
void PrinterStatus::relay(void (IPrinterStatusClient::*operation)(Params...), const Args&... args) {
    const auto& activeObject = getActiveObject();
    if (activeObject->isActiveObjectThread()) {
        forEachClient([&](IPrinterStatusClient& client) { (client.*operation)(args...); });
        return;
    }
    auto hub = self();
    activeObject->post([hub, operation, args...] {
        (static_cast<IPrinterStatusClient&>(*hub).*operation)(args...);
    });
}

void PrinterStatus::registerClient(const std::string& clientName,
                                   std::shared_ptr<IPrinterStatusClient> client) {
    if (rowDropped(*this, "registerClient")) {
        return;
    }
    // Expected from a careless caller: an empty client would be called on every notification.
    if (!client) {
        PELK_TRACE(1, "Empty status client ignored: %s", clientName.c_str());
        return;
    }
    auto hub = self();
    getActiveObject()->post([hub, clientName, client] {
        PELK_TRACE(2, "Client registered: %s (%p)", clientName.c_str(),
                   static_cast<const void*>(client.get()));
        InnerData& data = hub->mInner.get();
        auto clients = std::make_shared<ClientList>(*data.mClients);
        clients->push_back(client);
        data.mClients = std::move(clients);
    });
}

void PrinterStatus::setRebootServer(std::shared_ptr<IRebootServer> server) {
    if (rowDropped(*this, "setRebootServer")) {
        return;
    }
    auto hub = self();
    getActiveObject()->post([hub, server] { hub->mInner.get().mRebootServer = server; });
}

void PrinterStatus::rebootEngine() {
    callRebootServer(&IRebootServer::rebootEngine, "rebootEngine");
}

void PrinterStatus::shutdownEngine() {
    callRebootServer(&IRebootServer::shutdownEngine, "shutdownEngine");
}

void PrinterStatus::callRebootServer(void (IRebootServer::*operation)(), const char* row) {
    if (rowDropped(*this, row)) {
        return;
    }
    auto hub = self();
    getActiveObject()->post([hub, operation] {
        const std::shared_ptr<IRebootServer> server = hub->mInner.get().mRebootServer;
        // The controller side hands over its reboot server before it asks for a reboot or a
        // shutdown.
        if (!server) {
            PELK_FATAL(kFatalCode, "%s", "mRebootServer not initialized.");
        }
        ((*server).*operation)();
    });
}

void PrinterStatus::nextOrCurrentShutdownIsAForcedShutdown() {
    if (rowDropped(*this, "nextOrCurrentShutdownIsAForcedShutdown")) {
        return;
    }
    auto hub = self();
    getActiveObject()->post([hub] {
        const std::shared_ptr<IRebootServer> server = hub->mInner.get().mRebootServer;
        // Expected after the stop phase, which drops the server.
        if (!server) {
            PELK_TRACE(1,
                       "Reboot server has already been reset (connections have been dropped) -> "
                       "Cannot send forced shutdown anymore.");
            return;
        }
        server->nextOrCurrentShutdownIsAForcedShutdown();
    });
}

void PrinterStatus::initialize(std::shared_ptr<IPrinterInitializationClient> client) {
    // A kept hub has no plug and play: the client waits for nothing, the module is gone.
    auto plugAndPlay = target<SornPnP>("initialize");
    if (!plugAndPlay) {
        return;
    }
    auto hub = self();
    getActiveObject()->post([hub, client, plugAndPlay] {
        PELK_TRACE(2, "initialize()");
        // A client still waiting is replaced and hears nothing more.
        hub->mInner.get().mInitializationClient = client;
        plugAndPlay->configureEngine([hub] { hub->reportInitializationComplete(); });
    });
}

void PrinterStatus::reportInitializationComplete() {
    auto engineService = getPart<SornService>();
    auto proxySettings = getPart<ProxySettings>();
    if (!engineService || !proxySettings) {
        return;  // the module is going: nothing is initialized any more
    }
    auto hub = self();
    getActiveObject()->post([hub, engineService, proxySettings] {
        PELK_TRACE(2, "reportInitializationComplete()");
        InnerData& data = hub->mInner.get();
        // Normal flow: plug and play may call back more than once; only the first call finds a
        // waiting client.
        if (!data.mInitializationClient) {
            PELK_TRACE(2, "No initialization is waiting");
            return;
        }
        // Expected when the engine session closed while plug and play was finishing: nothing
        // of the sequence can run, and the client waits for the next session's pass.
        if (!data.mStaticSettingsStarter) {
            PELK_TRACE(1, "Engine session closed: initialization not completed");
            return;
        }
        hub->runInitializationSequence(data, *engineService, *proxySettings);
    });
}

// The order is fixed: what the remote-access side sees of the initialization comes after the
// engine clock and the start of the static settings, and the initializing caller hears last.
void PrinterStatus::runInitializationSequence(InnerData& data, SornService& engineService,
                                              ProxySettings& proxySettings) {
    // A clock that cannot be read is traced by the engine service; the sequence goes on.
    engineService.sendDateTime();
    const auto connector = IPelkDavixConnector::getConnector();
    if (!data.mScannerPresent) {
        connector->getRemAccess()->scannerNotPresent();
    }
    data.mStaticSettingsStarter(!data.mScannerPresent);
    connector->getRemAccess()->engineInitialized();
    connector->getRemAccess()->engineInitializationFinished();
    proxySettings.scheduleSendAll();
    std::shared_ptr<IPrinterInitializationClient> client = std::move(data.mInitializationClient);
    data.mInitializationClient.reset();
    client->initializationComplete();
}

void PrinterStatus::reset(std::shared_ptr<IPrinterInitializationClient> client) {
    boost::function<void()> done;
    if (client) {
        done = [client] { client->unconfigurationComplete(); };
    } else {
        // Expected from a caller that does not wait for the outcome.
        done = [] { PELK_TRACE(1, "Unconfiguration complete: no client to tell"); };
    }
    // A kept hub has nothing to undo; the client is not told that a configuration it asked to
    // undo was undone.
    auto plugAndPlay = target<SornPnP>("reset");
    if (!plugAndPlay) {
        return;
    }
    plugAndPlay->unconfigureEngine(done);
}

void PrinterStatus::openTonerBottleCover(pelki::Cmyk colour,
                                         std::shared_ptr<pelki::IAsyncResult> result) {
    if (!forward<SornService>("openTonerBottleCover", &SornService::openTonerBottleCover, colour,
                              result) &&
        result) {
        completeAsFailed([result] { result->complete(false); });
    }
}

void PrinterStatus::resetWasteTonerCounter() {
    forward<SornService>("resetWasteTonerCounter", &SornService::resetWasteTonerCounter);
}

void PrinterStatus::resetBXT4FlipRingCounter(const std::function<void(bool)>& done, int value) {
    if (!forward<SornService>("resetBXT4FlipRingCounter", &SornService::resetBXT4FlipRingCounter,
                              done, value) &&
        done) {
        completeAsFailed([done] { done(false); });
    }
}

void PrinterStatus::resetKalyxLubricationCounter() {
    forward<SornService>("resetKalyxLubricationCounter",
                         &SornService::resetKalyxLubricationCounter);
}

void PrinterStatus::resetPrimaryCleaningWebCounter() {
    forward<SornService>("resetPrimaryCleaningWebCounter",
                         &SornService::resetPrimaryCleaningWebCounter);
}

void PrinterStatus::resetSecondaryCleaningWebCounter() {
    forward<SornService>("resetSecondaryCleaningWebCounter",
                         &SornService::resetSecondaryCleaningWebCounter);
}

// The flush's callers are each completed once, also when no flush can run.
void PrinterStatus::flushEngineLogging(const std::function<void()>& done) {
    if (!forward<FtpEngineLogging>("flushEngineLogging", &FtpEngineLogging::flushEngineLogging,
                                   done)) {
        completeAsFailed(done);
    }
}

void PrinterStatus::sendShadingCorrectionStart() {
    forward<SornService>("sendShadingCorrectionStart", &SornService::sendShadingCorrectionStart);
}

void PrinterStatus::sendShadingCorrectionPrintMeasurementChart() {
    forward<SornService>("sendShadingCorrectionPrintMeasurementChart",
                         &SornService::sendShadingCorrectionPrintMeasurementChart);
}

void PrinterStatus::sendShadingCorrectionCommit() {
    forward<SornService>("sendShadingCorrectionCommit", &SornService::sendShadingCorrectionCommit);
}

void PrinterStatus::sendShadingCorrectionEnd() {
    forward<SornService>("sendShadingCorrectionEnd", &SornService::sendShadingCorrectionEnd);
}

void PrinterStatus::forceTremoLogout() {
    forward<SornService>("forceTremoLogout", &SornService::forceTremoLogout);
}

void PrinterStatus::setTremoPassword(std::uint32_t password) {
    forward<SornService>("setTremoPassword", &SornService::setTremoPassword, password);
}

void PrinterStatus::generateEngineReports(const std::function<void()>& onSuccess,
                                          const std::function<void()>& onFailure) {
    if (!forward<EngineReports>("generateEngineReports", &EngineReports::generateEngineReports,
                                onSuccess, onFailure)) {
        completeAsFailed(onFailure);
    }
}

void PrinterStatus::setPartState(std::uint32_t part, std::uint32_t state) {
    forward<SornService>("setPartState", &SornService::setPartState, part, state);
}

void PrinterStatus::requestFixingUnitInformation() {
    forward<SornService>("requestFixingUnitInformation",
                         &SornService::requestFixingUnitInformation);
}

void PrinterStatus::getVersions() {
    if (rowDropped(*this, "getVersions") || !onActiveObject(&PrinterStatus::getVersions)) {
        return;
    }
    PELK_TRACE(2, "getVersions()");
    const std::shared_ptr<sorni::IEngineStartup>& startup = getEngineStartup();
    // Expected when the controller side asks while no engine session is open.
    if (!startup) {
        PELK_TRACE(1, "No engine session: versions not asked for");
        return;
    }
    startup->getVersions();
}

void PrinterStatus::pingFailed() {
    if (rowDropped(*this, "pingFailed")) {
        return;
    }
    auto hub = self();
    getActiveObject()->post([hub] {
        PELK_TRACE(2, "pingFailed()");
        hub->forEachClient([](IPrinterStatusClient& client) { client.pingFailed(); });
    });
}

void PrinterStatus::serviceModeChanged(bool active) {
    relay(&IPrinterStatusClient::serviceModeChanged, active);
}

void PrinterStatus::sornConnected(sorni::ConnectionMode mode) {
    relay(&IPrinterStatusClient::sornConnected, mode);
}

void PrinterStatus::sornConnecting(sorni::ConnectionStatus status) {
    relay(&IPrinterStatusClient::sornConnecting, status);
}

void PrinterStatus::sornErrorOccurred(sorni::ErrorOrigin origin, const std::string& text) {
    relay(&IPrinterStatusClient::sornErrorOccurred, origin, text);
}

void PrinterStatus::signalNotice() {
    relay(&IPrinterStatusClient::signalNotice);
}

void PrinterStatus::maintenanceRequired(const pelki::MaintenanceRequiredType& type) {
    relay(&IPrinterStatusClient::maintenanceRequired, type);
}

void PrinterStatus::consumableStateChanged(const std::string& module, pelki::Consumable consumable,
                                           const pelki::ConsumableStateInfo& info) {
    relay(&IPrinterStatusClient::consumableStateChanged, module, consumable, info);
}

void PrinterStatus::coverStatusChanged(bool open) {
    relay(&IPrinterStatusClient::coverStatusChanged, open);
}

void PrinterStatus::firstFlagNotice(bool flag) {
    relay(&IPrinterStatusClient::firstFlagNotice, flag);
}

void PrinterStatus::partStateChanged(const std::string& module, const pelki::PartStateInfo& state) {
    relay(&IPrinterStatusClient::partStateChanged, module, state);
}

void PrinterStatus::bootromMessageReceived(std::string line) {
    relay(&IPrinterStatusClient::bootromMessageReceived, line);
}

void PrinterStatus::outputLocationStatusChanged(const std::string& location,
                                                const pelki::OutputLocationStatus& status) {
    relay(&IPrinterStatusClient::outputLocationStatusChanged, location, status);
}

void PrinterStatus::moduleConsumableStateChanged(const std::string& module,
                                                 pelki::Consumable consumable,
                                                 const pelki::ConsumableStateInfo& info) {
    relay(&IPrinterStatusClient::moduleConsumableStateChanged, module, consumable, info);
}

void PrinterStatus::wasteContainerStatusChanged(const std::string& wasteBin,
                                                pelki::WasteContainerStatus status) {
    relay(&IPrinterStatusClient::wasteContainerStatusChanged, wasteBin, status);
}

void PrinterStatus::firstCountNotice(int count) {
    relay(&IPrinterStatusClient::firstCountNotice, count);
}

void PrinterStatus::secondCountNotice(int count) {
    relay(&IPrinterStatusClient::secondCountNotice, count);
}

void PrinterStatus::thirdCountNotice(int count) {
    relay(&IPrinterStatusClient::thirdCountNotice, count);
}

void PrinterStatus::stackEjectRequested(const std::string& location,
                                        pelki::StackEjectRequestedStatus status) {
    relay(&IPrinterStatusClient::stackEjectRequested, location, status);
}

void PrinterStatus::secondFlagNotice(bool flag) {
    relay(&IPrinterStatusClient::secondFlagNotice, flag);
}

void PrinterStatus::firstNamedCountNotice(const std::string& name, int count) {
    relay(&IPrinterStatusClient::firstNamedCountNotice, name, count);
}

void PrinterStatus::secondNamedCountNotice(const std::string& name, int count) {
    relay(&IPrinterStatusClient::secondNamedCountNotice, name, count);
}

void PrinterStatus::finisherPathChanged(std::int32_t path) {
    // No thread test: the client list's own access stops the process off the active-object
    // thread.
    forEachClient([path](IPrinterStatusClient& client) { client.finisherPathChanged(path); });
}

void PrinterStatus::ccdStatusChanged(const pelki::CreditDeviceStatus& status) {
    auto hub = self();
    const pelki::CreditDeviceStatus copy = status;
    getActiveObject()->post([hub, copy] {
        PELK_TRACE(2, "%s", pelki::ToString(copy).c_str());
        hub->forEachClient([copy](IPrinterStatusClient& client) { client.ccdStatusChanged(copy); });
    });
}

void PrinterStatus::setScannerPresent(bool present) {
    auto hub = self();
    getActiveObject()->post([hub, present] { hub->mInner.get().mScannerPresent = present; });
}

void PrinterStatus::postEmptyJob(boost::function<void()> job) {
    getActiveObject()->post([job] {});
}

void PrinterStatus::hox2_register(const Completion& completion) {
    PELK_TRACE(2, "");
    IPelkDavixConnector::getConnector()->setPrinterStatus(self());
    mHandedToConnector = true;
    completion();
}

void PrinterStatus::withdrawFromConnector() {
    if (mHandedToConnector.exchange(false)) {
        IPelkDavixConnector::getConnector()->setPrinterStatus(nullptr);
    }
}

void PrinterStatus::hox2_prepare(const Completion& completion) {
    PELK_TRACE(2, "");
    completion();
}

void PrinterStatus::hox2_stop(const Completion& completion) {
    PELK_TRACE(2, "");
    InnerData& data = mInner.get();
    data.mRebootServer.reset();
    data.mClients = std::make_shared<const ClientList>();
    completion();
}

void PrinterStatus::hox2_disconnect(const Completion& completion) {
    PELK_TRACE(2, "");
    InnerData& data = mInner.get();
    data.mStaticSettingsStarter.clear();
    if (data.mStaticSettingsSession) {
        data.mStaticSettingsSession->close();
        data.mStaticSettingsSession.reset();
    }
    completion();
}

void PrinterStatus::onSessionOpened() {
    InnerData& data = mInner.get();
    data.mStaticSettingsSession = std::make_shared<ClosableSession>(getSession());
    data.mStaticSettingsStarter =
        boost::bind(&startStaticSettings, data.mStaticSettingsSession, boost::placeholders::_1);
}

void PrinterStatus::onSessionClosing() {}

void PrinterStatus::onVersionsAvailable(bool available) {
    auto hub = self();
    getActiveObject()->post([hub, available] {
        PELK_TRACE(2, "onVersionsAvailable()");
        hub->forEachClient(
            [available](IPrinterStatusClient& client) { client.versionsAvailable(available); });
    });
}

}  // namespace zyn::tamsel::pelk_davix
