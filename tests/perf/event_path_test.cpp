// The heap cost of the toner path, end to end: an event injected into the simulated engine, its
// delivery on the engine library's thread, the wait conditions' handler, the re-post to the
// active object, the body behind plug and play, the connector's replacement level and the
// printer-status hub to a status client. Counted by this binary's own operator new
// (heap_counter.cpp), at the controller's trace level (warnings only).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iostream>
#include <vector>

#include "heap_counter.h"
#include "hub/printerstatus.h"
#include "module_fixture.h"
#include "parts/consumables/sorn_waitconditions.h"
#include "parts/identity/engineinfo.h"
#include "parts/pnp/sorn_pnp.h"
#include "systemconfig/testing.h"

namespace zyn::tamsel::pelk_davix::test {
namespace {

namespace sct = zyn::iface::systemconfig::testing;
namespace heap = zyn::test_support::heap;
using sim::Bytes;

// Counts the toner reports it hears and keeps the last level; takes nothing from the heap.
class CountingClient : public IPrinterStatusClient {
public:
    void consumableStateChanged(const std::string& module, pelki::Consumable,
                                const pelki::ConsumableStateInfo& info) override {
        if (module.empty()) {
            mLastLevel.store(info.getLevel(), std::memory_order_relaxed);
            mReports.fetch_add(1, std::memory_order_relaxed);
        }
    }
    std::uint64_t reports() const { return mReports.load(); }
    int lastLevel() const { return mLastLevel.load(); }

private:
    std::atomic<std::uint64_t> mReports{0};
    std::atomic<int> mLastLevel{-1};
};

using TonerSorn = TestSorn<PrinterStatus, EngineInfo, SornPnP, SornWaitConditions>;

// The four toner bottles' sub-units.
const std::uint32_t kToners[] = {0x231, 0x232, 0x233, 0x234};

class EventPathTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        kel::testing::setTraceLevel(1);  // the controller's default: warnings only
        auto& engine = sim::Engine::instance();
        engine.setProductName("QRN L70");
        engine.setSetting({0x4}, Bytes{0, 0, 'A', 'B', '1', '2', '3', '4', '5', '6'});
        engine.setSetting({0x1, 0x5, 0x2, 0x3B}, sim::words({0}));
        sct::setOptionSpecs({{"X740", 0, {"X740_toner"}, {0, 1, 2, 3}}});
        // Every toner event's payload, made before anything is counted: the current amount
        // runs through 0 to 99 of 100, so that levels change from event to event.
        for (std::uint16_t current = 0; current < 100; ++current) {
            mPayloads.push_back(sim::wordsAt(8, {{0, current}, {1, 100}, {2, 1}}));
        }

        // Connected, prepared and through plug and play, with the client registered.
        sorn = std::make_shared<TonerSorn>();
        std::dynamic_pointer_cast<PrinterStatus>(sorn->get(PrinterStatus::NAME))
            ->registerClient("counting", client);
        connectPhase(*sorn);
        sorn->prepareModule([] {});
        settle();
        engine.injectEvent(0x20, sim::wordsAt(4, {{0, 1}}));  // the engine's status complete
        const auto pnp = std::dynamic_pointer_cast<SornPnP>(sorn->get(SornPnP::NAME));
        pnp->configureEngine([] {});
        settle();
        bool done = false;
        runOnActiveObject(sorn->getActiveObject(), [&] { done = pnp->isPlugAndPlayDone(); });
        ASSERT_TRUE(done);
    }

    void TearDown() override {
        disconnectPhase(*sorn);
        sorn.reset();
        PlatformTest::TearDown();
    }

    // `count` toner events back to back, round the four toners, then until the platform is
    // quiet; checks that every one reached the client.
    void drive(std::size_t count) {
        const std::uint64_t before = client->reports();
        auto& engine = sim::Engine::instance();
        for (std::size_t i = 0; i < count; ++i, ++mNext) {
            engine.injectEvent(kToners[mNext % 4], mPayloads[(mNext / 4) % mPayloads.size()]);
        }
        settle();
        ASSERT_GE(client->reports() - before, count);
    }

