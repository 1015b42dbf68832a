// The whole life cycle of the production module (its 18 parts) in the default scenario, in
// process: init, register, connect, the engine's connection reports and plug and play's events,
// the initialization, prepare, stop, disconnect and terminate, each phase confirmed and the
// platform settled after it and after each step (as the host program runs it), the engine
// answering every setting request at once. The stand-ins are set up anew before each run, outside
// the time measured. Traces at the controller's level (warnings only), captured, not printed.
#include <benchmark/benchmark.h>

#include <chrono>

#include "default_module.h"
#include "kel/testing.h"
#include "rounds.h"

namespace {

using Phase = bench::DefaultModule::Phase;

void BM_LifeCycle(benchmark::State& state) {
    kel::testing::setTraceLevel(1);
    kel::testing::Capture traces;
    static bench::DefaultModule* module = new bench::DefaultModule;  // the platform outlives it
    for (auto _ : state) {
        module->preparePlatform();
        traces.clear();
        const auto start = std::chrono::steady_clock::now();
        const bool done = module->phases(Phase::Init, Phase::Terminate);
        const auto end = std::chrono::steady_clock::now();
        if (!done || !module->initializationCompleted()) {
            state.SkipWithError("a phase was not confirmed, or the initialization not completed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

BENCHMARK(BM_LifeCycle)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::runInRounds(
        argc, argv, {},
        {{"life cycle of the production module, default scenario", "BM_LifeCycle", 2.0}});
}
