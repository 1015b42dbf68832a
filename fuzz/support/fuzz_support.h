// What the fuzz targets share: the module's designed stops, told apart from failures, the checks
// of what must hold, and the report of how far a seed got.
//
// A designed stop is a fatal record the module writes on purpose when the engine breaks the
// protocol (an event or a reply of the wrong size, marker or content). Each one is known by its
// code, the start of its text, the source file and the function that stop: a stop with the same
// text elsewhere is a failure. Each is also tied to what the engine must have sent for it to be
// designed (a malformed event, a malformed reply, an event's content); a target that sent
// nothing of that kind in the current input finds a fault when the stop comes. Every other fatal
// record, a failed check, a sanitizer report, an uncaught exception and a hang (-timeout) fails
// the run.
//
// A designed stop either returns to the target (single-threaded targets: the stop throws
// DesignedStopReached on the target's own thread, which the target catches at the end of its
// input, so that libFuzzer keeps inputs that reach a stop and runs in one process) or ends the
// process quietly with exit code 0 (the module target, whose stops come on the module's own
// threads; it runs under libFuzzer's fork mode, which starts another child). Before it ends the
// process it writes the child's run count in libFuzzer's statistics form, so that fork mode
// counts the runs of every child; while libFuzzer merges a corpus (-merge_inner=1) it ends the
// process with exit code 1 instead, so that the merge skips that input and goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fuzzsupport {

// What a target sent in the current input that makes a designed stop legitimate.
enum class Sent : unsigned {
    MalformedEvent = 1,  // an event of another size than its handler takes
    MalformedReply = 2,  // a reply the target made up (not the engine's settings store's)
    EventContent = 4,    // an event with bytes of the input as its payload
};

// How a designed stop ends (see above).
enum class StopMode { ReturnToTarget, EndProcess };

// Thrown by a designed stop on the target's thread in ReturnToTarget mode.
struct DesignedStopReached {
    std::string text;
};

// Takes over the fatal record. Call once from LLVMFuzzerInitialize with its arguments; the
// calling thread is the target's thread.
void installFatalHandler(StopMode mode, int argc, char** argv);

// From now on every trace of every level is formed, so that the code behind the level tests
// runs too, and none is printed; `check`, when given, sees every line. Call once from
// LLVMFuzzerInitialize.
void formEveryTrace(std::function<void(const std::string& line)> check = {});

// Starts an input of `size` bytes: forgets what the previous one sent and how far it got, counts
// a run.
void beginInput(std::size_t size);
// The target sent something of kind `what` in the current input.
void sent(Sent what);

// The current input got past its decoder's first check; `how` says how far it got.
void passedFirstCheck(const std::string& how);
// Ends an input. With FUZZ_SEED_REPORT=1 in the environment (scripts/fuzz.sh replays each
// committed seed so) and an input that is not empty (libFuzzer runs an empty one first), writes
// "fuzz: seed report: passed the first check: <how>" or "fuzz: seed report: did NOT pass the first
// check", or, after a designed stop, "fuzz: seed report: did NOT pass the first check: designed
// stop: <text>".
void endInput();

// Whether seeds are being reported (FUZZ_SEED_REPORT=1): a target may then write how it plays
// an input, step by step, with reportStep.
bool reportingSeeds();
void reportStep(const std::string& step);

// Whether a fatal record is one of the designed stops, given what the current input sent.
bool isDesignedStop(int code, const std::string& text, const std::string& file,
                    const std::string& function);

// A fresh directory below the system's temporary directory, named after `name`, for the rest of
// the process.
std::string makeScratchDirectory(const std::string& name);

// A check of what must hold failed: writes "fuzz: CHECK FAILED: <text>" and aborts.
[[noreturn]] void checkFailed(const std::string& text);

// With FUZZ_WRITE_SEEDS naming a directory in the environment, writes `seeds` into it (one file
// each, by name) and ends the process; does nothing otherwise. Targets whose seeds are made by
// their own encoder call it from LLVMFuzzerInitialize, so that the committed seeds can be
// compared with what the current input format makes.
struct Seed {
    std::string name;
    std::string bytes;
};
void writeSeedsIfAsked(const std::vector<Seed>& seeds);

}  // namespace fuzzsupport

#define FUZZ_CHECK(condition, text)                                                         \
    do {                                                                                    \
        if (!(condition)) {                                                                 \
            ::fuzzsupport::checkFailed(std::string(#condition) + ": " + std::string(text)); \
        }                                                                                   \
    } while (0)
