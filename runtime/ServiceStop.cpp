#include "runtime/ServiceStop.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/Clock.h"
#include "runtime/MailBox.h"
#include "runtime/Wait.h"

namespace runtime {
namespace {

// The stop's begin under g_lock; the flag and the thread that runs the stop
// are read without it.
std::mutex g_lock;
std::atomic<bool> g_stopping{false};
std::atomic<std::thread::id> g_runner{};

// Sets the flag, then wakes what waits: a waiter looks at the flag under its
// mailbox's lock, or its scope's wake, which the wakes take: one that looked
// before the flag was set is waiting by then.
void WakeForStop() {
  for (auto& slot : gl_MailBoxTable.mailboxes) slot.Use([](cMailBox& mailbox) { mailbox.WakeRoomWaiters(); });
  WakeEveryWaitForStop();
}

}  // namespace

void BeginServiceStop() {
  {
    const std::lock_guard<std::mutex> guard(g_lock);
    if (g_stopping.load(std::memory_order_acquire)) {
      // Announced: the first thread to begin it runs it.
      if (g_runner.load(std::memory_order_acquire) == std::thread::id{}) {
        g_runner.store(std::this_thread::get_id(), std::memory_order_release);
      }
      return;
    }
    g_runner.store(std::this_thread::get_id(), std::memory_order_release);
    g_stopping.store(true, std::memory_order_release);
  }
  WakeForStop();
}

void AnnounceServiceStop() {
  {
    const std::lock_guard<std::mutex> guard(g_lock);
    if (g_stopping.load(std::memory_order_acquire)) return;
    g_stopping.store(true, std::memory_order_release);
  }
  WakeForStop();
}

bool ServiceStopping() { return g_stopping.load(std::memory_order_acquire); }

bool RunsServiceStop() {
  return g_stopping.load(std::memory_order_acquire) &&
         g_runner.load(std::memory_order_acquire) == std::this_thread::get_id();
}

bool WaitGivesWayToStop() {
  return g_stopping.load(std::memory_order_acquire) &&
         g_runner.load(std::memory_order_acquire) != std::this_thread::get_id();
}

bool PauseUnlessStopping(uint32_t ms) {
  // Every thread's pause gives way here, the stop's own too: a registered
  // wait that the stop wakes.
  std::mutex lock;
  std::condition_variable woken;
  bool stop = false;
  const auto deadline = platform::RealDeadline(ms);
  const cStopWaker waker([&] {
    const std::lock_guard<std::mutex> guard(lock);
    stop = true;
    woken.notify_all();
  });
  std::unique_lock<std::mutex> guard(lock);
  return !woken.wait_until(guard, deadline, [&] { return stop; });
}

void ResetServiceStop() {
  const std::lock_guard<std::mutex> guard(g_lock);
  g_stopping.store(false, std::memory_order_release);
  g_runner.store(std::thread::id{}, std::memory_order_release);
}

cStopWaker::cStopWaker(std::function<void()> wake) {
  // Registered first: a stop that begins meanwhile wakes it, or is seen here.
  m_scope = std::make_unique<cWaitScope>(StopOnlyWork(), wake);
  if (ServiceStopping()) wake();
}

cStopWaker::~cStopWaker() = default;

}  // namespace runtime
