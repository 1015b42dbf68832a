#include <gtest/gtest.h>

// LeakSanitizer keeps the whole stack of every allocation, also through libraries built without
// frame pointers (libcurl): the suppressions (lsan.supp) name the library call a leak happened
// under, not the whole library.
extern "C" const char* __lsan_default_options() {
    return "fast_unwind_on_malloc=0";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The platform runs threads from the start; death tests re-run the test binary instead of
    // forking a threaded process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
