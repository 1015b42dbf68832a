// Jobs posted from the benchmark thread and run on one worker thread: our active object against a
// Boost.Asio io_context run by one thread, and against a minimal batch queue of the active
// object's own design (a mutex, a vector swapped out whole by the worker, a wake-up only when the
// worker sleeps) that does nothing else: no hold, no test bookkeeping, no thread checks. That
// queue is what the active object costs at least; the ratio to it shows what the rest costs.
// Throughput posts a batch and waits until its last job has run (from the benchmark thread, or
// shared out among four producer threads); latency posts one job at a time and measures, inside
// the job, the time since the post. The ratios are printed at the end (bench/rounds.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "ao/active_object.h"
#include "countdown.h"
#include "hand_offs.h"
#include "rounds.h"

namespace {

using Clock = std::chrono::steady_clock;

// The jobs of one batch count themselves; the last one wakes the poster.
using Batch = bench::Countdown;

class ActiveObjectExecutor {
public:
    ActiveObjectExecutor()
        : mObject(zyn::iface::ao::IObjectFactory::GetObjectFactory()->createActiveObject("bench")) {
    }

    template <class F>
    void post(F job) {
        mObject->post(zyn::iface::ao::Job(std::move(job)));
    }

private:
    std::shared_ptr<zyn::iface::ao::IActiveObject> mObject;
};

// The active object's hand-off and nothing else, with std::function jobs.
class MinimalBatchQueue {
public:
    MinimalBatchQueue()
        : mThread([this] {
              std::vector<std::function<void()>> batch;
              while (mQueue.take(batch)) {
                  for (auto& job : batch) {
                      job();
                  }
                  batch.clear();
              }
          }) {}

    ~MinimalBatchQueue() {
        mQueue.stop();
        mThread.join();
    }

    template <class F>
    void post(F job) {
        mQueue.push(std::move(job));
    }

private:
    bench::BatchedHandOff<std::function<void()>> mQueue;
    std::thread mThread;
};

class AsioExecutor {
public:
    AsioExecutor()
        : mGuard(boost::asio::make_work_guard(mContext)), mThread([this] { mContext.run(); }) {}

    ~AsioExecutor() {
        mGuard.reset();
        mThread.join();
    }

    template <class F>
    void post(F job) {
        boost::asio::post(mContext, std::move(job));
    }

private:
    boost::asio::io_context mContext;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> mGuard;
    std::thread mThread;
};

template <class Executor>
void postThroughput(benchmark::State& state) {
    Executor executor;
    Batch batch;
    const std::int64_t size = state.range(0);
    for (auto _ : state) {
        batch.start(size);
        for (std::int64_t i = 0; i < size; ++i) {
            executor.post([&batch] { batch.arrive(); });
        }
        batch.wait();
    }
    state.SetItemsProcessed(state.iterations() * size);
}

// Producer threads that post their share of a batch when told to, all at once.
class Producers {
public:
    template <class Post>
    Producers(int count, Post post) {
        for (int i = 0; i < count; ++i) {
            mThreads.emplace_back([this, post] {
                std::uint64_t seen = 0;
                for (;;) {
                    std::int64_t share;
                    {
                        std::unique_lock<std::mutex> lock(mMutex);
                        mChanged.wait(lock, [&] { return mStopping || mRound != seen; });
                        if (mStopping) {
                            return;
                        }
                        seen = mRound;
                        share = mShare;
                    }
                    for (std::int64_t j = 0; j < share; ++j) {
                        post();
                    }
                }
            });
        }
    }
    ~Producers() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStopping = true;
        }
        mChanged.notify_all();
        for (auto& t : mThreads) {
            t.join();
        }
    }
    // Every producer posts `share` jobs.
    void go(std::int64_t share) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mShare = share;
            ++mRound;
        }
        mChanged.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::uint64_t mRound = 0;
    std::int64_t mShare = 0;
    bool mStopping = false;
    std::vector<std::thread> mThreads;
};

