// sorn_host: loads the module library with dlopen, asks GetHox2Module for a module by name and
// drives it through its life cycle against the simulated engine, printing what happens.
//
// Usage: sorn_host [--scenario FILE] [--module-library PATH] [--test-module]
//                  [--phase-timeout-ms N] [--trace-level N] [--help]
// Exit codes: 0 done, 1 the module library or the module cannot be loaded, 2 bad command line or
// scenario, 3 a phase was not confirmed (or the platform did not settle) within the time-out.
//
// Sequence: reset the engine, the connector, the system configuration, device management and the
// confirmations; switch the time service to its manual clock (no timer expires by itself, so runs
// are repeatable); put the scenario's identity, speeds, settings and auto-answer flag into the
// engine and its options, memory size and tray selection into the system configuration, and its
// proxy snapshot into the controller services (which, like the access service, start empty); load
// the module; then the phases init, register, connect, the timeline steps after connect, prepare,
// the steps after prepare, stop, disconnect, terminate. Each phase waits for its confirmation, then
// for the platform to settle. Steps "after" "prepare called" or "stop called" run once that phase
// was called and the platform settled, before the host waits for its confirmation. Once register
// is confirmed, the host registers its own status client "host" with the printer-status hub, and
// its scanner client "host" with the scanner-status hub, that the module handed to the connector
// (each if it did).
//
// Output (standard output; nothing in it depends on addresses, threads or times):
//   module <name>                     the module GetHox2Module returned
//   phase <name>                      the phase was called
//   confirmed <name>                  the module confirmed it and the platform settled
//   phase <name> NOT confirmed within <N> ms   (also on standard error; the run stops, exit 3)
//     <name> not confirmed yet        (before the steps of "<name> called", when it is not)
//   step <n>: <what>                  timeline step n (its index in the "timeline" array)
//     observers told: <n>             (a "serviceStarted" or "serviceStopped" step)
//     no device-settings client registered   (a "deviceSetting" step, when the module
//                                       registered none)
//     no printer-status hub registered: nothing to initialize   (an "initialize" step, when the
//                                       module handed the connector no hub)
//     no scanner-status hub registered: nothing to ask   (an ADF step, likewise)
//     returned                        (an ADF step, once the hub's call has returned)
// followed, after every phase and every step, by what changed meanwhile, in this order:
//   session opened: <client name>
//     subscribed: 0x<sub-unit> 0x<sub-unit> ...   (16 a line; continuation lines start with
//                                                  three spaces)
//     start-up channel: <subscription name>
//   subscribed <client name>: 0x<sub-unit> ...    (the same, for a session opened earlier)
//   start-up channel: <subscription name>         (likewise)
//   unsubscribed <client name>: 0x<sub-unit> ...
//   session closed: <client name>
//   request <session> class 0x<c> id 0x<i> size <n>: <payload bytes in hex, or <confidential>>
//                                     (the requests of one report: first those the active
//                                     object sent, in the order sent, then those the session
//                                     library's thread sent, by session and in the order sent;
//                                     the same on every run)
//     answered from settings: <reply bytes>  |  answered by rule: <reply bytes>  |
//     failed by rule  |  answered  |  pending  |  failed
//   request <session> class 0x<c> id 0x<i>: now answered|failed    (a request printed earlier)
//   start-up request <subscription>: <kind>
//     answered  |  pending
//   start-up request <subscription>: <kind>: now answered
//   timer ended: <name>               a pending timer expired, failed or was cancelled
//   timer armed: <name> (<n> ms)      a timer was started and is pending
//   connector: <call, as the connector recorder writes it>
//   controller services: <call or report, as the controller services record it>
//   config: <write to the system configuration, as its recorder writes it>
//   device management error from <source>: type <t> at <location> code <code>
//   controller services client connected: <name>  |  ... disconnected: <name>
//   access service client connected: <name>  |  ... disconnected: <name>
//   system log: <text>
//   event <number>: <text>            a system event the module logged
//   status: <operation>(<arguments>)  a notification to the host's status client
//   scanner: <operation>(<value>)     a notification to the host's scanner client
//   initialization complete  |  unconfiguration complete   (to the host's initialization client)
//   async result: complete(true|false)   (to the host's result of an asynchronous request)
//   flush complete  |  engine reports: success|failure  |  report transfer: success|failure
//                                     (the completions of the host's own requests)
//   reboot server: <operation>()      a call of the host's reboot server
// and, at the end of a run whose timeline has an "initialize" step:
//   initialization: completed  |  initialization: not completed
// Byte lists are two hex digits a byte separated by spaces, "(none)" when empty. Errors and, with
// --trace-level, the module's traces go to standard error.
//
// Scenario file (JSON). Every key is optional unless marked "required"; unknown keys are errors.
// Integers may also be written as strings "0x..." in hexadecimal.
//   {
//     "engine": {"productName": "X740",
//                "speeds": {"simplexBW": 80, "duplexBW": 80, "simplexColor": 80,
//                           "duplexColor": 80},          // missing speeds are 0
//                "autoAnswer": true},                    // the engine's default: true
//     "settings": [{"address": [4660, 1],                // required, 1 to 4 words 0..65535
//                   "value": [1, 0],                     // required, bytes 0..255
//                   "rule": "Writable"}],                // or "ReadOnly", "Refuse", "Fail",
//                                                        // "Hold" (see sorni/engine.h)
//     "proxy": {"ipv4": "10.0.0.8", "ipv6": "",          // the controller's proxy snapshot;
//               "port": 3128},                           // empty and 0 by default
//     "systemconfig": {"options": ["Scanner",            // options it lists: a name (kind 1,
//                                  {"name": "X740",      // carrying nothing) or an object
//                                   "kind": 0,           // default 1; 0 is the engine itself
//                                   "wasteBins": ["X740_toner"],
//                                   "consumables": [0, 1]}],
//                      "outputTrays": [{"name": "CopyTray_Tray",   // required: internal name
//                                       "capacity": 500}],         // default: none
//                      "memorySize": 8,                  // default 0
//                      "traySelection": 0,               // default 0
//                      "language": 3},                   // the controller language, default 3
//     "clock": "2026-12-19 13:45:07" | "fails",          // the controller's local time; this
//                                                        // one by default
//     "zynroot": "temporary",                            // the run gets a fresh ZYNROOT,
//                                                        // removed at its end
//     "controllerServices": {"autoConfirm": true},       // services report started or
//                                                        // stopped at once; default true
//     "timeline": [{"after": "connect" | "prepare called" | "prepare" | "stop called",
//                                                        // required
//                   "do": <kind>,                        // required
//                   ...the kind's own keys}]
//   }
// Step kinds and their keys:
//   "event"              "subUnit" (required, 0..0xFFFFFFFF), "payload" (bytes, default none)
//   "connected"          "mode" (required): "Normal", "Service" or "Download"
//   "connecting"         "status" (required): "Searching", "Connecting" or "Synchronizing"
//   "disconnected"
//   "versionsAvailable"  "available" (default true)
//   "serviceModeActive"  "active" (default true)
//   "answerPending"      "reply" (bytes, default none): answers every pending request with it
//   "failPending"        fails every pending request
//   "deviceSetting"      "entry" (required, 0..63), "value" (required, any int): the module's
//                        device-settings client's set
//   "serviceStarted"     "service" (required): the controller service reports it started
//   "serviceStopped"     "service" (required): the controller service reports it stopped
//   "initialize"         asks the printer-status hub to initialize the printer, with the host's
//                        initialization client
//   "bootrom"            "text" (required): a boot-ROM console message (sub-unit 0x5700) of this
//                        text; each line's classification is printed below the step as
//                        "  classified: <type> [<submatch>, ...] success|failed|-"
//   "controllerLanguage" "language" (required, 0..18): the controller's language changes; the
//                        system configuration tells its clients
//   "openTonerBottleCover"  "colour" (required, 0..3): asks the printer-status hub to open the
//                        toner bottle cover, with the host's result
//   "engineFiles"        "answering" (required): "GenerateEngineLogging", "GenerateEngineReports",
//                        "MakeEngineLoggingAvailable" or "MakeEngineReportsAvailable";
//                        "directory" (required, relative to ZYNROOT); "files" (required, an object
//                        of relative path to text): the engine writes the files there before it
//                        answers a start-up request of that kind
//   "answerStartup"      "value" (default 1): answers every unanswered start-up request with it
//   "flushEngineLogging" asks the printer-status hub to flush the engine logs
//   "generateEngineReports", "generateEngineReports_RequestTransfer"
//                        ask the printer-status hub for the engine reports or their transfer
//   "listFiles"          "directory" (required, relative to ZYNROOT): prints the regular files
//                        below it, "(none)" or "(missing)"
//   "replyRule"          "class", "id" (required, 0..0xFFFF), "answer" (required): "reply"
//                        with "reply" (bytes, default none), "fail" or "hold": how the engine
//                        treats every later request of that class and id ("hold" removes the
//                        rule)
//   "engineState"        "of" (required): "printer" or "scanner", "state" (required, 0 or more):
//                        the connector's engine-state source tells its listeners
//   "advanceClock"       "ms" (required, 0..86400000): the time service's manual clock moves on
//                        and what falls due expires
//   "resetWasteTonerCounter", "shadingStart", "shadingPrintChart", "shadingCommit",
//   "shadingEnd", "gotoDownloadMode"   the printer-status hub's request of that name
//   "resetFlipRingCounter"  the hub's flip-ring counter reset; its outcome reaches the host's
//                        result
//   "loggingRequest"     the logging service asks its clients to log to disk; each request's
//                        number is printed below the step, and "logging request <n>: done" once
//                        it is answered
//   "powerAcknowledgement"  the engine power control asks its listeners for an acknowledgement;
//                        "power control: acknowledged by <listener>" once one answers
//   "engineLogRetrieval" "enabled" (default true): what the remote-access settings allow
//   "dfdSetting"         "entry" (required, 0..45), "value" (required, 0..65535): the
//                        remote-access side writes a finisher (DFD) setting
//   "reconnect"          runs the disconnect phase, then the connect phase again
//   "reset"              asks the hub to reset the printer, with the host's initialization client
//   "getVersions"        asks the hub for the engine versions
//   "setRebootServer"    hands the hub the host's reboot server
//   "rebootEngine", "shutdownEngine", "forcedShutdown"   the hub's reboot-server requests (the
//                        last is nextOrCurrentShutdownIsAForcedShutdown)
//   "proxyChange"        "use" (default true), "user", "password" (default ""): the controller's
//                        proxy settings change; the step line shows the password as *****
//   "setting"            "address" (required, 1 to 4 words), "value" (required, bytes): puts a
//                        value into the engine's settings store
//   "resumeAdfSizeDetection", "stopAdfSizeDetection"   "client" (required): asks the
//                        scanner-status hub on the host's thread (a stop returns once the
//                        running poll cycle has ended)
// A bad scenario is reported in one line on standard error: the file, the JSON pointer of the
// place (or the byte position of a syntax error) and what is wrong; the exit code is 2. Only a
// regular file of at most 1 MiB (kMaxScenarioBytes) is read; a setting value holds at most 65535
// bytes, what the simulated engine's store takes.
#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "clock/testing.h"
#include "connector/testing.h"
#include "hox2/module.h"
#include "hox2/testing.h"
#include "iprinterstatus.h"
#include "iscannerstatus.h"
#include "kel/testing.h"
#include "pelki/testing.h"
#include "report.h"
#include "scenario.h"
#include "sorni/engine.h"
#include "systemconfig/testing.h"
#include "tavi/testing.h"
#include "testkit/settle.h"
#include "timeservice/testing.h"
#include "uqi/testing.h"

