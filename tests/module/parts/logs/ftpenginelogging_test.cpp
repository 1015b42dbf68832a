// The engine-log flush: the four start-up requests in order, the reports directory rebuilt from
// the engine's files, each caller completed once, joins, stray notifications, ZYNROOT, and the
// pull of the log files from a real FTP server.
#include "parts/logs/ftpenginelogging.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "ftp_server.h"
#include "module_fixture.h"
#include "temp_root.h"

namespace zyn::tamsel::pelk_davix::test {
namespace {

namespace fs = std::filesystem;
using sim::StartupRequestKind;
using zyn::testsupport::readFile;
using zyn::testsupport::ScopedEnv;
using zyn::testsupport::sortedNames;
using zyn::testsupport::TempRoot;

// This goes to the FTP server and, through the environment, to the client; FtpPullTest::TearDown
// searches the traces for it.
const std::string kFtpPassword = "rq7mkza.";

// The test plays the engine's part: a flush makes the logging part send a request to the simulated
// engine, and the test answers it to move the chain one step on. `sorn` owns the surroundings of
// the part, and `logging` is the same part seen through its concrete type.
class FtpEngineLoggingTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // Only log/esw is prepared. The reports directory is left out, so a test that does not
        // create it also shows that the part makes it.
        fs::create_directories(root / "log/esw");
        sorn = std::make_shared<TestSorn<FtpEngineLogging>>();
        logging = std::dynamic_pointer_cast<FtpEngineLogging>(sorn->get(FtpEngineLogging::NAME));
    }

    void TearDown() override {
        // A test that disconnects by itself clears `connected`, which keeps this from running the
        // phase a second time.
        if (connected) {
            disconnectPhase(*sorn);
        }
        // The references to the parts are dropped before the base class takes down the platform
        // they run on.
        logging.reset();
        sorn.reset();
        PlatformTest::TearDown();
    }

    static sim::Engine& engine() { return sim::Engine::instance(); }

    void connect() {
        connectPhase(*sorn);
        connected = true;
    }

    // A completion that records its call and whether it ran on the active object.
    std::function<void()> completion(const std::string& name) {
        // The thread is examined when the completion runs, not here. A call from the wrong thread
        // alters the recorded text, so each plain comparison of the log entries checks the thread
        // too.
        auto activeObject = sorn->getActiveObject();
        return [this, name, activeObject] {
            log.add(name +
                    (activeObject->isActiveObjectThread() ? "" : " (off the active object)"));
        };
    }

    // Settling before the return lets the tests look at requests, files and completions directly
    // after the call.
    void flush(const std::string& name) {
        logging->flushEngineLogging(completion(name));
        settle();
    }

    std::vector<StartupRequestKind> kinds() const {
        std::vector<StartupRequestKind> result;
        for (const auto& request : engine().startupRequests()) {
            result.push_back(request.kind);
        }
        return result;
    }

    // Answers the last start-up request, which must be of `kind`.
    void answerLast(StartupRequestKind kind, std::uint32_t value = 1) {
        // The answer is addressed by the sequence number of the newest request. The next request
        // appears only once this answer has been handled, so the helper settles before it returns
        // and can be called again at once.
        const auto requests = engine().startupRequests();
        ASSERT_FALSE(requests.empty());
        ASSERT_EQ(requests.back().kind, kind);
        ASSERT_TRUE(engine().answerStartup(requests.back().seq, value));
        settle();
    }

    // Answers the whole chain after a flush request; `value` is every answer's flag.
    void answerChain(std::uint32_t value = 1) {
        // The order matters: each call expects the newest request to be of the given kind, so a
        // step that is left out, repeated or swapped fails here.
        for (StartupRequestKind kind :
             {StartupRequestKind::GenerateEngineLogging, StartupRequestKind::GenerateEngineReports,
              StartupRequestKind::MakeEngineLoggingAvailable,
              StartupRequestKind::MakeEngineReportsAvailable}) {
            answerLast(kind, value);
        }
    }

