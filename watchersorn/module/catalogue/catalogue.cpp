#include "catalogue.h"

#include <algorithm>

#include "catalogue_data.h"

namespace zyn::tamsel::pelk_davix::catalogue {

const std::vector<Message>& messages() {
    static const std::vector<Message> rows(std::begin(data::kMessages), std::end(data::kMessages));
    return rows;
}

const std::vector<Setting>& settings() {
    static const std::vector<Setting> rows(std::begin(data::kSettings), std::end(data::kSettings));
    return rows;
}

const std::vector<NamedValue>& replyMarkers() {
    static const std::vector<NamedValue> rows(std::begin(data::kReplyMarkers),
                                              std::end(data::kReplyMarkers));
    return rows;
}

const std::vector<NamedValue>& serviceStatuses() {
    static const std::vector<NamedValue> rows(std::begin(data::kServiceStatuses),
                                              std::end(data::kServiceStatuses));
    return rows;
}

const std::vector<NamedValue>& productNames() {
    static const std::vector<NamedValue> rows(std::begin(data::kProductNames),
                                              std::end(data::kProductNames));
    return rows;
}

const Message* findMessage(std::uint16_t messageClass, std::uint16_t messageId) {
    const std::vector<Message>& rows = messages();
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const Message& m) {
        return m.messageClass == messageClass && m.messageId == messageId;
    });
    return it == rows.end() ? nullptr : &*it;
}

const char* settingName(const std::string& session, const std::vector<std::uint16_t>& address) {
    for (const Setting& setting : settings()) {
        if (session == setting.session && address.size() == setting.count &&
            std::equal(address.begin(), address.end(), setting.address)) {
            return setting.name;
        }
    }
    return nullptr;
}

const char* nameOf(const std::vector<NamedValue>& table, std::uint32_t value) {
    const auto it = std::find_if(table.begin(), table.end(),
                                 [value](const NamedValue& row) { return row.value == value; });
    return it == table.end() ? nullptr : it->name;
}

}  // namespace zyn::tamsel::pelk_davix::catalogue
