// Both modules, all their parts, through the whole life cycle while the engine fails every
// request, and while the session is lost in the middle of each phase: nothing stops the
// process, and every phase is still confirmed.
#include <atomic>
#include <filesystem>

#include "connector/testing.h"
#include "controller/iprinterstatus.h"
#include "hox2/testing.h"
#include "module/sornmodule.h"
#include "module_fixture.h"
#include "temp_root.h"

extern "C" zyn::iface::hox2::IModule* GetHox2Module(const std::string& name);

namespace zyn::tamsel::pelk_davix::test {
namespace {

namespace hox2t = zyn::iface::hox2::testing;
using zyn::testsupport::ScopedEnv;
using zyn::testsupport::TempRoot;

// Counts what the hub tells the controller's initialization client.
struct InitializationCounter : IPrinterInitializationClient {
    std::atomic<int> completed{0};
    void unconfigurationComplete() override {}
    void initializationComplete() override { ++completed; }
};

const char* const kModules[] = {"Pelk_X740SornWatcher Module", "Pelk_X740SornWatcher Test Module"};

class ModuleFaultsTest : public PlatformTest, public ::testing::WithParamInterface<const char*> {
protected:
    sim::Engine& engine() { return sim::Engine::instance(); }

    // Fails every request the engine holds, until the module sends no more.
    void failEverything() {
        for (int round = 0; round < 100; ++round) {
            settle();
            const auto pending = engine().pendingRequests();
            if (pending.empty()) {
                return;
            }
            for (const auto& request : pending) {
                engine().fail(request.seq);
            }
        }
        FAIL() << "the module kept sending requests";
    }

    void confirmed(hox2t::Phase phase) {
        ASSERT_TRUE(hox2t::waitForConfirmation(GetParam(), phase, 1, std::chrono::seconds(10)))
            << hox2t::phaseName(phase);
    }

    // The engine's start-up, with every event that makes the parts send requests.
    void engineStarts() {
        engine().fireConnecting(sorni::ConnectionStatus::Synchronizing);
        engine().fireConnected(sorni::ConnectionMode::Normal);
        engine().fireVersionsAvailable(true);
        engine().injectEvent(0x20, sim::words({1, 0}));
    }

    TempRoot root;
    ScopedEnv zynRoot{"ZYNROOT", root.path().c_str()};
};

TEST_P(ModuleFaultsTest, EveryRequestFails_EveryPhaseIsStillConfirmed) {
    engine().setAutoAnswer(false);
    auto* module = GetHox2Module(GetParam());
    module->initModule();
    module->registerModule();
    confirmed(hox2t::Phase::Register);
    module->connectModule();
    failEverything();
    confirmed(hox2t::Phase::Connect);

    engineStarts();
    failEverything();
    auto hub = connector_testing::printerStatus();
    ASSERT_TRUE(hub);
    auto initialization = std::make_shared<InitializationCounter>();
    hub->initialize(initialization);
    failEverything();
    // The identity read failed: plug and play aborts and the initialization is confirmed once.
    EXPECT_EQ(initialization->completed.load(), 1);

    module->prepareModule();
    failEverything();
    confirmed(hox2t::Phase::Prepare);
    module->stopModule();
    failEverything();
    confirmed(hox2t::Phase::Stop);
    module->disconnectModule();
    failEverything();
    confirmed(hox2t::Phase::Disconnect);
    module->terminateModule();
    settle();
}

TEST_P(ModuleFaultsTest, SessionLostInTheMiddleOfEachPhase_EveryPhaseIsStillConfirmed) {
    auto* module = GetHox2Module(GetParam());
    module->initModule();
    auto container = dynamic_cast<SornModule*>(module)->getContainer();
    ASSERT_TRUE(container);
    const auto activeObject = container->getActiveObject();
    container.reset();

    // Each phase is queued behind a hold; the session is lost before the phase runs and again
    // while its work is under way.
    const std::pair<void (zyn::iface::hox2::IModule::*)(), hox2t::Phase> phases[] = {
        {&zyn::iface::hox2::IModule::registerModule, hox2t::Phase::Register},
        {&zyn::iface::hox2::IModule::connectModule, hox2t::Phase::Connect},
        {&zyn::iface::hox2::IModule::prepareModule, hox2t::Phase::Prepare},
        {&zyn::iface::hox2::IModule::stopModule, hox2t::Phase::Stop},
        {&zyn::iface::hox2::IModule::disconnectModule, hox2t::Phase::Disconnect},
    };
    for (const auto& phase : phases) {
        {
            zyn::iface::ao::testing::Hold hold(activeObject);
            (module->*phase.first)();
            engine().fireDisconnected();
            ASSERT_TRUE(engine().waitUntilIdle());
        }
        engine().fireDisconnected();
        if (phase.second == hox2t::Phase::Connect) {
            engineStarts();
        }
        settle();
        confirmed(phase.second);
    }
    module->terminateModule();
    settle();
}

INSTANTIATE_TEST_SUITE_P(BothModules, ModuleFaultsTest, ::testing::ValuesIn(kModules),
                         [](const auto& info) {
                             return std::string(info.index == 0 ? "Production" : "Test");
                         });

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
