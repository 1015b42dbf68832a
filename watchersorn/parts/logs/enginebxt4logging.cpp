#include "parts/logs/enginebxt4logging.h"

namespace zyn::tamsel::pelk_davix {

namespace {

const ServicePollTexts kTexts = {
    "Start generating engine BXT4 logging",
    "WARNING: Generating engine BXT4 logging failed; retrieving the engine reports time out",
    "EngineBXT4Logging",
};

}  // namespace

EngineBXT4Logging::EngineBXT4Logging(WatcherSornPartContainer* container)
    : ServiceStartPollPart(container, part_name::EngineBXT4Logging, kTexts) {}

void EngineBXT4Logging::generateEngineBXT4Logging(const Callback& success, const Callback& failure,
                                                  const EngineSettingDescriptor& descriptor) {
    request(success, failure, descriptor);
}

}  // namespace zyn::tamsel::pelk_davix
