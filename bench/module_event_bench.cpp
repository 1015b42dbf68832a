// The module's own cost per engine event. An event injected into the simulated engine travels as
// in the module: the engine library's delivery thread hands it to a part, the part re-posts it
// to the active object, and there it calls the printer-status hub's client interface, which
// tells a registered status client. Beside it, the same work through two bare
// mutex-and-condition-variable hand-offs between three threads: the benchmark thread builds the
// message, a first thread passes it on, a second decodes it and tells the same kind of client.
// Single events and a stream of 1000 back to back; the ratios are printed at the end.
//
// No part relays an engine event to the hub's client interface today (plug and play only posts
// its scanner flag), so the relay below is a bench-local part built on the part base: it
// subscribes one sub-unit, re-posts to the active object and calls the hub, as a part does.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connector/testing.h"
#include "countdown.h"
#include "frame/sornresulthelpers.h"
#include "frame/watchersornpart.h"
#include "hub/printerstatus.h"
#include "kel/testing.h"
#include "module/sorn.h"
#include "ratio_reporter.h"
#include "sorni/engine.h"
#include "sorni/message.h"
#include "testkit/settle.h"

namespace zyn::tamsel::pelk_davix::bench_module {
namespace {

namespace sim = zyn::iface::sorni::sim;
using Message = std::shared_ptr<sorni::IMessage>;

constexpr std::uint32_t kBenchUnit = 0x7F0;  // a sub-unit no module part subscribes

// Counts the notifications of one run; the last one wakes the benchmark thread.
using Done = bench::Countdown;

// The status client at the end of either path.
class CountingClient : public IPrinterStatusClient {
public:
    explicit CountingClient(Done& done) : mDone(done) {}
    void firstCountNotice(int count) override {
        mLast = count;
        mDone.arrive();
    }
    int last() const { return mLast; }

private:
    Done& mDone;
    int mLast = 0;
};

// ---- The module's path.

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
    {&EventRelay::eventCount, kBenchUnit, kBenchUnit},
};

class BenchSorn : public Sorn {
public:
    BenchSorn() : Sorn(NoCommonParts{}) {
        addPart<PrinterStatus>();
        addPart<EventRelay>();
    }
};

// The module, connected, with one status client. Made once and never destroyed: the platform's
// threads may still run at exit.
struct Module {
    Done done;
    std::shared_ptr<CountingClient> client = std::make_shared<CountingClient>(done);
    std::shared_ptr<BenchSorn> sorn;

    Module() {
        kel::testing::setTraceLevel(1);  // the controller's default: warnings only
        sim::Engine::instance().reset();
        connector_testing::reset();
        sorn = std::make_shared<BenchSorn>();
        sorn->connectModule([] {});
        zyn::testkit::settle();
        auto hub = std::dynamic_pointer_cast<PrinterStatus>(sorn->get(part_name::PrinterStatus));
        hub->registerClient("bench", client);
        zyn::testkit::settle();
    }
};

Module& module() {
    static Module* m = new Module;
    return *m;
}

void BM_ModuleEvents(benchmark::State& state) {
    Module& m = module();
    sim::Engine& engine = sim::Engine::instance();
    const std::int64_t count = state.range(0);
    const sim::Bytes payload = sim::words({42, 0});
    for (auto _ : state) {
        m.done.start(count);
        for (std::int64_t i = 0; i < count; ++i) {
            engine.injectEvent(kBenchUnit, payload);
        }
        m.done.wait();
    }
    if (m.client->last() != 42) {
        state.SkipWithError("the client heard a wrong count");
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// ---- Two bare hand-offs.

using BareMessage = sim::TestMessage;

// One mutex, one condition variable, one queue: push, notify; wait, pop one.
class HandOff {
public:
    void push(Message message) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mQueue.push_back(std::move(message));
        }
        mChanged.notify_one();
    }
    // Empty once stopped.
    Message pop() {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return mStopped || !mQueue.empty(); });
        if (mQueue.empty()) {
            return nullptr;
        }
        Message message = std::move(mQueue.front());
        mQueue.pop_front();
        return message;
    }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStopped = true;
        }
        mChanged.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<Message> mQueue;
    bool mStopped = false;
};

class BarePipeline {
public:
    explicit BarePipeline(IPrinterStatusClient& client) : mClient(client) {
        mFirst = std::thread([this] {
            while (Message message = mToFirst.pop()) {
                mToSecond.push(std::move(message));
            }
        });
        mSecond = std::thread([this] {
            while (Message message = mToSecond.pop()) {
                std::uint32_t size = 0;
                const sorni::Payload& data = message->getData(size);
                mClient.firstCountNotice(static_cast<int>(data[0] & 0xFFFF));
            }
        });
    }
    ~BarePipeline() {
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

void BM_BareEvents(benchmark::State& state) {
    Done done;
    CountingClient client(done);
    BarePipeline pipeline(client);
    const std::int64_t count = state.range(0);
    const sim::Bytes payload = sim::words({42, 0});
    for (auto _ : state) {
        done.start(count);
        for (std::int64_t i = 0; i < count; ++i) {
            pipeline.inject(kBenchUnit, payload);
        }
        done.wait();
    }
    if (client.last() != 42) {
        state.SkipWithError("the client heard a wrong count");
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// The benchmark thread blocks while the others work: real time is the measure.
BENCHMARK(BM_BareEvents)->Arg(1)->Arg(1000)->UseRealTime()->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(BM_ModuleEvents)
    ->Arg(1)
    ->Arg(1000)
    ->UseRealTime()
    ->Repetitions(5)
    ->DisplayAggregatesOnly();

}  // namespace
}  // namespace zyn::tamsel::pelk_davix::bench_module

int main(int argc, char** argv) {
    return bench::runWithRatios(argc, argv,
                                {{"single event: module / bare hand-offs", "BM_ModuleEvents/1",
                                  "BM_BareEvents/1", 1.5, false},
                                 {"stream of 1000: module / bare hand-offs", "BM_ModuleEvents/1000",
                                  "BM_BareEvents/1000", 2.0, false}});
}
