// Controller services: the controller's network proxy settings, as a snapshot and as change
// notifications.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "iface/reference.h"

namespace zyn::iface::tavi {

// The controller's proxy address and port.
class ControllerProxySettings {
public:
    ControllerProxySettings() = default;

    bool hasIpv4Address() const { return !mIpv4Address.empty(); }
    const std::string& getIpv4Address() const { return mIpv4Address; }
    bool hasIpv6Address() const { return !mIpv6Address.empty(); }
    const std::string& getIpv6Address() const { return mIpv6Address; }
    std::uint16_t getTcpPortNumber() const { return mTcpPortNumber; }

    void setIpv4Address(const std::string& address) { mIpv4Address = address; }
    void setIpv6Address(const std::string& address) { mIpv6Address = address; }
    void setTcpPortNumber(std::uint16_t port) { mTcpPortNumber = port; }

private:
    std::string mIpv4Address;
    std::string mIpv6Address;
    std::uint16_t mTcpPortNumber = 0;
};

// The proxy configuration a change notification carries: the proxy authentication.
struct IProxyConfiguration : IReference {
    virtual bool getAuthenticationUse() const = 0;
    virtual std::string getAuthenticationUser() const = 0;
    virtual std::string getAuthenticationPassword() const = 0;
};

// Told of every change of the proxy settings, on the controller services' own thread.
struct IProxySettingsNotifications : IReference {
    virtual void onProxySettingsChanged(std::shared_ptr<IProxyConfiguration> configuration) = 0;
};

struct IProxySettingsNotifier : IReference {
    // `subscriber` is held and told of changes until its client disconnects.
    virtual void subscribe(std::shared_ptr<IProxySettingsNotifications> subscriber) = 0;
};

struct IProxySettingsProvider : IReference {
    // The settings as they are now.
    virtual ControllerProxySettings getControllerProxySettings() = 0;
};

}  // namespace zyn::iface::tavi
