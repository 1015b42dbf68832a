// The hand-offs the baselines are made of: one thread pushes items, another takes them.
// BareHandOff is the plainest one (a mutex, a condition variable and a queue; a notify per push,
// one item per wake-up). BatchedHandOff is the active object's own design and nothing else:
// pushers wake the consumer only when it sleeps, and only the first of them; the consumer takes
// the whole queue at once (two vectors swapped, which keep their capacity).
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace bench {

class HandOffBase {
public:
    // Wakes the consumer for good: take() returns what is left, then false.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStopped = true;
        }
        mChanged.notify_all();
    }

protected:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mStopped = false;
};

template <typename T>
class BareHandOff : public HandOffBase {
public:
    void push(T item) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mQueue.push_back(std::move(item));
        }
        mChanged.notify_one();
    }
    // Appends the oldest item to `out`; false once stopped with nothing left.
    bool take(std::vector<T>& out) {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return mStopped || !mQueue.empty(); });
        if (mQueue.empty()) {
            return false;
        }
        out.push_back(std::move(mQueue.front()));
        mQueue.pop_front();
        return true;
    }

private:
    std::deque<T> mQueue;
};

template <typename T>
class BatchedHandOff : public HandOffBase {
public:
    void push(T item) {
        bool wake;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mQueue.push_back(std::move(item));
            wake = mSleeping;
            mSleeping = false;
        }
        if (wake) {
            mChanged.notify_one();
        }
    }
    // Takes every item queued into the empty `out`; false once stopped with nothing left.
    bool take(std::vector<T>& out) {
        std::unique_lock<std::mutex> lock(mMutex);
        while (!mStopped && mQueue.empty()) {
            mSleeping = true;
            mChanged.wait(lock);
        }
        mSleeping = false;
        if (mQueue.empty()) {
            return false;
        }
        out.swap(mQueue);
        return true;
    }

private:
    std::vector<T> mQueue;
    bool mSleeping = false;  // the consumer waits, and nobody woke it yet
};

}  // namespace bench
