#include "sorni/engine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unordered_map>

#include "ao/job.h"
#include "core.h"
#include "kel/trace.h"

namespace zyn::iface::sorni {
namespace detail {

struct EventSubscription {
    std::uint64_t order;  // over all sessions, so events reach clients in subscription order
    std::uint32_t subUnit;
    std::shared_ptr<IEventClient> client;
};

// The flags a delivery's admission reads are atomics: written under the state's mutex, read by
// the delivery thread just before each delivery without it.
struct StartupState {
    std::string name;
    std::shared_ptr<IEngineStartupEventClient> client;  // empty once released
    std::atomic<bool> held{true};                       // false once the module dropped it
};

struct SessionState {
    std::string name;
    std::atomic<bool> open{true};
    std::shared_ptr<ISessionClient> client;  // empty once closed
    std::vector<EventSubscription> events;
    std::atomic<std::uint64_t> eventGeneration{
        0};  // changes whenever the subscriptions are dropped
    std::vector<std::shared_ptr<StartupState>> startups;
};

namespace {

using Listener = std::function<void(const sim::Request&)>;

// One call into the module, queued, with what must still hold when its turn comes. The call is
// an active-object job for its inline room: every call the engine queues (a client and a message,
// a result and a reply) fits inside it, so queueing one takes nothing from the heap.
struct Delivery {
    std::shared_ptr<SessionState> session;         // set: only while this session is open
    std::shared_ptr<StartupState> startup;         // set: only while the module holds it
    std::optional<std::uint64_t> eventGeneration;  // set: only while the subscriptions last
    ao::Job call;
};

// A session's subscription as an injected event finds it.
struct EventTarget {
    std::shared_ptr<SessionState> session;
    std::shared_ptr<IEventClient> client;
};

struct RequestRecord {
    sim::Request info;
    std::shared_ptr<SessionState> session;
    std::shared_ptr<IMessageResult> result;  // moved into the delivery of its outcome
};

struct StartupRecord {
    sim::StartupRequest info;
    std::shared_ptr<SessionState> session;
    std::shared_ptr<StartupState> startup;
};

// All mutable state of the library, in one place, under one mutex. Module code is never called
// and no module object is released while the mutex is held: module handlers call back into
// their sessions, and a client's destructor is module code too. Controls therefore move what
// they drop into locals that are destroyed after the lock is released.
struct State {
    mutable std::mutex mutex;
    std::condition_variable queueChanged;
    std::condition_variable idle;
    std::condition_variable exited;
    std::condition_variable requestSent;

    // The delivery queue and its thread, started with the first delivery. The thread takes the
    // whole queue at once (a swap of two vectors that keep their capacity, so that a steady
    // stream allocates nothing, and one lock a batch rather than one a delivery).
    std::vector<Delivery> queue;
    std::size_t pending = 0;       // queued + taken by the delivery thread and not yet done
    std::uint64_t deliveries = 0;  // ever queued
    std::thread thread;
    std::thread::id threadId;
    bool started = false;
    std::atomic<bool> stopping{false};     // written under the mutex
    std::atomic<std::uint64_t> resets{0};  // reset() calls, written under the mutex
    bool threadExited = false;
    bool deliverySleeping = false;  // the delivery thread waits for the queue to fill

