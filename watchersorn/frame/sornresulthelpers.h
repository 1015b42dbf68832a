// Reply handlers shared across parts, and the event client of one subscription.
#pragma once

#include <boost/core/noncopyable.hpp>
#include <boost/function.hpp>
#include <functional>
#include <memory>

#include "frame/pelk_common.h"
#include "sorni/sorni.h"

namespace zyn::tamsel::pelk_davix {

// Reply handler of a service-mode start and of its status polls: chooses started, alternative
// or failed from the reply. A bare error marker (the reply ends after it) is a refused request:
// failed, with a level-1 trace. A malformed reply is a protocol violation (fatal, code 11535).
class SornServiceStartResultHelper : public sorni::IMessageResult, private boost::noncopyable {
public:
    SornServiceStartResultHelper(std::function<void()> onStarted,
                                 std::function<void()> onAlternative,
                                 std::function<void()> onFailed);
    void replyReceived(std::shared_ptr<sorni::IMessage> reply) override;
    void messageFailed() override;

private:
    std::function<void()> onStarted;
    std::function<void()> onAlternative;
    std::function<void()> onFailed;
};

// One-shot reply handler: passes the reply, or the failure, to a function and forgets it.
// Either function may be empty; an empty reply function raises the Boost empty-function error
// when a reply arrives.
class SornMessageResultHelper : public sorni::IMessageResult {
public:
    SornMessageResultHelper(boost::function<void(std::shared_ptr<sorni::IMessage>)> onReply,
                            boost::function<void()> onFailed);
    ~SornMessageResultHelper() override;
    void replyReceived(std::shared_ptr<sorni::IMessage> reply) override;
    void messageFailed() override;

private:
    boost::function<void(std::shared_ptr<sorni::IMessage>)> mOnReply;
    boost::function<void()> mOnFailed;
};

// The event client of one subscription: calls a part's handler with each event.
class SornEvent : public sorni::IEventClient {
public:
    explicit SornEvent(boost::function<void(std::shared_ptr<sorni::IMessage>)> handler);
    ~SornEvent() override;
    // An empty handler raises the Boost empty-function error.
    void eventOccurred(std::shared_ptr<sorni::IMessage> event) override;

private:
    boost::function<void(std::shared_ptr<sorni::IMessage>)> mHandler;
};

}  // namespace zyn::tamsel::pelk_davix
