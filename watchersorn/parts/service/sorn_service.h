// The engine service: the engine as a serviceable machine. It passes connection, service-mode,
// boot-ROM and cover state to the printer-status hub, keeps the maintenance-required items and
// the operator-maintenance state, follows the controller's language on the engine's panel, sets
// the engine clock, and leaves what differs between engine platforms to an engine-specific
// service object.
#pragma once

#include <boost/function.hpp>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "active_object.h"
#include "connector/connector.h"
#include "frame/enginesetting.h"
#include "frame/part_names.h"
#include "frame/pelk_common.h"
#include "frame/watchersornpart.h"
#include "pelki/pelki.h"
#include "sorni/sorni.h"
#include "systemconfig/systemconfig.h"

namespace zyn::tamsel::pelk_davix {

namespace systemconfig = zyn::iface::systemconfig;

class SornService;
class PrinterStatus;

// What differs between engine platforms. The base supports nothing: each operation it does not
// support is fatal ("not supported").
class EngineSpecificServiceImpl {
public:
    explicit EngineSpecificServiceImpl(SornService* owner) : mOwner(owner) {}
    virtual ~EngineSpecificServiceImpl();
    EngineSpecificServiceImpl(const EngineSpecificServiceImpl&) = delete;
    EngineSpecificServiceImpl& operator=(const EngineSpecificServiceImpl&) = delete;

    virtual bool supportsTonerBottleCover();
    virtual void subscribeToCoverEvents();
    virtual void eventCover(std::shared_ptr<sorni::IMessage> message);
    // Active-object thread. `done` hears whether the engine opened the toner bottle cover.
    virtual void ejectTonerBottle(pelki::Cmyk colour, boost::function<void(bool)> done);
    virtual void setFixingUnitName(std::uint32_t unit, std::uint32_t name);
    virtual void getFixingUnitInformation(std::uint32_t unit);

protected:
    SornService& owner() const { return *mOwner; }

private:
    SornService* mOwner;  // the part that owns this object and outlives it
};

// The X740 platform: a toner bottle cover with its events, and the toner bottle eject.
class EngineSpecificServiceImplX740 : public EngineSpecificServiceImpl {
public:
    explicit EngineSpecificServiceImplX740(SornService* owner);
    ~EngineSpecificServiceImplX740() override;

    bool supportsTonerBottleCover() override;
    void subscribeToCoverEvents() override;
    // Delivery thread: the cover bit of a YS_COVER event.
    void eventCover(std::shared_ptr<sorni::IMessage> message) override;
    void ejectTonerBottle(pelki::Cmyk colour, boost::function<void(bool)> done) override;
};

// Reply handler of the "OPEMANT" inquiry: passes whether the engine allows operator
// maintenance on. An error reply counts as not allowed; a failed request changes nothing.
class EngineMaintenanceSettingsInquiryResultHelper : public sorni::IMessageResult {
public:
    explicit EngineMaintenanceSettingsInquiryResultHelper(boost::function<void(bool)> enabled);
    ~EngineMaintenanceSettingsInquiryResultHelper() override;
    void replyReceived(std::shared_ptr<sorni::IMessage> reply) override;
    void messageFailed() override;

private:
    boost::function<void(bool)> mEnabled;
};

// Reply handler of the counter resets: success is the OK marker, or the service marker with the
// expected status; the error marker or another status is a failure. The completion, when there is
// one, hears the outcome; a failed request completes as false. A reply without its marker, or
// with another marker, breaks the protocol (fatal).
class ServiceReplyHandler : public sorni::IMessageResult {
public:
    ServiceReplyHandler(int expectedStatus, boost::function<void(bool)> done);
    ~ServiceReplyHandler() override;
    void replyReceived(std::shared_ptr<sorni::IMessage> reply) override;
    void messageFailed() override;

private:
    void complete(bool success);

