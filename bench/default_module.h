// The production module in the default scenario (scenarios/default.json, as the host program
// bundles it): the stand-ins set up from the scenario's engine, settings, system configuration
// and controller services, then the module driven through its phases, each confirmed and the
// platform settled after it, with the scenario's timeline steps where they belong (the engine's
// connection reports and plug and play's events after connect, and the initialization). The
// engine answers every setting request at once. Used by the benchmarks that need the real module.
#pragma once

#include <chrono>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "clients.h"
#include "clock/testing.h"
#include "connector/testing.h"
#include "hox2/module.h"
#include "hox2/testing.h"
#include "pelki/testing.h"
#include "scenario.h"
#include "sorni/engine.h"
#include "systemconfig/testing.h"
#include "tavi/testing.h"
#include "testkit/settle.h"
#include "timeservice/testing.h"
#include "uqi/testing.h"

extern "C" zyn::iface::hox2::IModule* GetHox2Module(const std::string& name);

namespace bench {

class DefaultModule {
public:
    using Phase = zyn::iface::hox2::testing::Phase;
    using IModule = zyn::iface::hox2::IModule;

    static constexpr const char* kName = "Pelk_X740SornWatcher Module";

    DefaultModule()
        : mScenario(sornhost::parseScenario(sornhost::kDefaultScenarioText)),
          mModule(*GetHox2Module(kName)) {}

    // What a benchmark adds to the scenario's system configuration, which lists its options by
    // name only (no consumables, no output trays).
    struct Additions {
        bool engineToners = false;  // the "X740" option is the engine (kind 0) with its 4 toners
        std::string outputTray;     // an output tray of this internal name, capacity 250
    };

    // Resets every stand-in and sets it up as the scenario says, with `additions`.
    void preparePlatform() { preparePlatform(Additions()); }
    void preparePlatform(const Additions& additions) {
        namespace st = zyn::iface::systemconfig::testing;
        mInitialized = false;
        zyn::iface::hox2::testing::resetConfirmations();
        zyn::tamsel::pelk_davix::connector_testing::reset();
        zyn::iface::timeservice::testing::useManualClock(true);
        zyn::iface::timeservice::testing::resetHistory();
        zyn::iface::pelki::testing::reset();
        st::reset();
        if (const auto& config = mScenario.systemConfig) {
            std::vector<st::OptionSpec> options = config->options;
            for (st::OptionSpec& option : options) {
                if (additions.engineToners && option.name == "X740") {
                    option.kind = 0;
                    option.consumables = {0, 1, 2, 3};
                }
            }
            st::setOptionSpecs(options);
            for (const auto& [name, capacity] : config->outputTrays) {
                st::setOutputTray(name, capacity);
            }
            if (config->memorySize) {
                st::setMemorySize(*config->memorySize);
            }
            if (config->traySelection) {
                st::setTraySelection(*config->traySelection);
            }
        }
        if (!additions.outputTray.empty()) {
            st::setOutputTray(additions.outputTray, 250);
        }
        zyn::iface::clock::testing::fix(2026, 12, 19, 13, 45, 7);
        auto& engine = zyn::iface::sorni::sim::Engine::instance();
        engine.reset();
        if (mScenario.productName) {
            engine.setProductName(*mScenario.productName);
        }
        if (mScenario.speeds) {
            engine.setSpeedInfo(*mScenario.speeds);
        }
        engine.setAutoAnswer(mScenario.autoAnswer.value_or(true));
        for (const auto& setting : mScenario.settings) {
            engine.setSetting(setting.address, setting.value);
            engine.setSettingRule(setting.address, setting.rule);
        }
        zyn::iface::tavi::testing::reset();
        zyn::iface::uqi::testing::reset();
        zyn::iface::tavi::testing::setServiceAutoConfirm(
            mScenario.serviceAutoConfirm.value_or(true));
    }

    // One phase, confirmed, then the platform settled, then the timeline steps after it, each
    // settled. False when something was not confirmed or did not settle in time.
    bool phase(Phase phase) {
        namespace ht = zyn::iface::hox2::testing;
        const int before = ht::confirmations(kName, phase);
        (mModule.*call(phase))();
        if (!ht::waitForConfirmation(kName, phase, before + 1, std::chrono::seconds(10)) ||
            !zyn::testkit::settle()) {
            return false;
        }
        for (const sornhost::Step& step : mScenario.timeline) {
            if (step.after != ht::phaseName(phase)) {
                continue;
            }
            sornhost::StepContext context{mOut,         mInitialization,      mAsyncResult,
                                          mCompletions, [] { return false; }, mRebootServer};
            step.perform(context);
            if (context.failed || !zyn::testkit::settle()) {
                return false;
            }
        }
        forgetRecords();
        return true;
    }

    // The phases from `first` to `last`, in life-cycle order.
    bool phases(Phase first, Phase last) {
        for (int p = static_cast<int>(first); p <= static_cast<int>(last); ++p) {
            if (!phase(static_cast<Phase>(p))) {
                return false;
            }
        }
        return true;
    }

    // Whether the host's initialization client heard "initialization complete" since the last
    // preparePlatform.
    bool initializationCompleted() const { return mInitialized; }

private:
    // What the steps printed and the recorders heard is not looked at: dropped, so that the
    // process does not grow from run to run.
    void forgetRecords() {
        mOut.str("");
        for (const std::string& line : mInitialization->take()) {
            mInitialized = mInitialized || line == "initialization complete";
        }
        mAsyncResult->take();
        mCompletions->take();
        mRebootServer->take();
    }

    static void (IModule::*call(Phase phase))() {
        switch (phase) {
            case Phase::Init:
                return &IModule::initModule;
            case Phase::Register:
                return &IModule::registerModule;
            case Phase::Connect:
                return &IModule::connectModule;
            case Phase::Prepare:
                return &IModule::prepareModule;
            case Phase::Stop:
                return &IModule::stopModule;
            case Phase::Disconnect:
                return &IModule::disconnectModule;
            case Phase::Terminate:
                break;
        }
        return &IModule::terminateModule;
    }

    const sornhost::Scenario mScenario;
    IModule& mModule;
    std::ostringstream mOut;  // what the steps print: not needed here
    const std::shared_ptr<sornhost::InitializationRecorder> mInitialization =
        std::make_shared<sornhost::InitializationRecorder>();
    const std::shared_ptr<sornhost::AsyncResultRecorder> mAsyncResult =
        std::make_shared<sornhost::AsyncResultRecorder>();
    const std::shared_ptr<sornhost::LineLog> mCompletions = std::make_shared<sornhost::LineLog>();
    const std::shared_ptr<sornhost::RebootServerRecorder> mRebootServer =
        std::make_shared<sornhost::RebootServerRecorder>();
    bool mInitialized = false;
};

}  // namespace bench
