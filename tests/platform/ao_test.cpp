// The active-object layer: ordering, threads, the lock with wait and notify, idle and hold.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "ao/active_object.h"
#include "ao/testing.h"
#include "gate.h"

namespace {

using zyn::iface::ao::IActiveObject;
using zyn::iface::ao::IObjectFactory;
namespace aot = zyn::iface::ao::testing;

std::shared_ptr<IActiveObject> makeObject(const std::string& name = "") {
    return IObjectFactory::GetObjectFactory()->createActiveObject(name);
}

TEST(ActiveObjectTest, JobsRunInPostOrderOnTheWorkerThread) {
    auto object = makeObject("worker");
    EXPECT_EQ(object->getName(), "worker");
    EXPECT_FALSE(object->isActiveObjectThread());
    std::vector<int> order;  // written only by the worker
    std::atomic<bool> allOnWorker{true};
    for (int i = 0; i < 100; ++i) {
        object->post([&, i] {
            order.push_back(i);
            allOnWorker = allOnWorker && object->isActiveObjectThread();
        });
    }
    ASSERT_TRUE(aot::waitUntilIdle());
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i)
        expected[i] = i;
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(allOnWorker);
}

TEST(ActiveObjectTest, HoldKeepsJobsQueuedUntilReleased) {
    auto object = makeObject();
    std::atomic<int> ran{0};
    aot::Hold hold(object);
    object->post([&] { ++ran; });
    object->post([&] { ++ran; });
    EXPECT_FALSE(aot::waitUntilIdle(std::chrono::milliseconds(50)));
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(aot::pendingJobs(), 2u);
    hold.release();
    ASSERT_TRUE(aot::waitUntilIdle());
    EXPECT_EQ(ran, 2);
}

TEST(ActiveObjectTest, WaitReleasesTheLockUntilNotified) {
    auto object = makeObject();
    bool flag = false;  // guarded by the object's lock
    object->post([&] {
        IActiveObject::scoped_lock lock(object);
        while (!flag) {
            object->wait();
        }
        EXPECT_TRUE(object->isLocked());
    });
    {
        // Only possible while the worker waits with the lock released.
        IActiveObject::scoped_lock lock(object);
        EXPECT_TRUE(object->isLocked());
        flag = true;
        object->notify();
    }
    EXPECT_FALSE(object->isLocked());
    ASSERT_TRUE(aot::waitUntilIdle());
}

// A thread waiting on the lock is seen by the test control; a notify ends a bounded wait
// with true, an expired bound with false, and a deadline already past returns false at once.
TEST(ActiveObjectTest, BoundedWaitEndsByNotifyOrByItsDeadlineAndTheWaiterIsVisible) {
    auto object = makeObject();
    const auto farAway = std::chrono::steady_clock::now() + std::chrono::hours(1);
    bool flag = false;  // guarded by the object's lock
    auto waiter = [&] {
        IActiveObject::scoped_lock lock(object);
        std::vector<bool> results;
        while (!flag) {
            results.push_back(object->waitUntil(farAway));
        }
        EXPECT_TRUE(object->isLocked());
        return results;
    };

    auto notified = std::async(std::launch::async, waiter);
    ASSERT_TRUE(aot::waitUntilWaiting(object, 1));
    EXPECT_EQ(aot::waitingThreads(object), 1u);
    {
        IActiveObject::scoped_lock lock(object);
        flag = true;
        object->notify();
    }
    const std::vector<bool> results = notified.get();
    ASSERT_FALSE(results.empty());
    EXPECT_TRUE(results.back());
    EXPECT_EQ(aot::waitingThreads(object), 0u);

    auto expired = std::async(std::launch::async, [&] {
        IActiveObject::scoped_lock lock(object);
        return object->waitUntil(farAway);
    });
    ASSERT_TRUE(aot::waitUntilWaiting(object, 1));
    aot::expireWaits(object);
    EXPECT_FALSE(expired.get());

    IActiveObject::scoped_lock lock(object);
    EXPECT_FALSE(object->waitUntil(std::chrono::steady_clock::now()));
    EXPECT_TRUE(object->isLocked());
}

TEST(ActiveObjectTest, ReleasedInsideItsOwnJobEndsCleanly) {
    auto object = makeObject();
    const std::size_t liveBefore = aot::liveObjects();
    std::atomic<bool> ran{false};
    std::promise<void> released;
    std::shared_future<void> outsideReleased = released.get_future().share();
    object->post([held = object, outsideReleased, &ran]() mutable {
        outsideReleased.wait();
        ran = true;
        held.reset();  // the last reference: the object ends on its own thread
    });
    object.reset();
    released.set_value();
    ASSERT_TRUE(aot::waitUntilIdle());
    EXPECT_TRUE(ran);
    EXPECT_EQ(aot::liveObjects(), liveBefore - 1);
}

