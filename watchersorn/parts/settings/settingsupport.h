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

// Setting replies follow one rule: a reply too short for its marker (under 2 bytes) is a
// protocol violation (fatal "Setting reply too short", ReplyWords::marker), and so is a marker
// the reply may not carry (fatal "Unexpected return marker 0x%x"); values missing after an
// accepted marker take the reader's failure path.

// For a reply that may carry the return, error or service marker (the read-backs, the static
// settings' replies): any other marker is fatal.
void checkKnownMarker(std::uint16_t marker);

// Whether the reply holds the word after its marker that the return and service markers need
// (the size or the service status). A shorter reply counts as a failed request and is traced at
// level 1.
bool holdsWordAfterMarker(const ReplyWords& words);

// The outcome of a setting update's reply (updateOutcome), traced as "Set result: Marker=0x%x
// size=%d: OK" (level 2) or "...: FAILED" (level 1).
UpdateOutcome tracedUpdateOutcome(const ReplyWords& words);

// Traces the reply to the read-back inquiry of setting `name`: the error, the service status, or
// the value as a hex dump of the bytes word 1 counts. A reply that ends before those bytes is
// traced at level 1 and not dumped; the markers are checked as above.
void traceInquiryReply(const ReplyWords& words, const char* name);

}  // namespace zyn::tamsel::pelk_davix
