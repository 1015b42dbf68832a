// Parts that outlive their container: open sessions and the connector keep parts alive after the
// container is gone, and whatever reaches them then must find no freed memory.
#include <atomic>
#include <thread>

#include "connector/testing.h"
#include "hox2/testing.h"
#include "hub/printerstatus.h"
#include "module/sornmodule.h"
#include "module_fixture.h"
#include "parts/identity/engineinfo.h"
#include "parts/pnp/sorn_pnp.h"
#include "systemconfig/testing.h"

namespace zyn::tamsel::pelk_davix::test {
namespace {

using PartLifetimeTest = PlatformTest;

TEST_F(PartLifetimeTest, PrinterStatusCallAfterTerminate_ReachesNoFreedContainer) {
    auto* module = registeredModule("Pelk_X740SornWatcher Module");
    // The controller side keeps the hub it was handed.
    std::shared_ptr<IPrinterStatus> hub = connector_testing::printerStatus();
    ASSERT_TRUE(hub);
    module->terminateModule();
    settle();

    // Terminate took the hub out of the connector; the controller's own reference still works.
    EXPECT_EQ(connector_testing::printerStatus(), nullptr);
    hub->pingFailed();
    hub->initialize(nullptr);
    settle();
    EXPECT_EQ(capture->tracesContaining("the container is gone").size(), 2u);
    EXPECT_EQ(capture->tracesContaining("the container is gone, pingFailed dropped").size(), 1u);
    EXPECT_EQ(capture->tracesContaining("the container is gone, initialize dropped").size(), 1u);
}

TEST_F(PartLifetimeTest, SessionLostAfterTheContainerIsGone_IsDroppedWithATrace) {
    auto sorn = std::make_shared<TestSorn<PrinterStatus, EngineInfo, SornPnP>>();
    sim::Engine::instance().setProductName("QRN L70");
    sim::Engine::instance().setAutoAnswer(false);
    connectPhase(*sorn);
    // The identity read is outstanding when the container goes; the open sessions keep the
    // parts.
    sim::Engine::instance().injectEvent(0x20, sim::words({1, 0}));
    settle();
    sorn.reset();

    sim::Engine::instance().fireDisconnected("PelkSornPnP");
    settle();
    EXPECT_EQ(capture->tracesContaining("the container is gone").size(), 1u);
    sim::Engine::instance().reset();  // closes the sessions the container left open
}

TEST_F(PartLifetimeTest, RelaysFromAnotherThreadWhileTheContainerIsDestroyed) {
    auto sorn = std::make_shared<TestSorn<PrinterStatus>>();
    std::shared_ptr<PrinterStatus> hub =
        std::dynamic_pointer_cast<PrinterStatus>(sorn->get(PrinterStatus::NAME));
    auto client = std::make_shared<StatusRecorder>("counter", sorn->getActiveObject());
    hub->registerClient("counter", client);
    settle();

    constexpr int kRelays = 2000;
    std::atomic<bool> started{false};
    std::thread relayer([&] {
        for (int i = 0; i < kRelays; ++i) {
            hub->coverStatusChanged(i % 2 == 0);
            if (i == 10) {
                started = true;
            }
        }
    });
    while (!started) {
        std::this_thread::yield();
    }
    sorn.reset();
    relayer.join();
    settle();
    // Every relay was posted on the hub's own active object and reached the client.
    EXPECT_EQ(client->entries().size(), static_cast<std::size_t>(kRelays));
}

TEST_F(PartLifetimeTest, DisconnectWithoutConnect_ClosesNothingAndConfirms) {
    auto sorn = std::make_shared<TestSorn<PrinterStatus, EngineInfo, SornPnP>>();
    bool confirmed = false;
    sorn->disconnectModule([&] { confirmed = true; });
    settle();
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(capture->tracesContaining("has no session to close").size(), 3u);
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
