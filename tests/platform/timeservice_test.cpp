#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "timeservice/testing.h"
#include "timeservice/timeservice.h"

namespace {

namespace ts = zyn::iface::timeservice;
namespace tst = zyn::iface::timeservice::testing;
using namespace std::chrono_literals;

// Notifications in the order they arrived, over every notify of a test, each with its thread.
class Journal {
public:
    struct Entry {
        std::string text;  // "<timer>:timeout" or "<timer>:failed"
        std::thread::id thread;
    };

    // Notifies under the lock: a waiter that sees the entry may end the test and destroy this.
    void add(const std::string& text) {
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries.push_back({text, std::this_thread::get_id()});
        mChanged.notify_all();
    }

    std::vector<std::string> texts() const {
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<std::string> result;
        for (const auto& e : mEntries) {
            result.push_back(e.text);
        }
        return result;
    }

    std::vector<Entry> entries() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEntries;
    }

    // Waits until `count` notifications arrived; false after `timeout`.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, timeout, [&] { return mEntries.size() >= count; });
    }

private:
    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<Entry> mEntries;
};

// Records its outcomes in the journal, then runs an optional action (on the timer thread).
class RecordingNotify : public ts::ITimeNotify {
public:
    RecordingNotify(Journal& journal, std::string name, std::function<void()> action = {})
        : mJournal(journal), mName(std::move(name)), mAction(std::move(action)) {}

    void timeout() override { record("timeout"); }
    void failed() override { record("failed"); }

private:
    void record(const char* outcome) {
        mJournal.add(mName + ":" + outcome);
        if (mAction) {
            mAction();
        }
    }

    Journal& mJournal;
    std::string mName;
    std::function<void()> mAction;
};

class TimeServiceManualClock : public ::testing::Test {
protected:
    void SetUp() override {
        tst::useManualClock(true);
        tst::resetHistory();
    }

    // Unless a test says otherwise, no timer is left armed.
    void TearDown() override { EXPECT_TRUE(tst::pendingTimers().empty()); }

    ts::TimerId start(const std::string& name, std::uint32_t ms,
                      std::function<void()> action = {}) {
        return service->startTimer(name, ms,
                                   std::make_shared<RecordingNotify>(journal, name, action), 0);
    }

    std::vector<std::string> pendingNames() {
        std::vector<std::string> names;
        for (const auto& p : tst::pendingTimers()) {
            names.push_back(p.name + "@" + std::to_string(p.dueAt));
        }
        return names;
    }

    std::shared_ptr<ts::ITimeService> service = ts::ITimeService::GetTimeService();
    Journal journal;
};

TEST_F(TimeServiceManualClock, Advance_ExpiresDueTimersInDueThenStartOrder) {
    start("c", 30);
    start("a", 10);
    start("b1", 20);
    start("b2", 20);
    start("late", 100);
    EXPECT_EQ(pendingNames(),
              (std::vector<std::string>{"a@10", "b1@20", "b2@20", "c@30", "late@100"}));

    tst::advance(25);
    EXPECT_EQ(journal.texts(), (std::vector<std::string>{"a:timeout", "b1:timeout", "b2:timeout"}));
    EXPECT_EQ(pendingNames(), (std::vector<std::string>{"c@30", "late@100"}));

    // Exactly at the due time counts as due; nothing expires twice.
    tst::advance(5);
    tst::advance(69);
    EXPECT_EQ(journal.texts(),
              (std::vector<std::string>{"a:timeout", "b1:timeout", "b2:timeout", "c:timeout"}));
    tst::advance(1);
    EXPECT_EQ(journal.texts().back(), "late:timeout");
    EXPECT_EQ(journal.texts().size(), 5u);
}

