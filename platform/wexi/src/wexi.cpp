#include "wexi/wexi.h"

#include <map>
#include <mutex>

#include "iface/service_thread.h"
#include "wexi/testing.h"

namespace zyn::iface::wexi {
namespace {

struct ClientState {
    std::string name;
    std::shared_ptr<ILoggingClient> loggingClient;
    bool disconnected = false;
};

// The service's state; everything under `mutex`, no client code called while it is held.
struct Service {
    std::mutex mutex;
    std::vector<std::shared_ptr<ClientState>> clients;
    std::uint64_t nextRequest = 1;
    std::map<std::uint64_t, int> doneCounts;
    std::vector<std::uint64_t> doneOrder;
    ServiceThread thread;
};

Service& service() {
    static Service* s = new Service;  // outlives every client
    return *s;
}

class ReplyHandler : public ILoggingToDiskReplyHandler {
public:
    explicit ReplyHandler(std::uint64_t id) : mId(id) {}
    void done() override {
        Service& s = service();
        std::lock_guard<std::mutex> lock(s.mutex);
        ++s.doneCounts[mId];
        s.doneOrder.push_back(mId);
    }

private:
    std::uint64_t mId;
};

class LogClient : public ILogClient {
public:
    explicit LogClient(std::shared_ptr<ClientState> state) : mState(std::move(state)) {}
    void registerLoggingClient(std::shared_ptr<ILoggingClient> client) override {
        std::lock_guard<std::mutex> lock(service().mutex);
        mState->loggingClient = std::move(client);
    }
    void disconnect() override {
        std::shared_ptr<ILoggingClient> released;
        std::lock_guard<std::mutex> lock(service().mutex);
        released.swap(mState->loggingClient);
        mState->disconnected = true;
    }

private:
    std::shared_ptr<ClientState> mState;
};

class Log : public ILog {
public:
    std::shared_ptr<ILogClient> connectClient(const std::string& name) override {
        auto state = std::make_shared<ClientState>();
        state->name = name;
        std::lock_guard<std::mutex> lock(service().mutex);
        service().clients.push_back(state);
        return std::make_shared<LogClient>(state);
    }
};

}  // namespace

std::shared_ptr<ILog> ILog::Connect() {
    static const std::shared_ptr<ILog> log = std::make_shared<Log>();
    return log;
}

namespace testing {

void reset() {
    std::vector<std::shared_ptr<ClientState>> dropped;
    Service& s = service();
    std::lock_guard<std::mutex> lock(s.mutex);
    dropped.swap(s.clients);
    s.doneCounts.clear();
    s.doneOrder.clear();
}

std::vector<ClientRecord> clients() {
    Service& s = service();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<ClientRecord> records;
    for (const auto& c : s.clients) {
        records.push_back({c->name, c->loggingClient != nullptr, c->disconnected});
    }
    return records;
}

std::vector<std::uint64_t> requestLoggingToDisk() {
    Service& s = service();
    std::vector<std::pair<std::uint64_t, std::shared_ptr<ILoggingClient>>> calls;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        for (const auto& c : s.clients) {
            if (c->loggingClient && !c->disconnected) {
                calls.emplace_back(s.nextRequest++, c->loggingClient);
            }
        }
    }
    std::vector<std::uint64_t> ids;
    for (const auto& call : calls) {
        ids.push_back(call.first);
        s.thread.run([&] {
            call.second->loggingToDiskRequested(std::make_shared<ReplyHandler>(call.first));
        });
    }
    return ids;
}

int doneCount(std::uint64_t id) {
    Service& s = service();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.doneCounts.find(id);
    return it == s.doneCounts.end() ? 0 : it->second;
}

std::vector<std::uint64_t> doneOrder() {
    Service& s = service();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.doneOrder;
}

}  // namespace testing
}  // namespace zyn::iface::wexi
