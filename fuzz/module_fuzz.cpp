// Fuzz target: the module on the stand-ins. It brings the production module up through
// GetHox2Module (init, register, connect), then plays the input as a sequence of stimuli: events
// to the sub-units the module subscribed, replies and failures of the requests it sent, session
// and start-up notifications, controller calls on the printer-status hub and timer expiries,
// waiting after each until the platform is quiet. Then prepare, stop, disconnect, more engine
// stimuli, terminate. What must hold:
//   - the platform settles after every stimulus and phase (within kSettleBound);
//   - every phase is confirmed once;
//   - nothing is sent to the engine after the disconnect phase;
//   - each initialize request completes at most once;
//   - every sub-unit the module subscribes is in kEventShapes (so that its events have the size
//     its decoder takes).
// A designed fatal (fuzz_support.cpp) ends the run quietly; run with -fork=N.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connector/testing.h"
#include "controller/iprinterstatus.h"
#include "controller/iremaccess_devicesettings.h"
#include "fuzz_support.h"
#include "hox2/module.h"
#include "hox2/testing.h"
#include "kel/testing.h"
#include "pelki/testing.h"
#include "sorni/engine.h"
#include "systemconfig/testing.h"
#include "tavi/testing.h"
#include "testkit/settle.h"
#include "timeservice/testing.h"
#include "uqi/testing.h"

extern "C" zyn::iface::hox2::IModule* GetHox2Module(const std::string& name);

