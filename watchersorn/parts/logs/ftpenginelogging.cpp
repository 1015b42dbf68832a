#include "parts/logs/ftpenginelogging.h"

#include <cstdlib>
#include <iterator>
#include <utility>

#include "fileutils.h"

namespace zyn::tamsel::pelk_davix {

namespace {

const std::string kReportExtension = ".TXT";
constexpr int kEngineLoggingEvent = 23;
const char* const kEngineLoggingEventText = "Engine logging created";
const char* const kFtpPatterns[] = {"SUBLOG*.BIN", "*-RPT.*", "SUBLOG_BXT.TXT"};
const char* const kFtpWorkerName = "ftp receive worker";

// The chain: the answer each step waits for, and the request that answer leads to.
struct ChainRow {
    const char* answer;
    void (sorni::IEngineStartup::*next)();  // null: the last answer, the copy follows
};

// Indexed by the step that waits for the answer.
const ChainRow kChain[] = {
    {"", nullptr},  // idle waits for nothing
    {"engine logging generated", &sorni::IEngineStartup::generateEngineReports},
    {"engine reports generated", &sorni::IEngineStartup::makeEngineLoggingAvailable},
    {"engine logging available", &sorni::IEngineStartup::makeEngineReportsAvailable},
    {"engine reports available", nullptr},
};
static_assert(std::size(kChain) == 5, "one row per step");

}  // namespace

GenericEngineLogging::GenericEngineLogging(WatcherSornPartContainer* container,
                                           const std::string& name)
    : SornPart(container, name), mInner(getActiveObject()) {}

GenericEngineLogging::~GenericEngineLogging() = default;

std::string GenericEngineLogging::logRoot() {
    const char* root = std::getenv("ZYNROOT");
    // The log directories are emptied and removed below it: never the file-system root by
    // accident, nor the working directory.
    if (root == nullptr || *root == '\0') {
        PELK_FATAL(kFatalCode, "no ZYNROOT");
    }
    if (*root != '/') {
        PELK_FATAL(kFatalCode, "ZYNROOT is not an absolute path [%s]", root);
    }
    return root;
}

void GenericEngineLogging::flushEngineLogging(const std::function<void()>& done) {
    // The completion must not be empty.
    if (!done) {
        PELK_FATAL(kFatalCode, "flushEngineLogging without a completion");
    }
    if (!onActiveObject(&GenericEngineLogging::flushEngineLogging, done)) {
        return;
    }
    PELK_TRACE(1, "Start flush engine logging");
    InnerData& data = mInner.get();
    data.waiting.push_back(done);
    if (data.step != Step::Idle) {
        PELK_TRACE(2, "A flush is under way; the request joins it");
        return;
    }
    const auto& startup = getEngineStartup();
    // Expected before the connect phase or after the disconnect phase: nothing can be asked.
    if (!startup) {
        PELK_TRACE(1, "No engine session; engine logging not flushed");
        completeFlush();
        return;
    }
    emptyEswLoggingDirectory();
    data.step = Step::GenerateLogging;
    startup->generateEngineLogging();
}

void GenericEngineLogging::onEngineLoggingGenerated(std::uint32_t) {
    answered(Step::GenerateLogging);
}
void GenericEngineLogging::onEngineReportsGenerated(bool) {
    answered(Step::GenerateReports);
}
void GenericEngineLogging::onEngineLoggingAvailable(std::uint32_t) {
    answered(Step::MakeLoggingAvailable);
}
void GenericEngineLogging::onEngineReportsAvailable(std::uint32_t) {
    answered(Step::MakeReportsAvailable);
}

// The notification flags are not read: a flag that reports failure moves the chain on too.
void GenericEngineLogging::answered(Step step) {
    if (!onActiveObject(&GenericEngineLogging::answered, step)) {
        return;
    }
    InnerData& data = mInner.get();
    const ChainRow& row = kChain[static_cast<int>(step)];
    // Expected: another request of the engine, or an answer repeated; it has no flush to move.
    if (data.step != step) {
        PELK_TRACE(1, "Notification %s does not belong to the current step, ignored", row.answer);
        return;
    }
    if (row.next == nullptr) {
        flushEngineLoggingReady();
        return;
    }
    const auto& startup = getEngineStartup();
    data.step = static_cast<Step>(static_cast<int>(step) + 1);
    ((*startup).*row.next)();
}

void GenericEngineLogging::completeFlush() {
    InnerData& data = mInner.get();
    std::vector<std::function<void()>> waiting;
    waiting.swap(data.waiting);
    data.step = Step::Idle;
    for (const auto& done : waiting) {
        done();
    }
}

void GenericEngineLogging::endFlushAtClose() {
    if (mInner.get().step != Step::Idle) {
        PELK_TRACE(1,
                   "Engine session closing; the flush under way ends without the engine's files");
        completeFlush();
    }
}

FtpEngineLogging::FtpEngineLogging(WatcherSornPartContainer* container)
    : GenericEngineLogging(container, part_name::FtpEngineLogging),
      mFtpClient(std::make_shared<FtpClient>(FtpSettings::fromEnvironment())),
      mPulling(getActiveObject()) {}

FtpEngineLogging::~FtpEngineLogging() = default;

void FtpEngineLogging::onSessionOpened() {
    PELK_TRACE(2, "");
}

void FtpEngineLogging::onSessionClosing() {
    PELK_TRACE(2, "");
    endFlushAtClose();
}

void FtpEngineLogging::emptyEswLoggingDirectory() {
    fileutils::emptyDir(eswDirectory());
    PELK_TRACE(2, "Engine log files directory cleared.");
}

void FtpEngineLogging::flushEngineLoggingReady() {
    if (!onActiveObject(&GenericEngineLogging::flushEngineLoggingReady)) {
        return;
    }
    PELK_TRACE(2, "Sychronise engine reports directory.");
    const std::string reports = reportsDirectory();
    fileutils::removeDir(reports);
    fileutils::createDir(reports);
    fileutils::flattenAndCopyDirectoryFilesWithExtension(eswDirectory(), reports, kReportExtension);
    PELK_TRACE(2, "Engine log files successfully flushed.");
    kel_sds_log(__FILE__, __LINE__, BOOST_CURRENT_FUNCTION, "PELK_DAVIX",
                kel_sds_event(kEngineLoggingEvent, kEngineLoggingEventText));
    completeFlush();
}

void FtpEngineLogging::startFtp() {
    if (!onActiveObject(&GenericEngineLogging::startFtp)) {
        return;
    }
    PELK_TRACE(2, "Preparing engine log ready, starting FTP");
    if (mPulling.get()) {
        PELK_TRACE(1, "An FTP pull is under way; the request joins it");
        return;
    }
    mPulling.get() = true;
    // The connection and the downloads run on the worker, so that a server that is slow to
    // answer never holds the active object. The job holds its worker: the worker's last
    // reference goes when the job ends, on the worker's own thread, which then ends by itself.
    auto worker = ao::IObjectFactory::GetObjectFactory()->createActiveObject(kFtpWorkerName);
    worker->post(
        [worker, part = std::static_pointer_cast<FtpEngineLogging>(self())] { part->pull(); });
}

void FtpEngineLogging::pull() {
    std::shared_ptr<FtpSession> session;
    try {
        session = mFtpClient->createSession();
    } catch (const FtpConnectException&) {
        getActiveObject()->post([part = std::static_pointer_cast<FtpEngineLogging>(self())] {
            PELK_TRACE(2, "WARNING: Flushing engine log failed; cannot establish ftp connection.");
            part->mPulling.get() = false;
            part->completeFlush();
        });
        return;
    }
    retrieveEngineLogging(std::move(session));
}

void FtpEngineLogging::retrieveEngineLogging(std::shared_ptr<FtpSession> session) {
    const std::string esw = eswDirectory();
    for (const char* pattern : kFtpPatterns) {
        session->retrieveLogFiles(pattern, esw);
    }
    session.reset();  // disconnects from the FTP server
    getActiveObject()->post(
        [part = std::static_pointer_cast<FtpEngineLogging>(self())] { part->pullEnded(); });
}

void FtpEngineLogging::pullEnded() {
    mPulling.get() = false;
    flushEngineLoggingReady();
}

}  // namespace zyn::tamsel::pelk_davix
