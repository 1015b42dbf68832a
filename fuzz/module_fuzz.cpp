// Fuzz target: a whole module on the stand-ins. It brings the production module or the test
// module up through GetHox2Module (init, register, connect), then plays the input as stimuli
// from every side the module listens to: engine events to the sub-units it subscribed, replies
// and failures of its requests, session and start-up notifications, changes of the engine's
// settings store; the controller's calls on both hubs (status and scanner clients,
// initialization and reset, service operations, shading steps, toner cover, download mode,
// flushes, reports, the ADF size detection), the remote-access side's device and DFD settings
// and engine-state changes; the controller services' proxy notifications, logging and power
// requests, language changes and the FTP server service's reports; timer expiries. After every
// stimulus it waits until the platform is quiet.
//
// The stimuli come in four shares of the input, so that every input reaches every step: after
// connect, after prepare, after disconnect and after terminate (half of the input for the first
// two, an eighth each for the last two). What must hold:
//   - the platform settles after every stimulus and phase (within kSettleBound), and a call that
//     blocks (a shading step, an ADF stop) returns once what it waits for has happened;
//   - every phase is confirmed once;
//   - nothing is sent to the engine after the disconnect phase; then no session is open and no
//     request is pending;
//   - each initialize and reset completes at most once, each flush and report request exactly
//     once (by the end of the input), each counter reset and toner-cover request at most once;
//   - every status and scanner notification arrives on the module's active object;
//   - no trace holds a proxy password, its transformed form or their bytes in hex;
//   - every sub-unit the module subscribes is in kEventShapes (so that its events have the size
//     its decoder takes).
// A designed stop (fuzz_support.cpp) ends the run quietly; run with -fork=N. The committed seeds
// are made by seeds() below (FUZZ_WRITE_SEEDS=DIR writes them).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ao/testing.h"
#include "clock/testing.h"
#include "connector/testing.h"
#include "controller/iengine_state_listener.h"
#include "controller/iprinterstatus.h"
#include "controller/iremaccess_devicesettings.h"
#include "controller/iremaccess_dfd.h"
#include "controller/iscannerstatus.h"
#include "frame/enginesetting.h"
#include "fuzz_support.h"
#include "hox2/module.h"
#include "hox2/testing.h"
#include "hub/printerstatus.h"
#include "hub/scannerstatus.h"
#include "pelki/testing.h"
#include "sorni/engine.h"
#include "systemconfig/testing.h"
#include "tavi/testing.h"
#include "testkit/settle.h"
#include "timeservice/testing.h"
#include "uqi/testing.h"
#include "wexi/testing.h"
#include "zeti/testing.h"

extern "C" zyn::iface::hox2::IModule* GetHox2Module(const std::string& name);

