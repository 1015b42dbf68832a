// Data holders that tie a part's mutable state to its active object.
//
// Inner data may be touched only on the active object's thread; outer data from any thread that
// holds the active object's lock. Neither holder locks anything itself: the accessors only
// assert, and a violation stops the process.
#pragma once

#include <boost/current_function.hpp>
#include <cstdlib>
#include <memory>
#include <utility>

#include "ao/active_object.h"
#include "kel/trace.h"

namespace zyn::iface::ao {

namespace detail {
[[noreturn]] inline void holderFatal(const char* file, int line, const char* function,
                                     const char* text) {
    kel_sds_log(file, line, function, "PELK_DAVIX", kel_sds_fatal(1, 11504, "%s", text));
    std::abort();  // not reached
}
}  // namespace detail

template <typename T>
class Inner {
public:
    explicit Inner(std::shared_ptr<IActiveObject> activeObject)
        : mActiveObject(std::move(activeObject)), mData() {}

    T& get() {
        check(BOOST_CURRENT_FUNCTION);
        return mData;
    }
    const T& get() const {
        check(BOOST_CURRENT_FUNCTION);
        return mData;
    }

private:
    void check(const char* function) const {
        if (!mActiveObject) {
            detail::holderFatal(__FILE__, __LINE__, function,
                                "The inner data is not associated with an active object.");
        }
        if (!mActiveObject->isActiveObjectThread()) {
            detail::holderFatal(__FILE__, __LINE__, function,
                                "Illegal access: active object thread required");
        }
    }

    std::shared_ptr<IActiveObject> mActiveObject;
    T mData;
};

template <typename T>
class Outer {
public:
    explicit Outer(std::shared_ptr<IActiveObject> activeObject)
        : mActiveObject(std::move(activeObject)), mData() {}

    T& get() {
        check(BOOST_CURRENT_FUNCTION);
        return mData;
    }
    const T& get() const {
        check(BOOST_CURRENT_FUNCTION);
        return mData;
    }

private:
    void check(const char* function) const {
        if (!mActiveObject) {
            detail::holderFatal(__FILE__, __LINE__, function,
                                "The outer data is not associated with an active object.");
        }
        if (!mActiveObject->isLocked()) {
            detail::holderFatal(__FILE__, __LINE__, function,
                                "The active object must be locked to access its outer data.");
        }
    }

    std::shared_ptr<IActiveObject> mActiveObject;
    T mData;
};

}  // namespace zyn::iface::ao