namespace sornhost {
namespace {

using zyn::iface::hox2::IModule;
using zyn::iface::hox2::testing::Phase;

const char* const kProgram = "sorn_host";
const char* const kModuleName = "Pelk_X740SornWatcher Module";
const char* const kTestModuleName = "Pelk_X740SornWatcher Test Module";
const char* const kBundledScenarioName = "default.json (bundled)";

enum ExitCode { kExitOk = 0, kExitLoad = 1, kExitUsage = 2, kExitTimeout = 3 };

const char* const kUsage =
    "usage: sorn_host [options]\n"
    "  --scenario FILE         scenario to run (default: the bundled default.json)\n"
    "  --module-library PATH   module library to load (default: the one installed beside the\n"
    "                          host, else the one built with it)\n"
    "  --test-module           drive \"Pelk_X740SornWatcher Test Module\" instead of the\n"
    "                          production module\n"
    "  --phase-timeout-ms N    how long to wait for each phase's confirmation (default 10000)\n"
    "  --trace-level N         trace level 0 to 3 of the platform and the module (stderr)\n"
    "  --help                  this text\n";

// The module library loaded by default: in an installed tree the one installed beside the host
// (SORN_HOST_INSTALLED_MODULE, relative to the host's own folder), else the one built with it.
std::string defaultModuleLibrary() {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        const fs::path installed = self.parent_path() / SORN_HOST_INSTALLED_MODULE;
        if (fs::is_regular_file(installed, error)) {
            return installed.lexically_normal().string();
        }
    }
    return SORN_HOST_MODULE_LIBRARY;
}

struct Options {
    std::optional<std::string> scenarioFile;
    std::string moduleLibrary = defaultModuleLibrary();
    bool testModule = false;
    int phaseTimeoutMs = 10000;
    std::optional<int> traceLevel;
    bool help = false;
};

// A bad command line: expected, reported with the usage hint.
struct UsageError {
    std::string text;
};

int readIntOption(const std::string& option, const std::string& text, int min, int max) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < min || value > max) {
        throw UsageError{option + " needs a whole number from " + std::to_string(min) + " to " +
                         std::to_string(max) + ", not \"" + text + "\""};
    }
    return static_cast<int>(value);
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                throw UsageError{arg + " needs a value"};
            }
            return argv[++i];
        };
        if (arg == "--scenario") {
            options.scenarioFile = value();
        } else if (arg == "--module-library") {
            options.moduleLibrary = value();
        } else if (arg == "--test-module") {
            options.testModule = true;
        } else if (arg == "--phase-timeout-ms") {
            options.phaseTimeoutMs = readIntOption(arg, value(), 1, 3600000);
        } else if (arg == "--trace-level") {
            options.traceLevel = readIntOption(arg, value(), 0, 3);
        } else if (arg == "--help") {
            options.help = true;
        } else {
            throw UsageError{"unknown option \"" + arg + "\""};
        }
    }
    return options;
}

