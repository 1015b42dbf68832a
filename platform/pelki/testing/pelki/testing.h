// Test controls of device management: the errors reported.
#pragma once

#include <string>
#include <vector>

#include "pelki/pelki.h"

namespace zyn::iface::pelki::testing {

struct ReportedError {
    std::string source;
    Error error;
};

// Errors in the order reported, from any thread.
std::vector<ReportedError> reportedErrors();
void reset();

}  // namespace zyn::iface::pelki::testing
