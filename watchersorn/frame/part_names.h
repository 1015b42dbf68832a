// The part names: one constant per part class, the key under which the container keeps the part
// and the client name the part gives its engine session. The container identifies a part by the
// constant object itself, and visits parts in the position order of this table.
#pragma once

#include <cstddef>
#include <string>

namespace zyn::tamsel::pelk_davix {

namespace part_name {
extern const std::string PrinterStatus;
extern const std::string ScannerStatus;
extern const std::string FtpEngineLogging;
extern const std::string EngineInfo;
extern const std::string EngineReports;
extern const std::string EngineReports_RequestTransfer;
extern const std::string EngineBXT4Logging;
extern const std::string DFDSettings;
extern const std::string FtpServerStarter;
extern const std::string SornService;
extern const std::string SornCounters;
extern const std::string SornPnP;
extern const std::string SornScannerSizeDetection;
extern const std::string SornWaitConditions;
extern const std::string DeviceSettings;
extern const std::string ProxySettings;
extern const std::string LogClient;
extern const std::string SornCcd;
}  // namespace part_name

struct PartNameEntry {
    int position;
    const std::string* name;
};

constexpr std::size_t kPartNameCount = 18;
extern const PartNameEntry kPartNameTable[kPartNameCount];

// The position of a name constant in the table (1 to 18), or 0 for a constant not in it.
int partPosition(const std::string* name);

}  // namespace zyn::tamsel::pelk_davix
