#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "ao/active_object.h"
#include "ao/testing.h"
#include "kel/trace.h"

namespace zyn::iface::ao {
namespace {

void contractFailed(const char* text) {
    kel_sds_log(__FILE__, __LINE__, __func__, "AO", kel_sds_fatal(1, 11504, "%s", text));
    std::abort();
}

// The worker's state. The thread owns a reference, so the object may be released on its own
// worker thread (inside a job) without the thread touching freed memory.
//
// The hand-off: posters append to `queue` under `queueMutex` and signal the condition only when
// the worker sleeps on it, and only the first of them: it clears `sleeping` as it wakes the worker.
// The worker takes the whole queue at once (a swap of two vectors that keep their capacity, so a
// steady stream allocates nothing) and runs the batch without the lock, checking `held` and
// `stopping` before each job.
//
// What the test controls need (jobs posted and done, to tell when every queue is idle) is counted
// where the hand-off holds the queue's lock anyway: a post counts itself, and the worker adds the
// jobs it ran when it comes back for the next batch. Nothing on the way is shared between
// objects; the worker looks at the process-wide registry only when it runs out of work, and
// tells it only when a test waits.
struct Worker {
    // Posters and the worker, under queueMutex.
    alignas(64) std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::vector<Job> queue;
    bool sleeping = false;     // the worker waits on queueChanged, and nobody woke it yet
    std::uint64_t posted = 0;  // every job ever queued
    std::uint64_t done = 0;    // of those, run (and released) or dropped

    // Written rarely (a hold, the end), read by the worker before every job: on a line of their
    // own, so that posters writing the queue do not move it away from the worker.
    alignas(64) std::atomic<bool> stopping{false};  // written under queueMutex
    std::atomic<bool> held{false};                  // written under queueMutex
    std::thread::id threadId;
};

// Every worker whose thread still runs, for the test controls; created with the first object.
// Only object creation, a worker's end, a worker that runs out of work while a test waits, and
// the test controls themselves take its mutex. The lock order is the registry's mutex before a
// worker's queueMutex; a worker never takes the registry's mutex while it holds its own.
struct Registry {
    std::mutex mutex;
    std::condition_variable idle;  // a worker ran out of work or ended
    std::vector<std::shared_ptr<Worker>> workers;
    std::uint64_t retiredPosts = 0;  // posts of the workers that ended
    std::size_t live = 0;            // objects not yet destroyed
    // Threads inside waitUntilIdle. Written under the mutex; a worker reads it under its own
    // queueMutex, which a waiter takes (after counting itself in) to look at that worker, so
    // either the waiter sees the worker idle or the worker sees the waiter.
    std::atomic<int> idleWaiters{0};
};

Registry& registry() {
    static Registry* r = new Registry;  // outlives every worker thread
    return *r;
}

// Wakes the threads in waitUntilIdle to look again. Without the worker's queueMutex.
void tellIdleWaiters() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);  // orders the notify after a waiter's look
    r.idle.notify_all();
}

