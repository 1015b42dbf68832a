// Finisher (DFD) settings written from the remote-access side: the marker of every entry, the
// update's bytes, the registration from connect to disconnect, the reply outcomes.
#include "parts/settings/dfdsettings.h"
#include "connector/testing.h"
#include "module_fixture.h"

namespace zyn::tamsel::pelk_davix::test {
namespace {

class DFDSettingsTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        sorn = std::make_shared<TestSorn<DFDSettings>>();
        dfd = std::dynamic_pointer_cast<DFDSettings>(sorn->get(DFDSettings::NAME));
        sorn->connectModule([] {});
        settle();
    }
    void TearDown() override {
        if (sorn) {
            sorn->disconnectModule([] {});
            settle();
        }
        dfd.reset();
        sorn.reset();
        PlatformTest::TearDown();
    }
    // The bytes of the last update sent.
    static sim::Request lastRequest() { return sim::Engine::instance().requests().back(); }

    std::shared_ptr<TestSorn<DFDSettings>> sorn;
    std::shared_ptr<DFDSettings> dfd;
};

// Entry → marker, all 46 entries.
std::uint16_t expectedMarker(int entry) {
    if (entry == 0)
        return 0x0E;
    if (entry <= 36)
        return static_cast<std::uint16_t>(entry + 15);
    static const std::uint16_t kRest[] = {0x38, 0x36, 0x37, 0x35, 0x35, 0x35, 0x35, 0x3A, 0x39};
    return kRest[entry - 37];
}

TEST_F(DFDSettingsTest, EveryEntryWritesItsMarkerWithOneUpdate) {
    for (int entry = 0; entry <= 45; ++entry) {
        SCOPED_TRACE(entry);
        dfd->set(entry, 3);
        settle();
        const sim::Request request = lastRequest();
        const std::uint16_t marker = expectedMarker(entry);
        EXPECT_EQ(request.messageClass, 0x100);
        EXPECT_EQ(request.messageId, 0x3F1);
        EXPECT_EQ(request.size, 26u);
        EXPECT_EQ(request.bytes,
                  (sim::Bytes{0xFD, 0xFF, 6, 0, 4, 0, 0xE8, 0x03, static_cast<std::uint8_t>(marker),
                              0,    0,    0, 0, 0, 0, 0,    0xFE, 0xFF,
                              2,    0,    0, 0, 0, 0, 3,    0}));
        EXPECT_EQ(request.state, sim::RequestState::Answered);
    }
    EXPECT_EQ(sim::Engine::instance().requests().size(), 46u);
}

TEST_F(DFDSettingsTest, ValueIsWrittenAsItsLow16BitsAndTracedWhole) {
    dfd->set(5, 0x12345);
    settle();
    const sim::Request request = lastRequest();
    EXPECT_EQ(request.bytes[24], 0x45);
    EXPECT_EQ(request.bytes[25], 0x23);
    EXPECT_EQ(capture->tracesContaining("Sending update DFD:0x14 = 74565, payloadSize=26").size(),
              1u);
}

TEST_F(DFDSettingsTest, RegisteredFromConnectToDisconnect_ASetAfterDisconnectIsDropped) {
    EXPECT_EQ(connector_testing::dfdSettingsClient(), dfd);
    sorn->disconnectModule([] {});
    settle();
    EXPECT_EQ(connector_testing::dfdSettingsClient(), nullptr);
    const auto sent = sim::Engine::instance().requests().size();
    dfd->set(0, 1);
    settle();
    EXPECT_EQ(sim::Engine::instance().requests().size(), sent);
    EXPECT_EQ(capture->tracesContaining("No engine session: DFD entry 0 not written").size(), 1u);
    sorn.reset();
}

TEST_F(DFDSettingsTest, ReplyOutcomesAreOnlyTraced) {
    dfd->replyReceived(message(0x3F1, sim::words({0xFFFF, 0})));
    dfd->replyReceived(message(0x3F1, sim::words({0xFFF0, 2})));
    dfd->replyReceived(message(0x3F1, sim::words({0xFFF0})));
    EXPECT_EQ(capture->tracesContaining("Set result: Marker=0xffff size=0: OK").size(), 1u);
    EXPECT_EQ(capture->tracesContaining("Set result: Marker=0xfff0 size=2: FAILED").size(), 1u);
    // Decided on the marker alone: a reply that ends after it traces size 0.
    EXPECT_EQ(capture->tracesContaining("Set result: Marker=0xfff0 size=0: FAILED").size(), 1u);
}

using DFDSettingsDeathTest = DFDSettingsTest;

TEST_F(DFDSettingsDeathTest, InvalidEntriesAndMarkersAreFatal) {
    EXPECT_DEATH(dfd->set(46, 0), "11504.*Invalid entry 46");
    EXPECT_DEATH(dfd->set(-1, 0), "11504.*Invalid entry -1");
    EXPECT_DEATH(dfd->replyReceived(message(0x3F1, sim::words({0xFFF1, 0}))),
                 "11504.*Unexpected return marker 0xfff1");
    EXPECT_DEATH(dfd->replyReceived(message(0x3F1, {})), "11504.*Setting reply too short: 0 bytes");
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
