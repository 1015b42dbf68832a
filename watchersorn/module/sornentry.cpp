// The library's one export and its two module objects, registered with the host at load.
#include "module/sornmodule.h"

namespace {

using zyn::tamsel::pelk_davix::SornX740Module;
using zyn::tamsel::pelk_davix::SornX740TestModule;

// The process-wide module objects: one of each class, the production module first. They live
// until the library is unloaded.
const std::shared_ptr<SornX740Module> gX740Module = std::make_shared<SornX740Module>();
const std::shared_ptr<SornX740TestModule> gX740TestModule = std::make_shared<SornX740TestModule>();

}  // namespace

extern "C" __attribute__((visibility("default"))) zyn::iface::hox2::IModule* GetHox2Module(
    const std::string& name) {
    return zyn::iface::hox2::Module::GetModule(name);
}