    std::shared_ptr<TonerSorn> sorn;
    const std::shared_ptr<CountingClient> client = std::make_shared<CountingClient>();
    std::vector<Bytes> mPayloads;
    std::size_t mNext = 0;  // events driven so far
};

// Events back to back: enough that the queues between the threads have grown to what a burst
// needs, and the connector's record is full, before anything is counted.
constexpr std::size_t kBurst = 1000;
constexpr std::size_t kWarmUp = 5 * kBurst;

double allocationsPerEvent(const heap::Snapshot& before, const heap::Snapshot& after,
                           std::size_t events) {
    return static_cast<double>(after.allocations - before.allocations) /
           static_cast<double>(events);
}

TEST_F(EventPathTest, TonerEvent_TakesAtMostTwoHeapBlocksEndToEnd) {
    drive(kWarmUp);
    // One event at a time, each until the platform is quiet.
    constexpr std::size_t kSingles = 1000;
    const heap::Snapshot before = heap::now();
    for (std::size_t i = 0; i < kSingles; ++i) {
        drive(1);
    }
    const double single = allocationsPerEvent(before, heap::now(), kSingles);

    // Bursts: a queue may still grow by one step in a burst that finds it fuller than ever
    // before, so the typical burst is the measure.
    std::vector<double> bursts;
    for (int i = 0; i < 10; ++i) {
        const heap::Snapshot start = heap::now();
        drive(kBurst);
        bursts.push_back(allocationsPerEvent(start, heap::now(), kBurst));
    }
    std::sort(bursts.begin(), bursts.end());
    const double burst = bursts[bursts.size() / 2];

    std::cout << "heap allocations per toner event: " << single << " one at a time, " << burst
              << " in the median burst of " << kBurst << " (" << bursts.front() << " to "
              << bursts.back() << ")" << std::endl;
    RecordProperty("allocations_per_single_event", std::to_string(single));
    RecordProperty("allocations_per_event_in_a_burst", std::to_string(burst));
    // The engine's message and its payload; nothing on the way takes a block of its own.
    EXPECT_LE(single, 2.0);
    EXPECT_LE(burst, 2.0);
    // The last event, the 16000th, carries 99 of 100.
    EXPECT_EQ(client->lastLevel(), 99);
}

TEST_F(EventPathTest, HeapStaysFlatOver100000TonerEvents) {
    drive(kWarmUp);
    const heap::Snapshot start = heap::now();
    heap::Snapshot half{};
    constexpr std::size_t kEvents = 100000;
    for (std::size_t i = 0; i < kEvents / kBurst; ++i) {
        drive(kBurst);
        if (i + 1 == kEvents / kBurst / 2) {
            half = heap::now();
        }
    }
    const heap::Snapshot end = heap::now();
    std::cout << "live heap: " << start.liveBytes << " bytes in " << start.liveBlocks
              << " blocks at the start, " << half.liveBytes << " in " << half.liveBlocks
              << " after 50000 events, " << end.liveBytes << " in " << end.liveBlocks
              << " after 100000" << std::endl;
    // What an event left behind would grow with their number: a block an event is 100000 blocks.
    // The queues between the threads keep their capacity and may still grow, by a few doubling
    // steps in all, to what one burst needs: that changes the bytes, not the count of blocks.
    constexpr std::int64_t kBlockSlack = 16;
    constexpr std::int64_t kQueueBytes = 512 * 1024;
    EXPECT_LE(half.liveBlocks - start.liveBlocks, kBlockSlack);
    EXPECT_LE(end.liveBlocks - half.liveBlocks, kBlockSlack);
    EXPECT_LE(end.liveBytes - start.liveBytes, kQueueBytes);
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
