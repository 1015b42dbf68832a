// The printer-status hub's log and report requests reach the parts that own them, with the
// caller's completions passed through.
#include <string>
#include <vector>

#include "frame/enginesetting.h"
#include "hub/printerstatus.h"
#include "module_fixture.h"
#include "parts/logs/enginereports.h"
#include "parts/logs/enginereports_requesttransfer.h"
#include "parts/logs/ftpenginelogging.h"
#include "temp_root.h"

namespace zyn::tamsel::pelk_davix::test {
namespace {

using sim::StartupRequestKind;

class PrinterStatusReportsTest : public PlatformTest {
protected:
    using Parts =
        TestSorn<PrinterStatus, FtpEngineLogging, EngineReports, EngineReports_RequestTransfer>;

    void SetUp() override {
        PlatformTest::SetUp();
        ::setenv("ZYNROOT", root.path().c_str(), 1);
        sim::Engine::instance().setAutoAnswer(false);
        sorn = std::make_shared<Parts>();
        hub = std::dynamic_pointer_cast<IPrinterStatus>(
            std::dynamic_pointer_cast<PrinterStatus>(sorn->get(PrinterStatus::NAME)));
        connectPhase(*sorn);
    }

    void TearDown() override {
        disconnectPhase(*sorn);
        hub.reset();
        sorn.reset();
        PlatformTest::TearDown();
        ::unsetenv("ZYNROOT");
    }

    // A completion that records its name, marked when it runs off the active object (the parts
    // call their completions there).
    std::function<void()> record(const std::string& name) {
        return [this, name] {
            log.add(sorn->getActiveObject()->isActiveObjectThread()
                        ? name
                        : name + " off the active object");
        };
    }

    // The kind and subscription of the last start-up request, answered.
    std::pair<StartupRequestKind, std::string> answerLastStartup(std::uint32_t value) {
        const auto request = sim::Engine::instance().startupRequests().back();
        EXPECT_TRUE(sim::Engine::instance().answerStartup(request.seq, value));
        settle();
        return {request.kind, request.subscription};
    }

    zyn::testsupport::TempRoot root;
    std::shared_ptr<Sorn> sorn;
    std::shared_ptr<IPrinterStatus> hub;
    EventLog log;
};

TEST_F(PrinterStatusReportsTest, FlushAndReportRequestsReachTheirParts) {
    hub->flushEngineLogging(record("flushed"));
    settle();
    EXPECT_EQ(answerLastStartup(1), std::make_pair(StartupRequestKind::GenerateEngineLogging,
                                                   std::string("PelkFtpEngineLogging")));

    hub->generateEngineReports(record("reports:success"), record("reports:failure"));
    settle();
    EXPECT_EQ(answerLastStartup(0), std::make_pair(StartupRequestKind::GenerateEngineReports,
                                                   std::string("PelkEngineReports")));

    hub->generateEngineReports_RequestTransfer(record("transfer:success"),
                                               record("transfer:failure"));
    settle();
    const auto pending = sim::Engine::instance().pendingRequests();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].session, "PelkEngineReports_RequestTransfer");
    EXPECT_EQ(pending[0].messageId, YZ_SERVICE_START);
    ASSERT_TRUE(
        sim::Engine::instance().answer(pending[0].seq, sim::words({YEZ_RETURN_MARKER, 2, 1})));
    settle();
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"reports:failure", "transfer:success"}));
    // The flush's chain goes on to its end and completes its caller once.
    for (bool asked = true; asked;) {
        asked = false;
        for (const auto& request : sim::Engine::instance().startupRequests()) {
            if (!request.answered && request.subscription == "PelkFtpEngineLogging") {
                ASSERT_TRUE(sim::Engine::instance().answerStartup(request.seq, 1));
                settle();
                asked = true;
            }
        }
    }
    EXPECT_EQ(log.entries(),
              (std::vector<std::string>{"reports:failure", "transfer:success", "flushed"}));
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
