#include "parts/logs/logclient.h"

#include "connector/connector.h"
#include "fileutils.h"
#include "hub/printerstatus.h"
#include "parts/logs/ftpenginelogging.h"

namespace zyn::tamsel::pelk_davix {

// Takes the logging service's requests on its thread.
class LogClient::WexiLoggingClient : public wexi::ILoggingClient {
public:
    explicit WexiLoggingClient(std::shared_ptr<LogClient> part) : mPart(std::move(part)) {}
    void loggingToDiskRequested(
        std::shared_ptr<wexi::ILoggingToDiskReplyHandler> handler) override {
        mPart->addRequest(std::move(handler));
    }

private:
    std::shared_ptr<LogClient> mPart;
};

// The log client's own handler for an acknowledgement request: done acknowledges it.
class LogClient::WexiLoggingToDiskReplyHandler : public wexi::ILoggingToDiskReplyHandler {
public:
    explicit WexiLoggingToDiskReplyHandler(std::shared_ptr<LogClient> part)
        : mPart(std::move(part)) {}
    void done() override {
        mPart->getActiveObject()->post([part = mPart] { part->acknowledge(); });
    }

private:
    std::shared_ptr<LogClient> mPart;
};

// Takes the power control's notifications on its thread; only acknowledgement requests matter.
class LogClient::ZetEnginePowerListenerClient : public Zeti::IEnginePowerListenerClient {
public:
    explicit ZetEnginePowerListenerClient(std::shared_ptr<LogClient> part)
        : mPart(std::move(part)) {}
    void powerStateChanged(std::uint32_t, std::uint32_t) override {}
    void powerStateCleared() override {}
    void acknowledgementRequested() override { mPart->acknowledgementRequested(); }

private:
    std::shared_ptr<LogClient> mPart;
};

LogClient::LogClient(WatcherSornPartContainer* container)
    : SornPart(container, NAME), mInner(getActiveObject()) {
    PELK_TRACE(2, "");
}

LogClient::~LogClient() = default;

void LogClient::onSessionOpened() {}
void LogClient::onSessionClosing() {}

void LogClient::hox2_connect(const Completion& completion) {
    PELK_TRACE(2, "");
    auto& inner = mInner.get();
    inner.mLogSession = wexi::ILog::Connect()->connectClient(getPartName());
    inner.mLogSession->registerLoggingClient(std::make_shared<WexiLoggingClient>(self()));
    inner.mPowerControl = Zeti::IEnginePowerControlManager::Connect();
    inner.mPowerRegistration = inner.mPowerControl->registerListener(
        getPartName(), std::make_shared<ZetEnginePowerListenerClient>(self()));
    completion();
}

void LogClient::hox2_stop(const Completion& completion) {
    PELK_TRACE(2, "");
    mInner.get().mPendingRequests.clear();  // dropped unanswered
    completion();
}

void LogClient::hox2_disconnect(const Completion& completion) {
    PELK_TRACE(2, "");
    auto& inner = mInner.get();
    if (inner.mLogSession) {
        inner.mLogSession->disconnect();
        inner.mLogSession.reset();
    }
    if (inner.mPowerRegistration) {
        inner.mPowerRegistration->unregister();
        inner.mPowerRegistration.reset();
    }
    inner.mPowerControl.reset();
    completion();
}

void LogClient::addRequest(std::shared_ptr<wexi::ILoggingToDiskReplyHandler> handler) {
    if (!onActiveObject(&LogClient::addRequest, handler)) {
        return;
    }
    auto& pending = mInner.get().mPendingRequests;
    pending.push_back(std::move(handler));
    if (pending.size() == 1) {
        startGetEngineLogging();
    }
}

void LogClient::acknowledgementRequested() {
    if (!onActiveObject(&LogClient::acknowledgementRequested)) {
        return;
    }
    addRequest(std::make_shared<WexiLoggingToDiskReplyHandler>(self()));
}

void LogClient::acknowledge() {
    auto& registration = mInner.get().mPowerRegistration;
    // Expected after the disconnect phase: nobody is left to acknowledge to.
    if (!registration) {
        PELK_TRACE(1, "Acknowledgement after the power control was released: dropped");
        return;
    }
    registration->acknowledge();
}

void LogClient::startGetEngineLogging() {
    auto hub = getPart<PrinterStatus>();
    // A collection needs the engine session: without one, the requests are answered at once, as
    // after a collection that found nothing.
    if (!hub || !getSession()) {
        PELK_TRACE(1, "No engine session: logging requests answered without a collection");
        finishEngineLogging();
        return;
    }
    getActiveObject()->post([part = self(), hub] {
        if (IPelkDavixConnector::getConnector()->getRemAccess()->isEngineLogRetrievalEnabled()) {
            hub->flushEngineLogging([part] { part->finishEngineLogging(); });
            return;
        }
        // The directory is taken the first time and kept for the process's life.
        static const std::string engineLogDirectory = GenericEngineLogging::eswDirectory();
        PELK_TRACE(2, "[CLEAN LOG DIR]");
        fileutils::emptyDir(engineLogDirectory);
        part->finishEngineLogging();
    });
}

void LogClient::finishEngineLogging() {
    getActiveObject()->post([part = self()] { part->answerPending(); });
}

void LogClient::answerPending() {
    std::vector<std::shared_ptr<wexi::ILoggingToDiskReplyHandler>> answered;
    answered.swap(mInner.get().mPendingRequests);
    for (const auto& handler : answered) {
        handler->done();
    }
}

}  // namespace zyn::tamsel::pelk_davix
