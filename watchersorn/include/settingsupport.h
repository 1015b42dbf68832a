// What the settings parts share: the hex dump and the service-status texts of their traces, and
// the check that a reply holds the words its marker needs.
#pragma once

#include <cstdint>
#include <ostream>

#include "enginesetting.h"

namespace zyn::tamsel::pelk_davix {

// Writes " (<length> bytes)" and then the bytes as upper-case hexadecimal digit pairs, with one
// space before every group of four bytes.
void appendHexDump(std::ostream& out, const unsigned char* data, int length);

// The text of a service status (word 1 after the service marker): "START OK", "Abnormal start",
// "Normal execution completed"; nullptr for any other status, which is traced with no text.
const char* serviceStatusText(std::uint16_t status);

// Whether a setting reply holds the words its marker needs: the marker, and for the return and
// service markers the word after it. A shorter reply counts as a failed request and is traced at
// level 1. Any other marker is a protocol violation: fatal "Unexpected return marker 0x%x".
bool replyHoldsItsWords(const ReplyWords& words);

// Word 1 of a reply as its traces show it: 0 for an error reply that ends after its marker.
int tracedSizeWord(const ReplyWords& words);

}  // namespace zyn::tamsel::pelk_davix
