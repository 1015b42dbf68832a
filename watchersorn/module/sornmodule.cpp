/*
 * Passes the host's phase calls to a container that initModule creates and terminateModule drops,
 * so the phases in between need an earlier init. Init and terminate confirm to the host at once,
 * while the other phases give the container a completion that confirms later. The two concrete
 * modules extend init with their own part tables.
 */
#include "module/sornmodule.h"

#include "frame/part_names.h"
#include "hub/printerstatus.h"
#include "hub/scannerstatus.h"

namespace zyn::tamsel::pelk_davix {

SornModule::SornModule(const std::string& name) : hox2::Module(name) {}

SornModule::~SornModule() {
    mSorn.reset();
}

void SornModule::initModule() {
    auto container = std::make_shared<Sorn>();
    mSorn = container;
    confirmInitModule();
}

// shared_from_this needs a shared_ptr to own the module already, so this cannot be used from a
// constructor.
Completion SornModule::confirmation(void (hox2::Module::*confirm)()) {
    std::shared_ptr<SornModule> self = shared_from_this();
    return [self, confirm] { ((*self).*confirm)(); };
}

void SornModule::registerModule() {
    mSorn->registerModule(confirmation(&hox2::Module::confirmRegisterModule));
}

void SornModule::connectModule() {
    mSorn->connectModule(confirmation(&hox2::Module::confirmConnectModule));
}

void SornModule::prepareModule() {
    mSorn->prepareModule(confirmation(&hox2::Module::confirmPrepareModule));
}

void SornModule::stopModule() {
    mSorn->stopModule(confirmation(&hox2::Module::confirmStopModule));
}

void SornModule::disconnectModule() {
    mSorn->disconnectModule(confirmation(&hox2::Module::confirmDisconnectModule));
}

namespace {

// Parts may outlive the container; a hub must not stay reachable through the connector.
template <typename Hub>
void withdrawHub(Sorn& sorn) {
    // The container's get treats an unknown name as fatal, so presence is tested first.
    if (sorn.hasPart(Hub::NAME)) {
        if (auto hub = std::dynamic_pointer_cast<Hub>(sorn.get(Hub::NAME))) {
            hub->withdrawFromConnector();
        }
    }
}

}  // namespace

void SornModule::terminateModule() {
    // Without a container, as on a second terminate, only the confirmation remains.
    if (mSorn) {
        withdrawHub<PrinterStatus>(*mSorn);
        withdrawHub<ScannerStatus>(*mSorn);
    }
    mSorn.reset();
    confirmTerminateModule();
}

SornX740Module::SornX740Module() : SornModule(MODULE_NAME) {}

void SornX740Module::initModule() {
    SornModule::initModule();
    // The engine-specific parts join after init is confirmed and before it returns.
    mSorn->addParts(kX740ModuleParts);
}

SornX740TestModule::SornX740TestModule() : SornModule(MODULE_NAME) {}

void SornX740TestModule::initModule() {
    SornModule::initModule();
    mSorn->addParts(kX740TestModuleParts);
}

}  // namespace zyn::tamsel::pelk_davix
