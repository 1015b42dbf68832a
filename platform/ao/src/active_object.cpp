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

// Process-wide bookkeeping of all active objects, for the test controls. The counts are atomics,
// so that a post and a finished job touch no process-wide lock; the mutex and the condition are
// used only while somebody waits in waitUntilIdle.
struct Activity {
    std::mutex mutex;
    std::condition_variable idle;
    std::atomic<std::size_t> pending{0};  // queued + running jobs over all objects
    std::atomic<std::uint64_t> posts{0};
    std::atomic<int> idleWaiters{0};  // threads inside waitUntilIdle
    std::size_t live = 0;             // under the mutex
};

Activity& activity() {
    static Activity* a = new Activity;  // outlives every worker thread
    return *a;
}

// `count` jobs are done (run or dropped). The one that brings the count to zero wakes the idle
// waiters, if there are any. Both sides use sequentially consistent operations: a waiter counts
// itself in before it reads `pending`, a finisher lowers `pending` before it reads the waiters,
// so at least one of them sees the other.
void jobsDone(std::size_t count) {
    Activity& a = activity();
    if (a.pending.fetch_sub(count) == count && a.idleWaiters.load() > 0) {
        std::lock_guard<std::mutex> al(a.mutex);  // orders the notify after the waiter's check
        a.idle.notify_all();
    }
}

void contractFailed(const char* text) {
    kel_sds_log(__FILE__, __LINE__, __func__, "AO", kel_sds_fatal(1, 11504, "%s", text));
    std::abort();
}

// The worker's state. The thread owns a reference, so the object may be released on its own
// worker thread (inside a job) without the thread touching freed memory.
//
// The hand-off: posters append to `queue` under `queueMutex` and signal the condition only when
// the worker sleeps on it. The worker takes the whole queue at once (a swap of two vectors that
// keep their capacity, so a steady stream allocates nothing) and runs the batch without the lock,
// checking `held` and `stopping` before each job.
struct Worker {
    std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::vector<Job> queue;
    bool sleeping = false;            // the worker waits on queueChanged (under queueMutex)
    std::atomic<bool> stopping{false};  // written under queueMutex
    std::atomic<bool> held{false};      // written under queueMutex
    std::thread::id threadId;
};

void run(std::shared_ptr<Worker> w) {
    std::vector<Job> batch;
    std::size_t next = 0;
    for (;;) {
        if (next == batch.size()) {
            batch.clear();
            next = 0;
            std::unique_lock<std::mutex> lock(w->queueMutex);
            while (!w->stopping.load(std::memory_order_relaxed) &&
                   (w->held.load(std::memory_order_relaxed) || w->queue.empty())) {
                w->sleeping = true;
                w->queueChanged.wait(lock);
                w->sleeping = false;
            }
            batch.swap(w->queue);
        }
        if (w->stopping.load(std::memory_order_acquire) ||
            w->held.load(std::memory_order_acquire)) {
            std::unique_lock<std::mutex> lock(w->queueMutex);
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
            jobsDone(dropped);
            return;
        }
        {
            Job job = std::move(batch[next]);
            ++next;
            job();
            // The job releases what it held (at the end of this scope) before it counts as done.
        }
        jobsDone(1);
    }
}

class ActiveObject final : public IActiveObject {
public:
    explicit ActiveObject(std::string name)
        : mName(std::move(name)), mWorker(std::make_shared<Worker>()) {
        {
            std::lock_guard<std::mutex> al(activity().mutex);
            ++activity().live;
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
        std::lock_guard<std::mutex> al(activity().mutex);
        --activity().live;
    }

    void post(Job job) override {
        // The job must not be empty: running it would raise the empty-function error far from
        // the caller.
        if (!job) {
            contractFailed("Empty job posted to an active object");
        }
        Activity& a = activity();
        a.pending.fetch_add(1);  // before the job can run, so that it is never counted late
        a.posts.fetch_add(1, std::memory_order_relaxed);
        bool wake;
        {
            std::lock_guard<std::mutex> lock(mWorker->queueMutex);
            mWorker->queue.push_back(std::move(job));
            wake = mWorker->sleeping;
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

bool waitUntilIdle(std::chrono::milliseconds timeout) {
    Activity& a = activity();
    std::unique_lock<std::mutex> lock(a.mutex);
    a.idleWaiters.fetch_add(1);
    const bool idle = a.idle.wait_for(lock, timeout, [&] { return a.pending.load() == 0; });
    a.idleWaiters.fetch_sub(1);
    return idle;
}

std::size_t pendingJobs() {
    return activity().pending.load();
}

std::uint64_t postCount() {
    return activity().posts.load();
}

std::size_t liveObjects() {
    std::lock_guard<std::mutex> lock(activity().mutex);
    return activity().live;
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
