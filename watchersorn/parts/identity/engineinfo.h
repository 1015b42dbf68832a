// Engine identity: once per plug and play, learns which engine model is connected and whether it
// takes long sheets, and writes that where the controller expects it.
#pragma once

#include <atomic>
#include <boost/function.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "active_object.h"
#include "frame/enginesetting.h"
#include "frame/part_names.h"
#include "frame/pelk_common.h"
#include "frame/watchersornpart.h"
#include "sorni/sorni.h"
#include "systemconfig/systemconfig.h"

namespace zyn::tamsel::pelk_davix {

namespace systemconfig = zyn::iface::systemconfig;

// Reply handler of the "Counters" inquiry: passes (ok, serial number) to its function, on the
// session library's thread. A reply that is refused, too short to hold the serial number, or
// missing counts as failed.
class BillingCounterReply : public sorni::IMessageResult {
public:
    explicit BillingCounterReply(boost::function<void(bool ok, std::string serialNumber)> done);
    void replyReceived(std::shared_ptr<sorni::IMessage> reply) override;
    void messageFailed() override;

private:
    boost::function<void(bool ok, std::string serialNumber)> mDone;
};

// The engine-protocol side of the part: its session and its two inquiries. None of the
// operations tests the thread.
class EngineInfo_Sorn {
public:
    void setSession(std::shared_ptr<sorni::ISession> session);
    std::string getProductName();
    sorni::SpeedInfo getSpeedInfo();
    // Sends the "Counters" inquiry; `done` runs on the session library's thread.
    void getSerialNumber(boost::function<void(bool ok, std::string serialNumber)> done);
    // Sends the "MF-LG-ST" inquiry; `done` runs on the session library's thread.
    void getLongSheetsSupported(boost::function<void(bool ok, bool supported)> done);

private:
    std::shared_ptr<sorni::ISession> mSession;
};

class EngineInfo final : public SornPart<EngineInfo> {
public:
    static constexpr const std::string& NAME = part_name::EngineInfo;
    // The engine settings its requests name, in table order (module/catalogue lists them).
    static std::vector<EngineSettingDescriptor> engineSettings();
    // The engine models it knows, by the raw product name (module/catalogue lists them).
    static std::vector<std::pair<std::string, systemconfig::ProductName>> productNames();

    using SyncCallback = boost::function<void(bool ok, bool longSheets)>;

    explicit EngineInfo(WatcherSornPartContainer* container);
    ~EngineInfo();

    // Any thread: posts the start of a sync. `callback` is called exactly once for that sync,
    // on the active-object thread, with (true, false) for an engine not in the product tables,
    // (false, false) when the serial number or the long-sheet support was not obtained, and
    // (true, supported) otherwise; unless the sync is cancelled or the session closes first.
    // Starting a sync while one runs is fatal ("callback already set").
    void syncEngineInfo(SyncCallback callback);
    // Active-object thread only: forgets the running sync, if any. Its outstanding results are
    // dropped and its callback is never called; a new sync may start at once.
    void cancelSync();

    // Connects the configuration client and hands the session to the engine side.
    void onSessionOpened() override;
    // Disconnects and releases the configuration client and clears the engine side's session.
    void onSessionClosing() override;

private:
    struct InnerData {
        EngineInfo_Sorn mSorn;
        std::shared_ptr<systemconfig::ISystemConfigClient> mConfigClient;
        SyncCallback mSyncCallback;
        // Counts the syncs started and cancelled: a result carries the generation of the sync
        // that asked for it and reaches the callback only while that sync is the current one.
        std::uint64_t mSyncGeneration = 0;
        // Starts asked for up to the last cancel: their jobs, still queued then, do nothing.
        std::uint64_t mCancelledTickets = 0;
    };

    // Starts the sync asked for with `ticket`, unless a cancel ran since it was asked for.
    void startSync(const SyncCallback& callback, std::uint64_t ticket);
    // The sync itself; active-object thread only.
    void doSync();
    void serialNumberReceived(std::uint64_t generation, bool ok, const std::string& serialNumber);
    void longSheetsReceived(std::uint64_t generation, bool ok, bool supported);
    // Whether a result of sync `generation` still has a sync to go on with; traces and drops it
    // otherwise.
    bool isCurrentSync(std::uint64_t generation, const char* result);
    // Calls the sync callback once and clears it.
    void finishSync(bool ok, bool longSheets);

    ao::Inner<InnerData> mInner;
    // Syncs asked for so far, on any thread; each start job carries its number.
    std::atomic<std::uint64_t> mStartTickets{0};
};

}  // namespace zyn::tamsel::pelk_davix
