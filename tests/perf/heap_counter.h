// What the process has taken from the heap through operator new, counted by this test binary's
// own replacement of the global operators (heap_counter.cpp). Any thread.
#pragma once

#include <cstdint>

namespace zyn::test_support::heap {

struct Snapshot {
    std::uint64_t allocations;  // operator new calls since the process started
    std::int64_t liveBlocks;    // blocks allocated and not yet freed
    std::int64_t liveBytes;     // their usable size
};

Snapshot now();

}  // namespace zyn::test_support::heap
