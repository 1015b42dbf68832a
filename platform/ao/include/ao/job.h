// A job for an active object: a function object without arguments or result, held by move.
//
// Why not std::function: its inline buffer holds two pointers, so the usual re-post of a part (a
// strong pointer to the part, a member function pointer and the call's arguments, 40 to 56
// bytes) took a heap block per post. A Job keeps any callable of up to kInlineSize bytes inside
// itself and takes the heap only for a larger one, an over-aligned one or one that could throw
// while it is moved. Jobs are moved, never copied, so a callable may hold what cannot be copied.
#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace zyn::iface::ao {

class Job {
public:
    // Room for the callables jobs are made of: a strong pointer to a part, a member function
    // pointer and an argument of up to three pointers (a message, say). With the table pointer a
    // job fills one cache line.
    static constexpr std::size_t kInlineSize = 56;

    Job() noexcept = default;
    Job(std::nullptr_t) noexcept {}

    // Any callable taking no arguments. An empty std::function or a null function pointer makes
    // an empty job, as it would an empty std::function.
    template <typename F, typename Callable = std::decay_t<F>,
              typename = std::enable_if_t<!std::is_same_v<Callable, Job> &&
                                          std::is_invocable_v<Callable&>>>
    Job(F&& f) {
        if (isNull(f)) {
            return;
        }
        if constexpr (fitsInside<Callable>()) {
            ::new (static_cast<void*>(mStorage)) Callable(std::forward<F>(f));
            mOps = &kInsideOps<Callable>;
        } else {
            ::new (static_cast<void*>(mStorage)) Callable*(new Callable(std::forward<F>(f)));
            mOps = &kOnHeapOps<Callable>;
        }
    }

    Job(Job&& other) noexcept { takeFrom(other); }
    Job& operator=(Job&& other) noexcept {
        if (this != &other) {
            reset();
            takeFrom(other);
        }
        return *this;
    }
    Job& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job() { reset(); }

    explicit operator bool() const noexcept { return mOps != nullptr; }

    // Runs the callable. Calling an empty job throws std::bad_function_call.
    void operator()() {
        if (mOps == nullptr) {
            throw std::bad_function_call();
        }
        mOps->invoke(mStorage);
    }

    // Drops the callable (and what it holds); the job is empty afterwards.
    void reset() noexcept {
        if (mOps != nullptr) {
            const Ops* ops = mOps;
            mOps = nullptr;
            ops->destroy(mStorage);
        }
    }

private:
    struct Ops {
        void (*invoke)(void* storage);
        // Moves the callable from `from` into the empty `to` and ends it in `from`.
        void (*relocate)(void* from, void* to) noexcept;
        void (*destroy)(void* storage) noexcept;
    };

    template <typename Callable>
    static constexpr bool fitsInside() {
        return sizeof(Callable) <= kInlineSize && alignof(Callable) <= alignof(void*) &&
               std::is_nothrow_move_constructible_v<Callable>;
    }

    template <typename F>
    static bool isNull(const F& f) {
        if constexpr (std::is_pointer_v<F>) {
            return f == nullptr;
        } else if constexpr (IsStdFunction<F>::value) {
            return !f;
        } else {
            return false;
        }
    }
    template <typename F>
    struct IsStdFunction : std::false_type {};
    template <typename Signature>
    struct IsStdFunction<std::function<Signature>> : std::true_type {};

    template <typename Callable>
    static Callable& inside(void* storage) {
        return *std::launder(reinterpret_cast<Callable*>(storage));
    }
    template <typename Callable>
    static Callable*& onHeap(void* storage) {
        return *std::launder(reinterpret_cast<Callable**>(storage));
    }

    template <typename Callable>
    static constexpr Ops kInsideOps = {
        [](void* storage) { inside<Callable>(storage)(); },
        [](void* from, void* to) noexcept {
            ::new (to) Callable(std::move(inside<Callable>(from)));
            inside<Callable>(from).~Callable();
        },
        [](void* storage) noexcept { inside<Callable>(storage).~Callable(); }};

    template <typename Callable>
    static constexpr Ops kOnHeapOps = {
        [](void* storage) { (*onHeap<Callable>(storage))(); },
        [](void* from, void* to) noexcept { ::new (to) Callable*(onHeap<Callable>(from)); },
        [](void* storage) noexcept { delete onHeap<Callable>(storage); }};

    void takeFrom(Job& other) noexcept {
        if (other.mOps != nullptr) {
            other.mOps->relocate(other.mStorage, mStorage);
            mOps = other.mOps;
            other.mOps = nullptr;
        }
    }

    alignas(void*) unsigned char mStorage[kInlineSize];
    const Ops* mOps = nullptr;
};

static_assert(sizeof(Job) <= 64, "a job fills one cache line at most");

}  // namespace zyn::iface::ao
