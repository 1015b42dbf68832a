// Scanner original-size detection: the original-detected events of the three scan locations,
// and the ADF's poll run of two inquiries every 500 ms.
#include "parts/scanner/sorn_scannersizedetection.h"

#include <cstdlib>
#include <utility>

#include "frame/enginesetting.h"
#include "frame/sornresulthelpers.h"
#include "hub/scannerstatus.h"
#include "parts/pnp/sorn_pnp.h"
#include "time_notify.h"
#include "timeservice/timeservice.h"

namespace zyn::tamsel::pelk_davix {

namespace scanner_size {
namespace {

constexpr std::uint32_t kOriginalEventSize = 8;
constexpr std::uint16_t kSmallLargeLength = 20;
constexpr std::uint16_t kSliderLength = 2;
constexpr std::uint8_t kLargeOriginalBit = 0x10;
constexpr int kSliderHalfWidth = 20;
constexpr int kZTolerance = 10;

// The X range of an ADF original: large or small.
struct XRange {
    int min;
    int max;
};
constexpr XRange kLargeX = {3040, 4320};
constexpr XRange kSmallX = {1397, 3100};

// The reply's words once its marker, and with the ok marker its data length and data, are there.
// The data length after the ok marker is the inquiry's own; anything else breaks the protocol.
ReplyWords adfReplyWords(const sorni::IMessage& reply, std::uint16_t length, AdfReply& decoded) {
    ReplyWords words(reply);
    if (!words.has(0)) {
        PELK_FATAL(kFatalCode, "Unexpected data length received");
    }
    decoded.marker = words[0];
    decoded.ok = decoded.marker == YEZ_RETURN_MARKER;
    if (decoded.ok &&
        (!words.has(1) || words[1] != length || words.sizeBytes() < 4u + std::uint32_t{length})) {
        PELK_FATAL(kFatalCode, "Unexpected data length received");
    }
    return words;
}

}  // namespace

OriginalEvent decodeOriginalEvent(const sorni::IMessage& event) {
    // YS_ORGSIZE carries four words.
    const ReplyWords words = eventWords(event, kOriginalEventSize, "Invalid size for YS_ORGSIZE");
    OriginalEvent decoded;
    switch (words[0]) {
        case 0:
            return decoded;
        case 1:
            decoded.present = true;
            break;
        default:
            PELK_FATAL(kFatalCode, "Unexpected original detected status");
    }
    switch (words[2]) {
        case 0:
            decoded.shortEdgeAcross = true;
            break;
        case 1:
            decoded.shortEdgeAcross = false;
            break;
        default:
            PELK_FATAL(kFatalCode, "Unknown orientation value");
    }
    decoded.paperCode = words[1];
    return decoded;
}

AdfReply decodeSmallLargeReply(const sorni::IMessage& reply) {
    AdfReply decoded;
    const ReplyWords words = adfReplyWords(reply, kSmallLargeLength, decoded);
    if (decoded.ok) {
        decoded.value = (words.bytes()[4] & kLargeOriginalBit) != 0 ? 1 : 0;
    }
    return decoded;
}

AdfReply decodeSliderReply(const sorni::IMessage& reply) {
    AdfReply decoded;
    const ReplyWords words = adfReplyWords(reply, kSliderLength, decoded);
    if (decoded.ok) {
        decoded.value = words[2];
    }
    return decoded;
}

namespace {

pelki::ScanMediaInfo range(int location, bool mediaPresent, int minX, int maxX, int minZ,
                           int maxZ) {
    pelki::ScanMediaInfo info;
    info.setLocation(pelki::ScanMediaLocation{location});
    info.setMediaPresent(mediaPresent);
    info.setSliderMinX(minX);
    info.setSliderMaxX(maxX);
    info.setSliderMinZ(minZ);
    info.setSliderMaxZ(maxZ);
    return info;
}

}  // namespace

pelki::ScanMediaInfo defaultRange(int location, bool mediaPresent) {
    return range(location, mediaPresent, kDefaultMinX, kDefaultMaxX, kDefaultMinZ, kDefaultMaxZ);
}

pelki::ScanMediaInfo sizeRange(int location, const davix::ZynSize& size) {
    return range(location, true, size.getX(), size.getX(), size.getZ(), size.getZ());
}

pelki::ScanMediaInfo sliderRange(bool large, int position) {
    const XRange x = large ? kLargeX : kSmallX;
    return range(kAdfLocation, true, x.min, x.max, position - kSliderHalfWidth,
                 position + kSliderHalfWidth);
}

bool rangeChanged(const pelki::ScanMediaInfo& last, const pelki::ScanMediaInfo& next) {
    return next.getSliderMinX() != last.getSliderMinX() ||
           next.getSliderMaxX() != last.getSliderMaxX() ||
           std::abs(next.getSliderMinZ() - last.getSliderMinZ()) > kZTolerance ||
           std::abs(next.getSliderMaxZ() - last.getSliderMaxZ()) > kZTolerance;
}

}  // namespace scanner_size

namespace {

using namespace scanner_size;

constexpr std::uint32_t kPlatenOriginal = 0x243;
constexpr std::uint32_t kAdfOriginal = 0x244;
constexpr std::uint32_t kSecondOriginal = 0x245;

// The two ADF inquiries: small or large original (bit 4 of the first data byte), slider position.
// clang-format off
const EngineSettingDescriptor kAdfSmallLarge =
    {"ADF Small/Large Detection", true, 2, 3, {0x1, 0x2, 0x4, 0}, 20, 0};
const EngineSettingDescriptor kAdfSlider =
    {"ADF Slider Detection", true, 2, 4, {0x2, 0x1, 0x2, 0x0}, 2, 0};
// clang-format on

const char* const kAdfTimerName = " Adf Paper Size Detection";

const SornScannerSizeDetection::EventRange kSubscriptions[] = {
    {&SornScannerSizeDetection::eventOriginalsDetected, kAdfOriginal, kAdfOriginal},
    {&SornScannerSizeDetection::eventOriginalsDetected, kSecondOriginal, kSecondOriginal},
    {&SornScannerSizeDetection::eventOriginalsDetected, kPlatenOriginal, kPlatenOriginal},
};

}  // namespace

std::vector<EngineSettingDescriptor> SornScannerSizeDetection::engineSettings() {
    return {kAdfSmallLarge, kAdfSlider};
}

SornScannerSizeDetection::SornScannerSizeDetection(WatcherSornPartContainer* container)
    : SornPart(container, NAME), mInner(getActiveObject()), mOuter(getActiveObject()) {}

SornScannerSizeDetection::~SornScannerSizeDetection() = default;

void SornScannerSizeDetection::hox2_prepare(const Completion& completion) {
    PELK_TRACE(2, "%s", getPartName().c_str());
    for (const int location : {kSecondLocation, kAdfLocation, kPlatenLocation}) {
        report(defaultRange(location, false));
    }
    completion();
}

void SornScannerSizeDetection::onSessionOpened() {
    PELK_TRACE(2, "%s", getPartName().c_str());
    subscribeEvents(kSubscriptions);
}

void SornScannerSizeDetection::onSessionClosing() {
    PELK_TRACE(2, "%s", getPartName().c_str());
    auto pnp = mPnP.get();
    if (!pnp) {
        return;
    }
    const int timer = pnp->getAdfTimerId();
    if (timer != -1) {
        timeservice::ITimeService::GetTimeService()->cancelTimer(
            static_cast<timeservice::TimerId>(timer));
        pnp->setAdfTimerId(-1);
    }
    if (pnp->isAdfPollingActive()) {
        endRun(*pnp);
    }
    // The next session's events say afresh whether an original lies in the ADF.
    mInner.get().mOriginalInAdf = false;
}

void SornScannerSizeDetection::report(const pelki::ScanMediaInfo& info) {
    if (auto hub = mScannerStatus.get()) {
        hub->scanMediaInfoChanged(info);
    }
}

void SornScannerSizeDetection::eventOriginalsDetected(Message message) {
    if (!onActiveObject(&SornScannerSizeDetection::eventOriginalsDetected, message)) {
        return;
    }
    PELK_TRACE(2, "");
    auto pnp = mPnP.get();
    if (!pnp) {
        return;
    }
    if (!pnp->isPlugAndPlayDone()) {
        auto part = self();
        pnp->addPlugAndPlayStep([part, message] { part->eventOriginalsDetected(message); });
        return;
    }
    const OriginalEvent event = decodeOriginalEvent(*message);
    davix::ZynSize size;
    const bool found =
        event.present &&
        mTranslator.lookupZynSize(
            davix::DavixSize(event.paperCode, event.shortEdgeAcross, false, false, true), size);
    switch (message->getId()) {
        case kPlatenOriginal:
            report(found ? sizeRange(kPlatenLocation, size)
                         : defaultRange(kPlatenLocation, event.present));
            break;
        case kSecondOriginal:
            report(defaultRange(kSecondLocation, event.present));
            break;
        case kAdfOriginal:
            adfOriginalChanged(*pnp, event.present);
            break;
        default:
            PELK_FATAL(kFatalCode, "Unknown SUID");
    }
}

void SornScannerSizeDetection::adfOriginalChanged(SornPnP& pnp, bool present) {
    InnerData& inner = mInner.get();
    bool start = false;
    {
        ao::IActiveObject::scoped_lock lock(getActiveObject());
        start = present && !inner.mOriginalInAdf && !pnp.isAdfPollingActiveLocked();
    }
    inner.mOriginalInAdf = present;
    if (start) {
        startPollingAdfSize();
    }
}

// The ADF poll run. Its flag (kept by plug and play) is set from the run's first poll step until
// its end; meanwhile either an inquiry is outstanding or the run's timer runs, never both, so
// that one chain of inquiries at most exists. The inner run number changes at every start and
// end: a reply, failure or expiry that names another run, or that comes when no run is active
// (plug and play's reset ends a run from outside), belongs to an ended chain and is dropped.

void SornScannerSizeDetection::startPollingAdfSize() {
    if (!onActiveObject(&SornScannerSizeDetection::startPollingAdfSize)) {
        return;
    }
    PELK_TRACE(2, "");
    // After the session has closed nothing is polled.
    if (!getSession()) {
        return;
    }
    auto pnp = mPnP.get();
    // A run already under way goes on by itself: only its timer's expiry continues it.
    if (!pnp || pnp->isAdfPollingActive() || pnp->getAdfTimerId() != -1) {
        return;
    }
    pollStep(*pnp);
}

void SornScannerSizeDetection::pollStep(SornPnP& pnp) {
    // A step runs between two cycles: no timer of the run may be left.
    if (pnp.getAdfTimerId() != -1) {
        PELK_FATAL(kFatalCode, "Timer still running");
    }
    InnerData& inner = mInner.get();
    bool allResumed = false;
    bool begins = false;
    {
        ao::IActiveObject::scoped_lock lock(getActiveObject());
        allResumed = allResumedLocked();
        if (allResumed && inner.mOriginalInAdf && !pnp.isAdfPollingActiveLocked()) {
            pnp.setAdfPollingActiveLocked(true);
            begins = true;
        }
    }
    if (begins) {
        ++inner.mRun;
        // The first result of a run is always reported.
        inner.mLastAdfScanMediaInfo.setSliderMinX(0);
        inner.mLastAdfScanMediaInfo.setSliderMaxX(0);
        inner.mLastAdfScanMediaInfo.setSliderMinZ(0);
        inner.mLastAdfScanMediaInfo.setSliderMaxZ(0);
    }
    if (allResumed && inner.mOriginalInAdf) {
        sendAdfInquiry(false, false);
        return;
    }
    if (allResumed) {
        report(defaultRange(kAdfLocation, false));
    }
    endRun(pnp);
}

void SornScannerSizeDetection::endRun(SornPnP& pnp) {
    ++mInner.get().mRun;
    ao::IActiveObject::scoped_lock lock(getActiveObject());
    pnp.setAdfPollingActiveLocked(false);
    getActiveObject()->notify();
}

std::shared_ptr<SornPnP> SornScannerSizeDetection::currentRun(std::uint64_t run) {
    auto pnp = mPnP.get();
    if (pnp && run == mInner.get().mRun && pnp->isAdfPollingActive()) {
        return pnp;
    }
    PELK_TRACE(2, "Result of an ended ADF poll run dropped");
    return nullptr;
}

void SornScannerSizeDetection::sendAdfInquiry(bool slider, bool large) {
    auto part = self();
    const std::uint64_t run = mInner.get().mRun;
    boost::function<void(Message)> onReply;
    if (slider) {
        onReply = [part, run, large](Message reply) { part->adfSliderDetected(run, large, reply); };
    } else {
        onReply = [part, run](Message reply) { part->adfLargeSmallDetected(run, reply); };
    }
    const EngineSettingDescriptor& descriptor = slider ? kAdfSlider : kAdfSmallLarge;
    sorni::Payload payload = makePayload(kSettingInquirySize);
    buildSettingInquiry(descriptor, payload);
    getSession()->sendMessage(kSettingClass, inquiryId(descriptor), kSettingInquirySize, payload,
                              std::make_shared<SornMessageResultHelper>(
                                  onReply, [part, run] { part->adfMessageFailed(run); }));
}

void SornScannerSizeDetection::adfLargeSmallDetected(std::uint64_t run, Message reply) {
    if (!onActiveObject(&SornScannerSizeDetection::adfLargeSmallDetected, run, reply)) {
        return;
    }
    PELK_TRACE(2, "");
    auto pnp = currentRun(run);
    if (!pnp) {
        return;
    }
    const AdfReply decoded = decodeSmallLargeReply(*reply);
    if (!decoded.ok) {
        PELK_TRACE(1, "Got error 0x%x", unsigned{decoded.marker});
        report(defaultRange(kAdfLocation, true));
        startAdfPollingTimer(*pnp);
        return;
    }
    sendAdfInquiry(true, decoded.value != 0);
}

void SornScannerSizeDetection::adfSliderDetected(std::uint64_t run, bool large, Message reply) {
    if (!onActiveObject(&SornScannerSizeDetection::adfSliderDetected, run, large, reply)) {
        return;
    }
    PELK_TRACE(2, "");
    auto pnp = currentRun(run);
    if (!pnp) {
        return;
    }
    const AdfReply decoded = decodeSliderReply(*reply);
    // An error marker, or a slider at 0, leaves the size unknown.
    if (!decoded.ok || decoded.value == 0) {
        PELK_TRACE(1, "Got error 0x%x", unsigned{decoded.marker});
        report(defaultRange(kAdfLocation, true));
        startAdfPollingTimer(*pnp);
        return;
    }
    const pelki::ScanMediaInfo info = sliderRange(large, decoded.value);
    InnerData& inner = mInner.get();
    if (rangeChanged(inner.mLastAdfScanMediaInfo, info)) {
        report(info);
        inner.mLastAdfScanMediaInfo = info;
    }
    startAdfPollingTimer(*pnp);
}

void SornScannerSizeDetection::adfMessageFailed(std::uint64_t run) {
    if (!onActiveObject(&SornScannerSizeDetection::adfMessageFailed, run)) {
        return;
    }
    auto pnp = currentRun(run);
    if (!pnp) {
        return;
    }
    PELK_TRACE(1, "SornScannerSizeDetection::adfMessageFailed()");
    startAdfPollingTimer(*pnp);
}

// A cycle ends here: waiting stops look again. The run goes on after its timer while every
// client is resumed and an original lies in the ADF, and ends at once otherwise.
void SornScannerSizeDetection::startAdfPollingTimer(SornPnP& pnp) {
    // One timer per run.
    if (pnp.getAdfTimerId() != -1) {
        PELK_FATAL(kFatalCode, "Timer already running");
    }
    bool allResumed = false;
    {
        ao::IActiveObject::scoped_lock lock(getActiveObject());
        allResumed = allResumedLocked();
        ++mOuter.get().mCyclesEnded;
        getActiveObject()->notify();
    }
    if (!allResumed || !mInner.get().mOriginalInAdf) {
        pollStep(pnp);
        return;
    }
    auto part = self();
    const std::uint64_t run = mInner.get().mRun;
    const auto expired = [part, run] { part->adfPollingTimerExpired(run); };
    const timeservice::TimerId id = timeservice::ITimeService::GetTimeService()->startTimer(
        kAdfTimerName, kAdfPollMilliseconds,
        std::make_shared<zyn::modkits::timeservice::TimeNotify>(expired, expired), 0);
    pnp.setAdfTimerId(static_cast<int>(id));
}

void SornScannerSizeDetection::adfPollingTimerExpired(std::uint64_t run) {
    if (!onActiveObject(&SornScannerSizeDetection::adfPollingTimerExpired, run)) {
        return;
    }
    auto pnp = currentRun(run);
    if (!pnp) {
        return;
    }
    pnp->setAdfTimerId(-1);
    pollStep(*pnp);
}

// Posted by a stop: a run that only waits for its timer ends now rather than at the expiry.
void SornScannerSizeDetection::endTimerOnlyRun() {
    PELK_TRACE(2, "");
    auto pnp = mPnP.get();
    const int timer = pnp ? pnp->getAdfTimerId() : -1;
    if (timer == -1) {
        return;  // idle, or an inquiry is outstanding: the cycle ends at its timer start
    }
    {
        ao::IActiveObject::scoped_lock lock(getActiveObject());
        if (allResumedLocked()) {
            return;  // resumed again meanwhile: the run goes on
        }
    }
    timeservice::ITimeService::GetTimeService()->cancelTimer(
        static_cast<timeservice::TimerId>(timer));
    pnp->setAdfTimerId(-1);
    pollStep(*pnp);
}

void SornScannerSizeDetection::resumeAdfSizeDetection(const std::string& client) {
    PELK_TRACE(2, "client: %s", client.c_str());
    bool start = false;
    {
        ao::IActiveObject::scoped_lock lock(getActiveObject());
        const bool allBefore = allResumedLocked();
        mOuter.get().mClients[client] = true;
        start = !allBefore && allResumedLocked();
    }
    // Always posted, also on the active-object thread: the step never runs under the lock.
    if (start) {
        auto part = self();
        getActiveObject()->post([part] { part->startPollingAdfSize(); });
    }
}

void SornScannerSizeDetection::stopAdfSizeDetection(const std::string& client) {
    PELK_TRACE(2, "client: %s", client.c_str());
    const auto& activeObject = getActiveObject();
    auto pnp = mPnP.get();
    if (!pnp) {
        return;
    }
    auto part = self();
    ao::IActiveObject::scoped_lock lock(activeObject);
    mOuter.get().mClients[client] = false;
    activeObject->post([part] { part->endTimerOnlyRun(); });
    // The run ends only on the active-object thread: waiting there would wait for ever.
    if (activeObject->isActiveObjectThread()) {
        return;
    }
    const std::uint64_t cyclesEnded = mOuter.get().mCyclesEnded;
    const auto cycleRuns = [&] {
        return pnp->isAdfPollingActiveLocked() && mOuter.get().mCyclesEnded == cyclesEnded;
    };
    const auto deadline = std::chrono::steady_clock::now() + kStopWaitBound;
    while (cycleRuns()) {
        if (!activeObject->waitUntil(deadline) && cycleRuns()) {
            PELK_TRACE(1, "ADF poll cycle did not end within %d ms; client %s stops without it",
                       static_cast<int>(kStopWaitBound.count()), client.c_str());
            return;
        }
    }
}

bool SornScannerSizeDetection::allResumedLocked() const {
    for (const auto& entry : mOuter.get().mClients) {
        if (!entry.second) {
            return false;
        }
    }
    return true;
}

}  // namespace zyn::tamsel::pelk_davix
