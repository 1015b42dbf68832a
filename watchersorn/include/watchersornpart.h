// The part container interface and the part base that all parts derive from.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ao/active_object.h"
#include "pelk_common.h"
#include "sorni/sorni.h"

namespace zyn::tamsel::pelk_davix {

class WatcherSornPart;

// What parts see of the container: find each other by name constant, reach the shared active
// object.
class WatcherSornPartContainer {
public:
    // A part name constant not in the container is fatal ("Unknown part %s").
    virtual std::shared_ptr<WatcherSornPart> get(const std::string& name) = 0;
    virtual bool hasPart(const std::string& name) = 0;
    virtual std::shared_ptr<ao::IActiveObject> getActiveObject() = 0;

protected:
    ~WatcherSornPartContainer() = default;
};

// The shape every part has: five phase operations with a completion, an engine session of its
// own under the part's name, a start-up channel subscription, and hooks for their notifications.
// Parts are always held through shared pointers made from their own class.
class WatcherSornPart : public std::enable_shared_from_this<WatcherSornPart> {
public:
    WatcherSornPart(const WatcherSornPart&) = delete;
    WatcherSornPart& operator=(const WatcherSornPart&) = delete;

    // Phase operations, called on the active-object thread. Each default traces the part name
    // and calls the completion; an empty completion raises the Boost empty-function error.
    virtual void hox2_register(const Completion& completion);
    virtual void hox2_connect(const Completion& completion);
    virtual void hox2_prepare(const Completion& completion);
    virtual void hox2_stop(const Completion& completion);
    virtual void hox2_disconnect(const Completion& completion);

    // Session notifications, on the engine library's thread.
    virtual void connected(sorni::ConnectionMode mode);
    virtual void connecting(sorni::ConnectionStatus status);
    virtual void disconnected();

    // Start-up channel notifications, on the engine library's thread. The defaults trace the part
    // name and call the matching hook.
    virtual void versionsAvailable(bool available);
    virtual void errorOccurred(sorni::ErrorOrigin origin, const std::string& text);
    virtual void bareEventReceived();
    virtual void serviceModeActive(bool active);
    virtual void engineLoggingGenerated(std::uint32_t flag);
    virtual void engineReportsGenerated(bool generated);
    virtual void engineLoggingAvailable(std::uint32_t flag);
    virtual void engineReportsAvailable(std::uint32_t flag);

    // Hooks. Session opened: parts subscribe their events and send first requests. Session
    // closing: runs before the session is unsubscribed and closed.
    virtual void onSessionOpened() = 0;
    virtual void onSessionClosing() = 0;
    virtual void onErrorOccurred(sorni::ErrorOrigin origin, const std::string& text);
    virtual void onVersionsAvailable(bool available);
    virtual void onServiceModeActive(bool active);
    virtual void onEngineReportsGenerated(bool generated);
    virtual void onEngineLoggingGenerated(std::uint32_t flag);
    virtual void onEngineReportsAvailable(std::uint32_t flag);
    virtual void onEngineLoggingAvailable(std::uint32_t flag);
    virtual void onDisconnected();

    // Opens the part's session on `connection` and subscribes its start-up channel; then runs
    // onSessionOpened. Active-object thread.
    void connect_sorn(const std::shared_ptr<sorni::ISorn>& connection);
    // Runs onSessionClosing, drops the start-up subscription, unsubscribes and closes the
    // session. Only for a part that went through connect_sorn.
    void disconnect_sorn();

    std::shared_ptr<ao::IActiveObject> getActiveObject() const;
    const std::string& getPartName() const { return *mName; }

    // Another part by its class (one with a static NAME constant): the container's fatal error
    // when it is missing, empty when it is of another class.
    template <typename T>
    std::shared_ptr<T> getPart() const {
        return std::dynamic_pointer_cast<T>(mContainer->get(T::NAME));
    }

protected:
    WatcherSornPart(WatcherSornPartContainer* container, const std::string& name);
    // Not virtual: parts are destroyed through the shared pointer made from their own class.
    ~WatcherSornPart();

    WatcherSornPartContainer* getContainer() const { return mContainer; }
    const std::shared_ptr<sorni::ISession>& getSession() const { return mSession; }
    const std::shared_ptr<sorni::IEngineStartup>& getEngineStartup() const { return mStartup; }

private:
    class SornSessionClient;
    class SornEngineStartupClient;

    WatcherSornPartContainer* mContainer;
    const std::string* mName;
    std::shared_ptr<sorni::ISession> mSession;
    std::shared_ptr<sorni::IEngineStartup> mStartup;
};

}  // namespace zyn::tamsel::pelk_davix