TEST_F(TimeServiceManualClock, StartedTimerNames_ListStartsInOrderUntilReset) {
    const ts::TimerId first = start("x", 10);
    const ts::TimerId second = start("y", 10);
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, second);
    EXPECT_EQ(tst::startedTimerNames(), (std::vector<std::string>{"x", "y"}));
    tst::advance(10);
    EXPECT_EQ(tst::startedTimerNames(), (std::vector<std::string>{"x", "y"}));
    tst::resetHistory();
    EXPECT_TRUE(tst::startedTimerNames().empty());
}

TEST_F(TimeServiceManualClock, Cancel_PreventsOutcomeAndReleasesNotify) {
    auto notify = std::make_shared<RecordingNotify>(journal, "cancelled");
    std::weak_ptr<RecordingNotify> watch = notify;
    const ts::TimerId id = service->startTimer("cancelled", 10, std::move(notify), 0);
    start("kept", 10);

    service->cancelTimer(id);
    EXPECT_TRUE(watch.expired());
    // Unknown, repeated and zero ids are ignored.
    service->cancelTimer(id);
    service->cancelTimer(0);
    service->cancelTimer(id + 1000);

    tst::advance(50);
    EXPECT_EQ(journal.texts(), (std::vector<std::string>{"kept:timeout"}));
    EXPECT_FALSE(tst::fire(id));
}

TEST_F(TimeServiceManualClock, Notify_IsReleasedOnceItsOutcomeHasRun) {
    auto notify = std::make_shared<RecordingNotify>(journal, "t");
    std::weak_ptr<RecordingNotify> watch = notify;
    service->startTimer("t", 10, std::move(notify), 0);
    EXPECT_FALSE(watch.expired());
    tst::advance(10);
    EXPECT_EQ(journal.texts().size(), 1u);
    EXPECT_TRUE(watch.expired());
}

TEST_F(TimeServiceManualClock, FireAndFail_GiveOneOutcomeWithoutMovingTheClock) {
    struct Case {
        bool (*control)(ts::TimerId);
        const char* expected;
    };
    for (const Case& c : {Case{tst::fire, "t:timeout"}, Case{tst::failTimer, "t:failed"}}) {
        SCOPED_TRACE(c.expected);
        Journal local;
        const ts::TimerId id =
            service->startTimer("t", 1000, std::make_shared<RecordingNotify>(local, "t"), 0);
        const ts::TimerId other =
            service->startTimer("other", 1000, std::make_shared<RecordingNotify>(local, "o"), 0);
        const auto dueBefore = tst::pendingTimers().back().dueAt;

        EXPECT_TRUE(c.control(id));
        EXPECT_EQ(local.texts(), (std::vector<std::string>{c.expected}));
        // The second attempt finds nothing; the other timer is untouched.
        EXPECT_FALSE(tst::fire(id));
        EXPECT_FALSE(tst::failTimer(id));
        ASSERT_EQ(tst::pendingTimers().size(), 1u);
        EXPECT_EQ(tst::pendingTimers()[0].id, other);
        EXPECT_EQ(tst::pendingTimers()[0].dueAt, dueBefore);
        EXPECT_EQ(local.texts().size(), 1u);
        service->cancelTimer(other);
    }
}

TEST_F(TimeServiceManualClock, Notify_ArrivesOnTheTimerThreadForEveryControl) {
    const ts::TimerId fired = start("fired", 1000);
    const ts::TimerId failed = start("failed", 1000);
    start("advanced", 10);
    tst::advance(10);
    tst::fire(fired);
    tst::failTimer(failed);

    const auto entries = journal.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_NE(entries[0].thread, std::this_thread::get_id());
    for (const auto& e : entries) {
        EXPECT_EQ(e.thread, entries[0].thread) << e.text;
    }
}

