// Counts the arrivals of one run; the last one wakes the thread that waits. Only one thread
// arrives while a run is under way; start() is ordered before the run's first arrival by the
// hand-off that carries the run's work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace bench {

class Countdown {
public:
    void start(std::int64_t expected) {
        mExpected = expected;
        mArrived = 0;
        std::lock_guard<std::mutex> lock(mMutex);
        mDone = false;
    }

    void arrive() {
        if (++mArrived == mExpected) {
            // Notified under the lock: once the waiter sees mDone it may destroy the countdown.
            std::lock_guard<std::mutex> lock(mMutex);
            mDone = true;
            mChanged.notify_one();
        }
    }

    void wait() {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return mDone; });
    }

    // As wait(), but false when `timeout` passed first (the run is broken: an arrival is missing).
    bool waitFor(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, timeout, [this] { return mDone; });
    }

private:
    std::int64_t mExpected = 0;
    std::int64_t mArrived = 0;
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mDone = false;
};

}  // namespace bench
