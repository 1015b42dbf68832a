#include "module/part_list.h"

#include "frame/part_names.h"
#include "hub/printerstatus.h"
#include "hub/scannerstatus.h"
#include "parts/consumables/sorn_waitconditions.h"
#include "parts/identity/engineinfo.h"
#include "parts/logs/enginebxt4logging.h"
#include "parts/logs/enginereports.h"
#include "parts/logs/enginereports_requesttransfer.h"
#include "parts/logs/ftpenginelogging.h"
#include "parts/logs/ftpserverstarter.h"
#include "parts/logs/logclient.h"
#include "parts/pnp/sorn_pnp.h"
#include "parts/scanner/sorn_scannersizedetection.h"
#include "parts/service/sorn_ccd.h"
#include "parts/service/sorn_counters.h"
#include "parts/service/sorn_service.h"
#include "parts/settings/devicesettings.h"
#include "parts/settings/dfdsettings.h"
#include "parts/settings/proxysettings.h"

namespace zyn::tamsel::pelk_davix {

namespace {

// Every module's parts. One row a line, so that a new part is one added line.
// clang-format off
const PartEntry kCommon[] = {
    partEntry<PrinterStatus>(),
    partEntry<EngineInfo>(),
    partEntry<SornService>(),
    partEntry<SornCounters>(),
    partEntry<SornPnP>(),
    partEntry<FtpEngineLogging>(),
    partEntry<EngineReports>(),
    partEntry<EngineBXT4Logging>(),
    partEntry<LogClient>(),
    partEntry<SornWaitConditions>(),
    partEntry<DeviceSettings>(),
    partEntry<ProxySettings>(),
    partEntry<ScannerStatus>(),
    partEntry<SornScannerSizeDetection>(),
};
// clang-format on

// The engine-specific parts each module adds after init.
const PartEntry kX740Module[] = {
    partEntry<EngineReports_RequestTransfer>(),
    partEntry<DFDSettings>(),
    partEntry<FtpServerStarter>(),
    partEntry<SornCcd>(),
};

const PartEntry kX740TestModule[] = {
    partEntry<EngineReports_RequestTransfer>(),
    partEntry<DFDSettings>(),
};

}  // namespace

const PartList kCommonParts{kCommon, std::size(kCommon)};
const PartList kX740ModuleParts{kX740Module, std::size(kX740Module)};
const PartList kX740TestModuleParts{kX740TestModule, std::size(kX740TestModule)};

}  // namespace zyn::tamsel::pelk_davix