    // The simulated engine.
    std::uint64_t nextSeq = 1;
    std::uint64_t nextSubscription = 1;
    std::vector<std::shared_ptr<SessionState>> sessions;
    std::vector<RequestRecord> requests;  // in seq order
    std::vector<StartupRecord> startupRequests;
    std::map<sim::Address, sim::Bytes> settings;
    std::map<std::pair<std::uint16_t, std::uint16_t>, sim::ReplyRule> replyRules;
    std::map<sim::Address, sim::SettingRule> settingRules;  // Writable when missing
    bool autoAnswer = true;
    std::string productName;
    SpeedInfo speedInfo;
    int connectCount = 0;
    std::shared_ptr<const Listener> listener;
    // Files the engine places before it answers a start-up request of a kind.
    std::map<sim::StartupRequestKind, sim::EngineFiles> engineFiles;
    // The open sessions' subscriptions by sub-unit, each list in subscription order: what an
    // injected event reaches, found without a walk over every session's subscriptions. Kept in
    // step with the sessions' own lists, which say what each session subscribed.
    std::unordered_map<std::uint32_t, std::vector<EventTarget>> eventTargets;
};

// Takes a session's subscriptions (`events`, the session's own list) out of the index; their
// clients go to `released`, to be released after the lock.
void forgetTargetsLocked(State& s, const std::shared_ptr<SessionState>& session,
                         const std::vector<EventSubscription>& events,
                         std::vector<std::shared_ptr<IEventClient>>& released) {
    for (const EventSubscription& e : events) {
        const auto found = s.eventTargets.find(e.subUnit);
        if (found == s.eventTargets.end()) {
            continue;
        }
        // The other sessions' targets keep their order.
        std::vector<EventTarget>& targets = found->second;
        auto kept = targets.begin();
        for (EventTarget& t : targets) {
            if (t.session == session) {
                released.push_back(std::move(t.client));
            } else {
                if (&*kept != &t) {
                    *kept = std::move(t);
                }
                ++kept;
            }
        }
        targets.erase(kept, targets.end());
    }
}

// Writes each file below its directory, creating what is missing.
void placeFiles(const sim::EngineFiles& files) {
    for (const auto& [relative, content] : files.files) {
        const std::filesystem::path file = std::filesystem::path(files.directory) / relative;
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        std::ofstream(file, std::ios::binary) << content;
    }
}

State& state() {
    static State* s = new State;  // never destroyed: the delivery thread may outlive exit
    return *s;
}

bool admitted(const Delivery& d) {
    if (d.session && !d.session->open) {
        return false;
    }
    if (d.startup && !d.startup->held) {
        return false;
    }
    return !d.eventGeneration || d.session->eventGeneration == *d.eventGeneration;
}

void deliverAll() {
    State& s = state();
    std::vector<Delivery> batch;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        while (!s.stopping && s.queue.empty()) {
            s.deliverySleeping = true;
            s.queueChanged.wait(lock);
        }
        s.deliverySleeping = false;
        if (s.stopping) {
            // What is still queued stays queued: delivering or releasing it now would run module
            // code in a process that is shutting down.
            s.threadExited = true;
            s.exited.notify_all();
            return;
        }
        batch.swap(s.queue);
        const std::uint64_t resets = s.resets;
        lock.unlock();
        std::size_t done = 0;
        for (; done < batch.size(); ++done) {
            if (s.stopping) {
                break;
            }
            Delivery& d = batch[done];
            // A reset meanwhile drops the rest of the batch, as it drops what is still queued.
            if (s.resets == resets && admitted(d)) {
                d.call();
            }
            d = Delivery();  // release what it held before it counts as done
        }
        lock.lock();
        if (done < batch.size()) {
            // Stopping: the rest goes back, in front of what was queued meanwhile.
            s.queue.insert(s.queue.begin(), std::make_move_iterator(batch.begin() + done),
                           std::make_move_iterator(batch.end()));
        }
        batch.clear();
        s.pending -= done;
        if (s.pending == 0) {
            s.idle.notify_all();  // waiters wait for an empty queue only
        }
    }
}

// Ends the delivery thread at process exit. A delivery still running may finish; one that never
// returns does not hold up the exit.
void stopDelivery() {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.stopping = true;
    s.queueChanged.notify_all();
    std::thread thread = std::move(s.thread);
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();  // exit called from inside a delivery
        return;
    }
    const bool ended =
        s.exited.wait_for(lock, std::chrono::seconds(2), [&] { return s.threadExited; });
    lock.unlock();
    if (ended) {
        thread.join();
    } else {
        thread.detach();
    }
}

void enqueueLocked(State& s, Delivery d) {
    if (!s.started) {
        s.started = true;
        s.thread = std::thread(deliverAll);
        s.threadId = s.thread.get_id();
        std::atexit(stopDelivery);
    }
    s.queue.push_back(std::move(d));
    ++s.pending;
    ++s.deliveries;
    if (s.deliverySleeping) {
        // Once: what is queued before the thread runs again needs no wake-up of its own.
        s.deliverySleeping = false;
        s.queueChanged.notify_one();  // only the delivery thread waits on it
    }
}

// Decides the outcome of a pending request (a reply, or a failure when `reply` is empty) and
// queues it for its result. The result gets it even when the session closes meanwhile.
void queueOutcomeLocked(State& s, RequestRecord& r, const std::optional<sim::Bytes>& reply) {
    Delivery d;
    if (reply) {
        r.info.state = sim::RequestState::Answered;
        r.info.reply = *reply;
        d.call = [result = std::move(r.result), message = makeMessage(r.info.messageId, *reply)] {
            result->replyReceived(message);
        };
    } else {
        r.info.state = sim::RequestState::Failed;
        d.call = [result = std::move(r.result)] { result->messageFailed(); };
    }
    enqueueLocked(s, std::move(d));
}

RequestRecord* findRequestLocked(State& s, std::uint64_t seq) {
    auto it =
        std::lower_bound(s.requests.begin(), s.requests.end(), seq,
                         [](const RequestRecord& r, std::uint64_t n) { return r.info.seq < n; });
    return it != s.requests.end() && it->info.seq == seq ? &*it : nullptr;
}

sim::Bytes bytesOf(const Payload& payload, std::uint32_t size) {
    sim::Bytes bytes(size);
    for (std::uint32_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(payload[i / 4] >> (8 * (i % 4)));
    }
    return bytes;
}

constexpr std::uint16_t kSettingsClass = 0x100;
constexpr std::uint16_t kOk = 0xFFFF;
constexpr std::uint16_t kError = 0xFFF0;
constexpr std::size_t kSettingHeadSize = 20;    // words 0 to 9
constexpr std::size_t kSettingUpdateHead = 24;  // the head and 4 reserved bytes

// What the settings store decides for a request: nothing (it waits), a reply, or a failure.
struct StoreOutcome {
    enum class Kind { Wait, Reply, Fail };
    Kind kind = Kind::Wait;
    sim::Bytes reply;
};

StoreOutcome replyWith(sim::Bytes bytes) {
    return {StoreOutcome::Kind::Reply, std::move(bytes)};
}

sim::SettingRule ruleLocked(const State& s, const sim::Address& address) {
    const auto it = s.settingRules.find(address);
    return it == s.settingRules.end() ? sim::SettingRule::Writable : it->second;
}

// The answer from the settings store to a setting inquiry or update, by the setting's rule;
// other requests wait. A malformed setting request is answered with the error marker, as the
// engine does.
StoreOutcome autoAnswerLocked(State& s, const sim::Request& r) {
    const bool inquiry = r.messageId == 0x2F0 || r.messageId == 0x2F1;
    const bool update = r.messageId == 0x3F0 || r.messageId == 0x3F1;
    if (r.messageClass != kSettingsClass || (!inquiry && !update)) {
        return {};
    }
    const sim::Bytes& b = r.bytes;
    const sim::Bytes error = sim::words({kError});
    const std::uint16_t addressBytes = sim::wordAt(b, 1);
    const std::size_t count = addressBytes / 2;
    if (b.size() < kSettingHeadSize || sim::wordAt(b, 0) != 0xFFFD || addressBytes % 2 != 0 ||
        count < 1 || count > 4 || sim::wordAt(b, 8) != (inquiry ? 0xFFFF : 0xFFFE)) {
        return replyWith(error);
    }
    sim::Address address(count);
    for (std::size_t i = 0; i < count; ++i) {
        address[i] = sim::wordAt(b, 2 + i);
    }
    const sim::SettingRule rule = ruleLocked(s, address);
    if (rule == sim::SettingRule::Hold) {
        return {};
    }
    if (inquiry) {
        const auto it = s.settings.find(address);
        if (it == s.settings.end()) {
            return replyWith(error);
        }
        sim::Bytes reply = sim::words({kOk, static_cast<std::uint16_t>(it->second.size())});
        reply.insert(reply.end(), it->second.begin(), it->second.end());
        return replyWith(std::move(reply));
    }
    const std::size_t size = sim::wordAt(b, 9);
    if (b.size() < kSettingUpdateHead + size) {
        return replyWith(error);
    }
    switch (rule) {
        case sim::SettingRule::Refuse:
            return replyWith(error);
        case sim::SettingRule::Fail:
            return {StoreOutcome::Kind::Fail, {}};
        case sim::SettingRule::Writable:
            s.settings[address] =
                sim::Bytes(b.begin() + kSettingUpdateHead, b.begin() + kSettingUpdateHead + size);
            break;
        case sim::SettingRule::ReadOnly:
        case sim::SettingRule::Hold:
            break;
    }
    return replyWith(sim::words({kOk, 0}));
}

// Detail trace of a request. A confidential request's bytes never appear in a trace.
void traceRequest(const sim::Request& r) {
    if (!trace_enabled(3)) {
        return;
    }
    std::string text = kel_trc_msg("Request %llu from %s: class 0x%X id 0x%X, %u bytes",
                                   static_cast<unsigned long long>(r.seq), r.session.c_str(),
                                   r.messageClass, r.messageId, r.size);
    if (r.confidential) {
        text += " (confidential)";
    } else if (!r.bytes.empty()) {
        text += ":";
        for (std::uint8_t byte : r.bytes) {
            text += kel_trc_msg(" %02X", byte);
        }
    }
    kel_trc_log(__FILE__, __LINE__, __func__, "SORNI", text);
}

void notifySessionsLocked(State& s, const std::string& only,
                          const std::function<void(ISessionClient&)>& what) {
    for (const auto& session : s.sessions) {
        if (session->open && (only.empty() || session->name == only)) {
            enqueueLocked(s, {session, nullptr, std::nullopt,
                              [client = session->client, what] { what(*client); }});
        }
    }
}

void notifyStartupsLocked(State& s, const std::string& only,
                          const std::function<void(IEngineStartupEventClient&)>& what) {
    for (const auto& session : s.sessions) {
        if (!session->open) {
            continue;
        }
        for (const auto& startup : session->startups) {
            if (startup->held && (only.empty() || startup->name == only)) {
                enqueueLocked(s, {session, startup, std::nullopt,
                                  [client = startup->client, what] { what(*client); }});
            }
        }
    }
}

}  // namespace

