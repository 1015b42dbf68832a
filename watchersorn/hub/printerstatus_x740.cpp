// The printer-status hub's requests whose bodies are specific to the X740 engine.
#include "hub/hubrows.h"
#include "hub/printerstatus.h"
#include "parts/logs/enginereports_requesttransfer.h"
#include "parts/service/sorn_service.h"

namespace zyn::tamsel::pelk_davix {

// The clients hear of the coming connection loss before the engine is asked.
void PrinterStatus::gotoDownloadMode() {
    if (rowDropped(*this, "gotoDownloadMode")) {
        return;
    }
    auto hub = self();
    getActiveObject()->post([hub] {
        PELK_TRACE(2, "gotoDownloadMode() connectionloss = true");
        hub->forEachClient([](IPrinterStatusClient& client) { client.connectionLoss(true); });
        if (const auto service = hub->getPart<SornService>()) {
            service->gotoDownloadMode();
        }
    });
}

void PrinterStatus::generateEngineReports_RequestTransfer(const std::function<void()>& onSuccess,
                                                          const std::function<void()>& onFailure) {
    if (!forward<EngineReports_RequestTransfer>(
            "generateEngineReports_RequestTransfer",
            &EngineReports_RequestTransfer::generateEngineReports_RequestTransfer, onSuccess,
            onFailure)) {
        completeAsFailed(onFailure);
    }
}

}  // namespace zyn::tamsel::pelk_davix
