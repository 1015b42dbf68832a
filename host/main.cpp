// sorn_host: loads the module library with dlopen, asks GetHox2Module for a module by name and
// drives it through its life cycle against the simulated engine, playing a scenario file and
// printing what happens, then a summary of what the controller knows. The options, the scenario
// format and every line of the output are described in docs/scenarios.md; `--help` lists the
// options and the exit codes.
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
// (each if it did). A fatal stop of the module (or an exception nobody caught) is reported on
// standard output after what the module did up to it, and ends the run with its own exit code.
#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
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
#include "summary.h"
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
const char* const kBundledScenarioName = "default.json";
const char* const kReference = "docs/scenarios.md";

// The exit codes, as --help and the README list them.
enum ExitCode {
    kExitOk = 0,       // the run went through every phase
    kExitLoad = 1,     // the module library or the module cannot be loaded
    kExitUsage = 2,    // a bad command line or scenario
    kExitTimeout = 3,  // a phase was not confirmed, or the platform did not settle, in time
    kExitFatal = 4,    // the module stopped the process: a fatal assertion or an uncaught exception
    kExitHost = 5,     // the host itself failed (for example, no temporary ZYNROOT)
};

const char* const kExitCodes =
    "exit codes: 0 done; 1 the module library or the module cannot be loaded; 2 a bad command\n"
    "line or scenario; 3 a phase was not confirmed (or the platform did not settle) in time;\n"
    "4 the module stopped with a fatal assertion or an uncaught exception; 5 the host itself\n"
    "failed.\n";

// The command line's options: the name, the value's name (none for a switch) and the help text.
struct OptionSpec {
    const char* name;
    const char* value;
    const char* help;
};
const OptionSpec kOptions[] = {
    {"--scenario", "FILE", "scenario to run (default: the bundled default.json)"},
    {"--module-library", "PATH",
     "module library to load (default: the one installed beside the host, else the one built "
     "with it)"},
    {"--test-module", nullptr,
     "drive \"Pelk_X740SornWatcher Test Module\" instead of the production module"},
    {"--bytes", nullptr, "print every request's and reply's bytes as well (byte-exact output)"},
    {"--phase-timeout-ms", "N", "how long to wait for each phase's confirmation (default 10000)"},
    {"--trace-level", "N", "trace level 0 to 3 of the platform and the module (standard error)"},
    {"--help", nullptr, "this text (also -h)"},
};

