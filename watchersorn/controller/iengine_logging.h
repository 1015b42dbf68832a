// What the controller side reaches of the engine-log flush.
#pragma once

#include <functional>

namespace zyn::tamsel::pelk_davix {

class IEngineLogging {
public:
    // Starts a flush and returns at once. `done` is called exactly once, on the active-object
    // thread, when the engine's logs and reports are in the log directories (or the flush could
    // not go on: no engine session, or the session closed). A flush asked for while one runs
    // joins it.
    virtual void flushEngineLogging(const std::function<void()>& done) = 0;
    virtual ~IEngineLogging() = default;
};

}  // namespace zyn::tamsel::pelk_davix