namespace {

namespace pd = zyn::tamsel::pelk_davix;
namespace sim = zyn::iface::sorni::sim;
namespace sorni = zyn::iface::sorni;
namespace ht = zyn::iface::hox2::testing;
using ht::Phase;

// ---- What the parts add -------------------------------------------------------------------
// The events of each part: a range of sub-unit ids and the payload size in bytes its decoder
// takes (0: any size). An event gets that size, but now and then (1 in 16) another one, which the
// decoders refuse with a designed stop. A part that subscribes new sub-units adds their rows.
struct EventShape {
    std::uint32_t first;
    std::uint32_t last;
    std::uint32_t size;
};
const EventShape kEventShapes[] = {
    // SornPnP
    {0x500, 0x500, 4},    // YS_FINTYPE_S
    {0xE01, 0xE08, 4},    // YS_FINTYPE_S
    {0xED0, 0xED0, 4},    // YS_PODNUM
    {0x201, 0x20B, 36},   // YS_CSTUNI
    {0x2B0, 0x2B4, 36},   // YS_CSTUNI
    {0x511, 0x512, 32},   // YS_FINPATH
    {0xE90, 0xE91, 32},   // YS_FINPATH
    {0xE93, 0xE93, 32},   // YS_FINPATH
    {0x503, 0x503, 4},    // YS_FINSTACKUNIT_S
    {0xE19, 0xE20, 4},    // YS_FINSTACKUNIT_S
    {0x521, 0x529, 40},   // YS_FINTRAY
    {0x28B, 0x28B, 4},    // YS_SCANCAPA
    {0x300, 0x300, 20},   // YS_FEEDUNIT
    {0x2C0, 0x2C8, 36},   // YS_INSERTER
    {0x20, 0x20, 4},      // YS_STSCOMPLETE
    {0x5700, 0x5700, 0},  // XRS_BOOTROM
    // SornCcd
    {0x601, 0x601, 4},  // YS_CTRLCARD
    // SornScannerSizeDetection
    {0x243, 0x245, 8},  // YS_ORGSIZE
    // SornService (and its boot-ROM lines, above)
    {0x622, 0x622, 4},   // YS_OPMNT_CAUTION_INFO
    {0x7E0, 0x7E0, 20},  // YS_SETDATA
    {0x1B2, 0x1B2, 0},   // YS_USER
    {0x250, 0x250, 8},   // YS_COVER
    {0x2D0, 0x2D0, 20},  // YS_FIXINF_1
    // SornWaitConditions (its trays and the many-holes unit share the rows above)
    {0x231, 0x234, 8},   // YS_SUID_TONER1..9
    {0xB03, 0xB04, 8},   // YS_PUNCH_INFO, YS_SCRAP_INFO
    {0xB0B, 0xB0C, 8},   // YS_BUNCHTRIM_INFO, YS_MANYHOLES_INFO
    {0x2D1, 0x2D1, 4},   // YS_WAS_TONERBOX
    {0x23B, 0x23B, 4},   // YS_WASTETONER
    {0x247, 0x248, 4},   // YS_STAPLEALM, YS_STITCHALM
    {0xB01, 0xB01, 8},   // YS_STAPLE_INFO
    {0xB02, 0xB02, 4},   // YS_SADDLE_INFO
    {0xE94, 0xE94, 32},  // YS_PASTEUNIT
    {0x514, 0x514, 32},  // YS_CHIPUNIT
    {0xB0A, 0xB0A, 4},   // YS_PASTE_INFO
};

// The system-configuration options an input may offer (a bit each).
const char* const kOptions[] = {"X740", "StapleStackerGV", "SaddleStitcher", "Trimmer"};
// The identity settings the engine's store may hold (bit 6 of the set-up): the "Counters" value
// with its serial number and the long-sheet support.
void storeIdentitySettings(sim::Engine& engine) {
    sim::Bytes counters(160, 0);
    const char serial[] = "A1B2C3D4";
    std::copy(serial, serial + 8, counters.begin() + 2);
    engine.setSetting({0x4}, counters);
    engine.setSetting({0x1, 0x5, 0x2, 0x3B}, {1, 0});
}
// --------------------------------------------------------------------------------------------

const char* const kModuleName = "Pelk_X740SornWatcher Module";
// The device settings the remote-access side writes (entries 0 to 63), and the controller
// service the module starts.
constexpr int kDeviceSettingEntries = 64;
const char* const kFtpService = "RelayFtpHost.RelayFtpHost";
constexpr std::chrono::milliseconds kSettleBound(5000);
constexpr std::size_t kMaxStimuli = 64;

const EventShape* shapeOf(std::uint32_t subUnit) {
    for (const EventShape& shape : kEventShapes) {
        if (subUnit >= shape.first && subUnit <= shape.last) {
            return &shape;
        }
    }
    return nullptr;
}

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

void settle(const std::string& after) {
    FUZZ_CHECK(zyn::testkit::settle(kSettleBound), "the platform did not settle after " + after);
}

// Counts what an initialize request hears back; each request has its own client.
class InitializationClient : public pd::IPrinterInitializationClient {
public:
    void unconfigurationComplete() override { ++mUnconfigured; }
    void initializationComplete() override {
        FUZZ_CHECK(++mInitialized <= 1, "an initialization completed twice");
    }

private:
    std::atomic<int> mUnconfigured{0};
    std::atomic<int> mInitialized{0};
};

// Set once the disconnect phase is confirmed; the request listener fails a request sent then.
std::atomic<bool> gDisconnected{false};

void phase(zyn::iface::hox2::IModule& module, Phase which,
           void (zyn::iface::hox2::IModule::*call)()) {
    const int before = ht::confirmations(kModuleName, which);
    (module.*call)();
    FUZZ_CHECK(ht::waitForConfirmation(kModuleName, which, before + 1, kSettleBound),
               std::string("phase ") + ht::phaseName(which) + " not confirmed");
    settle(std::string("phase ") + ht::phaseName(which));
    FUZZ_CHECK(ht::confirmations(kModuleName, which) == before + 1,
               std::string("phase ") + ht::phaseName(which) + " confirmed more than once");
}

void resetPlatform() {
    ht::resetConfirmations();
    pd::connector_testing::reset();
    zyn::iface::timeservice::testing::useManualClock(true);
    zyn::iface::timeservice::testing::resetHistory();
    zyn::iface::pelki::testing::reset();
    zyn::iface::systemconfig::testing::reset();
    zyn::iface::tavi::testing::reset();
    zyn::iface::uqi::testing::reset();
    sim::Engine::instance().reset();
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

sim::Bytes bytes(FuzzedDataProvider& in, std::size_t count) {
    sim::Bytes result = in.ConsumeBytes<std::uint8_t>(count);
    result.resize(count, 0);
    return result;
}

// A reply: mostly shaped as the engine shapes them (marker, length word, data), sometimes raw.
sim::Bytes reply(FuzzedDataProvider& in) {
    const std::uint8_t kind = in.ConsumeIntegral<std::uint8_t>();
    const std::size_t length = in.ConsumeIntegralInRange<std::size_t>(0, 24);
    sim::Bytes data = bytes(in, length);
    switch (kind % 5) {
        case 0: {  // accepted, with its data
            sim::Bytes r = sim::words({0xFFFF, static_cast<std::uint16_t>(length)});
            r.insert(r.end(), data.begin(), data.end());
            return r;
        }
        case 1:  // refused
            return sim::words({0xFFF0, 0});
        case 2: {  // a service marker and a status word
            return sim::words({0xFFF1, static_cast<std::uint16_t>(length)});
        }
        case 3: {  // a status reply
            return sim::words({0xFFFF, 2, static_cast<std::uint16_t>(length % 4)});
        }
        default:
            return data;
    }
}

template <typename T>
const T& pick(FuzzedDataProvider& in, const std::vector<T>& items) {
    return items[in.ConsumeIntegralInRange<std::size_t>(0, items.size() - 1)];
}

enum class Stimulus : std::uint8_t {
    Event,
    Answer,
    Fail,
    Connected,
    Connecting,
    Disconnected,
    VersionsAvailable,
    ServiceModeActive,
    ErrorOccurred,
    EventReceived,
    AnswerStartup,
    AdvanceClock,
    Initialize,
    PingFailed,
    DeviceSetting,
    ServiceReport,
    kCount
};
// Stimuli after disconnect: the engine's only (the controller has no module to call).
constexpr std::uint8_t kEngineStimuli = static_cast<std::uint8_t>(Stimulus::Initialize);

// Plays one stimulus; `what` describes it for the settle check.
void play(FuzzedDataProvider& in, std::uint8_t limit,
          std::vector<std::shared_ptr<InitializationClient>>& clients) {
    sim::Engine& engine = sim::Engine::instance();
    const auto stimulus = static_cast<Stimulus>(in.ConsumeIntegral<std::uint8_t>() % limit);
    std::string what;
    switch (stimulus) {
        case Stimulus::Event: {
            const std::vector<std::uint32_t> subUnits = subscribedSubUnits();
            if (subUnits.empty()) {
                return;
            }
            const std::uint32_t id = pick(in, subUnits);
            const EventShape* shape = shapeOf(id);
            const std::uint8_t sizing = in.ConsumeIntegral<std::uint8_t>();
            std::size_t size = shape->size;
            if (size == 0 || sizing % 16 == 15) {
                size = sizing % 48;
            }
            engine.injectEvent(id, bytes(in, size));
            what = "event " + hex(id);
            break;
        }
        case Stimulus::Answer:
        case Stimulus::Fail: {
            const std::vector<sim::Request> pending = engine.pendingRequests();
            if (pending.empty()) {
                return;
            }
            const sim::Request& request = pick(in, pending);
            if (stimulus == Stimulus::Answer) {
                engine.answer(request.seq, reply(in));
            } else {
                engine.fail(request.seq);
            }
            what = "reply to request " + hex(request.messageClass) + "/" + hex(request.messageId);
            break;
        }
        case Stimulus::Connected:
            engine.fireConnected(
                static_cast<sorni::ConnectionMode>(in.ConsumeIntegral<std::uint8_t>() % 3));
            what = "connected";
            break;
        case Stimulus::Connecting:
            engine.fireConnecting(
                static_cast<sorni::ConnectionStatus>(in.ConsumeIntegral<std::uint8_t>() % 3));
            what = "connecting";
            break;
        case Stimulus::Disconnected:
            engine.fireDisconnected();
            what = "disconnected";
            break;
        case Stimulus::VersionsAvailable:
            engine.fireVersionsAvailable(in.ConsumeBool());
            what = "versionsAvailable";
            break;
        case Stimulus::ServiceModeActive:
            engine.fireServiceModeActive(in.ConsumeBool());
            what = "serviceModeActive";
            break;
        case Stimulus::ErrorOccurred:
            engine.fireErrorOccurred(
                static_cast<sorni::ErrorOrigin>(in.ConsumeIntegral<std::uint8_t>() % 3),
                in.ConsumeRandomLengthString(16));
            what = "errorOccurred";
            break;
        case Stimulus::EventReceived:
            engine.fireEventReceived();
            what = "eventReceived";
            break;
        case Stimulus::AnswerStartup: {
            std::vector<sim::StartupRequest> open;
            for (const sim::StartupRequest& request : engine.startupRequests()) {
                if (!request.answered) {
                    open.push_back(request);
                }
            }
            if (open.empty()) {
                return;
            }
            engine.answerStartup(pick(in, open).seq, in.ConsumeIntegral<std::uint8_t>() % 3);
            what = "start-up answer";
            break;
        }
        case Stimulus::AdvanceClock:
            zyn::iface::timeservice::testing::advance(in.ConsumeIntegral<std::uint16_t>());
            what = "clock";
            break;
        case Stimulus::Initialize: {
            const std::shared_ptr<pd::IPrinterStatus> hub = pd::connector_testing::printerStatus();
            if (!hub) {
                return;
            }
            clients.push_back(std::make_shared<InitializationClient>());
            hub->initialize(clients.back());
            what = "initialize";
            break;
        }
        case Stimulus::PingFailed: {
            const std::shared_ptr<pd::IPrinterStatus> hub = pd::connector_testing::printerStatus();
            if (!hub) {
                return;
            }
            hub->pingFailed();
            what = "pingFailed";
            break;
        }
        case Stimulus::DeviceSetting: {
            const auto client = pd::connector_testing::dynamicDeviceSettingsClient();
            if (!client) {
                return;
            }
            // Mostly values the remote-access side sends; a value outside a list is a designed
            // stop.
            const int entry = in.ConsumeIntegralInRange<int>(0, kDeviceSettingEntries - 1);
            const int value = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(0, 11)
                                               : in.ConsumeIntegral<std::int32_t>();
            if (in.ConsumeBool()) {
                client->setGradationAdjustDuringPrinting(value & 3);
            } else {
                client->set(entry, value);
            }
            what = "device setting " + std::to_string(entry);
            break;
        }
        case Stimulus::ServiceReport: {
            // The FTP server service starts or stops, asked or not.
            const bool started = in.ConsumeBool();
            (started ? zyn::iface::tavi::testing::reportServiceStarted
                     : zyn::iface::tavi::testing::reportServiceStopped)(kFtpService);
            what = started ? "service started" : "service stopped";
            break;
        }
        case Stimulus::kCount:
            return;
    }
    settle(what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::installFatalHandler();
    kel::testing::setTraceLevel(0);
    sim::Engine::instance().setRequestListener([](const sim::Request& request) {
        FUZZ_CHECK(!gDisconnected.load(), "request " + hex(request.messageClass) + "/" +
                                              hex(request.messageId) + " sent by session " +
                                              request.session + " after disconnect");
    });
    return 0;
}

// Input: one byte of set-up (auto-answer, tray selection), one of options, then stimuli.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) {
        return -1;
    }
    FuzzedDataProvider in(data, size);
    gDisconnected = false;
    resetPlatform();
    const std::uint8_t setup = in.ConsumeIntegral<std::uint8_t>();
    const std::uint8_t optionBits = in.ConsumeIntegral<std::uint8_t>();
    sim::Engine::instance().setAutoAnswer((setup & 1) != 0);
    sim::Engine::instance().setProductName((setup & 2) ? "QRN L80" : "Pelk Q9");
    if (setup & 0x40) {
        storeIdentitySettings(sim::Engine::instance());
    }
    zyn::iface::systemconfig::testing::setMemorySize((setup & 0x80) ? 8 : 2);
    std::vector<std::string> options;
    for (std::size_t i = 0; i < sizeof kOptions / sizeof kOptions[0]; ++i) {
        if (optionBits & (1u << i)) {
            options.push_back(kOptions[i]);
        }
    }
    zyn::iface::systemconfig::testing::setOptions(options);
    zyn::iface::systemconfig::testing::setTraySelection((setup >> 2) % 8);  // bits 2 to 4

    zyn::iface::hox2::IModule* module = GetHox2Module(kModuleName);
    FUZZ_CHECK(module != nullptr, "no module");
    using M = zyn::iface::hox2::IModule;
    phase(*module, Phase::Init, &M::initModule);
    phase(*module, Phase::Register, &M::registerModule);
    phase(*module, Phase::Connect, &M::connectModule);

    std::vector<std::shared_ptr<InitializationClient>> clients;
    std::size_t played = 0;
    // Bit 5 of the set-up: the prepare phase comes half way.
    const bool prepareEarly = (setup & 0x20) != 0;
    for (; played < kMaxStimuli / 2 && in.remaining_bytes() > 0; ++played) {
        play(in, static_cast<std::uint8_t>(Stimulus::kCount), clients);
    }
    if (prepareEarly) {
        phase(*module, Phase::Prepare, &M::prepareModule);
    }
    for (; played < kMaxStimuli && in.remaining_bytes() > 0; ++played) {
        play(in, static_cast<std::uint8_t>(Stimulus::kCount), clients);
    }
    if (!prepareEarly) {
        phase(*module, Phase::Prepare, &M::prepareModule);
    }
    phase(*module, Phase::Stop, &M::stopModule);
    phase(*module, Phase::Disconnect, &M::disconnectModule);
    gDisconnected = true;
    // After disconnect the engine may still speak; the module must not.
    for (std::size_t i = 0; i < 8 && in.remaining_bytes() > 0; ++i) {
        play(in, kEngineStimuli, clients);
    }
    phase(*module, Phase::Terminate, &M::terminateModule);
    gDisconnected = false;
    return 0;
}
