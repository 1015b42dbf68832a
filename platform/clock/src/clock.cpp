/*
 * Answers the local time according to one process-wide mode: the system's time, a stored time, or
 * none at all. The test controls switch the mode and localNow() reads it under the same mutex, so
 * a switch holds from the next call on.
 */
#include "clock/clock.h"

#include <mutex>

#include "clock/testing.h"

namespace zyn::iface::clock {
namespace {

enum class Mode { Real, Fixed, Failing };

struct State {
    std::mutex mutex;
    Mode mode = Mode::Real;
    std::tm fixed{};
};

State& state() {
    static State* s = new State;  // never destroyed: used until the process ends
    return *s;
}

}  // namespace

std::optional<std::tm> localNow() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    switch (s.mode) {
        case Mode::Fixed:
            return s.fixed;
        case Mode::Failing:
            return std::nullopt;
        case Mode::Real:
            break;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own buffer, so the result does not pass through storage
    // shared with other threads.
    if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) {
        return std::nullopt;
    }
    return local;
}

namespace testing {

void fix(int year, int month, int day, int hour, int minute, int second) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.mode = Mode::Fixed;
    s.fixed = std::tm{};
    // std::tm counts years from 1900 and months from 0: fix(2024, 3, 5, ...) stores 124 and 2.
    s.fixed.tm_year = year - 1900;
    s.fixed.tm_mon = month - 1;
    s.fixed.tm_mday = day;
    s.fixed.tm_hour = hour;
    s.fixed.tm_min = minute;
    s.fixed.tm_sec = second;
    s.fixed.tm_isdst = -1;
}

void fail() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.mode = Mode::Failing;
}

void useRealClock() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.mode = Mode::Real;
}

}  // namespace testing
}  // namespace zyn::iface::clock
