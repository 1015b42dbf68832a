// Shared pieces of the module tests: the platform fixture and recorders of tests/support, a
// container of chosen parts, a fake engine message.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "hox2/module.h"
#include "hox2/testing.h"
#include "module/sorn.h"
#include "platform_fixture.h"
#include "recorders.h"
#include "sorni/engine.h"
#include "sorni/message.h"
#include "sorni/sorni.h"

extern "C" zyn::iface::hox2::IModule* GetHox2Module(const std::string& name);

namespace zyn::tamsel::pelk_davix::test {

namespace sim = zyn::iface::sorni::sim;

// The fixture and the recorders are the shared ones (tests/support).
using test_support::EventLog;
using test_support::Leftover;
using test_support::PlatformTest;
using test_support::StatusRecorder;

// A container without the common parts, holding only the parts a test names, added in the
// order given.
template <typename... Parts>
class TestSorn final : public Sorn {
public:
    TestSorn() : Sorn(NoCommonParts{}) { (addPart<Parts>(), ...); }
};
using BareSorn = TestSorn<>;

// An engine message made by the test.
using FakeMessage = sim::TestMessage;

inline std::shared_ptr<FakeMessage> message(std::uint32_t id, const std::vector<std::uint8_t>& b) {
    return std::make_shared<FakeMessage>(id, b);
}

// The module object `name`, initialized and registered through the exported entry as the host
// drives it: the connector then holds its hubs. The test fails when register is not confirmed.
inline zyn::iface::hox2::IModule* registeredModule(const std::string& name) {
    namespace hox2t = zyn::iface::hox2::testing;
    auto* module = GetHox2Module(name);
    module->initModule();
    module->registerModule();
    EXPECT_TRUE(
        hox2t::waitForConfirmation(name, hox2t::Phase::Register, 1, std::chrono::seconds(10)));
    return module;
}

// Runs `f` on the thread of `activeObject` and waits for it.
inline void runOnActiveObject(const std::shared_ptr<zyn::iface::ao::IActiveObject>& activeObject,
                              const std::function<void()>& f) {
    std::promise<void> done;
    activeObject->post([&] {
        f();
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace zyn::tamsel::pelk_davix::test
