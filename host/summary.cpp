#include "summary.h"

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "connector/testing.h"
#include "describe.h"
#include "report.h"
#include "systemconfig/testing.h"

namespace sornhost {
namespace {

constexpr std::size_t kLineWidth = 100;

// "  <head>: a, b, c", wrapped at kLineWidth with continuation lines indented by four spaces;
// `none` when there are no items.
void printItems(std::ostream& out, const std::string& head, const std::vector<std::string>& items,
                const char* none) {
    std::string line = "  " + head + ":";
    if (items.empty()) {
        out << line << " " << none << "\n";
        return;
    }
    bool lineHasItem = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string item = items[i] + (i + 1 < items.size() ? "," : "");
        if (lineHasItem && line.size() + 1 + item.size() > kLineWidth) {
            out << line << "\n";
            line = "   ";
        }
        line += " " + item;
        lineHasItem = true;
    }
    out << line << "\n";
}

std::vector<std::string> engineIdentity() {
    namespace st = zyn::iface::systemconfig::testing;
    std::vector<std::string> items;
    if (const auto product = st::productName()) {
        const char* model =
            catalogue::nameOf(catalogue::productNames(), static_cast<std::uint32_t>(*product));
        items.push_back("product name " + std::to_string(*product) +
                        (model != nullptr ? " \"" + std::string(model) + "\"" : ""));
    }
    if (const auto type = st::configType()) {
        items.push_back("configuration type " + *type);
    }
    if (const auto serial = st::serialNumber()) {
        items.push_back("serial number " + *serial);
    }
    if (const auto longSheets = st::longSheetsSupported()) {
        items.push_back(std::string("long sheets ") +
                        (*longSheets ? "supported" : "not supported"));
    }
    if (const auto expanding = st::expandingMediaCapability()) {
        items.push_back(std::string("expanding media ") +
                        (*expanding ? "supported" : "not supported"));
    }
    return items;
}

// The remote-access calls that leave a value behind, the latest of each.
struct RemoteAccess {
    std::map<std::string, std::string> maintenanceItems;
    std::map<std::string, std::string> counters;
    std::map<std::string, std::string> tonerReplacementLevels;
};

RemoteAccess remoteAccess() {
    static const std::regex item(R"(^setMaintenanceItemState\((.*), (-?\d+)\)$)");
    static const std::regex counter(R"(^setCounterValue\((.*), (.*), (-?\d+)\)$)");
    static const std::regex toner(R"(^setTonerReplacementLevel\((\d+), (-?\d+)\)$)");
    RemoteAccess known;
    std::smatch m;
    for (const std::string& call : zyn::tamsel::pelk_davix::connector_testing::calls()) {
        if (std::regex_match(call, m, item)) {
            known.maintenanceItems[m[1]] = m[2];
        } else if (std::regex_match(call, m, counter)) {
            known.counters[m[1].str() + " " + m[2].str()] = m[3];
        } else if (std::regex_match(call, m, toner)) {
            known.tonerReplacementLevels["toner " + m[1].str()] = m[2];
        }
    }
    return known;
}

std::vector<std::string> joined(const std::map<std::string, std::string>& values,
                                const char* separator) {
    std::vector<std::string> items;
    for (const auto& [key, value] : values) {
        items.push_back(key + separator + value);
    }
    return items;
}

// The settings updates the engine answered, the latest of each setting, by its outcome.
std::map<std::string, std::vector<std::string>> settingsWritten() {
    std::map<std::string, std::map<std::string, std::string>> byOutcome;
    for (const sim::Request& request : sim::Engine::instance().requests()) {
        const std::optional<SettingRequest> setting = settingRequest(request);
        if (!setting || setting->message->layout != catalogue::Layout::SettingUpdate) {
            continue;
        }
        std::string outcome = "failed";
        if (request.state == sim::RequestState::Pending) {
            outcome = "pending";
        } else if (request.state == sim::RequestState::Answered) {
            outcome = sim::wordAt(request.reply, 0) == 0xFFFF ? "written" : "refused";
        }
        std::string key = setting->name != nullptr ? std::string(setting->name) + " (" : "(";
        for (std::size_t i = 0; i < setting->address.size(); ++i) {
            key += (i == 0 ? "" : " ") + hexNumber(setting->address[i]);
        }
        key += ")";
        // The value only when it is short; the transcript holds the long ones.
        const std::string value = request.confidential         ? " = <confidential>"
                                  : setting->value.size() <= 4 ? " = " + hexBytes(setting->value)
                                                               : "";
        for (auto& [other, settings] : byOutcome) {
            settings.erase(key);
        }
        byOutcome[outcome][key] = value;
    }
    std::map<std::string, std::vector<std::string>> lists;
    for (const auto& [outcome, settings] : byOutcome) {
        for (const auto& [key, value] : settings) {
            lists[outcome].push_back(key + value);
        }
    }
    return lists;
}

}  // namespace

void printSummary(std::ostream& out, const StatusKnowledge& status,
                  InitializationOutcome initialization) {
    out << "summary: what the controller knows now\n";
    printItems(out, "engine", engineIdentity(), "nothing in the system configuration");

    std::vector<std::string> present;
    std::size_t absent = 0;
    for (const auto& [path, isPresent] : zyn::iface::systemconfig::testing::tree()) {
        if (isPresent) {
            present.push_back(path);
        } else {
            ++absent;
        }
    }
    if (present.empty() && absent == 0) {
        out << "  option paths: none written\n";
    } else {
        printItems(out,
                   "option paths present (" + std::to_string(present.size()) + " of " +
                       std::to_string(present.size() + absent) + ")",
                   present, "none");
    }

    std::vector<std::string> consumables;
    for (const auto& [key, info] : status.consumables) {
        consumables.push_back((key.first.empty() ? "engine" : key.first) + " " +
                              std::to_string(key.second) + " " + info);
    }
    printItems(out, "consumables", consumables, "none reported");
    printItems(out, "waste containers", joined(status.wasteContainers, " "), "none reported");
    printItems(out, "output locations", joined(status.outputLocations, " "), "none reported");

    const RemoteAccess remote = remoteAccess();
    std::vector<std::string> maintenance = joined(remote.maintenanceItems, " ");
    if (status.maintenanceRequired) {
        maintenance.push_back("maintenance required " + *status.maintenanceRequired);
    }
    printItems(out, "maintenance", maintenance, "none reported");
    std::vector<std::string> counters = joined(remote.counters, " ");
    for (const std::string& level : joined(remote.tonerReplacementLevels, " replacement level ")) {
        counters.push_back(level);
    }
    printItems(out, "counters", counters, "none reported");

    const auto written = settingsWritten();
    for (const char* outcome : {"written", "refused", "failed", "pending"}) {
        const auto it = written.find(outcome);
        if (it != written.end() || std::string(outcome) == "written") {
            printItems(out, std::string("settings ") + outcome,
                       it == written.end() ? std::vector<std::string>{} : it->second, "none");
        }
    }
    const char* outcome = initialization == InitializationOutcome::Completed ? "completed"
                          : initialization == InitializationOutcome::NotCompleted
                              ? "asked for, not completed"
                              : "not asked for";
    out << "  initialization: " << outcome << "\n";
}

}  // namespace sornhost