void contractFailed(const char* function, const std::string& text) {
    kel_sds_log(__FILE__, __LINE__, function, "SORNI", kel_sds_fatal(1, 11504, "%s", text.c_str()));
    std::abort();  // not reached: a fatal record does not return
}

void countConnect() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.connectCount;
}

std::shared_ptr<SessionState> openSession(std::shared_ptr<ISessionClient> client,
                                          const std::string& name) {
    // A session reports its connection state, so it needs a client to report to.
    if (!client) {
        contractFailed(__func__, "Session '" + name + "' opened without a session client");
    }
    auto session = std::make_shared<SessionState>();
    session->name = name;
    session->client = std::move(client);
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sessions.push_back(session);
    return session;
}

void send(const std::shared_ptr<SessionState>& session, std::uint16_t messageClass,
          std::uint16_t messageId, std::uint32_t size, const Payload& payload,
          std::shared_ptr<IMessageResult> result, bool confidential) {
    // The payload holds at least the `size` bytes the request claims.
    if (payload.size() * 4 < size) {
        contractFailed(__func__,
                       kel_trc_msg("Request class 0x%X id 0x%X claims %u bytes, its payload "
                                   "holds only %zu",
                                   messageClass, messageId, size, payload.size() * 4));
    }
    // Exactly one outcome follows on the result, so there must be one.
    if (!result) {
        contractFailed(__func__, kel_trc_msg("Request class 0x%X id 0x%X sent without a result",
                                             messageClass, messageId));
    }
    State& s = state();
    sim::Request sent;
    std::shared_ptr<const Listener> listener;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        RequestRecord r{{s.nextSeq++,
                         session->name,
                         messageClass,
                         messageId,
                         size,
                         bytesOf(payload, size),
                         confidential,
                         sim::RequestState::Pending,
                         false,
                         false,
                         std::this_thread::get_id(),
                         {}},
                        session,
                        std::move(result)};
        const auto rule = s.replyRules.find({messageClass, messageId});
        if (!session->open) {
            // Expected: a request on a closed session fails, asynchronously like any outcome.
            queueOutcomeLocked(s, r, std::nullopt);
        } else if (rule != s.replyRules.end()) {
            r.info.scripted = true;
            queueOutcomeLocked(s, r,
                               rule->second.kind == sim::ReplyRule::Kind::Answer
                                   ? std::optional<sim::Bytes>(rule->second.reply)
                                   : std::nullopt);
        } else if (s.autoAnswer) {
            StoreOutcome outcome = autoAnswerLocked(s, r.info);
            if (outcome.kind != StoreOutcome::Kind::Wait) {
                r.info.autoAnswered = true;
                queueOutcomeLocked(s, r,
                                   outcome.kind == StoreOutcome::Kind::Reply
                                       ? std::optional<sim::Bytes>(std::move(outcome.reply))
                                       : std::nullopt);
            }
        }
        sent = r.info;
        listener = s.listener;
        s.requests.push_back(std::move(r));
        s.requestSent.notify_all();
    }
    traceRequest(sent);
    if (listener) {
        (*listener)(sent);
    }
}

