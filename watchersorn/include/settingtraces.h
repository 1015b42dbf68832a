// What the settings parts write into their traces about engine values and replies.
#pragma once

#include <cstdint>
#include <ostream>

namespace zyn::tamsel::pelk_davix {

// Writes " (<length> bytes)" and then the bytes as upper-case hexadecimal digit pairs, with one
// space before every group of four bytes.
void appendHexDump(std::ostream& out, const unsigned char* data, int length);

// The text of a service status (word 1 after the service marker): "START OK", "Abnormal start",
// "Normal execution completed"; nullptr for any other status, which is traced with no text.
const char* serviceStatusText(std::uint16_t status);

}  // namespace zyn::tamsel::pelk_davix