void prepareSystemConfig(const Scenario& scenario) {
    namespace st = zyn::iface::systemconfig::testing;
    st::reset();
    if (!scenario.systemConfig) {
        return;
    }
    st::setOptionSpecs(scenario.systemConfig->options);
    for (const auto& [name, capacity] : scenario.systemConfig->outputTrays) {
        st::setOutputTray(name, capacity);
    }
    if (scenario.systemConfig->memorySize) {
        st::setMemorySize(*scenario.systemConfig->memorySize);
    }
    if (scenario.systemConfig->traySelection) {
        st::setTraySelection(*scenario.systemConfig->traySelection);
    }
    if (scenario.systemConfig->language) {
        st::setLanguage(zyn::iface::systemconfig::Language(*scenario.systemConfig->language));
    }
}

// The controller clock is never the real one, so that runs are repeatable.
void prepareClock(const Scenario& scenario) {
    namespace ck = zyn::iface::clock::testing;
    const ClockSetting clock =
        scenario.clock.value_or(ClockSetting{false, 2026, 12, 19, 13, 45, 7});
    if (clock.fails) {
        ck::fail();
        return;
    }
    ck::fix(clock.year, clock.month, clock.day, clock.hour, clock.minute, clock.second);
}

void prepareEngine(const Scenario& scenario) {
    sim::Engine& engine = sim::Engine::instance();
    engine.reset();
    if (scenario.productName) {
        engine.setProductName(*scenario.productName);
    }
    if (scenario.speeds) {
        engine.setSpeedInfo(*scenario.speeds);
    }
    if (scenario.autoAnswer) {
        engine.setAutoAnswer(*scenario.autoAnswer);
    }
    for (const Setting& setting : scenario.settings) {
        engine.setSetting(setting.address, setting.value);
        engine.setSettingRule(setting.address, setting.rule);
    }
}

