// Plug and play, the parts that depend on this engine: the option paths the pass writes, the
// trimmer check, the options taken from the system configuration, and the hooks.
#include <iterator>
#include <string>

#include "kel/trace.h"
#include "parts/pnp/sorn_pnp.h"
#include "pelki/errors.h"

namespace zyn::tamsel::pelk_davix {

namespace {

// The record as the configuration pass reads it.
struct PassView {
    const std::map<int, int>& finisherTypes;
    const std::map<int, int>& cassetteTypes;
    const std::map<int, int>& trayTypes;
    const std::map<int, int>& stackUnits;
    int folderUnits;
    int punchType;
    int memorySize;
    bool scannerReported;
    bool adfReported;
    bool longSheetsSupported;

    static bool hasValue(const std::map<int, int>& map, int value) {
        for (const auto& entry : map) {
            if (entry.second == value) {
                return true;
            }
        }
        return false;
    }
    bool hasFinisherType(int t) const { return hasValue(finisherTypes, t); }
    bool hasCassetteType(int t) const { return hasValue(cassetteTypes, t); }
    bool hasTrayType(int t) const { return hasValue(trayTypes, t); }
    // Only the first finisher of type `t` (lowest sub-unit id) is looked at.
    bool hasStackUnitBits(int t, int mask) const {
        for (const auto& finisher : finisherTypes) {
            if (finisher.second == t) {
                const auto stackUnit = stackUnits.find(finisher.first);
                return stackUnit != stackUnits.end() && (stackUnit->second & mask) != 0;
            }
        }
        return false;
    }
    // The two staple-finisher families.
    bool rd() const { return hasFinisherType(0x2A); }
    bool j8() const { return hasFinisherType(0x1C) || hasFinisherType(0x1D); }
};

struct OptionPath {
    const char* path;
    bool (*present)(const PassView&);
};

constexpr int kSaddleStitcherTray = 0x10;
constexpr int kCopyTray = 1;
constexpr int kFolderUnitBits = 0x3E;  // bits 1 to 5: the folder's units
constexpr int kMinimumMemory = 4;

// Every pass writes every path, in this order.
const OptionPath kOptionPaths[] = {
    {"/printer", [](const PassView&) { return true; }},
    {"/printer/paperInput/internalPim", [](const PassView&) { return true; }},
    {"/scanner", [](const PassView& v) { return v.scannerReported; }},
    {"/scanner/adf", [](const PassView& v) { return v.adfReported; }},
    {"/printer/paperInput/cassetteTowerK2",
     [](const PassView& v) { return v.hasCassetteType(0x0E); }},
    {"/printer/paperInput/bulkFeederK2", [](const PassView& v) { return v.hasCassetteType(0x0C); }},
    {"/printer/paperInput/sideFeedTrayK2", [](const PassView& v) { return v.hasCassetteType(6); }},
    {"/printer/paperInput/sheetInserterR4",
     [](const PassView& v) { return v.hasCassetteType(0x10); }},
    {"/printer/paperOutput/holePunchUnitK2",
     [](const PassView& v) { return v.hasFinisherType(0x27); }},
    {"/printer/paperOutput/bridgeUnitW3",
     [](const PassView& v) { return v.hasFinisherType(0x27); }},
    {"/printer/paperOutput/glueBinderN5",
     [](const PassView& v) { return v.hasFinisherType(0x19); }},
    {"/printer/paperOutput/stacker1BXT4",
     [](const PassView& v) { return v.hasFinisherType(0x2B); }},
    {"/printer/paperOutput/externalFinisher",
     [](const PassView& v) { return v.hasStackUnitBits(0x2B, 0x200); }},
    {"/printer/paperOutput/sheetFolderP6",
     [](const PassView& v) { return (v.folderUnits & kFolderUnitBits) == kFolderUnitBits; }},
    {"/printer/paperOutput/stapleStackerGV", [](const PassView& v) { return v.rd(); }},
    {"/printer/paperOutput/stapleStackerGV/saddleStitcher",
     [](const PassView& v) { return v.rd() && v.hasTrayType(kSaddleStitcherTray); }},
    {"/printer/paperOutput/stapleStackerGV/puncher",
     [](const PassView& v) { return v.rd() && v.punchType != 0; }},
    {"/printer/paperOutput/stapleStackerGV/puncher/punchKitKR5",
     [](const PassView& v) { return v.rd() && v.punchType == 2; }},
    {"/printer/paperOutput/stapleStackerGV/puncher/punchKitKQ5",
     [](const PassView& v) { return v.rd() && v.punchType == 6; }},
    {"/printer/paperOutput/stapleStackerGV/puncher/punchKitKP5",
     [](const PassView& v) { return v.rd() && v.punchType == 4; }},
    {"/printer/paperOutput/edgeTrimmerN5",
     [](const PassView& v) { return v.rd() && v.hasStackUnitBits(0x2A, 0x1); }},
    {"/printer/paperOutput/edgeTrimmerW3",
     [](const PassView& v) { return v.rd() && v.hasStackUnitBits(0x2A, 0x40); }},
    {"/printer/paperOutput/stapleStackerJ8", [](const PassView& v) { return v.j8(); }},
    {"/printer/paperOutput/stapleStackerJ8/saddleStitcher",
     [](const PassView& v) { return v.j8() && v.hasTrayType(kSaddleStitcherTray); }},
    {"/printer/paperOutput/stapleStackerJ8/puncher",
     [](const PassView& v) { return v.j8() && v.punchType != 0; }},
    {"/printer/paperOutput/stapleStackerJ8/puncher/punchKitWR5",
     [](const PassView& v) { return v.j8() && v.punchType == 1; }},
    {"/printer/paperOutput/stapleStackerJ8/puncher/punchKitWR7",
     [](const PassView& v) { return v.j8() && v.punchType == 2; }},
    {"/printer/paperOutput/stapleStackerJ8/puncher/punchKitWR8",
     [](const PassView& v) { return v.j8() && v.punchType == 6; }},
    {"/printer/paperOutput/stapleStackerJ8/puncher/punchKitWR9",
     [](const PassView& v) { return v.j8() && v.punchType == 4; }},
    {"/printer/paperOutput/copyTray", [](const PassView& v) { return v.hasTrayType(kCopyTray); }},
    {"/printer/sheetSizeLimiter", [](const PassView& v) { return !v.longSheetsSupported; }},
    {"/printer/notEnoughMemorySheetSizeLimiter",
     [](const PassView& v) { return v.memorySize < kMinimumMemory; }},
    {"/printer/internalDecurler", [](const PassView&) { return true; }},
};
static_assert(std::size(kOptionPaths) == 33, "one row per configuration path");

// The rows of the one staple-finisher family come first; the other family's start here.
constexpr std::size_t kFirstJ8Row = 22;

}  // namespace

void SornPnP::doPlugAndPlayImpl() {
    PELK_TRACE(2, "");
    // Expected when the session closed before the pass ran: nothing to write to.
    if (!mSystemConfig) {
        PELK_TRACE(1, "No system configuration client: option paths not written");
        return;
    }
    const auto writer = mSystemConfig->getOptionWriter();
    const auto& inner = mInner.get();
    const PassView view{inner.mFinisherTypes,      inner.mCassetteTypes,   inner.mTrayTypes,
                        inner.mStackUnits,         inner.mFolderUnits,     inner.mPunchType,
                        inner.mMemorySize,         inner.mScannerReported, inner.mAdfReported,
                        inner.mLongSheetsSupported};
    for (std::size_t row = 0; row < std::size(kOptionPaths); ++row) {
        // The engine never reports both staple-finisher families at once.
        if (row == kFirstJ8Row && view.rd() && view.j8()) {
            PELK_FATAL(kFatalCode, "Can't have both a RD finisher and a J8 finisher");
        }
        writer->setOptionPresent(kOptionPaths[row].path, kOptionPaths[row].present(view));
    }
}

void SornPnP::checkTrimmerWithoutSaddle() {
    auto& inner = mInner.get();
    if (inner.mSaddleStitcherPresent ||
        !(inner.mTrimmerBit0Reported || inner.mTrimmerBit6Reported)) {
        return;
    }
    // Expected: a configuration the controller refuses; it is reported, and the initialization
    // is not confirmed for this engine start.
    kel_syslog("Trimmer configured without saddle stitcher");
    pelki::Error error;
    error.setType(2);
    error.setMri("/controller");
    error.setCode(std::to_string(11561));
    pelki::IPelki::Connect()->getErrorReporter("SornPnpX740")->reportError(error);
    inner.mConfigureDone.clear();
}

void SornPnP::storeInitialConfiguration() {
    // Expected after the session has closed: there is no client to read from.
    if (!mSystemConfig) {
        PELK_TRACE(1, "No system configuration client: initial configuration not read");
        return;
    }
    struct OptionRecord {
        const char* name;
        void (*record)(InnerData&, const std::string&);  // null: recorded nowhere
    };
    static const OptionRecord kOptionRecords[] = {
        {"X740", nullptr},  // the engine itself
        {"Scanner", [](InnerData& d, const std::string&) { d.mScannerPresent = true; }},
        {"ADF", [](InnerData& d, const std::string&) { d.mAdfPresent = true; }},
        {"InternalPIM", nullptr},
        {"CassetteTowerK2", [](InnerData& d, const std::string&) { d.mDeckType = 11; }},
        {"BulkFeederK2", [](InnerData& d, const std::string&) { d.mDeckType = 12; }},
        {"SideFeedTrayK2", [](InnerData& d, const std::string&) { d.mSideFeedTrayPresent = true; }},
        {"SheetInserterR4", [](InnerData& d, const std::string&) { d.mInserterCassetteType = 10; }},
        {"CopyTray", nullptr},
        {"HolePunchUnitK2",
         [](InnerData& d, const std::string&) { d.mHolePunchUnitPresent = true; }},
        {"BridgeUnitW3", nullptr},
        {"GlueBinderN5", [](InnerData& d, const std::string&) { d.mGlueBinderPresent = true; }},
        {"StackerBXT4_1", [](InnerData& d, const std::string&) { d.mStacker1Present = true; }},
        {"ExternalFinisher",
         [](InnerData& d, const std::string&) { d.mExternalFinisherPresent = true; }},
        {"SheetFolderP6", [](InnerData& d, const std::string&) { d.mFolderWord = 2; }},
        {"StapleStackerGV",
         [](InnerData& d, const std::string& name) { d.mFinisherModelName = name; }},
        {"OptionalPuncher", [](InnerData& d, const std::string& name) { d.mPuncherName = name; }},
        {"OptionalPuncherKR5", nullptr},
        {"OptionalPuncherKQ5", nullptr},
        {"OptionalPuncherKP5", nullptr},
        {"OptionalSaddleStitcher",
         [](InnerData& d, const std::string& name) { d.mSaddleStitcherName = name; }},
        {"EdgeTrimmerN5", [](InnerData& d, const std::string&) { d.mTrimmerN5Present = true; }},
        {"EdgeTrimmerP6", [](InnerData& d, const std::string&) { d.mTrimmerP6Present = true; }},
        {"StapleStackerJ8",
         [](InnerData& d, const std::string& name) { d.mFinisherModelName = name; }},
        // This puncher goes by the generic puncher name.
        {"OptionalPuncherL9",
         [](InnerData& d, const std::string&) { d.mPuncherName = std::string("OptionalPuncher"); }},
        {"OptionalPuncherWR5", nullptr},
        {"OptionalPuncherWR7", nullptr},
        {"OptionalPuncherWR8", nullptr},
        {"OptionalPuncherWR9", nullptr},
        {"OptionalSaddleStitcherJ8",
         [](InnerData& d, const std::string& name) { d.mSaddleStitcherName = name; }},
    };

    auto& inner = mInner.get();
    inner.mMemorySize = mSystemConfig->getControllerConfiguration()->getDdiInfo().getMemorySize();
    for (const auto& option : mSystemConfig->getPrinterConfiguration()->getOptions()) {
        const std::string name = option->getName();
        PELK_TRACE(2, "%s present on systemconfig", name.c_str());
        // Names the table does not know are only traced.
        for (const OptionRecord& known : kOptionRecords) {
            if (name == known.name) {
                if (known.record) {
                    known.record(inner, name);
                }
                break;
            }
        }
    }
}

void SornPnP::onFinisherTypeReported(int) {}

void SornPnP::onTrimmerStackUnit(int) {}

void SornPnP::onEventsSubscribed() {}

bool SornPnP::hasFinisherModel() const {
    return static_cast<bool>(mInner.get().mFinisherModelName);
}

void SornPnP::eventEngineSpecific(Message) {}

}  // namespace zyn::tamsel::pelk_davix
