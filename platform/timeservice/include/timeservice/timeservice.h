// Time service: named one-shot timers in milliseconds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "iface/reference.h"

namespace zyn::iface::timeservice {

// Told once per started timer, on the time service's thread: timeout() when it expires, or
// failed() when it could not be kept. Never after cancelTimer has returned.
struct ITimeNotify : zyn::iface::IReference {
    virtual void timeout() = 0;
    virtual void failed() = 0;
};

using TimerId = std::uint32_t;

class ITimeService {
public:
    virtual ~ITimeService() = default;

    // The process's one time service.
    static std::shared_ptr<ITimeService> GetTimeService();

    // Starts a one-shot timer of `milliseconds`; `flags` is 0. Returns its id (never 0).
    virtual TimerId startTimer(const std::string& name, std::uint32_t milliseconds,
                               std::shared_ptr<ITimeNotify> notify, int flags) = 0;
    // Cancels a timer; an unknown or expired id is ignored.
    virtual void cancelTimer(TimerId id) = 0;
    // The service's monotonic clock in milliseconds, the clock timers are due by: it never goes
    // back and does not follow changes of the wall-clock time.
    virtual std::uint64_t nowMilliseconds() = 0;
};

}  // namespace zyn::iface::timeservice
