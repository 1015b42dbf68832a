#include "part_list.h"

#include "devicesettings.h"
#include "dfdsettings.h"
#include "enginebxt4logging.h"
#include "engineinfo.h"
#include "enginereports.h"
#include "enginereports_requesttransfer.h"
#include "ftpenginelogging.h"
#include "ftpserverstarter.h"
#include "logclient.h"
#include "part_names.h"
#include "printerstatus.h"
#include "proxysettings.h"
#include "scannerstatus.h"
#include "sorn_ccd.h"
#include "sorn_counters.h"
#include "sorn_pnp.h"
#include "sorn_scannersizedetection.h"
#include "sorn_service.h"
#include "sorn_waitconditions.h"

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
