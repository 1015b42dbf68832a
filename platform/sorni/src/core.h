// Between the module-facing objects (sorni.cpp) and the simulated engine (engine.cpp): the
// objects the module holds keep only their part of the engine's state and forward every call
// here. All of these may be called from any thread; none calls module code, they only queue.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sorni/engine.h"
#include "sorni/sorni.h"

namespace zyn::iface::sorni::detail {

struct SessionState;  // one opened session
struct StartupState;  // one start-up subscription

// A reply or an event: `bytes` packed into 32-bit elements with a zero-filled tail.
std::shared_ptr<IMessage> makeMessage(std::uint32_t id, const sim::Bytes& bytes);

// Stops the process: the caller broke a contract of the library.
[[noreturn]] void contractFailed(const char* function, const std::string& text);

void countConnect();
std::shared_ptr<SessionState> openSession(std::shared_ptr<ISessionClient> client,
                                          const std::string& name);
void send(const std::shared_ptr<SessionState>& session, std::uint16_t messageClass,
          std::uint16_t messageId, std::uint32_t size, const Payload& payload,
          std::shared_ptr<IMessageResult> result, bool confidential);
std::string productName();
SpeedInfo speedInfo();
void subscribe(const std::shared_ptr<SessionState>& session, std::shared_ptr<IEventClient> client,
               std::uint32_t subUnitId);
void unsubscribeAll(const std::shared_ptr<SessionState>& session);
std::shared_ptr<StartupState> subscribeStartup(const std::shared_ptr<SessionState>& session,
                                               std::shared_ptr<IEngineStartupEventClient> client,
                                               const std::string& name);
// The module dropped its subscription: its client gets nothing more.
void releaseStartup(const std::shared_ptr<StartupState>& startup);
void startupRequest(const std::shared_ptr<SessionState>& session,
                    const std::shared_ptr<StartupState>& startup, sim::StartupRequestKind kind);
void close(const std::shared_ptr<SessionState>& session);

}  // namespace zyn::iface::sorni::detail
