// What every source of the module shares: namespace aliases, the completion type and the trace
// and fatal pattern.
#pragma once

#include <boost/current_function.hpp>
#include <boost/function.hpp>
#include <cstdlib>

#include "kel/trace.h"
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

// Level 1: warnings and failures; 2: normal flow; 3: detail. The message is formatted only when
// the level is enabled.
#define PELK_TRACE(level, ...)                                                    \
    do {                                                                          \
        if (trace_enabled(level)) {                                               \
            kel_trc_log(__FILE__, __LINE__, BOOST_CURRENT_FUNCTION, "PELK_DAVIX", \
                        kel_trc_msg(__VA_ARGS__));                                \
        }                                                                         \
    } while (0)

// Stops the process with `code` and the formatted text.
#define PELK_FATAL(code, ...)                                                 \
    do {                                                                      \
        kel_sds_log(__FILE__, __LINE__, BOOST_CURRENT_FUNCTION, "PELK_DAVIX", \
                    kel_sds_fatal(1, code, __VA_ARGS__));                     \
        std::abort(); /* not reached: a fatal record does not return */       \
    } while (0)
