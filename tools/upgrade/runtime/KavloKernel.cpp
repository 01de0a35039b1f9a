/*
 * Runs Kavlo's tasks, events, semaphores, timers and directory matching. Every table shares
 * g_tableLock: fixed ids below 56 live in an array, and any other task gets an increasing
 * automatic id kept in a map. Each task has one event word under its own m_lock. Signal ORs a bit
 * into it and wakes the waiters; WaitEvents takes the whole word and clears it. EventTimer runs
 * its own std::thread and signals by id through SignalTask, so a task that is gone just yields
 * kFailed.
 */
#include "tools/upgrade/runtime/KavloKernel.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Sync.h"
#include "platform/Thread.h"

namespace kavlo {
namespace {

// Guards g_tasks, g_automaticTasks, g_nextAutomaticId and g_semaphores.
std::mutex g_tableLock;
std::array<Task*, kTaskTableSize> g_tasks{};
std::map<uint32_t, Task*> g_automaticTasks;
// Automatic ids only increase and are never reused.
uint32_t g_nextAutomaticId = kFirstAutomaticTaskId;
std::array<std::unique_ptr<platform::Semaphore>, kSemaphoreTableSize> g_semaphores;

}  // namespace

Task::Task(uint32_t id, std::string name, double priority, uint32_t stackBytes)
    : m_name(std::move(name)), m_priority(priority), m_stackBytes(stackBytes) {
  std::lock_guard<std::mutex> guard(g_tableLock);
  // An id that is taken or out of range falls back to an automatic id. Example: a second Task(5,
  // ...) gets 56 if it is the first automatic one.
  if (id == 0 || id >= kTaskTableSize || g_tasks[id] != nullptr) {
    m_id = g_nextAutomaticId++;
    g_automaticTasks[m_id] = this;
  } else {
    m_id = id;
    g_tasks[id] = this;
  }
}

Task::~Task() {
  Join();
  std::lock_guard<std::mutex> guard(g_tableLock);
  // The slot is cleared only if it still points at this task.
  if (m_id < kTaskTableSize && g_tasks[m_id] == this) g_tasks[m_id] = nullptr;
  g_automaticTasks.erase(m_id);
}

bool Task::Start() {
  // The thread is created suspended so that m_running is true before Run can end and set it false.
  // Starting it at once could let a short Run's false be overwritten by true.
  m_thread = platform::Thread::CreateSuspended(
      [this]() -> uint32_t {
        Run();
        std::lock_guard<std::mutex> guard(m_lock);
        m_running = false;
        return 0;
      },
      m_stackBytes);
  if (!m_thread) return false;
  // The priority is truncated to an int.
  m_thread->SetPriority(static_cast<int>(m_priority));
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_running = true;
  }
  m_thread->Resume();
  return true;
}

void Task::Join() {
  if (m_thread) m_thread->Join(platform::kWaitForever);
}

int Task::Signal(uint32_t bit) {
  if (bit >= 32) return kFailed;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // A bit sent before Start or after Run returns is dropped with kFailed.
    if (!m_running) return kFailed;
    m_events |= 1u << bit;
  }
  m_wake.notify_all();
  return kOk;
}

int Task::WaitEvents(uint32_t mask, uint32_t timeoutMs, uint32_t* set) {
  std::unique_lock<std::mutex> guard(m_lock);
  // The predicate also catches bits set before the wait began, and spurious wakeups.
  const auto ready = [&] { return (m_events & mask) != 0; };
  if (timeoutMs == kWaitForever) {
    m_wake.wait(guard, ready);
  } else if (!m_wake.wait_until(guard, platform::RealDeadline(timeoutMs), ready)) {
    return kTimeout;
  }
  *set = m_events;
  // *set holds the whole word, including bits outside the mask, and all of it is cleared. Example:
  // word 0x2001 with mask 0x1 gives *set = 0x2001 and a word of 0.
  m_events = 0;
  return kOk;
}

namespace {

Task* FindTaskLocked(uint32_t id) {
  // Ids below 56 are looked up only in the array.
  if (id < kTaskTableSize) return g_tasks[id];
  const auto found = g_automaticTasks.find(id);
  return found == g_automaticTasks.end() ? nullptr : found->second;
}

}  // namespace

Task* GetTask(uint32_t id) {
  std::lock_guard<std::mutex> guard(g_tableLock);
  return FindTaskLocked(id);
}

