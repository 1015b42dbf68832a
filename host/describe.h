// What a request of the module and the engine's reply are, by the module's own names (its
// catalogue): the message, the setting at the request's address words, the reply's marker,
// enum values with their names; and runs of lines that only count up, folded.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "catalogue.h"
#include "sorni/engine.h"

namespace sornhost {

namespace sim = zyn::iface::sorni::sim;
namespace catalogue = zyn::tamsel::pelk_davix::catalogue;

// A request laid out as a setting request (its head's marker and address words, and the word
// the message's layout puts after them), with the setting's name when the tables of the part
// that sent it hold one.
struct SettingRequest {
    const catalogue::Message* message;
    std::vector<std::uint16_t> address;
    const char* name;        // nullptr: not in the sending part's tables
    std::uint16_t sizeWord;  // the inquiry's size to read, or the update's value size
    sim::Bytes value;        // an update's value, as far as the request holds it
};
std::optional<SettingRequest> settingRequest(const sim::Request& request);

// One line: "inquiry OPEMANT (0x1 0x5 0x1 0x1c5), size 2", "update ProxyUse (0xc01 0x7 0x12
// 0x1) = 01 00", "YZ_TXUSER_CONC_START", "class 0x1b0 id 0xf0, size 4: 01 00 00 00". A
// confidential request's value shows as "<confidential>"; more than 8 zero bytes at the end of
// an update's value (or a reply's data) are counted: "..., then 27 zero bytes".
std::string describeRequest(const sim::Request& request);

// The reply to a setting request by its marker: "ok", "ok: 01 00", "ok, size word 4: 01 00",
// "error", "service 3 \"Normal execution completed\""; the bytes themselves when the reply has
// no known marker. The reply to any other request: its bytes.
std::string describeReply(const sim::Request& request);

// The raw form: "class 0x100 id 0x2f1 size 20: fd ff ..." (or "<confidential>").
std::string requestBytes(const sim::Request& request);

// A system-configuration write with the names of its values: "setProductName(28 \"QRN L80\")".
std::string withValueNames(const std::string& write);

// Calls whose one argument counts up by one, three or more in a row, become one line:
// "setPartCount(0) to setPartCount(18): 19 calls counting up".
std::vector<std::string> foldCountingRuns(const std::vector<std::string>& lines);

}  // namespace sornhost
