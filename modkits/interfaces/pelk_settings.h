// The module's numeric settings from the environment, each with its default and its range.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pelk_trace.h"

namespace zyn::tamsel::pelk_davix {

// The value of the environment variable `name`: a whole decimal from `min` to `max`. Not set:
// `fallback`. Anything else is traced at level 1 (with the variable's name) and gives `fallback`.
inline std::uint64_t numberSetting(const char* name, std::uint64_t fallback, std::uint64_t min,
                                   std::uint64_t max) {
    const char* text = std::getenv(name);
    if (text == nullptr) {
        return fallback;
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    const bool digitsOnly = *text != '\0' && std::strspn(text, "0123456789") == std::strlen(text);
    if (!digitsOnly || *end != '\0' || errno != 0 || value < min || value > max) {
        PELK_TRACE(1, "%s '%s' is not a whole number from %llu to %llu; using %llu", name, text,
                   static_cast<unsigned long long>(min), static_cast<unsigned long long>(max),
                   static_cast<unsigned long long>(fallback));
        return fallback;
    }
    return value;
}

}  // namespace zyn::tamsel::pelk_davix