    int mExpectedStatus;
    boost::function<void(bool)> mDone;  // may be empty
};

// Reply handler of one shading-correction command, for the active-object thread that waits for
// it. The first outcome counts: a reply, the request's failure, or the time-out of the wait; a
// later one is ignored.
class SornResultHelper : public sorni::IMessageResult {
public:
    SornResultHelper();
    ~SornResultHelper() override;
    void replyReceived(std::shared_ptr<sorni::IMessage> reply) override;
    void messageFailed() override;
    // Stores the outcome and wakes the waiter; false when an outcome was stored before.
    bool setResult(bool failed);
    // Blocks until an outcome is stored; true on success.
    bool waitForResult();

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    bool mDone = false;    // under mMutex
    bool mFailed = false;  // under mMutex
};

// A command reply of 12 bytes whose word at byte 10 is 0 reports success; another size or a
// non-zero word is traced at level 1 as a failure.
bool commandReplySucceeded(const sorni::IMessage& reply);

class SornService final : public SornPart<SornService> {
public:
    static constexpr const std::string& NAME = part_name::SornService;
    // The engine settings its requests name, in table order (module/catalogue lists them).
    static std::vector<EngineSettingDescriptor> engineSettings();

    // Item keys of the maintenance-required items.
    static constexpr int kCautionItem = 0x622;
    static constexpr int kFixingBeltItem = 0x2D0;
    static constexpr int kFlipRingsFirstStackerItem = 0x10000;
    static constexpr int kFlipRingsOtherStackerItem = 0x10001;
    static constexpr int kDefaultFlipRingThreshold = 1000000;

    explicit SornService(WatcherSornPartContainer* container);
    ~SornService();

    // Part base. The phases connect and disconnect the system-configuration client.
    void hox2_connect(const Completion& completion) override;
    void hox2_disconnect(const Completion& completion) override;
    // Session library's thread.
    void connected(sorni::ConnectionMode mode) override;
    void connecting(sorni::ConnectionStatus status) override;
    void onSessionOpened() override;
    void onSessionClosing() override;
    // Any thread; reaches the hub from the active object.
    void onServiceModeActive(bool active) override;

    // Event handlers. The boot-ROM, caution and set-data handlers act on the delivery thread;
    // YS_USER posts itself. A payload of the wrong size is a protocol violation (fatal).
    void eventBootrom(Message message);
    void eventOpmntCautionInfo(Message message);
    void eventSetData(Message message);
    void eventUser(Message message);
    void eventFixInf(Message message);

    // Maintenance items. Any thread; serialised by the part's maintenance lock.
    void flipRingsChanged(int sheets, bool firstStacker);
    void coverStateChanged(bool open);
    void setMaintenance(int key, int status);
    void setEngineMaintenanceEnabled(bool enabled);
    // Any thread; the inquiry is sent from the active object.
    void checkIfEngineMaintenanceEnabled();
    static int convertCautionLevel(unsigned short level);
    // FLIPRING_THRESHOLD converted as atoi does (leading digits, 0 when there are none), the
    // default when it is not set; a text that is not a whole number is traced at level 1.
    static int flipRingThreshold();

    // Service operations the hub forwards, on the controller's thread. Each posts its work to the
    // active object (the waste-toner reset, download mode and versions run at once when already
    // there). A request that finds no session open is traced at level 1 and completes as failed.
    void resetWasteTonerCounter();
    // `done` hears whether the engine reset the counter; an empty one is as none. The second
    // argument is not used.
    void resetBXT4FlipRingCounter(const std::function<void(bool)>& done, int unused);
    // Not supported on this engine (fatal).
    void resetKalyxLubricationCounter();
    void resetPrimaryCleaningWebCounter();
    void resetSecondaryCleaningWebCounter();
    // The shading-correction steps. Each step's job sends its command and blocks the active
    // object until the engine answers, the request fails or kShadingStepTimeoutMs pass on the
    // time service; only a success changes the shading state. A failure is traced at level 1.
    void sendShadingCorrectionStart();
    void sendShadingCorrectionPrintMeasurementChart();
    void sendShadingCorrectionCommit();
    void sendShadingCorrectionEnd();
    static constexpr std::uint32_t kShadingStepTimeoutMs = 30000;
    void gotoDownloadMode();
    void getVersions();

    // Controller requests the hub forwards.
    // Any thread: posts the eject; `result` hears whether the cover opened.
    void openTonerBottleCover(pelki::Cmyk colour, std::shared_ptr<pelki::IAsyncResult> result);
    void requestFixingUnitInformation();
    // Not implemented for this engine (fatal).
    void forceTremoLogout();
    void setTremoPassword(std::uint32_t password);
    void setPartState(std::uint32_t part, std::uint32_t state);
    void notifyFixingUnitInformationChanged(std::string module, pelki::PartStateInfo state);

