// A module library for the host tests whose connect phase never confirms: the host must give up
// after its phase time-out.
#include <string>

#include "hox2/module.h"

namespace {

class StuckModule : public zyn::iface::hox2::Module {
public:
    StuckModule() : Module("Pelk_X740SornWatcher Module") {}
    // Never confirms.
    void connectModule() override {}
};

// The module object, registered with the host while the library is loaded.
StuckModule gStuckModule;

}  // namespace

extern "C" __attribute__((visibility("default"))) zyn::iface::hox2::IModule* GetHox2Module(
    const std::string& name) {
    return zyn::iface::hox2::Module::GetModule(name);
}