// A job posted by another object's job counts until it has run: idle means every queue.
TEST(ActiveObjectTest, WaitUntilIdleCoversJobsThatOtherJobsPost) {
    auto first = makeObject();
    auto second = makeObject();
    std::atomic<int> ran{0};
    first->post([&] {
        for (int i = 0; i < 100; ++i) {
            second->post([&] { ++ran; });
        }
    });
    ASSERT_TRUE(aot::waitUntilIdle());
    EXPECT_EQ(ran, 100);
    EXPECT_EQ(aot::pendingJobs(), 0u);
}

// A thread already waiting for idle is woken when the last job ends, not only at its bound.
TEST(ActiveObjectTest, IdleWaiterIsWokenWhenTheLastJobEnds) {
    auto object = makeObject();
    zyn::test_support::Gate gate;
    object->post([&] { gate.pass(); });
    ASSERT_TRUE(gate.waitEntered());
    auto idle = std::async(std::launch::async, [] { return aot::waitUntilIdle(); });
    EXPECT_EQ(idle.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    EXPECT_EQ(aot::pendingJobs(), 1u);
    const auto opened = std::chrono::steady_clock::now();
    gate.open();
    EXPECT_TRUE(idle.get());
    EXPECT_LT(std::chrono::steady_clock::now() - opened, std::chrono::seconds(5));
}

// Posts of an object that is gone still count, so that a settle sees that work happened.
TEST(ActiveObjectTest, PostCountKeepsThePostsOfEndedObjects) {
    const std::uint64_t before = aot::postCount();
    {
        auto object = makeObject();
        for (int i = 0; i < 3; ++i) {
            object->post([] {});
        }
        ASSERT_TRUE(aot::waitUntilIdle());
    }
    EXPECT_EQ(aot::postCount(), before + 3);
    EXPECT_EQ(aot::pendingJobs(), 0u);
}

using zyn::iface::ao::Job;

// Releases what it holds once: counted in `alive`.
struct Counted {
    explicit Counted(std::shared_ptr<int> alive) : alive(std::move(alive)) {}
    std::shared_ptr<int> alive;
};

TEST(ActiveObjectJobTest, RunsSmallAndLargeCallablesAndReleasesThemOnce) {
    auto alive = std::make_shared<int>(0);
    int calls = 0;
    Job small([held = Counted(alive), &calls] { ++calls; });
    std::array<char, 4 * Job::kInlineSize> big{};
    big[0] = 7;
    Job large([held = Counted(alive), big, &calls] { calls += big[0]; });
    EXPECT_EQ(alive.use_count(), 3);
    small();
    large();
    EXPECT_EQ(calls, 8);

    // Moved: the target runs it, the source is empty; nothing is released twice.
    Job movedSmall(std::move(small));
    Job movedLarge;
    movedLarge = std::move(large);
    EXPECT_FALSE(small);
    EXPECT_FALSE(large);
    movedSmall();
    movedLarge();
    EXPECT_EQ(calls, 16);
    EXPECT_EQ(alive.use_count(), 3);
    movedSmall.reset();
    movedLarge = nullptr;
    EXPECT_EQ(alive.use_count(), 1);
    EXPECT_THROW(movedSmall(), std::bad_function_call);
}

TEST(ActiveObjectJobTest, TakesCallablesThatCannotBeCopied) {
    auto object = makeObject();
    std::promise<int> result;
    auto value = std::make_unique<int>(42);
    object->post([value = std::move(value), &result] { result.set_value(*value); });
    EXPECT_EQ(result.get_future().get(), 42);
    ASSERT_TRUE(aot::waitUntilIdle());
}

TEST(ActiveObjectJobTest, EmptyFunctionsMakeEmptyJobs) {
    EXPECT_FALSE(Job());
    EXPECT_FALSE(Job(nullptr));
    EXPECT_FALSE(Job(std::function<void()>()));
    void (*none)() = nullptr;
    EXPECT_FALSE(Job(none));
    EXPECT_TRUE(Job(std::function<void()>([] {})));
    EXPECT_TRUE(Job([] {}));
}

TEST(ActiveObjectDeathTest, ContractViolationsAreFatal) {
    auto object = makeObject();
    EXPECT_DEATH(object->post(zyn::iface::ao::Job()), "Empty job posted");
    EXPECT_DEATH(object->post(std::function<void()>()), "Empty job posted");
    EXPECT_DEATH(object->wait(), "wait without its lock");
    EXPECT_DEATH(object->waitUntil(std::chrono::steady_clock::now()), "wait without its lock");
    EXPECT_DEATH(
        {
            object->lock();
            object->lock();
        },
        "lock taken twice");
}

}  // namespace
