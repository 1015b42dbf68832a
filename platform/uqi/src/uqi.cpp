#include "uqi/uqi.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "uqi/testing.h"

namespace zyn::iface::uqi {
namespace {

struct ClientState {
    std::string name;
    bool connected = true;
};

struct State {
    std::mutex mutex;
    std::vector<std::shared_ptr<ClientState>> clients;
    int transforms = 0;
};

State& state() {
    static auto* s = new State;  // never destroyed: clients may outlive exit
    return *s;
}

char transformed(char c) {
    if (c >= 'a' && c <= 'z') {
        return static_cast<char>('a' + (c - 'a' + 13) % 26);
    }
    if (c >= 'A' && c <= 'Z') {
        return static_cast<char>('A' + (c - 'A' + 13) % 26);
    }
    if (c >= '0' && c <= '9') {
        return static_cast<char>('9' - (c - '0'));
    }
    return c;
}

class Transformer final : public IPasswordTransformer {
public:
    std::string transform(const std::string& password) override {
        {
            State& s = state();
            std::lock_guard<std::mutex> lock(s.mutex);
            ++s.transforms;
        }
        return testing::expectedTransform(password);
    }
};

class Client final : public IUQClient {
public:
    explicit Client(std::shared_ptr<ClientState> state) : mState(std::move(state)) {}

    std::shared_ptr<IPasswordTransformer> getPasswordTransformer() override {
        return std::make_shared<Transformer>();
    }

    void disconnect() override {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        mState->connected = false;
    }

private:
    const std::shared_ptr<ClientState> mState;
};

class Service final : public IUQService {
public:
    std::shared_ptr<IUQClient> connectClient(const std::string& name) override {
        auto client = std::make_shared<ClientState>();
        client->name = name;
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.clients.push_back(client);
        return std::make_shared<Client>(client);
    }
};

}  // namespace

std::shared_ptr<IUQService> IUQService::Connect() {
    return std::make_shared<Service>();
}

namespace testing {

std::vector<ClientInfo> clients() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<ClientInfo> all;
    for (const auto& client : s.clients) {
        all.push_back({client->name, client->connected});
    }
    return all;
}

std::string expectedTransform(const std::string& password) {
    std::string result(password.rbegin(), password.rend());
    std::transform(result.begin(), result.end(), result.begin(), transformed);
    return result;
}

int transformCount() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.transforms;
}

void reset() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const auto& client : s.clients) {
        client->connected = false;
    }
    s.clients.clear();
    s.transforms = 0;
}

}  // namespace testing
}  // namespace zyn::iface::uqi
