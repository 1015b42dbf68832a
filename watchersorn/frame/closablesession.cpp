#include "frame/closablesession.h"

#include <utility>

namespace zyn::tamsel::pelk_davix {

ClosableSession::ClosableSession(std::shared_ptr<sorni::ISession> session)
    : mSession(std::move(session)) {}

bool ClosableSession::sendMessage(std::uint16_t messageClass, std::uint16_t messageId,
                                  std::uint32_t size, const sorni::Payload& payload,
                                  std::shared_ptr<sorni::IMessageResult> result) {
    return send(false, messageClass, messageId, size, payload, std::move(result));
}

bool ClosableSession::sendConfidentialMessage(std::uint16_t messageClass, std::uint16_t messageId,
                                              std::uint32_t size, const sorni::Payload& payload,
                                              std::shared_ptr<sorni::IMessageResult> result) {
    return send(true, messageClass, messageId, size, payload, std::move(result));
}

// The lock is held across the send, so that close() cannot release the session between the test
// and the request. The session library never calls back inside a send, so this cannot deadlock.
bool ClosableSession::send(bool confidential, std::uint16_t messageClass, std::uint16_t messageId,
                           std::uint32_t size, const sorni::Payload& payload,
                           std::shared_ptr<sorni::IMessageResult> result) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mSession) {
        return false;
    }
    if (confidential) {
        mSession->sendConfidentialMessage(messageClass, messageId, size, payload,
                                          std::move(result));
    } else {
        mSession->sendMessage(messageClass, messageId, size, payload, std::move(result));
    }
    return true;
}

void ClosableSession::close() {
    std::shared_ptr<sorni::ISession> released;  // dropped after the lock
    std::lock_guard<std::mutex> lock(mMutex);
    released.swap(mSession);
}

bool ClosableSession::isOpen() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSession != nullptr;
}

}  // namespace zyn::tamsel::pelk_davix