// The worker's thread ends: its counts join the retired ones.
void retire(const std::shared_ptr<Worker>& w) {
    std::uint64_t posted;
    {
        std::lock_guard<std::mutex> lock(w->queueMutex);
        posted = w->posted;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.workers.erase(std::find(r.workers.begin(), r.workers.end(), w));
    r.retiredPosts += posted;
    r.idle.notify_all();
}

void run(std::shared_ptr<Worker> w) {
    std::vector<Job> batch;
    std::size_t next = 0;
    std::uint64_t ran = 0;  // jobs run since `done` was brought up to date
    bool toldIdle = false;  // told the registry about this stretch without work
    for (;;) {
        if (next == batch.size()) {
            batch.clear();
            next = 0;
            std::unique_lock<std::mutex> lock(w->queueMutex);
            w->done += ran;
            ran = 0;
            while (!w->stopping.load(std::memory_order_relaxed) &&
                   (w->held.load(std::memory_order_relaxed) || w->queue.empty())) {
                if (w->queue.empty() && !toldIdle &&
                    registry().idleWaiters.load(std::memory_order_relaxed) > 0) {
                    toldIdle = true;
                    lock.unlock();
                    tellIdleWaiters();
                    lock.lock();
                    continue;
                }
                w->sleeping = true;
                w->queueChanged.wait(lock);
            }
            w->sleeping = false;
            batch.swap(w->queue);
            toldIdle = false;
        }
        if (w->stopping.load(std::memory_order_acquire) ||
            w->held.load(std::memory_order_acquire)) {
            std::unique_lock<std::mutex> lock(w->queueMutex);
            w->done += ran;
            ran = 0;
            if (!w->stopping.load(std::memory_order_relaxed)) {
                // Held: the rest of the batch goes back to the front of the queue, in order.
                w->queue.insert(w->queue.begin(), std::make_move_iterator(batch.begin() + next),
                                std::make_move_iterator(batch.end()));
                batch.clear();
                next = 0;
                continue;
            }
            std::vector<Job> rest;
            rest.swap(w->queue);
            lock.unlock();
            const std::size_t dropped = rest.size() + (batch.size() - next);
            // Dropped jobs release what they hold, outside the queue lock.
            rest.clear();
            batch.clear();
            {
                std::lock_guard<std::mutex> relock(w->queueMutex);
                w->done += dropped;
            }
            retire(w);
            return;
        }
        Job& job = batch[next];
        ++next;
        job();
        job.reset();  // the job releases what it held before it counts as done
        ++ran;
    }
}

class ActiveObject final : public IActiveObject {
public:
    explicit ActiveObject(std::string name)
        : mName(std::move(name)), mWorker(std::make_shared<Worker>()) {
        {
            Registry& r = registry();
            std::lock_guard<std::mutex> lock(r.mutex);
            ++r.live;
            r.workers.push_back(mWorker);
        }
        std::lock_guard<std::mutex> lock(mWorker->queueMutex);
        mThread = std::thread(run, mWorker);
        mWorker->threadId = mThread.get_id();
    }

    ~ActiveObject() override {
        {
            std::lock_guard<std::mutex> lock(mWorker->queueMutex);
            mWorker->stopping.store(true, std::memory_order_release);
        }
        mWorker->queueChanged.notify_all();
        if (std::this_thread::get_id() == mThread.get_id()) {
            mThread.detach();  // released from inside one of its own jobs
        } else {
            mThread.join();
        }
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        --r.live;
    }

    void post(Job job) override {
        // The job must not be empty: running it would raise the empty-function error far from
        // the caller.
        if (!job) {
            contractFailed("Empty job posted to an active object");
        }
        bool wake;
        {
            std::lock_guard<std::mutex> lock(mWorker->queueMutex);
            mWorker->queue.push_back(std::move(job));
            ++mWorker->posted;
            // One wake-up is enough: posts that follow it before the worker runs do not repeat it.
            wake = mWorker->sleeping;
            mWorker->sleeping = false;
        }
        if (wake) {
            mWorker->queueChanged.notify_one();  // only the worker waits on it
        }
    }

    bool isActiveObjectThread() const override {
        return std::this_thread::get_id() == mWorker->threadId;
    }

    bool isLocked() const override { return mOwner.load() == std::this_thread::get_id(); }

    void lock() override {
        // The lock is not recursive: taking it twice on one thread would deadlock.
        if (isLocked()) {
            contractFailed("Active object lock taken twice by one thread");
        }
        mLock.lock();
        mOwner.store(std::this_thread::get_id());
    }

    void unlock() override {
        if (!isLocked()) {
            contractFailed("Active object lock released by a thread that does not hold it");
        }
        mOwner.store(std::thread::id());
        mLock.unlock();
    }

    void wait() override {
        waitOnce("Active object wait without its lock",
                 [this](std::unique_lock<std::mutex>& lock) { mCondition.wait(lock); });
    }

    bool waitUntil(std::chrono::steady_clock::time_point deadline) override {
        bool expired = false;
        waitOnce("Active object wait without its lock", [&](std::unique_lock<std::mutex>& lock) {
            const std::uint64_t expiry = expiries();
            expired = mCondition.wait_until(lock, deadline) == std::cv_status::timeout ||
                      expiries() != expiry;
        });
        return !expired;
    }

    void notify() override { mCondition.notify_all(); }

    const std::string& getName() const override { return mName; }

    std::size_t waiting() {
        std::lock_guard<std::mutex> lock(mWaitMutex);
        return mWaiting;
    }

    bool waitUntilWaiting(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mWaitMutex);
        return mWaitChanged.wait_for(lock, timeout, [&] { return mWaiting >= count; });
    }

    // Bounded waits that are under way end as timed out. Taking the object's lock first means
    // every counted waiter is inside the condition's wait, so none misses the wake-up.
    void expireWaits() {
        std::lock_guard<std::mutex> objectLock(mLock);
        {
            std::lock_guard<std::mutex> lock(mWaitMutex);
            ++mExpiries;
        }
        mCondition.notify_all();
    }

    void setHeld(bool held) {
        {
            std::lock_guard<std::mutex> lock(mWorker->queueMutex);
            mWorker->held.store(held, std::memory_order_release);
        }
        mWorker->queueChanged.notify_all();
    }

private:
    // One wait with the object's lock held by the caller: the lock is released while `waitFor`
    // waits on the condition and held again afterwards. The waiter is counted for the test
    // controls meanwhile.
    template <typename WaitFor>
    void waitOnce(const char* contractText, WaitFor waitFor) {
        // Only the thread that holds the lock may wait on it.
        if (!isLocked()) {
            contractFailed(contractText);
        }
        std::unique_lock<std::mutex> lock(mLock, std::adopt_lock);
        mOwner.store(std::thread::id());
        countWaiter(+1);
        waitFor(lock);
        countWaiter(-1);
        mOwner.store(std::this_thread::get_id());
        lock.release();
    }

    void countWaiter(int change) {
        {
            std::lock_guard<std::mutex> lock(mWaitMutex);
            mWaiting = static_cast<std::size_t>(static_cast<long>(mWaiting) + change);
        }
        mWaitChanged.notify_all();
    }

    std::uint64_t expiries() {
        std::lock_guard<std::mutex> lock(mWaitMutex);
        return mExpiries;
    }

    const std::string mName;
    std::shared_ptr<Worker> mWorker;
    std::thread mThread;
    std::mutex mLock;
    std::condition_variable mCondition;
    std::atomic<std::thread::id> mOwner{};
    // Test controls' view of the waiters; taken after mLock, never before it.
    std::mutex mWaitMutex;
    std::condition_variable mWaitChanged;
    std::size_t mWaiting = 0;
    std::uint64_t mExpiries = 0;
};

