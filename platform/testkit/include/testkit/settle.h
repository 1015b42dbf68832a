// Waits until the platform is quiet: no job queued or running on any active object and nothing
// queued or being delivered by the engine library, with nothing posted in between.
#pragma once

#include <chrono>

namespace zyn::testkit {

// False when the platform did not settle within `timeout`.
bool settle(std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace zyn::testkit
