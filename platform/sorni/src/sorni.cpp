/*
 * Implements the session interfaces as thin wrappers over shared state that the detail functions
 * work on. ISorn::Connect gives a Connection, its openSession wraps a session's state in a
 * Session, and sends, subscriptions and closing pass that state on to detail. A start-up
 * subscription holds the session's state together with its own, so it does not need the Session
 * object that made it. In the other direction, makeMessage turns plain bytes into the 32-bit
 * elements a client reads.
 */
#include "sorni/sorni.h"

#include "core.h"

namespace zyn::iface::sorni {
namespace {

class Message final : public IMessage {
public:
    // Packs the bytes little-endian, four to an element, rounding the element count up. The bytes
    // 01 02 03 04 05 give (5 + 3) / 4 = 2 elements, 0x04030201 and 0x00000005; no bytes give no
    // elements.
    Message(std::uint32_t id, const sim::Bytes& bytes)
        : mId(id),
          mSize(static_cast<std::uint32_t>(bytes.size())),
          mData((bytes.size() + 3) / 4, 0u) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // The elements start at zero, so OR can add one byte at a time. Widening before the
            // shift keeps a byte of 0x80 or more out of the sign bit of int when it moves up by
            // 24.
            mData[i / 4] |= static_cast<std::uint32_t>(bytes[i]) << (8 * (i % 4));
        }
    }

    std::uint32_t getId() const override { return mId; }

    // The reference points into this message, so it is valid only while the message lives. The
    // size counts bytes, not elements.
    const Payload& getData(std::uint32_t& size) const override {
        size = mSize;
        return mData;
    }

private:
    const std::uint32_t mId;
    // Kept apart from the data, whose element count cannot tell 5 bytes from 8.
    const std::uint32_t mSize;
    Payload mData;
};

class EngineStartup final : public IEngineStartup {
public:
    EngineStartup(std::shared_ptr<detail::SessionState> session,
                  std::shared_ptr<detail::StartupState> startup)
        : mSession(std::move(session)), mStartup(std::move(startup)) {}

    // Dropping the subscription ends it: its client gets nothing more.
    ~EngineStartup() override { detail::releaseStartup(mStartup); }

    void getVersions() override { ask(sim::StartupRequestKind::GetVersions); }
    void gotoDownloadMode() override { ask(sim::StartupRequestKind::GotoDownloadMode); }
    void generateEngineReports() override { ask(sim::StartupRequestKind::GenerateEngineReports); }
    void generateEngineLogging() override { ask(sim::StartupRequestKind::GenerateEngineLogging); }
    void makeEngineReportsAvailable() override {
        ask(sim::StartupRequestKind::MakeEngineReportsAvailable);
    }
    void makeEngineLoggingAvailable() override {
        ask(sim::StartupRequestKind::MakeEngineLoggingAvailable);
    }

private:
    void ask(sim::StartupRequestKind kind) { detail::startupRequest(mSession, mStartup, kind); }

    const std::shared_ptr<detail::SessionState> mSession;
    const std::shared_ptr<detail::StartupState> mStartup;
};

// Dropping a session does not close it: the engine keeps it open until close(), so a module
// that forgets to close shows in the engine's session list.
class Session final : public ISession {
public:
    explicit Session(std::shared_ptr<detail::SessionState> state) : mState(std::move(state)) {}

    void sendMessage(std::uint16_t messageClass, std::uint16_t messageId, std::uint32_t size,
                     const Payload& payload, std::shared_ptr<IMessageResult> result) override {
        detail::send(mState, messageClass, messageId, size, payload, std::move(result), false);
    }

    void sendConfidentialMessage(std::uint16_t messageClass, std::uint16_t messageId,
                                 std::uint32_t size, const Payload& payload,
                                 std::shared_ptr<IMessageResult> result) override {
        detail::send(mState, messageClass, messageId, size, payload, std::move(result), true);
    }

    // Neither this nor getSpeedInfo passes the session's state, so the answer does not depend on
    // which session asks.
    std::string getProductName() override { return detail::productName(); }
    SpeedInfo getSpeedInfo() override { return detail::speedInfo(); }

    void subscribe(std::shared_ptr<IEventClient> client, std::uint32_t subUnitId) override {
        detail::subscribe(mState, std::move(client), subUnitId);
    }

    void unsubscribeAll() override { detail::unsubscribeAll(mState); }

    std::shared_ptr<IEngineStartup> subscribeEngineStartup(
        std::shared_ptr<IEngineStartupEventClient> client, const std::string& name) override {
        // The returned object owns the subscription: a caller that drops the result ends it at
        // once.
        return std::make_shared<EngineStartup>(
            mState, detail::subscribeStartup(mState, std::move(client), name));
    }

    void close() override { detail::close(mState); }

private:
    const std::shared_ptr<detail::SessionState> mState;
};

class Connection final : public ISorn {
public:
    std::shared_ptr<ISession> openSession(std::shared_ptr<ISessionClient> client,
                                          const std::string& clientName) override {
        return std::make_shared<Session>(detail::openSession(std::move(client), clientName));
    }
};

// `names` must follow the enumerator values from 0 without gaps. With three names, value 1 prints
// the second, and value 3 prints type and number, as in ConnectionMode(3). A negative value
// becomes a huge index and takes the same fallback.
template <typename Enum>
std::ostream& printEnum(std::ostream& out, const char* type, Enum value,
                        std::initializer_list<const char*> names) {
    const auto index = static_cast<std::size_t>(value);
    if (index < names.size()) {
        return out << names.begin()[index];
    }
    return out << type << '(' << static_cast<int>(value) << ')';
}

}  // namespace

std::shared_ptr<IMessage> detail::makeMessage(std::uint32_t id, const sim::Bytes& bytes) {
    return std::make_shared<Message>(id, bytes);
}

std::shared_ptr<ISorn> ISorn::Connect() {
    detail::countConnect();
    return std::make_shared<Connection>();
}

std::ostream& operator<<(std::ostream& out, ConnectionMode mode) {
    return printEnum(out, "ConnectionMode", mode, {"Normal", "Service", "Download"});
}

std::ostream& operator<<(std::ostream& out, ConnectionStatus status) {
    return printEnum(out, "ConnectionStatus", status, {"Searching", "Connecting", "Synchronizing"});
}

std::ostream& operator<<(std::ostream& out, ErrorOrigin origin) {
    return printEnum(out, "ErrorOrigin", origin, {"Engine", "Controller", "Protocol"});
}

}  // namespace zyn::iface::sorni
