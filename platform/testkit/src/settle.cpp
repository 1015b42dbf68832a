#include "testkit/settle.h"

#include "ao/testing.h"
#include "sorni/engine.h"

namespace zyn::testkit {

bool settle(std::chrono::milliseconds timeout) {
    namespace aot = zyn::iface::ao::testing;
    auto& engine = zyn::iface::sorni::sim::Engine::instance();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Quiet means: both idle at the end, and no post or delivery queued meanwhile. Work in
        // flight at the start has then finished without producing more.
        const auto before = aot::postCount() + engine.deliveryCount();
        const auto left = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        };
        if (!aot::waitUntilIdle(left()) || !engine.waitUntilIdle(left()) ||
            !aot::waitUntilIdle(left())) {
            return false;
        }
        if (aot::pendingJobs() == 0 && engine.pendingDeliveries() == 0 &&
            before == aot::postCount() + engine.deliveryCount()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
    }
}

}  // namespace zyn::testkit
