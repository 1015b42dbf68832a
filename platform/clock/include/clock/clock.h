// The controller's clock: the current calendar time in the controller's local time zone.
#pragma once

#include <ctime>
#include <optional>

namespace zyn::iface::clock {

// Now, in whole seconds, converted to local time; empty when the conversion fails. Any thread.
std::optional<std::tm> localNow();

}  // namespace zyn::iface::clock