void prepareControllerServices(const Scenario& scenario) {
    namespace tt = zyn::iface::tavi::testing;
    tt::reset();
    zyn::iface::uqi::testing::reset();
    if (scenario.proxy) {
        zyn::iface::tavi::ControllerProxySettings settings;
        settings.setIpv4Address(scenario.proxy->ipv4);
        settings.setIpv6Address(scenario.proxy->ipv6);
        settings.setTcpPortNumber(scenario.proxy->port);
        tt::setControllerProxySettings(settings);
    }
    tt::setServiceAutoConfirm(scenario.serviceAutoConfirm.value_or(true));
}

// Runs the module through its phases and the scenario's steps, printing as it goes.
class Run {
public:
    Run(IModule& module, const std::string& moduleName, const Scenario& scenario,
        std::chrono::milliseconds timeout)
        : mModule(module),
          mName(moduleName),
          mScenario(scenario),
          mTimeout(timeout),
          mReporter(std::cout) {}

    // False when a phase was not confirmed or the platform did not settle in time.
    bool all() {
        struct PhaseCall {
            Phase phase;
            void (IModule::*call)();
        };
        static const PhaseCall kPhases[] = {
            {Phase::Init, &IModule::initModule},
            {Phase::Register, &IModule::registerModule},
            {Phase::Connect, &IModule::connectModule},
            {Phase::Prepare, &IModule::prepareModule},
            {Phase::Stop, &IModule::stopModule},
            {Phase::Disconnect, &IModule::disconnectModule},
            {Phase::Terminate, &IModule::terminateModule},
        };
        for (const PhaseCall& p : kPhases) {
            if (!phase(p.phase, p.call)) {
                return false;
            }
            if (p.phase == Phase::Register) {
                registerStatusClient();
            }
            if (!steps(phaseName(p.phase))) {
                return false;
            }
        }
        const bool initializes =
            std::any_of(mScenario.timeline.begin(), mScenario.timeline.end(),
                        [](const Step& step) { return step.kind == "initialize"; });
        if (initializes) {
            std::cout << "initialization: "
                      << (mReporter.initializationClient()->initializationCompleted()
                              ? "completed"
                              : "not completed")
                      << std::endl;
        }
        return true;
    }

private:
    static const char* phaseName(Phase phase) {
        return zyn::iface::hox2::testing::phaseName(phase);
    }

