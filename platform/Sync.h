// Semaphores of the device platform: counting semaphores with a maximum
// count (a maximum of 1 gives a binary semaphore), timed waits and names.
//
// Time-outs are service milliseconds of platform/Clock.h, so a sped-up clock
// shortens them. Two semaphores created with one name share one count, as the
// device's named semaphores do; an unnamed one is private to its owner.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// A time-out that never expires.
inline constexpr uint32_t kWaitForever = 0xFFFFFFFF;

enum class WaitResult { Signaled, Timeout, Failed };

class Semaphore {
 public:
  // A private semaphore.
  Semaphore(uint32_t initialCount, uint32_t maximumCount);
  // A named semaphore: when one of that name exists, this object shares it and
  // the counts given here are ignored.
  Semaphore(std::string_view name, uint32_t initialCount, uint32_t maximumCount);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Takes one count, waiting at most timeoutMs (0 does not wait). The wait is
  // a suspension point of the calling thread.
  WaitResult Wait(uint32_t timeoutMs);
  // As Wait, but also ends (Failed, no count taken) once `ended` answers
  // true: it is asked before the wait and again at each WakeWaiters, under
  // the semaphore's lock, so that a caller that makes it true and then calls
  // WakeWaiters never finds the waiter asleep. A count available wins.
  WaitResult WaitUnless(uint32_t timeoutMs, const std::function<bool()>& ended);
  // Wakes every waiter to look again at its `ended` (no count is added).
  void WakeWaiters();

  // Adds `count`; refused (false, nothing changes) when the count would pass
  // the maximum. `previous` receives the count before the call.
  bool Release(uint32_t count = 1, uint32_t* previous = nullptr);

  const std::string& Name() const { return name_; }

  struct Core;

 private:
  std::shared_ptr<Core> core_;
  std::string name_;
};

}  // namespace platform
