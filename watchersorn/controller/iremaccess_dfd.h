// The finisher (DFD) settings client the remote-access side calls when an operator changes a
// finisher setting.
#pragma once

#include "iface/reference.h"

namespace zyn::tamsel::pelk_davix {

struct IRemAccessDFDSettingsClient : zyn::iface::IReference {
    // Writes `value` to finisher setting `entry` (0 to 45); returns no result.
    virtual void set(int entry, int value) = 0;
};

}  // namespace zyn::tamsel::pelk_davix
