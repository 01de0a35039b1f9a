/*
 * Formats printf-style messages into one fixed-size line, truncated to kTraceLineSize, for the
 * trace hook; ConfigLog also hands that line to the runtime log.
 */
#include "config/ConfigTrace.h"

#include <cstdarg>
#include <cstdio>

#include "runtime/Hooks.h"
#include "runtime/Trace.h"

void ConfigTrace(const char* format, ...) {
  char line[kTraceLineSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  TracePrintf("%s", line);
}

void ConfigLog(const char* format, ...) {
  char line[kTraceLineSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // The finished line goes through "%s", so percent signs it contains are printed rather than read
  // as formats.
  ConfigTrace("%s", line);
  runtime::LogLine(line);
}
