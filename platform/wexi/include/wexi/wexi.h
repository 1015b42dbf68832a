// Logging service: asks its logging clients to collect logs to disk and waits for each request's
// reply handler. Requests reach the clients on the service's own thread.
#pragma once

#include <memory>
#include <string>

#include "iface/reference.h"

namespace zyn::iface::wexi {

// Answers one logging-to-disk request; call done once when the logs are on disk.
struct ILoggingToDiskReplyHandler : IReference {
    virtual void done() = 0;
};

// A client that collects logs when asked.
struct ILoggingClient : IReference {
    virtual void loggingToDiskRequested(std::shared_ptr<ILoggingToDiskReplyHandler> handler) = 0;
};

// One client's connection to the service.
struct ILogClient : IReference {
    virtual void registerLoggingClient(std::shared_ptr<ILoggingClient> client) = 0;
    // Ends the connection: the registered logging client is released and hears nothing more.
    virtual void disconnect() = 0;
};

struct ILog : IReference {
    // The process's one logging service.
    static std::shared_ptr<ILog> Connect();
    virtual std::shared_ptr<ILogClient> connectClient(const std::string& name) = 0;
};

}  // namespace zyn::iface::wexi
