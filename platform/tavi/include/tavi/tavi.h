// Controller services: a connection, and per-client access to the services the module uses.
// Each kind of service has a header of its own; a client hands out its objects. Everything a
// service tells the module arrives on the controller services' own thread.
#pragma once

#include <memory>
#include <string>

#include "iface/reference.h"
#include "tavi/proxy.h"
#include "tavi/service.h"

namespace zyn::iface::tavi {

// One named client of the controller services. Its objects stay usable after disconnect, but
// nothing reaches what was subscribed through them any more.
struct ITavClient : IReference {
    virtual std::shared_ptr<IProxySettingsNotifier> getProxySettingsNotifier() = 0;
    virtual std::shared_ptr<IProxySettingsProvider> getProxySettingsProvider() = 0;
    virtual std::shared_ptr<IEventSubscriber> getEventSubscriber() = 0;
    virtual std::shared_ptr<IServiceManager> getServiceManager() = 0;
    // Ends the client: its subscribers are released. A second call does nothing.
    virtual void disconnect() = 0;
};

struct ITav : IReference {
    // A connection to the controller services; one on every call, never empty.
    static std::shared_ptr<ITav> Connect();
    virtual std::shared_ptr<ITavClient> connectClient(const std::string& name) = 0;
};

}  // namespace zyn::iface::tavi
