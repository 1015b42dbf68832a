// Device-proxy connector: the controller-side component through which the module reaches
// device management and remote access.
#pragma once

#include <memory>
#include <string>

#include "pelki/pelki.h"

namespace zyn::tamsel::pelk_davix {

// Interfaces the module implements and hands to the connector.
struct IPrinterStatus;
struct IScannerStatus;
struct IRemAccessDynamicDeviceSettingsClient;
struct IRemAccessDFDSettingsClient;
struct IEngineStateListener;

class IRemAccess {
public:
    virtual ~IRemAccess() = default;
    // The implementation logs this call as text and stores no state for the item.
    virtual void setMaintenanceItemState(const std::wstring& item, int state) = 0;
    virtual void setCounterValue(const std::wstring& location, const std::wstring& name,
                                 int value) = 0;
    virtual bool isEngineLogRetrievalEnabled() = 0;
    // The connector shares ownership of the client until another call replaces it; an empty
    // pointer drops it.
    virtual void setDynamicDeviceSettingsClient(
        std::shared_ptr<IRemAccessDynamicDeviceSettingsClient> client) = 0;
    virtual void engineInitialized() = 0;
    virtual void scannerNotPresent() = 0;
    virtual void setDFDSettingsClient(std::shared_ptr<IRemAccessDFDSettingsClient> client) = 0;
    virtual void engineInitializationFinished() = 0;
    // Answers 0 for a consumable whose level was never set, so 0 does not tell an unset level from
    // one set to 0.
    virtual int getTonerReplacementLevel(zyn::iface::pelki::Consumable consumable) = 0;
    virtual void setTonerReplacementLevel(zyn::iface::pelki::Consumable consumable, int level) = 0;
    virtual void setLongSheetsSupported(bool supported) = 0;
};

class IServicePrintStatus {
public:
    virtual ~IServicePrintStatus() = default;
    virtual void ready() = 0;
    virtual void outOfPaper() = 0;
    virtual void finished() = 0;
};

class IEngineStateSource {
public:
    virtual ~IEngineStateSource() = default;
    // Adding a listener twice keeps two entries.
    virtual void addListener(std::shared_ptr<IEngineStateListener> listener) = 0;
    // Matches by pointer and drops every entry for that listener; one that was never added is no
    // error.
    virtual void removeListener(std::shared_ptr<IEngineStateListener> listener) = 0;
};

class IPelkDavixConnector {
public:
    virtual ~IPelkDavixConnector() = default;

    // The one connector; never empty. Callable from any thread.
    static std::shared_ptr<IPelkDavixConnector> getConnector();

    virtual void setPrinterStatus(std::shared_ptr<IPrinterStatus> printerStatus) = 0;
    virtual void setScannerStatus(std::shared_ptr<IScannerStatus> scannerStatus) = 0;
    // This getter and the next two return the same object on each call, never an empty pointer.
    // The connector lives until the process ends, so callers may keep what they get.
    virtual std::shared_ptr<IServicePrintStatus> getServicePrintStatus() = 0;
    virtual std::shared_ptr<IRemAccess> getRemAccess() = 0;
    virtual std::shared_ptr<IEngineStateSource> getEngineStateSource() = 0;
    virtual void setPartCount(int count) = 0;
    // The last count given to setPartCount(), or 0 before the first.
    virtual int getPartCount() = 0;
};

}  // namespace zyn::tamsel::pelk_davix
