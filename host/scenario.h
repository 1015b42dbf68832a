// A scenario for the host program: the engine's identity and settings store, what the system
// configuration offers, and a timeline of engine stimuli and host requests, read from JSON and
// checked completely before anything runs. docs/scenarios.md describes the format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sorni/engine.h"
#include "systemconfig/testing.h"

namespace zyn::tamsel::pelk_davix {
struct IPrinterInitializationClient;
struct IRebootServer;
}  // namespace zyn::tamsel::pelk_davix

namespace zyn::iface::pelki {
struct IAsyncResult;
}  // namespace zyn::iface::pelki

namespace sornhost {

namespace sim = zyn::iface::sorni::sim;

class LineLog;

// The bundled scenarios/default.json (generated source).
extern const char* const kDefaultScenarioText;

// A scenario that cannot be used: the place in the document (a JSON pointer, empty for the
// document as a whole) and what is wrong there. Expected: reported to the user, never fatal.
class ScenarioError : public std::runtime_error {
public:
    ScenarioError(std::string pointer, const std::string& what)
        : std::runtime_error(what), mPointer(std::move(pointer)) {}
    const std::string& pointer() const { return mPointer; }

private:
    std::string mPointer;
};

struct Setting {
    sim::Address address;
    sim::Bytes value;
    sim::SettingRule rule = sim::SettingRule::Writable;
};

// The controller's proxy settings snapshot.
struct ProxySnapshot {
    std::string ipv4;
    std::string ipv6;
    std::uint16_t port = 0;
};

// What the system configuration offers the module: its options (each with its kind, waste
// bins and consumables) and output trays (by internal name, with a capacity or none).
struct SystemConfig {
    std::vector<zyn::iface::systemconfig::testing::OptionSpec> options;
    std::vector<std::pair<std::string, std::optional<int>>> outputTrays;
    std::optional<int> memorySize;
    std::optional<int> traySelection;
    std::optional<int> language;
};

// The controller clock: a fixed local time, or a clock that cannot be read.
struct ClockSetting {
    bool fails = false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// What a step may use of the host besides the simulated engine. Steps run on the main thread.
struct StepContext {
    std::ostream& out;  // for a line below the step's own line
    std::shared_ptr<zyn::tamsel::pelk_davix::IPrinterInitializationClient> initializationClient;
    std::shared_ptr<zyn::iface::pelki::IAsyncResult> asyncResult;
    // Where completions of the host's requests record their line (on any thread).
    std::shared_ptr<LineLog> completions;
    // Runs the disconnect phase and then the connect phase; false when one was not confirmed.
    std::function<bool()> reconnect;
    std::shared_ptr<zyn::tamsel::pelk_davix::IRebootServer> rebootServer;
    // Set by a step that could not be carried out: the run stops.
    bool failed = false;
};

// One timeline step, ready to run: after which phase, what to print, what to do.
struct Step {
    std::size_t index;  // position in the scenario's timeline array
    // "connect" or "prepare": after that phase was confirmed; "prepare called" or "stop called":
    // after that phase was called and the platform settled, before its confirmation is awaited.
    std::string after;
    std::string kind;  // its "do" name
    std::string description;
    std::function<void(StepContext&)> perform;
};

struct Scenario {
    std::string description;  // what the scenario shows; empty when it says nothing
    std::optional<std::string> productName;
    std::optional<zyn::iface::sorni::SpeedInfo> speeds;
    std::optional<bool> autoAnswer;
    // Whether the controller's services report started or stopped as soon as they are asked.
    std::optional<bool> serviceAutoConfirm;
    std::vector<Setting> settings;
    std::optional<SystemConfig> systemConfig;
    std::optional<ClockSetting> clock;
    // "zynroot": "temporary": the run gets a fresh ZYNROOT directory, removed at its end.
    bool temporaryZynRoot = false;
    std::optional<ProxySnapshot> proxy;
    std::vector<Step> timeline;
};

// The largest scenario file read, in bytes.
constexpr std::size_t kMaxScenarioBytes = 1024 * 1024;

// The text of the scenario file at `path`; throws ScenarioError (with an empty pointer) when it
// is not a regular file, is larger than kMaxScenarioBytes or cannot be read.
std::string readScenarioFile(const std::string& path);

// Reads and checks a whole scenario; throws ScenarioError on the first problem found.
Scenario parseScenario(const std::string& text);

// The reader's own table of what a scenario may hold: each kind of object ("scenario",
// "engine", "systemconfig.options[]", ..., and "step <kind>" for each step kind, in table
// order) with its keys. The reference (docs/scenarios.md) is checked against it.
struct SchemaKey {
    std::string name;
    bool required;
};
struct ObjectSchema {
    std::string object;
    std::vector<SchemaKey> keys;
};
std::vector<ObjectSchema> scenarioSchema();

}  // namespace sornhost
