// The transfer of the engine's reports: starts the engine's report-transfer service and polls it
// until it completes.
#pragma once

#include "frame/part_names.h"
#include "parts/logs/servicestartpoll.h"

namespace zyn::tamsel::pelk_davix {

class EngineReports_RequestTransfer final
    : public ServiceStartPollPart<EngineReports_RequestTransfer> {
public:
    static constexpr const std::string& NAME = part_name::EngineReports_RequestTransfer;

    // The report-transfer service.
    static const EngineSettingDescriptor kDescriptor;

    explicit EngineReports_RequestTransfer(WatcherSornPartContainer* container);

    // Any thread: posts the request. One of the two is called once, on the active object.
    void generateEngineReports_RequestTransfer(const Callback& success, const Callback& failure);

private:
    friend class ServiceStartPollPart<EngineReports_RequestTransfer>;
};

}  // namespace zyn::tamsel::pelk_davix