bool UseTask(uint32_t id, const std::function<void(Task&)>& act) {
  // Under the table's lock: a task's destructor takes the id out under it,
  // so the task found here outlives the act.
  std::lock_guard<std::mutex> guard(g_tableLock);
  Task* const task = FindTaskLocked(id);
  if (task != nullptr) act(*task);
  return task != nullptr;
}

int SignalTask(uint32_t id, uint32_t bit) {
  // This stays kFailed when no task has the id.
  int status = kFailed;
  UseTask(id, [&](Task& task) { status = task.Signal(bit); });
  return status;
}

platform::Semaphore* CreateSemaphore(uint32_t id) {
  if (id >= kSemaphoreTableSize) return nullptr;
  std::lock_guard<std::mutex> guard(g_tableLock);
  // Each id gets one semaphore, with count 0 and maximum 1. Later calls return that same one.
  if (!g_semaphores[id]) g_semaphores[id] = std::make_unique<platform::Semaphore>(0, 1);
  return g_semaphores[id].get();
}

platform::Semaphore* GetSemaphore(uint32_t id) {
  std::lock_guard<std::mutex> guard(g_tableLock);
  return id < kSemaphoreTableSize ? g_semaphores[id].get() : nullptr;
}

void ReleaseFrameworkObjects(uint32_t keep) {
  std::array<Task*, kTaskTableSize> tasks{};
  {
    std::lock_guard<std::mutex> guard(g_tableLock);
    for (auto& semaphore : g_semaphores) semaphore.reset();
    // The table is copied so the deletes run outside the lock, since ~Task takes g_tableLock
    // itself. Tasks with automatic ids are not deleted.
    tasks = g_tasks;
  }
  for (uint32_t id = 0; id < kTaskTableSize; ++id) {
    if (id != keep && tasks[id] != nullptr) delete tasks[id];
  }
}

EventTimer::~EventTimer() { Stop(); }

void EventTimer::Start(uint32_t periodMs, bool periodic) {
  Stop();
  // The flag is reset after Stop so the new thread does not exit at once.
  m_stopping = false;
  m_thread = std::thread([this, periodMs, periodic] {
    std::unique_lock<std::mutex> guard(m_lock);
    do {
      // A true result means Stop was asked for, so the thread leaves without signalling. A timeout
      // signals the task. The deadline is taken again on each pass, so the time spent signalling
      // adds to the period.
      if (m_stop.wait_until(guard, platform::RealDeadline(periodMs), [this] { return m_stopping; })) return;
      SignalTask(m_taskId, m_bit);
    } while (periodic);
  });
}

void EventTimer::Stop() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stopping = true;
  }
  m_stop.notify_all();
  // The join is skipped when Stop runs on the timer's own thread, which cannot join itself.
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

bool NameMatches(const std::string& name, const std::string& pattern) {
  if (name == "." || name == ".." || name == "vd_tp") return false;
  const size_t star = pattern.find('*');
  // Only the text after the first '*' is used, and a pattern without '*' is used whole. "*.bin"
  // matches any name containing ".bin" anywhere, so "x.bin.old" also matches. "*.*" matches every
  // entry.
  const std::string text = star == std::string::npos ? pattern : pattern.substr(star + 1);
  if (text == ".*" || text.empty()) return true;
  return name.find(text) != std::string::npos;
}

namespace {

template <typename Visit>
void ForEachEntry(const std::string& folder, Visit visit) {
  platform::FindData data;
  platform::FindHandle find = platform::FindFirst(folder + "/*", &data);
  if (find == nullptr) return;
  do {
    // A visit that returns false stops the walk early, and FindClose still runs.
    if (!visit(data.name)) break;
  } while (platform::FindNext(find, &data));
  platform::FindClose(find);
}

}  // namespace

int CountFiles(const std::string& folder, const std::string& pattern) {
  int count = 0;
  ForEachEntry(folder, [&](const std::string& name) {
    if (NameMatches(name, pattern)) ++count;
    return true;
  });
  return count;
}

std::string FirstMatch(const std::string& folder, const std::string& pattern) {
  std::string match;
  ForEachEntry(folder, [&](const std::string& name) {
    // FindFirst and FindNext set the order, so they decide which match comes first.
    if (!NameMatches(name, pattern)) return true;
    match = name;
    return false;
  });
  return match;
}

}  // namespace kavlo
