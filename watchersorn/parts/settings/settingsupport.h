// What the settings parts share: the hex dump and the service-status texts of their traces, and
// the check that a reply holds the words its marker needs.
#pragma once

#include <cstdint>
#include <ostream>

#include "frame/enginesetting.h"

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

// What the reply to a setting update says: the engine wrote the value (the return marker), or
// refused it (the error marker); Malformed for a reply too short for its marker, already traced
// by replyHoldsItsWords. Any other marker is a protocol violation: fatal "Unexpected return
// marker 0x%x".
enum class UpdateOutcome { Malformed, Ok, Failed };
UpdateOutcome updateOutcome(const ReplyWords& words);

// Traces the reply to the read-back inquiry of setting `name`: the error, the service status, or
// the value as a hex dump of the bytes word 1 counts. A reply that ends before those bytes is
// traced at level 1 and not dumped.
void traceInquiryReply(const ReplyWords& words, const char* name);

// Word 1 of a reply as its traces show it: 0 for an error reply that ends after its marker.
int tracedSizeWord(const ReplyWords& words);

}  // namespace zyn::tamsel::pelk_davix
