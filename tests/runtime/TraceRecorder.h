// Records the trace lines written while it lives (the trace hook is global:
// one recorder at a time).
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime/Trace.h"

class TraceRecorder {
 public:
  TraceRecorder() {
    {
      std::lock_guard<std::mutex> guard(Lock());
      Lines().clear();
    }
    SetTraceHook([](const char* text) {
      std::lock_guard<std::mutex> guard(Lock());
      Lines().emplace_back(text);
    });
  }
  ~TraceRecorder() { SetTraceHook(nullptr); }
  TraceRecorder(const TraceRecorder&) = delete;
  TraceRecorder& operator=(const TraceRecorder&) = delete;

  // The lines recorded since the last Take.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(Lock());
    return std::exchange(Lines(), {});
  }

 private:
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
};