    // Language. System-configuration thread: posts the change to the active object.
    void controllerLanguageChanged();
    // Active-object thread.
    void SetLanguageBasedOnDavixLanguageList(systemconfig::Language language);
    // Any thread; re-posts itself to the active object.
    void FillDavixLanguageList(Message reply, systemconfig::Language language);
    void SetLanguage(systemconfig::Language language);

    // Date and time. Active-object thread: sends the controller's local time to the engine; a
    // clock that cannot be read skips the update with a level-1 trace.
    void sendDateTime();
    static constexpr std::size_t kDateTimeSize = 62;
    // Fills the 62-byte value; false when the local time cannot be formed.
    static bool formatDateTime(unsigned char* value);

    // Sends a setting-class request from the active object; with no session open the request
    // is traced at level 1 and `result` is told it failed.
    void sendRequest(std::uint16_t messageId, std::uint32_t size, const sorni::Payload& payload,
                     std::shared_ptr<sorni::IMessageResult> result, const char* what);
    // The same for a request of any class.
    void sendRequest(std::uint16_t messageClass, std::uint16_t messageId, std::uint32_t size,
                     const sorni::Payload& payload, std::shared_ptr<sorni::IMessageResult> result,
                     const char* what);

private:
    friend class EngineSpecificServiceImplX740;
    class SytemConfigControllerConfigClient;
    struct ShadingStep;

    void resetCounter(const EngineSettingDescriptor& counter, boost::function<void(bool)> done);
    void runShadingStep(const ShadingStep& step);
    void postShadingStep(const ShadingStep& step);
    void reportServicePrint(void (IServicePrintStatus::*report)());

    struct InnerData {
        std::shared_ptr<systemconfig::ISystemConfig> mSystemConfig;
        std::shared_ptr<systemconfig::ISystemConfigClient> mSystemConfigClient;
        std::vector<unsigned short> mEngineLanguages;  // in the engine's order; filled once
        systemconfig::Language mLanguage = systemconfig::Language(3);
        // The last controller language seen, seeded at connect.
        systemconfig::Language mLastLanguageSeen = systemconfig::Language(3);
        bool mShadingCorrectionActive = false;
        bool mMeasurementChartPending = false;
    };

    // Written on the delivery, reply and active-object threads: only under mMaintenanceMutex.
    struct MaintenanceData {
        std::map<int, int> mMaintenanceItems;
        bool mEngineMaintenanceEnabled = false;
        unsigned short mMaintenanceLevel = 0;
        bool mCoverOpen = false;
    };

    // The hub; empty once the container is gone.
    std::shared_ptr<PrinterStatus> hub() const;

    // Engine-specific bodies.
    void connectSystemConfig(const Completion& done);
    void disconnectSystemConfig(const Completion& done);
    void onSetData(Message message);
    void subscribeEngineSpecificEvents();
    void eventCover(Message message);

    void setMaintenanceLocked(int key, int status);
    void sendMaintenanceInquiry();
    void askEngineStartup(void (sorni::IEngineStartup::*request)(), const char* what);

    static const ShadingStep kShadingStart;
    static const ShadingStep kShadingPrintChart;
    static const ShadingStep kShadingCommit;
    static const ShadingStep kShadingEnd;

    ao::Inner<InnerData> mInner;
    std::mutex mMaintenanceMutex;
    MaintenanceData mMaintenance;
    std::unique_ptr<EngineSpecificServiceImpl> mEngineSpecificService;
    const PartRef<PrinterStatus> mPrinterStatus{*this};
};

// Holds the part while registered; the system configuration lets go of it at disconnect, so
// the part is not kept alive beyond its session with the configuration.
class SornService::SytemConfigControllerConfigClient
    : public systemconfig::IControllerConfigClient {
public:
    explicit SytemConfigControllerConfigClient(std::shared_ptr<SornService> part)
        : mPart(std::move(part)) {}
    void controllerConfigChanged() override { mPart->controllerLanguageChanged(); }
    void controllerConfigCleared() override {}
    void controllerConfigItemChanged(int) override {}
    ~SytemConfigControllerConfigClient() override = default;

private:
    std::shared_ptr<SornService> mPart;
};

}  // namespace zyn::tamsel::pelk_davix
