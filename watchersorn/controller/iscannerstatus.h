// The scanner interfaces the controller side uses: the requests it makes of the scanner and the
// scanner notifications it receives. They need none of the module's internals.
#pragma once

#include <memory>
#include <string>

#include "iface/reference.h"
#include "pelki/values.h"

namespace zyn::tamsel::pelk_davix {

namespace pelki = zyn::iface::pelki;

// Scanner notifications; a client overrides those it wants.
struct IScannerStatusClient : iface::IReference {
    virtual void scanMediaInfoChanged(pelki::ScanMediaInfo /*info*/) {}
    virtual void adfCoverStateChanged(pelki::AdfCoverState /*state*/) {}
};

// What the controller side asks of the scanner. Called from the controller's threads.
struct IScannerStatus : iface::IReference {
    virtual void registerClient(const std::string& clientName,
                                std::shared_ptr<IScannerStatusClient> client) = 0;
    // The scanner is reached through the engine protocol: the controller must not initialize or
    // reset it.
    virtual void initialize(std::shared_ptr<iface::IReference> initializationClient) = 0;
    virtual void reset() = 0;
    // Pause and resumption of the ADF size detection for a named client. Polling runs while
    // every client that named itself has resumed. A stop returns once the running poll cycle has
    // ended (or after a bound, with a warning).
    virtual void resumeAdfSizeDetection(const std::string& clientName) = 0;
    virtual void stopAdfSizeDetection(const std::string& clientName) = 0;
};

}  // namespace zyn::tamsel::pelk_davix
