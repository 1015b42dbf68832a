// Test controls of the device-proxy connector: what it was told, in order, and its answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connector/connector.h"

namespace zyn::tamsel::pelk_davix::connector_testing {

// Every call the connector and its three objects received, in order, as text. Calls from any
// thread. The format is the operation's name and its arguments in parentheses, separated by ", ":
// numbers and consumables in decimal, bools as true/false, wide texts in UTF-8, shared pointers as
// "set" or "empty". For example "setPartCount(3)", "setMaintenanceItemState(FlipRing, 1)",
// "setCounterValue(Stacker, Sheets, 12)", "setTonerReplacementLevel(2, 10)",
// "setLongSheetsSupported(true)", "engineInitialized()", "ready()", "addListener(set)",
// "setDFDSettingsClient(empty)". Of the calls that answer, only "isEngineLogRetrievalEnabled()"
// and "getTonerReplacementLevel(2)" are recorded; getPartCount and the three object getters are
// not. Only the latest kKeptCalls calls are kept (the toner handler asks on every event, and a long
// run must not grow the record); callCount() says how many there were since the last reset.
constexpr std::size_t kKeptCalls = 4096;
std::vector<std::string> calls();
std::uint64_t callCount();

// Calls whose text starts with `prefix`.
std::vector<std::string> callsStartingWith(const std::string& prefix);

// Forgets calls, registered objects and query answers; the part count returns to 0.
void reset();

// Query answers.
void setEngineLogRetrievalEnabled(bool enabled);
void setTonerReplacementLevel(zyn::iface::pelki::Consumable consumable, int level);

// What the module registered (empty until it did).
std::shared_ptr<IPrinterStatus> printerStatus();
std::shared_ptr<IScannerStatus> scannerStatus();
std::shared_ptr<IRemAccessDynamicDeviceSettingsClient> dynamicDeviceSettingsClient();
std::shared_ptr<IRemAccessDFDSettingsClient> dfdSettingsClient();
std::vector<std::shared_ptr<IEngineStateListener>> engineStateListeners();

}  // namespace zyn::tamsel::pelk_davix::connector_testing
