// The stacker's logging: starts the engine service its caller names by descriptor and polls it
// until it completes.
#pragma once

#include "frame/part_names.h"
#include "parts/logs/servicestartpoll.h"

namespace zyn::tamsel::pelk_davix {

class EngineBXT4Logging final : public ServiceStartPollPart<EngineBXT4Logging> {
public:
    static constexpr const std::string& NAME = part_name::EngineBXT4Logging;

    explicit EngineBXT4Logging(WatcherSornPartContainer* container);

    // Any thread: posts the request for the service `descriptor` names. One of the two is
    // called once, on the active object.
    void generateEngineBXT4Logging(const Callback& success, const Callback& failure,
                                   const EngineSettingDescriptor& descriptor);

private:
    friend class ServiceStartPollPart<EngineBXT4Logging>;
};

}  // namespace zyn::tamsel::pelk_davix
