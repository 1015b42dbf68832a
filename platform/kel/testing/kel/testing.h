// Test controls of the trace and log library: capture what the module writes.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kel::testing {

struct TraceLine {
    std::string file;
    int line;
    std::string function;
    std::string component;
    std::string text;
};

struct EventLine {
    int number;
    std::string text;
};

// Sets the trace level for the rest of the process (overrides KEL_TRACE_LEVEL).
void setTraceLevel(int level);
int traceLevel();

// While a Capture lives, every trace line, event and system-log line is recorded in it, and is
// also written to standard error only when `echo` is true. Captures do not nest.
class Capture {
public:
    explicit Capture(bool echo = false);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<TraceLine> traces() const;
    std::vector<EventLine> events() const;
    std::vector<std::string> syslog() const;
    // Texts of the traces whose text contains `needle`.
    std::vector<std::string> tracesContaining(const std::string& needle) const;
    void clear();
};

// A fatal record as kel_sds_log received it.
struct FatalRecord {
    std::string file;
    int line;
    std::string function;
    std::string component;
    int code;
    std::string text;
};

// Called with every fatal record after its line is written to standard error, on the thread
// that logged it, before the process stops; empty removes it. The handler may end the process
// itself (a fuzzing harness ends it quietly with _Exit for a designed stop); when it returns,
// the process aborts as without it. Set it before the threads that may log start.
void setFatalHandler(std::function<void(const FatalRecord& record)> handler);

// A sink that sees every line as it is written (the host program prints through it). Empty
// removes it.
void setSink(std::function<void(const std::string& line)> sink);

}  // namespace kel::testing
