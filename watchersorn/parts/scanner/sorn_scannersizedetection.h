// Scanner original-size detection: turns the engine's original-detected events into scan-media
// reports for the scanner-status hub, and, while an original lies in the ADF and every scanner
// client allows it, polls the ADF's size every 500 ms.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "active_object.h"
#include "frame/enginesetting.h"
#include "frame/part_names.h"
#include "frame/pelk_common.h"
#include "frame/watchersornpart.h"
#include "paperformat/paperformat.h"
#include "pelki/values.h"
#include "sorni/sorni.h"

namespace zyn::tamsel::pelk_davix {

namespace davix = zyn::iface::davix;

class ScannerStatus;
class SornPnP;

// Decoders of what the engine sends, and the ranges reported. A malformed event or reply is a
// protocol violation (fatal, with the text the engine's message names).
namespace scanner_size {

constexpr int kAdfLocation = 0;
constexpr int kPlatenLocation = 1;
constexpr int kSecondLocation = 2;

// The slider range reported when no size is known.
constexpr int kDefaultMinX = 1397;
constexpr int kDefaultMaxX = 4320;
constexpr int kDefaultMinZ = 1397;
constexpr int kDefaultMaxZ = 2970;

// One YS_ORGSIZE event. The paper code and orientation are read only when an original lies
// there.
struct OriginalEvent {
    bool present = false;
    int paperCode = 0;
    bool shortEdgeAcross = false;
};
OriginalEvent decodeOriginalEvent(const sorni::IMessage& event);

// One ADF inquiry reply: the return marker, and when it is the ok marker the value read (large
// original: 1 or 0; slider: its position).
struct AdfReply {
    std::uint16_t marker = 0;
    bool ok = false;
    int value = 0;
};
AdfReply decodeSmallLargeReply(const sorni::IMessage& reply);
AdfReply decodeSliderReply(const sorni::IMessage& reply);

pelki::ScanMediaInfo defaultRange(int location, bool mediaPresent);
// A known size: both ends of each range at the size's extent.
pelki::ScanMediaInfo sizeRange(int location, const davix::ZynSize& size);
// The ADF's range for a large or small original with the slider at `position`.
pelki::ScanMediaInfo sliderRange(bool large, int position);
// Whether `next` is to be reported after `last`: X differs at all, or Z moved by more than 10.
bool rangeChanged(const pelki::ScanMediaInfo& last, const pelki::ScanMediaInfo& next);

}  // namespace scanner_size

class SornScannerSizeDetection final : public SornPart<SornScannerSizeDetection> {
public:
    static constexpr const std::string& NAME = part_name::SornScannerSizeDetection;
    // The engine settings its requests name, in table order (module/catalogue lists them).
    static std::vector<EngineSettingDescriptor> engineSettings();

    // How long a stop waits for the running poll cycle before it gives up with a warning.
    static constexpr std::chrono::milliseconds kStopWaitBound{std::chrono::seconds(5)};
    static constexpr std::uint32_t kAdfPollMilliseconds = 500;

    explicit SornScannerSizeDetection(WatcherSornPartContainer* container);
    ~SornScannerSizeDetection();

    // Reports the three locations empty, with the default range.
    void hox2_prepare(const Completion& completion) override;
    void onSessionOpened() override;
    // Ends a running ADF poll run.
    void onSessionClosing() override;

    // YS_ORGSIZE; any thread. Held back until plug and play is done.
    void eventOriginalsDetected(Message message);

    // Controller threads (through the scanner-status hub). A resume that lets every client poll
    // posts the start of a run. A stop marks the client stopped and, off the active-object
    // thread, waits (within kStopWaitBound) until the running poll cycle has ended.
    void resumeAdfSizeDetection(const std::string& client);
    void stopAdfSizeDetection(const std::string& client);

private:
    struct InnerData {
        bool mOriginalInAdf = false;
        pelki::ScanMediaInfo mLastAdfScanMediaInfo;  // the last slider range reported
        std::uint64_t mRun = 0;                      // numbers the runs; late results are ignored
    };
    struct OuterData {
        std::map<std::string, bool> mClients;  // name -> resumed
        std::uint64_t mCyclesEnded = 0;        // counts ended poll cycles, for waiting stops
    };

    void report(const pelki::ScanMediaInfo& info);
    void adfOriginalChanged(SornPnP& pnp, bool present);

    // The poll run. Each continuation names the run it belongs to; one of an ended run does
    // nothing.
    void startPollingAdfSize();
    void pollStep(SornPnP& pnp);
    void adfLargeSmallDetected(std::uint64_t run, Message reply);
    void adfSliderDetected(std::uint64_t run, bool large, Message reply);
    void adfMessageFailed(std::uint64_t run);
    void startAdfPollingTimer(SornPnP& pnp);
    void adfPollingTimerExpired(std::uint64_t run);
    void endTimerOnlyRun();
    void endRun(SornPnP& pnp);
    // Plug and play when `run` is the run under way, else empty (with a trace).
    std::shared_ptr<SornPnP> currentRun(std::uint64_t run);
    void sendAdfInquiry(bool slider, bool large);

    // With the lock held.
    bool allResumedLocked() const;

    ao::Inner<InnerData> mInner;
    ao::Outer<OuterData> mOuter;
    const davix::PaperFormatTranslator mTranslator{davix::EngineType{0}};
    const PartRef<SornPnP> mPnP{*this};
    const PartRef<ScannerStatus> mScannerStatus{*this};
};

}  // namespace zyn::tamsel::pelk_davix