TEST_F(TimeServiceManualClock, NotifyStartingTimer_ExpiresInTheSameAdvanceWhenDue) {
    // "first" (due 10) starts "second" for 10 (due 20), which starts "third" for 50 (due 70).
    start("first", 10, [&] { start("second", 10, [&] { start("third", 50); }); });
    tst::advance(30);
    EXPECT_EQ(journal.texts(), (std::vector<std::string>{"first:timeout", "second:timeout"}));
    EXPECT_EQ(pendingNames(), (std::vector<std::string>{"third@70"}));
    EXPECT_EQ(tst::startedTimerNames(), (std::vector<std::string>{"first", "second", "third"}));
    tst::advance(40);
    EXPECT_EQ(journal.texts().back(), "third:timeout");
}

TEST_F(TimeServiceManualClock, CancelFromNotify_StopsALaterTimerAndIgnoresItsOwn) {
    ts::TimerId victim = 0;
    ts::TimerId self = 0;
    self = start("canceller", 10, [&] {
        service->cancelTimer(victim);
        service->cancelTimer(self);  // the running timer: returns at once
    });
    victim = start("victim", 10);
    start("after", 20);
    tst::advance(20);
    EXPECT_EQ(journal.texts(), (std::vector<std::string>{"canceller:timeout", "after:timeout"}));
}

TEST_F(TimeServiceManualClock, CancelOnOtherThread_WaitsForRunningNotify) {
    // The notify, once running, waits until a cancel of its timer on another thread is waiting
    // for it; that cancel has not returned then, and returns once the notify has.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    std::atomic<bool> cancelReturned{false};
    bool cancelWaited = false;
    bool cancelReturnedWhileRunning = true;
    const ts::TimerId id = start("running", 10, [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            entered = true;
        }
        changed.notify_all();
        cancelWaited = tst::waitForWaitingCancels(1, 10s);
        cancelReturnedWhileRunning = cancelReturned.load();
    });

    std::thread canceller([&] {
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return entered; });
        }
        service->cancelTimer(id);
        cancelReturned = true;
    });
    tst::advance(10);  // returns when the notification has run
    canceller.join();

    EXPECT_TRUE(cancelWaited);
    EXPECT_FALSE(cancelReturnedWhileRunning);
    EXPECT_TRUE(cancelReturned);
    EXPECT_EQ(journal.texts(), (std::vector<std::string>{"running:timeout"}));
}

TEST_F(TimeServiceManualClock, SwitchingClock_DropsPendingTimersSilently) {
    auto notify = std::make_shared<RecordingNotify>(journal, "dropped");
    std::weak_ptr<RecordingNotify> watch = notify;
    service->startTimer("dropped", 10, std::move(notify), 0);
    start("dropped too", 10);

    tst::useManualClock(true);
    EXPECT_TRUE(tst::pendingTimers().empty());
    EXPECT_TRUE(watch.expired());
    tst::advance(100);
    EXPECT_TRUE(journal.texts().empty());
}

TEST(TimeServiceRealClock, ShortTimers_ExpireOnTheTimerThreadInDueOrderNotEarly) {
    tst::useManualClock(false);
    auto service = ts::ITimeService::GetTimeService();
    Journal journal;
    // Written on the timer thread before "later" expires; read once both have.
    std::chrono::steady_clock::time_point soonerRanAt;
    auto sooner = std::make_shared<RecordingNotify>(
        journal, "sooner", [&] { soonerRanAt = std::chrono::steady_clock::now(); });
    service->startTimer("later", 40, std::make_shared<RecordingNotify>(journal, "later"), 0);
    const auto soonerStarted = std::chrono::steady_clock::now();
    service->startTimer("sooner", 20, std::move(sooner), 0);
    const ts::TimerId cancelled = service->startTimer(
        "cancelled", 30, std::make_shared<RecordingNotify>(journal, "cancelled"), 0);
    service->cancelTimer(cancelled);

    ASSERT_TRUE(journal.waitFor(2));
    EXPECT_EQ(journal.texts(), (std::vector<std::string>{"sooner:timeout", "later:timeout"}));
    EXPECT_GE(soonerRanAt - soonerStarted, 20ms);
    EXPECT_NE(journal.entries()[0].thread, std::this_thread::get_id());
    EXPECT_TRUE(tst::pendingTimers().empty());
    tst::useManualClock(true);
}

