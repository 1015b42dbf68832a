// The part container interface and the part base that all parts derive from.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ao/active_object.h"
#include "frame/pelk_common.h"
#include "frame/sornresulthelpers.h"
#include "sorni/sorni.h"

namespace zyn::tamsel::pelk_davix {

class WatcherSornPart;
class ContainerLink;

// What parts see of the container: find each other by name constant, reach the shared active
// object.
class WatcherSornPartContainer {
public:
    // A part name constant not in the container is fatal ("Unknown part %s").
    virtual std::shared_ptr<WatcherSornPart> get(const std::string& name) = 0;
    virtual bool hasPart(const std::string& name) = 0;
    virtual std::shared_ptr<ao::IActiveObject> getActiveObject() = 0;
    // The parts' way back to the container; it is cut when the container goes.
    virtual std::shared_ptr<ContainerLink> getLink() = 0;

protected:
    ~WatcherSornPartContainer() = default;
};

// What a part keeps of its container. Parts may outlive the container (an open session or the
// connector keeps them), so they reach it only through this link, which the container cuts
// before it goes: after that a look-up finds nothing instead of freed memory.
class ContainerLink {
public:
    explicit ContainerLink(WatcherSornPartContainer* container) : mContainer(container) {}

    // The part under `name`; empty once the container is gone. A name the container does not
    // hold is the container's fatal error.
    std::shared_ptr<WatcherSornPart> find(const std::string& name);
    // Whether the container holds a part under `name`; false once the container is gone.
    bool has(const std::string& name);
    // Called by the container before it destroys its parts; waits for a look-up under way.
    void cut();

private:
    std::mutex mMutex;
    WatcherSornPartContainer* mContainer;  // null once cut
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
    // session. A part without a session (no connect phase ran) closes nothing.
    void disconnect_sorn();

    // The shared active object; the part holds it for its whole life.
    const std::shared_ptr<ao::IActiveObject>& getActiveObject() const { return mActiveObject; }
    const std::string& getPartName() const { return *mName; }

    // Another part by its class (one with a static NAME constant): the container's fatal error
    // when it is missing, empty when it is of another class. Once the container is gone: empty,
    // with a level-1 trace; callers drop what they were doing.
    template <typename T>
    std::shared_ptr<T> getPart() const {
        std::shared_ptr<WatcherSornPart> part = findPart(T::NAME);
        return part ? std::dynamic_pointer_cast<T>(part) : nullptr;
    }

    // Whether the module has a part of class T (false once the container is gone).
    template <typename T>
    bool hasPart() const {
        return mLink->has(T::NAME);
    }

protected:
    WatcherSornPart(WatcherSornPartContainer* container, const std::string& name);
    // Not virtual: parts are destroyed through the shared pointer made from their own class.
    ~WatcherSornPart();

    // Active-object thread only.
    const std::shared_ptr<sorni::ISession>& getSession() const { return mSession; }
    const std::shared_ptr<sorni::IEngineStartup>& getEngineStartup() const { return mStartup; }
    // Any thread: the session as it is now, empty when none is open. For the few operations
    // that send on their caller's thread.
    std::shared_ptr<sorni::ISession> getSessionOnAnyThread() const;

private:
    class SornSessionClient;
    class SornEngineStartupClient;

    std::shared_ptr<WatcherSornPart> findPart(const std::string& name) const;

    const std::shared_ptr<ao::IActiveObject> mActiveObject;
    const std::shared_ptr<ContainerLink> mLink;
    const std::string* mName;
    std::shared_ptr<sorni::ISession> mSession;  // written on the active object, under mSessionMutex
    mutable std::mutex mSessionMutex;
    std::shared_ptr<sorni::IEngineStartup> mStartup;
};

// Another part that a part reaches on every event: found through the container the first time
// and then held weakly, so that the look-up is not repeated. Any thread.
//
// Once found, the weak pointer is never written again, so the way to it takes no lock: `mFound`
// publishes it. Only the search before that, and a search after the part is gone, take the mutex.
template <typename T>
class PartRef {
public:
    explicit PartRef(const WatcherSornPart& owner) : mOwner(owner) {}
    PartRef(const PartRef&) = delete;
    PartRef& operator=(const PartRef&) = delete;

    // The part; empty (with the container's level-1 trace) once the container is gone and the
    // part was not found before.
    std::shared_ptr<T> get() const {
        if (mFound.load(std::memory_order_acquire)) {
            if (std::shared_ptr<T> part = mPart.lock()) {
                return part;
            }
        }
        std::lock_guard<std::mutex> lock(mMutex);
        if (mFound.load(std::memory_order_relaxed)) {
            // Gone since it was found: the container is asked again, the answer is not kept.
            return mOwner.template getPart<T>();
        }
        std::shared_ptr<T> part = mOwner.template getPart<T>();
        if (part) {
            mPart = part;
            mFound.store(true, std::memory_order_release);
        }
        return part;
    }

private:
    const WatcherSornPart& mOwner;
    mutable std::mutex mMutex;
    mutable std::weak_ptr<T> mPart;  // written once, under mMutex, before mFound
    mutable std::atomic<bool> mFound{false};
};

// The base every part derives from, with what each part needs to reach itself and the active
// object: a typed strong pointer to itself, the re-post of a call to the active object, and the
// subscription of its engine events from a table.
template <typename Derived>
class SornPart : public WatcherSornPart {
public:
    using Message = std::shared_ptr<sorni::IMessage>;
    using EventHandler = void (Derived::*)(Message);

    // One row of a part's subscription table: `handler` for every sub-unit id from `first` to
    // `last`, ids ascending.
    struct EventRange {
        EventHandler handler;
        std::uint32_t first;
        std::uint32_t last;
    };

protected:
    using WatcherSornPart::WatcherSornPart;

    std::shared_ptr<Derived> self() {
        return std::static_pointer_cast<Derived>(shared_from_this());
    }

    // True on the active-object thread. Elsewhere posts `operation` with copies of `args` on a
    // strong reference to the part and returns false: the caller returns, and the call runs
    // again on the active object.
    template <typename... Params, typename... Args>
    bool onActiveObject(void (Derived::*operation)(Params...), const Args&... args) {
        const auto& activeObject = getActiveObject();
        if (activeObject->isActiveObjectThread()) {
            return true;
        }
        activeObject->post([part = self(), operation, args...] { ((*part).*operation)(args...); });
        return false;
    }

    // Subscribes every row of `table`, in order, on the part's session. The subscriptions end
    // with the session; they hold the part weakly, so a delivery to a part that is gone is
    // dropped.
    template <std::size_t N>
    void subscribeEvents(const EventRange (&table)[N]) {
        const std::weak_ptr<Derived> weak = self();
        const auto& session = getSession();
        for (const EventRange& range : table) {
            const EventHandler handler = range.handler;
            for (std::uint32_t id = range.first; id <= range.last; ++id) {
                session->subscribe(std::make_shared<SornEvent>([weak, handler](Message message) {
                                       if (auto part = weak.lock()) {
                                           ((*part).*handler)(std::move(message));
                                       }
                                   }),
                                   id);
            }
        }
    }
};

}  // namespace zyn::tamsel::pelk_davix
