// Wait conditions: keeps device management informed of the engine's consumables and containers
// (the four toners, the waste bins of the engine and its options, staple and saddle-stitch
// cartridges, the binder's paste, the finisher's output trays and its punch path). Each engine
// event becomes a device-management state reported through the printer-status hub; every event
// waits until plug and play is done. At each engine connection it reads the toner replacement
// level (for the connector) and the expanding-media capability (for the system configuration).
#pragma once

#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "active_object.h"
#include "frame/enginesetting.h"
#include "frame/part_names.h"
#include "frame/pelk_common.h"
#include "frame/watchersornpart.h"
#include "pelki/values.h"
#include "sorni/sorni.h"
#include "systemconfig/systemconfig.h"

namespace zyn::tamsel::pelk_davix {

namespace systemconfig = zyn::iface::systemconfig;

class PrinterStatus;
class SornPnP;

// The engine's toner status word as a level, in the order of the word's values (0 to 3); it is
// compared with the replacement level the connector keeps per toner.
enum class TonerLevel : int {};
std::ostream& operator<<(std::ostream& out, TonerLevel level);

// The pure computations of the event handlers, apart from the part so that each can be checked
// on its own.
namespace wait_conditions {

// The conversion tables: a consumable as the configuration lists it, and a toner bottle's
// sub-unit id, as device management's consumable. A key outside a table is fatal.
pelki::Consumable configConsumable(systemconfig::Consumable consumable);
pelki::Consumable tonerConsumable(std::uint32_t subUnit);

// A toner event's words: the state and level the status word stands for, and the fill in
// percent (above 100 when the current amount exceeds the maximum). None when the maximum is 0.
// A status word outside the tables is a protocol violation (the tables' fatal).
struct TonerReading {
    pelki::ConsumableState state;
    TonerLevel tonerLevel;
    int level;
};
boost::optional<TonerReading> readToner(std::uint16_t current, std::uint16_t maximum,
                                        std::uint16_t status);

// `part` of `total` in percent, truncated; none when the total is 0.
boost::optional<int> percentOf(std::uint16_t part, std::uint16_t total);

// A cartridge's used count (of 5000 staples when full) and its level in percent; the level is
// below 0 when more than the total is used. None when the total is 0.
struct CartridgeUsage {
    int nrUsed;
    int level;
};
boost::optional<CartridgeUsage> cartridgeUsage(std::uint16_t used, std::uint16_t total);

// A waste bin's status from its flag and fill state. With `fillFirst` a set flag counts as full
// only while the fill state is 0; a fill state outside 0 to 2 is then fatal.
pelki::WasteContainerStatus wasteContainerStatus(bool flag, int fillState, bool fillFirst);

// The sheets in an output tray: `current` of `maximum` scaled to the tray's capacity, truncated
// toward zero, computed wide and clamped to the int range; 0 when the maximum is 0.
int trayFillLevel(std::uint16_t current, std::uint16_t maximum, int capacity);

// The output location of an engine tray id: none for the trays that are not reported (2, 3,
// 20, 40) and for a finisher tray while the finisher model is unknown. An id outside the table
// is a protocol violation (fatal "Unknown tray %d").
boost::optional<std::string> trayOutputLocation(std::uint16_t trayId,
                                                const boost::optional<std::string>& finisherModel);

}  // namespace wait_conditions

class SornWaitConditions final : public SornPart<SornWaitConditions> {
public:
    static constexpr const std::string& NAME = part_name::SornWaitConditions;
    // The engine settings its requests name, in table order (module/catalogue lists them).
    static std::vector<EngineSettingDescriptor> engineSettings();

    struct ModuleConsumable {
        std::string module;
        pelki::Consumable consumable;
    };
    struct WasteBinState {
        bool flag = false;
        int fillState = 0;  // 0, 1 or 2
    };
    struct ModuleConsumableLevel {
        boost::optional<int> nrUsed;
        boost::optional<int> level;  // percent
        bool empty = false;
    };

    explicit SornWaitConditions(WatcherSornPartContainer* container);
    ~SornWaitConditions();

    // Gives every listed item its start state and reports it.
    void hox2_prepare(const Completion& done) override;
    // Library thread: the two setting inquiries are sent from the active object.
    void connected(sorni::ConnectionMode mode) override;
    // Library thread: one job empties the states, then sets and reports the start states.
    void disconnected() override;
    // Reads the waste bins and consumables of the installed options and subscribes the events.
    void onSessionOpened() override;
    void onSessionClosing() override;

    // Event handlers, any thread: each hands its body to postEvent. Inside the body a sub-unit
    // outside the handler's set, or a payload of another size, is a protocol violation (fatal).
    void eventTonerLevel(Message message);
    void eventGenericWasteInfo(Message message);
    void eventWasteTonerBox(Message message);
    void eventWasteToner(Message message);
    void eventStapleAlm(Message message);
    void eventStitchAlm(Message message);
    void eventStapleInfo(Message message);
    void eventSaddleInfo(Message message);
    void eventPasteInfo(Message message);
    void eventFinTray(Message message);
    void eventFinPath(Message message);

