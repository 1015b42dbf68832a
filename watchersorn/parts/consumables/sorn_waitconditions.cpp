// Wait conditions: the part's data and conversion tables, its life cycle, the session opening
// with its subscriptions, the deferral of events until plug and play is done, the settings read
// at connection, the toner handler and start states, and the waste, staple, paste, finisher-tray
// and finisher-path handlers.
#include "parts/consumables/sorn_waitconditions.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "connector/connector.h"
#include "frame/enginesetting.h"
#include "frame/sornresulthelpers.h"
#include "hub/printerstatus.h"
#include "parts/pnp/sorn_pnp.h"
#include "zynlang_conversion.h"

namespace {

namespace pd = zyn::tamsel::pelk_davix;
namespace pelki = zyn::iface::pelki;
namespace syscfg = zyn::iface::systemconfig;

constexpr pelki::Consumable consumable(int n) {
    return static_cast<pelki::Consumable>(n);
}
constexpr pelki::ConsumableState consumableState(int n) {
    return static_cast<pelki::ConsumableState>(n);
}
constexpr pd::TonerLevel tonerLevel(int n) {
    return static_cast<pd::TonerLevel>(n);
}

// Consumables as the configuration lists them, to device management's.
const std::pair<syscfg::Consumable, pelki::Consumable> kConfigConsumablePairs[] = {
    {syscfg::Consumable(0), consumable(2)},   {syscfg::Consumable(1), consumable(3)},
    {syscfg::Consumable(2), consumable(4)},   {syscfg::Consumable(3), consumable(5)},
    {syscfg::Consumable(4), consumable(6)},   {syscfg::Consumable(5), consumable(0)},
    {syscfg::Consumable(6), consumable(1)},   {syscfg::Consumable(7), consumable(7)},
    {syscfg::Consumable(21), consumable(21)},
};

// The four toner bottles' sub-unit ids.
const std::pair<int, pelki::Consumable> kTonerSubUnitPairs[] = {
    {0x231, consumable(5)},
    {0x232, consumable(4)},
    {0x233, consumable(3)},
    {0x234, consumable(2)},
};

// The toner status word as a level and as a state.
const std::pair<std::uint16_t, pd::TonerLevel> kTonerLevelPairs[] = {
    {0, tonerLevel(0)}, {1, tonerLevel(1)}, {2, tonerLevel(2)}, {3, tonerLevel(3)}};
// Words 0 and 1 share state 3, so the state alone cannot tell them apart. readToner keeps the
// level beside it, because the replacement threshold is compared with the level.
const std::pair<std::uint16_t, pelki::ConsumableState> kTonerStatePairs[] = {
    {0, consumableState(3)},
    {1, consumableState(3)},
    {2, consumableState(1)},
    {3, consumableState(0)}};

// Built at load; no operation reads it.
const std::pair<pelki::ConsumableState, pd::TonerLevel> kStateLevelPairs[] = {
    {consumableState(0), tonerLevel(0)},
    {consumableState(1), tonerLevel(1)},
    {consumableState(2), tonerLevel(2)},
    {consumableState(3), tonerLevel(3)}};

// The tables, each named by its own tag.
struct ConfigConsumableTable {};
// A tag makes each converter a class of its own with its own static maps; two tables with the same
// key and value types would otherwise share them.
struct TonerSubUnitTable {};
struct TonerLevelTable {};
struct TonerStateTable {};
struct StateLevelTable {};
using ConfigConsumables =
    zyn::lang::Converter<ConfigConsumableTable, syscfg::Consumable, pelki::Consumable>;
using TonerSubUnits = zyn::lang::Converter<TonerSubUnitTable, int, pelki::Consumable>;
using TonerLevels = zyn::lang::Converter<TonerLevelTable, std::uint16_t, pd::TonerLevel>;
using TonerStates = zyn::lang::Converter<TonerStateTable, std::uint16_t, pelki::ConsumableState>;
using StateLevels = zyn::lang::Converter<StateLevelTable, pelki::ConsumableState, pd::TonerLevel>;

}  // namespace

// The tables' definitions: each instance's forward and reverse map from its pair list.
#define PELK_CONVERTER_TABLES(Table, pairs)                                        \
    template <>                                                                    \
    const decltype(Table::mConversion) Table::mConversion = Table::forward(pairs); \
    template <>                                                                    \
    const decltype(Table::mRConversion) Table::mRConversion = Table::reverse(pairs)

// These definitions stand after the pair lists in the same source, so the lists are initialised
// before the maps are built from them. Static initialisers of other sources have no such guarantee
// and must not call the conversions below.
PELK_CONVERTER_TABLES(ConfigConsumables, kConfigConsumablePairs);
PELK_CONVERTER_TABLES(TonerSubUnits, kTonerSubUnitPairs);
PELK_CONVERTER_TABLES(TonerLevels, kTonerLevelPairs);
// State 3 comes from two words, so the reverse direction has no single answer for it; the code
// below converts only from word to state.
PELK_CONVERTER_TABLES(TonerStates, kTonerStatePairs);
PELK_CONVERTER_TABLES(StateLevels, kStateLevelPairs);

#undef PELK_CONVERTER_TABLES