namespace {

namespace fs = std::filesystem;
namespace pd = zyn::tamsel::pelk_davix;
namespace sim = zyn::iface::sorni::sim;
namespace sorni = zyn::iface::sorni;
namespace pelki = zyn::iface::pelki;
namespace ht = zyn::iface::hox2::testing;
namespace ct = zyn::tamsel::pelk_davix::connector_testing;
namespace st = zyn::iface::systemconfig::testing;
namespace tt = zyn::iface::tavi::testing;
namespace ts = zyn::iface::timeservice::testing;
using ht::Phase;
using Sent = fuzzsupport::Sent;

// ---- What the parts add -------------------------------------------------------------------
// The events of each part: a range of sub-unit ids and the payload sizes in bytes its decoder
// takes. An event gets a size in that range, but now and then (1 in 16) another one, which the
// decoders refuse with a designed stop. A part that subscribes new sub-units adds their rows.
struct EventShape {
    std::uint32_t first;
    std::uint32_t last;
    std::uint32_t minSize;
    std::uint32_t maxSize;
};
constexpr std::uint32_t kAnySize = 255;
const EventShape kEventShapes[] = {
    // SornPnP
    {0x500, 0x500, 4, 4},    // YS_FINTYPE_S
    {0xE01, 0xE08, 4, 4},    // YS_FINTYPE_S
    {0xED0, 0xED0, 4, 4},    // YS_PODNUM
    {0x201, 0x20B, 36, 36},  // YS_CSTUNI
    {0x2B0, 0x2B4, 36, 36},  // YS_CSTUNI
    {0x511, 0x512, 32, 32},  // YS_FINPATH
    {0xE90, 0xE91, 32, 32},  // YS_FINPATH
    {0xE93, 0xE93, 32, 32},  // YS_FINPATH
    {0x503, 0x503, 4, 4},    // YS_FINSTACKUNIT_S
    {0xE19, 0xE20, 4, 4},    // YS_FINSTACKUNIT_S
    {0x521, 0x529, 40, 40},  // YS_FINTRAY
    {0x28B, 0x28B, 4, 4},    // YS_SCANCAPA
    {0x300, 0x300, 20, 20},  // YS_FEEDUNIT
    {0x2C0, 0x2C8, 36, 36},  // YS_INSERTER
    {0x20, 0x20, 4, 4},      // YS_STSCOMPLETE
    // The boot-ROM lines (SornPnP and SornService): a byte count, then the text.
    {0x5700, 0x5700, 4, kAnySize},  // XRS_BOOTROM
    // SornCcd
    {0x601, 0x601, 4, 4},  // YS_CTRLCARD
    // SornScannerSizeDetection
    {0x243, 0x245, 8, 8},  // YS_ORGSIZE
    // SornService
    {0x622, 0x622, 4, kAnySize},   // YS_OPMNT_CAUTION_INFO: at least its two words
    {0x7E0, 0x7E0, 20, 20},        // YS_SETDATA
    {0x1B2, 0x1B2, 20, 20},        // YS_USER
    {0x250, 0x250, 8, 8},          // YS_COVER
    {0x2D0, 0x2D0, 16, kAnySize},  // YS_FIXINF_1: at least 16 bytes
    // SornWaitConditions (its trays and the many-holes unit share the rows above)
    {0x231, 0x234, 8, 8},    // YS_SUID_TONER1..9
    {0xB03, 0xB04, 8, 8},    // YS_PUNCH_INFO, YS_SCRAP_INFO
    {0xB0B, 0xB0C, 8, 8},    // YS_BUNCHTRIM_INFO, YS_MANYHOLES_INFO
    {0x2D1, 0x2D1, 4, 4},    // YS_WAS_TONERBOX
    {0x23B, 0x23B, 4, 4},    // YS_WASTETONER
    {0x247, 0x248, 4, 4},    // YS_STAPLEALM, YS_STITCHALM
    {0xB01, 0xB01, 8, 8},    // YS_STAPLE_INFO
    {0xB02, 0xB02, 4, 4},    // YS_SADDLE_INFO
    {0xE94, 0xE94, 32, 32},  // YS_PASTEUNIT
    {0x514, 0x514, 32, 32},  // YS_CHIPUNIT
    {0xB0A, 0xB0A, 4, 4},    // YS_PASTE_INFO
};
constexpr std::size_t kEventShapeCount = sizeof kEventShapes / sizeof kEventShapes[0];

// The options the system configuration may list (a bit each of the second set-up byte): the
// engine itself with its waste bin and consumables, the scanner, and finishers.
const st::OptionSpec kOptions[] = {
    {"X740", 0, {"X740_toner"}, {0, 1, 2, 3, 4}},
    {"Scanner", 1, {}, {}},
    {"ADF", 1, {}, {}},
    {"StackerBXT4_1", 1, {}, {}},
    {"StapleStackerGV", 1, {"StapleStackerGV_staple"}, {5}},
    {"OptionalSaddleStitcher", 1, {}, {5, 6}},
    {"GlueBinderN5", 1, {"GlueBinderN5_trim"}, {7}},
    {"EdgeTrimmerN5", 1, {"EdgeTrimmerN5_trim"}, {21}},
};

// Settings the engine's store may hold, with the value size their readers take. The identity's
// "Counters" carry the serial number from byte 2.
struct StoredSetting {
    sim::Address address;
    std::size_t size;
};
const StoredSetting kSettings[] = {
    {{0x4}, 156},                  // Counters
    {{0x1, 0x5, 0x2, 0x3B}, 2},    // MF-LG-ST
    {{0x1, 0x5, 0x1, 0x11F}, 2},   // TONER_REPLACEMENT_LEVEL
    {{0x1, 0x5, 0x2, 0x1008}, 2},  // EXPANDING_MEDIA_CAPABILITY
    {{0x1, 0x5, 0x1, 0x1C5}, 2},   // OPEMANT
    {{0x1, 0x24, 0x3}, 8},         // LANG_LIST: codes up to the end mark 30
    {{0x1, 0x24, 0x2}, 2},         // LANG_SELECT
    {{0x1, 0x7, 0x1}, 2},          // OUTPUT_TRAY_SETTING
    {{0x1, 0x2, 0x4}, 20},         // ADF Small/Large Detection
    {{0x2, 0x1, 0x2, 0x0}, 2},     // ADF Slider Detection
    {{0x1, 0x4, 0x3}, 2},          // ACS on/off (a static setting)
    {{0x2, 0x7, 0x1}, 6},          // Timer sun (a static setting)
    {{0x1, 0x5, 0x1, 0x248}, 2},   // DSE_LOW_TEMPERATURE_ENVIRONMENT_MODE
    {{0x1, 0x7, 0xF, 0x208}, 4},   // STK_FLIP (a stacker counter)
    {{0x4, 0x3, 0x1000}, 4},       // SC_OFST (a stacker adjustment)
};
constexpr std::size_t kSettingCount = sizeof kSettings / sizeof kSettings[0];

// The remote-access values a device setting takes: entries with an enumeration converter take
// only its listed values; the others take any value.
struct ListedValues {
    int entry;
    std::vector<int> values;
};
const ListedValues kListedValues[] = {
    {7, {0, 1, 2, 4, 5, 6}},
    {27, {6, 7, 8, 9, 10, 11, 15}},
    {28, {6, 7, 8, 9, 10, 11, 15}},
    {32, {0, 1}},
    {33, {0, 1}},
    {34, {0, 1}},
    {35, {0, 1, 2}},
    {36, {0, 1, 2, 3}},
    {39, {0, 1}},
    {42, {0, 1}},
    {52, {0, 1}},
    {56, {0, 1, 2, 3}},
    {59, {0, 1, 2, 3}},
    {61, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
};
constexpr int kDeviceSettingEntries = 64;
constexpr int kDfdSettingEntries = 46;
constexpr int kControllerLanguages = 19;
constexpr int kTonerColours = 4;
// --------------------------------------------------------------------------------------------

const char* const kModuleName = "Pelk_X740SornWatcher Module";
const char* const kTestModuleName = "Pelk_X740SornWatcher Test Module";
const char* const kFtpService = "RelayFtpHost.RelayFtpHost";
const char* const kScannerClients[] = {"copy", "scan"};
// The session of the size detection, which sends the ADF inquiries.
const char* const kScannerPart = "PelkSornScannerSizeDetection";
constexpr std::chrono::milliseconds kSettleBound(5000);
// A shading step waits at most this long on the time service.
constexpr std::uint32_t kShadingTimeoutMs = 30000;
constexpr std::size_t kMaxStimuliPerShare = 256;

// ---- The input --------------------------------------------------------------------------------
// Bytes in order; past the end every read is 0.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : mData(data), mSize(size) {}
    bool empty() const { return mPos >= mSize; }
    std::size_t remaining() const { return mSize - std::min(mPos, mSize); }
    std::uint8_t byte() { return mPos < mSize ? mData[mPos++] : 0; }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
    std::uint32_t dword() { return word() | static_cast<std::uint32_t>(word()) << 16; }
    bool flag() { return (byte() & 1) != 0; }
    // 0 to count - 1 (count > 0).
    std::size_t index(std::size_t count) { return word() % count; }
    sim::Bytes bytes(std::size_t count) {
        sim::Bytes result(count, 0);
        for (std::uint8_t& b : result) {
            b = byte();
        }
        return result;
    }
    // The next `count` bytes as an input of their own.
    Input take(std::size_t count) {
        const std::size_t n = std::min(count, remaining());
        Input part(mData + mPos, n);
        mPos += n;
        return part;
    }

private:
    const std::uint8_t* mData;
    std::size_t mSize;
    std::size_t mPos = 0;
};

// The four shares of the stimuli: after connect, after prepare, after disconnect, after
// terminate; the last two an eighth of the bytes each.
struct Shares {
    std::size_t sizes[4];
};
Shares sharesOf(std::size_t bytes) {
    const std::size_t eighth = bytes / 8;
    const std::size_t rest = bytes - 2 * eighth;
    return {{rest - rest / 2, rest / 2, eighth, eighth}};
}
const char* const kShareNames[] = {"after connect", "after prepare", "after disconnect",
                                   "after terminate"};

enum class Stimulus : std::uint8_t {
    Nothing,
    Event,
    Answer,
    Fail,
    SessionNotice,
    StartupNotice,
    AnswerStartup,
    Clock,
    Setting,
    SettingRule,
    AutoAnswer,
    RegisterClient,
    Initialize,
    Reset,
    HubRequest,
    FlipRingReset,
    Shading,
    TonerCover,
    Flush,
    Reports,
    EngineFiles,
    Adf,
    DeviceSetting,
    DfdSetting,
    ServiceReport,
    ProxyChange,
    LoggingRequest,
    Power,
    Language,
    EngineState,
    LogRetrieval,
    kCount
};
constexpr std::uint8_t kStimulusCount = static_cast<std::uint8_t>(Stimulus::kCount);
const char* const kStimulusNames[kStimulusCount] = {"nothing",         "event",
                                                    "answer",          "fail",
                                                    "session notice",  "start-up notice",
                                                    "start-up answer", "clock",
                                                    "setting",         "setting rule",
                                                    "auto-answer",     "register client",
                                                    "initialize",      "reset",
                                                    "hub request",     "flip-ring reset",
                                                    "shading step",    "toner cover",
                                                    "flush",           "reports",
                                                    "engine files",    "ADF size detection",
                                                    "device setting",  "DFD setting",
                                                    "service report",  "proxy change",
                                                    "logging request", "power",
                                                    "language change", "engine state",
                                                    "log retrieval"};

// The set-up bytes.
enum SetupFlags : std::uint8_t {
    kAutoAnswer = 1,
    kQrnProduct = 2,
    kIdentityStored = 4,
    kTestModule = 8,
    kClockFails = 0x10,
    kServicesWait = 0x20,  // the FTP server service reports only when told
    kLogRetrieval = 0x40,
    kSettingsStored = 0x80,
};
constexpr std::size_t kSetupBytes = 4;

// ---- Recorders -----------------------------------------------------------------------------

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Where the module's notifications must arrive.
std::shared_ptr<zyn::iface::ao::IActiveObject> gActiveObject;

void onActiveObject(const char* notification) {
    FUZZ_CHECK(gActiveObject && gActiveObject->isActiveObjectThread(),
               std::string(notification) + " did not arrive on the module's active object");
}

// A status client that checks where every notification arrives.
class StatusClient : public pd::IPrinterStatusClient {
public:
#define FUZZ_NOTIFICATION(name, parameters) \
    void name parameters override {         \
        onActiveObject(#name);              \
    }
    FUZZ_NOTIFICATION(serviceModeChanged, (bool))
    FUZZ_NOTIFICATION(sornConnected, (sorni::ConnectionMode))
    FUZZ_NOTIFICATION(sornConnecting, (sorni::ConnectionStatus))
    FUZZ_NOTIFICATION(sornErrorOccurred, (sorni::ErrorOrigin, const std::string&))
    FUZZ_NOTIFICATION(signalNotice, ())
    FUZZ_NOTIFICATION(maintenanceRequired, (const pelki::MaintenanceRequiredType&))
    FUZZ_NOTIFICATION(consumableStateChanged,
                      (const std::string&, pelki::Consumable, const pelki::ConsumableStateInfo&))
    FUZZ_NOTIFICATION(coverStatusChanged, (bool))
    FUZZ_NOTIFICATION(firstWordNotice, (std::uint32_t))
    FUZZ_NOTIFICATION(firstFlagNotice, (bool))
    FUZZ_NOTIFICATION(partStateChanged, (const std::string&, const pelki::PartStateInfo&))
    FUZZ_NOTIFICATION(bootromMessageReceived, (std::string))
    FUZZ_NOTIFICATION(pingFailed, ())
    FUZZ_NOTIFICATION(connectionLoss, (bool))
    FUZZ_NOTIFICATION(versionsAvailable, (bool))
    FUZZ_NOTIFICATION(secondWordNotice, (std::uint32_t))
    FUZZ_NOTIFICATION(outputLocationStatusChanged,
                      (const std::string&, const pelki::OutputLocationStatus&))
    FUZZ_NOTIFICATION(moduleConsumableStateChanged,
                      (const std::string&, pelki::Consumable, const pelki::ConsumableStateInfo&))
    FUZZ_NOTIFICATION(wasteContainerStatusChanged,
                      (const std::string&, pelki::WasteContainerStatus))
    FUZZ_NOTIFICATION(firstCountNotice, (int))
    FUZZ_NOTIFICATION(finisherPathChanged, (std::int32_t))
    FUZZ_NOTIFICATION(thirdWordNotice, (std::uint32_t))
    FUZZ_NOTIFICATION(secondCountNotice, (int))
    FUZZ_NOTIFICATION(thirdCountNotice, (int))
    FUZZ_NOTIFICATION(stackEjectRequested, (const std::string&, pelki::StackEjectRequestedStatus))
    FUZZ_NOTIFICATION(secondFlagNotice, (bool))
    FUZZ_NOTIFICATION(firstNamedCountNotice, (const std::string&, int))
    FUZZ_NOTIFICATION(secondNamedCountNotice, (const std::string&, int))
    FUZZ_NOTIFICATION(ccdStatusChanged, (const pelki::CreditDeviceStatus&))
#undef FUZZ_NOTIFICATION
};

class ScannerClient : public pd::IScannerStatusClient {
public:
    void scanMediaInfoChanged(pelki::ScanMediaInfo) override {
        onActiveObject("scanMediaInfoChanged");
    }
    void adfCoverStateChanged(pelki::AdfCoverState) override {
        onActiveObject("adfCoverStateChanged");
    }
};

// Counts the outcomes of one request: at most one, or (checked at the end) exactly one.
class Outcome {
public:
    explicit Outcome(std::string what) : mWhat(std::move(what)) {}
    void happened() { FUZZ_CHECK(++mCount <= 1, mWhat + " completed more than once"); }
    int count() const { return mCount; }
    const std::string& what() const { return mWhat; }

private:
    const std::string mWhat;
    std::atomic<int> mCount{0};
};

// Every request of the input whose completion the target counts.
class Outcomes {
public:
    // A completion that must come at most once.
    std::shared_ptr<Outcome> atMostOnce(const std::string& what) {
        auto outcome = std::make_shared<Outcome>(what);
        std::lock_guard<std::mutex> lock(mMutex);
        mAtMostOnce.push_back(outcome);
        return outcome;
    }
    // A completion that must come exactly once by the end of the input.
    std::shared_ptr<Outcome> exactlyOnce(const std::string& what) {
        auto outcome = std::make_shared<Outcome>(what);
        std::lock_guard<std::mutex> lock(mMutex);
        mExactlyOnce.push_back(outcome);
        return outcome;
    }
    void checkAllCompleted() {
        std::lock_guard<std::mutex> lock(mMutex);
        for (const auto& outcome : mExactlyOnce) {
            FUZZ_CHECK(outcome->count() == 1, outcome->what() + " never completed");
        }
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        mAtMostOnce.clear();
        mExactlyOnce.clear();
    }

private:
    std::mutex mMutex;
    std::vector<std::shared_ptr<Outcome>> mAtMostOnce;
    std::vector<std::shared_ptr<Outcome>> mExactlyOnce;
};

class InitializationClient : public pd::IPrinterInitializationClient {
public:
    explicit InitializationClient(Outcomes& outcomes)
        : mInitialized(outcomes.atMostOnce("an initialization")),
          mUnconfigured(outcomes.atMostOnce("an unconfiguration")) {}
    void unconfigurationComplete() override { mUnconfigured->happened(); }
    void initializationComplete() override { mInitialized->happened(); }

private:
    std::shared_ptr<Outcome> mInitialized;
    std::shared_ptr<Outcome> mUnconfigured;
};

class AsyncResult : public pelki::IAsyncResult {
public:
    explicit AsyncResult(std::shared_ptr<Outcome> outcome) : mOutcome(std::move(outcome)) {}
    void complete(bool) override { mOutcome->happened(); }

private:
    std::shared_ptr<Outcome> mOutcome;
};

class RebootServer : public pd::IRebootServer {
public:
    void rebootEngine() override {}
    void shutdownEngine() override {}
    void nextOrCurrentShutdownIsAForcedShutdown() override {}
};

// The secrets no trace may hold: each proxy password sent, its transformed form, and both as the
// hex digits a dump writes.
class Secrets {
public:
    void add(const std::string& password) {
        const std::string transformed = zyn::iface::uqi::testing::expectedTransform(password);
        std::lock_guard<std::mutex> lock(mMutex);
        for (const std::string& text : {password, transformed}) {
            mTexts.push_back(text);
            mHex.push_back(hexDigits(text));
        }
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        mTexts.clear();
        mHex.clear();
    }
    void check(const std::string& line) {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mTexts.empty()) {
            return;
        }
        std::string digits;
        for (char c : line) {
            if (c != ' ') {
                digits += c;
            }
        }
        for (std::size_t i = 0; i < mTexts.size(); ++i) {
            FUZZ_CHECK(line.find(mTexts[i]) == std::string::npos &&
                           digits.find(mHex[i]) == std::string::npos,
                       "a trace holds a proxy password: " + line);
        }
    }

private:
    static std::string hexDigits(const std::string& text) {
        static const char kDigits[] = "0123456789ABCDEF";
        std::string result;
        for (unsigned char c : text) {
            result += kDigits[c >> 4];
            result += kDigits[c & 0xF];
        }
        return result;
    }

