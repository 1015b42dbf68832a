#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "ao/active_object.h"
#include "ao/testing.h"
#include "kel/trace.h"

namespace zyn::iface::ao {
namespace {

// Process-wide bookkeeping of all active objects, for the idle test control.
struct Activity {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t pending = 0;  // queued + running jobs over all objects
    std::uint64_t posts = 0;
    std::size_t live = 0;
};

Activity& activity() {
    static Activity* a = new Activity;  // outlives every worker thread
    return *a;
}

void contractFailed(const char* text) {
    kel_sds_log(__FILE__, __LINE__, __func__, "AO", kel_sds_fatal(1, 11504, "%s", text));
    std::abort();
}

// The worker's state. The thread owns a reference, so the object may be released on its own
// worker thread (inside a job) without the thread touching freed memory.
struct Worker {
    std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::deque<Job> queue;
    bool stopping = false;
    bool held = false;
    std::thread::id threadId;
};

void run(std::shared_ptr<Worker> w) {
    Activity& a = activity();
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(w->queueMutex);
            w->queueChanged.wait(lock,
                                 [&] { return w->stopping || (!w->held && !w->queue.empty()); });
            if (w->stopping) {
                const std::size_t dropped = w->queue.size();
                std::deque<Job> rest;
                rest.swap(w->queue);
                lock.unlock();
                rest.clear();  // dropped jobs release what they hold, outside the queue lock
                std::lock_guard<std::mutex> al(a.mutex);
                a.pending -= dropped;
                a.idle.notify_all();
                return;
            }
            job = std::move(w->queue.front());
            w->queue.pop_front();
        }
        job();
        job.clear();  // release what the job held before it counts as done
        std::lock_guard<std::mutex> al(a.mutex);
        --a.pending;
        a.idle.notify_all();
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
            mWorker->stopping = true;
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
        if (job.empty()) {
            contractFailed("Empty job posted to an active object");
        }
        {
            Activity& a = activity();
            std::lock_guard<std::mutex> al(a.mutex);
            ++a.pending;
            ++a.posts;
        }
        {
            std::lock_guard<std::mutex> lock(mWorker->queueMutex);
            mWorker->queue.push_back(std::move(job));
        }
        mWorker->queueChanged.notify_all();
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
        if (!isLocked()) {
            contractFailed("Active object wait without its lock");
        }
        std::unique_lock<std::mutex> lock(mLock, std::adopt_lock);
        mOwner.store(std::thread::id());
        mCondition.wait(lock);
        mOwner.store(std::this_thread::get_id());
        lock.release();
    }

    void notify() override { mCondition.notify_all(); }

    const std::string& getName() const override { return mName; }

    void setHeld(bool held) {
        {
            std::lock_guard<std::mutex> lock(mWorker->queueMutex);
            mWorker->held = held;
        }
        mWorker->queueChanged.notify_all();
    }

private:
    const std::string mName;
    std::shared_ptr<Worker> mWorker;
    std::thread mThread;
    std::mutex mLock;
    std::condition_variable mCondition;
    std::atomic<std::thread::id> mOwner{};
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
    return a.idle.wait_for(lock, timeout, [&] { return a.pending == 0; });
}

std::size_t pendingJobs() {
    std::lock_guard<std::mutex> lock(activity().mutex);
    return activity().pending;
}

std::uint64_t postCount() {
    std::lock_guard<std::mutex> lock(activity().mutex);
    return activity().posts;
}

std::size_t liveObjects() {
    std::lock_guard<std::mutex> lock(activity().mutex);
    return activity().live;
}

Hold::Hold(const std::shared_ptr<IActiveObject>& object) : mObject(object), mHeld(true) {
    auto* impl = dynamic_cast<ActiveObject*>(mObject.get());
    if (impl == nullptr) {
        contractFailed("Hold needs an object of this library");
    }
    impl->setHeld(true);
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
