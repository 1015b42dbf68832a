// Test controls of the time service: a manual clock, so that no test sleeps.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "timeservice/timeservice.h"

namespace zyn::iface::timeservice::testing {

struct PendingTimer {
    TimerId id;
    std::string name;
    std::uint32_t milliseconds;
    std::uint64_t dueAt;  // manual clock time, in milliseconds
};

// Switches the service to a manual clock (true) or back to real time (false). With the manual
// clock nothing expires until advance() or fire(). Switching drops every pending timer.
void useManualClock(bool manual);

// Pending timers, earliest due first.
std::vector<PendingTimer> pendingTimers();

// Manual clock: moves time forward and expires every timer that falls due, in due order, on the
// timer thread; returns when their notifications have run.
void advance(std::uint32_t milliseconds);

// Manual clock: expires one timer now (timeout) or fails it; false when it is not pending.
// Returns when the notification has run.
bool fire(TimerId id);
bool failTimer(TimerId id);

// Timers started since the process began (or the last reset), in order, names only.
std::vector<std::string> startedTimerNames();
void resetHistory();

// Blocks until at least `count` cancelTimer calls on threads other than the timer thread are
// waiting for their timer's running notification to end; false when `timeout` passed first.
// May be called from a notification.
bool waitForWaitingCancels(std::size_t count, std::chrono::milliseconds timeout);

}  // namespace zyn::iface::timeservice::testing
