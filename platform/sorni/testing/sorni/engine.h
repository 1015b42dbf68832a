// The simulated engine behind the session library, and its controls. Tests and the host program
// use it; the module never sees it.
//
// Everything that reaches the module (replies, failures, events, notifications, start-up
// answers) is queued and delivered on the library's delivery thread, in the order it was
// queued. Nothing is delivered to a closed session's clients; a request's result still gets the
// messageFailed that closing its session queued, or the reply decided before the close. A request
// sent on a closed session is recorded as Failed and gets messageFailed. Dropping a session
// without close() leaves it open. Short payloads and missing clients or results are broken
// contracts of the caller: fatal 11504.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sorni/sorni.h"

namespace zyn::iface::sorni::sim {

using Bytes = std::vector<std::uint8_t>;
using Address = std::vector<std::uint16_t>;  // the address words in use of a setting

enum class RequestState { Pending, Answered, Failed };

// How the settings store treats the requests of one setting while auto-answer is on.
enum class SettingRule {
    Writable,  // inquiries answered, updates written and acknowledged (the default)
    ReadOnly,  // updates acknowledged like any other, but the value stays as it is
    Refuse,    // updates answered with the error marker 0xFFF0; the value stays
    Fail,      // updates fail without a reply; the value stays
    Hold       // inquiries and updates stay pending until answer() or fail()
};

// One request as the module sent it.
struct Request {
    std::uint64_t seq;    // unique, increasing over the process
    std::string session;  // client name of the session that sent it
    std::uint16_t messageClass;
    std::uint16_t messageId;
    std::uint32_t size;  // size in bytes the module gave
    Bytes bytes;         // the first `size` payload bytes
    bool confidential;   // sent with sendConfidentialMessage
    RequestState state;
    bool autoAnswered;       // answered (or failed) by the settings store
    bool scripted;           // answered or failed by a reply rule
    std::thread::id thread;  // the thread that sent it
    Bytes reply;             // what the request was answered with, once Answered
};

enum class StartupRequestKind {
    GetVersions,
    GotoDownloadMode,
    GenerateEngineReports,
    GenerateEngineLogging,
    MakeEngineReportsAvailable,
    MakeEngineLoggingAvailable
};
const char* toString(StartupRequestKind kind);

// How the engine treats every request of one class and id: answers it with `reply`, fails it,
// or holds it until answer() or fail() (the treatment of a request without a rule).
struct ReplyRule {
    enum class Kind { Answer, Fail, Hold };
    Kind kind = Kind::Hold;
    Bytes reply;  // for Answer
};

struct StartupRequest {
    std::uint64_t seq;
    std::string subscription;  // name given to subscribeEngineStartup
    StartupRequestKind kind;
    bool answered;
};

// Files by path relative to `directory`, with their contents.
struct EngineFiles {
    std::string directory;
    std::map<std::string, std::string> files;
};

struct SessionInfo {
    std::string name;
    bool open;
    bool startupSubscribed;  // open, with a start-up subscription the module still holds
    std::string startupName;
    std::vector<std::uint32_t> subUnits;  // subscribed sub-unit ids, in subscription order
};

// The longest setting value the store takes: a value's size travels in one reply word. A longer
// one is a broken contract of the caller (fatal).
constexpr std::size_t kMaxSettingValueBytes = 0xFFFF;

// Little-endian helpers for building replies and reading requests.
Bytes words(std::initializer_list<std::uint16_t> w);
// `size` zero bytes with some of their words set: (word index, value) pairs.
Bytes wordsAt(std::size_t size, std::initializer_list<std::pair<std::size_t, std::uint16_t>> words);
std::uint16_t wordAt(const Bytes& bytes, std::size_t index);  // 0 when past the end

class Engine {
public:
    // The process's one simulated engine.
    static Engine& instance();

    // Forgets sessions, requests, settings and identity; delivers nothing still queued. Call
    // between tests, when the module has closed its sessions. Sessions the module still holds
    // behave as closed afterwards. The request listener is kept.
    void reset();

    // Identity the sessions report.
    void setProductName(const std::string& name);
    void setSpeedInfo(const SpeedInfo& info);