std::string usage() {
    std::ostringstream out;
    out << "usage: sorn_host [options]   (an option's value also as --option=value)\n";
    for (const OptionSpec& option : kOptions) {
        std::string left = std::string("  ") + option.name;
        if (option.value != nullptr) {
            left += std::string(" ") + option.value;
        }
        out << left << std::string(left.size() < 26 ? 26 - left.size() : 1, ' ') << option.help
            << "\n";
    }
    out << "The scenario format, the step kinds and the output are described in " << kReference
        << ".\n"
        << kExitCodes;
    return out.str();
}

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
    bool bytes = false;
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
        // "--name=value" or "--name" (its value, if it takes one, the next argument).
        const std::size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        const std::string name = arg == "-h" ? "--help" : arg.substr(0, equals);
        const OptionSpec* known = nullptr;
        for (const OptionSpec& option : kOptions) {
            if (name == option.name) {
                known = &option;
            }
        }
        if (known == nullptr) {
            throw UsageError{"unknown option \"" + arg + "\""};
        }
        std::string value;
        if (known->value == nullptr) {
            if (equals != std::string::npos) {
                throw UsageError{name + " takes no value"};
            }
        } else if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            throw UsageError{name + " needs a value"};
        }
        if (name == "--scenario") {
            options.scenarioFile = value;
        } else if (name == "--module-library") {
            options.moduleLibrary = value;
        } else if (name == "--test-module") {
            options.testModule = true;
        } else if (name == "--bytes") {
            options.bytes = true;
        } else if (name == "--phase-timeout-ms") {
            options.phaseTimeoutMs = readIntOption(name, value, 1, 3600000);
        } else if (name == "--trace-level") {
            options.traceLevel = readIntOption(name, value, 0, 3);
        } else {
            options.help = true;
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

// Standard output, shared by the main thread and a fatal stop on any thread: every line goes
// out under its lock, complete. A stop holds the lock until the process ends, so nothing is
// printed after it.
class Output {
public:
    std::recursive_mutex& mutex() { return mMutex; }

    void line(const std::string& text) {
        std::lock_guard<std::recursive_mutex> lock(mMutex);
        std::cout << text << std::endl;
    }

private:
    std::recursive_mutex mMutex;
};

// The stream a step writes its own lines to: each line goes to standard output once complete
// (at std::endl), under the output's lock.
class StepLines : public std::stringbuf {
public:
    explicit StepLines(Output& output) : mOutput(output) {}

protected:
    int sync() override {
        std::lock_guard<std::recursive_mutex> lock(mOutput.mutex());
        std::cout << str() << std::flush;
        str("");
        return 0;
    }

private:
    Output& mOutput;
};

// The process's one fatal stop: what the module did up to it, the stop's code and text, the
// summary, then the exit code kExitFatal. The trace library's fatal handler and std::terminate
// (an exception nobody caught, on any thread) both end here; a plain function pointer is all
// std::terminate takes, hence the one process-wide instance.
class FatalStop {
public:
    // What to print before the stop line and after it (the run's report and summary); empty
    // until a run is under way.
    using Printer = std::function<void()>;

    explicit FatalStop(Output& output) : mOutput(output) {
        sCurrent = this;
        kel::testing::setFatalHandler([this](const kel::testing::FatalRecord& record) {
            stop("fatal " + std::to_string(record.code) + " in " +
                 std::filesystem::path(record.file).filename().string() + ": " + record.text);
        });
        std::set_terminate(&FatalStop::terminated);
    }
    ~FatalStop() {
        kel::testing::setFatalHandler({});
        sCurrent = nullptr;
    }
    FatalStop(const FatalStop&) = delete;
    FatalStop& operator=(const FatalStop&) = delete;

    // Runs before the process ends at a stop (the temporary ZYNROOT goes).
    void setCleanup(std::function<void()> cleanup) {
        std::lock_guard<std::recursive_mutex> lock(mOutput.mutex());
        mCleanup = std::move(cleanup);
    }

    void setPrinters(Printer before, Printer after) {
        std::lock_guard<std::recursive_mutex> lock(mOutput.mutex());
        mBefore = std::move(before);
        mAfter = std::move(after);
    }

    [[noreturn]] void stop(const std::string& line) {
        std::lock_guard<std::recursive_mutex> lock(mOutput.mutex());
        // A stop while the report of another one is printed (the report itself failing) adds
        // its own line only.
        if (!mStopping.exchange(true) && mBefore) {
            mBefore();
        }
        std::cout << line << std::endl;
        std::cerr << kProgram << ": " << line << std::endl;
        if (mAfter && !mAfterPrinted.exchange(true)) {
            mAfter();
        }
        std::cout.flush();
        if (mCleanup && !mCleanedUp.exchange(true)) {
            mCleanup();
        }
        std::_Exit(kExitFatal);
    }

private:
    [[noreturn]] static void terminated() {
        std::string what = "unknown exception";
        if (const std::exception_ptr exception = std::current_exception()) {
            try {
                std::rethrow_exception(exception);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
        }
        if (sCurrent != nullptr) {
            sCurrent->stop("fatal: uncaught exception: " + what);
        }
        std::cerr << kProgram << ": uncaught exception: " << what << std::endl;
        std::_Exit(kExitFatal);
    }

    static FatalStop* sCurrent;
    Output& mOutput;
    Printer mBefore;
    Printer mAfter;
    std::function<void()> mCleanup;
    std::atomic<bool> mStopping{false};
    std::atomic<bool> mCleanedUp{false};
    std::atomic<bool> mAfterPrinted{false};
};

FatalStop* FatalStop::sCurrent = nullptr;

// Runs the module through its phases and the scenario's steps, printing as it goes.
class Run {
public:
    Run(IModule& module, const std::string& moduleName, const Scenario& scenario,
        std::chrono::milliseconds timeout, bool bytes, Output& output, FatalStop& fatalStop)
        : mModule(module),
          mName(moduleName),
          mScenario(scenario),
          mTimeout(timeout),
          mOutput(output),
          mFatalStop(fatalStop),
          mReporter(std::cout, bytes) {
        mFatalStop.setPrinters([this] { mReporter.report(); }, [this] { summary(); });
    }
    ~Run() { mFatalStop.setPrinters({}, {}); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // False when a phase was not confirmed or the platform did not settle in time. The summary
    // ends the output either way.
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
        bool done = true;
        try {
            for (const PhaseCall& p : kPhases) {
                if (!phase(p.phase, p.call)) {
                    done = false;
                    break;
                }
                if (p.phase == Phase::Register) {
                    registerStatusClient();
                }
                if (!steps(phaseName(p.phase))) {
                    done = false;
                    break;
                }
            }
        } catch (const std::exception& e) {
            // The module's calls on the host's thread (a phase, a step's request) throw only on
            // a broken contract: the end of the run, like an exception on another thread.
            mFatalStop.stop("fatal: uncaught exception: " + std::string(e.what()));
        }
        summary();
        return done;
    }

private:
    static const char* phaseName(Phase phase) {
        return zyn::iface::hox2::testing::phaseName(phase);
    }

    void summary() {
        std::lock_guard<std::recursive_mutex> lock(mOutput.mutex());
        const bool initializes =
            std::any_of(mScenario.timeline.begin(), mScenario.timeline.end(),
                        [](const Step& step) { return step.kind == "initialize"; });
        printSummary(std::cout, mReporter.statusClient()->knowledge(),
                     !initializes ? InitializationOutcome::NotAsked
                     : mReporter.initializationClient()->initializationCompleted()
                         ? InitializationOutcome::Completed
                         : InitializationOutcome::NotCompleted);
        std::cout.flush();
    }

    bool phase(Phase phase, void (IModule::*call)()) {
        namespace ht = zyn::iface::hox2::testing;
        const char* name = phaseName(phase);
        mOutput.line(std::string("phase ") + name);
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
                mOutput.line(std::string("  ") + name + " not confirmed yet");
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
        mOutput.line(std::string("confirmed ") + name);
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
            mOutput.line("step " + std::to_string(step.index) + ": " + step.description);
            StepLines lines(mOutput);
            std::ostream out(&lines);
            StepContext context{out,
                                mReporter.initializationClient(),
                                mReporter.asyncResult(),
                                mReporter.completionLog(),
                                [this] {
                                    return phase(Phase::Disconnect, &IModule::disconnectModule) &&
                                           phase(Phase::Connect, &IModule::connectModule);
                                },
                                mReporter.rebootServer()};
            try {
                step.perform(context);
            } catch (...) {
                out.flush();  // the step's own lines first
                throw;
            }
            out.flush();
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
        std::lock_guard<std::recursive_mutex> lock(mOutput.mutex());
        mReporter.report();
        return true;
    }

    bool fail(const std::string& text) {
        mOutput.line(text);
        std::cerr << kProgram << ": " << text << std::endl;
        return false;
    }

    IModule& mModule;
    const std::string mName;
    const Scenario& mScenario;
    const std::chrono::milliseconds mTimeout;
    Output& mOutput;
    FatalStop& mFatalStop;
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
        std::cout << usage();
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

    Output output;
    FatalStop fatalStop(output);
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
        fatalStop.setCleanup([&zynRoot] { zynRoot.reset(); });
    }
    const std::string name = std::filesystem::path(scenarioName).filename().string();
    output.line("scenario " + name +
                (scenario.description.empty() ? "" : ": " + scenario.description));
    output.line("module " + moduleName);
    Run run(*module, moduleName, scenario, std::chrono::milliseconds(options.phaseTimeoutMs),
            options.bytes, output, fatalStop);
    return run.all() ? kExitOk : kExitTimeout;
}

}  // namespace
}  // namespace sornhost

int main(int argc, char** argv) {
    try {
        return sornhost::hostMain(argc, argv);
    } catch (const std::exception& e) {
        // The host's own failures (the module's end in the fatal stop): say so, do not abort.
        std::cerr << sornhost::kProgram << ": unexpected error: " << e.what() << std::endl;
        return sornhost::kExitHost;
    }
}
