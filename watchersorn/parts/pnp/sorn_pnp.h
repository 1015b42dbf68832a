// Plug and play: learns which options are fitted to the engine from its option events, and once
// per engine start, when the engine has reported its status complete, its identity has been read
// and the printer-status hub asks for it, writes them into the controller's system
// configuration. Other parts hold back their engine events in its step queue until then.
#pragma once

#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <deque>
#include <map>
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

// Reply handler of one output-tray setting write: the outcome is only traced. A reply whose
// marker is neither accepted nor refused, or that is too short to hold its marker and length
// word, is a protocol violation (fatal).
struct OutputTraySettingReplyHandler : public sorni::IMessageResult {
    ~OutputTraySettingReplyHandler() override;
    void replyReceived(std::shared_ptr<sorni::IMessage> reply) override;
    void messageFailed() override;
};

class SornPnP final : public SornPart<SornPnP> {
public:
    static constexpr const std::string& NAME = part_name::SornPnP;
    // The engine settings its requests name, in table order (module/catalogue lists them).
    static std::vector<EngineSettingDescriptor> engineSettings();

    explicit SornPnP(WatcherSornPartContainer* container);
    ~SornPnP();

    // Any thread; posts. Stores `done` (dropping an earlier callback uncalled), marks the
    // configuration as requested and runs the pass if everything else is there; after the pass
    // `done` is called at once.
    void configureEngine(boost::function<void()> done);
    // Any thread; posts. Forgets everything learnt and everything pending (an outstanding
    // identity sync is cancelled, queued steps and a pending callback are dropped), reads the
    // initial configuration again and calls `done` (which must not be empty).
    void unconfigureEngine(boost::function<void()> done);

    // Active-object thread only. Queues a step that runs when the pass runs, or is dropped on
    // abort and reset.
    void addPlugAndPlayStep(boost::function<void()> step);
    bool isPlugAndPlayDone() const;

    // Active-object thread only. The finisher type reported for a finisher sub-unit id; an id
    // that is no finisher, or one whose type was not reported, is fatal.
    int getFinType(int suid) const;
    boost::optional<std::string> getPuncherName() const;
    boost::optional<std::string> getSaddleStitcherName() const;
    boost::optional<std::string> getFinisherModelName() const;

    // Active-object thread only: the scanner size detection's polling timer, -1 for none.
    int getAdfTimerId() const;
    void setAdfTimerId(int id);
    // Any thread; takes the active object's lock.
    bool isAdfPollingActive() const;
    void setAdfPollingActive(bool active);
    // The same for a caller that already holds the active object's lock.
    bool isAdfPollingActiveLocked() const;
    void setAdfPollingActiveLocked(bool active);

    // Completion of the engine-identity sync started by pass `generation`; any thread. A result
    // of an earlier pass (cancelled by a reset) is ignored.
    void syncEngineDone(std::uint64_t generation, bool ok, bool longSheets);

    // Accessors no part calls; they belong to the part's shape.
    unsigned short getPodNumber() const;
    bool isPodNumberOne() const;
    unsigned short getDeckType() const;
    bool isGlueBinderPresent() const;
    bool isGlueBinderPresent();
    bool isHolePunchUnitPresent() const;
    bool isStacker1Present() const;
    bool isTrimmerN5Present() const;
    bool isTrimmerP6Present() const;
    bool isSideFeedTrayPresent() const;
    // 0 when no other finisher has `finType`, 100 when `suid` has it and comes first among
    // those that have it, 200 otherwise.
    int getSubUnit(int suid, int finType) const;
    // The ordinal (from 1) of `suid` among the finishers of `finType`.
    int getUnitNumber(int suid, int finType) const;
    unsigned short getReservedWord() const;
    bool isReservedFlagSet() const;

