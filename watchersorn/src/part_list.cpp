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

template <typename T>
constexpr PartEntry entry() {
    return {&T::NAME, &createPart<T>};
}

// Every module's parts. One row a line, so that a new part is one added line.
// clang-format off
const PartEntry kCommon[] = {
    entry<PrinterStatus>(),
    entry<EngineInfo>(),
    entry<SornService>(),
    entry<SornCounters>(),
    entry<SornPnP>(),
    entry<FtpEngineLogging>(),
    entry<EngineReports>(),
    entry<EngineBXT4Logging>(),
    entry<LogClient>(),
    entry<SornWaitConditions>(),
    entry<DeviceSettings>(),
    entry<ProxySettings>(),
    entry<ScannerStatus>(),
    entry<SornScannerSizeDetection>(),
};
// clang-format on

// A module without engine-specific parts yet has an empty table; std::size of an empty array is
// not allowed, so each table is closed by a terminator that the count leaves out.
const PartEntry kX740Module[] = {
    entry<EngineReports_RequestTransfer>(),
    entry<DFDSettings>(),
    entry<FtpServerStarter>(),
    entry<SornCcd>(),
    {nullptr, nullptr},
};

const PartEntry kX740TestModule[] = {
    entry<EngineReports_RequestTransfer>(),
    entry<DFDSettings>(),
    {nullptr, nullptr},
};

}  // namespace

const PartList kCommonParts{kCommon, std::size(kCommon)};
const PartList kX740ModuleParts{kX740Module, std::size(kX740Module) - 1};
const PartList kX740TestModuleParts{kX740TestModule, std::size(kX740TestModule) - 1};

}  // namespace zyn::tamsel::pelk_davix