    std::size_t events23() const {
        std::size_t count = 0;
        for (const auto& event : capture->events()) {
            // The condition adds 1 or 0, so the result is the number of events that match in both
            // number and text.
            count += event.number == 23 && event.text == "Engine logging created";
        }
        return count;
    }

    TempRoot root;
    // The initialiser reads `root`, so `root` must stay declared above this member. Members are
    // destroyed in reverse order, so the variable is dealt with before the directory goes.
    ScopedEnv zynRoot{"ZYNROOT", root.path().c_str()};
    std::shared_ptr<Sorn> sorn;
    std::shared_ptr<FtpEngineLogging> logging;
    bool connected = false;
    EventLog log;
};

const std::vector<StartupRequestKind> kChainKinds = {
    StartupRequestKind::GenerateEngineLogging, StartupRequestKind::GenerateEngineReports,
    StartupRequestKind::MakeEngineLoggingAvailable, StartupRequestKind::MakeEngineReportsAvailable};

// The copy to the reports directory drops subdirectories, so deep/er/B-RPT.TXT becomes B-RPT.TXT.
// The selection is case-sensitive: c-rpt.txt stays behind, as does SUBLOG1.BIN, which is no text
// file. OLD.TXT disappears because the directory is rebuilt and not added to.
TEST_F(FtpEngineLoggingTest, Flush_RequestsInOrderThenCopiesTextReportsFlat) {
    connect();
    root.write("log/esw/STALE.TXT", "from an earlier flush");
    root.write("log/engine_reports/OLD.TXT", "old report");
    const std::string esw = (root / "log/esw").string();
    // The files are registered before the flush, yet log/esw is empty when it is checked below:
    // the simulated engine delivers them only when this step of the chain is reached.
    engine().setEngineFiles(StartupRequestKind::MakeEngineLoggingAvailable,
                            {esw, {{"SUBLOG1.BIN", "bin"}, {"sub/SUBLOG_BXT.TXT", "bxt"}}});
    engine().setEngineFiles(
        StartupRequestKind::MakeEngineReportsAvailable,
        {esw, {{"A-RPT.TXT", "a"}, {"deep/er/B-RPT.TXT", "b"}, {"c-rpt.txt", "lower"}}});

    flush("done");
    // Only the first request goes out; each later one waits for the answer before it.
    EXPECT_EQ(kinds(), std::vector<StartupRequestKind>{StartupRequestKind::GenerateEngineLogging});
    EXPECT_TRUE(sortedNames(root / "log/esw").empty()) << "the engine log directory is emptied";
    EXPECT_EQ(engine().startupRequests().front().subscription, "PelkFtpEngineLogging");

    answerChain(0);  // flags that report failure drive the chain all the same
    EXPECT_EQ(kinds(), kChainKinds);
    EXPECT_EQ(sortedNames(root / "log/engine_reports"),
              (std::vector<std::string>{"A-RPT.TXT", "B-RPT.TXT", "SUBLOG_BXT.TXT"}));
    EXPECT_EQ(readFile(root / "log/engine_reports/B-RPT.TXT"), "b");
    EXPECT_EQ(log.entries(), std::vector<std::string>{"done"});
    EXPECT_EQ(events23(), 1u);
    EXPECT_EQ(capture->tracesContaining("Engine log files successfully flushed.").size(), 1u);
}

// The second flush arrives while the reports request is pending. It adds its completion to the
// running chain, sends nothing, and both callers are completed in the order they came when the
// chain ends.
TEST_F(FtpEngineLoggingTest, FlushDuringAFlush_JoinsItAndEachCallerIsCompletedOnce) {
    connect();
    flush("first");
    answerLast(StartupRequestKind::GenerateEngineLogging);
    flush("second");
    EXPECT_EQ(kinds().size(), 2u) << "a joining flush sends nothing";
    answerLast(StartupRequestKind::GenerateEngineReports);
    answerLast(StartupRequestKind::MakeEngineLoggingAvailable);
    answerLast(StartupRequestKind::MakeEngineReportsAvailable);
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"first", "second"}));

    // The completions are not kept: another chain end calls nobody, a new flush starts afresh.
    engine().fireEngineReportsAvailable(1);
    settle();
    EXPECT_EQ(log.entries().size(), 2u);
    EXPECT_EQ(events23(), 1u);
    flush("third");
    answerChain();
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"first", "second", "third"}));
    // Two full chains of four requests make 8; the joining flush contributed none.
    EXPECT_EQ(kinds().size(), 8u);
}

