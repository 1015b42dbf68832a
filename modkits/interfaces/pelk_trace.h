// The trace and fatal pattern of the module's component "PELK_DAVIX", shared by the module and
// the file utilities compiled into it.
#pragma once

#include <boost/current_function.hpp>
#include <cstdlib>

#include "kel/trace.h"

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
