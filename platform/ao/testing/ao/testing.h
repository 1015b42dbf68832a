// Test controls of the active-object library.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "ao/active_object.h"

namespace zyn::iface::ao::testing {

// Blocks until no job is queued or running on any active object of the process. Returns false
// when `timeout` passed first.
bool waitUntilIdle(std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Jobs queued or running, over all active objects.
std::size_t pendingJobs();

// Counts every post since the process started (to tell whether anything happened meanwhile).
std::uint64_t postCount();

// Live active objects.
std::size_t liveObjects();

// Threads now waiting in wait() or waitUntil() of `object`. A thread counts from the moment it
// waits with the lock released, so whoever takes the lock after seeing it here can wake it.
std::size_t waitingThreads(const std::shared_ptr<IActiveObject>& object);
// Blocks until at least `count` threads wait on `object`; false when `timeout` passed first.
bool waitUntilWaiting(const std::shared_ptr<IActiveObject>& object, std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Makes every thread now waiting in waitUntil() of `object` return as if its deadline had
// passed, so that a bounded wait can be tested without waiting for its bound.
void expireWaits(const std::shared_ptr<IActiveObject>& object);

// While a Hold lives, the object's worker runs no further job (a job already running ends
// normally); the queue keeps filling. Shows ordering. waitUntilIdle does not return while a
// held object has jobs queued.
class Hold {
public:
    explicit Hold(const std::shared_ptr<IActiveObject>& object);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    void release();

private:
    std::shared_ptr<IActiveObject> mObject;
    bool mHeld;
};

}  // namespace zyn::iface::ao::testing
