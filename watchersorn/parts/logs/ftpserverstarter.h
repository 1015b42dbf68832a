// The controller's FTP server service for the engine: started in the prepare phase and stopped in
// the stop phase; each phase completes once the service has reported that it started or stopped.
#pragma once

#include <memory>
#include <string>

#include "active_object.h"
#include "frame/part_names.h"
#include "frame/pelk_common.h"
#include "frame/watchersornpart.h"
#include "tavi/tavi.h"

namespace zyn::tamsel::pelk_davix {

namespace tavi = zyn::iface::tavi;

// Talks to the controller services for the starter and observes the service.
class ServiceStarterImpl final : public tavi::IServiceObserver,
                                 public std::enable_shared_from_this<ServiceStarterImpl> {
public:
    enum class State { Starting = 0, Started = 1, Stopping = 2, Stopped = 3 };

    explicit ServiceStarterImpl(std::shared_ptr<ao::IActiveObject> activeObject);
    ~ServiceStarterImpl() override;

    // Active-object thread only. connect opens the client and gets the service, observed by this
    // object; disconnect releases the service and the manager, then ends the client.
    void connect();
    void disconnect();
    // Active-object thread only. start asks the service to start; `completion` runs once it has
    // reported started. A start while the service is not stopped is fatal ("Service already
    // started").
    void start(Completion completion);
    // Active-object thread only. stop asks the service to stop; `completion` runs once it has
    // reported stopped. When the service is already stopped (it stopped by itself, or was never
    // started) the completion runs at once. A stop while a start or a stop is under way is fatal
    // ("Service already stopped").
    void stop(Completion completion);

    // The controller services' thread: trace and post.
    void serviceStarted() override;
    void serviceStopped() override;

    // Any thread (takes the active object's lock).
    State state() const;

private:
    struct InnerData {
        std::shared_ptr<tavi::ITavClient> mClient;
        std::shared_ptr<tavi::IEventSubscriber> mEventSubscriber;
        std::shared_ptr<tavi::IServiceManager> mServiceManager;
        std::shared_ptr<tavi::IService> mService;
        Completion mStartCompletion;
        Completion mStopCompletion;
    };
    struct OuterData {
        State mState = State::Stopped;
    };

    void started();
    void stopped();

    const std::shared_ptr<ao::IActiveObject> mActiveObject;
    ao::Inner<InnerData> mInner;
    ao::Outer<OuterData> mOuter;
};

class FtpServerStarter final : public SornPart<FtpServerStarter> {
public:
    static constexpr const std::string& NAME = part_name::FtpServerStarter;

    explicit FtpServerStarter(WatcherSornPartContainer* container);
    ~FtpServerStarter();

    void hox2_connect(const Completion& completion) override;
    void hox2_prepare(const Completion& completion) override;
    void hox2_stop(const Completion& completion) override;
    void hox2_disconnect(const Completion& completion) override;
    // The part uses no engine session.
    void onSessionOpened() override;
    void onSessionClosing() override;

    const std::shared_ptr<ServiceStarterImpl>& impl() const { return mImpl; }

private:
    const std::shared_ptr<ServiceStarterImpl> mImpl;
};

}  // namespace zyn::tamsel::pelk_davix
