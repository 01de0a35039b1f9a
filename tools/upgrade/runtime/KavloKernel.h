// Kavlo's own build of the task, timer, file and directory layer: a task
// table of 56 (automatic ids from 56), one 32-bit event word per task, a
// semaphore table of 50, event timers, and the directory count of the upgrade
// folder. It shares no code with the service's runtime.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform {
class Thread;
class Semaphore;
}  // namespace platform

namespace kavlo {

inline constexpr uint32_t kTaskTableSize = 56;
inline constexpr uint32_t kFirstAutomaticTaskId = 56;
inline constexpr uint32_t kSemaphoreTableSize = 50;
inline constexpr uint32_t kMailBoxTableSize = 50;
inline constexpr uint32_t kWaitForever = 0xFFFFFFFF;

// Statuses.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 33;
inline constexpr int kTimeout = 38;

class Task {
 public:
  // A task of id (below 56), or an automatic id from 56 for 0 or 56 and above.
  Task(uint32_t id, std::string name, double priority, uint32_t stackBytes);
  // Waits for the thread's end, then takes the id out of the table, waiting
  // for a use by id that found the task to end (UseTask, SignalTask).
  virtual ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  uint32_t Id() const { return m_id; }
  const std::string& Name() const { return m_name; }

  // Starts the thread that runs Run().
  bool Start();
  // Waits for the thread's end.
  void Join();

  // Sets one bit (below 32) and wakes the task; kFailed when not running.
  int Signal(uint32_t bit);
  // Waits for a bit of mask: kOk with *set the whole former word (then
  // cleared), kTimeout, or kFailed.
  int WaitEvents(uint32_t mask, uint32_t timeoutMs, uint32_t* set);

 protected:
  virtual void Run() = 0;

 private:
  uint32_t m_id;
  std::string m_name;
  double m_priority;
  uint32_t m_stackBytes;
  std::unique_ptr<platform::Thread> m_thread;
  std::mutex m_lock;
  std::condition_variable m_wake;
  uint32_t m_events = 0;
  bool m_running = false;
};

// The task of an id, or null. The pointer is safe only where the task's
// owner cannot delete it meanwhile; any other thread signals by id with
// SignalTask.
Task* GetTask(uint32_t id);

// Runs act(task) with the task of an id, which is not deleted meanwhile (its
// destructor waits): true, or false without running it when no task has the
// id. What act does must be short, and must neither delete a task nor wait
// for a task's owner.
bool UseTask(uint32_t id, const std::function<void(Task&)>& act);

// Signals `bit` to the task of an id (Task::Signal): its status, or kFailed
// when no task has the id. Safe while the task's owner deletes it.
int SignalTask(uint32_t id, uint32_t bit);

// The semaphore table: binary semaphores by id below 50.
platform::Semaphore* CreateSemaphore(uint32_t id);
platform::Semaphore* GetSemaphore(uint32_t id);

// Deletes every semaphore and every task of the table but `keep`.
void ReleaseFrameworkObjects(uint32_t keep);

// A periodic or one-shot timer that signals an event bit to a task, by id:
// the task may be deleted while the timer runs. Stop waits for an expiry
// that is signalling.
class EventTimer {
 public:
  EventTimer(uint32_t taskId, uint32_t bit) : m_taskId(taskId), m_bit(bit) {}
  ~EventTimer();
  EventTimer(const EventTimer&) = delete;
  EventTimer& operator=(const EventTimer&) = delete;
  void Start(uint32_t periodMs, bool periodic);
  void Stop();

 private:
  uint32_t m_taskId;
  uint32_t m_bit;
  std::mutex m_lock;
  std::condition_variable m_stop;
  bool m_stopping = false;
  std::thread m_thread;
};

// The directory count of this build: entries of the folder whose name holds
// the pattern's text after its '*' ("*.*" every entry); ".", ".." and
// "vd_tp" never count.
bool NameMatches(const std::string& name, const std::string& pattern);
int CountFiles(const std::string& folder, const std::string& pattern);
// The first entry of the folder that matches, or "".
std::string FirstMatch(const std::string& folder, const std::string& pattern);

}  // namespace kavlo