// A notification counts only in the step that waits for it. Acting on a stray one would skip steps
// or complete a caller before its files exist.
TEST_F(FtpEngineLoggingTest, NotificationOutsideItsStep_IsTracedAndIgnored) {
    connect();
    engine().fireEngineReportsAvailable(1);
    engine().fireEngineLoggingGenerated(1);
    settle();
    EXPECT_EQ(events23(), 0u);
    EXPECT_TRUE(kinds().empty());

    flush("done");
    engine().fireEngineReportsAvailable(1);  // while logging generation is awaited
    engine().fireEngineLoggingAvailable(1);
    settle();
    EXPECT_EQ(kinds().size(), 1u);
    EXPECT_TRUE(log.entries().empty());
    // Two notifications came before any flush and two during the first step, which makes 4. The
    // full chain answered next shows that none of them moved the state.
    EXPECT_EQ(capture->tracesContaining("does not belong to the current step").size(), 4u);
    answerChain();
    EXPECT_EQ(log.entries(), std::vector<std::string>{"done"});
}

// Without a session nobody could refill log/esw, so it must not be emptied. The caller is still
// completed, since no answer will ever come to do it later.
TEST_F(FtpEngineLoggingTest, WithoutASession_TheFlushCompletesAtOnceAndTouchesNothing) {
    root.write("log/esw/KEEP.TXT", "kept");
    flush("before connect");
    EXPECT_EQ(log.entries(), std::vector<std::string>{"before connect"});
    EXPECT_TRUE(kinds().empty());
    EXPECT_TRUE(fs::exists(root / "log/esw/KEEP.TXT"));
    EXPECT_EQ(events23(), 0u);
}

// The disconnect itself completes the waiting caller, but no event announces created logs, because
// the chain did not reach its end.
TEST_F(FtpEngineLoggingTest, DisconnectDuringAFlush_CompletesItsCallersOnce) {
    connect();
    flush("done");
    answerLast(StartupRequestKind::GenerateEngineLogging);
    disconnectPhase(*sorn);
    connected = false;
    EXPECT_EQ(log.entries(), std::vector<std::string>{"done"});
    EXPECT_EQ(events23(), 0u);
    // The request that was pending at the disconnect can no longer be answered, and the caller is
    // not completed a second time.
    EXPECT_FALSE(engine().answerStartup(engine().startupRequests().back().seq, 1));
    settle();
    EXPECT_EQ(log.entries().size(), 1u);
}