    // The settings store. With auto-answer on (the default), an inquiry (class 0x100, id 0x2F0
    // or 0x2F1) of a stored setting is answered 0xFFFF, size, value; of an unknown one 0xFFF0;
    // an update (0x3F0, 0x3F1) writes the value and is answered 0xFFFF, 0. Other requests wait
    // for answer() or fail().
    void setAutoAnswer(bool on);
    // `value` holds kMaxSettingValueBytes at most.
    void setSetting(const Address& address, const Bytes& value);
    // The rule for one setting, stored or not; reset() makes every setting Writable again.
    void setSettingRule(const Address& address, SettingRule rule);
    std::optional<Bytes> getSetting(const Address& address) const;
    std::map<Address, Bytes> settings() const;

    // Reply rules, by message class and id. A rule decides a request's outcome as it is sent,
    // before the settings store is asked; it stays until replaced or reset() (Hold removes it).
    void setReplyRule(std::uint16_t messageClass, std::uint16_t messageId, const ReplyRule& rule);

    // Requests in the order sent.
    std::vector<Request> requests() const;
    // Blocks until a request for which `match` is true has been sent (one sent earlier counts)
    // and returns it as it was then; empty on time-out. `match` runs under the engine's lock and
    // must not call the engine. Unlike waitUntilIdle it does not wait for deliveries, so it can
    // be used while the module's active object is blocked.
    std::optional<Request> waitForRequest(
        const std::function<bool(const Request&)>& match,
        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::vector<Request> pendingRequests() const;
    // Answers or fails a pending request; false when it is not pending.
    bool answer(std::uint64_t seq, const Bytes& reply);
    bool fail(std::uint64_t seq);

    // Start-up channel requests in the order made, and their answers to the subscription that
    // asked (versionsAvailable(value != 0), engineReportsGenerated(value != 0),
    // engineLoggingGenerated(value), engineReportsAvailable(value), engineLoggingAvailable(value)).
    // answerStartup is false for an unknown or answered request, for gotoDownloadMode, and when
    // the subscription has ended (session closed or subscription dropped).
    std::vector<StartupRequest> startupRequests() const;
    bool answerStartup(std::uint64_t seq, std::uint32_t value);

    // Engine files: when a start-up request of `kind` is answered, `files` are written below
    // their directory first, as the engine places its logs and reports before it answers. A
    // value without files removes the kind's files. reset() removes them all.
    void setEngineFiles(StartupRequestKind kind, const EngineFiles& files);

    // An event of `subUnitId` to every open session subscribed to it.
    void injectEvent(std::uint32_t subUnitId, const Bytes& payload);

    // Session notifications to every open session (or only to the one named `session`).
    void fireConnecting(ConnectionStatus status, const std::string& session = "");
    void fireConnected(ConnectionMode mode, const std::string& session = "");
    void fireDisconnected(const std::string& session = "");

    // Start-up notifications to every start-up subscription of an open session (or only to the
    // one named `subscription`).
    void fireVersionsAvailable(bool available, const std::string& subscription = "");
    void fireServiceModeActive(bool active, const std::string& subscription = "");
    void fireErrorOccurred(ErrorOrigin origin, const std::string& text,
                           const std::string& subscription = "");
    void fireEventReceived(const std::string& subscription = "");
    void fireEngineReportsAvailable(std::uint32_t flag, const std::string& subscription = "");
    void fireEngineLoggingAvailable(std::uint32_t flag, const std::string& subscription = "");
    void fireEngineReportsGenerated(bool generated, const std::string& subscription = "");
    void fireEngineLoggingGenerated(std::uint32_t flag, const std::string& subscription = "");

    // Sessions in the order opened, closed ones included.
    std::vector<SessionInfo> sessions() const;
    int connectCount() const;

    // Blocks until nothing is queued or being delivered; false on time-out. Fatal on the
    // delivery thread, which would wait for itself.
    bool waitUntilIdle(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::size_t pendingDeliveries() const;
    std::uint64_t deliveryCount() const;  // everything ever queued

    // Called (on the sending thread) for each request as it is sent; empty removes it.
    void setRequestListener(std::function<void(const Request&)> listener);

    // Thread ids of the delivery thread(s), so tests can tell where a call arrived.
    bool isDeliveryThread() const;

private:
    Engine();
    struct Impl;
    Impl* mImpl;
};

}  // namespace zyn::iface::sorni::sim