    bool phase(Phase phase, void (IModule::*call)()) {
        namespace ht = zyn::iface::hox2::testing;
        const char* name = phaseName(phase);
        std::cout << "phase " << name << std::endl;
        const int confirmedBefore = ht::confirmations(mName, phase);
        (mModule.*call)();
        // Steps that act while the phase is under way: the module has done what it can by
        // itself, and the host says whether the phase is confirmed yet.
        const std::string during = std::string(name) + " called";
        if (hasSteps(during)) {
            if (!settle("phase " + std::string(name) + " called")) {
                return false;
            }
            if (ht::confirmations(mName, phase) == confirmedBefore) {
                std::cout << "  " << name << " not confirmed yet" << std::endl;
            }
            if (!steps(during)) {
                return false;
            }
        }
        if (!ht::waitForConfirmation(mName, phase, confirmedBefore + 1, mTimeout)) {
            return fail(std::string("phase ") + name + " NOT confirmed within " +
                        std::to_string(mTimeout.count()) + " ms");
        }
        if (!settle(std::string("phase ") + name)) {
            return false;
        }
        std::cout << "confirmed " << name << std::endl;
        return true;
    }

    // The host's status client joins the hub's clients; what it hears is printed after each
    // settle. Expected: a module that registers no hub (then there is nothing to listen to).
    void registerStatusClient() {
        const std::shared_ptr<zyn::tamsel::pelk_davix::IPrinterStatus> hub =
            zyn::tamsel::pelk_davix::connector_testing::printerStatus();
        if (hub) {
            hub->registerClient("host", mReporter.statusClient());
        }
        const std::shared_ptr<zyn::tamsel::pelk_davix::IScannerStatus> scannerHub =
            zyn::tamsel::pelk_davix::connector_testing::scannerStatus();
        if (scannerHub) {
            scannerHub->registerClient("host", mReporter.scannerClient());
        }
    }

    bool hasSteps(const std::string& after) const {
        return std::any_of(mScenario.timeline.begin(), mScenario.timeline.end(),
                           [&](const Step& step) { return step.after == after; });
    }

    // The timeline steps that follow the phase `after`, in timeline order.
    bool steps(const std::string& after) {
        for (const Step& step : mScenario.timeline) {
            if (step.after != after) {
                continue;
            }
            std::cout << "step " << step.index << ": " << step.description << std::endl;
            StepContext context{std::cout,
                                mReporter.initializationClient(),
                                mReporter.asyncResult(),
                                mReporter.completionLog(),
                                [this] {
                                    return phase(Phase::Disconnect, &IModule::disconnectModule) &&
                                           phase(Phase::Connect, &IModule::connectModule);
                                },
                                mReporter.rebootServer()};
            step.perform(context);
            if (context.failed || !settle("step " + std::to_string(step.index))) {
                return false;
            }
        }
        return true;
    }

