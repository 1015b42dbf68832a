// The log client: answers the logging service's logging-to-disk requests and the engine power
// control's acknowledgement requests once the engine's logs are collected. Requests that arrive
// while a collection runs join it and are answered with it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "active_object.h"
#include "frame/part_names.h"
#include "frame/pelk_common.h"
#include "frame/watchersornpart.h"
#include "wexi/wexi.h"
#include "zeti/zeti.h"

namespace zyn::tamsel::pelk_davix {

namespace wexi = zyn::iface::wexi;
namespace Zeti = zyn::iface::Zeti;

class LogClient final : public SornPart<LogClient> {
public:
    static constexpr const std::string& NAME = part_name::LogClient;

    explicit LogClient(WatcherSornPartContainer* container);
    ~LogClient();

    // Connects to the logging service and the power control and registers with both.
    void hox2_connect(const Completion& completion) override;
    // Drops the pending requests unanswered.
    void hox2_stop(const Completion& completion) override;
    // Disconnects from both services.
    void hox2_disconnect(const Completion& completion) override;
    void onSessionOpened() override;
    void onSessionClosing() override;

    // Active-object thread: starts one collection (a flush through the hub when the remote-access
    // settings allow engine log retrieval, otherwise emptying the engine log directory).
    void startGetEngineLogging();
    // Any thread: ends the running collection; every pending request is answered, in order.
    void finishEngineLogging();

private:
    class WexiLoggingClient;
    class WexiLoggingToDiskReplyHandler;
    class ZetEnginePowerListenerClient;

    struct InnerData {
        std::shared_ptr<wexi::ILogClient> mLogSession;
        std::vector<std::shared_ptr<wexi::ILoggingToDiskReplyHandler>> mPendingRequests;
        std::shared_ptr<Zeti::IEnginePowerControlManager> mPowerControl;
        std::shared_ptr<Zeti::IEnginePowerListenerRegistration> mPowerRegistration;
    };

    // Active-object thread: a request joins the list; the first one starts a collection.
    void addRequest(std::shared_ptr<wexi::ILoggingToDiskReplyHandler> handler);
    void acknowledgementRequested();
    void acknowledge();
    void answerPending();

    ao::Inner<InnerData> mInner;
};

}  // namespace zyn::tamsel::pelk_davix