    std::mutex mMutex;
    std::vector<std::string> mTexts;
    std::vector<std::string> mHex;
};
Secrets gSecrets;

// ---- The run of one input ------------------------------------------------------------------

// Set once the disconnect phase is confirmed; the request listener fails a request sent then.
std::atomic<bool> gDisconnected{false};

const EventShape* shapeOf(std::uint32_t subUnit) {
    for (const EventShape& shape : kEventShapes) {
        if (subUnit >= shape.first && subUnit <= shape.last) {
            return &shape;
        }
    }
    return nullptr;
}

// The sub-units some open session subscribed, each once.
std::vector<std::uint32_t> subscribedSubUnits() {
    std::vector<std::uint32_t> all;
    for (const sim::SessionInfo& session : sim::Engine::instance().sessions()) {
        if (!session.open) {
            continue;
        }
        for (std::uint32_t id : session.subUnits) {
            FUZZ_CHECK(shapeOf(id) != nullptr,
                       "sub-unit " + hex(id) + " of session " + session.name +
                           " is not in kEventShapes (fuzz/module_fuzz.cpp): add its size");
            all.push_back(id);
        }
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

// The module sends on more than one thread at once (the active object, and the session
// library's thread for some parts), so the order of requests, start-up requests and timers
// across sessions changes from run to run. An input picks among them in an order that does not:
// by session (or subscription, or timer name), then in the order each was made.
std::vector<sim::Request> pendingInOrder() {
    std::vector<sim::Request> pending = sim::Engine::instance().pendingRequests();
    std::stable_sort(pending.begin(), pending.end(),
                     [](const sim::Request& a, const sim::Request& b) {
                         return a.session != b.session ? a.session < b.session : a.seq < b.seq;
                     });
    return pending;
}

std::vector<sim::StartupRequest> openStartupRequestsInOrder() {
    std::vector<sim::StartupRequest> open;
    for (const sim::StartupRequest& request : sim::Engine::instance().startupRequests()) {
        if (!request.answered) {
            open.push_back(request);
        }
    }
    std::stable_sort(open.begin(), open.end(),
                     [](const sim::StartupRequest& a, const sim::StartupRequest& b) {
                         return a.subscription != b.subscription ? a.subscription < b.subscription
                                                                 : a.seq < b.seq;
                     });
    return open;
}

std::vector<ts::PendingTimer> timersInOrder() {
    std::vector<ts::PendingTimer> timers = ts::pendingTimers();
    std::stable_sort(timers.begin(), timers.end(),
                     [](const ts::PendingTimer& a, const ts::PendingTimer& b) {
                         return a.dueAt != b.dueAt ? a.dueAt < b.dueAt : a.name < b.name;
                     });
    return timers;
}

// A reply made up by the target: mostly shaped as the engine shapes them (marker, length word,
// data), sometimes raw.
sim::Bytes madeUpReply(Input& in) {
    const std::uint8_t kind = in.byte();
    const std::size_t length = in.byte() % 25;
    sim::Bytes data = in.bytes(length);
    fuzzsupport::sent(Sent::MalformedReply);
    switch (kind % 6) {
        case 0: {  // accepted, with its data
            sim::Bytes r = sim::words({0xFFFF, static_cast<std::uint16_t>(length)});
            r.insert(r.end(), data.begin(), data.end());
            return r;
        }
        case 1:  // refused
            return sim::words({0xFFF0, 0});
        case 2:  // a service marker and a status word
            return sim::words({0xFFF1, static_cast<std::uint16_t>(length % 4)});
        case 3:  // a status reply
            return sim::words({0xFFFF, 2, static_cast<std::uint16_t>(length % 4)});
        case 4:  // a command reply: the engine's verdict in the word at byte 10
            return sim::wordsAt(12,
                                {{0, 0xFFFF}, {1, 8}, {5, static_cast<std::uint16_t>(kind >> 7)}});
        default:
            return data;
    }
}

template <typename T>
const T& pick(Input& in, const std::vector<T>& items) {
    return items[in.index(items.size())];
}

// What one input holds on to, so that calls can be made after the module is gone.
struct Run {
    std::string moduleName;
    bool servicesWait = false;
    bool stopped = false;  // the stop phase ran: the hub holds no reboot server
    bool rebootServerSet = false;
    std::shared_ptr<pd::IPrinterStatus> hub;
    std::shared_ptr<pd::IScannerStatus> scannerHub;
    std::shared_ptr<pd::IRemAccessDynamicDeviceSettingsClient> deviceSettings;
    std::shared_ptr<pd::IRemAccessDFDSettingsClient> dfdSettings;
    std::vector<std::shared_ptr<pd::IEngineStateListener>> stateListeners;
    std::vector<std::shared_ptr<void>> held;  // clients and results handed to the module
    Outcomes outcomes;
    std::size_t share = 0;  // the share being played
    std::size_t played[4] = {0, 0, 0, 0};
    std::size_t events = 0;
    std::size_t replies = 0;
    std::size_t calls = 0;
};

// A request's name with the share it was made in.
std::string asked(const Run& run, const char* request) {
    return std::string(request) + " asked " + kShareNames[run.share];
}

void settle(const std::string& after) {
    FUZZ_CHECK(zyn::testkit::settle(kSettleBound), "the platform did not settle after " + after);
}

// Takes what the connector holds now (it forgets the hubs at terminate and the settings clients
// at disconnect; the target keeps them to call them later).
void takeFromConnector(Run& run) {
    if (auto hub = ct::printerStatus()) {
        run.hub = hub;
        gActiveObject = std::dynamic_pointer_cast<pd::PrinterStatus>(hub)->getActiveObject();
    }
    if (auto scannerHub = ct::scannerStatus()) {
        run.scannerHub = scannerHub;
    }
    if (auto client = ct::dynamicDeviceSettingsClient()) {
        run.deviceSettings = client;
    }
    if (auto client = ct::dfdSettingsClient()) {
        run.dfdSettings = client;
    }
    for (const auto& listener : ct::engineStateListeners()) {
        if (std::find(run.stateListeners.begin(), run.stateListeners.end(), listener) ==
            run.stateListeners.end()) {
            run.stateListeners.push_back(listener);
        }
    }
}

// What a blocked call waits for: nothing yet (not blocked: the platform is still at work), or
// the outcome of one engine request, or (no request) the end of a bounded wait.
struct Blocker {
    bool blocked = false;
    std::optional<sim::Request> request;
};

// A call that blocks until the engine answers (or the time service ends the wait): while it has
// not returned and `blocker` says it waits, the input decides how the wait ends: the engine
// answers the request it waits for, fails it, or the time-out passes. Each request is decided
// once; `blocker` is given those decided.
void untilReturned(Input& in, const std::function<bool()>& returned,
                   const std::function<Blocker(const std::set<std::uint64_t>& decided)>& blocker,
                   const std::string& what) {
    sim::Engine& engine = sim::Engine::instance();
    const auto deadline = std::chrono::steady_clock::now() + kSettleBound;
    std::set<std::uint64_t> decided;
    while (!returned()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::string pending;
            for (const sim::Request& request : engine.pendingRequests()) {
                pending += " " + hex(request.messageClass) + "/" + hex(request.messageId) + " (" +
                           request.session + ")";
            }
            fuzzsupport::checkFailed(what + " did not return; requests pending:" +
                                     (pending.empty() ? " none" : pending) + "; jobs " +
                                     std::to_string(zyn::iface::ao::testing::pendingJobs()) +
                                     ", deliveries " + std::to_string(engine.pendingDeliveries()));
        }
        const Blocker waiting = blocker(decided);
        if (!waiting.blocked) {
            std::this_thread::yield();
            continue;
        }
        const std::uint8_t choice = in.byte() % 3;
        if (!waiting.request || choice == 2) {
            ts::advance(kShadingTimeoutMs);
            if (gActiveObject) {
                zyn::iface::ao::testing::expireWaits(gActiveObject);
            }
        } else if (choice == 0) {
            engine.answer(waiting.request->seq, madeUpReply(in));
        } else {
            engine.fail(waiting.request->seq);
        }
        if (waiting.request) {
            decided.insert(waiting.request->seq);
        }
        // Wait until what the outcome set going has reached the module.
        FUZZ_CHECK(engine.waitUntilIdle(kSettleBound), "the engine did not deliver");
    }
}

// The newest pending request that `match` takes and that is not decided yet, once the engine
// has delivered everything.
std::optional<sim::Request> undecided(const std::set<std::uint64_t>& decided,
                                      const std::function<bool(const sim::Request&)>& match) {
    sim::Engine& engine = sim::Engine::instance();
    if (engine.pendingDeliveries() != 0) {
        return std::nullopt;
    }
    const std::vector<sim::Request> pending = pendingInOrder();
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        if (match(*it) && decided.count(it->seq) == 0) {
            return *it;
        }
    }
    return std::nullopt;
}

std::uint64_t lastRequestSent() {
    std::uint64_t last = 0;
    for (const sim::Request& request : sim::Engine::instance().requests()) {
        last = std::max(last, request.seq);
    }
    return last;
}

// A shading step blocks the active object until its reply: the target waits for a job of its own
// behind it.
void shadingStep(Input& in, Run& run, void (pd::IPrinterStatus::*step)()) {
    const std::uint64_t sentBefore = lastRequestSent();
    ((*run.hub).*step)();
    if (!gActiveObject) {
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    gActiveObject->post([done] { done->set_value(); });
    untilReturned(
        in, [&] { return ran.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
        [&](const std::set<std::uint64_t>& decided) {
            // The step's own request (an earlier step's may still be pending after its
            // time-out).
            Blocker blocker;
            blocker.request = undecided(decided, [&](const sim::Request& request) {
                return request.messageClass == pd::kServiceConcClass && request.seq > sentBefore;
            });
            blocker.blocked = blocker.request.has_value();
            return blocker;
        },
        "a shading step");
}

// A stop of the ADF size detection waits for the running poll cycle: called on a thread of its
// own, it blocks while the active object waits for nothing but an ADF reply.
void stopAdf(Input& in, Run& run, const std::string& client) {
    auto stopped = std::async(std::launch::async,
                              [&run, client] { run.scannerHub->stopAdfSizeDetection(client); });
    untilReturned(
        in,
        [&] { return stopped.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
        [&](const std::set<std::uint64_t>& decided) {
            Blocker blocker;
            blocker.blocked = gActiveObject &&
                              zyn::iface::ao::testing::waitingThreads(gActiveObject) > 0 &&
                              zyn::iface::ao::testing::pendingJobs() == 0 &&
                              sim::Engine::instance().pendingDeliveries() == 0;
            if (blocker.blocked) {
                blocker.request = undecided(decided, [](const sim::Request& request) {
                    return request.session == kScannerPart;
                });
            }
            return blocker;
        },
        "an ADF stop");
    stopped.get();
}

// A proxy password of the input: letters and digits after a prefix no trace text has.
std::string password(Input& in) {
    static const char kAlphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string text = "Qz";
    const std::size_t length = 6 + in.byte() % 10;
    for (std::size_t i = 0; i < length; ++i) {
        text += kAlphabet[in.byte() % (sizeof kAlphabet - 1)];
    }
    return text;
}

int deviceSettingValue(Input& in, int entry) {
    for (const ListedValues& listed : kListedValues) {
        if (listed.entry == entry) {
            return pick(in, listed.values);
        }
    }
    return in.flag() ? static_cast<int>(in.byte() % 12) : static_cast<int>(in.dword());
}

// The engine places a log or report file before it answers a start-up request.
void engineFiles(Input& in) {
    static const char* const kNames[] = {"SUBLOG1.BIN", "A-RPT.TXT", "SUBLOG_BXT.TXT", "notes.txt",
                                         "B.TXT"};
    static const sim::StartupRequestKind kKinds[] = {
        sim::StartupRequestKind::GenerateEngineLogging,
        sim::StartupRequestKind::GenerateEngineReports,
        sim::StartupRequestKind::MakeEngineLoggingAvailable,
        sim::StartupRequestKind::MakeEngineReportsAvailable};
    const sim::StartupRequestKind kind = kKinds[in.byte() % 4];
    const char* root = std::getenv("ZYNROOT");
    sim::EngineFiles files{std::string(root) + "/log/esw", {}};
    const std::size_t count = in.byte() % 3;
    for (std::size_t i = 0; i < count; ++i) {
        files.files[kNames[in.byte() % 5]] = "engine file";
    }
    sim::Engine::instance().setEngineFiles(kind, files);
}

// The controller's calls on the printer-status hub that take no arguments and are never a
// misuse; rebootEngine and shutdownEngine need a reboot server.
void hubRequest(Input& in, Run& run) {
    pd::IPrinterStatus& hub = *run.hub;
    switch (in.byte() % 9) {
        case 0:
            hub.pingFailed();
            break;
        case 1:
            hub.getVersions();
            break;
        case 2:
            hub.requestFixingUnitInformation();
            break;
        case 3:
            hub.gotoDownloadMode();
            break;
        case 4:
            hub.resetWasteTonerCounter();
            break;
        case 5:
            hub.nextOrCurrentShutdownIsAForcedShutdown();
            break;
        case 6: {
            auto server = std::make_shared<RebootServer>();
            run.held.push_back(server);
            hub.setRebootServer(server);
            run.rebootServerSet = !run.stopped;
            break;
        }
        default:
            // The controller hands over its reboot server before it asks (and again after the
            // stop phase, which drops it).
            if (run.rebootServerSet) {
                (hub.*(in.flag() ? &pd::IPrinterStatus::rebootEngine
                                 : &pd::IPrinterStatus::shutdownEngine))();
            }
            break;
    }
}

// Plays one stimulus of the share `share`.
void play(Input& in, Run& run) {
    sim::Engine& engine = sim::Engine::instance();
    const auto stimulus = static_cast<Stimulus>(in.byte() % kStimulusCount);
    // The controller side may call what it was handed until the end; the module must cope.
    const bool hubCall = stimulus >= Stimulus::RegisterClient && stimulus <= Stimulus::Reports;
    if (hubCall && !run.hub) {
        return;
    }
    run.calls += hubCall ? 1 : 0;
    std::string what = kStimulusNames[static_cast<std::size_t>(stimulus)];
    switch (stimulus) {
        case Stimulus::Nothing:
        case Stimulus::kCount:
            return;
        case Stimulus::Event: {
            // A sub-unit of the shapes' table; only an open session subscribed to it hears it.
            const EventShape& shape = kEventShapes[in.byte() % kEventShapeCount];
            const std::uint32_t id = shape.first + in.byte() % (shape.last - shape.first + 1);
            const std::uint8_t sizing = in.byte();
            std::size_t size =
                shape.minSize +
                sizing % (std::min(shape.maxSize, shape.minSize + 40) - shape.minSize + 1);
            if (sizing % 16 == 15) {
                size = in.byte() % 48;
            }
            if (size < shape.minSize || size > shape.maxSize) {
                fuzzsupport::sent(Sent::MalformedEvent);
            }
            fuzzsupport::sent(Sent::EventContent);
            (void)subscribedSubUnits();  // checks that every subscribed sub-unit has a shape
            engine.injectEvent(id, in.bytes(size));
            ++run.events;
            what += " " + hex(id) + " of " + std::to_string(size) + " bytes";
            break;
        }
        case Stimulus::Answer:
        case Stimulus::Fail: {
            const std::vector<sim::Request> pending = pendingInOrder();
            if (pending.empty()) {
                return;
            }
            // Counted from the last: 0 is the last session's request sent last.
            const sim::Request& request = pending[pending.size() - 1 - in.index(pending.size())];
            if (stimulus == Stimulus::Answer) {
                engine.answer(request.seq, madeUpReply(in));
            } else {
                engine.fail(request.seq);
            }
            ++run.replies;
            what += " to request " + hex(request.messageClass) + "/" + hex(request.messageId);
            break;
        }
        case Stimulus::SessionNotice:
            switch (in.byte() % 3) {
                case 0:
                    engine.fireConnected(static_cast<sorni::ConnectionMode>(in.byte() % 3));
                    break;
                case 1:
                    engine.fireConnecting(static_cast<sorni::ConnectionStatus>(in.byte() % 3));
                    break;
                default:
                    engine.fireDisconnected();
                    break;
            }
            break;
        case Stimulus::StartupNotice:
            switch (in.byte() % 8) {
                case 0:
                    engine.fireVersionsAvailable(in.flag());
                    break;
                case 1:
                    engine.fireServiceModeActive(in.flag());
                    break;
                case 2:
                    engine.fireErrorOccurred(static_cast<sorni::ErrorOrigin>(in.byte() % 3),
                                             in.flag() ? "engine error" : "");
                    break;
                case 3:
                    engine.fireEventReceived();
                    break;
                case 4:
                    engine.fireEngineReportsAvailable(in.byte() % 3);
                    break;
                case 5:
                    engine.fireEngineLoggingAvailable(in.byte() % 3);
                    break;
                case 6:
                    engine.fireEngineReportsGenerated(in.flag());
                    break;
                default:
                    engine.fireEngineLoggingGenerated(in.byte() % 3);
                    break;
            }
            break;
        case Stimulus::AnswerStartup: {
            const std::vector<sim::StartupRequest> open = openStartupRequestsInOrder();
            if (open.empty()) {
                return;
            }
            engine.answerStartup(pick(in, open).seq, in.byte() % 3);
            break;
        }
        case Stimulus::Clock: {
            const std::vector<ts::PendingTimer> timers = timersInOrder();
            const std::uint8_t choice = in.byte();
            if (choice % 4 == 0 || timers.empty()) {
                ts::advance(in.word() * 4u);
            } else if (choice % 4 == 1) {
                ts::failTimer(pick(in, timers).id);
            } else {
                ts::fire(pick(in, timers).id);
            }
            break;
        }
        case Stimulus::Setting: {
            const StoredSetting& setting = kSettings[in.byte() % kSettingCount];
            std::size_t size = setting.size;
            if (in.byte() % 16 == 15) {
                size = in.byte() % 24;
                fuzzsupport::sent(Sent::MalformedReply);
            }
            sim::Bytes value = in.bytes(size);
            if (setting.size == 8 && size == 8) {
                value[6] = 30;  // the language list's end mark
                value[7] = 0;
            }
            engine.setSetting(setting.address, value);
            break;
        }
        case Stimulus::SettingRule:
            engine.setSettingRule(kSettings[in.byte() % kSettingCount].address,
                                  static_cast<sim::SettingRule>(in.byte() % 5));
            break;
        case Stimulus::AutoAnswer:
            engine.setAutoAnswer(in.flag());
            break;
        case Stimulus::RegisterClient: {
            const std::uint8_t choice = in.byte();
            if (choice % 2 == 0) {
                std::shared_ptr<pd::IPrinterStatusClient> client;
                if (choice % 8 != 6) {  // now and then an empty one
                    client = std::make_shared<StatusClient>();
                }
                run.held.push_back(client);
                run.hub->registerClient("client " + std::to_string(choice % 3), client);
            } else if (run.scannerHub) {
                std::shared_ptr<pd::IScannerStatusClient> client;
                if (choice % 8 != 7) {
                    client = std::make_shared<ScannerClient>();
                }
                run.held.push_back(client);
                run.scannerHub->registerClient(kScannerClients[choice / 2 % 2], client);
            }
            break;
        }
        case Stimulus::Initialize: {
            auto client = std::make_shared<InitializationClient>(run.outcomes);
            run.held.push_back(client);
            run.hub->initialize(client);
            break;
        }
        case Stimulus::Reset: {
            std::shared_ptr<InitializationClient> client;
            if (in.flag()) {
                client = std::make_shared<InitializationClient>(run.outcomes);
                run.held.push_back(client);
            }
            run.hub->reset(client);
            break;
        }
        case Stimulus::HubRequest:
            hubRequest(in, run);
            break;
        case Stimulus::FlipRingReset: {
            const auto outcome = run.outcomes.atMostOnce(asked(run, "a flip-ring counter reset"));
            run.hub->resetBXT4FlipRingCounter([outcome](bool) { outcome->happened(); }, in.byte());
            break;
        }
        case Stimulus::Shading: {
            static void (pd::IPrinterStatus::*const kSteps[])() = {
                &pd::IPrinterStatus::sendShadingCorrectionStart,
                &pd::IPrinterStatus::sendShadingCorrectionPrintMeasurementChart,
                &pd::IPrinterStatus::sendShadingCorrectionCommit,
                &pd::IPrinterStatus::sendShadingCorrectionEnd};
            shadingStep(in, run, kSteps[in.byte() % 4]);
            break;
        }
        case Stimulus::TonerCover: {
            auto result = std::make_shared<AsyncResult>(
                run.outcomes.atMostOnce(asked(run, "a toner-cover request")));
            run.held.push_back(result);
            run.hub->openTonerBottleCover(static_cast<pelki::Cmyk>(in.byte() % kTonerColours),
                                          result);
            break;
        }
        case Stimulus::Flush: {
            const auto outcome = run.outcomes.exactlyOnce(asked(run, "a flush"));
            run.hub->flushEngineLogging([outcome] { outcome->happened(); });
            break;
        }
        case Stimulus::Reports: {
            const bool transfer = in.flag();
            const auto outcome = run.outcomes.exactlyOnce(
                asked(run, transfer ? "a report transfer" : "a report request"));
            const auto once = [outcome] { outcome->happened(); };
            if (transfer) {
                run.hub->generateEngineReports_RequestTransfer(once, once);
            } else {
                run.hub->generateEngineReports(once, once);
            }
            break;
        }
        case Stimulus::EngineFiles:
            engineFiles(in);
            break;
        case Stimulus::Adf: {
            if (!run.scannerHub) {
                return;
            }
            const std::string client = kScannerClients[in.byte() % 2];
            ++run.calls;
            if (in.flag()) {
                run.scannerHub->resumeAdfSizeDetection(client);
            } else {
                stopAdf(in, run, client);
            }
            break;
        }
        case Stimulus::DeviceSetting: {
            if (!run.deviceSettings) {
                return;
            }
            ++run.calls;
            if (in.byte() % 8 == 7) {
                run.deviceSettings->setGradationAdjustDuringPrinting(in.byte() % 4);
            } else {
                const int entry = static_cast<int>(in.byte() % kDeviceSettingEntries);
                run.deviceSettings->set(entry, deviceSettingValue(in, entry));
            }
            break;
        }
        case Stimulus::DfdSetting:
            if (!run.dfdSettings) {
                return;
            }
            ++run.calls;
            run.dfdSettings->set(in.byte() % kDfdSettingEntries, in.word());
            break;
        case Stimulus::ServiceReport:
            (in.flag() ? tt::reportServiceStarted : tt::reportServiceStopped)(kFtpService);
            break;
        case Stimulus::ProxyChange: {
            static const char* const kUsers[] = {"", "proxyuser", "operator"};
            const bool use = in.flag();
            const std::string user = kUsers[in.byte() % 3];
            const std::string secret = in.flag() ? password(in) : std::string();
            if (!secret.empty()) {
                gSecrets.add(secret);
            }
            tt::changeProxySettings(tt::makeProxyConfiguration(use, user, secret));
            break;
        }
        case Stimulus::LoggingRequest:
            zyn::iface::wexi::testing::requestLoggingToDisk();
            break;
        case Stimulus::Power:
            switch (in.byte() % 3) {
                case 0:
                    zyn::iface::Zeti::testing::requestAcknowledgement();
                    break;
                case 1:
                    zyn::iface::Zeti::testing::firePowerStateChanged(in.byte(), in.byte());
                    break;
                default:
                    zyn::iface::Zeti::testing::firePowerStateCleared();
                    break;
            }
            break;
        case Stimulus::Language:
            st::setLanguage(zyn::iface::systemconfig::Language(in.byte() % kControllerLanguages));
            st::notifyControllerConfigChanged();
            break;
        case Stimulus::EngineState: {
            if (run.stateListeners.empty()) {
                return;
            }
            const auto& listener = pick(in, run.stateListeners);
            const int state = in.byte() % 8;
            if (in.flag()) {
                listener->printerStateChanged(state);
            } else {
                listener->scannerStateChanged(state);
            }
            break;
        }
        case Stimulus::LogRetrieval:
            ct::setEngineLogRetrievalEnabled(in.flag());
            break;
    }
    settle(what);
    fuzzsupport::reportStep(std::string(kShareNames[run.share]) + ": " + what);
}

// Plays a share of the input; returns how many stimuli it played.
void playShare(Input share, Run& run, std::size_t index) {
    run.share = index;
    for (std::size_t i = 0; i < kMaxStimuliPerShare && !share.empty(); ++i) {
        play(share, run);
        ++run.played[index];
    }
}

void phase(Run& run, zyn::iface::hox2::IModule& module, Phase which,
           void (zyn::iface::hox2::IModule::*call)()) {
    const std::string name = std::string("phase ") + ht::phaseName(which);
    const int before = ht::confirmations(run.moduleName, which);
    (module.*call)();
    settle(name + " called");
    // The FTP server service reports only when told: the prepare and stop phases wait for it.
    if (run.servicesWait && ht::confirmations(run.moduleName, which) == before) {
        if (which == Phase::Prepare) {
            tt::reportServiceStarted(kFtpService);
        } else if (which == Phase::Stop) {
            tt::reportServiceStopped(kFtpService);
        }
    }
    FUZZ_CHECK(ht::waitForConfirmation(run.moduleName, which, before + 1, kSettleBound),
               name + " not confirmed");
    settle(name);
    FUZZ_CHECK(ht::confirmations(run.moduleName, which) == before + 1,
               name + " confirmed more than once");
}

// After the disconnect phase: every session closed, no request waiting for the engine.
void checkNothingOpen() {
    for (const sim::SessionInfo& session : sim::Engine::instance().sessions()) {
        FUZZ_CHECK(!session.open, "session " + session.name + " still open after disconnect");
    }
    for (const sim::Request& request : sim::Engine::instance().pendingRequests()) {
        FUZZ_CHECK(false, "request " + hex(request.messageClass) + "/" + hex(request.messageId) +
                              " of session " + request.session + " pending after disconnect");
    }
}

// ZYNROOT of the whole run.
const fs::path& zynRoot() {
    static const fs::path root = fuzzsupport::makeScratchDirectory("module-fuzz");
    return root;
}

void resetPlatform(std::uint8_t engineSetup, std::uint8_t optionBits, std::uint8_t config,
                   std::uint8_t extra) {
    ht::resetConfirmations();
    ct::reset();
    ts::useManualClock(true);
    ts::resetHistory();
    zyn::iface::pelki::testing::reset();
    st::reset();
    tt::reset();
    zyn::iface::uqi::testing::reset();
    zyn::iface::wexi::testing::reset();
    zyn::iface::Zeti::testing::reset();
    sim::Engine& engine = sim::Engine::instance();
    engine.reset();
    std::error_code ec;
    fs::remove_all(zynRoot() / "log", ec);

    engine.setAutoAnswer((engineSetup & kAutoAnswer) != 0);
    engine.setProductName((engineSetup & kQrnProduct) ? "QRN L80" : "Pelk Q9");
    engine.setSpeedInfo(sorni::SpeedInfo(80, 80, 75, 75));
    if (engineSetup & kIdentityStored) {
        sim::Bytes counters(156, 0);
        const char serial[] = "A1B2C3D4";
        std::copy(serial, serial + 8, counters.begin() + 2);
        engine.setSetting({0x4}, counters);
        engine.setSetting({0x1, 0x5, 0x2, 0x3B}, {1, 0});
    }
    if (engineSetup & kSettingsStored) {
        engine.setSetting({0x1, 0x5, 0x1, 0x11F}, {10, 0});
        engine.setSetting({0x1, 0x5, 0x2, 0x1008}, {1, 0});
        engine.setSetting({0x1, 0x24, 0x3}, {1, 0, 3, 0, 30, 0, 0, 0});
        engine.setSetting({0x1, 0x5, 0x1, 0x1C5}, {1, 0});
        engine.setSetting({0x1, 0x2, 0x4}, sim::wordsAt(20, {{2, 0x10}}));
        engine.setSetting({0x2, 0x1, 0x2, 0x0}, {0x10, 0x0B});
        engine.setSetting({0x1, 0x7, 0xF, 0x208}, {0x40, 0x42, 0x0F, 0});
        engine.setSetting({0x4, 0x3, 0x1000}, {3, 0, 0, 0});
    }
    if (engineSetup & kClockFails) {
        zyn::iface::clock::testing::fail();
    } else {
        zyn::iface::clock::testing::fix(2026, 12, 19, 13, 45, 7);
    }
    ct::setEngineLogRetrievalEnabled((engineSetup & kLogRetrieval) != 0);
    tt::setServiceAutoConfirm((engineSetup & kServicesWait) == 0);

    std::vector<st::OptionSpec> options;
    for (std::size_t i = 0; i < sizeof kOptions / sizeof kOptions[0]; ++i) {
        if (optionBits & (1u << i)) {
            options.push_back(kOptions[i]);
        }
    }
    st::setOptionSpecs(options);
    st::setTraySelection(config % 8);
    st::setMemorySize((config & 8) ? 8 : 2);
    st::setLanguage(zyn::iface::systemconfig::Language((config >> 4) % kControllerLanguages));
    if (extra & 1) {
        st::setOutputTray("StapleStackerGV_UpperTray", 3000);
        st::setOutputTray("CopyTray_Tray", (extra & 2) ? std::optional<int>(500) : std::nullopt);
    }
    if (extra & 4) {
        zyn::iface::tavi::ControllerProxySettings proxy;
        proxy.setIpv4Address("10.0.0.8");
        proxy.setIpv6Address((extra & 8) ? "fd00::8" : "");
        proxy.setTcpPortNumber(3128);
        tt::setControllerProxySettings(proxy);
    }
}

void runInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const std::uint8_t engineSetup = in.byte();
    const std::uint8_t optionBits = in.byte();
    const std::uint8_t config = in.byte();
    const std::uint8_t extra = in.byte();
    resetPlatform(engineSetup, optionBits, config, extra);

    Run run;
    run.moduleName = (engineSetup & kTestModule) ? kTestModuleName : kModuleName;
    run.servicesWait = (engineSetup & kServicesWait) != 0;
    zyn::iface::hox2::IModule* module = GetHox2Module(run.moduleName);
    FUZZ_CHECK(module != nullptr, "no module " + run.moduleName);
    using M = zyn::iface::hox2::IModule;

    const Shares shares = sharesOf(in.remaining());
    Input afterConnect = in.take(shares.sizes[0]);
    Input afterPrepare = in.take(shares.sizes[1]);
    Input afterDisconnect = in.take(shares.sizes[2]);
    Input afterTerminate = in.take(shares.sizes[3]);

    phase(run, *module, Phase::Init, &M::initModule);
    phase(run, *module, Phase::Register, &M::registerModule);
    takeFromConnector(run);
    phase(run, *module, Phase::Connect, &M::connectModule);
    takeFromConnector(run);
    playShare(afterConnect, run, 0);
    phase(run, *module, Phase::Prepare, &M::prepareModule);
    playShare(afterPrepare, run, 1);
    phase(run, *module, Phase::Stop, &M::stopModule);
    run.stopped = true;
    run.rebootServerSet = false;
    phase(run, *module, Phase::Disconnect, &M::disconnectModule);
    gDisconnected = true;
    checkNothingOpen();
    // After disconnect the engine and the controller side may still speak; the module must not.
    playShare(afterDisconnect, run, 2);
    phase(run, *module, Phase::Terminate, &M::terminateModule);
    playShare(afterTerminate, run, 3);
    settle("the last stimulus");
    run.outcomes.checkAllCompleted();

    std::string how = run.moduleName;
    for (std::size_t i = 0; i < 4; ++i) {
        how += ", " + std::to_string(run.played[i]) + " stimuli " + kShareNames[i];
    }
    how += "; " + std::to_string(run.events) + " events, " + std::to_string(run.replies) +
           " replies, " + std::to_string(run.calls) + " controller calls";
    fuzzsupport::passedFirstCheck(how);
    // What the target handed out goes before the next input starts.
    run.held.clear();
    run.outcomes.clear();
    gActiveObject.reset();
    gDisconnected = false;
}

// ---- Seeds ---------------------------------------------------------------------------------
// The committed seeds, written with the encoder below in the input format above: each one a
// run through one area of the module.
class SeedWriter {
public:
    SeedWriter(std::uint8_t engineSetup, std::uint8_t options, std::uint8_t config,
               std::uint8_t extra)
        : mSetup{static_cast<char>(engineSetup), static_cast<char>(options),
                 static_cast<char>(config), static_cast<char>(extra)} {}

    // The following stimuli belong to share `share` (0 to 3).
    SeedWriter& share(std::size_t share) {
        mShare = share;
        return *this;
    }
    SeedWriter& stimulus(Stimulus kind, std::initializer_list<int> bytes = {}) {
        std::string& out = mShares[mShare];
        out += static_cast<char>(kind);
        for (int b : bytes) {
            out += static_cast<char>(b & 0xFF);
        }
        return *this;
    }
    // An event of a shape's size to `id`.
    SeedWriter& event(std::uint32_t id, const sim::Bytes& payload) {
        for (std::size_t row = 0; row < kEventShapeCount; ++row) {
            const EventShape& shape = kEventShapes[row];
            if (id >= shape.first && id <= shape.last) {
                const std::size_t span =
                    std::min(shape.maxSize, shape.minSize + 40) - shape.minSize + 1;
                std::string& out = mShares[mShare];
                out += static_cast<char>(Stimulus::Event);
                out += static_cast<char>(row);
                out += static_cast<char>(id - shape.first);
                out += static_cast<char>((payload.size() - shape.minSize) % span);
                out.append(payload.begin(), payload.end());
                return *this;
            }
        }
        FUZZ_CHECK(false, "a seed's event to sub-unit " + hex(id) + " without a shape");
        return *this;
    }
    // Answers the first pending request with a made-up reply of `kind` and `data`.
    SeedWriter& answer(int kind, const sim::Bytes& data = {}) {
        std::string& out = mShares[mShare];
        out += static_cast<char>(Stimulus::Answer);
        out += '\0';
        out += '\0';
        out += static_cast<char>(kind);
        out += static_cast<char>(data.size());
        out.append(data.begin(), data.end());
        return *this;
    }

    // The input: the shares padded with Nothing to the sizes the target cuts them to.
    fuzzsupport::Seed make(const char* name) const {
        std::size_t total = 0;
        for (;; ++total) {
            const Shares shares = sharesOf(total);
            bool fits = true;
            for (std::size_t i = 0; i < 4; ++i) {
                fits = fits && shares.sizes[i] >= mShares[i].size();
            }
            if (fits) {
                break;
            }
        }
        const Shares shares = sharesOf(total);
        std::string bytes(mSetup, kSetupBytes);
        for (std::size_t i = 0; i < 4; ++i) {
            bytes += mShares[i];
            bytes.append(shares.sizes[i] - mShares[i].size(), static_cast<char>(Stimulus::Nothing));
        }
        return {name, bytes};
    }

private:
    char mSetup[kSetupBytes];
    std::string mShares[4];
    std::size_t mShare = 0;
};

sim::Bytes le(std::initializer_list<std::uint16_t> words) {
    return sim::words(words);
}

std::vector<fuzzsupport::Seed> seeds() {
    std::vector<fuzzsupport::Seed> all;
    const std::uint8_t engineWithOptions = 0x01 | 0x10;  // X740 and StapleStackerGV
    // The module's phases alone.
    all.push_back(SeedWriter(kAutoAnswer, 0, 0, 0).make("phases_only"));
    // Plug and play and the initialization, with a status client.
    all.push_back(
        SeedWriter(kAutoAnswer | kIdentityStored | kSettingsStored, engineWithOptions, 0x08, 0x01)
            .stimulus(Stimulus::RegisterClient, {0})
            .stimulus(Stimulus::SessionNotice, {1, 2})
            .stimulus(Stimulus::SessionNotice, {0, 0})
            .event(0x500, le({0x2A, 0}))
            .event(0x20, le({1, 0}))
            .stimulus(Stimulus::Initialize)
            .share(1)
            .event(0x232, le({90, 100, 0, 0}))
            .event(0x2D1, le({2, 0}))
            .event(0x522, sim::wordsAt(40, {{0, 1500}, {1, 3000}, {18, 14}}))
            .stimulus(Stimulus::Reset, {1})
            .make("initialization"));
    // Service operations: shading steps answered by the engine, counter resets, the toner cover,
    // download mode, a language change.
    all.push_back(SeedWriter(kAutoAnswer | kSettingsStored, 0x01, 0x30, 0)
                      .stimulus(Stimulus::RegisterClient, {0})
                      .share(1)
                      .stimulus(Stimulus::Shading, {0, 0, 4, 0})
                      .stimulus(Stimulus::Shading, {1, 1})
                      .stimulus(Stimulus::Shading, {3, 2})
                      .stimulus(Stimulus::FlipRingReset, {0})
                      .answer(2, sim::Bytes(3, 0))
                      .stimulus(Stimulus::HubRequest, {4})
                      .stimulus(Stimulus::TonerCover, {1})
                      .stimulus(Stimulus::HubRequest, {3})
                      .stimulus(Stimulus::Language, {5})
                      .make("service_operations"));
    // Engine logs and reports: files placed by the engine, start-up answers, a report transfer
    // polled by its timer, logging and power requests.
    all.push_back(SeedWriter(kLogRetrieval, 0x01, 0, 0)
                      .share(1)
                      .stimulus(Stimulus::EngineFiles, {2, 2, 1, 4})
                      .stimulus(Stimulus::Flush)
                      .stimulus(Stimulus::AnswerStartup, {0, 0, 1})
                      .stimulus(Stimulus::AnswerStartup, {0, 0, 1})
                      .stimulus(Stimulus::Reports, {0})
                      .stimulus(Stimulus::AnswerStartup, {0, 0, 1})
                      .stimulus(Stimulus::Reports, {1})
                      .answer(2, sim::Bytes(1, 0))
                      .stimulus(Stimulus::Clock, {0, 0xD0, 0x07})
                      .stimulus(Stimulus::LoggingRequest)
                      .stimulus(Stimulus::Power, {0})
                      .make("logs_and_reports"));
    // Settings from the remote-access side and the controller services.
    all.push_back(SeedWriter(kAutoAnswer, 0x01, 0, 0x04)
                      .stimulus(Stimulus::DeviceSetting, {0, 31, 0, 0xFA, 0, 0, 0})
                      .stimulus(Stimulus::DeviceSetting, {7, 2})
                      .stimulus(Stimulus::DfdSetting, {3, 7, 0})
                      .stimulus(Stimulus::ProxyChange, {1, 1, 1, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})
                      .stimulus(Stimulus::Initialize)
                      .event(0x20, le({1, 0}))
                      .make("settings"));
    // Original-size detection with the ADF polled.
    all.push_back(SeedWriter(kAutoAnswer | kSettingsStored, 0x02 | 0x04, 0, 0)
                      .stimulus(Stimulus::RegisterClient, {1})
                      .event(0x28B, le({3, 0}))
                      .event(0x20, le({1, 0}))
                      .share(1)
                      .stimulus(Stimulus::Adf, {0, 1})
                      .event(0x243, le({1, 4, 0, 0}))
                      .event(0x244, le({1, 4, 1, 0}))
                      .stimulus(Stimulus::Clock, {0, 0xF4, 0x01})
                      .stimulus(Stimulus::Adf, {1, 0})
                      .make("scanner"));
    // Stacker counters read on changes of the engine state and by their timer.
    all.push_back(SeedWriter(kAutoAnswer | kSettingsStored, 0x01 | 0x08, 0, 0)
                      .stimulus(Stimulus::SessionNotice, {0, 0})
                      .share(1)
                      .stimulus(Stimulus::EngineState, {0, 0, 3, 1})
                      .stimulus(Stimulus::Clock, {0, 0x30, 0x75})
                      .stimulus(Stimulus::EngineState, {0, 0, 0, 1})
                      .make("counters"));
    // Every device-setting entry once, with a value its conversion lists, and the gradation
    // adjustment; every DFD entry.
    {
        SeedWriter writer(kAutoAnswer, 0x01, 0, 0);
        writer.share(1);
        for (int entry = 0; entry < kDeviceSettingEntries; ++entry) {
            const bool listed =
                std::any_of(std::begin(kListedValues), std::end(kListedValues),
                            [entry](const ListedValues& row) { return row.entry == entry; });
            if (listed) {
                writer.stimulus(Stimulus::DeviceSetting, {0, entry, entry % 2, 0});
            } else {
                writer.stimulus(Stimulus::DeviceSetting, {0, entry, 1, entry});
            }
        }
        for (int type = 0; type < 4; ++type) {
            writer.stimulus(Stimulus::DeviceSetting, {7, type});
        }
        for (int entry = 0; entry < kDfdSettingEntries; ++entry) {
            writer.stimulus(Stimulus::DfdSetting, {entry, entry, 0});
        }
        all.push_back(writer.make("every_setting_entry"));
    }
    // The wait conditions' events once plug and play is done.
    all.push_back(SeedWriter(kAutoAnswer | kIdentityStored | kSettingsStored,
                             0x01 | 0x10 | 0x20 | 0x40, 0, 0x01)
                      .stimulus(Stimulus::RegisterClient, {0})
                      .event(0x500, le({0x2A, 0}))
                      .event(0xE02, le({0x10, 0}))
                      .event(0x511, sim::wordsAt(32, {{1, 3}}))
                      .event(0x20, le({1, 0}))
                      .stimulus(Stimulus::Initialize)
                      .share(1)
                      .event(0x231, le({10, 100, 2, 0}))
                      .event(0x23B, le({1, 0}))
                      .event(0x247, le({1, 0}))
                      .event(0x248, le({2, 0}))
                      .event(0xB01, le({1, 2500, 5000, 0}))
                      .event(0xB02, le({1, 3}))
                      .event(0xB04, le({3, 0, 0, 0}))
                      .event(0xB0A, le({20, 100}))
                      .event(0xE94, sim::wordsAt(32, {{0, 1}}))
                      .event(0x514, sim::wordsAt(32, {{12, 1}, {13, 0x500}}))
                      .event(0x529, sim::wordsAt(40, {{0, 100}, {1, 200}, {18, 19}}))
                      .event(0xE90, sim::wordsAt(32, {{1, 5}}))
                      .make("wait_conditions"));
    // The test module, with the FTP server service reporting only when told.
    all.push_back(SeedWriter(kTestModule | kServicesWait, 0x01, 0, 0)
                      .stimulus(Stimulus::SessionNotice, {0, 1})
                      .stimulus(Stimulus::StartupNotice, {1, 1})
                      .stimulus(Stimulus::Fail, {0, 0})
                      .make("test_module"));
    // The controller and the engine after disconnect and after terminate.
    all.push_back(SeedWriter(kAutoAnswer | kServicesWait, 0x01 | 0x02, 0, 0)
                      .stimulus(Stimulus::RegisterClient, {0})
                      .share(2)
                      .stimulus(Stimulus::Flush)
                      .stimulus(Stimulus::Initialize)
                      .stimulus(Stimulus::DeviceSetting, {0, 5, 0, 9, 0, 0, 0})
                      .event(0x231, le({50, 100, 1, 0}))
                      .share(3)
                      .stimulus(Stimulus::Reports, {1})
                      .stimulus(Stimulus::HubRequest, {0})
                      .stimulus(Stimulus::Shading, {0})
                      .stimulus(Stimulus::Adf, {0, 0})
                      .stimulus(Stimulus::ServiceReport, {1})
                      .make("after_disconnect_and_terminate"));
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzsupport::writeSeedsIfAsked(seeds());
    fuzzsupport::installFatalHandler(fuzzsupport::StopMode::EndProcess, *argc, *argv);
    ::setenv("ZYNROOT", zynRoot().c_str(), 1);
    // Every trace is formed and checked for secrets.
    fuzzsupport::formEveryTrace([](const std::string& line) { gSecrets.check(line); });
    sim::Engine::instance().setRequestListener([](const sim::Request& request) {
        FUZZ_CHECK(!gDisconnected.load(), "request " + hex(request.messageClass) + "/" +
                                              hex(request.messageId) + " sent by session " +
                                              request.session + " after disconnect");
    });
    return 0;
}

// Input: four set-up bytes (engine, options, configuration, extras), then the stimuli.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kSetupBytes || size > 8192) {
        return -1;
    }
    fuzzsupport::beginInput(size);
    gSecrets.clear();
    runInput(data, size);
    fuzzsupport::endInput();
    return 0;
}
