#include "kel/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "kel/testing.h"

namespace {

// All mutable state of the library, in one place. Lines are written under one mutex so that
// lines from several threads never interleave.
struct State {
    std::mutex mutex;
    // The trace level. Read without the mutex (a relaxed load), so that testing a level never
    // locks; -1 until read from the environment. Written under the mutex.
    std::atomic<int> level{-1};
    kel::testing::Capture* capture = nullptr;
    bool echo = true;
    std::vector<kel::testing::TraceLine> traces;
    std::vector<kel::testing::EventLine> events;
    std::vector<std::string> syslog;
    std::function<void(const std::string&)> sink;
    std::function<void(const kel::testing::FatalRecord&)> fatalHandler;
};

State& state() {
    static State* s = new State;  // never destroyed: traces may be written during exit
    return *s;
}

int levelLocked(State& s) {
    int level = s.level.load(std::memory_order_relaxed);
    if (level < 0) {
        const char* env = std::getenv("KEL_TRACE_LEVEL");
        level = env ? std::atoi(env) : 1;
        if (level < 0) {
            level = 0;  // a negative setting would read as "not read yet" for ever
        }
        s.level.store(level, std::memory_order_relaxed);
    }
    return level;
}

// The level without the mutex once it is known; the first test reads the environment under it.
int currentLevel(State& s) {
    const int level = s.level.load(std::memory_order_relaxed);
    if (level >= 0) {
        return level;
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    return levelLocked(s);
}

std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) {
        return "<bad trace format>";
    }
    std::string text(static_cast<size_t>(n), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

const char* baseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\') {
            base = p + 1;
        }
    }
    return base;
}

// Writes a finished line to standard error and the sink (caller holds the mutex).
void emitLocked(State& s, const std::string& line) {
    if (s.capture == nullptr || s.echo) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
    if (s.sink) {
        s.sink(line);
    }
}

}  // namespace

int trace_enabled(int level) {
    return level <= currentLevel(state()) ? 1 : 0;
}

std::string kel_trc_msg(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    return text;
}

void kel_trc_log(const char* file, int line, const char* function, const char* component,
                 const std::string& message) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.capture) {
        s.traces.push_back({file, line, function, component, message});
    }
    char head[64];
    std::snprintf(head, sizeof head, ":%d ", line);
    emitLocked(s,
               std::string(baseName(file)) + head + function + " [" + component + "] " + message);
}

kel_sds_record kel_sds_fatal(int /*one*/, int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    return {kel_sds_record::Kind::Fatal, code, text};
}

kel_sds_record kel_sds_event(int number, const std::string& text) {
    return {kel_sds_record::Kind::Event, number, text};
}

void kel_sds_log(const char* file, int line, const char* function, const char* component,
                 const kel_sds_record& record) {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (record.kind == kel_sds_record::Kind::Event) {
        if (s.capture) {
            s.events.push_back({record.code, record.text});
        }
        emitLocked(s,
                   "EVENT " + std::to_string(record.code) + " [" + component + "] " + record.text);
        return;
    }
    // A fatal record always reaches standard error, captured or not, then the process stops.
    std::fprintf(stderr, "FATAL %d %s:%d %s [%s] %s\n", record.code, baseName(file), line, function,
                 component, record.text.c_str());
    std::fflush(stderr);
    // The handler runs without the lock, so that it may trace; a second fatal meanwhile waits
    // here for nothing but the line.
    const std::function<void(const kel::testing::FatalRecord&)> handler = s.fatalHandler;
    lock.unlock();
    if (handler) {
        handler({file, line, function, component, record.code, record.text});
    }
    std::abort();
}

void kel_syslog(const std::string& text) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.capture) {
        s.syslog.push_back(text);
    }
    emitLocked(s, "SYSLOG " + text);
}

namespace kel::testing {

void setTraceLevel(int level) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.level.store(level < 0 ? 0 : level, std::memory_order_relaxed);
}

int traceLevel() {
    return currentLevel(state());
}

Capture::Capture(bool echo) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.capture = this;
    s.echo = echo;
    s.traces.clear();
    s.events.clear();
    s.syslog.clear();
}

Capture::~Capture() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.capture = nullptr;
    s.echo = true;
}

std::vector<TraceLine> Capture::traces() const {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.traces;
}

std::vector<EventLine> Capture::events() const {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.events;
}

std::vector<std::string> Capture::syslog() const {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.syslog;
}

std::vector<std::string> Capture::tracesContaining(const std::string& needle) const {
    std::vector<std::string> found;
    for (const TraceLine& t : traces()) {
        if (t.text.find(needle) != std::string::npos) {
            found.push_back(t.text);
        }
    }
    return found;
}

void Capture::clear() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.traces.clear();
    s.events.clear();
    s.syslog.clear();
}

void setFatalHandler(std::function<void(const FatalRecord&)> handler) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.fatalHandler = std::move(handler);
}

void setSink(std::function<void(const std::string&)> sink) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sink = std::move(sink);
}

}  // namespace kel::testing
