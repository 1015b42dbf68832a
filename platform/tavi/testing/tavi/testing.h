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

// Whether a service reports started or stopped by itself as soon as it is asked to start or
// stop (on, the default), or waits for reportServiceStarted / reportServiceStopped.
void setServiceAutoConfirm(bool on);

// Tells every observer of `service` (of a connected client) that it has started or stopped, on
// the services' own thread; returns once they have been told. The number told.
int reportServiceStarted(const std::string& service);
int reportServiceStopped(const std::string& service);

// Every call on the event subscribers, service managers and services, in order, as
// "<client>: subscribe 124", "<client>: unsubscribe 124", "<client>: getService <name>",
// "<client>: start <name>", "<client>: stop <name>", "<client>: disconnect, service objects
// held: <n>" (for a client that got a service manager: its managers and services still alive
// when it disconnected), and each report as "<name>: started" or "<name>: stopped".
std::vector<std::string> serviceCalls();

// Event numbers `client` has subscribed, in subscription order.
std::vector<int> subscribedEvents(const std::string& client);

// Observers of `service` of connected clients.
int serviceObserverCount(const std::string& service);

// True on the services' own thread.
bool isServiceThread();

// Forgets clients, subscribers, observers, the record of calls and the snapshot; auto-confirm
// is on again. Clients the module still holds behave as disconnected.
void reset();

}  // namespace zyn::iface::tavi::testing
