// The module's own cost per engine event. An event injected into the simulated engine travels as
// in the module: the engine library's delivery thread hands it to a part, the part re-posts it
// to the active object, and there it calls the printer-status hub's client interface, which
// tells a registered status client. Single events and streams of 1000 back to back.
//
// The module's side, three ways:
// - the toner path of the production module: all 18 parts, connected, prepared and through plug
//   and play in the default scenario (bench/default_module.h), whose configuration is given the
//   engine's four toners; a toner bottle's event through the wait conditions (deferral behind
//   plug and play, the connector's replacement level) to the status client;
// - a finisher tray's event in the same module, which plug and play records and the wait
//   conditions report as the output location's fill (an output tray "CopyTray_Tray" is added to
//   the configuration so that it has a capacity);
// - a bench-local relay on the part base (one sub-unit, re-post, the hub), the part's frame
//   alone.
// The baselines: the same work through two hand-offs between three threads (the benchmark thread
// builds the message, a first thread passes it on, a second decodes it and tells the same kind of
// client), either bare (a mutex, a condition variable and a queue, one message per wake-up) or
// batched in the active object's own design (the consumer swaps out the whole queue, a poster
// wakes it only when it sleeps). The ratios are printed at the end (bench/rounds.h).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connector/testing.h"
#include "countdown.h"
#include "default_module.h"
#include "frame/watchersornpart.h"
#include "hand_offs.h"
#include "hub/printerstatus.h"
#include "kel/testing.h"
#include "module/sorn.h"
#include "rounds.h"
#include "sorni/engine.h"
#include "sorni/message.h"
#include "testkit/settle.h"

namespace zyn::tamsel::pelk_davix::bench_module {
namespace {

namespace sim = zyn::iface::sorni::sim;
using Message = std::shared_ptr<sorni::IMessage>;
using Done = bench::Countdown;

constexpr std::uint32_t kRelayUnit = 0x7F0;  // a sub-unit no module part subscribes
constexpr std::uint32_t kToners[] = {0x231, 0x232, 0x233, 0x234};
constexpr std::uint32_t kFinisherTray = 0x521;
const std::string kCopyTray = "CopyTray_Tray";  // the output location of engine tray id 1

// The status client at the end of every path: each notification of the kind measured arrives;
// the last value is kept to check that the right one came.
class CountingClient : public IPrinterStatusClient {
public:
    Done done;

