#include "runtime/ServiceStop.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/Clock.h"
#include "runtime/MailBox.h"

namespace runtime {
namespace {

// The wakers, and the stop's begin, under g_lock; the flag and the thread
// that runs the stop are read without it.
std::mutex g_lock;
std::map<uint64_t, std::function<void()>> g_wakers;
uint64_t g_nextWaker = 1;
std::atomic<bool> g_stopping{false};
std::atomic<std::thread::id> g_runner{};

}  // namespace

void BeginServiceStop() {
  {
    const std::lock_guard<std::mutex> guard(g_lock);
    if (g_stopping.load(std::memory_order_acquire)) return;
    g_runner.store(std::this_thread::get_id(), std::memory_order_release);
    g_stopping.store(true, std::memory_order_release);
  }
  // A waiter looks at the flag under its mailbox's lock, which the wake
  // takes: one that looked before the flag was set is waiting by then.
  for (auto& slot : gl_MailBoxTable.mailboxes) slot.Use([](cMailBox& mailbox) { mailbox.WakeRoomWaiters(); });
  const std::lock_guard<std::mutex> guard(g_lock);
  for (auto& [id, wake] : g_wakers) wake();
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
  const std::lock_guard<std::mutex> guard(g_lock);
  m_id = g_nextWaker++;
  if (g_stopping.load(std::memory_order_acquire)) wake();
  g_wakers.emplace(m_id, std::move(wake));
}

cStopWaker::~cStopWaker() {
  const std::lock_guard<std::mutex> guard(g_lock);
  g_wakers.erase(m_id);
}

}  // namespace runtime
