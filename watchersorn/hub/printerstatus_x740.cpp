// The printer-status hub's requests whose bodies are specific to the X740 engine.
#include "hub/printerstatus.h"
#include "parts/logs/enginereports_requesttransfer.h"

namespace zyn::tamsel::pelk_davix {

void PrinterStatus::generateEngineReports_RequestTransfer(const std::function<void()>& onSuccess,
                                                          const std::function<void()>& onFailure) {
    if (auto transfer = getPart<EngineReports_RequestTransfer>()) {
        transfer->generateEngineReports_RequestTransfer(onSuccess, onFailure);
    }
}

}  // namespace zyn::tamsel::pelk_davix
