// Trace and log output of the configuration store.
#pragma once

// Formats a trace line (runtime trace hook).
void ConfigTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats a message and writes it to the trace and, as one line, to the daily
// log. Never hand it a secret: log lines are read by users.
void ConfigLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
