// Plug and play, common operations: the state machine that decides when the configuration pass
// runs, the step queue, the option events and the output-tray settings.
#include "parts/pnp/sorn_pnp.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "frame/enginesetting.h"
#include "frame/sornresulthelpers.h"
#include "hub/printerstatus.h"
#include "parts/identity/engineinfo.h"
#include "timeservice/timeservice.h"
#include "zynlang_conversion.h"

namespace {

// Finisher model codes, built at load; no operation reads the table.
struct FinisherCodes {};
using FinisherCodeTable = zyn::lang::Converter<FinisherCodes, int, int>;
const std::pair<int, int> kFinisherCodePairs[] = {{41, 22}, {1, 19},  {30, 29}, {31, 29},
                                                  {32, 29}, {40, 29}, {3, 29},  {5, 29},
                                                  {2, 29},  {4, 29},  {19, 29}};

}  // namespace

template <>
const std::map<int, int> FinisherCodeTable::mConversion =
    FinisherCodeTable::forward(kFinisherCodePairs);
template <>
const std::map<int, int> FinisherCodeTable::mRConversion =
    FinisherCodeTable::reverse(kFinisherCodePairs);

namespace zyn::tamsel::pelk_davix {

namespace {

// Event sub-unit ids with a meaning of their own.
constexpr int kFinisherPathFolder = 0x511;
constexpr int kFinisherPathPuncher = 0x512;
constexpr int kFinisherPathE90 = 0xE90;
constexpr int kFinisherPathE91 = 0xE91;
constexpr int kFinisherPathE93 = 0xE93;
constexpr int kPodNumberUnit = 0xED0;

bool isFinisherId(int suid) {
    return suid == 0x500 || (suid >= 0xE01 && suid <= 0xE08);
}

bool isCassetteId(int suid) {
    return (suid >= 0x201 && suid <= 0x20B) || (suid >= 0x2B0 && suid <= 0x2B4);
}

// Finisher types whose stack unit reports the trimmer.
bool hasTrimmerStackUnit(int finType) {
    return finType == 0x15 || finType == 0x18 || finType == 0x21 || finType == 0x23 ||
           finType == 0x2A;
}
constexpr int kHighCapacityStacker = 0x2B;
constexpr int kSaddleStitcherTray = 0x10;

// The three output-tray settings, each written with 0 unless chosen for the selection.
const EngineSettingDescriptor kOutputTraySettings[3] = {
    {"OUTPUT_TRAY_SETTING", false, 0, 3, {0x1, 0x7, 0x1, 0}, 2, 0},
    {"OUTPUT_TRAY_SETTING", false, 0, 3, {0x1, 0x7, 0x2, 0}, 2, 0},
    {"OUTPUT_TRAY_SETTING", false, 0, 3, {0x1, 0x7, 0x3, 0}, 2, 0},
};
constexpr int kTraySelectionThirdTray = 5;
constexpr std::uintptr_t kOutputTraySelected = 2;

}  // namespace

std::vector<EngineSettingDescriptor> SornPnP::engineSettings() {
    return {std::begin(kOutputTraySettings), std::end(kOutputTraySettings)};
}

OutputTraySettingReplyHandler::~OutputTraySettingReplyHandler() = default;

void OutputTraySettingReplyHandler::replyReceived(std::shared_ptr<sorni::IMessage> reply) {
    const ReplyWords words(*reply);
    // Decided on the marker alone (a reply too short for it, or another marker, breaks the
    // protocol); the size word is only traced.
    if (updateOutcome(words) == UpdateOutcome::Ok) {
        PELK_TRACE(2, "OutputTraySetting result: Marker=%x size=%d: OK", unsigned{words[0]},
                   tracedSizeWord(words));
    } else {
        // Expected: the engine may refuse the setting; the pass is not affected.
        PELK_TRACE(2, "OutputTraySetting result: Marker=%x size=%d: FAILED", unsigned{words[0]},
                   tracedSizeWord(words));
    }
}

void OutputTraySettingReplyHandler::messageFailed() {
    // Expected when the session ends before the reply: nothing to complete.
    PELK_TRACE(1, "");
}

namespace {

// Ids ascending within a range; the ranges in subscription order.
const SornPnP::EventRange kSubscriptions[] = {
    {&SornPnP::eventFinType, 0x500, 0x500},
    {&SornPnP::eventFinType, 0xE01, 0xE08},
    {&SornPnP::eventPodNum, kPodNumberUnit, kPodNumberUnit},
    {&SornPnP::eventCaset, 0x201, 0x20A},
    {&SornPnP::eventCaset, 0x2B0, 0x2B4},
    {&SornPnP::eventCaset, 0x20B, 0x20B},
    {&SornPnP::eventFinisherPath, kFinisherPathFolder, kFinisherPathPuncher},
    {&SornPnP::eventFinisherPath, kFinisherPathE90, kFinisherPathE91},
    {&SornPnP::eventFinisherPath, kFinisherPathE93, kFinisherPathE93},
    {&SornPnP::eventFinStackUnit, 0x503, 0x503},
    {&SornPnP::eventFinStackUnit, 0xE19, 0xE20},
    {&SornPnP::eventFinTray, 0x521, 0x529},
    {&SornPnP::eventScanner, 0x28B, 0x28B},
    {&SornPnP::eventFeedUnit, 0x300, 0x300},
    {&SornPnP::eventInserter, 0x2C0, 0x2C8},
    {&SornPnP::eventStsComplete, 0x20, 0x20},
    {&SornPnP::eventDeviceBootRom, 0x5700, 0x5700},
};

}  // namespace

SornPnP::SornPnP(WatcherSornPartContainer* container)
    : SornPart(container, NAME), mInner(getActiveObject()), mOuter(getActiveObject()) {}

SornPnP::~SornPnP() = default;

void SornPnP::configureEngine(boost::function<void()> done) {
    auto part = self();
    getActiveObject()->post([part, done] {
        PELK_TRACE(2, "configureEngine()");
        auto& inner = part->mInner.get();
        inner.mConfigureDone = done;  // an earlier callback is dropped uncalled
        inner.mConfigureRequested = true;
        part->tryConfigure();
    });
}

void SornPnP::unconfigureEngine(boost::function<void()> done) {
    auto part = self();
    getActiveObject()->post([part, done] {
        PELK_TRACE(2, "unconfigureEngine()");
        const std::uint64_t generation = part->forgetPass();
        auto& inner = part->mInner.get();
        inner = InnerData();  // queued steps and a pending callback are dropped uncalled
        inner.mSyncGeneration = generation;
        // After the session has closed there is no system-configuration client: the initial
        // configuration is then skipped rather than connecting again, since nothing will use
        // the record before the next session opens and reads it anew.
        part->storeInitialConfiguration();
        done();
    });
}

std::uint64_t SornPnP::forgetPass() {
    auto& inner = mInner.get();
    if (inner.mAdfTimerId != -1) {
        timeservice::ITimeService::GetTimeService()->cancelTimer(
            static_cast<timeservice::TimerId>(inner.mAdfTimerId));
    }
    // With its timer gone no poll step follows: the ADF poll run ends here, and stops waiting
    // for it return.
    {
        ao::IActiveObject::scoped_lock lock(getActiveObject());
        setAdfPollingActiveLocked(false);
        getActiveObject()->notify();
    }
    // A sync still outstanding belongs to the pass being forgotten: its result must not reach
    // the next one, and the next complete status must be able to start a new sync.
    if (inner.mSyncOutstanding) {
        if (auto engineInfo = getPart<EngineInfo>()) {
            engineInfo->cancelSync();
        }
    }
    return inner.mSyncGeneration;
}

void SornPnP::endPassWithSession() {
    const std::uint64_t generation = forgetPass();
    auto& inner = mInner.get();
    // The controller's initialize is still waiting: the next session's pass answers it.
    boost::function<void()> done = std::move(inner.mConfigureDone);
    const bool requested = inner.mConfigureRequested;
    inner = InnerData();
    inner.mSyncGeneration = generation;
    inner.mConfigureDone = std::move(done);
    inner.mConfigureRequested = requested;
}

void SornPnP::addPlugAndPlayStep(boost::function<void()> step) {
    mInner.get().mSteps.push_back(std::move(step));
}

bool SornPnP::isPlugAndPlayDone() const {
    return mInner.get().mPlugAndPlayDone;
}

int SornPnP::getFinType(int suid) const {
    // Only finishers have a finisher type.
    if (!isFinisherId(suid)) {
        PELK_FATAL(kFatalCode, "SUID is not a finisher type");
    }
    const auto& types = mInner.get().mFinisherTypes;
    const auto entry = types.find(suid);
    // A finisher is looked up only after the engine has reported its type.
    if (entry == types.end()) {
        PELK_FATAL(kFatalCode, "%s",
                   formatMessage("Could not find finisher type for SUID %d", suid).c_str());
    }
    return entry->second;
}

boost::optional<std::string> SornPnP::getPuncherName() const {
    return mInner.get().mPuncherName;
}

boost::optional<std::string> SornPnP::getSaddleStitcherName() const {
    return mInner.get().mSaddleStitcherName;
}

boost::optional<std::string> SornPnP::getFinisherModelName() const {
    return mInner.get().mFinisherModelName;
}

int SornPnP::getAdfTimerId() const {
    return mInner.get().mAdfTimerId;
}

void SornPnP::setAdfTimerId(int id) {
    mInner.get().mAdfTimerId = id;
}

bool SornPnP::isAdfPollingActive() const {
    ao::IActiveObject::scoped_lock lock(getActiveObject());
    return isAdfPollingActiveLocked();
}

void SornPnP::setAdfPollingActive(bool active) {
    ao::IActiveObject::scoped_lock lock(getActiveObject());
    setAdfPollingActiveLocked(active);
}

bool SornPnP::isAdfPollingActiveLocked() const {
    return mOuter.get().mAdfPollingActive;
}

void SornPnP::setAdfPollingActiveLocked(bool active) {
    mOuter.get().mAdfPollingActive = active;
}

void SornPnP::syncEngineDone(std::uint64_t generation, bool ok, bool longSheets) {
    if (!onActiveObject(&SornPnP::syncEngineDone, generation, ok, longSheets)) {
        return;
    }
    auto& inner = mInner.get();
    // Expected after a reset: the result of a sync that belonged to the forgotten pass.
    if (!inner.mSyncOutstanding || generation != inner.mSyncGeneration) {
        PELK_TRACE(1, "Ignoring engine identity of an earlier pass (%llu, current %llu)",
                   static_cast<unsigned long long>(generation),
                   static_cast<unsigned long long>(inner.mSyncGeneration));
        return;
    }
    inner.mSyncOutstanding = false;
    if (ok) {
        inner.mAllEngineInfoReceived = true;
        inner.mLongSheetsSupported = longSheets;
        tryConfigure();
    } else {
        PELK_TRACE(1, "Syncing engine failed");
        abortPlugAndPlay();
    }
}

void SornPnP::disconnected() {
    unconfigureEngine([] {});
}

void SornPnP::onSessionOpened() {
    PELK_TRACE(2, "%s", getPartName().c_str());
    mSystemConfig = systemconfig::ISystemConfig::Connect()->connectClient(getPartName());
    storeInitialConfiguration();
    subscribeEvents(kSubscriptions);
    onEventsSubscribed();
}

void SornPnP::onSessionClosing() {
    PELK_TRACE(2, "%s", getPartName().c_str());
    // The session's pass ends with it, as when the session is lost; without this the next
    // session's complete status would count as already reported and the pass never run.
    endPassWithSession();
    mSystemConfig.reset();
}

void SornPnP::onErrorOccurred(sorni::ErrorOrigin origin, const std::string& text) {
    if (!onActiveObject(&SornPnP::onErrorOccurred, origin, text)) {
        return;
    }
    PELK_TRACE(2, "");
    PELK_TRACE(2, "Device error reported");
    getActiveObject()->post([part = self()] { part->abortPlugAndPlay(); });
}

void SornPnP::eventFinType(Message message) {
    if (!onActiveObject(&SornPnP::eventFinType, message)) {
        return;
    }
    const int id = static_cast<int>(message->getId());
    // The engine sends each event on the sub-units and in the size of its kind.
    if (!isFinisherId(id)) {
        PELK_FATAL(kFatalCode, "Invalid SUID");
    }
    const ReplyWords words = eventWords(*message, 4, "Invalid size for YS_FINTYPE_S");
    auto& inner = mInner.get();
    const int finType = words[0];
    inner.mFinisherTypes[id] = finType;
    if (!inner.mFinisherHookCalled &&
        (finType == 0x22 || finType == 0x23 || finType == 0x1A || finType == 0x2B)) {
        onFinisherTypeReported(finType);
        inner.mFinisherHookCalled = true;
    }
}

void SornPnP::eventPodNum(Message message) {
    if (!onActiveObject(&SornPnP::eventPodNum, message)) {
        return;
    }
    if (message->getId() != kPodNumberUnit) {
        PELK_FATAL(kFatalCode, "Invalid SUID");
    }
    const ReplyWords words = eventWords(*message, 4, "Invalid size for YS_PODNUM");
    mInner.get().mPodNumber = words[0];
}

void SornPnP::eventCaset(Message message) {
    if (!onActiveObject(&SornPnP::eventCaset, message)) {
        return;
    }
    const int id = static_cast<int>(message->getId());
    if (!isCassetteId(id)) {
        PELK_FATAL(kFatalCode, "Invalid SUID");
    }
    const ReplyWords words = eventWords(*message, 36, "Invalid size for YS_CSTUNI");
    auto& inner = mInner.get();
    const std::uint16_t cassetteType = words[0];
    inner.mCassetteTypes[id] = cassetteType;
    if (cassetteType == 6) {
        inner.mSideFeedTrayPresent = true;
    }
    if (cassetteType >= 11 && cassetteType <= 14) {
        inner.mDeckType = cassetteType;
    }
}

void SornPnP::eventFinisherPath(Message message) {
    if (!onActiveObject(&SornPnP::eventFinisherPath, message)) {
        return;
    }
    const ReplyWords words = eventWords(*message, 32, "Invalid size for YS_FINPATH");
    auto& inner = mInner.get();
    const int id = static_cast<int>(message->getId());
    switch (id) {
        case kFinisherPathFolder:
            inner.mFolderUnits = words[1];
            inner.mFolderWord = words[1];
            break;
        case kFinisherPathPuncher:
            inner.mPunchType = words[1];
            inner.mPunchTypeWord = words[1];
            break;
        case kFinisherPathE90:
            inner.mPathWordE90 = words[1];
            break;
        case kFinisherPathE91:
        case kFinisherPathE93:
            break;
        default:
            PELK_FATAL(kFatalCode, "%s",
                       formatMessage("Unexpected SUID: 0x%x", static_cast<unsigned>(id)).c_str());
    }
}

void SornPnP::eventFinStackUnit(Message message) {
    if (!onActiveObject(&SornPnP::eventFinStackUnit, message)) {
        return;
    }
    const ReplyWords words = eventWords(*message, 4, "Invalid size for YS_FINSTACKUNIT_S");
    const int stackUnit = words[0];
    const int finisher = words[1];  // the finisher the stack unit belongs to; 0 for none
    if (finisher == 0) {
        return;
    }
    auto& inner = mInner.get();
    inner.mStackUnits[finisher] = stackUnit;
    const int finType = getFinType(finisher);
    if (hasTrimmerStackUnit(finType)) {
        if (stackUnit & 0x1) {
            inner.mTrimmerBit0Reported = true;
        }
        if (stackUnit & 0x40) {
            inner.mTrimmerBit6Reported = true;
        }
        onTrimmerStackUnit(stackUnit);
    } else if (finType == kHighCapacityStacker) {
        if (stackUnit & 0x200) {
            inner.mExternalFinisherPresent = true;
            PELK_TRACE(2, "DFD present");
        }
    }
}

void SornPnP::eventFinTray(Message message) {
    if (!onActiveObject(&SornPnP::eventFinTray, message)) {
        return;
    }
    const ReplyWords words = eventWords(*message, 40, "Invalid size for YS_FINTRAY");
    auto& inner = mInner.get();
    const int trayType = words[18];
    inner.mTrayTypes[static_cast<int>(message->getId())] = trayType;
    if (trayType == kSaddleStitcherTray) {
        PELK_TRACE(2, "SaddleStitcherPresent");
        inner.mSaddleStitcherPresent = true;
    }
}

void SornPnP::eventScanner(Message message) {
    if (!onActiveObject(&SornPnP::eventScanner, message)) {
        return;
    }
    const ReplyWords words = eventWords(*message, 4, "Invalid size for YS_SCANCAPA");
    auto& inner = mInner.get();
    const bool present = words[0] != 0 || words[1] != 0;
    inner.mScannerReported = present;
    inner.mScannerPresent = present;
    if (auto hub = getPart<PrinterStatus>()) {
        hub->setScannerPresent(inner.mScannerPresent);
    }
}

void SornPnP::eventFeedUnit(Message message) {
    if (!onActiveObject(&SornPnP::eventFeedUnit, message)) {
        return;
    }
    const ReplyWords words = eventWords(*message, 20, "Invalid size for YS_FEEDUNIT");
    auto& inner = mInner.get();
    inner.mAdfReported = words[0] != 0;
    inner.mAdfPresent = inner.mAdfReported;
}

void SornPnP::eventInserter(Message message) {
    if (!onActiveObject(&SornPnP::eventInserter, message)) {
        return;
    }
    const ReplyWords words = eventWords(*message, 36, "Invalid size for YS_INSERTER");
    auto& inner = mInner.get();
    const int id = static_cast<int>(message->getId());
    const int cassetteType = words[0];
    const int finType = words[13];
    inner.mCassetteTypes[id] = cassetteType;
    switch (finType) {
        case 0:
            if (cassetteType == 15 || cassetteType == 16) {
                inner.mInserterCassetteType = static_cast<unsigned short>(cassetteType);
            }
            break;
        case 24:
        case 33:
        case 34:
        case 35:
            inner.mFinisherInserterReported = true;
            PELK_TRACE(2, "Detected StackerStaplerInserter (FinType=%d)", finType);
            break;
        case 25:
            PELK_TRACE(2, "Detected perfect binder inserter (ignored)");
            break;
        default:
            PELK_TRACE(2, "Detected unknown inserter (suid=0x%x FinType=%d CstType=0x%x)",
                       static_cast<unsigned>(id), finType, static_cast<unsigned>(cassetteType));
            break;
    }
}

void SornPnP::eventStsComplete(Message message) {
    if (!onActiveObject(&SornPnP::eventStsComplete, message)) {
        return;
    }
    const ReplyWords words = eventWords(*message, 4, "Invalid size for YS_STSCOMPLETE");
    auto& inner = mInner.get();
    if (words[0] != 1) {
        PELK_TRACE(1, "Ignoring YS_STSCOMPLETE message: status not yet complete");
        return;
    }
    if (inner.mStsCompleteReceived) {
        PELK_TRACE(1, "Ignoring YS_STSCOMPLETE message: was already reported");
        return;
    }
    inner.mStsCompleteReceived = true;
    if (inner.mPlugAndPlayDone) {
        return;
    }
    // The steps live in this part's own queue, so they hold it by plain pointer. Steps other
    // parts queued earlier stay ahead of them.
    inner.mSteps.push_back([this] { doPlugAndPlayImpl(); });
    inner.mSteps.push_back([this] { checkTrimmerWithoutSaddle(); });
    inner.mSteps.push_back([this] { determineAndSendOutputTraySettings(); });

    auto engineInfo = getPart<EngineInfo>();
    if (!engineInfo) {
        return;  // the module is going: nothing to sync for
    }
    inner.mSyncOutstanding = true;
    const std::uint64_t generation = ++inner.mSyncGeneration;
    engineInfo->syncEngineInfo([part = self(), generation](bool ok, bool longSheets) {
        part->syncEngineDone(generation, ok, longSheets);
    });
}

void SornPnP::eventDeviceBootRom(Message) {
    PELK_TRACE(1, "XRS_BOOTROM received, aborting PnP");
    auto part = self();
    getActiveObject()->post([part] { part->abortPlugAndPlay(); });
}

void SornPnP::tryConfigure() {
    auto& inner = mInner.get();
    PELK_TRACE(2, "[mConfigureRequested=%d][mAllEngineInfoReceived=%d]",
               inner.mConfigureRequested ? 1 : 0, inner.mAllEngineInfoReceived ? 1 : 0);
    if (!inner.mConfigureRequested || !inner.mAllEngineInfoReceived) {
        return;
    }
    inner.mPlugAndPlayDone = true;  // before any step runs: the steps see the pass as done
    // Each step leaves the queue before it runs, so a step may queue another (it runs in this
    // loop) without disturbing the walk.
    while (!inner.mSteps.empty()) {
        boost::function<void()> step = std::move(inner.mSteps.front());
        inner.mSteps.pop_front();
        step();
    }
    // A step may have discarded the callback.
    if (inner.mConfigureDone) {
        boost::function<void()> done = std::move(inner.mConfigureDone);
        inner.mConfigureDone.clear();
        done();
    }
}

void SornPnP::abortPlugAndPlay() {
    auto& inner = mInner.get();
    PELK_TRACE(2, "[mConfigureRequested=%d][mAllEngineInfoReceived=%d]",
               inner.mConfigureRequested ? 1 : 0, inner.mAllEngineInfoReceived ? 1 : 0);
    if (inner.mConfigureDone) {
        boost::function<void()> done = std::move(inner.mConfigureDone);
        inner.mConfigureDone.clear();
        done();
    }
    inner.mSteps.clear();
}

void SornPnP::determineAndSendOutputTraySettings() {
    PELK_TRACE(2, "");
    // Expected when the session closed before the pass ran: nothing to write to.
    if (!mSystemConfig) {
        PELK_TRACE(1, "No system configuration client: output-tray settings not sent");
        return;
    }
    const auto& session = getSession();
    if (!session) {
        PELK_TRACE(1, "No engine session: output-tray settings not sent");
        return;
    }
    const int selection = mSystemConfig->getPrinterConfiguration()
                              ->getOutputSettings()
                              ->getTraySelection()
                              ->getValue();
    EngineSettingDescriptor settings[3];
    std::copy(std::begin(kOutputTraySettings), std::end(kOutputTraySettings), settings);
    (selection == kTraySelectionThirdTray ? settings[2] : settings[0]).value = kOutputTraySelected;
    for (const EngineSettingDescriptor& setting : settings) {
        const std::uint32_t size = kSettingUpdateHeadSize + setting.size;
        sorni::Payload payload = makePayload(size);
        buildSettingUpdate(setting, payload);
        PELK_TRACE(3, "%s %u.%u.%u = %u", setting.name, unsigned{setting.address[0]},
                   unsigned{setting.address[1]}, unsigned{setting.address[2]},
                   static_cast<unsigned>(setting.value));
        session->sendMessage(kSettingClass, updateId(setting), size, payload,
                             std::make_shared<OutputTraySettingReplyHandler>());
    }
}

unsigned short SornPnP::getPodNumber() const {
    return mInner.get().mPodNumber;
}

bool SornPnP::isPodNumberOne() const {
    return mInner.get().mPodNumber == 1;
}

unsigned short SornPnP::getDeckType() const {
    return mInner.get().mDeckType;
}

bool SornPnP::isGlueBinderPresent() const {
    return mInner.get().mGlueBinderPresent;
}

bool SornPnP::isGlueBinderPresent() {
    return mInner.get().mGlueBinderPresent;
}

bool SornPnP::isHolePunchUnitPresent() const {
    return mInner.get().mHolePunchUnitPresent;
}

bool SornPnP::isStacker1Present() const {
    return mInner.get().mStacker1Present;
}

bool SornPnP::isTrimmerN5Present() const {
    return mInner.get().mTrimmerN5Present;
}

bool SornPnP::isTrimmerP6Present() const {
    return mInner.get().mTrimmerP6Present;
}

bool SornPnP::isSideFeedTrayPresent() const {
    return mInner.get().mSideFeedTrayPresent;
}

int SornPnP::getSubUnit(int suid, int finType) const {
    if (!isFinisherId(suid)) {
        PELK_FATAL(kFatalCode, "SUID is not a finisher type");
    }
    bool ownEntry = false;
    bool otherBefore = false;
    bool otherEntry = false;
    for (const auto& entry : mInner.get().mFinisherTypes) {
        if (entry.second != finType) {
            continue;
        }
        if (entry.first == suid) {
            ownEntry = true;
        } else {
            otherEntry = true;
            if (!ownEntry) {
                otherBefore = true;
            }
        }
    }
    if (!otherEntry) {
        return 0;
    }
    return ownEntry && !otherBefore ? 100 : 200;
}

int SornPnP::getUnitNumber(int suid, int finType) const {
    if (!isFinisherId(suid)) {
        PELK_FATAL(kFatalCode, "SUID is not a finisher type");
    }
    int count = 0;
    for (const auto& entry : mInner.get().mFinisherTypes) {
        if (entry.second != finType) {
            continue;
        }
        ++count;
        if (entry.first == suid) {
            return count;
        }
    }
    return count;
}

unsigned short SornPnP::getReservedWord() const {
    return mInner.get().mReservedWord;
}

bool SornPnP::isReservedFlagSet() const {
    return mInner.get().mReservedFlag;
}

}  // namespace zyn::tamsel::pelk_davix
