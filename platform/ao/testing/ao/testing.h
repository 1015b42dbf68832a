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
