// Test controls of the controller clock: a fixed time, so that output is repeatable, and a clock
// that cannot be read.
#pragma once

namespace zyn::iface::clock::testing {

// From now on localNow() answers this local time (month 1 to 12).
void fix(int year, int month, int day, int hour, int minute, int second);
// From now on localNow() answers empty, as when the local time cannot be formed.
void fail();
// Back to the real clock.
void useRealClock();

}  // namespace zyn::iface::clock::testing
