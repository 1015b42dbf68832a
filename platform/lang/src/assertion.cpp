#include "lang/assertion.h"

#include <cstdlib>

#include "kel/trace.h"

namespace zyn::lang {

void Assertion::fatal(const char* component, const char* file, const char* function, int line,
                      const std::string& message) {
    // Every fatal stop goes through the fatal log, so that tests see one form.
    kel_sds_log(file, line, function, component, kel_sds_fatal(1, 11504, "%s", message.c_str()));
    std::abort();  // not reached: a fatal record does not return
}

}  // namespace zyn::lang