TEST(TimeServiceRealClock, ConcurrentStartsAndCancels_GiveAtMostOneOutcomeNeverAfterCancel) {
    tst::useManualClock(false);
    auto service = ts::ITimeService::GetTimeService();

    struct Slot {
        std::atomic<int> outcomes{0};
        std::atomic<bool> cancelled{false};
        std::atomic<bool> lateOutcome{false};
    };
    // Counts outcomes; an outcome after cancelTimer returned is a fault.
    class CountingNotify : public ts::ITimeNotify {
    public:
        CountingNotify(Slot& slot, Journal& journal) : mSlot(slot), mJournal(journal) {}
        void timeout() override { record(); }
        void failed() override { record(); }

    private:
        void record() {
            if (mSlot.cancelled) {
                mSlot.lateOutcome = true;
            }
            ++mSlot.outcomes;
            mJournal.add("outcome");
        }
        Slot& mSlot;
        Journal& mJournal;
    };

    constexpr int kThreads = 4;
    constexpr int kTimersPerThread = 50;
    std::vector<Slot> slots(kThreads * kTimersPerThread);
    Journal journal;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTimersPerThread; ++i) {
                Slot& slot = slots[t * kTimersPerThread + i];
                const ts::TimerId id = service->startTimer(
                    "stress", i % 3, std::make_shared<CountingNotify>(slot, journal), 0);
                if (i % 2 == 0) {
                    service->cancelTimer(id);
                    slot.cancelled = true;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Timers expire in due order: once this later one has expired, every other has had its turn.
    Slot flushSlot;
    Journal flushJournal;
    service->startTimer("flush", 20, std::make_shared<CountingNotify>(flushSlot, flushJournal), 0);
    ASSERT_TRUE(flushJournal.waitFor(1));

    for (std::size_t i = 0; i < slots.size(); ++i) {
        const bool cancelledSlot = i % 2 == 0;
        EXPECT_LE(slots[i].outcomes, 1) << i;
        EXPECT_FALSE(slots[i].lateOutcome) << i;
        if (!cancelledSlot) {
            EXPECT_EQ(slots[i].outcomes, 1) << i;
        }
    }
    EXPECT_TRUE(tst::pendingTimers().empty());
    tst::useManualClock(true);
}

TEST(TimeServiceDeathTest, BrokenContracts_AreFatal) {
    auto service = ts::ITimeService::GetTimeService();
    EXPECT_DEATH(service->startTimer("none", 10, nullptr, 0), "without a notify");
    EXPECT_DEATH(
        {
            Journal journal;
            service->startTimer("flagged", 10, std::make_shared<RecordingNotify>(journal, "f"), 1);
        },
        "flags");
    EXPECT_DEATH(
        {
            tst::useManualClock(false);
            tst::advance(10);
        },
        "real clock");
    EXPECT_DEATH(
        {
            tst::useManualClock(true);
            Journal journal;
            service->startTimer(
                "nested", 10,
                std::make_shared<RecordingNotify>(journal, "n", [] { tst::advance(1); }), 0);
            tst::advance(10);
        },
        "from a timer notification");
}

TEST_F(TimeServiceManualClock, Now_FollowsTheManualClockOnly) {
    auto service = ts::ITimeService::GetTimeService();
    EXPECT_EQ(service->nowMilliseconds(), 0u);
    tst::advance(2500);
    EXPECT_EQ(service->nowMilliseconds(), 2500u);
    tst::useManualClock(false);
    const std::uint64_t real = service->nowMilliseconds();
    EXPECT_GE(service->nowMilliseconds(), real);
    tst::useManualClock(true);
    EXPECT_EQ(service->nowMilliseconds(), 0u);
}

}  // namespace
