// A task that stands in for another task id and records the events it gets.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/Clock.h"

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
      {
        std::lock_guard<std::mutex> guard(m_lock);
        m_received |= events.Low();
      }
      m_changed.notify_all();
    }
  }
  // Waits up to `ms` service milliseconds for event `bit`.
  bool WaitFor(uint32_t bit, uint32_t ms) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_until(lock, platform::RealDeadline(ms), [&] { return (m_received & (1u << bit)) != 0; });
  }
  uint32_t Received() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_received;
  }

 private:
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  uint32_t m_received = 0;
};
