// What the module's tables call the engine messages, settings and values it uses, for a tool
// that shows the module's engine traffic (the host program). Read only; built from the tables
// themselves when the module is built, so that it says what the module says. This header
// includes nothing of the module: a tool may include it and the controller interfaces alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zyn::tamsel::pelk_davix::catalogue {

// How a message's payload is laid out: a setting request (the head with the address words, then
// the inquiry's size word or the update's size word and value), or a layout of its own.
enum class Layout { SettingInquiry, SettingUpdate, Other };

struct Message {
    std::uint16_t messageClass;
    std::uint16_t messageId;
    const char* name;  // "YZ_SETTING_INQUIRY", "toner bottle eject", ...
    const char* what;  // what a setting request of this message does: "inquiry", "update", ...
    Layout layout;
};

// One engine setting as the part whose session sends it names it.
struct Setting {
    const char* session;  // the part's name, which its engine session carries
    const char* name;
    std::uint16_t count;  // address words in use
    std::uint16_t address[4];
};

// A value with its name: a return marker, a service status, an engine model.
struct NamedValue {
    std::uint32_t value;
    const char* name;
};

// Every row, in the order of the module's tables.
const std::vector<Message>& messages();
const std::vector<Setting>& settings();
// The reply markers (word 0 of a reply): "ok", "error", "service".
const std::vector<NamedValue>& replyMarkers();
// The service statuses (word 1 after the service marker), by the texts the traces show.
const std::vector<NamedValue>& serviceStatuses();
// The engine models of the system configuration's product-name values, by raw product name.
const std::vector<NamedValue>& productNames();

// The message of `messageClass` and `messageId`; nullptr when the module sends none such.
const Message* findMessage(std::uint16_t messageClass, std::uint16_t messageId);
// The name of the setting at the address words `address` that the part of `session` names;
// nullptr when its tables hold none.
const char* settingName(const std::string& session, const std::vector<std::uint16_t>& address);
// The name of `value` in `table`; nullptr when it has none.
const char* nameOf(const std::vector<NamedValue>& table, std::uint32_t value);

}  // namespace zyn::tamsel::pelk_davix::catalogue
