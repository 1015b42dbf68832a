#include "timeservice/timeservice.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include "kel/trace.h"
#include "timeservice/testing.h"

namespace zyn::iface::timeservice {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void contractFailed(const char* text) {
    kel_sds_log(__FILE__, __LINE__, __func__, "TIMESERVICE", kel_sds_fatal(1, 11505, "%s", text));
    std::abort();
}

enum class Outcome { Timeout, Failed };

struct Timer {
    std::string name;
    std::uint32_t milliseconds;
    std::uint64_t dueAt;     // milliseconds on the current clock
    std::uint64_t sequence;  // start order, to keep equal due times in the order they were started
    std::shared_ptr<ITimeNotify> notify;
};

// A test control's request, served on the timer thread. It lives on the caller's stack; the
// caller waits until the timer thread marks it done.
struct Request {
    enum class Kind { Advance, Fire, Fail };
    Kind kind;
    std::uint32_t value;  // milliseconds for Advance, the timer id otherwise
    bool done = false;
    bool result = false;
};

// The one time service of the process, with its timer thread.
//
// Both clocks count milliseconds: the manual clock from 0 at the switch to it, the real clock
// from the service's creation on the steady clock. A real due time is rounded up to the next
// whole millisecond so that no timer expires early.
//
// Every notification is called on the timer thread with the mutex released, because notifies
// start and cancel timers. `mRunning` names the timer whose notification is running, so that a
// cancel on another thread can wait for it to end.
class TimeService final : public ITimeService {
public:
    TimeService() : mEpoch(Clock::now()) {
        std::thread thread([this] { run(); });
        mThreadId = thread.get_id();
        thread.detach();  // the service is never destroyed; the thread lives as long as the process
    }

    TimerId startTimer(const std::string& name, std::uint32_t milliseconds,
                       std::shared_ptr<ITimeNotify> notify, int flags) override {
        // A timer needs someone to tell: without a notify it could never report its outcome.
        if (!notify) {
            contractFailed("Timer started without a notify");
        }
        // No timer mode other than the plain one-shot exists.
        if (flags != 0) {
            contractFailed("Timer started with flags other than 0");
        }
        std::lock_guard<std::mutex> lock(mMutex);
        const TimerId id = nextIdLocked();
        const std::uint64_t now = mManual ? mManualNow : realNowLocked();
        mTimers[id] =
            Timer{name, milliseconds, now + milliseconds, mNextSequence++, std::move(notify)};
        mHistory.push_back(name);
        mChanged.notify_all();
        return id;
    }

    void cancelTimer(TimerId id) override {
        std::shared_ptr<ITimeNotify> dropped;  // released after the mutex: it may call us
        {
            std::unique_lock<std::mutex> lock(mMutex);
            auto it = mTimers.find(id);
            if (it != mTimers.end()) {
                dropped = std::move(it->second.notify);
                mTimers.erase(it);
                mChanged.notify_all();
            } else if (id != 0 && std::this_thread::get_id() != mThreadId) {
                // Its notification may be running now; once cancelTimer returns it must be over.
                // On the timer thread it is the caller's own stack, so there is nothing to wait
                // for.
                ++mCancelsWaiting;
                mChanged.notify_all();
                mChanged.wait(lock, [&] { return mRunning != id; });
                --mCancelsWaiting;
            }
        }
    }

    bool waitForWaitingCancels(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, timeout, [&] { return mCancelsWaiting >= count; });
    }

    std::uint64_t nowMilliseconds() override {
        std::lock_guard<std::mutex> lock(mMutex);
        return mManual ? mManualNow : realNowLocked();
    }

    // Every call, also one that keeps the mode, drops the pending timers and sets the manual
    // clock to 0.
    void useManualClock(bool manual) {
        std::map<TimerId, Timer> dropped;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            dropped.swap(mTimers);
            mManual = manual;
            mManualNow = 0;
            ++mGeneration;
            mChanged.notify_all();
        }
    }

    std::vector<testing::PendingTimer> pendingTimers() {
        std::vector<std::pair<std::uint64_t, testing::PendingTimer>> ordered;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            for (const auto& [id, timer] : mTimers) {
                ordered.push_back(
                    {timer.sequence, {id, timer.name, timer.milliseconds, timer.dueAt}});
            }
        }
        std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
            return std::tie(a.second.dueAt, a.first) < std::tie(b.second.dueAt, b.first);
        });
        std::vector<testing::PendingTimer> result;
        for (auto& entry : ordered) {
            result.push_back(std::move(entry.second));
        }
        return result;
    }

    bool serve(Request::Kind kind, std::uint32_t value) {
        // The request is served on the timer thread and waited for here: from the timer thread
        // itself it would wait for ever.
        if (std::this_thread::get_id() == mThreadId) {
            contractFailed("Manual clock control called from a timer notification");
        }
        Request request{kind, value};
        std::unique_lock<std::mutex> lock(mMutex);
        // Moving the clock forward means the manual clock; the real clock moves by itself.
        if (kind == Request::Kind::Advance && !mManual) {
            contractFailed("Manual clock advanced while the real clock is in use");
        }
        mRequests.push_back(&request);
        mChanged.notify_all();
        mChanged.wait(lock, [&] { return request.done; });
        return request.result;
    }

    std::vector<std::string> startedTimerNames() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mHistory;
    }

    void resetHistory() {
        std::lock_guard<std::mutex> lock(mMutex);
        mHistory.clear();
    }