namespace zyn::tamsel::pelk_davix {

namespace {

// The option of kind 0 is the engine itself.
constexpr int kEngineOption = 0;
// Module consumables 0 and 1 carry a used count; 21 is reported by its state alone.
constexpr int kStateOnlyConsumable = 21;
bool hasUsedCount(pelki::Consumable c) {
    return c == consumable(0) || c == consumable(1);
}

// The four toners, in the order their replacement level is set.
const pelki::Consumable kToners[] = {consumable(2), consumable(3), consumable(4), consumable(5)};

// A full cartridge holds this many staples.
constexpr std::uint32_t kStaplesPerCartridge = 5000;
// The limit itself counts as low: toConsumableStateInfo gives state 1 for level 25 and state 3 for
// level 26.
constexpr int kLowLevelLimit = 25;

// The settings read at each connection.
const EngineSettingDescriptor kTonerReplacementLevel = {"TONER_REPLACEMENT_LEVEL", true, 0, 4,
                                                        {1, 5, 1, 0x11F},          2,    0};
const EngineSettingDescriptor kExpandingMediaCapability = {
    "EXPANDING_MEDIA_CAPABILITY", true, 0, 4, {1, 5, 2, 0x1008}, 2, 0};

// Waste bins and module consumables with fixed names.
const std::string kEngineWasteToner = "X740_toner";
// Bin names are compared as whole strings with those read from the configuration. If one differs
// by a character, updateWasteBinState2 drops the updates for that bin.
const std::string kTrimmerN5Bin = "EdgeTrimmerN5_trim";
const std::string kTrimmerW3Bin = "EdgeTrimmerW3_trim";
const std::string kBinderTrimBin = "GlueBinderN5_trim";
const std::string kHolePunchUnitBin = "HolePunchUnitK2_punch";
const std::string kGlueBinder = "GlueBinderN5";
constexpr pelki::Consumable kPaste = consumable(7);

// Sub-unit ids.
constexpr std::uint32_t kScrapInfo = 0xB04;
// The same constants serve the subscription table and the handlers. An id subscribed for
// genericWasteInfo or finPath without its own case there is fatal at its first event that reaches
// the handler, whereas pasteInfo ignores an id it does not know.
constexpr std::uint32_t kBunchTrimInfo = 0xB0B;
constexpr std::uint32_t kManyHolesInfo = 0xB0C;
constexpr std::uint32_t kPunchInfo = 0xB03;
constexpr std::uint32_t kPasteUnit = 0xE94;
constexpr std::uint32_t kPasteInfo = 0xB0A;
constexpr std::uint32_t kChipUnit = 0x514;
constexpr std::uint32_t kManyHolePUnit = 0xE90;
constexpr std::uint32_t kManyHoleCUnit = 0xE91;

// Finisher types whose chip unit reports the puncher's waste.
bool hasPunchChipUnit(int finType) {
    return finType == 0x2A || finType == 0x1C || finType == 0x1D;
}

bool bit(std::uint16_t word, int n) {
    return (word >> n) & 1u;
}

// The common fill-state rule of the waste events: 2 when bit `fullBit` is set, else bit 0.
int fillFromBits(std::uint16_t word, int fullBit) {
    // The full bit wins over bit 0: with fullBit 1, word 3 gives 2, word 1 gives 1 and word 4
    // gives 0.
    return bit(word, fullBit) ? 2 : (bit(word, 0) ? 1 : 0);
}

// The engine tray ids and the output locations they report.
struct TrayRow {
    std::uint16_t trayId;
    const char* location;     // nullptr: not reported
    bool afterFinisherModel;  // the location follows the finisher model name
};
// A row with nullptr makes an id known but unreported, while an id without a row is fatal in
// trayOutputLocation. Removing such a row turns an ignored tray into a fatal one.
const TrayRow kTrayRows[] = {
    {1, "CopyTray_Tray", false},       {2, nullptr, false},      {3, nullptr, false},
    {14, "_UpperTray", true},          {15, "_LowerTray", true}, {16, "_SaddleTray", true},
    {19, "GlueBinderN5_Tray", false},  {20, nullptr, false},     {40, nullptr, false},
    {41, "SheetFolderP6_Tray", false},
};

const char* yesNo(bool value) {
    return value ? "y" : "n";
}

}  // namespace

// getEngineSettings has its own list of these descriptors with their callbacks; a setting added
// here is not inquired at connection until it has an entry there as well.
std::vector<EngineSettingDescriptor> SornWaitConditions::engineSettings() {
    return {kTonerReplacementLevel, kExpandingMediaCapability};
}

std::ostream& operator<<(std::ostream& out, TonerLevel level) {
    return out << static_cast<int>(level);
}

namespace wait_conditions {

// The two sides number consumables differently: configuration value 0 becomes 2 and 5 becomes 0. A
// configuration value must pass through here before it is compared with a device-management one.
pelki::Consumable configConsumable(systemconfig::Consumable consumable) {
    return ConfigConsumables::convert(consumable);
}

// The ids run opposite to the consumables: 0x231 gives consumable 5 and 0x234 gives consumable 2.
pelki::Consumable tonerConsumable(std::uint32_t subUnit) {
    return TonerSubUnits::convert(static_cast<int>(subUnit));
}

// Rounds down and does not cap: 1 of 3 gives 33, and 3 of 2 gives 150. The largest product, 65535
// * 100, fits in 32 bits. A total of 0 gives no value, and the callers then leave their states
// alone.
boost::optional<int> percentOf(std::uint16_t part, std::uint16_t total) {
    if (total == 0) {
        return boost::none;
    }
    return static_cast<int>(std::uint32_t{part} * 100u / total);
}

// A current of 30 with a maximum of 120 and status 2 gives level 25, state 1 and toner level 2.
// With a maximum of 0 the status word is not used either, so state and level are reported together
// or not at all.
boost::optional<TonerReading> readToner(std::uint16_t current, std::uint16_t maximum,
                                        std::uint16_t status) {
    const boost::optional<int> level = percentOf(current, maximum);
    if (!level) {
        return boost::none;
    }
    return TonerReading{TonerStates::convert(status), TonerLevels::convert(status), *level};
}

// With 250 used of 1000, nrUsed is 250 * 5000 / 1000 = 1250 and the level is 100 - 25 = 75. The
// engine's counts serve only as a ratio, scaled to the cartridge size.
boost::optional<CartridgeUsage> cartridgeUsage(std::uint16_t used, std::uint16_t total) {
    if (total == 0) {
        return boost::none;
    }
    const std::uint32_t nrUsed = std::uint32_t{used} * kStaplesPerCartridge / total;
    // The used share is rounded down before the subtraction, so the remaining level is rounded up:
    // 999 of 1000 used gives level 1, and 0 is not reached before used equals the total.
    const std::uint32_t usedPercent = std::uint32_t{used} * 100u / total;
    return CartridgeUsage{static_cast<int>(nrUsed), 100 - static_cast<int>(usedPercent)};
}

// fillFirst decides which half wins when both are set. With the flag set and fill state 2, the
// result is status 3 when fillFirst is false and status 2 when it is true. With the flag clear,
// the fill state alone decides.
pelki::WasteContainerStatus wasteContainerStatus(bool flag, int fillState, bool fillFirst) {
    using Status = pelki::WasteContainerStatus;
    const Status byFill = fillState == 1 ? Status(1) : fillState == 2 ? Status(2) : Status(0);
    if (!fillFirst) {
        return flag ? Status(3) : byFill;
    }
    if (!flag) {
        return byFill;
    }
    // The handlers store only fill states 0 to 2.
    if (fillState < 0 || fillState > 2) {
        PELK_FATAL(kFatalCode, "unsupported wastebin full state");
    }
    return fillState == 0 ? Status(3) : byFill;
}

// Scales the engine's count to the configured capacity: 50 of 200 with a capacity of 1000 gives
// 250. A maximum or a capacity of 0 gives 0, so the caller needs no special case for either.
int trayFillLevel(std::uint16_t current, std::uint16_t maximum, int capacity) {
    if (maximum == 0) {
        return 0;
    }
    // The product needs 64 bits, since 65535 times a large capacity overflows 32. With a small
    // maximum the quotient can still exceed an int, hence the clamp before the cast.
    const std::int64_t fill = std::int64_t{current} * capacity / maximum;
    return static_cast<int>(std::clamp<std::int64_t>(fill, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

// For a finisher model M, tray 14 gives M_UpperTray, while tray 1 gives CopyTray_Tray whatever the
// model is. No value means that the tray is not reported, or that its name needs a model not yet
// known.
boost::optional<std::string> trayOutputLocation(std::uint16_t trayId,
                                                const boost::optional<std::string>& finisherModel) {
    for (const TrayRow& row : kTrayRows) {
        if (row.trayId != trayId) {
            continue;
        }
        if (row.location == nullptr || (row.afterFinisherModel && !finisherModel)) {
            return boost::none;
        }
        return row.afterFinisherModel ? *finisherModel + row.location : std::string(row.location);
    }
    PELK_FATAL(kFatalCode, "Unknown tray %d", int{trayId});
}

}  // namespace wait_conditions

// The reply handler of one setting read at connection: an accepted reply's value word, as a
// bool (1 = true), goes to the callback; a refused or failed inquiry is only traced.
class SornWaitConditions::MessageResult : public sorni::IMessageResult {
public:
    explicit MessageResult(boost::function<void(bool)> callback) : mCallback(std::move(callback)) {}

    void replyReceived(std::shared_ptr<sorni::IMessage> reply) override {
        const boost::optional<std::uint16_t> value = ReplyWords(*reply).settingWord();
        if (!value) {
            PELK_TRACE(2, "FAILED");
            return;
        }
        // Only 1 counts as true; any other accepted word is delivered as false, not rejected.
        mCallback(*value == 1);
    }

    void messageFailed() override { PELK_TRACE(2, "FAILED"); }

private:
    boost::function<void(bool)> mCallback;
};

namespace {

// Ids ascending within a range; the ranges in subscription order (28 sub-units).
const SornWaitConditions::EventRange kSubscriptions[] = {
    {&SornWaitConditions::eventFinTray, 0x521, 0x529},
    {&SornWaitConditions::eventTonerLevel, 0x231, 0x234},
    {&SornWaitConditions::eventGenericWasteInfo, kScrapInfo, kScrapInfo},
    {&SornWaitConditions::eventGenericWasteInfo, kBunchTrimInfo, kBunchTrimInfo},
    {&SornWaitConditions::eventGenericWasteInfo, kManyHolesInfo, kManyHolesInfo},
    {&SornWaitConditions::eventGenericWasteInfo, kPunchInfo, kPunchInfo},
    {&SornWaitConditions::eventWasteTonerBox, 0x2D1, 0x2D1},
    {&SornWaitConditions::eventWasteToner, 0x23B, 0x23B},
    {&SornWaitConditions::eventStapleAlm, 0x247, 0x247},
    {&SornWaitConditions::eventStitchAlm, 0x248, 0x248},
    {&SornWaitConditions::eventStapleInfo, 0xB01, 0xB01},
    {&SornWaitConditions::eventSaddleInfo, 0xB02, 0xB02},
    {&SornWaitConditions::eventPasteInfo, kPasteUnit, kPasteUnit},
    {&SornWaitConditions::eventFinPath, kChipUnit, kChipUnit},
    {&SornWaitConditions::eventFinPath, kManyHoleCUnit, kManyHoleCUnit},
    {&SornWaitConditions::eventFinPath, kManyHolePUnit, kManyHolePUnit},
    {&SornWaitConditions::eventPasteInfo, kPasteInfo, kPasteInfo},
};

}  // namespace

SornWaitConditions::SornWaitConditions(WatcherSornPartContainer* container)
    : SornPart(container, NAME), mInner(getActiveObject()) {}

SornWaitConditions::~SornWaitConditions() = default;

// The hub may be missing, so callers test the result before reporting. Stored states are updated
// either way, and only the report is lost.
std::shared_ptr<PrinterStatus> SornWaitConditions::statusHub() {
    return mPrinterStatus.get();
}

std::shared_ptr<SornPnP> SornWaitConditions::plugAndPlay() {
    return mPnP.get();
}

// No value covers two cases the handlers treat alike: the plug-and-play part is gone, or it has no
// such name. They then drop the event, because the bin or module name is built from the option's
// name.
boost::optional<std::string> SornWaitConditions::pnpName(
    boost::optional<std::string> (SornPnP::*getter)() const) {
    const std::shared_ptr<SornPnP> pnp = plugAndPlay();
    return pnp ? ((*pnp).*getter)() : boost::none;
}

// The container confirms the phase only after each part has called its completion, so done has to
// run on every path. The start states go to the hub first, and they cover just the items
// onSessionOpened has listed.
void SornWaitConditions::hox2_prepare(const Completion& done) {
    PELK_TRACE(2, "");
    initializeStates();
    done();
}

void SornWaitConditions::connected(sorni::ConnectionMode mode) {
    // The inquiries use the session and the configuration client, which belong to the active
    // object.
    if (!onActiveObject(&SornWaitConditions::connected, mode)) {
        return;
    }
    getEngineSettings();
}

// Clearing must come first: initializeStates uses emplace, which leaves an existing entry alone.
// Without it the old levels would survive here while the hub is told the start state.
void SornWaitConditions::disconnected() {
    if (!onActiveObject(&SornWaitConditions::disconnected)) {
        return;
    }
    clearStates();
    initializeStates();
}

// Fills the three lists that decide which events matter: updates for a bin or consumable missing
// from them are dropped. The configuration client is kept until onSessionClosing, since finTray
// and the expanding-media setting use it in between.
void SornWaitConditions::onSessionOpened() {
    auto& inner = mInner.get();
    // Each session reads the configuration anew: nothing of an earlier one is kept or doubled.
    inner.mWasteBinNames.clear();
    inner.mEngineConsumables.clear();
    inner.mModuleConsumables.clear();
    inner.mSystemConfig = systemconfig::ISystemConfig::Connect()->connectClient(getPartName());

    for (const auto& option : inner.mSystemConfig->getPrinterConfiguration()->getOptions()) {
        for (const auto& bin : option->getWasteBins()) {
            inner.mWasteBinNames.push_back(bin->getName());
        }
        // Engine consumables are stored without a name and later reported with an empty module
        // name. Those of other options keep the option's name, which is part of their key.
        const bool engine = option->getKind() == kEngineOption;
        const std::string name = option->getName();
        for (systemconfig::Consumable c : option->getConsumables()) {
            const pelki::Consumable converted = wait_conditions::configConsumable(c);
            if (engine) {
                inner.mEngineConsumables.push_back(converted);
            } else {
                inner.mModuleConsumables.push_back({name, converted});
            }
        }
    }
    // Subscribed last, so that the lists the handlers look into are complete before this session's
    // events are handled.
    subscribeEvents(kSubscriptions);
}

// The emptied pointer tells later work that the session is gone. expandingMediaCapabilityRead and
// finTray test it, because a posted reply or a deferred event can still run after this point.
void SornWaitConditions::onSessionClosing() {
    auto& inner = mInner.get();
    inner.mSystemConfig->disconnect();
    inner.mSystemConfig.reset();
}

// Does for a ready-made function object what bindBody does for a member handler. The body is moved
// only at the end, because the thread check still has to pass it on.
void SornWaitConditions::postEvent(boost::function<void()> body) {
    if (!onActiveObject(&SornWaitConditions::postEvent, body)) {
        return;
    }
    runAfterPlugAndPlay(std::move(body));
}

// Runs the body at once when plug and play is done and otherwise leaves it in plug and play's
// queue. Several handlers need the finisher, puncher or saddle name from there, and without the
// wait they would find none and drop the event. Callers must already be on the active object.
template <typename Body>
void SornWaitConditions::runAfterPlugAndPlay(Body&& body) {
    const std::shared_ptr<SornPnP> pnp = plugAndPlay();
    // Expected while the container is being dropped: nothing is left to wait for.
    if (!pnp) {
        PELK_TRACE(1, "No plug and play: event dropped");
        return;
    }
    if (pnp->isPlugAndPlayDone()) {
        body();
    } else {
        // The function object is made only on this path, as it may need a heap block; forwarding
        // moves the message in instead of copying it.
        pnp->addPlugAndPlayStep(boost::function<void()>(std::forward<Body>(body)));
    }
}

// An event's body bound to its part and message: what travels to the active object, inside the
// job, and what waits in plug and play's queue (only then made a function object).
struct SornWaitConditions::BoundBody {
    // Owning the part keeps it alive while the body waits in the job or the queue, so the call
    // below cannot meet a destroyed part.
    std::shared_ptr<SornWaitConditions> part;
    EventBody body;
    Message message;
    void operator()() const { ((*part).*body)(message); }
};

// So an event after plug and play takes no heap block of the part's own.
void SornWaitConditions::bindBody(EventBody body, Message message) {
    BoundBody bound{self(), body, std::move(message)};
    const auto& activeObject = getActiveObject();
    // On the active object's own thread the body runs, or is queued, before this call returns;
    // from another thread it is posted.
    if (activeObject->isActiveObjectThread()) {
        runAfterPlugAndPlay(std::move(bound));
        return;
    }
    // Without mutable the captured body would be const, and could then only be copied into plug
    // and play's queue, not moved.
    activeObject->post([bound = std::move(bound)]() mutable {
        // `bound` holds the part until it has run, or until plug and play's queue holds it.
        SornWaitConditions& part = *bound.part;
        part.runAfterPlugAndPlay(std::move(bound));
    });
}

// The event entries do no work of their own: each binds the message to the member that handles it.
// Id and size are checked in that member, after any wait for plug and play, so a malformed message
// is not noticed on arrival.
void SornWaitConditions::eventTonerLevel(Message message) {
    bindBody(&SornWaitConditions::tonerLevel, std::move(message));
}
void SornWaitConditions::eventGenericWasteInfo(Message message) {
    bindBody(&SornWaitConditions::genericWasteInfo, std::move(message));
}
void SornWaitConditions::eventWasteTonerBox(Message message) {
    bindBody(&SornWaitConditions::wasteTonerBox, std::move(message));
}
void SornWaitConditions::eventWasteToner(Message message) {
    bindBody(&SornWaitConditions::wasteToner, std::move(message));
}
void SornWaitConditions::eventStapleAlm(Message message) {
    bindBody(&SornWaitConditions::stapleAlm, std::move(message));
}
void SornWaitConditions::eventStitchAlm(Message message) {
    bindBody(&SornWaitConditions::stitchAlm, std::move(message));
}
void SornWaitConditions::eventStapleInfo(Message message) {
    bindBody(&SornWaitConditions::stapleInfo, std::move(message));
}
void SornWaitConditions::eventSaddleInfo(Message message) {
    bindBody(&SornWaitConditions::saddleInfo, std::move(message));
}
void SornWaitConditions::eventPasteInfo(Message message) {
    bindBody(&SornWaitConditions::pasteInfo, std::move(message));
}
void SornWaitConditions::eventFinTray(Message message) {
    bindBody(&SornWaitConditions::finTray, std::move(message));
}
void SornWaitConditions::eventFinPath(Message message) {
    bindBody(&SornWaitConditions::finPath, std::move(message));
}

// Sends one inquiry per setting and does not wait; the values arrive through MessageResult. A
// failed inquiry sets nothing and is not repeated before the next connection.
void SornWaitConditions::getEngineSettings() {
    PELK_TRACE(2, "");
    const auto& session = getSession();
    // Expected when the connection comes up while the session is closing.
    if (!session) {
        PELK_TRACE(1, "No engine session: engine settings not read");
        return;
    }
    // The callbacks hold the part weakly, so an outstanding inquiry does not prolong its life, and
    // a reply that arrives after the part is gone does nothing.
    std::weak_ptr<SornWaitConditions> weak = self();
    const struct {
        const EngineSettingDescriptor& descriptor;
        boost::function<void(bool)> callback;
    } kReads[] = {
        {kTonerReplacementLevel,
         [weak](bool value) {
             if (auto part = weak.lock()) {
                 part->tonerReplacementLevelRead(value);
             }
         }},
        {kExpandingMediaCapability,
         [weak](bool value) {
             if (auto part = weak.lock()) {
                 part->expandingMediaCapabilityRead(value);
             }
         }},
    };
    for (const auto& read : kReads) {
        sorni::Payload payload = makePayload(kSettingInquirySize);
        buildSettingInquiry(read.descriptor, payload);
        session->sendMessage(kSettingClass, inquiryId(read.descriptor), kSettingInquirySize,
                             payload, std::make_shared<MessageResult>(read.callback));
    }
}

void SornWaitConditions::tonerReplacementLevelRead(bool value) {
    // The library thread: the connector serialises its own calls.
    auto remAccess = IPelkDavixConnector::getConnector()->getRemAccess();
    for (pelki::Consumable toner : kToners) {
        // A true setting gives the lower threshold, with which tonerLevel allows replacement at
        // one toner level more.
        remAccess->setTonerReplacementLevel(toner, value ? 0 : 1);
    }
}

void SornWaitConditions::expandingMediaCapabilityRead(bool value) {
    // The configuration client belongs to the active object, where the session's close
    // releases it.
    if (!onActiveObject(&SornWaitConditions::expandingMediaCapabilityRead, value)) {
        return;
    }
    const auto& client = mInner.get().mSystemConfig;
    // Expected when the session closed before the reply was handled.
    if (!client) {
        PELK_TRACE(1, "No system configuration client: expanding-media capability not set");
        return;
    }
    client->getPrinterConfiguration()->setExpandingMediaCapability(value);
}

// The sub-unit id tells which toner is meant; the words give count, maximum and status. The
// threshold is read anew for each event, so a changed replacement level affects the next event but
// not the states already stored.
void SornWaitConditions::tonerLevel(const Message& message) {
    const ReplyWords words = eventWords(*message, 0x231, 0x234, 8, "YS_SUID_TONER1..9");
    const boost::optional<wait_conditions::TonerReading> reading =
        wait_conditions::readToner(words[0], words[1], words[2]);
    if (!reading) {
        return;
    }
    const pelki::Consumable toner = wait_conditions::tonerConsumable(message->getId());
    const int threshold =
        IPelkDavixConnector::getConnector()->getRemAccess()->getTonerReplacementLevel(toner);
    // With a threshold of 1, status words 1 to 3 make the toner replaceable and word 0 does not;
    // with a threshold of 0 all four do.
    const bool canBeReplaced = static_cast<int>(reading->tonerLevel) >= threshold;
    updateEngineConsumable(toner, reading->state, reading->level, canBeReplaced);
}

// Stores each consumable's own replaceability but reports the combined one. Suppose only A and B
// are listed, both replaceable. When B stops being so, only B is reported, still as replaceable
// because of A. When A stops too, the combination flips and both are reported as not replaceable.
void SornWaitConditions::updateEngineConsumable(pelki::Consumable consumable,
                                                pelki::ConsumableState state, int level,
                                                bool canBeReplaced) {
    if (!isEngineConsumable(consumable)) {
        return;
    }
    auto& inner = mInner.get();
    // Fetched before the first combined value is taken, because fetching may create the entry in
    // its start state, which counts as replaceable. In the other order that creation could itself
    // look like a flip.
    pelki::ConsumableStateInfo& entry = engineConsumableState(consumable);
    const bool before = anyConsumableCanBeReplaced();
    if (entry.getState() != state || !entry.hasLevel() || entry.getLevel() != level ||
        entry.getCanBeReplaced() != canBeReplaced) {
        entry.setState(state);
        entry.setLevel(level);
        entry.setCanBeReplaced(canBeReplaced);
    }
    const bool after = anyConsumableCanBeReplaced();
    const bool flipped = before != after;
    auto hub = statusHub();
    if (!hub) {
        return;
    }
    // The toner of the event always; all of them when the combined replaceability changed.
    for (const auto& [each, info] : inner.mEngineConsumableStates) {
        if (each == consumable || flipped) {
            pelki::ConsumableStateInfo copy = info;
            // Only the copy gets the combined value. Written into the stored entry, it would
            // replace the consumable's own flag and falsify later combinations.
            copy.setCanBeReplaced(after);
            hub->consumableStateChanged("", each, copy);
        }
    }
}

namespace {

// An engine consumable counts as full and replaceable until an event says otherwise, so the
// combined replaceability starts out true as soon as one is listed.
pelki::ConsumableStateInfo engineStartState() {
    pelki::ConsumableStateInfo info;
    info.setLevel(100);
    info.setState(consumableState(3));
    info.setCanBeReplaced(true);
    return info;
}

pelki::ConsumableStateInfo stateOnlyStartState() {
    pelki::ConsumableStateInfo info;
    info.setState(consumableState(3));
    return info;
}

// Consumables 0 and 1 start with a used count of 0. The others leave it unset, and
// toConsumableStateInfo then omits it, so a missing count is not reported as zero used.
SornWaitConditions::ModuleConsumableLevel moduleStartLevel(pelki::Consumable c) {
    SornWaitConditions::ModuleConsumableLevel record;
    if (hasUsedCount(c)) {
        record.nrUsed = 0;
    }
    record.level = 100;
    return record;
}

}  // namespace

void SornWaitConditions::initializeStates() {
    auto& inner = mInner.get();
    const std::shared_ptr<PrinterStatus> hub = statusHub();
    // An entry that exists keeps its value; the start state is reported in any case.
    for (const std::string& name : inner.mWasteBinNames) {
        inner.mWasteBinStates.emplace(name, WasteBinState());
        if (hub) {
            hub->wasteContainerStatusChanged(name, pelki::WasteContainerStatus(0));
        }
    }
    for (pelki::Consumable c : inner.mEngineConsumables) {
        const pelki::ConsumableStateInfo info = engineStartState();
        inner.mEngineConsumableStates.emplace(c, info);
        if (hub) {
            hub->consumableStateChanged("", c, info);
        }
    }
    for (const ModuleConsumable& item : inner.mModuleConsumables) {
        // The state-only consumable takes another hub call and another map than the rest. That map
        // is keyed by the module name alone, so a module has one such state.
        if (item.consumable == consumable(kStateOnlyConsumable)) {
            const pelki::ConsumableStateInfo info = stateOnlyStartState();
            inner.mModuleConsumableStates.emplace(item.module, info);
            if (hub) {
                hub->consumableStateChanged(item.module, item.consumable, info);
            }
        } else {
            const ModuleConsumableLevel record = moduleStartLevel(item.consumable);
            inner.mModuleConsumableLevels.emplace(std::make_pair(item.module, item.consumable),
                                                  record);
            if (hub) {
                hub->moduleConsumableStateChanged(item.module, item.consumable,
                                                  toConsumableStateInfo(record));
            }
        }
    }
}

// The lists of names stay, since the start states are built from them; they are renewed only when
// a session opens.
void SornWaitConditions::clearStates() {
    auto& inner = mInner.get();
    inner.mWasteBinStates.clear();
    inner.mModuleConsumableLevels.clear();
    inner.mEngineConsumableStates.clear();
    inner.mModuleConsumableStates.clear();
}

// A listed item whose event is handled before it got its start state (plug and play may
// complete before prepare) takes the start state first, so that the update applies to it.
SornWaitConditions::WasteBinState& SornWaitConditions::wasteBinState(const std::string& name) {
    // emplace hands back an existing entry unchanged, so a known state is not reset here. The
    // caller checks the configuration first; otherwise a stray event would add an entry for an
    // absent bin.
    return mInner.get().mWasteBinStates.emplace(name, WasteBinState()).first->second;
}

pelki::ConsumableStateInfo& SornWaitConditions::engineConsumableState(
    pelki::Consumable consumable) {
    return mInner.get()
        .mEngineConsumableStates.emplace(consumable, engineStartState())
        .first->second;
}

SornWaitConditions::ModuleConsumableLevel& SornWaitConditions::moduleConsumableLevel(
    const std::string& module, pelki::Consumable consumable) {
    // The key needs both parts, as the saddle stitcher can hold consumables 0 and 1 under one
    // module name.
    return mInner.get()
        .mModuleConsumableLevels
        .emplace(std::make_pair(module, consumable), moduleStartLevel(consumable))
        .first->second;
}

bool SornWaitConditions::isEngineConsumable(pelki::Consumable consumable) const {
    const auto& list = mInner.get().mEngineConsumables;
    return std::find(list.begin(), list.end(), consumable) != list.end();
}

// Both parts must match: consumable 0 may belong to the finisher and to the saddle stitcher, and
// an event for one must not change the other.
bool SornWaitConditions::isModuleConsumable(const std::string& module,
                                            pelki::Consumable consumable) const {
    const auto& list = mInner.get().mModuleConsumables;
    return std::any_of(list.begin(), list.end(), [&](const ModuleConsumable& item) {
        return item.module == module && item.consumable == consumable;
    });
}

bool SornWaitConditions::isWasteBin(const std::string& name) const {
    const auto& list = mInner.get().mWasteBinNames;
    return std::find(list.begin(), list.end(), name) != list.end();
}

bool SornWaitConditions::anyConsumableCanBeReplaced() const {
    const auto& states = mInner.get().mEngineConsumableStates;
    return std::any_of(states.begin(), states.end(),
                       [](const auto& entry) { return entry.second.getCanBeReplaced(); });
}

// An absent argument means the event says nothing about that half, and the stored one is kept. For
// the engine's waste toner one event brings the flag and another the fill state: a set flag with
// fill state 1 gives status 3, and once the flag clears the status falls back to 1 without a new
// fill event.
void SornWaitConditions::updateWasteBinState2(const std::string& name, boost::optional<bool> flag,
                                              boost::optional<int> fillState, bool fillFirst) {
    if (!isWasteBin(name)) {
        return;
    }
    WasteBinState& state = wasteBinState(name);
    const bool flagSame = !flag || *flag == state.flag;
    const bool fillSame = !fillState || *fillState == state.fillState;
    if (flagSame && fillSame) {
        return;
    }
    if (flag) {
        state.flag = *flag;
    }
    if (fillState) {
        state.fillState = *fillState;
    }
    // Computed from both stored halves. fillFirst is not stored, so the events that share a bin
    // have to pass the same value, as the two for the puncher's bin do with true.
    const pelki::WasteContainerStatus status =
        wait_conditions::wasteContainerStatus(state.flag, state.fillState, fillFirst);
    if (auto hub = statusHub()) {
        hub->wasteContainerStatusChanged(name, status);
    }
}

// Returns whether the configuration lists the consumable for the module, not whether anything
// changed. Absent arguments leave their fields alone, so an alarm that carries only the empty flag
// does not disturb the level from a counter event.
bool SornWaitConditions::updateModuleConsumable(const std::string& module,
                                                pelki::Consumable consumable,
                                                boost::optional<int> nrUsed,
                                                boost::optional<int> level,
                                                boost::optional<bool> empty) {
    if (!isModuleConsumable(module, consumable)) {
        return false;
    }
    ModuleConsumableLevel& record = moduleConsumableLevel(module, consumable);
    const pelki::ConsumableStateInfo before = toConsumableStateInfo(record);
    if (nrUsed) {
        record.nrUsed = *nrUsed;
    }
    if (level) {
        record.level = *level;
    }
    if (empty) {
        record.empty = *empty;
    }
    const pelki::ConsumableStateInfo after = toConsumableStateInfo(record);
    // Compared in report form: if the level is already 0 and the empty flag is then set, the state
    // stays 0 and nothing is sent, though the record has changed.
    if (after != before) {
        if (auto hub = statusHub()) {
            hub->moduleConsumableStateChanged(module, consumable, after);
        }
    }
    return true;
}

// The empty flag overrides the level: an empty record with level 80 is reported with that level
// but state 0. Otherwise 80 gives state 3, 25 gives state 1 and 0 gives state 0. A record without
// a level counts as state 3 unless it is empty.
pelki::ConsumableStateInfo SornWaitConditions::toConsumableStateInfo(
    const ModuleConsumableLevel& record) {
    pelki::ConsumableStateInfo info;
    if (record.level) {
        info.setLevel(*record.level);
    }
    if (record.nrUsed) {
        info.setNrUsed(*record.nrUsed);
    }
    int state = 0;
    if (!record.empty) {
        if (!record.level || *record.level > kLowLevelLimit) {
            state = 3;
        } else {
            state = *record.level > 0 ? 1 : 0;
        }
    }
    info.setState(consumableState(state));
    return info;
}

void SornWaitConditions::genericWasteInfo(const Message& message) {
    const std::uint32_t id = message->getId();
    switch (id) {
        case kScrapInfo: {
            const ReplyWords words = eventWords(*message, 8, "Invalid size for YS_SCRAP_INFO");
            // One word describes both trimmers: 5 has bits 0 and 2 set, so the first bin gets fill
            // state 1 and the second 2. A trimmer that is not installed needs no test here,
            // because its bin is not listed.
            updateWasteBinState2(kTrimmerN5Bin, boost::none, fillFromBits(words[2], 1), false);
            updateWasteBinState2(kTrimmerW3Bin, boost::none, bit(words[2], 2) ? 2 : 0, false);
            break;
        }
        case kBunchTrimInfo: {
            const ReplyWords words = eventWords(*message, 8, "Invalid size for YS_BUNCHTRIM_INFO");
            updateWasteBinState2(kBinderTrimBin, boost::none, fillFromBits(words[2], 1), false);
            break;
        }
        case kManyHolesInfo: {
            const ReplyWords words = eventWords(*message, 8, "Invalid size for YS_MANYHOLES_INFO");
            updateWasteBinState2(kHolePunchUnitBin, boost::none, fillFromBits(words[2], 1), false);
            break;
        }
        case kPunchInfo: {
            // Unlike the other waste and staple events, its size is tested only when a puncher
            // is known.
            const boost::optional<std::string> puncher = pnpName(&SornPnP::getPuncherName);
            if (!puncher) {
                return;
            }
            const ReplyWords words = eventWords(*message, 8, "Invalid size for YS_PUNCH_INFO");
            // The bin's name follows the puncher, and the fill state wins over the flag that
            // finPath sets for the same bin.
            updateWasteBinState2(*puncher + "_punch", boost::none, fillFromBits(words[2], 1), true);
            break;
        }
        default:
            PELK_FATAL(kFatalCode, "Not subscribed to this message: %d", static_cast<int>(id));
    }
}

// Delivers only the flag of the waste toner bin, set for word value 2; the fill state comes from
// wasteToner.
void SornWaitConditions::wasteTonerBox(const Message& message) {
    const ReplyWords words = eventWords(*message, 0x2D1, 0x2D1, 4, "YS_WAS_TONERBOX");
    updateWasteBinState2(kEngineWasteToner, words[0] == 2, boost::none, false);
}

void SornWaitConditions::wasteToner(const Message& message) {
    const ReplyWords words = eventWords(*message, 0x23B, 0x23B, 4, "YS_WASTETONER");
    const std::uint16_t w0 = words[0];
    // Words 1 and 2 are merged into fill state 1 and word 3 becomes 2; any other value resets the
    // fill state to 0.
    const int fill = w0 == 3 ? 2 : (w0 == 1 || w0 == 2) ? 1 : 0;
    updateWasteBinState2(kEngineWasteToner, boost::none, fill, false);
}

void SornWaitConditions::stapleAlm(const Message& message) {
    // The size first: a malformed event stops the process whether or not the option is known.
    const ReplyWords words = eventWords(*message, 0x247, 0x247, 4, "YS_STAPLEALM");
    const boost::optional<std::string> model = pnpName(&SornPnP::getFinisherModelName);
    if (!model) {
        return;
    }
    const std::uint16_t w0 = words[0];
    // Bit 7 wins over bit 9: 0x0280 has both set and gives fill state 2, while 0x0200 gives 1.
    updateWasteBinState2(*model + "_staple", boost::none, bit(w0, 7) ? 2 : (bit(w0, 9) ? 1 : 0),
                         false);
    // The empty flag is passed in both directions, so a word with bits 4 and 5 clear takes back an
    // earlier empty report. Level and count are left to stapleInfo.
    updateModuleConsumable(*model, consumable(0), boost::none, boost::none,
                           bit(w0, 4) || bit(w0, 5));
}

void SornWaitConditions::stitchAlm(const Message& message) {
    const ReplyWords words = eventWords(*message, 0x248, 0x248, 4, "YS_STITCHALM");
    const boost::optional<std::string> saddle = pnpName(&SornPnP::getSaddleStitcherName);
    if (!saddle) {
        return;
    }
    const bool empty = bit(words[0], 1) || bit(words[0], 2);
    for (int c : {0, 1}) {
        updateModuleConsumable(*saddle, consumable(c), boost::none, boost::none, empty);
    }
}

void SornWaitConditions::stapleInfo(const Message& message) {
    const ReplyWords words = eventWords(*message, 0xB01, 0xB01, 8, "YS_STAPLE_INFO");
    const boost::optional<std::string> model = pnpName(&SornPnP::getFinisherModelName);
    if (!model) {
        return;
    }
    // Used count and total are words 1 and 2 here, but words 0 and 1 in the saddle event.
    const boost::optional<wait_conditions::CartridgeUsage> usage =
        wait_conditions::cartridgeUsage(words[1], words[2]);
    // Expected from an engine that knows no total yet: there is nothing to compute.
    if (!usage) {
        PELK_TRACE(1, "YS_STAPLE_INFO with a total of 0: ignored");
        return;
    }
    // The empty flag is not touched, so a cartridge the alarm marked empty stays at state 0 even
    // when a new level arrives, until the alarm clears it.
    updateModuleConsumable(*model, consumable(0), usage->nrUsed, usage->level, boost::none);
}

void SornWaitConditions::saddleInfo(const Message& message) {
    const ReplyWords words = eventWords(*message, 0xB02, 0xB02, 4, "YS_SADDLE_INFO");
    const boost::optional<std::string> saddle = pnpName(&SornPnP::getSaddleStitcherName);
    if (!saddle) {
        return;
    }
    const boost::optional<wait_conditions::CartridgeUsage> usage =
        wait_conditions::cartridgeUsage(words[0], words[1]);
    if (!usage) {
        PELK_TRACE(1, "YS_SADDLE_INFO with a total of 0: ignored");
        return;
    }
    for (int c : {0, 1}) {
        updateModuleConsumable(*saddle, consumable(c), usage->nrUsed, usage->level, boost::none);
    }
}

// Two events feed one record: the first id sets only the empty flag and the second only the level.
// An id that is neither is ignored.
void SornWaitConditions::pasteInfo(const Message& message) {
    const std::uint32_t id = message->getId();
    if (id == kPasteUnit) {
        const ReplyWords words = eventWords(*message, 32, "Invalid size for YS_PASTEUNIT");
        updateModuleConsumable(kGlueBinder, kPaste, boost::none, boost::none, bit(words[14], 2));
    } else if (id == kPasteInfo) {
        const ReplyWords words = eventWords(*message, 4, "Invalid size for YS_PASTE_INFO");
        // The percentage is the level itself, without the subtraction made for staples: 20 of 80
        // gives 25, which is state 1 unless the record is marked empty.
        const boost::optional<int> level = wait_conditions::percentOf(words[0], words[1]);
        if (!level) {
            PELK_TRACE(1, "YS_PASTE_INFO with a total of 0: ignored");
            return;
        }
        updateModuleConsumable(kGlueBinder, kPaste, boost::none, level, boost::none);
    }
}

// ok is only cleared here and not set, so the caller has to pass it in as true. The empty name
// returned with a cleared ok is not a location.
std::string SornWaitConditions::convertSornFinTrayIDToOutputLocation(std::uint16_t trayId,
                                                                     bool& ok) {
    const boost::optional<std::string> model = pnpName(&SornPnP::getFinisherModelName);
    // These are the ids whose rows in kTrayRows depend on the finisher model, so the two places
    // must be kept in step. An id missed here would still be dropped below, but without the trace.
    const bool finisherTray = trayId == 14 || trayId == 15 || trayId == 16;
    if ((finisherTray && !model) || trayId == 40) {
        PELK_TRACE(2,
                   "Received finisher tray event but finisher is not yet known on systemconfig!");
        ok = false;
        return "";
    }
    const boost::optional<std::string> location =
        wait_conditions::trayOutputLocation(trayId, model);
    if (!location) {
        ok = false;
        return "";
    }
    return *location;
}

void SornWaitConditions::finTray(const Message& message) {
    const ReplyWords words = eventWords(*message, 0x521, 0x529, 40, "YS_FINTRAY");
    const std::uint16_t current = words[0];
    const std::uint16_t maximum = words[1];
    const std::uint16_t status = words[16];
    const std::uint16_t trayId = words[18];
    // Id 0 has no row in the tray table, so looking it up would be fatal; its events are dropped
    // here instead.
    if (trayId == 0) {
        return;
    }
    bool ok = true;
    const std::string name = convertSornFinTrayIDToOutputLocation(trayId, ok);
    if (!ok) {
        return;
    }
    const bool offline = bit(status, 14);
    const bool full = bit(status, 2);
    PELK_TRACE(2,
               "Received update for output location %s[%d]: offline=%s, fillLevel=%d/%d, full=%s",
               name.c_str(), int{trayId}, yesNo(offline), int{current}, int{maximum}, yesNo(full));

    // A tray the configuration does not have counts as one without a capacity.
    int capacity = 0;
    systemconfig::TrayNamesOptional names;
    names.setInternalName(name);
    const auto& client = mInner.get().mSystemConfig;
    // The client may already be released when a deferred event runs. That is handled like an
    // unknown tray: the capacity stays 0, and so does the reported fill level.
    if (auto tray = client ? client->getPrinterConfiguration()->getOutputTray(names) : nullptr) {
        tray->getCapacity(0, capacity);
    } else {
        PELK_TRACE(1, "Output location %s has no tray in the configuration", name.c_str());
    }
    if (maximum == 0) {
        PELK_TRACE(1, "Output location %s reports a maximum of 0", name.c_str());
    }

    // The full bit is tested before the count, so a tray that reports full with a count of 0 still
    // gets fill state 2.
    const int fillState = full ? 2 : (current != 0 ? 1 : 0);
    pelki::OutputLocationStatus location;
    location.setTrayAvailableStatus(pelki::OutputTrayAvailableStatus(0));
    location.setOffline(offline);
    location.setCurrentBinFillLevel(wait_conditions::trayFillLevel(current, maximum, capacity));
    location.setUncompletedStacks(full ? 0 : 1);
    location.setTrayFillState(pelki::OutputTrayFillState(fillState));
    location.setStackFillState(pelki::OutputTrayFillState(fillState));
    if (auto hub = statusHub()) {
        hub->outputLocationStatusChanged(name, location);
    }
}

void SornWaitConditions::finPath(const Message& message) {
    const std::uint32_t id = message->getId();
    switch (id) {
        case kChipUnit: {
            // The pointer is kept because it is needed twice, for the puncher's name and for the
            // finisher type. A name can only come from an existing part, so the later call needs
            // no second null test.
            auto pnp = plugAndPlay();
            const boost::optional<std::string> puncher = pnp ? pnp->getPuncherName() : boost::none;
            if (!puncher) {
                return;
            }
            const ReplyWords words = eventWords(*message, 32, "Invalid size for YS_CHIPUNIT");
            if (hasPunchChipUnit(pnp->getFinType(words[13]))) {
                // The fill state wins for this bin, so a set flag shows as status 3 only while the
                // fill state is 0.
                updateWasteBinState2(*puncher + "_punch", words[12] == 1, boost::none, true);
            }
            break;
        }
        case kManyHolePUnit: {
            const ReplyWords words = eventWords(*message, 32, "Invalid size for YS_MANYHOLEP_UNIT");
            // The path is reported only when word 1 is 5: word 0 then selects 2 for 0, and 0 for
            // anything else. Nothing is stored, so a repeated event is reported again.
            if (words[1] == 5) {
                if (auto hub = statusHub()) {
                    hub->finisherPathChanged(words[0] == 0 ? 2 : 0);
                }
            }
            break;
        }
        case kManyHoleCUnit: {
            const ReplyWords words = eventWords(*message, 32, "Invalid size for YS_MANYHOLEC_UNIT");
            // Sets only the flag. The fill state of the same bin comes from kManyHolesInfo in
            // genericWasteInfo, and a set flag wins over it.
            updateWasteBinState2(kHolePunchUnitBin, words[0] != 0, boost::none, false);
            break;
        }
        default:
            PELK_FATAL(kFatalCode, "%s",
                       formatMessage("Unexpected SUID: 0x%x", static_cast<unsigned>(id)).c_str());
    }
}

// Remembers the resulting status, not flag and fill state, so a change hidden by the flag is not
// reported: with the flag set, fill states 1 and 2 both give status 3.
void SornWaitConditions::updateWasteBinState(const std::string& name, bool flag, int fillState) {
    const pelki::WasteContainerStatus status =
        wait_conditions::wasteContainerStatus(flag, fillState, false);
    auto& known = mInner.get().mWasteBinStatus;
    const auto found = known.find(name);
    if (found != known.end() && found->second == status) {
        return;
    }
    known[name] = status;
    if (auto hub = statusHub()) {
        hub->wasteContainerStatusChanged(name, status);
    }
}

// Reports even when the state is unchanged, unlike updateModuleConsumable, which then stays
// silent.
void SornWaitConditions::updateModuleConsumableState(const std::string& module,
                                                     pelki::Consumable consumable,
                                                     pelki::ConsumableState state) {
    if (!isModuleConsumable(module, consumable)) {
        return;
    }
    pelki::ConsumableStateInfo& entry =
        mInner.get().mModuleConsumableStates.emplace(module, stateOnlyStartState()).first->second;
    if (entry.getState() != state) {
        entry.setState(state);
    }
    if (auto hub = statusHub()) {
        hub->consumableStateChanged(module, consumable, entry);
    }
}

// Looks the module up without creating an entry; an unknown module yields a default-constructed
// info.
pelki::ConsumableStateInfo SornWaitConditions::getModuleConsumableState(
    const std::string& module) const {
    const auto& byModule = mInner.get().mStateInfoByModule;
    const auto found = byModule.find(module);
    return found == byModule.end() ? pelki::ConsumableStateInfo() : found->second;
}

}  // namespace zyn::tamsel::pelk_davix