    // The relay and the baselines.
    void firstCountNotice(int count) override {
        mLast = count;
        done.arrive();
    }
    // The toner path: the event's own toner, once an event (its replaceability does not change:
    // the default scenario's engine leaves the replacement level at 0).
    void consumableStateChanged(const std::string& module, pelki::Consumable,
                                const pelki::ConsumableStateInfo& info) override {
        if (module.empty()) {
            mLast = info.getLevel();
            done.arrive();
        }
    }
    // The finisher tray.
    void outputLocationStatusChanged(const std::string& location,
                                     const pelki::OutputLocationStatus& status) override {
        if (location == kCopyTray) {
            mLast = status.getCurrentBinFillLevel();
            done.arrive();
        }
    }
    int last() const { return mLast; }

private:
    int mLast = -1;  // written by the one thread that arrives, read after the run
};

// Runs `count` events per iteration, each made by `inject(i)`, and waits until the client has
// heard all of them; checks the last value heard.
template <typename Inject>
void runEvents(benchmark::State& state, CountingClient& client, Inject inject, int expectedLast) {
    const std::int64_t count = state.range(0);
    for (auto _ : state) {
        client.done.start(count);
        for (std::int64_t i = 0; i < count; ++i) {
            inject(i);
        }
        if (!client.done.waitFor(std::chrono::seconds(10))) {
            state.SkipWithError("the client did not hear every event");
            return;
        }
    }
    if (client.last() != expectedLast) {
        state.SkipWithError("the client heard a wrong value");
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// ---- The module's side.

const std::string kRelayName = "BenchEventRelay";

// A part that passes the count in its sub-unit's events to the hub's client interface, built on
// the part base's event frame like every module part.
class EventRelay final : public SornPart<EventRelay> {
public:
    static constexpr const std::string& NAME = kRelayName;

    explicit EventRelay(WatcherSornPartContainer* container) : SornPart(container, NAME) {}

    void onSessionOpened() override {
        // The hub is reached on every event: found once, as parts do.
        mHub = getPart<PrinterStatus>();
        subscribeEvents(kSubscriptions);
    }
    void onSessionClosing() override {}

    // Any thread: re-posts itself; on the active object it tells the hub.
    void eventCount(Message message) {
        if (!onActiveObject(&EventRelay::eventCount, message)) {
            return;
        }
        std::uint32_t size = 0;
        const sorni::Payload& data = message->getData(size);
        mHub->firstCountNotice(static_cast<int>(data[0] & 0xFFFF));
    }

private:
    static const EventRange kSubscriptions[1];
    std::shared_ptr<PrinterStatus> mHub;
};

const EventRelay::EventRange EventRelay::kSubscriptions[1] = {
    {&EventRelay::eventCount, kRelayUnit, kRelayUnit},
};

class RelaySorn : public Sorn {
public:
    RelaySorn() : Sorn(NoCommonParts{}) {
        addPart<PrinterStatus>();
        addPart<EventRelay>();
    }
};

// Everything the module's side needs, made once and never destroyed (the platform's threads may
// still run at exit): the production module through plug and play with a client, and beside it
// the relay's container, connected, with a client of its own.
struct Module {
    // The default scenario's warnings (a refused inquiry, a tray without capacity) are not
    // printed; no event of the benchmarks traces at this level.
    kel::testing::Capture traces;
    bench::DefaultModule production;
    const std::shared_ptr<CountingClient> productionClient = std::make_shared<CountingClient>();
    std::shared_ptr<RelaySorn> relay;
    const std::shared_ptr<CountingClient> relayClient = std::make_shared<CountingClient>();
    std::vector<sim::Bytes> tonerPayloads;  // current amount 0 to 99 of 100
    sim::Bytes trayPayload;
    bool ready = false;

    Module() {
        kel::testing::setTraceLevel(1);  // the controller's default: warnings only
        bench::DefaultModule::Additions additions;
        additions.engineToners = true;
        additions.outputTray = kCopyTray;
        production.preparePlatform(additions);
        using Phase = bench::DefaultModule::Phase;
        if (!production.phases(Phase::Init, Phase::Register)) {
            return;
        }
        const auto hub = connector_testing::printerStatus();
        hub->registerClient("bench", productionClient);
        // Connect with the engine's reports and plug and play's events, the initialization,
        // prepare.
        if (!production.phases(Phase::Connect, Phase::Prepare) ||
            !production.initializationCompleted()) {
            return;
        }

        relay = std::make_shared<RelaySorn>();
        relay->connectModule([] {});
        zyn::testkit::settle();
        std::dynamic_pointer_cast<PrinterStatus>(relay->get(part_name::PrinterStatus))
            ->registerClient("bench", relayClient);
        ready = zyn::testkit::settle();
        traces.clear();

        for (std::uint16_t current = 0; current < 100; ++current) {
            tonerPayloads.push_back(sim::wordsAt(8, {{0, current}, {1, 100}, {2, 1}}));
        }
        // 60 of 120 sheets, no status bits, engine tray id 1.
        trayPayload = sim::wordsAt(40, {{0, 60}, {1, 120}, {16, 0}, {18, 1}});
    }
};

// The module, once it got through plug and play; otherwise none, and the run is skipped.
Module* readyModule(benchmark::State& state) {
    static Module* m = new Module;
    if (!m->ready) {
        state.SkipWithError("the module did not get through plug and play");
        return nullptr;
    }
    return m;
}

void BM_TonerEvents(benchmark::State& state) {
    Module* m = readyModule(state);
    if (m == nullptr) {
        return;
    }
    sim::Engine& engine = sim::Engine::instance();
    // The last event of a run carries (count - 1) % 100 of 100.
    const int last = static_cast<int>((state.range(0) - 1) % 100);
    runEvents(
        state, *m->productionClient,
        [&](std::int64_t i) {
            engine.injectEvent(kToners[i % 4], m->tonerPayloads[static_cast<std::size_t>(i % 100)]);
        },
        last);
}

void BM_TrayEvents(benchmark::State& state) {
    Module* m = readyModule(state);
    if (m == nullptr) {
        return;
    }
    sim::Engine& engine = sim::Engine::instance();
    // 60 of 120 sheets in a tray of 250: 125.
    runEvents(
        state, *m->productionClient,
        [&](std::int64_t) { engine.injectEvent(kFinisherTray, m->trayPayload); }, 125);
}

void BM_RelayEvents(benchmark::State& state) {
    Module* m = readyModule(state);
    if (m == nullptr) {
        return;
    }
    sim::Engine& engine = sim::Engine::instance();
    const sim::Bytes payload = sim::words({42, 0});
    runEvents(
        state, *m->relayClient, [&](std::int64_t) { engine.injectEvent(kRelayUnit, payload); }, 42);
}

// ---- The baselines: two hand-offs between three threads.

using BareMessage = sim::TestMessage;

template <typename HandOff>
class Pipeline {
public:
    explicit Pipeline(IPrinterStatusClient& client) : mClient(client) {
        mFirst = std::thread([this] {
            std::vector<Message> batch;
            while (mToFirst.take(batch)) {
                for (Message& message : batch) {
                    mToSecond.push(std::move(message));
                }
                batch.clear();
            }
        });
        mSecond = std::thread([this] {
            std::vector<Message> batch;
            while (mToSecond.take(batch)) {
                for (const Message& message : batch) {
                    std::uint32_t size = 0;
                    const sorni::Payload& data = message->getData(size);
                    mClient.firstCountNotice(static_cast<int>(data[0] & 0xFFFF));
                }
                batch.clear();
            }
        });
    }
    ~Pipeline() {
        mToFirst.stop();
        mFirst.join();
        mToSecond.stop();
        mSecond.join();
    }
    void inject(std::uint32_t id, const sim::Bytes& payload) {
        mToFirst.push(std::make_shared<BareMessage>(id, payload));
    }

private:
    IPrinterStatusClient& mClient;
    HandOff mToFirst;
    HandOff mToSecond;
    std::thread mFirst;
    std::thread mSecond;
};

template <typename HandOff>
void BM_HandOffs(benchmark::State& state) {
    CountingClient client;
    Pipeline<HandOff> pipeline(client);
    const sim::Bytes payload = sim::words({42, 0});
    runEvents(
        state, client, [&](std::int64_t) { pipeline.inject(kRelayUnit, payload); }, 42);
}

void BM_BareEvents(benchmark::State& state) {
    BM_HandOffs<bench::BareHandOff<Message>>(state);
}
void BM_BatchedEvents(benchmark::State& state) {
    BM_HandOffs<bench::BatchedHandOff<Message>>(state);
}

// The benchmark thread blocks while the others work: real time is the measure.
BENCHMARK(BM_BareEvents)->Arg(1)->Arg(1000)->UseRealTime();
BENCHMARK(BM_BatchedEvents)->Arg(1)->Arg(1000)->UseRealTime();
BENCHMARK(BM_TonerEvents)->Arg(1)->Arg(1000)->UseRealTime();
BENCHMARK(BM_TrayEvents)->Arg(1)->Arg(1000)->UseRealTime();
BENCHMARK(BM_RelayEvents)->Arg(1)->Arg(1000)->UseRealTime();

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::bench_module

int main(int argc, char** argv) {
    const double none = 0;  // no target: shown beside the others
    return bench::runInRounds(argc, argv,
                              {{"single event, toner path / two bare hand-offs", "BM_TonerEvents/1",
                                "BM_BareEvents/1", 1.2, false},
                               {"stream of 1000, toner path / bare hand-offs",
                                "BM_TonerEvents/1000", "BM_BareEvents/1000", 2.0, false},
                               {"stream of 1000, toner path / batched hand-offs",
                                "BM_TonerEvents/1000", "BM_BatchedEvents/1000", 2.0, false},
                               {"single event, finisher tray / two bare hand-offs",
                                "BM_TrayEvents/1", "BM_BareEvents/1", none, false},
                               {"stream of 1000, finisher tray / batched hand-offs",
                                "BM_TrayEvents/1000", "BM_BatchedEvents/1000", none, false},
                               {"single event, bench relay / two bare hand-offs",
                                "BM_RelayEvents/1", "BM_BareEvents/1", none, false},
                               {"stream of 1000, bench relay / batched hand-offs",
                                "BM_RelayEvents/1000", "BM_BatchedEvents/1000", none, false}});
}