TEST_F(FtpEngineLoggingTest, Flush_WithEachLogDirectoryAsALink) {
    connect();
    // The reports directory is a link to someone else's directory: the link goes, the target
    // keeps its files, and a real directory takes the link's place.
    root.write("elsewhere/OLD.TXT", "not ours");
    fs::create_directory_symlink(root / "elsewhere", root / "log/engine_reports");
    // The engine log directory is a link to where the logs really are: it is followed for the
    // directory itself, never for an entry inside it.
    fs::remove(root / "log/esw");
    root.write("esw-volume/STALE.TXT", "from an earlier flush");
    root.write("far/SECRET.TXT", "outside");
    // One link leads to a file and one to a directory. Emptying has to delete the links
    // themselves; descending through farlink would delete SECRET.TXT in `far`.
    fs::create_symlink(root / "far/SECRET.TXT", root / "esw-volume/LINKED.TXT");
    fs::create_directory_symlink(root / "far", root / "esw-volume/farlink");
    fs::create_directory_symlink(root / "esw-volume", root / "log/esw");
    engine().setEngineFiles(
        StartupRequestKind::MakeEngineReportsAvailable,
        {(root / "log/esw").string(), {{"A-RPT.TXT", "a"}, {"sub/B-RPT.TXT", "b"}}});

    flush("done");
    EXPECT_TRUE(sortedNames(root / "esw-volume").empty()) << "emptied through the link";
    EXPECT_EQ(sortedNames(root / "far"), std::vector<std::string>{"SECRET.TXT"});
    answerChain();

    EXPECT_EQ(log.entries(), std::vector<std::string>{"done"});
    // The two links are treated differently: this one survives the flush, while the one at
    // log/engine_reports is replaced by a real directory.
    EXPECT_TRUE(fs::is_symlink(root / "log/esw"));
    EXPECT_EQ(readFile(root / "far/SECRET.TXT"), "outside");
    EXPECT_FALSE(fs::is_symlink(root / "log/engine_reports"));
    EXPECT_EQ(sortedNames(root / "log/engine_reports"),
              (std::vector<std::string>{"A-RPT.TXT", "B-RPT.TXT"}));
    EXPECT_EQ(sortedNames(root / "elsewhere"), std::vector<std::string>{"OLD.TXT"});
    EXPECT_EQ(readFile(root / "elsewhere/OLD.TXT"), "not ours");
}

using FtpEngineLoggingDeathTest = FtpEngineLoggingTest;

// EXPECT_DEATH runs its statement in a child process and matches the pattern against what the
// child writes to stderr, so the test itself goes on after each fatal exit. An empty value is
// treated like an unset one, and a relative path is quoted in the message.
TEST_F(FtpEngineLoggingDeathTest, ZynRootThatIsNotAnAbsoluteDirectory_IsFatal) {
    const struct {
        const char* value;
        const char* fatal;
    } cases[] = {
        {nullptr, "11504.*no ZYNROOT"},
        {"", "11504.*no ZYNROOT"},
        {"relative/root", "11504.*ZYNROOT is not an absolute path \\[relative/root\\]"},
    };
    for (const auto& c : cases) {
        ScopedEnv env("ZYNROOT", c.value);
        EXPECT_DEATH(GenericEngineLogging::logRoot(), c.fatal);
    }
    connect();
    // The variable is removed only after connecting, so the fatal exit comes from the flush and
    // not from an earlier phase.
    ScopedEnv unset("ZYNROOT", nullptr);
    EXPECT_DEATH(flush("never"), "11504.*no ZYNROOT");
}

// This fixture adds a real FTP server's directory to the base fixture. Tests start a server first
// and then remake the part, because the port is known only once the server runs.
class FtpPullTest : public FtpEngineLoggingTest {
protected:
    void SetUp() override {
        fs::create_directories(root / "served");
        FtpEngineLoggingTest::SetUp();
    }
    void TearDown() override {
        // The base class goes first, so traces written while the parts shut down are searched as
        // well. `capture` has to remain usable after that call.
        FtpEngineLoggingTest::TearDown();
        for (const auto& line : capture->traces()) {
            EXPECT_EQ(line.text.find(kFtpPassword), std::string::npos) << line.text;
        }
    }
    // The client's settings are read when the part is made.
    void remakeWithServerPort(unsigned port) {
        const std::string text = std::to_string(port);
        // These four variables live only until the end of this function, which is enough because
        // the new part reads them while it is being made.
        ScopedEnv address("PELK_ENGINE_FTP_ADDRESS", "127.0.0.1");
        ScopedEnv portEnv("PELK_ENGINE_FTP_PORT", text.c_str());
        ScopedEnv password("PELK_ENGINE_FTP_PASSWORD", kFtpPassword.c_str());
        ScopedEnv active("PELK_ENGINE_FTP_ACTIVE_ADDRESS", "127.0.0.1");
        // `logging` also refers to the old part, so it is cleared before `sorn` is replaced;
        // otherwise the old part would outlive its surroundings.
        logging.reset();
        sorn = std::make_shared<TestSorn<FtpEngineLogging>>();
        logging = std::dynamic_pointer_cast<FtpEngineLogging>(sorn->get(FtpEngineLogging::NAME));
    }
};

