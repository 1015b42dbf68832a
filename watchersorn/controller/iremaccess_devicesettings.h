// The dynamic device settings client the remote-access side calls when an operator changes an
// engine setting while the module runs.
#pragma once

#include "iface/reference.h"

namespace zyn::tamsel::pelk_davix {

struct IRemAccessDynamicDeviceSettingsClient : zyn::iface::IReference {
    // Writes the remote-access value `remValue` to setting `entry` (0 to 63), converted to the
    // engine's encoding; returns no result.
    virtual void set(int entry, int remValue) = 0;
    // Gradation adjustment during printing: 0 off, 1 to 3 on with that frequency.
    virtual void setGradationAdjustDuringPrinting(int type) = 0;
};

}  // namespace zyn::tamsel::pelk_davix
