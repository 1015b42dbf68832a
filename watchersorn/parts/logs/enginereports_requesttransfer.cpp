#include "parts/logs/enginereports_requesttransfer.h"

namespace zyn::tamsel::pelk_davix {

namespace {

const ServicePollTexts kTexts = {
    "Start request for transfer of engine reports",
    "WARNING: Generating request for transfer of engine reports failed; time out",
    "EngineReports_RequestTransfer",
};

}  // namespace

const EngineSettingDescriptor EngineReports_RequestTransfer::kDescriptor = {
    "GenerateEngineReports_RequestTransfer", true, 2, 4, {1, 4, 0x11, 0x1002}, 2, 0};

EngineReports_RequestTransfer::EngineReports_RequestTransfer(WatcherSornPartContainer* container)
    : ServiceStartPollPart(container, part_name::EngineReports_RequestTransfer, kTexts) {}

void EngineReports_RequestTransfer::generateEngineReports_RequestTransfer(const Callback& success,
                                                                          const Callback& failure) {
    request(success, failure, kDescriptor);
}

}  // namespace zyn::tamsel::pelk_davix
