// Engine-protocol session library: the connection, per-client sessions, engine requests and
// their replies, event subscriptions by sub-unit id, and the engine start-up channel.
//
// Every notification, event, reply and failure is delivered on the library's own thread, never
// inside the caller's call.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "iface/reference.h"
#include "sorni/types.h"

namespace zyn::iface::sorni {

// Payloads travel as 32-bit elements; the size in bytes says how much of them is used.
using Payload = std::vector<std::uint32_t>;

// An event or a reply.
struct IMessage : IReference {
    // For an event: the sub-unit id. For a reply: the id of the request's message.
    virtual std::uint32_t getId() const = 0;
    // The payload; `size` receives its size in bytes.
    virtual const Payload& getData(std::uint32_t& size) const = 0;
};

// Receives the outcome of one request: exactly one of the two calls.
struct IMessageResult : IReference {
    virtual void replyReceived(std::shared_ptr<IMessage> reply) = 0;
    virtual void messageFailed() = 0;
};

// Receives the events of one subscribed sub-unit.
struct IEventClient : IReference {
    virtual void eventOccurred(std::shared_ptr<IMessage> event) = 0;
};

// Receives the connection state of a session.
struct ISessionClient : IReference {
    virtual void connecting(ConnectionStatus status) = 0;
    virtual void connected(ConnectionMode mode) = 0;
    virtual void disconnected() = 0;
};

// Receives the engine start-up channel's notifications and the answers to its requests.
struct IEngineStartupEventClient : IReference {
    virtual void versionsAvailable(bool available) = 0;
    virtual void engineReportsAvailable(std::uint32_t flag) = 0;
    virtual void engineLoggingAvailable(std::uint32_t flag) = 0;
    virtual void engineReportsGenerated(bool generated) = 0;
    virtual void engineLoggingGenerated(std::uint32_t flag) = 0;
    virtual void errorOccurred(ErrorOrigin origin, const std::string& text) = 0;
    virtual void eventReceived() = 0;  // the notification without arguments
    virtual void serviceModeActive(bool active) = 0;
};

// One subscription to the start-up channel, and the channel's requests. Each request is
// answered on the subscription's client (getVersions with versionsAvailable, and so on);
// gotoDownloadMode has no answer.
struct IEngineStartup : IReference {
    virtual void getVersions() = 0;
    virtual void gotoDownloadMode() = 0;
    virtual void generateEngineReports() = 0;
    virtual void generateEngineLogging() = 0;
    virtual void makeEngineReportsAvailable() = 0;
    virtual void makeEngineLoggingAvailable() = 0;
};

class SpeedInfo {
public:
    SpeedInfo() = default;
    SpeedInfo(int simplexBW, int duplexBW, int simplexColor, int duplexColor)
        : mSimplexBW(simplexBW),
          mDuplexBW(duplexBW),
          mSimplexColor(simplexColor),
          mDuplexColor(duplexColor) {}
    int getSimplexBW() const { return mSimplexBW; }
    int getDuplexBW() const { return mDuplexBW; }
    int getSimplexColor() const { return mSimplexColor; }
    int getDuplexColor() const { return mDuplexColor; }
    bool operator==(const SpeedInfo& o) const {
        return mSimplexBW == o.mSimplexBW && mDuplexBW == o.mDuplexBW &&
               mSimplexColor == o.mSimplexColor && mDuplexColor == o.mDuplexColor;
    }

private:
    int mSimplexBW = 0;
    int mDuplexBW = 0;
    int mSimplexColor = 0;
    int mDuplexColor = 0;
};

// One client's session with the engine.
struct ISession : IReference {
    // Sends a request; exactly one replyReceived or messageFailed follows on `result`.
    virtual void sendMessage(std::uint16_t messageClass, std::uint16_t messageId,
                             std::uint32_t size, const Payload& payload,
                             std::shared_ptr<IMessageResult> result) = 0;
    // The same, for a value that must never appear in the library's own records in clear.
    virtual void sendConfidentialMessage(std::uint16_t messageClass, std::uint16_t messageId,
                                         std::uint32_t size, const Payload& payload,
                                         std::shared_ptr<IMessageResult> result) = 0;
    virtual std::string getProductName() = 0;
    virtual SpeedInfo getSpeedInfo() = 0;
    // Events of sub-unit `subUnitId` reach `client` from now on.
    virtual void subscribe(std::shared_ptr<IEventClient> client, std::uint32_t subUnitId) = 0;
    virtual void unsubscribeAll() = 0;
    virtual std::shared_ptr<IEngineStartup> subscribeEngineStartup(
        std::shared_ptr<IEngineStartupEventClient> client, const std::string& name) = 0;
    // Ends the session: requests still outstanding fail (messageFailed); nothing reaches the
    // session's clients afterwards.
    virtual void close() = 0;
};

// The connection to the engine.
struct ISorn : IReference {
    // A connection; one is returned on every call.
    static std::shared_ptr<ISorn> Connect();
    virtual std::shared_ptr<ISession> openSession(std::shared_ptr<ISessionClient> client,
                                                  const std::string& clientName) = 0;
};

}  // namespace zyn::iface::sorni
