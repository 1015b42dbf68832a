// The global operators new and delete of this test binary: malloc and free, counted. The usable
// size of a block is counted rather than the size asked for, so that a block is taken off with
// the same number it was counted with, whichever form of delete frees it.
#include "heap_counter.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace zyn::test_support::heap {
namespace {

// Atomic because any thread may allocate, and constant-initialised, so they are ready even for a
// static initialiser that calls new before main. This one only rises, while the two live counters
// go down again on delete.
std::atomic<std::uint64_t> gAllocations{0};
std::atomic<std::int64_t> gLiveBlocks{0};
std::atomic<std::int64_t> gLiveBytes{0};

// Returns null when memory runs out and then leaves the counters as they were, so a failed request
// is not counted as an allocation.
void* take(std::size_t size, std::size_t alignment) {
    // malloc(0) may return null, which takeOrThrow would report as std::bad_alloc, yet new of zero
    // bytes must give a real pointer.
    if (size == 0) {
        size = 1;
    }
    void* block = nullptr;
    // malloc already aligns for std::max_align_t. A stricter request, such as 64, goes to
    // posix_memalign, whose blocks std::free also accepts, so give needs no second path.
    if (alignment <= alignof(std::max_align_t)) {
        block = std::malloc(size);
    } else if (::posix_memalign(&block, alignment, size) != 0) {
        // After a failure the pointer's value is not to be relied on, so null is set for the check
        // below.
        block = nullptr;
    }
    if (block != nullptr) {
        gAllocations.fetch_add(1, std::memory_order_relaxed);
        gLiveBlocks.fetch_add(1, std::memory_order_relaxed);
        gLiveBytes.fetch_add(static_cast<std::int64_t>(::malloc_usable_size(block)),
                             std::memory_order_relaxed);
    }
    return block;
}

void* takeOrThrow(std::size_t size, std::size_t alignment) {
    void* block = take(size, alignment);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void give(void* block) noexcept {
    // Deleting null is legal and was never counted, so it must not lower the counters.
    if (block == nullptr) {
        return;
    }
    gLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
    // The size has to be read before free, as the block may not be touched afterwards.
    gLiveBytes.fetch_sub(static_cast<std::int64_t>(::malloc_usable_size(block)),
                         std::memory_order_relaxed);
    std::free(block);
}

constexpr std::size_t kPlain = alignof(std::max_align_t);

}  // namespace

// Three separate loads, not one atomic picture: the numbers only belong together while no other
// thread allocates or frees.
Snapshot now() {
    return {gAllocations.load(), gLiveBlocks.load(), gLiveBytes.load()};
}

}  // namespace zyn::test_support::heap

namespace heap = zyn::test_support::heap;

void* operator new(std::size_t size) {
    return heap::takeOrThrow(size, heap::kPlain);
}
void* operator new[](std::size_t size) {
    return heap::takeOrThrow(size, heap::kPlain);
}
// The nothrow forms call take directly, since an exception leaving a noexcept function would end
// the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return heap::take(size, heap::kPlain);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return heap::take(size, heap::kPlain);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return heap::takeOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return heap::takeOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return heap::take(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return heap::take(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* block) noexcept {
    heap::give(block);
}
void operator delete[](void* block) noexcept {
    heap::give(block);
}
// The size passed in is ignored, because give asks the allocator for the same usable size that
// take added.
void operator delete(void* block, std::size_t) noexcept {
    heap::give(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    heap::give(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    heap::give(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    heap::give(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    heap::give(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    heap::give(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    heap::give(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    heap::give(block);
}
// The nothrow forms of delete run when a constructor throws after a nothrow new, so that block is
// taken off too.
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    heap::give(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    heap::give(block);
}
