#include "frame/watchersornpart.h"

namespace zyn::tamsel::pelk_davix {

// Receives the session's connection state and forwards it to the part. Holds the part alive for
// as long as the engine library keeps the client (the session's life).
class WatcherSornPart::SornSessionClient : public sorni::ISessionClient {
public:
    explicit SornSessionClient(std::shared_ptr<WatcherSornPart> part) : mPart(std::move(part)) {}
    ~SornSessionClient() override = default;
    void connecting(sorni::ConnectionStatus status) override { mPart->connecting(status); }
    void connected(sorni::ConnectionMode mode) override { mPart->connected(mode); }
    void disconnected() override { mPart->disconnected(); }

private:
    std::shared_ptr<WatcherSornPart> mPart;
};

// Receives the start-up channel's notifications and forwards them unchanged.
class WatcherSornPart::SornEngineStartupClient : public sorni::IEngineStartupEventClient {
public:
    explicit SornEngineStartupClient(std::shared_ptr<WatcherSornPart> part)
        : mPart(std::move(part)) {}
    ~SornEngineStartupClient() override = default;
    void versionsAvailable(bool available) override { mPart->versionsAvailable(available); }
    void engineReportsAvailable(std::uint32_t flag) override {
        mPart->engineReportsAvailable(flag);
    }
    void engineLoggingAvailable(std::uint32_t flag) override {
        mPart->engineLoggingAvailable(flag);
    }
    void engineReportsGenerated(bool generated) override {
        mPart->engineReportsGenerated(generated);
    }
    void engineLoggingGenerated(std::uint32_t flag) override {
        mPart->engineLoggingGenerated(flag);
    }
    void errorOccurred(sorni::ErrorOrigin origin, const std::string& text) override {
        mPart->errorOccurred(origin, text);
    }
    void eventReceived() override { mPart->bareEventReceived(); }
    void serviceModeActive(bool active) override { mPart->serviceModeActive(active); }

private:
    std::shared_ptr<WatcherSornPart> mPart;
};

std::shared_ptr<WatcherSornPart> ContainerLink::find(const std::string& name) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mContainer == nullptr) {
        return nullptr;
    }
    return mContainer->get(name);
}

bool ContainerLink::has(const std::string& name) {
    std::lock_guard<std::mutex> lock(mMutex);
    return mContainer != nullptr && mContainer->hasPart(name);
}

void ContainerLink::cut() {
    std::lock_guard<std::mutex> lock(mMutex);
    mContainer = nullptr;
}

WatcherSornPart::WatcherSornPart(WatcherSornPartContainer* container, const std::string& name)
    : mActiveObject(container->getActiveObject()), mLink(container->getLink()), mName(&name) {}

WatcherSornPart::~WatcherSornPart() {
    mStartup.reset();
    mSession.reset();
}

void WatcherSornPart::hox2_register(const Completion& completion) {
    PELK_TRACE(2, "%s", mName->c_str());
    completion();
}

void WatcherSornPart::hox2_connect(const Completion& completion) {
    PELK_TRACE(2, "%s", mName->c_str());
    completion();
}

void WatcherSornPart::hox2_prepare(const Completion& completion) {
    PELK_TRACE(2, "%s", mName->c_str());
    completion();
}

void WatcherSornPart::hox2_stop(const Completion& completion) {
    PELK_TRACE(2, "%s", mName->c_str());
    completion();
}

void WatcherSornPart::hox2_disconnect(const Completion& completion) {
    PELK_TRACE(2, "%s", mName->c_str());
    completion();
}

void WatcherSornPart::connected(sorni::ConnectionMode) {}
void WatcherSornPart::connecting(sorni::ConnectionStatus) {}
void WatcherSornPart::disconnected() {
    onDisconnected();
}

void WatcherSornPart::versionsAvailable(bool available) {
    PELK_TRACE(2, "%s", mName->c_str());
    onVersionsAvailable(available);
}

