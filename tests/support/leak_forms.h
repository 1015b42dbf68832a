// The forms in which a secret could leak into a text: as it is, and its bytes in hexadecimal,
// upper and lower case, run together or separated by spaces. Tests look for each of them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace zyn::test_support {

inline std::vector<std::string> leakForms(const std::string& secret) {
    std::vector<std::string> forms{secret, "", "", "", ""};
    for (unsigned char c : secret) {
        char upper[4];
        char lower[4];
        std::snprintf(upper, sizeof upper, "%02X", c);
        std::snprintf(lower, sizeof lower, "%02x", c);
        forms[1] += upper;
        forms[2] += lower;
        forms[3] += std::string(forms[3].empty() ? "" : " ") + upper;
        forms[4] += std::string(forms[4].empty() ? "" : " ") + lower;
    }
    return forms;
}

}  // namespace zyn::test_support
