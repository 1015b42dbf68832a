// What every source of the module shares: namespace aliases, the completion type, the fatal
// codes and the trace and fatal pattern.
#pragma once

#include <boost/function.hpp>

#include "pelk_trace.h"
#include "zynlang_format.h"

namespace zyn::iface::ao {}
namespace zyn::iface::hox2 {}
namespace zyn::iface::sorni {}
namespace zyn::iface::timeservice {}
namespace zyn::iface::pelki {}

namespace zyn::tamsel::pelk_davix {

namespace ao = zyn::iface::ao;
namespace hox2 = zyn::iface::hox2;
namespace sorni = zyn::iface::sorni;
namespace timeservice = zyn::iface::timeservice;
namespace pelki = zyn::iface::pelki;
namespace lang = zyn::lang;
using zyn::lang::formatMessage;

// A completion: called exactly once when a phase or request is done.
using Completion = boost::function<void()>;

// Fatal codes: 11504 for every fatal assertion of the module, 11535 only for malformed replies
// to a service-mode start.
constexpr int kFatalCode = 11504;
constexpr int kServiceStartFatalCode = 11535;

}  // namespace zyn::tamsel::pelk_davix
