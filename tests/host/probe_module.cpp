// A module library for the host tests that uses the engine session the way the module's parts
// will: it opens a session, subscribes a sub-unit and the start-up channel, sends setting
// inquiries and updates and other requests, and closes the session at disconnect. What reaches
// it (replies, failures, events, notifications) it writes as traces of the component "PROBE", so
// that the tests can hold the host's report against what the engine really delivered. One event
// makes it throw, for the host's report of an exception nobody caught.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hox2/module.h"
#include "kel/trace.h"
#include "sorni/sorni.h"

namespace {

namespace sorni = zyn::iface::sorni;

void probeTrace(const std::string& text) {
    if (trace_enabled(2)) {
        kel_trc_log(__FILE__, __LINE__, __func__, "PROBE", text);
    }
}

std::string hexBytes(const sorni::Payload& data, std::uint32_t size) {
    std::string text;
    for (std::uint32_t i = 0; i < size && i / 4 < data.size(); ++i) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02x", (data[i / 4] >> (8 * (i % 4))) & 0xFFu);
        text += (text.empty() ? "" : " ") + std::string(digits);
    }
    return text.empty() ? "(none)" : text;
}

class Result : public sorni::IMessageResult {
public:
    explicit Result(std::string what) : mWhat(std::move(what)) {}
    void replyReceived(std::shared_ptr<sorni::IMessage> reply) override {
        std::uint32_t size = 0;
        const sorni::Payload& data = reply->getData(size);
        probeTrace("reply to " + mWhat + ": " + hexBytes(data, size));
    }
    void messageFailed() override { probeTrace("failed " + mWhat); }

private:
    const std::string mWhat;
};

class EventClient : public sorni::IEventClient {
public:
    void eventOccurred(std::shared_ptr<sorni::IMessage> event) override {
        std::uint32_t size = 0;
        const sorni::Payload& data = event->getData(size);
        char id[16];
        std::snprintf(id, sizeof id, "0x%x", static_cast<unsigned>(event->getId()));
        probeTrace(std::string("event ") + id + ": " + hexBytes(data, size));
        // An event whose first byte is 0xEE throws, on the engine library's thread, what nobody
        // catches: the host's report of such an end is tested with it.
        if (size > 0 && (data[0] & 0xFFu) == 0xEE) {
            throw std::runtime_error("probe event asked for an exception");
        }
    }
};

class SessionClient : public sorni::ISessionClient {
public:
    void connecting(sorni::ConnectionStatus status) override {
        probeTrace("connecting " + std::to_string(static_cast<int>(status)));
    }
    void connected(sorni::ConnectionMode mode) override {
        probeTrace("connected " + std::to_string(static_cast<int>(mode)));
    }
    void disconnected() override { probeTrace("disconnected"); }
};

class StartupClient : public sorni::IEngineStartupEventClient {
public:
    void versionsAvailable(bool available) override {
        probeTrace(std::string("versionsAvailable ") + (available ? "true" : "false"));
    }
    void engineReportsAvailable(std::uint32_t) override {}
    void engineLoggingAvailable(std::uint32_t) override {}
    void engineReportsGenerated(bool) override {}
    void engineLoggingGenerated(std::uint32_t) override {}
    void errorOccurred(sorni::ErrorOrigin, const std::string&) override {}
    void eventReceived() override {}
    void serviceModeActive(bool active) override {
        probeTrace(std::string("serviceModeActive ") + (active ? "true" : "false"));
    }
};

// Little-endian bytes into a payload of 32-bit elements.
sorni::Payload pack(const std::vector<std::uint8_t>& bytes) {
    sorni::Payload payload((bytes.size() + 3) / 4, 0u);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        payload[i / 4] |= static_cast<std::uint32_t>(bytes[i]) << (8 * (i % 4));
    }
    return payload;
}

void putWord(std::vector<std::uint8_t>& bytes, std::uint16_t word) {
    bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(word >> 8));
}

// A setting request: marker, address byte count, six address words, operation marker, size.
std::vector<std::uint8_t> settingRequest(const std::vector<std::uint16_t>& address,
                                         std::uint16_t operation, std::uint16_t size) {
    std::vector<std::uint8_t> bytes;
    putWord(bytes, 0xFFFD);
    putWord(bytes, static_cast<std::uint16_t>(2 * address.size()));
    for (std::size_t i = 0; i < 6; ++i) {
        putWord(bytes, i < address.size() ? address[i] : 0);
    }
    putWord(bytes, operation);
    putWord(bytes, size);
    return bytes;
}

// Driven by the host on its main thread; only the clients run on the engine's thread.
class ProbeModule : public zyn::iface::hox2::Module {
public:
    ProbeModule() : Module("Pelk_X740SornWatcher Module") {}

    void connectModule() override {
        mSorn = sorni::ISorn::Connect();
        mSession = mSorn->openSession(std::make_shared<SessionClient>(), "Probe");
        mSession->subscribe(std::make_shared<EventClient>(), 0x231);
        mStartup =
            mSession->subscribeEngineStartup(std::make_shared<StartupClient>(), "ProbeStartup");
        mStartup->getVersions();
        inquire({0x1234, 1}, 2);  // stored by the scenario
        update({0x3001}, {5}, false);
        inquire({0x3001}, 1);  // reads what the update wrote
        inquire({0x9999}, 1);  // not stored
        update({0x4000}, {1, 2, 3, 4}, true);
        send(0x1B0, 0xF0, {1, 0, 0, 0}, "service start");
        confirmConnectModule();
    }

    void prepareModule() override {
        send(0x1B0, 0x50, {}, "concurrent start");
        confirmPrepareModule();
    }

    void disconnectModule() override {
        mSession->close();
        mStartup.reset();
        mSession.reset();
        mSorn.reset();
        confirmDisconnectModule();
    }

private:
    void inquire(const std::vector<std::uint16_t>& address, std::uint16_t size) {
        std::vector<std::uint8_t> bytes = settingRequest(address, 0xFFFF, size);
        send(0x100, 0x2F0, bytes, "inquiry");
    }

    void update(const std::vector<std::uint16_t>& address, const std::vector<std::uint8_t>& value,
                bool confidential) {
        std::vector<std::uint8_t> bytes =
            settingRequest(address, 0xFFFE, static_cast<std::uint16_t>(value.size()));
        bytes.resize(24, 0);
        bytes.insert(bytes.end(), value.begin(), value.end());
        const auto size = static_cast<std::uint32_t>(bytes.size());
        auto result = std::make_shared<Result>("update");
        if (confidential) {
            mSession->sendConfidentialMessage(0x100, 0x3F0, size, pack(bytes), result);
        } else {
            mSession->sendMessage(0x100, 0x3F0, size, pack(bytes), result);
        }
    }

    void send(std::uint16_t messageClass, std::uint16_t id, const std::vector<std::uint8_t>& bytes,
              const std::string& what) {
        mSession->sendMessage(messageClass, id, static_cast<std::uint32_t>(bytes.size()),
                              pack(bytes), std::make_shared<Result>(what));
    }

    std::shared_ptr<sorni::ISorn> mSorn;
    std::shared_ptr<sorni::ISession> mSession;
    std::shared_ptr<sorni::IEngineStartup> mStartup;
};

// The module object, registered with the host while the library is loaded.
ProbeModule gProbeModule;

}  // namespace

extern "C" __attribute__((visibility("default"))) zyn::iface::hox2::IModule* GetHox2Module(
    const std::string& name) {
    return zyn::iface::hox2::Module::GetModule(name);
}
