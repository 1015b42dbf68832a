#include "hub/scannerstatus.h"

#include <utility>

#include "connector/connector.h"
#include "hub/hubrows.h"
#include "parts/scanner/sorn_scannersizedetection.h"

namespace zyn::tamsel::pelk_davix {

ScannerStatus::ScannerStatus(WatcherSornPartContainer* container)
    : SornPart(container, NAME), mInner(getActiveObject()) {}

ScannerStatus::~ScannerStatus() = default;

void ScannerStatus::registerClient(const std::string& clientName,
                                   std::shared_ptr<IScannerStatusClient> client) {
    if (rowDropped(*this, "registerClient")) {
        return;
    }
    // Expected from a careless caller: an empty client would be called on every notification.
    if (!client) {
        PELK_TRACE(1, "Empty scanner client ignored: %s", clientName.c_str());
        return;
    }
    auto hub = self();
    getActiveObject()->post([hub, clientName, client] {
        PELK_TRACE(2, "Client registered: %s", clientName.c_str());
        hub->mInner.get().mClients.push_back(client);
    });
}

void ScannerStatus::initialize(std::shared_ptr<iface::IReference>) {
    PELK_FATAL(kFatalCode, "No initialization allowed for scanner connected via Sorn");
}

void ScannerStatus::reset() {
    PELK_FATAL(kFatalCode, "No initialization allowed for scanner connected via Sorn");
}

void ScannerStatus::resumeAdfSizeDetection(const std::string& clientName) {
    toSizeDetection("resumeAdfSizeDetection", &SornScannerSizeDetection::resumeAdfSizeDetection,
                    clientName);
}

void ScannerStatus::stopAdfSizeDetection(const std::string& clientName) {
    toSizeDetection("stopAdfSizeDetection", &SornScannerSizeDetection::stopAdfSizeDetection,
                    clientName);
}

// A module without a size detection does nothing; a hub kept after terminate drops the row.
void ScannerStatus::toSizeDetection(const char* row,
                                    void (SornScannerSizeDetection::*operation)(const std::string&),
                                    const std::string& clientName) {
    if (rowDropped(*this, row) || !hasPart<SornScannerSizeDetection>()) {
        return;
    }
    if (auto detection = getPart<SornScannerSizeDetection>()) {
        ((*detection).*operation)(clientName);
    }
}

template <typename Notify>
void ScannerStatus::forEachClient(Notify notify) {
    // A copy, so that each client stays held while its call runs.
    const std::vector<std::shared_ptr<IScannerStatusClient>> clients = mInner.get().mClients;
    for (const auto& client : clients) {
        notify(*client);
    }
}

void ScannerStatus::scanMediaInfoChanged(pelki::ScanMediaInfo info) {
    forEachClient([&](IScannerStatusClient& client) { client.scanMediaInfoChanged(info); });
}

void ScannerStatus::adfCoverStateChanged(pelki::AdfCoverState state) {
    forEachClient([&](IScannerStatusClient& client) { client.adfCoverStateChanged(state); });
}

void ScannerStatus::hox2_register(const Completion& completion) {
    PELK_TRACE(2, "");
    IPelkDavixConnector::getConnector()->setScannerStatus(self());
    mHandedToConnector = true;
    completion();
}

void ScannerStatus::withdrawFromConnector() {
    if (mHandedToConnector.exchange(false)) {
        IPelkDavixConnector::getConnector()->setScannerStatus(nullptr);
    }
}

void ScannerStatus::hox2_prepare(const Completion& completion) {
    PELK_TRACE(2, "");
    completion();
}

void ScannerStatus::hox2_stop(const Completion& completion) {
    PELK_TRACE(2, "");
    mInner.get().mClients.clear();
    completion();
}

void ScannerStatus::onSessionOpened() {}
void ScannerStatus::onSessionClosing() {}

}  // namespace zyn::tamsel::pelk_davix