std::string productName() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.productName;
}

SpeedInfo speedInfo() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.speedInfo;
}

void subscribe(const std::shared_ptr<SessionState>& session, std::shared_ptr<IEventClient> client,
               std::uint32_t subUnitId) {
    // Events are delivered to the client, so there must be one.
    if (!client) {
        contractFailed(__func__,
                       kel_trc_msg("Sub-unit 0x%X subscribed without an event client", subUnitId));
    }
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Expected: subscribing on a closed session has no effect (the client is released on return).
    if (session->open) {
        s.eventTargets[subUnitId].push_back({session, client});
        session->events.push_back({s.nextSubscription++, subUnitId, std::move(client)});
    }
}

void unsubscribeAll(const std::shared_ptr<SessionState>& session) {
    std::vector<EventSubscription> dropped;  // released after the lock
    std::vector<std::shared_ptr<IEventClient>> targets;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    dropped.swap(session->events);
    forgetTargetsLocked(s, session, dropped, targets);
    ++session->eventGeneration;
}

std::shared_ptr<StartupState> subscribeStartup(const std::shared_ptr<SessionState>& session,
                                               std::shared_ptr<IEngineStartupEventClient> client,
                                               const std::string& name) {
    // The channel's notifications and answers go to the client, so there must be one.
    if (!client) {
        contractFailed(__func__, "Start-up subscription '" + name + "' without a client");
    }
    auto startup = std::make_shared<StartupState>();
    startup->name = name;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Expected: on a closed session the subscription gets nothing (the client is released on
    // return).
    if (session->open) {
        startup->client = std::move(client);
    }
    session->startups.push_back(startup);
    return startup;
}

void releaseStartup(const std::shared_ptr<StartupState>& startup) {
    std::shared_ptr<IEngineStartupEventClient> dropped;  // released after the lock
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    startup->held = false;
    dropped = std::move(startup->client);
}

void startupRequest(const std::shared_ptr<SessionState>& session,
                    const std::shared_ptr<StartupState>& startup, sim::StartupRequestKind kind) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.startupRequests.push_back({{s.nextSeq++, startup->name, kind, false}, session, startup});
}

