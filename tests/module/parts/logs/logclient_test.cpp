// The log client: logging-to-disk and acknowledgement requests joining one collection, the
// flush and the clean-up paths, the stop phase, and requests with no session.
#include "parts/logs/logclient.h"

#include <filesystem>

#include "connector/testing.h"
#include "hub/printerstatus.h"
#include "module_fixture.h"
#include "parts/logs/ftpenginelogging.h"
#include "temp_root.h"
#include "wexi/testing.h"
#include "zeti/testing.h"

namespace zyn::tamsel::pelk_davix::test {
namespace {

namespace wt = zyn::iface::wexi::testing;
namespace zt = zyn::iface::Zeti::testing;
using sim::StartupRequestKind;
using zyn::testsupport::ScopedEnv;
using zyn::testsupport::TempRoot;

using LogSorn = TestSorn<PrinterStatus, FtpEngineLogging, LogClient>;

class LogClientTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        wt::reset();
        zt::reset();
        // Retrieval on is the default for these tests, so a request leads to a flush through the
        // engine. The tests of the clean-up path switch it off themselves before their first
        // request.
        connector_testing::setEngineLogRetrievalEnabled(true);
        sorn = std::make_shared<LogSorn>();
        connectPhase(*sorn);
        connected = true;
    }
    void TearDown() override {
        if (connected) {
            // A test that runs the disconnect phase itself clears the flag, otherwise the phase
            // would run a second time here. The container is released before the simulated
            // services are reset.
            disconnectPhase(*sorn);
        }
        sorn.reset();
        wt::reset();
        zt::reset();
        PlatformTest::TearDown();
    }

    sim::Engine& engine() { return sim::Engine::instance(); }

    std::vector<StartupRequestKind> startupKinds() {
        std::vector<StartupRequestKind> kinds;
        for (const auto& request : engine().startupRequests()) {
            kinds.push_back(request.kind);
        }
        return kinds;
    }

    // Answers each start-up request of the flush in turn.
    void answerFlush() {
        // The flush sends four start-up requests one after another, each only once the previous
        // one is answered. That is why the list is read again in each round, its last entry is
        // answered, and the settle gives the client time to send the next.
        for (int step = 0; step < 4; ++step) {
            const auto requests = engine().startupRequests();
            ASSERT_FALSE(requests.empty());
            ASSERT_TRUE(engine().answerStartup(requests.back().seq, 1));
            settle();
        }
    }

    // Counts the acknowledgements of the first listener, the one the client registers on connect.
    // Without a listener, at(0) throws instead of returning 0.
    int acknowledged() { return zt::listeners().at(0).acknowledged; }

    TempRoot root;
    // Declared after root because its initializer uses the path of root. Members are destroyed in
    // reverse order, so the variable's guard goes before the directory it points to.
    ScopedEnv zynRoot{"ZYNROOT", root.path().c_str()};
    std::shared_ptr<LogSorn> sorn;
    bool connected = false;
};

TEST_F(LogClientTest, RequestsDuringAFlushJoinIt_AllAnsweredInOrderAfterIt) {
    const auto first = wt::requestLoggingToDisk();
    settle();
    const auto second = wt::requestLoggingToDisk();
    const auto third = wt::requestLoggingToDisk();
    settle();
    EXPECT_EQ(startupKinds().size(), 1u) << "one flush for all three";
    EXPECT_TRUE(wt::doneOrder().empty());

    answerFlush();
    EXPECT_EQ(startupKinds().size(), 4u);
    // The ids come back in request order, including the first one that started the flush. None was
    // answered before the fourth engine reply, as the empty list above shows.
    EXPECT_EQ(wt::doneOrder(), (std::vector<std::uint64_t>{first[0], second[0], third[0]}));

    // The next request starts a new collection.
    wt::requestLoggingToDisk();
    settle();
    // Four requests belong to the finished flush and the fifth opens a new one. Answering it to
    // the end leaves no collection running at the tear-down.
    EXPECT_EQ(startupKinds().size(), 5u);
    answerFlush();
}