TEST_F(FtpPullTest, Pull_FetchesTheThreePatternsAndRebuildsTheReports) {
    root.write("served/SUBLOG1.BIN", "one");
    root.write("served/SUBLOG2.BIN", "two");
    root.write("served/X-RPT.TXT", "report");
    root.write("served/SUBLOG_BXT.TXT", "bxt");
    root.write("served/UNRELATED.TXT", "not fetched");
    zyn::testsupport::FtpServer server(root / "served", root.path(), "guest", kFtpPassword);
    remakeWithServerPort(server.port());

    // There is no connect() here: a pull works without a session to the engine.
    logging->startFtp();
    settle();
    EXPECT_EQ(
        sortedNames(root / "log/esw"),
        (std::vector<std::string>{"SUBLOG1.BIN", "SUBLOG2.BIN", "SUBLOG_BXT.TXT", "X-RPT.TXT"}));
    // The reports directory is filled from the pulled files by the same selection as after a
    // flush, so the two BIN files stay in log/esw only.
    EXPECT_EQ(sortedNames(root / "log/engine_reports"),
              (std::vector<std::string>{"SUBLOG_BXT.TXT", "X-RPT.TXT"}));
    EXPECT_EQ(events23(), 1u);
    EXPECT_EQ(capture->tracesContaining("Disconnecting from engine FTP server.").size(), 1u);
}

// The transfer blocks for as long as the server stalls, so it must not occupy the active object's
// thread. Jobs posted there during the stall prove that the thread stays free.
TEST_F(FtpPullTest, StalledPull_TheActiveObjectKeepsRunningJobs) {
    zyn::testsupport::HostileFtpServer server(root.path(), "stall-retr", 30);
    remakeWithServerPort(server.port());
    const auto activeObject = sorn->getActiveObject();
    // A job posted to the active object runs within 5 s.
    const auto runsSoon = [&activeObject] {
        // The job shares ownership of the promise. If the wait times out, this function returns
        // while the job may still be queued, and a promise on the stack would be gone when the job
        // finally ran.
        auto ran = std::make_shared<std::promise<void>>();
        auto done = ran->get_future();
        activeObject->post([ran] { ran->set_value(); });
        return done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    };

    logging->startFtp();
    // Waiting for the server's own sign that it has stalled ensures that the first check does not
    // run before the transfer has begun.
    ASSERT_TRUE(server.waitFor("stalled", std::chrono::seconds(10)));
    EXPECT_TRUE(runsSoon()) << "while the pull is stalled";
    logging->startFtp();
    EXPECT_TRUE(runsSoon()) << "after a second pull was asked for";
    EXPECT_EQ(capture->tracesContaining("An FTP pull is under way; the request joins it").size(),
              1u);

    server.stop();  // the stalled transfer fails; the pull ends with the copy
    settle();
    // The pull was requested twice and its transfer failed, yet it ends once, with a single event.
    EXPECT_EQ(events23(), 1u);
    EXPECT_TRUE(sortedNames(root / "log/esw").empty()) << "no partial file";
}

// A real server is started and stopped again only to obtain a port on which nothing listens any
// more.
TEST_F(FtpPullTest, PullWithoutAServer_WarnsAndCompletesTheWaitingFlush) {
    zyn::testsupport::FtpServer server(root / "served", root.path(), "guest", kFtpPassword);
    const unsigned port = server.port();
    server.stop();
    remakeWithServerPort(port);
    connect();
    // No answer is given to this flush's first request, so the completion recorded at the end can
    // come only from the failed pull.
    flush("done");
    logging->startFtp();
    settle();
    EXPECT_EQ(capture
                  ->tracesContaining(
                      "WARNING: Flushing engine log failed; cannot establish ftp connection.")
                  .size(),
              1u);
    EXPECT_EQ(log.entries(), std::vector<std::string>{"done"});
}

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::test
