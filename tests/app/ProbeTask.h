// A task that stands in for another task id and records the events it gets.
#pragma once

#include <atomic>

#include "runtime/Kernel.h"
#include "runtime/Task.h"

class ProbeTask : public cTask {
 public:
  explicit ProbeTask(uint32_t id) : cTask(id, "Probe", 150.0, 0, 30000) {}
  ~ProbeTask() override {
    Signal(CGNSSEventStop);
    WaitForEnd(CGNSSWaitInfinite);
  }
  uint32_t Run() override {
    CGNSSEventMask events;
    for (;;) {
      if (WaitEvents(CGNSSEventMask(0xFFFFFFFF, 0xFFFFFFFF), CGNSSWaitInfinite, events) != CGNSSStatusOk) continue;
      if (events.Has(CGNSSEventStop)) return 0;
      m_received.fetch_or(events.Low());
    }
  }
  // Waits up to `ms` service milliseconds for event `bit`.
  bool WaitFor(uint32_t bit, uint32_t ms) {
    for (uint32_t waited = 0; waited < ms; waited += 10) {
      if ((m_received.load() & (1u << bit)) != 0) return true;
      SleepMs(10);
    }
    return (m_received.load() & (1u << bit)) != 0;
  }
  uint32_t Received() const { return m_received.load(); }

 private:
  std::atomic<uint32_t> m_received{0};
};
