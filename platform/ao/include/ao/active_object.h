// Active-object library: worker threads with a job queue, a lock, and wait/notify under it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "ao/job.h"

namespace zyn::iface::ao {

class IActiveObject {
public:
    virtual ~IActiveObject() = default;

    // Queues `job` to run on the object's thread, after every job posted before it. Returns at
    // once. An empty job is a contract violation (fatal).
    virtual void post(Job job) = 0;

    // True when the calling thread is this object's worker thread.
    virtual bool isActiveObjectThread() const = 0;

    // True when the calling thread holds this object's lock.
    virtual bool isLocked() const = 0;

    // The object's lock. Not recursive: a thread that holds it must not take it again.
    virtual void lock() = 0;
    virtual void unlock() = 0;

    // With the lock held: releases it, waits for a notify (or a spurious wake-up), takes it
    // again. Callers re-check their own condition in a loop.
    virtual void wait() = 0;

    // As wait(), but gives up at `deadline`: false when the deadline has passed (the lock is
    // held again either way), true after a notify or a spurious wake-up.
    virtual bool waitUntil(std::chrono::steady_clock::time_point deadline) = 0;

    // Wakes every thread waiting in wait().
    virtual void notify() = 0;

    // The name given at creation (empty for an unnamed object).
    virtual const std::string& getName() const = 0;

    // Holds the lock of an active object for the scope.
    class scoped_lock {
    public:
        explicit scoped_lock(const std::shared_ptr<IActiveObject>& object) : mObject(object) {
            mObject->lock();
        }
        ~scoped_lock() { mObject->unlock(); }
        scoped_lock(const scoped_lock&) = delete;
        scoped_lock& operator=(const scoped_lock&) = delete;

    private:
        std::shared_ptr<IActiveObject> mObject;
    };
};

class IObjectFactory {
public:
    virtual ~IObjectFactory() = default;

    // The process's one factory.
    static std::shared_ptr<IObjectFactory> GetObjectFactory();

    // A new active object with its own worker thread. The thread ends when the last reference
    // to the object is released; jobs still queued then are dropped.
    virtual std::shared_ptr<IActiveObject> createActiveObject(const std::string& name = "") = 0;
};

}  // namespace zyn::iface::ao
