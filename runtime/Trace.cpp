/*
 * Holds the trace and error-report hooks in atomics: a Set call stores with release and each
 * caller loads with acquire, so a hook installed on one thread is seen by the others. TracePrintf
 * and ConsolePrintf format into a 1024-byte stack buffer, then hand the text to the hook or to
 * standard output.
 */
#include "runtime/Trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

std::atomic<TraceHook> g_traceHook{nullptr};
std::atomic<ReportErrorHook> g_reportErrorHook{nullptr};

}  // namespace

void SetTraceHook(TraceHook hook) { g_traceHook.store(hook, std::memory_order_release); }

int TracePrintf(const char* format, ...) {
  const TraceHook hook = g_traceHook.load(std::memory_order_acquire);
  // Without a hook the arguments are not even formatted.
  if (hook == nullptr || format == nullptr) return 1;
  char line[kTraceLineSize];
  va_list args;
  va_start(args, format);
  // Longer output is cut to 1023 characters plus the terminator.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  hook(line);
  return 1;
}

int ConsolePrintf(const char* format, ...) {
  if (format == nullptr) return 1;
  char line[kTraceLineSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // One locked write each, pushed out at once: the output may be a file or a
  // pipe that someone follows.
  std::fputs(line, stdout);
  std::fflush(stdout);
  return 1;
}

void SetReportErrorHook(ReportErrorHook hook) {
  g_reportErrorHook.store(hook, std::memory_order_release);
}

bool ReportErrorHooked() { return g_reportErrorHook.load(std::memory_order_acquire) != nullptr; }

void ReportError(const char* tag, const char* source, const char* text) {
  const ReportErrorHook hook = g_reportErrorHook.load(std::memory_order_acquire);
  if (hook == nullptr) return;
  // Null arguments reach the hook as empty texts, never as null.
  hook(tag != nullptr ? tag : "", source != nullptr ? source : "", text != nullptr ? text : "");
}
