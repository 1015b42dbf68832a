// The engine-log flush: has the engine generate its logging and reports and make them available
// in the engine log directory, then copies the text reports flat into the reports directory.
// Also holds the client of the engine's FTP server and a pull of the log files over FTP.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "active_object.h"
#include "controller/iengine_logging.h"
#include "frame/part_names.h"
#include "frame/watchersornpart.h"
#include "parts/logs/ftpclient.h"

namespace zyn::tamsel::pelk_davix {

// The flush's state machine, driven by the start-up notifications of the part's own session.
// Every step runs on the active object, where the part's start-up handle is kept.
class GenericEngineLogging : public IEngineLogging, public SornPart<GenericEngineLogging> {
public:
    void flushEngineLogging(const std::function<void()>& done) override;

    virtual void startFtp() = 0;
    // Empties the engine log directory.
    virtual void emptyEswLoggingDirectory() = 0;
    // Rebuilds the reports directory from the engine log directory and completes the flush.
    virtual void flushEngineLoggingReady() = 0;

    // The four answers of the chain, on the session library's thread; each moves the chain on
    // when it is the answer the current step waits for.
    void onEngineReportsGenerated(bool generated) override;
    void onEngineLoggingGenerated(std::uint32_t flag) override;
    void onEngineReportsAvailable(std::uint32_t flag) override;
    void onEngineLoggingAvailable(std::uint32_t flag) override;

    // The root of the log directories: fatal when ZYNROOT is unset, empty or not absolute.
    static std::string logRoot();
    static std::string eswDirectory() { return logRoot() + "/log/esw"; }
    static std::string reportsDirectory() { return logRoot() + "/log/engine_reports"; }

protected:
    GenericEngineLogging(WatcherSornPartContainer* container, const std::string& name);
    ~GenericEngineLogging() override;

    enum class Step {
        Idle,
        GenerateLogging,
        GenerateReports,
        MakeLoggingAvailable,
        MakeReportsAvailable
    };

    // Active-object thread: calls every waiting caller once and returns to idle.
    void completeFlush();
    // Active-object thread: ends a flush under way at the session's close.
    void endFlushAtClose();

private:
    struct InnerData {
        Step step = Step::Idle;
        // The callers of the flush under way, each called once when it ends.
        std::vector<std::function<void()>> waiting;
    };

    void answered(Step step);

    ao::Inner<InnerData> mInner;
};

class FtpEngineLogging final : public GenericEngineLogging {
public:
    static constexpr const std::string& NAME = part_name::FtpEngineLogging;

    explicit FtpEngineLogging(WatcherSornPartContainer* container);
    ~FtpEngineLogging() override;

    // Pulls the engine's log files over FTP into the engine log directory on a worker (the
    // connection too), then rebuilds the reports directory. No part calls it. A pull asked for
    // while one runs joins it (level-1 trace): the running pull's end completes the waiting
    // callers.
    void startFtp() override;
    void emptyEswLoggingDirectory() override;
    void flushEngineLoggingReady() override;
    void onSessionOpened() override;
    void onSessionClosing() override;

    void retrieveEngineLogging(std::shared_ptr<FtpSession> session);

private:
    // On the pull's worker: connects, then retrieveEngineLogging.
    void pull();
    // Active-object thread: the pull's downloads are done; the reports are rebuilt.
    void pullEnded();

    std::shared_ptr<FtpClient> mFtpClient;
    // A pull runs; active-object thread only. The part holds no reference to the pull's worker:
    // the worker's one job holds it, so the worker ends with that job on its own thread and
    // nothing ever waits for it.
    ao::Inner<bool> mPulling;
};

}  // namespace zyn::tamsel::pelk_davix