class ObjectFactory final : public IObjectFactory {
public:
    std::shared_ptr<IActiveObject> createActiveObject(const std::string& name) override {
        return std::make_shared<ActiveObject>(name);
    }
};

}  // namespace

std::shared_ptr<IObjectFactory> IObjectFactory::GetObjectFactory() {
    static const std::shared_ptr<IObjectFactory> factory = std::make_shared<ObjectFactory>();
    return factory;
}

namespace testing {

namespace {

// Jobs queued or running on the workers that still run. Under the registry's mutex.
std::size_t pendingLocked(const Registry& r) {
    std::uint64_t pending = 0;
    for (const auto& w : r.workers) {
        std::lock_guard<std::mutex> lock(w->queueMutex);
        pending += w->posted - w->done;
    }
    return static_cast<std::size_t>(pending);
}

}  // namespace

bool waitUntilIdle(std::chrono::milliseconds timeout) {
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    r.idleWaiters.fetch_add(1);
    const bool idle = r.idle.wait_for(lock, timeout, [&] { return pendingLocked(r) == 0; });
    r.idleWaiters.fetch_sub(1);
    return idle;
}

std::size_t pendingJobs() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return pendingLocked(r);
}

std::uint64_t postCount() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::uint64_t posts = r.retiredPosts;
    for (const auto& w : r.workers) {
        std::lock_guard<std::mutex> workerLock(w->queueMutex);
        posts += w->posted;
    }
    return posts;
}

std::size_t liveObjects() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.live;
}

namespace {

ActiveObject& implementation(const std::shared_ptr<IActiveObject>& object, const char* control) {
    auto* impl = dynamic_cast<ActiveObject*>(object.get());
    // The controls work only on objects this library made.
    if (impl == nullptr) {
        contractFailed(control);
    }
    return *impl;
}

}  // namespace

std::size_t waitingThreads(const std::shared_ptr<IActiveObject>& object) {
    return implementation(object, "waitingThreads needs an object of this library").waiting();
}

bool waitUntilWaiting(const std::shared_ptr<IActiveObject>& object, std::size_t count,
                      std::chrono::milliseconds timeout) {
    return implementation(object, "waitUntilWaiting needs an object of this library")
        .waitUntilWaiting(count, timeout);
}

void expireWaits(const std::shared_ptr<IActiveObject>& object) {
    implementation(object, "expireWaits needs an object of this library").expireWaits();
}

Hold::Hold(const std::shared_ptr<IActiveObject>& object) : mObject(object), mHeld(true) {
    implementation(mObject, "Hold needs an object of this library").setHeld(true);
}

Hold::~Hold() {
    release();
}

void Hold::release() {
    if (mHeld) {
        mHeld = false;
        static_cast<ActiveObject*>(mObject.get())->setHeld(false);
    }
}

}  // namespace testing
}  // namespace zyn::iface::ao
