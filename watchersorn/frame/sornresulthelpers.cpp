#include "frame/sornresulthelpers.h"

#include "frame/enginesetting.h"

namespace zyn::tamsel::pelk_davix {

SornServiceStartResultHelper::SornServiceStartResultHelper(std::function<void()> started,
                                                           std::function<void()> alternative,
                                                           std::function<void()> failed)
    : onStarted(std::move(started)),
      onAlternative(std::move(alternative)),
      onFailed(std::move(failed)) {}

void SornServiceStartResultHelper::replyReceived(std::shared_ptr<sorni::IMessage> reply) {
    const ReplyWords words(*reply);
    // A reply holds at least its marker and one word; only the engine's bare error marker, its
    // ordinary refusal of a request it cannot serve, ends after the marker.
    if (words.sizeBytes() < 4) {
        if (words.has(0) && words[0] == YEZ_ERROR_MARKER) {
            PELK_TRACE(1, "Service mode request refused by the engine");
            onFailed();
            return;
        }
        PELK_FATAL(kServiceStartFatalCode, "SORN Error: Reply message too small");
    }
    const std::function<void()>* chosen = nullptr;
    switch (words[0]) {
        case YEZ_SERVICE_MARKER:
            if (words[1] == kServiceStartOk) {
                chosen = &onStarted;
            } else {
                PELK_TRACE(1, "Service mode failed to start");
                chosen = &onFailed;
            }
            break;
        case YEZ_RETURN_MARKER:
            // A status reply carries exactly one status word, and holds it.
            if (words[1] != 2 || !words.has(2)) {
                PELK_FATAL(kServiceStartFatalCode,
                           "SORN Error: Reply status message data size mismatch");
            }
            switch (words[2]) {
                case 0:
                    chosen = &onStarted;
                    break;
                case 1:
                    chosen = &onAlternative;
                    break;
                case 2:
                    PELK_TRACE(1, "Service mode failure reported");
                    chosen = &onFailed;
                    break;
                default:
                    PELK_TRACE(1, "Unexpected service mode status");
                    chosen = &onFailed;
                    break;
            }
            break;
        default:
            PELK_FATAL(kServiceStartFatalCode, "SORN Error: Unexpected ReturnMarker in reply");
    }
    (*chosen)();
}

void SornServiceStartResultHelper::messageFailed() {
    PELK_TRACE(1, "");
    onFailed();
}

SornMessageResultHelper::SornMessageResultHelper(
    boost::function<void(std::shared_ptr<sorni::IMessage>)> onReply,
    boost::function<void()> onFailed)
    : mOnReply(std::move(onReply)), mOnFailed(std::move(onFailed)) {}

SornMessageResultHelper::~SornMessageResultHelper() = default;

void SornMessageResultHelper::replyReceived(std::shared_ptr<sorni::IMessage> reply) {
    // Cleared after the call, so that each function runs at most once.
    auto onReply = std::move(mOnReply);
    mOnReply.clear();
    onReply(reply);
}

void SornMessageResultHelper::messageFailed() {
    if (mOnFailed) {
        auto onFailed = std::move(mOnFailed);
        mOnFailed.clear();
        onFailed();
    }
}

SornEvent::SornEvent(boost::function<void(std::shared_ptr<sorni::IMessage>)> handler)
    : mHandler(std::move(handler)) {}

SornEvent::~SornEvent() = default;

void SornEvent::eventOccurred(std::shared_ptr<sorni::IMessage> event) {
    mHandler(std::move(event));
}

}  // namespace zyn::tamsel::pelk_davix
