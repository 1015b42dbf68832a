// The credit-card reader: the state reported at session open, changes once each, the protocol
// violations of its event.
#include "parts/service/sorn_ccd.h"
#include "hub/printerstatus.h"
#include "module_fixture.h"

namespace zyn::tamsel::pelk_davix::test {
namespace {

class SornCcdTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        sorn = std::make_shared<TestSorn<PrinterStatus, SornCcd>>();
        ccd = std::dynamic_pointer_cast<SornCcd>(sorn->get(SornCcd::NAME));
        recorder = std::make_shared<StatusRecorder>("recorder", sorn->getActiveObject());
        auto hub = std::dynamic_pointer_cast<PrinterStatus>(sorn->get(PrinterStatus::NAME));
        hub->registerClient("recorder", recorder);
        connectPhase(*sorn);
    }
    void TearDown() override {
        disconnectPhase(*sorn);
        ccd.reset();
        sorn.reset();
        PlatformTest::TearDown();
    }
    // A card event: word 0 says whether a card is present; word 1 is not read.
    void card(std::uint16_t word0, std::uint16_t word1 = 0) {
        sim::Engine::instance().injectEvent(0x601, sim::words({word0, word1}));
        settle();
    }

    std::shared_ptr<TestSorn<PrinterStatus, SornCcd>> sorn;
    std::shared_ptr<SornCcd> ccd;
    std::shared_ptr<StatusRecorder> recorder;
};

TEST_F(SornCcdTest, SessionOpenReportsUnknownThenEachChangeOnce) {
    for (const auto& session : sim::Engine::instance().sessions()) {
        if (session.name == "PelkSornCcd" && session.open) {
            EXPECT_EQ(session.subUnits, (std::vector<std::uint32_t>{0x601}));
        }
    }
    card(5);
    card(0);
    card(0);
    card(1);
    // Both bytes of word 0 count, and only they: a card in the high byte alone, none with only
    // word 1 set.
    card(0, 0xFFFF);
    card(0x0100);
    card(0, 1);
    EXPECT_EQ(recorder->texts(),
              (std::vector<std::string>{"ccdStatusChanged(unknown)", "ccdStatusChanged(yes)",
                                        "ccdStatusChanged(no)", "ccdStatusChanged(yes)",
                                        "ccdStatusChanged(no)", "ccdStatusChanged(yes)",
                                        "ccdStatusChanged(no)"}));
}

TEST_F(SornCcdTest, ReconnectReportsUnknownAndACardStillPresentAgain) {
    card(1);
    disconnectPhase(*sorn);
    connectPhase(*sorn);
    card(1);
    EXPECT_EQ(recorder->texts(),
              (std::vector<std::string>{"ccdStatusChanged(unknown)", "ccdStatusChanged(yes)",
                                        "ccdStatusChanged(unknown)", "ccdStatusChanged(yes)"}));
}

using SornCcdDeathTest = SornCcdTest;

TEST_F(SornCcdDeathTest, ProtocolViolationsAreFatal) {
    EXPECT_DEATH(
        {
            ccd->eventCcd(message(0x601, sim::Bytes(6, 0)));
            zyn::testkit::settle();
        },
        "11504.*Invalid size for YS_CTRLCARD");
    EXPECT_DEATH(
        {
            ccd->eventCcd(message(0x602, sim::Bytes(4, 0)));
            zyn::testkit::settle();
        },
        "11504.*Invalid SUID");
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