    bool settle(const std::string& what) {
        if (!zyn::testkit::settle(mTimeout)) {
            return fail("the platform did not settle within " + std::to_string(mTimeout.count()) +
                        " ms after " + what);
        }
        mReporter.report();
        return true;
    }

    bool fail(const std::string& text) {
        std::cout << text << std::endl;
        std::cerr << kProgram << ": " << text << std::endl;
        return false;
    }

    IModule& mModule;
    const std::string mName;
    const Scenario& mScenario;
    const std::chrono::milliseconds mTimeout;
    Reporter mReporter;
};

// A fresh ZYNROOT for the run, removed with everything below it at the end.
class TemporaryZynRoot {
public:
    TemporaryZynRoot() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "sorn-host-zynroot-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary ZYNROOT");
        }
        mPath = pattern;
        ::setenv("ZYNROOT", mPath.c_str(), 1);
    }
    ~TemporaryZynRoot() {
        std::error_code ec;
        std::filesystem::remove_all(mPath, ec);
    }
    TemporaryZynRoot(const TemporaryZynRoot&) = delete;
    TemporaryZynRoot& operator=(const TemporaryZynRoot&) = delete;

private:
    std::filesystem::path mPath;
};

int hostMain(int argc, char** argv) {
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << kProgram << ": " << e.text << " (see --help)" << std::endl;
        return kExitUsage;
    }
    if (options.help) {
        std::cout << kUsage;
        return kExitOk;
    }

    // The whole scenario is checked before anything is loaded or run.
    const std::string scenarioName = options.scenarioFile.value_or(kBundledScenarioName);
    Scenario scenario;
    try {
        scenario = parseScenario(options.scenarioFile ? readScenarioFile(*options.scenarioFile)
                                                      : std::string(kDefaultScenarioText));
    } catch (const ScenarioError& e) {
        std::cerr << kProgram << ": " << scenarioName << ": "
                  << (e.pointer().empty() ? std::string() : e.pointer() + ": ") << e.what()
                  << std::endl;
        return kExitUsage;
    }

    if (options.traceLevel) {
        kel::testing::setTraceLevel(*options.traceLevel);
    }
    zyn::iface::hox2::testing::resetConfirmations();
    zyn::tamsel::pelk_davix::connector_testing::reset();
    zyn::iface::timeservice::testing::useManualClock(true);
    zyn::iface::timeservice::testing::resetHistory();
    zyn::iface::pelki::testing::reset();
    prepareSystemConfig(scenario);
    prepareClock(scenario);
    prepareEngine(scenario);
    prepareControllerServices(scenario);

    // The library is never unloaded: the platform libraries may hold objects of the module (and
    // so its code) until the process ends, and unloading would leave them dangling.
    void* library = dlopen(options.moduleLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::cerr << kProgram << ": cannot load the module library: " << dlerror() << std::endl;
        return kExitLoad;
    }
    using GetModule = IModule* (*)(const std::string&);
    auto getModule = reinterpret_cast<GetModule>(dlsym(library, "GetHox2Module"));
    if (getModule == nullptr) {
        std::cerr << kProgram << ": " << options.moduleLibrary
                  << " does not export GetHox2Module: " << dlerror() << std::endl;
        dlclose(library);
        return kExitLoad;
    }
    const std::string moduleName = options.testModule ? kTestModuleName : kModuleName;
    IModule* module = getModule(moduleName);
    if (module == nullptr) {
        std::cerr << kProgram << ": " << options.moduleLibrary << " has no module named \""
                  << moduleName << "\"" << std::endl;
        dlclose(library);
        return kExitLoad;
    }

    std::optional<TemporaryZynRoot> zynRoot;
    if (scenario.temporaryZynRoot) {
        zynRoot.emplace();
    }
    std::cout << "module " << moduleName << std::endl;
    Run run(*module, moduleName, scenario, std::chrono::milliseconds(options.phaseTimeoutMs));
    return run.all() ? kExitOk : kExitTimeout;
}

}  // namespace
}  // namespace sornhost

int main(int argc, char** argv) {
    try {
        return sornhost::hostMain(argc, argv);
    } catch (const std::exception& e) {
        // Nothing the host does is expected to throw here; say so rather than terminate.
        std::cerr << sornhost::kProgram << ": unexpected error: " << e.what() << std::endl;
        return sornhost::kExitLoad;
    }
}
