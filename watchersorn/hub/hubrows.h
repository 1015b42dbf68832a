// What both hubs do with a row that the controller side calls on a hub it kept after the module
// terminated: the container is gone, so the row is dropped with a level-1 trace that names it.
#pragma once

#include "frame/pelk_common.h"
#include "frame/watchersornpart.h"

namespace zyn::tamsel::pelk_davix {

// True, with a level-1 trace, once the container that held `hub` is gone: the container holds
// each hub for as long as it exists, so a hub that no longer finds itself there is left over.
// Expected from a controller side that calls a hub after terminate.
template <typename Hub>
bool rowDropped(const Hub& hub, const char* row) {
    if (hub.template hasPart<Hub>()) {
        return false;
    }
    PELK_TRACE(1, "%s: the container is gone, %s dropped", hub.getPartName().c_str(), row);
    return true;
}

}  // namespace zyn::tamsel::pelk_davix
