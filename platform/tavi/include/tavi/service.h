// Controller services: controller events a client subscribes to by number, and the services the
// controller runs (start, stop, and the reports of both).
#pragma once

#include <memory>
#include <string>

#include "iface/reference.h"

namespace zyn::iface::tavi {

// Told when a service has started or stopped, on the controller services' own thread. A report
// answers a request of the client, or the service started or stopped by itself.
struct IServiceObserver : IReference {
    virtual void serviceStarted() = 0;
    virtual void serviceStopped() = 0;
};

// One service as a client sees it. Both requests return at once; the answer comes through the
// observer given to getService.
struct IService : IReference {
    virtual void start() = 0;
    virtual void stop() = 0;
};

struct IServiceManager : IReference {
    // The service `name`, observed by `observer` (held until the client disconnects); never
    // empty.
    virtual std::shared_ptr<IService> getService(const std::string& name,
                                                 std::shared_ptr<IServiceObserver> observer) = 0;
};

// Controller events by number. Subscribing a number twice, or unsubscribing one that is not
// subscribed, does nothing.
struct IEventSubscriber : IReference {
    virtual void subscribe(int event) = 0;
    virtual void unsubscribe(int event) = 0;
};

}  // namespace zyn::iface::tavi
