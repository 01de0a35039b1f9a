/*
 * Counting semaphores whose state lives in a shared Core, so that objects built with one name
 * share one count. A process-wide table maps each name to a weak pointer: the named constructor
 * reuses a live core or makes one, and the destructor drops the entry once no object holds its
 * core. Wait, WaitUnless and Release all work under the core's mutex and condition variable.
 */
#include "platform/Sync.h"

#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/Clock.h"
#include "platform/Thread.h"

namespace platform {

// Clamps the initial count to the maximum: Core(5, 3) starts at 3.
struct Semaphore::Core {
  std::mutex lock;
  std::condition_variable available;
  uint32_t count;
  uint32_t maximum;
  Core(uint32_t initialCount, uint32_t maximumCount)
      : count(initialCount < maximumCount ? initialCount : maximumCount), maximum(maximumCount) {}
};

namespace {

// The named semaphores of the process; an entry lives while an object uses it.
struct NameTable {
  std::mutex lock;
  // Weak entries do not keep a core alive; an expired one stays until a destructor or constructor
  // of that name sees it.
  std::map<std::string, std::weak_ptr<Semaphore::Core>, std::less<>> cores;
};

NameTable& Names() {
  static NameTable table;
  return table;
}

}  // namespace

Semaphore::Semaphore(uint32_t initialCount, uint32_t maximumCount)
    : core_(std::make_shared<Core>(initialCount, maximumCount)) {}

Semaphore::Semaphore(std::string_view name, uint32_t initialCount, uint32_t maximumCount) : name_(name) {
  NameTable& names = Names();
  std::lock_guard<std::mutex> guard(names.lock);
  auto it = names.cores.find(name);
  // An expired entry locks to null, so a fresh core replaces it below.
  if (it != names.cores.end()) core_ = it->second.lock();
  if (core_ == nullptr) {
    core_ = std::make_shared<Core>(initialCount, maximumCount);
    names.cores[name_] = core_;
  }
}

Semaphore::~Semaphore() {
  // Dropping this object's reference first makes the entry expire when this was the last user of
  // the name.
  core_.reset();
  if (name_.empty()) return;
  NameTable& names = Names();
  std::lock_guard<std::mutex> guard(names.lock);
  auto it = names.cores.find(name_);
  // Another object of the same name still holding the core keeps the entry.
  if (it != names.cores.end() && it->second.expired()) names.cores.erase(it);
}

WaitResult Semaphore::Wait(uint32_t timeoutMs) {
  // A zero time-out only tries, so it is no suspension point.
  if (timeoutMs != 0) SuspensionPoint();
  Core& core = *core_;
  std::unique_lock<std::mutex> guard(core.lock);
  auto available = [&] { return core.count > 0; };
  if (timeoutMs == kWaitForever) {
    core.available.wait(guard, available);
  } else if (!core.available.wait_until(guard, RealDeadline(timeoutMs), available)) {
    return WaitResult::Timeout;
  }
  --core.count;
  return WaitResult::Signaled;
}

WaitResult Semaphore::WaitUnless(uint32_t timeoutMs, const std::function<bool()>& ended) {
  if (timeoutMs != 0) SuspensionPoint();
  Core& core = *core_;
  std::unique_lock<std::mutex> guard(core.lock);
  auto done = [&] { return core.count > 0 || ended(); };
  if (timeoutMs == kWaitForever) {
    core.available.wait(guard, done);
  } else if (!core.available.wait_until(guard, RealDeadline(timeoutMs), done)) {
    return WaitResult::Timeout;
  }
  // Woken by `ended` with no count left: nothing is taken.
  if (core.count == 0) return WaitResult::Failed;  // ended, nothing taken
  --core.count;
  return WaitResult::Signaled;
}

void Semaphore::WakeWaiters() {
  Core& core = *core_;
  std::lock_guard<std::mutex> guard(core.lock);
  core.available.notify_all();
}

bool Semaphore::Release(uint32_t count, uint32_t* previous) {
  // The waiter may own the semaphore and delete it as soon as it has its
  // count: the notification is made under the lock, before it can return.
  Core& core = *core_;
  std::lock_guard<std::mutex> guard(core.lock);
  if (previous != nullptr) *previous = core.count;
  // Written as a subtraction so the sum cannot overflow: with maximum 3 and count 2, Release(2) is
  // refused because 2 > 1. `previous` is set even when refused.
  if (count == 0 || count > core.maximum - core.count) return false;
  core.count += count;
  // One count can satisfy only one waiter; more may satisfy several.
  if (count == 1) {
    core.available.notify_one();
  } else {
    core.available.notify_all();
  }
  return true;
}

}  // namespace platform
