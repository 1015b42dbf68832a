// Engine power control: tells its listeners of engine power states and asks them to acknowledge
// before it goes on. Notifications reach the listeners on the control's own thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "iface/reference.h"

namespace zyn::iface::Zeti {

struct IEnginePowerListenerClient : IReference {
    virtual void powerStateChanged(std::uint32_t state, std::uint32_t reason) = 0;
    virtual void powerStateCleared() = 0;
    // Answer with IEnginePowerListenerRegistration::acknowledge when ready.
    virtual void acknowledgementRequested() = 0;
};

// One listener's registration.
struct IEnginePowerListenerRegistration : IReference {
    virtual void acknowledge() = 0;
    // The listener is released and hears nothing more.
    virtual void unregister() = 0;
};

struct IEnginePowerControlManager : IReference {
    // The process's one power control.
    static std::shared_ptr<IEnginePowerControlManager> Connect();
    virtual std::shared_ptr<IEnginePowerListenerRegistration> registerListener(
        const std::string& name, std::shared_ptr<IEnginePowerListenerClient> listener) = 0;
};

}  // namespace zyn::iface::Zeti
