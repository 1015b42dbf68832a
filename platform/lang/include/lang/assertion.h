// The language library's fatal assertion.
#pragma once

#include <string>

namespace zyn::lang {

class Assertion {
public:
    // Writes the message through the fatal log and stops the process.
    [[noreturn]] static void fatal(const char* component, const char* file, const char* function,
                                   int line, const std::string& message);
};

}  // namespace zyn::lang