TEST_F(LogClientTest, RetrievalDisabled_EmptiesTheEngineLogDirectoryWithoutEngineRequests) {
    connector_testing::setEngineLogRetrievalEnabled(false);
    root.write("log/esw/OLD.BIN", "old");
    // A file in a subdirectory shows that the clean-up removes nested content too, while log/esw
    // itself has to survive.
    root.write("log/esw/sub/OLD.TXT", "old");
    const auto request = wt::requestLoggingToDisk();
    settle();
    EXPECT_TRUE(engine().startupRequests().empty());
    EXPECT_EQ(wt::doneCount(request[0]), 1);
    EXPECT_TRUE(std::filesystem::is_directory(root.path() / "log/esw"));
    EXPECT_TRUE(std::filesystem::is_empty(root.path() / "log/esw"));
    EXPECT_EQ(capture->tracesContaining("[CLEAN LOG DIR]").size(), 1u);
}

TEST_F(LogClientTest, AcknowledgementComesOnceAfterTheCollectionThatCoveredIt) {
    ASSERT_EQ(zt::requestAcknowledgement(), 1);
    settle();
    EXPECT_EQ(acknowledged(), 0);
    wt::requestLoggingToDisk();  // joins the running collection
    ASSERT_EQ(zt::requestAcknowledgement(), 1);
    settle();
    answerFlush();
    // Both acknowledgements were asked for during one collection and are given separately after
    // it, so the count is 2 although only four engine requests, one flush, were made.
    EXPECT_EQ(acknowledged(), 2);
    EXPECT_EQ(startupKinds().size(), 4u);
}

TEST_F(LogClientTest, StopDropsPendingRequestsUnanswered_ALaterRequestStartsAgain) {
    const auto dropped = wt::requestLoggingToDisk();
    settle();
    sorn->stopModule([] {});
    settle();
    answerFlush();  // the collection still running ends with nobody to answer
    // The stop forgets who was waiting but does not end the flush. The flush has to be answered to
    // its end here, so that the later request starts a collection of its own instead of meeting
    // the old one.
    EXPECT_EQ(wt::doneCount(dropped[0]), 0);

    const auto later = wt::requestLoggingToDisk();
    settle();
    answerFlush();
    EXPECT_EQ(wt::doneCount(later[0]), 1);
}

TEST_F(LogClientTest, CleanUpKeepsTheDirectoryItFoundFirst) {
    connector_testing::setEngineLogRetrievalEnabled(false);
    // This first request makes the client settle on the directory under the current ZYNROOT.
    // Changing the variable afterwards must not redirect a clean-up to another tree, so only
    // GONE.BIN may disappear.
    wt::requestLoggingToDisk();
    settle();
    TempRoot other;
    other.write("log/esw/KEEP.BIN", "other root");
    root.write("log/esw/GONE.BIN", "first root");
    ScopedEnv moved("ZYNROOT", other.path().c_str());
    wt::requestLoggingToDisk();
    settle();
    EXPECT_TRUE(std::filesystem::is_empty(root.path() / "log/esw"));
    EXPECT_TRUE(std::filesystem::exists(other.path() / "log/esw/KEEP.BIN"));
}

TEST_F(LogClientTest, RequestArrivingAfterTheSessionClosed_IsAnsweredAtOnce) {
    std::vector<std::uint64_t> late;
    {
        // The disconnect phase runs first; the request's job finds no session.
        zyn::iface::ao::testing::Hold hold(sorn->getActiveObject());
        sorn->disconnectModule([] {});
        // The client is still registered when the request is made, so one id comes back. Its job
        // is queued behind the disconnect, and without a session it must be answered without a
        // flush rather than left open.
        late = wt::requestLoggingToDisk();
    }
    settle();
    connected = false;
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(wt::doneCount(late[0]), 1);
    EXPECT_TRUE(engine().startupRequests().empty());
}

TEST_F(LogClientTest, ServicesAreConnectedFromConnectToDisconnect) {
    ASSERT_EQ(wt::clients().size(), 1u);
    EXPECT_EQ(wt::clients()[0].name, "PelkLogClient");
    EXPECT_TRUE(wt::clients()[0].registered);
    EXPECT_EQ(zt::listeners().at(0).name, "PelkLogClient");
    disconnectPhase(*sorn);
    connected = false;
    EXPECT_TRUE(wt::clients()[0].disconnected);
    EXPECT_FALSE(zt::listeners()[0].registered);
    // Once the client has disconnected nobody takes the request, so no id is returned. This
    // differs from a request made just before the disconnect, which gets an id and an answer.
    EXPECT_TRUE(wt::requestLoggingToDisk().empty());
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
