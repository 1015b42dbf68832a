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

[[noreturn]] inline void holderFatal(const char* function, const char* text) {
    kel_sds_log(__FILE__, __LINE__, function, "PELK_DAVIX", kel_sds_fatal(1, 11504, "%s", text));
    std::abort();  // not reached
}

// Inner data: only the active object's own thread may touch it.
struct InnerAccess {
    static void check(const IActiveObject* activeObject, const char* function) {
        if (activeObject == nullptr) {
            holderFatal(function, "The inner data is not associated with an active object.");
        }
        if (!activeObject->isActiveObjectThread()) {
            holderFatal(function, "Illegal access: active object thread required");
        }
    }
};

// Outer data: any thread that holds the active object's lock may touch it.
struct OuterAccess {
    static void check(const IActiveObject* activeObject, const char* function) {
        if (activeObject == nullptr) {
            holderFatal(function, "The outer data is not associated with an active object.");
        }
        if (!activeObject->isLocked()) {
            holderFatal(function, "The active object must be locked to access its outer data.");
        }
    }
};

// A record tied to an active object; every access is checked by `Access`.
template <typename T, typename Access>
class Holder {
public:
    explicit Holder(std::shared_ptr<IActiveObject> activeObject)
        : mActiveObject(std::move(activeObject)), mData() {}

    T& get() {
        Access::check(mActiveObject.get(), BOOST_CURRENT_FUNCTION);
        return mData;
    }
    const T& get() const {
        Access::check(mActiveObject.get(), BOOST_CURRENT_FUNCTION);
        return mData;
    }

private:
    std::shared_ptr<IActiveObject> mActiveObject;
    T mData;
};

}  // namespace detail

template <typename T>
class Inner : public detail::Holder<T, detail::InnerAccess> {
public:
    using detail::Holder<T, detail::InnerAccess>::Holder;
};

template <typename T>
class Outer : public detail::Holder<T, detail::OuterAccess> {
public:
    using detail::Holder<T, detail::OuterAccess>::Holder;
};

}  // namespace zyn::iface::ao
