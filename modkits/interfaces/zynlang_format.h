// printf-style formatting into a fixed 8192-byte buffer.
#pragma once

#include <cstdio>
#include <string>
#include <type_traits>

namespace zyn::lang {

// The text returned when a message cannot be formatted whole.
inline const std::string& malformedMessageText() {
    static const std::string text =
        "<malformed format string, incorrect number of arguments or msg doesn't fit in buffer>";
    return text;
}

// Formats `format` with `args` (integers, pointers to zero-terminated texts, character arrays).
// A result of 8192 characters or more, or one the bounded printf rejects, yields
// malformedMessageText(), never a cut text.
template <typename... Args>
std::string formatMessage(const std::string& format, Args... args) {
    static_assert(
        ((std::is_arithmetic_v<Args> || std::is_enum_v<Args> || std::is_pointer_v<Args>)&&...),
        "formatMessage takes integers, pointers and zero-terminated texts only");
    char buffer[8192];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int result = std::snprintf(buffer, sizeof buffer, format.c_str(), args...);
#pragma GCC diagnostic pop
    if (static_cast<unsigned>(result) > sizeof buffer - 1) {
        return malformedMessageText();
    }
    return std::string(buffer, static_cast<std::size_t>(result));
}

}  // namespace zyn::lang
