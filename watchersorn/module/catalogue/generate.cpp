// Writes the catalogue's data (catalogue_data.h) from the module's own tables: the messages of
// the request format, the settings each part names with the part whose session sends them, the
// reply markers, the service statuses and the engine models. It links the module's objects and
// is run when they are built; tools link only what it writes.
//
// Usage: watchersorn_catalogue_generate OUTPUT
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "frame/enginesetting.h"
#include "frame/part_names.h"
#include "parts/consumables/sorn_waitconditions.h"
#include "parts/identity/engineinfo.h"
#include "parts/logs/enginereports_requesttransfer.h"
#include "parts/pnp/sorn_pnp.h"
#include "parts/scanner/sorn_scannersizedetection.h"
#include "parts/service/sorn_counters.h"
#include "parts/service/sorn_service.h"
#include "parts/settings/devicesettings.h"
#include "parts/settings/dfdsettings.h"
#include "parts/settings/proxysettings.h"
#include "parts/settings/settingsupport.h"
#include "parts/settings/staticsettings.h"

namespace zyn::tamsel::pelk_davix {
namespace {

// A C++ string literal of `text`.
std::string literal(const char* text) {
    std::string out = "\"";
    for (const char* c = text; *c != '\0'; ++c) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += *c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
            out += escaped;
        } else {
            out += *c;
        }
    }
    return out + "\"";
}

std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

struct MessageRow {
    std::uint16_t messageClass;
    std::uint16_t messageId;
    const char* name;
    const char* what;
    const char* layout;
};

// The messages of the request format; a setting message with the descriptor's flag set goes
// out with the id + 1.
#define SETTING_MESSAGE(id, what, layout)                                    \
    {kSettingClass, id, #id, what, layout}, {                                \
        kSettingClass, static_cast<std::uint16_t>(id + 1), #id, what, layout \
    }
#define CONC_MESSAGE(id) \
    { kServiceConcClass, id, #id, "", "Other" }
const MessageRow kMessageRows[] = {
    SETTING_MESSAGE(YZ_SETTING_INQUIRY, "inquiry", "SettingInquiry"),
    SETTING_MESSAGE(YZ_SETTING_UPDATE, "update", "SettingUpdate"),
    {kSettingClass, YZ_SETTING_INIT, "YZ_SETTING_INIT", "counter reset", "SettingInquiry"},
    {kSettingClass, YZ_SERVICE_START, "YZ_SERVICE_START", "service start", "SettingInquiry"},
    {kSettingClass, kTonerBottleEject, "toner bottle eject", "", "Other"},
    CONC_MESSAGE(YZ_TXUSER_CONC_START),
    CONC_MESSAGE(YZ_TXUSER_CONC_END),
    CONC_MESSAGE(YZ_TXUSER_CONC_PRINT1_E),
    CONC_MESSAGE(YZ_TXUSER_CONC_SAVE),
};
#undef SETTING_MESSAGE
#undef CONC_MESSAGE

// The settings of one part's session.
struct SessionSettings {
    const std::string& session;
    std::vector<EngineSettingDescriptor> settings;
};

std::vector<SessionSettings> sessionSettings() {
    return {
        // The hub runs the static settings on its own session.
        {part_name::PrinterStatus,
         {std::begin(kStaticSettingsTable), std::end(kStaticSettingsTable)}},
        {part_name::EngineInfo, EngineInfo::engineSettings()},
        {part_name::EngineReports_RequestTransfer, {EngineReports_RequestTransfer::kDescriptor}},
        {part_name::DFDSettings, DFDSettings::engineSettings()},
        {part_name::SornService, SornService::engineSettings()},
        {part_name::SornCounters, SornCounters::engineSettings()},
        {part_name::SornPnP, SornPnP::engineSettings()},
        {part_name::SornScannerSizeDetection, SornScannerSizeDetection::engineSettings()},
        {part_name::SornWaitConditions, SornWaitConditions::engineSettings()},
        {part_name::DeviceSettings, DeviceSettings::engineSettings()},
        {part_name::ProxySettings, ProxySettings::engineSettings()},
    };
}

void writeMessages(std::ostream& out) {
    out << "const Message kMessages[] = {\n";
    for (const MessageRow& row : kMessageRows) {
        out << "    {" << hex(row.messageClass) << ", " << hex(row.messageId) << ", "
            << literal(row.name) << ", " << literal(row.what) << ", Layout::" << row.layout
            << "},\n";
    }
    out << "};\n\n";
}

void writeSettings(std::ostream& out) {
    out << "const Setting kSettings[] = {\n";
    for (const SessionSettings& session : sessionSettings()) {
        for (const EngineSettingDescriptor& setting : session.settings) {
            // A row without a name is an entry the engine does not support.
            if (setting.name == nullptr) {
                continue;
            }
            out << "    {" << literal(session.session.c_str()) << ", " << literal(setting.name)
                << ", " << setting.count << ", {";
            for (int i = 0; i < 4; ++i) {
                out << (i == 0 ? "" : ", ") << hex(setting.address[i]);
            }
            out << "}},\n";
        }
    }
    out << "};\n\n";
}

void writeValues(std::ostream& out, const char* table,
                 const std::vector<std::pair<std::uint32_t, std::string>>& rows) {
    out << "const NamedValue " << table << "[] = {\n";
    for (const auto& [value, name] : rows) {
        out << "    {" << hex(value) << ", " << literal(name.c_str()) << "},\n";
    }
    out << "};\n\n";
}

std::string generate() {
    std::ostringstream out;
    out << "// Generated from the module's tables by watchersorn_catalogue_generate; do not edit.\n"
        << "#pragma once\n\n#include \"catalogue.h\"\n\n"
        << "namespace zyn::tamsel::pelk_davix::catalogue::data {\n\n";
    writeMessages(out);
    writeSettings(out);
    writeValues(
        out, "kReplyMarkers",
        {{YEZ_RETURN_MARKER, "ok"}, {YEZ_ERROR_MARKER, "error"}, {YEZ_SERVICE_MARKER, "service"}});
    std::vector<std::pair<std::uint32_t, std::string>> statuses;
    for (std::uint16_t status : {kServiceStartOk, kServiceAbnormalStart, kServiceCompleted}) {
        statuses.emplace_back(status, serviceStatusText(status));
    }
    writeValues(out, "kServiceStatuses", statuses);
    std::vector<std::pair<std::uint32_t, std::string>> models;
    for (const auto& [rawName, value] : EngineInfo::productNames()) {
        models.emplace_back(static_cast<std::uint32_t>(value), rawName);
    }
    writeValues(out, "kProductNames", models);
    out << "}  // namespace zyn::tamsel::pelk_davix::catalogue::data\n";
    return out.str();
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: watchersorn_catalogue_generate OUTPUT" << std::endl;
        return 2;
    }
    const std::string text = zyn::tamsel::pelk_davix::generate();
    // An unchanged catalogue leaves the file as it is, so that nothing rebuilds for it.
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream current;
    current << in.rdbuf();
    if (in && current.str() == text) {
        return 0;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "watchersorn_catalogue_generate: cannot write " << argv[1] << std::endl;
        return 1;
    }
    return 0;
}
