#include "frame/part_names.h"

namespace zyn::tamsel::pelk_davix {

namespace part_name {
const std::string PrinterStatus = "PelkPrinterStatus";
const std::string ScannerStatus = "PelkScannerStatus";
const std::string FtpEngineLogging = "PelkFtpEngineLogging";
const std::string EngineInfo = "PelkEngineInfo";
const std::string EngineReports = "PelkEngineReports";
const std::string EngineReports_RequestTransfer = "PelkEngineReports_RequestTransfer";
const std::string EngineBXT4Logging = "EngineBXT4Logging";
const std::string DFDSettings = "PelkDFDSettings";
const std::string FtpServerStarter = "PelkFtpServer";
const std::string SornService = "PelkSornService";
const std::string SornCounters = "PelkSornCounters";
const std::string SornPnP = "PelkSornPnP";
const std::string SornScannerSizeDetection = "PelkSornScannerSizeDetection";
const std::string SornWaitConditions = "PelkSornWaitConditions";
const std::string DeviceSettings = "PelkDeviceSettings";
const std::string ProxySettings = "PelkProxySettings";
const std::string LogClient = "PelkLogClient";
const std::string SornCcd = "PelkSornCcd";
}  // namespace part_name

// Position = the order in which every phase and the connect and disconnect steps visit parts.
const PartNameEntry kPartNameTable[kPartNameCount] = {
    {1, &part_name::PrinterStatus},
    {2, &part_name::ScannerStatus},
    {3, &part_name::FtpEngineLogging},
    {4, &part_name::EngineInfo},
    {5, &part_name::EngineReports},
    {6, &part_name::EngineReports_RequestTransfer},
    {7, &part_name::EngineBXT4Logging},
    {8, &part_name::DFDSettings},
    {9, &part_name::FtpServerStarter},
    {10, &part_name::SornService},
    {11, &part_name::SornCounters},
    {12, &part_name::SornPnP},
    {13, &part_name::SornScannerSizeDetection},
    {14, &part_name::SornWaitConditions},
    {15, &part_name::DeviceSettings},
    {16, &part_name::ProxySettings},
    {17, &part_name::LogClient},
    {18, &part_name::SornCcd},
};

int partPosition(const std::string* name) {
    for (const PartNameEntry& entry : kPartNameTable) {
        if (entry.name == name) {
            return entry.position;
        }
    }
    return 0;
}

}  // namespace zyn::tamsel::pelk_davix