    // Any thread. Runs `body` on the active object once plug and play is done: at once when it
    // is, otherwise queued in its step queue (run in order when it completes, dropped when it is
    // aborted or reset).
    void postEvent(boost::function<void()> body);

    // Active-object thread only from here on.
    void getEngineSettings();
    void updateEngineConsumable(pelki::Consumable consumable, pelki::ConsumableState state,
                                int level, bool canBeReplaced);
    void initializeStates();
    void clearStates();
    bool isEngineConsumable(pelki::Consumable consumable) const;
    bool isModuleConsumable(const std::string& module, pelki::Consumable consumable) const;
    bool isWasteBin(const std::string& name) const;
    bool anyConsumableCanBeReplaced() const;

    // Stores the given values of a listed waste bin and reports its status when one changed.
    void updateWasteBinState2(const std::string& name, boost::optional<bool> flag,
                              boost::optional<int> fillState, bool fillFirst);
    // Stores the given values of a listed module consumable and reports it when its state
    // information changed; false for a consumable not listed.
    bool updateModuleConsumable(const std::string& module, pelki::Consumable consumable,
                                boost::optional<int> nrUsed, boost::optional<int> level,
                                boost::optional<bool> empty);
    // State 0 when empty, else 3 above 25 percent (or without a level), 1 above 0, else 0.
    static pelki::ConsumableStateInfo toConsumableStateInfo(const ModuleConsumableLevel& record);
    // `ok` false (and "" returned) for a tray that is not reported.
    std::string convertSornFinTrayIDToOutputLocation(std::uint16_t trayId, bool& ok);

    // Operations no other part calls; they belong to the part's shape.
    void updateWasteBinState(const std::string& name, bool flag, int fillState);
    void updateModuleConsumableState(const std::string& module, pelki::Consumable consumable,
                                     pelki::ConsumableState state);
    pelki::ConsumableStateInfo getModuleConsumableState(const std::string& module) const;

private:
    class MessageResult;

    struct InnerData {
        std::vector<std::string> mWasteBinNames;
        std::vector<pelki::Consumable> mEngineConsumables;
        std::vector<ModuleConsumable> mModuleConsumables;
        std::map<std::string, WasteBinState> mWasteBinStates;
        std::map<pelki::Consumable, pelki::ConsumableStateInfo> mEngineConsumableStates;
        std::map<std::pair<std::string, pelki::Consumable>, ModuleConsumableLevel>
            mModuleConsumableLevels;
        std::map<std::string, pelki::ConsumableStateInfo> mModuleConsumableStates;
        // Read only by getModuleConsumableState; nothing fills it.
        std::map<std::string, pelki::ConsumableStateInfo> mStateInfoByModule;
        // Used only by updateWasteBinState.
        std::map<std::string, pelki::WasteContainerStatus> mWasteBinStatus;
        // Set while the session is open.
        std::shared_ptr<systemconfig::ISystemConfigClient> mSystemConfig;
    };

    // The parts reported to and asked; empty (with a trace) once they are gone.
    std::shared_ptr<PrinterStatus> statusHub();
    std::shared_ptr<SornPnP> plugAndPlay();
    // One of plug and play's option names; none without plug and play.
    boost::optional<std::string> pnpName(boost::optional<std::string> (SornPnP::*getter)() const);

    // The setting replies' callbacks.
    void tonerReplacementLevelRead(bool value);
    void expandingMediaCapabilityRead(bool value);

    // Handler bodies, active-object thread.
    void tonerLevel(const Message& message);
    void genericWasteInfo(const Message& message);
    void wasteTonerBox(const Message& message);
    void wasteToner(const Message& message);
    void stapleAlm(const Message& message);
    void stitchAlm(const Message& message);
    void stapleInfo(const Message& message);
    void saddleInfo(const Message& message);
    void pasteInfo(const Message& message);
    void finTray(const Message& message);
    void finPath(const Message& message);
    // Runs `body` with `message` on the active object once plug and play is done, as postEvent
    // does.
    using EventBody = void (SornWaitConditions::*)(const Message&);
    struct BoundBody;
    void bindBody(EventBody body, Message message);
    // Active-object thread: runs `body` now when plug and play is done, else queues it there.
    template <typename Body>
    void runAfterPlugAndPlay(Body&& body);

    // The stored state of a listed item, given its start state first when it has none yet.
    WasteBinState& wasteBinState(const std::string& name);
    pelki::ConsumableStateInfo& engineConsumableState(pelki::Consumable consumable);
    ModuleConsumableLevel& moduleConsumableLevel(const std::string& module,
                                                 pelki::Consumable consumable);

    ao::Inner<InnerData> mInner;
    const PartRef<PrinterStatus> mPrinterStatus{*this};
    const PartRef<SornPnP> mPnP{*this};
};

}  // namespace zyn::tamsel::pelk_davix