private:
    // Unique among pending and running timers, never 0, also after the counter wraps.
    TimerId nextIdLocked() {
        TimerId id;
        do {
            id = mNextId++;
        } while (id == 0 || id == mRunning || mTimers.count(id) != 0);
        return id;
    }

    // The real clock's time for starting a timer, rounded up.
    std::uint64_t realNowLocked() const {
        const auto elapsed = Clock::now() - mEpoch;
        return static_cast<std::uint64_t>(
            std::chrono::ceil<std::chrono::milliseconds>(elapsed).count());
    }

    Clock::time_point realDueTime(const Timer& timer) const {
        return mEpoch + std::chrono::milliseconds(timer.dueAt);
    }

    // The pending timer due first (equal due times in start order), or end.
    std::map<TimerId, Timer>::iterator earliestLocked() {
        return std::min_element(mTimers.begin(), mTimers.end(), [](const auto& a, const auto& b) {
            return std::tie(a.second.dueAt, a.second.sequence) <
                   std::tie(b.second.dueAt, b.second.sequence);
        });
    }

    // Takes the timer out of the pending ones and calls its notification without the mutex;
    // releases the notify before the timer counts as finished.
    void expireLocked(std::unique_lock<std::mutex>& lock, std::map<TimerId, Timer>::iterator it,
                      Outcome outcome) {
        const TimerId id = it->first;
        std::shared_ptr<ITimeNotify> notify = std::move(it->second.notify);
        mTimers.erase(it);
        mRunning = id;
        lock.unlock();
        if (outcome == Outcome::Timeout) {
            notify->timeout();
        } else {
            notify->failed();
        }
        notify.reset();
        lock.lock();
        mRunning = 0;
        mChanged.notify_all();
    }

    void serveLocked(std::unique_lock<std::mutex>& lock, Request& request) {
        if (request.kind == Request::Kind::Advance) {
            // Timers started by the notifications count from the due time of the one that
            // started them, and expire in this call when they fall due within the window.
            const std::uint64_t generation = mGeneration;
            const std::uint64_t target = mManualNow + request.value;
            for (;;) {
                if (mGeneration != generation) {
                    return;  // the clock was switched meanwhile; its timers are gone
                }
                auto it = earliestLocked();
                if (it == mTimers.end() || it->second.dueAt > target) {
                    break;
                }
                mManualNow = std::max(mManualNow, it->second.dueAt);
                expireLocked(lock, it, Outcome::Timeout);
            }
            mManualNow = target;
            return;
        }
        auto it = mTimers.find(request.value);
        if (it == mTimers.end()) {
            return;
        }
        request.result = true;
        expireLocked(lock, it,
                     request.kind == Request::Kind::Fire ? Outcome::Timeout : Outcome::Failed);
    }

    void run() {
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            if (!mRequests.empty()) {
                Request* request = mRequests.front();
                mRequests.pop_front();
                serveLocked(lock, *request);
                request->done = true;
                mChanged.notify_all();
                continue;
            }
            auto it = mManual ? mTimers.end() : earliestLocked();
            if (it == mTimers.end()) {
                mChanged.wait(lock);
            } else if (realDueTime(it->second) <= Clock::now()) {
                expireLocked(lock, it, Outcome::Timeout);
            } else {
                mChanged.wait_until(lock, realDueTime(it->second));
            }
        }
    }

    const Clock::time_point mEpoch;
    std::thread::id mThreadId;

    // Guarded by mMutex, from here on.
    std::mutex mMutex;
    std::condition_variable mChanged;  // timers, requests, a finished notification
    std::map<TimerId, Timer> mTimers;  // pending timers only
    std::deque<Request*> mRequests;
    std::vector<std::string> mHistory;
    TimerId mNextId = 1;
    TimerId mRunning = 0;             // only the timer thread writes this
    std::size_t mCancelsWaiting = 0;  // cancels on other threads waiting for mRunning to end
    std::uint64_t mNextSequence = 0;
    bool mManual = false;
    std::uint64_t mManualNow = 0;
    std::uint64_t mGeneration = 0;  // counts clock switches
};

// The process's one time service. Leaked: its timer thread runs until the process ends, also
// through static destruction.
TimeService& theTimeService() {
    static TimeService* service = new TimeService;
    return *service;
}

}  // namespace

std::shared_ptr<ITimeService> ITimeService::GetTimeService() {
    static const std::shared_ptr<ITimeService> service(&theTimeService(), [](ITimeService*) {});
    return service;
}

namespace testing {

void useManualClock(bool manual) {
    theTimeService().useManualClock(manual);
}

std::vector<PendingTimer> pendingTimers() {
    return theTimeService().pendingTimers();
}

void advance(std::uint32_t milliseconds) {
    theTimeService().serve(Request::Kind::Advance, milliseconds);
}

bool fire(TimerId id) {
    return theTimeService().serve(Request::Kind::Fire, id);
}

bool failTimer(TimerId id) {
    return theTimeService().serve(Request::Kind::Fail, id);
}

std::vector<std::string> startedTimerNames() {
    return theTimeService().startedTimerNames();
}

void resetHistory() {
    theTimeService().resetHistory();
}

bool waitForWaitingCancels(std::size_t count, std::chrono::milliseconds timeout) {
    return theTimeService().waitForWaitingCancels(count, timeout);
}

}  // namespace testing
}  // namespace zyn::iface::timeservice
