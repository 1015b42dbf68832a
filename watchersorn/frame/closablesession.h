// An engine session as seen by work that outlives the call that started it (a chain of setting
// requests, the replies of a part's writes): requests go through while it is open; once its owner
// has closed it, every further request is dropped and the session itself is no longer held.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "sorni/sorni.h"

namespace zyn::tamsel::pelk_davix {

namespace sorni = zyn::iface::sorni;

class ClosableSession {
public:
    explicit ClosableSession(std::shared_ptr<sorni::ISession> session);
    ClosableSession(const ClosableSession&) = delete;
    ClosableSession& operator=(const ClosableSession&) = delete;

    // Any thread. Sends the request and returns true while open; returns false and drops the
    // request (its result hears nothing) once closed.
    bool sendMessage(std::uint16_t messageClass, std::uint16_t messageId, std::uint32_t size,
                     const sorni::Payload& payload, std::shared_ptr<sorni::IMessageResult> result);
    bool sendConfidentialMessage(std::uint16_t messageClass, std::uint16_t messageId,
                                 std::uint32_t size, const sorni::Payload& payload,
                                 std::shared_ptr<sorni::IMessageResult> result);

    // Any thread. Releases the session; a request being sent meanwhile completes first.
    void close();
    bool isOpen() const;

private:
    bool send(bool confidential, std::uint16_t messageClass, std::uint16_t messageId,
              std::uint32_t size, const sorni::Payload& payload,
              std::shared_ptr<sorni::IMessageResult> result);

    mutable std::mutex mMutex;
    std::shared_ptr<sorni::ISession> mSession;  // empty once closed
};

}  // namespace zyn::tamsel::pelk_davix