template <class Executor>
void postThroughputFourProducers(benchmark::State& state) {
    constexpr int kProducers = 4;
    Executor executor;
    Batch batch;
    const std::int64_t size = state.range(0);
    Producers producers(kProducers, [&] { executor.post([&batch] { batch.arrive(); }); });
    for (auto _ : state) {
        batch.start(size);
        producers.go(size / kProducers);
        batch.wait();
    }
    state.SetItemsProcessed(state.iterations() * size);
}

// Nearest-rank percentile of sorted samples.
double percentile(const std::vector<double>& sorted, double fraction) {
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1));
    return sorted[index];
}

template <class Executor>
void postToRunLatency(benchmark::State& state) {
    Executor executor;
    Batch batch;
    std::vector<double> microseconds;  // written by the worker, read after its batch has run
    for (auto _ : state) {
        batch.start(1);
        const Clock::time_point postedAt = Clock::now();
        executor.post([&batch, &microseconds, postedAt] {
            const auto ranAt = Clock::now();
            microseconds.push_back(
                std::chrono::duration<double, std::micro>(ranAt - postedAt).count());
            batch.arrive();
        });
        batch.wait();
    }
    if (microseconds.empty()) {
        return;
    }
    std::sort(microseconds.begin(), microseconds.end());
    double sum = 0;
    for (double us : microseconds) {
        sum += us;
    }
    state.counters["mean_us"] = sum / static_cast<double>(microseconds.size());
    state.counters["p50_us"] = percentile(microseconds, 0.50);
    state.counters["p99_us"] = percentile(microseconds, 0.99);
}

// The poster blocks while the worker runs, so real time is the measure, not CPU time.
BENCHMARK_TEMPLATE(postThroughput, ActiveObjectExecutor)->Arg(10000)->UseRealTime();
BENCHMARK_TEMPLATE(postThroughput, MinimalBatchQueue)->Arg(10000)->UseRealTime();
BENCHMARK_TEMPLATE(postThroughput, AsioExecutor)->Arg(10000)->UseRealTime();
BENCHMARK_TEMPLATE(postThroughputFourProducers, ActiveObjectExecutor)->Arg(10000)->UseRealTime();
BENCHMARK_TEMPLATE(postThroughputFourProducers, MinimalBatchQueue)->Arg(10000)->UseRealTime();
BENCHMARK_TEMPLATE(postThroughputFourProducers, AsioExecutor)->Arg(10000)->UseRealTime();
BENCHMARK_TEMPLATE(postToRunLatency, ActiveObjectExecutor)->UseRealTime();
BENCHMARK_TEMPLATE(postToRunLatency, MinimalBatchQueue)->UseRealTime();
BENCHMARK_TEMPLATE(postToRunLatency, AsioExecutor)->UseRealTime();

}  // namespace

// Each ratio is the other side's time over the active object's: above 1.0 the active object is
// faster. The minimal queue does less, so 0.9 is the bar there.
int main(int argc, char** argv) {
    const std::string ao = "<ActiveObjectExecutor>";
    const std::string minimal = "<MinimalBatchQueue>";
    const std::string asio = "<AsioExecutor>";
    const std::string one = "postThroughput";
    const std::string four = "postThroughputFourProducers";
    return bench::runInRounds(argc, argv,
                              {{"one producer, 10000 jobs: minimal batch queue / active object",
                                one + minimal + "/10000", one + ao + "/10000", 0.9, true},
                               {"four producers, 10000 jobs: minimal batch queue / active object",
                                four + minimal + "/10000", four + ao + "/10000", 0.9, true},
                               {"one producer, 10000 jobs: asio / active object",
                                one + asio + "/10000", one + ao + "/10000", 1.0, true},
                               {"four producers, 10000 jobs: asio / active object",
                                four + asio + "/10000", four + ao + "/10000", 1.0, true},
                               {"post-to-run latency: minimal batch queue / active object",
                                "postToRunLatency" + minimal, "postToRunLatency" + ao, 0.9, true}});
}
