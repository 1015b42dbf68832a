// Holds a thread inside a handler until the test opens the gate: what is queued behind that
// thread meanwhile stays queued.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zyn::test_support {

class Gate {
public:
    // Called by the held thread: says it has entered, then waits until open.
    void pass() {
        std::unique_lock<std::mutex> lock(mMutex);
        mEntered = true;
        mChanged.notify_all();
        mChanged.wait(lock, [&] { return mOpen; });
    }
    // False when no thread entered within ten seconds.
    bool waitEntered() {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mEntered; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mEntered = false;
    bool mOpen = false;
};

}  // namespace zyn::test_support
