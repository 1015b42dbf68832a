// The listener the connector's engine-state source calls when the engine's printer or scanner
// state changes.
#pragma once

#include "iface/reference.h"

namespace zyn::tamsel::pelk_davix {

struct IEngineStateListener : zyn::iface::IReference {
    // Called on the engine-state source's own thread.
    virtual void printerStateChanged(int state) = 0;
    virtual void scannerStateChanged(int state) = 0;
};

}  // namespace zyn::tamsel::pelk_davix