void close(const std::shared_ptr<SessionState>& session) {
    // Released after the lock, once no delivery can use them any more.
    std::shared_ptr<ISessionClient> client;
    std::vector<EventSubscription> events;
    std::vector<std::shared_ptr<IEventClient>> targets;
    std::vector<std::shared_ptr<IEngineStartupEventClient>> startupClients;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Expected: closing a closed session does nothing.
    if (!session->open) {
        return;
    }
    session->open = false;
    ++session->eventGeneration;
    client = std::move(session->client);
    events.swap(session->events);
    forgetTargetsLocked(s, session, events, targets);
    for (const auto& startup : session->startups) {
        startupClients.push_back(std::move(startup->client));
    }
    for (RequestRecord& r : s.requests) {
        if (r.session == session && r.info.state == sim::RequestState::Pending) {
            queueOutcomeLocked(s, r, std::nullopt);
        }
    }
}

}  // namespace detail

namespace sim {

using detail::State;
using detail::state;

const char* toString(StartupRequestKind kind) {
    switch (kind) {
        case StartupRequestKind::GetVersions:
            return "getVersions";
        case StartupRequestKind::GotoDownloadMode:
            return "gotoDownloadMode";
        case StartupRequestKind::GenerateEngineReports:
            return "generateEngineReports";
        case StartupRequestKind::GenerateEngineLogging:
            return "generateEngineLogging";
        case StartupRequestKind::MakeEngineReportsAvailable:
            return "makeEngineReportsAvailable";
        case StartupRequestKind::MakeEngineLoggingAvailable:
            return "makeEngineLoggingAvailable";
    }
    return "unknown";
}

Bytes wordsAt(std::size_t size,
              std::initializer_list<std::pair<std::size_t, std::uint16_t>> words) {
    Bytes bytes(size, 0);
    for (const auto& word : words) {
        bytes.at(2 * word.first) = static_cast<std::uint8_t>(word.second & 0xFF);
        bytes.at(2 * word.first + 1) = static_cast<std::uint8_t>(word.second >> 8);
    }
    return bytes;
}

Bytes words(std::initializer_list<std::uint16_t> w) {
    Bytes bytes;
    bytes.reserve(2 * w.size());
    for (std::uint16_t word : w) {
        bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    return bytes;
}

std::uint16_t wordAt(const Bytes& bytes, std::size_t index) {
    if (2 * index + 2 > bytes.size()) {
        return 0;
    }
    return static_cast<std::uint16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
}

struct Engine::Impl {
    State& state;
};

Engine::Engine() : mImpl(new Impl{state()}) {}

Engine& Engine::instance() {
    static Engine* engine = new Engine;  // never destroyed, like the state behind it
    return *engine;
}

void Engine::reset() {
    // Released after the lock: what was queued, and everything the forgotten sessions held.
    std::vector<detail::Delivery> dropped;
    std::vector<std::shared_ptr<detail::SessionState>> sessions;
    std::vector<detail::RequestRecord> requests;
    std::vector<detail::StartupRecord> startupRequests;
    std::vector<std::shared_ptr<const void>> clients;
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    dropped.swap(s.queue);
    s.pending -= dropped.size();
    ++s.resets;
    s.idle.notify_all();
    // Sessions the module may still hold behave as closed from now on.
    for (const auto& session : s.sessions) {
        session->open = false;
        ++session->eventGeneration;
        clients.push_back(std::move(session->client));
        for (auto& e : session->events) {
            clients.push_back(std::move(e.client));
        }
        session->events.clear();
        for (const auto& startup : session->startups) {
            clients.push_back(std::move(startup->client));
        }
    }
    for (auto& [subUnit, targets] : s.eventTargets) {
        for (auto& t : targets) {
            clients.push_back(std::move(t.client));
        }
    }
    s.eventTargets.clear();
    sessions.swap(s.sessions);
    requests.swap(s.requests);
    startupRequests.swap(s.startupRequests);
    s.settings.clear();
    s.replyRules.clear();
    s.settingRules.clear();
    s.autoAnswer = true;
    s.productName.clear();
    s.speedInfo = SpeedInfo();
    s.connectCount = 0;
    s.engineFiles.clear();
}

void Engine::setProductName(const std::string& name) {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.productName = name;
}

void Engine::setSpeedInfo(const SpeedInfo& info) {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.speedInfo = info;
}

void Engine::setAutoAnswer(bool on) {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.autoAnswer = on;
}

void Engine::setSetting(const Address& address, const Bytes& value) {
    // A value's size travels in one reply word.
    if (value.size() > kMaxSettingValueBytes) {
        detail::contractFailed(__func__,
                               kel_trc_msg("Setting value of %zu bytes is too long", value.size()));
    }
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.settings[address] = value;
}

void Engine::setSettingRule(const Address& address, SettingRule rule) {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.settingRules[address] = rule;
}

std::optional<Bytes> Engine::getSetting(const Address& address) const {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.settings.find(address);
    if (it == s.settings.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::map<Address, Bytes> Engine::settings() const {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.settings;
}

std::vector<Request> Engine::requests() const {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<Request> all;
    all.reserve(s.requests.size());
    for (const auto& r : s.requests) {
        all.push_back(r.info);
    }
    return all;
}

void Engine::setReplyRule(std::uint16_t messageClass, std::uint16_t messageId,
                          const ReplyRule& rule) {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (rule.kind == ReplyRule::Kind::Hold) {
        s.replyRules.erase({messageClass, messageId});
    } else {
        s.replyRules[{messageClass, messageId}] = rule;
    }
}

std::optional<Request> Engine::waitForRequest(const std::function<bool(const Request&)>& match,
                                              std::chrono::milliseconds timeout) {
    State& s = mImpl->state;
    std::unique_lock<std::mutex> lock(s.mutex);
    std::optional<Request> found;
    s.requestSent.wait_for(lock, timeout, [&] {
        for (const auto& r : s.requests) {
            if (match(r.info)) {
                found = r.info;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::vector<Request> Engine::pendingRequests() const {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<Request> pending;
    for (const auto& r : s.requests) {
        if (r.info.state == RequestState::Pending) {
            pending.push_back(r.info);
        }
    }
    return pending;
}

bool Engine::answer(std::uint64_t seq, const Bytes& reply) {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    detail::RequestRecord* r = detail::findRequestLocked(s, seq);
    // Expected: the request may be unknown or already have its outcome.
    if (r == nullptr || r->info.state != RequestState::Pending) {
        return false;
    }
    detail::queueOutcomeLocked(s, *r, reply);
    return true;
}

bool Engine::fail(std::uint64_t seq) {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    detail::RequestRecord* r = detail::findRequestLocked(s, seq);
    // Expected: the request may be unknown or already have its outcome.
    if (r == nullptr || r->info.state != RequestState::Pending) {
        return false;
    }
    detail::queueOutcomeLocked(s, *r, std::nullopt);
    return true;
}

std::vector<StartupRequest> Engine::startupRequests() const {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<StartupRequest> all;
    all.reserve(s.startupRequests.size());
    for (const auto& r : s.startupRequests) {
        all.push_back(r.info);
    }
    return all;
}

void Engine::setEngineFiles(StartupRequestKind kind, const EngineFiles& files) {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (files.files.empty()) {
        s.engineFiles.erase(kind);
    } else {
        s.engineFiles[kind] = files;
    }
}

bool Engine::answerStartup(std::uint64_t seq, std::uint32_t value) {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = std::find_if(s.startupRequests.begin(), s.startupRequests.end(),
                                 [&](const detail::StartupRecord& r) { return r.info.seq == seq; });
    // Expected: the request may be unknown, answered, without an answer (download mode), or its
    // subscription may have ended.
    if (it == s.startupRequests.end() || it->info.answered ||
        it->info.kind == StartupRequestKind::GotoDownloadMode || !it->session->open ||
        !it->startup->held) {
        return false;
    }
    it->info.answered = true;
    // The engine's files are in place before its answer goes out.
    const auto files = s.engineFiles.find(it->info.kind);
    if (files != s.engineFiles.end()) {
        detail::placeFiles(files->second);
    }
    ao::Job call;
    switch (it->info.kind) {
        case StartupRequestKind::GetVersions:
            call = [c = it->startup->client, value] { c->versionsAvailable(value != 0); };
            break;
        case StartupRequestKind::GenerateEngineReports:
            call = [c = it->startup->client, value] { c->engineReportsGenerated(value != 0); };
            break;
        case StartupRequestKind::GenerateEngineLogging:
            call = [c = it->startup->client, value] { c->engineLoggingGenerated(value); };
            break;
        case StartupRequestKind::MakeEngineReportsAvailable:
            call = [c = it->startup->client, value] { c->engineReportsAvailable(value); };
            break;
        case StartupRequestKind::MakeEngineLoggingAvailable:
            call = [c = it->startup->client, value] { c->engineLoggingAvailable(value); };
            break;
        case StartupRequestKind::GotoDownloadMode:
            return false;  // excluded above
    }
    detail::enqueueLocked(s, {it->session, it->startup, std::nullopt, std::move(call)});
    return true;
}

void Engine::injectEvent(std::uint32_t subUnitId, const Bytes& payload) {
    // The message is built before the lock: the delivery thread shares the mutex.
    const auto message = detail::makeMessage(subUnitId, payload);
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto found = s.eventTargets.find(subUnitId);
    if (found == s.eventTargets.end()) {
        return;
    }
    for (const detail::EventTarget& t : found->second) {
        detail::enqueueLocked(
            s, {t.session, nullptr, t.session->eventGeneration,
                [c = t.client, message]() mutable { c->eventOccurred(std::move(message)); }});
    }
}

void Engine::fireConnecting(ConnectionStatus status, const std::string& session) {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    detail::notifySessionsLocked(s, session, [status](ISessionClient& c) { c.connecting(status); });
}

void Engine::fireConnected(ConnectionMode mode, const std::string& session) {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    detail::notifySessionsLocked(s, session, [mode](ISessionClient& c) { c.connected(mode); });
}

void Engine::fireDisconnected(const std::string& session) {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    detail::notifySessionsLocked(s, session, [](ISessionClient& c) { c.disconnected(); });
}

void Engine::fireVersionsAvailable(bool available, const std::string& subscription) {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    detail::notifyStartupsLocked(s, subscription, [available](IEngineStartupEventClient& c) {
        c.versionsAvailable(available);
    });
}

void Engine::fireServiceModeActive(bool active, const std::string& subscription) {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    detail::notifyStartupsLocked(
        s, subscription, [active](IEngineStartupEventClient& c) { c.serviceModeActive(active); });
}

void Engine::fireErrorOccurred(ErrorOrigin origin, const std::string& text,
                               const std::string& subscription) {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    detail::notifyStartupsLocked(s, subscription, [origin, text](IEngineStartupEventClient& c) {
        c.errorOccurred(origin, text);
    });
}

void Engine::fireEventReceived(const std::string& subscription) {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    detail::notifyStartupsLocked(s, subscription,
                                 [](IEngineStartupEventClient& c) { c.eventReceived(); });
}

void Engine::fireEngineReportsAvailable(std::uint32_t flag, const std::string& subscription) {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    detail::notifyStartupsLocked(
        s, subscription, [flag](IEngineStartupEventClient& c) { c.engineReportsAvailable(flag); });
}

void Engine::fireEngineLoggingAvailable(std::uint32_t flag, const std::string& subscription) {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    detail::notifyStartupsLocked(
        s, subscription, [flag](IEngineStartupEventClient& c) { c.engineLoggingAvailable(flag); });
}

void Engine::fireEngineReportsGenerated(bool generated, const std::string& subscription) {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    detail::notifyStartupsLocked(s, subscription, [generated](IEngineStartupEventClient& c) {
        c.engineReportsGenerated(generated);
    });
}

void Engine::fireEngineLoggingGenerated(std::uint32_t flag, const std::string& subscription) {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    detail::notifyStartupsLocked(
        s, subscription, [flag](IEngineStartupEventClient& c) { c.engineLoggingGenerated(flag); });
}

std::vector<SessionInfo> Engine::sessions() const {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<SessionInfo> all;
    all.reserve(s.sessions.size());
    for (const auto& session : s.sessions) {
        SessionInfo info{session->name, session->open, false, "", {}};
        for (const auto& startup : session->startups) {
            info.startupSubscribed = info.startupSubscribed || (session->open && startup->held);
            info.startupName = startup->name;
        }
        for (const auto& e : session->events) {
            info.subUnits.push_back(e.subUnit);
        }
        all.push_back(std::move(info));
    }
    return all;
}

int Engine::connectCount() const {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.connectCount;
}

bool Engine::waitUntilIdle(std::chrono::milliseconds timeout) {
    // Waiting on the delivery thread would wait for the very delivery that waits.
    if (isDeliveryThread()) {
        detail::contractFailed(__func__, "waitUntilIdle called on the delivery thread");
    }
    State& s = mImpl->state;
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.idle.wait_for(lock, timeout, [&] { return s.pending == 0; });
}

std::size_t Engine::pendingDeliveries() const {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.pending;
}

std::uint64_t Engine::deliveryCount() const {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.deliveries;
}

void Engine::setRequestListener(std::function<void(const Request&)> listener) {
    auto next = listener ? std::make_shared<const detail::Listener>(std::move(listener)) : nullptr;
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    next.swap(s.listener);  // the previous one is released after the lock
}

bool Engine::isDeliveryThread() const {
    State& s = mImpl->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.started && s.threadId == std::this_thread::get_id();
}

}  // namespace sim
}  // namespace zyn::iface::sorni