    // Event handlers, one per kind of engine event; any thread (each re-posts itself to the
    // active object). A sub-unit id outside the handler's set, or a payload of another size, is a
    // protocol violation (fatal).
    void eventFinType(Message message);
    void eventPodNum(Message message);
    void eventCaset(Message message);
    void eventFinisherPath(Message message);
    void eventFinStackUnit(Message message);
    void eventFinTray(Message message);
    void eventScanner(Message message);
    void eventFeedUnit(Message message);
    void eventInserter(Message message);
    // The engine's first complete status starts the pass.
    void eventStsComplete(Message message);
    // The engine reports from its boot ROM: abort.
    void eventDeviceBootRom(Message message);

    // Engine-specific events: none for this engine; not subscribed.
    void eventEngineSpecific(Message message);

    // Part base overrides.
    void disconnected() override;
    void onSessionOpened() override;
    void onSessionClosing() override;
    void onErrorOccurred(sorni::ErrorOrigin origin, const std::string& text) override;

private:
    struct InnerData {
        std::map<int, int> mFinisherTypes;  // by finisher sub-unit id
        std::map<int, int> mCassetteTypes;  // by cassette or inserter sub-unit id
        std::map<int, int> mTrayTypes;      // by finisher tray sub-unit id
        std::map<int, int> mStackUnits;     // stack-unit word by finisher sub-unit id
        int mFolderUnits = 0;
        int mPunchType = 0;  // 0: no puncher
        int mMemorySize = 0;
        boost::function<void()> mConfigureDone;
        std::deque<boost::function<void()>> mSteps;
        bool mPlugAndPlayDone = false;
        bool mConfigureRequested = false;
        bool mLongSheetsSupported = false;
        bool mAllEngineInfoReceived = false;
        bool mStsCompleteReceived = false;
        unsigned short mPodNumber = 0;
        unsigned short mPunchTypeWord = 0;
        unsigned short mFolderWord = 0;
        unsigned short mPathWordE90 = 0;
        unsigned short mDeckType = 0;
        unsigned short mInserterCassetteType = 0;
        bool mSideFeedTrayPresent = false;
        bool mSaddleStitcherPresent = false;
        bool mTrimmerBit0Reported = false;
        bool mTrimmerBit6Reported = false;
        bool mScannerPresent = false;
        bool mScannerReported = false;
        bool mAdfPresent = false;
        bool mAdfReported = false;
        bool mFinisherInserterReported = false;
        int mAdfTimerId = -1;
        bool mFinisherHookCalled = false;
        bool mStacker1Present = false;
        bool mExternalFinisherPresent = false;
        bool mGlueBinderPresent = false;
        bool mHolePunchUnitPresent = false;
        bool mTrimmerN5Present = false;
        bool mTrimmerP6Present = false;
        boost::optional<std::string> mFinisherModelName;
        boost::optional<std::string> mPuncherName;
        boost::optional<std::string> mSaddleStitcherName;
        // Never set; only the two accessors no part calls read them.
        unsigned short mReservedWord = 0;
        bool mReservedFlag = false;
        // The identity sync: the pass that started the latest one, and whether its result is
        // still awaited. The generation survives a reset, so that a result that arrives after
        // one is recognised as stale.
        std::uint64_t mSyncGeneration = 0;
        bool mSyncOutstanding = false;
    };

    struct OuterData {
        bool mAdfPollingActive = false;
    };

    // Drops what the pass of the closing session learnt and keeps the controller's waiting
    // configure request for the next session.
    void endPassWithSession();
    // Cancels what the current pass has running (the ADF timer, an outstanding sync); returns
    // the sync generation, which the fresh inner data carries on.
    std::uint64_t forgetPass();
    void tryConfigure();
    void abortPlugAndPlay();

    // The pass's three steps.
    void doPlugAndPlayImpl();
    void checkTrimmerWithoutSaddle();
    void determineAndSendOutputTraySettings();

    // Engine-specific.
    void storeInitialConfiguration();
    void onFinisherTypeReported(int finType);
    void onTrimmerStackUnit(int stackUnitWord);
    void onEventsSubscribed();
    bool hasFinisherModel() const;

    std::shared_ptr<systemconfig::ISystemConfigClient> mSystemConfig;
    ao::Inner<InnerData> mInner;
    ao::Outer<OuterData> mOuter;
};

}  // namespace zyn::tamsel::pelk_davix
