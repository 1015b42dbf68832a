// Trace and log library: level test, trace lines, fatal records, events and the system log.
//
// Trace lines go to standard error as "file:line function [component] text". The trace level is
// read once from the environment variable KEL_TRACE_LEVEL (0 to 3, default 1).
#pragma once

#include <string>

// Non-zero when traces of `level` (1 warnings, 2 flow, 3 detail) are written. A relaxed atomic
// read once the level is known: testing a level never locks, so a disabled trace costs one load.
int trace_enabled(int level);

// Formats a trace message (printf rules).
std::string kel_trc_msg(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes one trace line.
void kel_trc_log(const char* file, int line, const char* function, const char* component,
                 const std::string& message);

// A record for kel_sds_log: either a fatal stop or a numbered system event.
struct kel_sds_record {
    enum class Kind { Fatal, Event };
    Kind kind;
    int code;  // fatal code, or the event number
    std::string text;
};

// A fatal record; `one` is always 1.
kel_sds_record kel_sds_fatal(int one, int code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// An event record.
kel_sds_record kel_sds_event(int number, const std::string& text);

// Logs the record. For a fatal record the line is written and the process stops: the call does
// not return.
void kel_sds_log(const char* file, int line, const char* function, const char* component,
                 const kel_sds_record& record);

// Writes one line to the controller's system log.
void kel_syslog(const std::string& text);
