#include "parts/logs/ftpserverstarter.h"

#include <utility>

namespace zyn::tamsel::pelk_davix {

namespace {

const char* const kClientName = "PelkDavix.FtpServer";
const char* const kServiceName = "RelayFtpHost.RelayFtpHost";
// The controller events the FTP server needs while it runs, in subscription order.
const int kEvents[] = {124, 123};

}  // namespace

ServiceStarterImpl::ServiceStarterImpl(std::shared_ptr<ao::IActiveObject> activeObject)
    : mActiveObject(std::move(activeObject)), mInner(mActiveObject), mOuter(mActiveObject) {}

ServiceStarterImpl::~ServiceStarterImpl() = default;

void ServiceStarterImpl::connect() {
    InnerData& data = mInner.get();
    data.mClient = tavi::ITav::Connect()->connectClient(kClientName);
    data.mEventSubscriber = data.mClient->getEventSubscriber();
    data.mServiceManager = data.mClient->getServiceManager();
    data.mService = data.mServiceManager->getService(kServiceName, shared_from_this());
}

void ServiceStarterImpl::disconnect() {
    InnerData& data = mInner.get();
    data.mService.reset();
    data.mServiceManager.reset();
    // Expected when the module disconnects without having connected.
    if (data.mClient) {
        data.mClient->disconnect();
    }
    data.mClient.reset();
}

// The lock is held across the subscriptions and the request, so that the report, which may
// arrive before the request returns, finds the state already Starting.
void ServiceStarterImpl::start(Completion completion) {
    InnerData& data = mInner.get();
    // Expected only when the module prepares without having connected: nothing to start.
    if (!data.mService) {
        PELK_TRACE(1, "No controller services client: FTP server not started");
        completion();
        return;
    }
    {
        ao::IActiveObject::scoped_lock lock(mActiveObject);
        for (int event : kEvents) {
            data.mEventSubscriber->subscribe(event);
        }
        OuterData& outer = mOuter.get();
        if (outer.mState != State::Stopped) {
            PELK_FATAL(kFatalCode, "Service already started");
        }
        outer.mState = State::Starting;
        data.mStartCompletion = std::move(completion);
        data.mService->start();
    }
}

void ServiceStarterImpl::stop(Completion completion) {
    InnerData& data = mInner.get();
    bool confirmNow = false;
    {
        ao::IActiveObject::scoped_lock lock(mActiveObject);
        if (data.mEventSubscriber) {
            for (int event : kEvents) {
                data.mEventSubscriber->unsubscribe(event);
            }
        }
        OuterData& outer = mOuter.get();
        if (outer.mState == State::Starting || outer.mState == State::Stopping) {
            PELK_FATAL(kFatalCode, "Service already stopped");
        }
        // Expected after the service stopped by itself, or when it was never started: there is
        // nothing to stop, so the phase completes at once (after the lock).
        if (outer.mState == State::Stopped || !data.mService) {
            confirmNow = true;
        } else {
            outer.mState = State::Stopping;
            data.mStopCompletion = std::move(completion);
            data.mService->stop();
        }
    }
    if (confirmNow) {
        PELK_TRACE(2, "Service already stopped: stop confirmed");
        completion();
    }
}

void ServiceStarterImpl::serviceStarted() {
    PELK_TRACE(2, "Service started");
    mActiveObject->post([impl = shared_from_this()] { impl->started(); });
}

void ServiceStarterImpl::serviceStopped() {
    PELK_TRACE(2, "Service stopped");
    mActiveObject->post([impl = shared_from_this()] { impl->stopped(); });
}

// Both reports change the state and wake the waiters under the lock; the completion runs after
// the lock is released, so that the next phase step never starts while this object holds it.
void ServiceStarterImpl::started() {
    Completion completion;
    {
        ao::IActiveObject::scoped_lock lock(mActiveObject);
        OuterData& outer = mOuter.get();
        // Expected from a service that starts without being asked, or reports twice.
        if (outer.mState != State::Starting) {
            PELK_TRACE(1, "Service cannot start by itself.");
            return;
        }
        outer.mState = State::Started;
        completion.swap(mInner.get().mStartCompletion);
        mActiveObject->notify();
    }
    completion();
}

void ServiceStarterImpl::stopped() {
    Completion completion;
    {
        ao::IActiveObject::scoped_lock lock(mActiveObject);
        OuterData& outer = mOuter.get();
        if (outer.mState == State::Stopping) {
            completion.swap(mInner.get().mStopCompletion);
        } else {
            PELK_TRACE(2, "Service stopped while it was not requested");
        }
        outer.mState = State::Stopped;
        mActiveObject->notify();
    }
    if (completion) {
        completion();
    }
}

ServiceStarterImpl::State ServiceStarterImpl::state() const {
    ao::IActiveObject::scoped_lock lock(mActiveObject);
    return mOuter.get().mState;
}

FtpServerStarter::FtpServerStarter(WatcherSornPartContainer* container)
    : SornPart(container, NAME), mImpl(std::make_shared<ServiceStarterImpl>(getActiveObject())) {
    PELK_TRACE(2, "");
}

FtpServerStarter::~FtpServerStarter() = default;

void FtpServerStarter::hox2_connect(const Completion& completion) {
    PELK_TRACE(2, "");
    mImpl->connect();
    completion();
}

void FtpServerStarter::hox2_prepare(const Completion& completion) {
    PELK_TRACE(2, "");
    mImpl->start(completion);
}

void FtpServerStarter::hox2_stop(const Completion& completion) {
    PELK_TRACE(2, "");
    mImpl->stop(completion);
}

void FtpServerStarter::hox2_disconnect(const Completion& completion) {
    PELK_TRACE(2, "");
    mImpl->disconnect();
    completion();
}

void FtpServerStarter::onSessionOpened() {}
void FtpServerStarter::onSessionClosing() {}

}  // namespace zyn::tamsel::pelk_davix
