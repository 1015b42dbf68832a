// A service's own thread for the stand-ins of controller services: a call handed to it runs
// there, and the caller waits until it has returned. Calls run one at a time, in order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zyn::iface {

class ServiceThread {
public:
    ServiceThread() : mThread([this] { loop(); }) {}
    ~ServiceThread() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStopping = true;
        }
        mChanged.notify_all();
        mThread.join();
    }
    ServiceThread(const ServiceThread&) = delete;
    ServiceThread& operator=(const ServiceThread&) = delete;

    // Runs `call` on the service's thread and returns once it has returned. Called on the
    // service's thread itself (a delivery that causes another), it runs the call at once.
    void run(const std::function<void()>& call) {
        if (isServiceThread()) {
            call();
            return;
        }
        bool done = false;
        std::unique_lock<std::mutex> lock(mMutex);
        mCalls.push_back([&] {
            call();
            std::lock_guard<std::mutex> doneLock(mMutex);
            done = true;
            mChanged.notify_all();
        });
        mChanged.notify_all();
        mChanged.wait(lock, [&] { return done; });
    }

    bool isServiceThread() const { return std::this_thread::get_id() == mThread.get_id(); }

private:
    void loop() {
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            mChanged.wait(lock, [&] { return mStopping || !mCalls.empty(); });
            if (mCalls.empty()) {
                return;
            }
            std::function<void()> call = std::move(mCalls.front());
            mCalls.pop_front();
            lock.unlock();
            call();
            lock.lock();
        }
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<std::function<void()>> mCalls;
    bool mStopping = false;
    std::thread mThread;  // last: starts once the rest is built
};

}  // namespace zyn::iface
