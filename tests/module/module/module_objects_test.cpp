// The module objects and the exported entry.
#include <algorithm>

#include "frame/part_names.h"
#include "hox2/testing.h"
#include "module/part_list.h"
#include "module/sornmodule.h"
#include "module_fixture.h"

// Drives the two module objects as a host would, through the exported lookup by name, and checks
// what each phase leaves behind. Init makes the container and confirms before it returns, and
// terminate confirms at once and lets the container go. The phases between are confirmed later, so
// the life-cycle test waits for one before it starts the next. The last test needs no module
// object: it reads the part tables directly.
extern "C" zyn::iface::hox2::IModule* GetHox2Module(const std::string& name);

namespace zyn::tamsel::pelk_davix::test {
namespace {

using zyn::iface::hox2::testing::confirmations;
using zyn::iface::hox2::testing::Phase;
using zyn::iface::hox2::testing::waitForConfirmation;

class ModuleObjectsTest : public PlatformTest {
protected:
    // A fatal assertion returns only from this helper, so after a timeout the calling test still
    // runs its remaining phases.
    void waitFor(const std::string& name, Phase phase) {
        ASSERT_TRUE(waitForConfirmation(name, phase, 1, std::chrono::seconds(10)))
            << zyn::iface::hox2::testing::phaseName(phase);
    }
};

TEST_F(ModuleObjectsTest, BothModulesAreRegisteredByNameFromLoad) {
    auto* production = GetHox2Module("Pelk_X740SornWatcher Module");
    auto* test = GetHox2Module("Pelk_X740SornWatcher Test Module");
    EXPECT_NE(dynamic_cast<SornX740Module*>(production), nullptr);
    EXPECT_NE(dynamic_cast<SornX740TestModule*>(test), nullptr);
    // The name has to match in full: the common beginning of both names finds no module and gives
    // null.
    EXPECT_EQ(GetHox2Module("Pelk_X740SornWatcher"), nullptr);
    // Nothing is created before init.
    EXPECT_EQ(dynamic_cast<SornModule*>(production)->getContainer(), nullptr);
}

TEST_F(ModuleObjectsTest, WholeLifeCycleIsConfirmedPhaseByPhase) {
    const std::string name = "Pelk_X740SornWatcher Module";
    auto* module = GetHox2Module(name);
    module->initModule();
    // Init is confirmed on the calling thread, before it returns.
    EXPECT_EQ(confirmations(name, Phase::Init), 1);
    // This local reference keeps the container alive past terminate, so the later null check shows
    // only that the module let go of its own reference.
    const auto container = dynamic_cast<SornModule*>(module)->getContainer();
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(IPelkDavixConnector::getConnector()->getPartCount(),
              static_cast<int>(container->partNames().size()));

    module->registerModule();
    waitFor(name, Phase::Register);
    module->connectModule();
    waitFor(name, Phase::Connect);
    EXPECT_EQ(sim::Engine::instance().connectCount(), 1);
    module->prepareModule();
    waitFor(name, Phase::Prepare);
    module->stopModule();
    waitFor(name, Phase::Stop);
    module->disconnectModule();
    waitFor(name, Phase::Disconnect);
    module->terminateModule();
    EXPECT_EQ(confirmations(name, Phase::Terminate), 1);
    EXPECT_EQ(dynamic_cast<SornModule*>(module)->getContainer(), nullptr);
    settle();
    // The waits above ask for one confirmation. Counting again after everything has settled would
    // also catch a phase that is confirmed a second time, late.
    for (Phase p : {Phase::Init, Phase::Register, Phase::Connect, Phase::Prepare, Phase::Stop,
                    Phase::Disconnect, Phase::Terminate}) {
        EXPECT_EQ(confirmations(name, p), 1) << zyn::iface::hox2::testing::phaseName(p);
    }
}

TEST_F(ModuleObjectsTest, TerminateConfirmsAtOnceAfterAnUnconfirmedPhase) {
    const std::string name = "Pelk_X740SornWatcher Test Module";
    auto* module = GetHox2Module(name);
    module->initModule();
    auto container = dynamic_cast<SornModule*>(module)->getContainer();
    // Hold the active object so the register phase cannot be confirmed yet.
    zyn::iface::ao::testing::Hold hold(container->getActiveObject());
    module->registerModule();
    // The test gives up its own reference first, so it does not keep the container alive through
    // terminate.
    container.reset();
    module->terminateModule();
    EXPECT_EQ(confirmations(name, Phase::Terminate), 1);
    EXPECT_EQ(confirmations(name, Phase::Register), 0);
    EXPECT_EQ(dynamic_cast<SornModule*>(module)->getContainer(), nullptr);
    // The held register work may run only now, after terminate; settling lets it finish inside the
    // test.
    hold.release();
    settle();
}

TEST_F(ModuleObjectsTest, SecondInitCreatesAFreshContainer) {
    const std::string name = "Pelk_X740SornWatcher Test Module";
    auto* module = GetHox2Module(name);
    module->initModule();
    // A weak reference, because a shared one would keep the first container alive and expired()
    // could not become true.
    std::weak_ptr<Sorn> first = dynamic_cast<SornModule*>(module)->getContainer();
    module->initModule();
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(confirmations(name, Phase::Init), 2);
    module->terminateModule();
}

TEST(ModulePartTables, OnlyTheProductionModuleHasTheFtpServerStarter) {
    // Entries are matched by the address of the name constant, not by its text.
    const auto holds = [](const PartList& parts) {
        return std::any_of(parts.begin(), parts.end(), [](const PartEntry& entry) {
            return entry.name == &part_name::FtpServerStarter;
        });
    };
    EXPECT_TRUE(holds(kX740ModuleParts));
    EXPECT_FALSE(holds(kX740TestModuleParts));
    EXPECT_FALSE(holds(kCommonParts));
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
