// Test controls of the controller services: the proxy settings they offer and change, and the
// clients that connected.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tavi/tavi.h"

namespace zyn::iface::tavi::testing {

struct ClientInfo {
    std::string name;
    bool connected;  // false once disconnected
};

// Clients in the order connected, disconnected ones included.
std::vector<ClientInfo> clients();

// The snapshot every proxy-settings provider returns from now on.
void setControllerProxySettings(const ControllerProxySettings& settings);

// A proxy configuration as the controller services hand it out.
std::shared_ptr<IProxyConfiguration> makeProxyConfiguration(bool use, const std::string& user,
                                                            const std::string& password);

// Tells every subscriber of a connected client of the change, in subscription order, on the
// services' own thread; returns once they all have been told. The number of subscribers told.
int changeProxySettings(const std::shared_ptr<IProxyConfiguration>& configuration);

// Subscribers of connected clients.
int proxySubscriberCount();

// True on the services' own thread.
bool isServiceThread();

// Forgets clients, subscribers and the snapshot. Clients the module still holds behave as
// disconnected.
void reset();

}  // namespace zyn::iface::tavi::testing