void WatcherSornPart::errorOccurred(sorni::ErrorOrigin origin, const std::string& text) {
    PELK_TRACE(2, "%s", mName->c_str());
    onErrorOccurred(origin, text);
}

void WatcherSornPart::bareEventReceived() {}

void WatcherSornPart::serviceModeActive(bool active) {
    PELK_TRACE(2, "%s", mName->c_str());
    onServiceModeActive(active);
}

void WatcherSornPart::engineLoggingGenerated(std::uint32_t flag) {
    PELK_TRACE(2, "%s", mName->c_str());
    onEngineLoggingGenerated(flag);
}

void WatcherSornPart::engineReportsGenerated(bool generated) {
    PELK_TRACE(2, "%s", mName->c_str());
    onEngineReportsGenerated(generated);
}

void WatcherSornPart::engineLoggingAvailable(std::uint32_t flag) {
    PELK_TRACE(2, "%s", mName->c_str());
    onEngineLoggingAvailable(flag);
}

void WatcherSornPart::engineReportsAvailable(std::uint32_t flag) {
    PELK_TRACE(2, "%s", mName->c_str());
    onEngineReportsAvailable(flag);
}

void WatcherSornPart::onErrorOccurred(sorni::ErrorOrigin, const std::string&) {
    PELK_TRACE(2, "%s", mName->c_str());
}
void WatcherSornPart::onVersionsAvailable(bool) {
    PELK_TRACE(2, "%s", mName->c_str());
}
void WatcherSornPart::onServiceModeActive(bool) {
    PELK_TRACE(2, "%s", mName->c_str());
}
void WatcherSornPart::onEngineReportsGenerated(bool) {
    PELK_TRACE(2, "%s", mName->c_str());
}
void WatcherSornPart::onEngineLoggingGenerated(std::uint32_t) {
    PELK_TRACE(2, "%s", mName->c_str());
}
void WatcherSornPart::onEngineReportsAvailable(std::uint32_t) {
    PELK_TRACE(2, "%s", mName->c_str());
}
void WatcherSornPart::onEngineLoggingAvailable(std::uint32_t) {
    PELK_TRACE(2, "%s", mName->c_str());
}
void WatcherSornPart::onDisconnected() {
    PELK_TRACE(2, "%s", mName->c_str());
}

void WatcherSornPart::connect_sorn(const std::shared_ptr<sorni::ISorn>& connection) {
    PELK_TRACE(2, "%s", mName->c_str());
    auto self = shared_from_this();
    {
        auto session = connection->openSession(std::make_shared<SornSessionClient>(self), *mName);
        std::lock_guard<std::mutex> lock(mSessionMutex);
        mSession = std::move(session);
    }
    mStartup =
        mSession->subscribeEngineStartup(std::make_shared<SornEngineStartupClient>(self), *mName);
    onSessionOpened();
}

void WatcherSornPart::disconnect_sorn() {
    PELK_TRACE(2, "%s", mName->c_str());
    // Expected when the module disconnects without having connected.
    if (!mSession) {
        PELK_TRACE(1, "%s has no session to close", mName->c_str());
        return;
    }
    onSessionClosing();
    mStartup.reset();
    mSession->unsubscribeAll();
    mSession->close();
    std::lock_guard<std::mutex> lock(mSessionMutex);
    mSession.reset();
}

std::shared_ptr<sorni::ISession> WatcherSornPart::getSessionOnAnyThread() const {
    std::lock_guard<std::mutex> lock(mSessionMutex);
    return mSession;
}

std::shared_ptr<WatcherSornPart> WatcherSornPart::findPart(const std::string& name) const {
    std::shared_ptr<WatcherSornPart> part = mLink->find(name);
    // Expected for work that arrives after the module terminated.
    if (!part) {
        PELK_TRACE(1, "%s: the container is gone, %s not reached", mName->c_str(), name.c_str());
    }
    return part;
}

}  // namespace zyn::tamsel::pelk_davix
