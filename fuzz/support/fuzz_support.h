// What the fuzz targets share: the module's designed stops, told apart from failures, and the
// checks of what must hold.
//
// A designed stop is a fatal record the module writes on purpose when the engine breaks the
// protocol (a reply or an event of the wrong size or marker). It ends the process at once and
// quietly with exit code 0 after a marker line, so that libFuzzer in fork mode (-fork=N) starts
// a new child and goes on; every other fatal record, a failed check, a sanitizer report, an
// uncaught exception and a hang (-timeout) stops the run as a failure.
#pragma once

#include <string>

namespace fuzzsupport {

// One designed stop: the fatal code and the start of its text.
struct DesignedFatal {
    int code;
    const char* textStart;
};

// Whether a fatal record of the module (component PELK_DAVIX) is one of the designed stops.
bool isDesignedFatal(int code, const std::string& text);

// Takes over the fatal record: a designed stop ends the process with exit code 0 after the line
// "fuzz: designed stop: ..."; any other fatal stops it as before (abort, a libFuzzer crash).
// Call once from LLVMFuzzerInitialize.
void installFatalHandler();

// A check of what must hold failed: writes "fuzz: CHECK FAILED: <text>" and aborts.
[[noreturn]] void checkFailed(const std::string& text);

}  // namespace fuzzsupport

#define FUZZ_CHECK(condition, text)                                                         \
    do {                                                                                    \
        if (!(condition)) {                                                                 \
            ::fuzzsupport::checkFailed(std::string(#condition) + ": " + std::string(text)); \
        }                                                                                   \
    } while (0)
