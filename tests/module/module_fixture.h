// Shared pieces of the module tests: a platform fixture, a fake engine message, probe parts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ao/testing.h"
#include "connector/testing.h"
#include "kel/testing.h"
#include "sorn.h"
#include "sorni/engine.h"
#include "sorni/sorni.h"
#include "testkit/settle.h"
#include "timeservice/testing.h"

namespace zyn::tamsel::pelk_davix::test {

namespace sim = zyn::iface::sorni::sim;

// Sets up the platform in one order and checks on tear-down that nothing is left running.
class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        kel::testing::setTraceLevel(3);
        sim::Engine::instance().reset();
        connector_testing::reset();
        zyn::iface::timeservice::testing::useManualClock(true);
        zyn::iface::timeservice::testing::resetHistory();
        capture = std::make_unique<kel::testing::Capture>();
    }

    void TearDown() override {
        EXPECT_TRUE(zyn::testkit::settle()) << "platform did not settle";
        EXPECT_EQ(zyn::iface::ao::testing::pendingJobs(), 0u);
        capture.reset();
        connector_testing::reset();
        sim::Engine::instance().reset();
    }

    void settle() { ASSERT_TRUE(zyn::testkit::settle()); }

    // Runs a container's connect or disconnect phase and waits until the platform is quiet.
    void connectPhase(Sorn& sorn) {
        sorn.connectModule([] {});
        settle();
    }
    void disconnectPhase(Sorn& sorn) {
        sorn.disconnectModule([] {});
        settle();
    }

    std::unique_ptr<kel::testing::Capture> capture;
};

// A container without the common parts, holding only the parts a test names, added in the
// order given.
template <typename... Parts>
class TestSorn final : public Sorn {
public:
    TestSorn() : Sorn(NoCommonParts{}) { (addPart<Parts>(), ...); }
};
using BareSorn = TestSorn<>;

// An engine message made by the test.
class FakeMessage : public zyn::iface::sorni::IMessage {
public:
    FakeMessage(std::uint32_t id, const std::vector<std::uint8_t>& bytes)
        : mId(id), mSize(static_cast<std::uint32_t>(bytes.size())), mData((bytes.size() + 3) / 4) {
        if (!bytes.empty()) {
            std::memcpy(mData.data(), bytes.data(), bytes.size());
        }
    }
    std::uint32_t getId() const override { return mId; }
    const zyn::iface::sorni::Payload& getData(std::uint32_t& size) const override {
        size = mSize;
        return mData;
    }

private:
    std::uint32_t mId;
    std::uint32_t mSize;
    zyn::iface::sorni::Payload mData;
};

inline std::shared_ptr<FakeMessage> message(std::uint32_t id, const std::vector<std::uint8_t>& b) {
    return std::make_shared<FakeMessage>(id, b);
}

// An ordered record that several threads append to.
class EventLog {
public:
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries.push_back(entry);
    }
    std::vector<std::string> entries() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEntries;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries.clear();
    }

private:
    mutable std::mutex mMutex;
    std::vector<std::string> mEntries;
};

}  // namespace zyn::tamsel::pelk_davix::test
