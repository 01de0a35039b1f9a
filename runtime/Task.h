// Tasks of the task kernel.
//
// Every thread of the service is a task: a cTask (or a subclass cTask_<name>)
// that owns one platform thread, a binary event semaphore and two 64-bit event
// sets. Tasks talk through mailboxes (runtime/MailBox.h), event bits
// (cTask::Signal) and timers (runtime/Timer.h). Ids 1..63 are registered in
// gl_TaskTable; id 0 or 64 and above asks for an automatic id (65, 66, ...)
// that is not registered.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/HostScheduling.h"
#include "runtime/EventMask.h"
#include "runtime/Kernel.h"
#include "runtime/Status.h"
#include "runtime/TableSlot.h"

class cSemaphore;
namespace platform {
class Thread;
}

class cTask {
 public:
  static constexpr uint32_t kTableSize = 64;
  static constexpr uint32_t kNameLength = 16;

  cTask(uint32_t id, const char* name, double priority, uint32_t reserved, uint32_t stackSize);
  // Unregisters the id (waiting for a signal by id that found the task to
  // end: SignalTask), closes the thread handle and deletes the event
  // semaphore. The thread must have ended (or never started).
  virtual ~cTask();
  cTask(const cTask&) = delete;
  cTask& operator=(const cTask&) = delete;

  // Set-up of a subclass; every Run calls it first.
  virtual void Init() {}
  // Creates the thread (suspended), gives it the priority, resumes it: 0, or
  // 6 when the thread cannot be created. A task whose thread exists and has
  // not ended answers 0 and creates no second thread.
  virtual CGNSSStatus Start();
  // Ends the calling thread with code 0.
  virtual void Exit();
  // running := 0 and suspend the thread: it stops at its next kernel wait.
  virtual CGNSSStatus Suspend();
  // running := 1 and resume the thread.
  virtual CGNSSStatus Resume();
  virtual uint32_t HasThread();
  // The task body; the base answers 23.
  virtual uint32_t Run();
  virtual uint32_t HasNoThread();
  virtual uint32_t Spare();

  // Waits for an event: 38 on time-out, 33 on another failure (result
  // untouched). Woken, it switches the set that signals land in and examines
  // the other: when that set shares no bit with `mask`, result := empty and 33
  // (the set keeps its bits for a later wait); else result := the whole set,
  // which is emptied, and 0. Only the task's own thread waits.
  CGNSSStatus WaitEvents(CGNSSEventMask mask, uint32_t timeoutMs, CGNSSEventMask& result);

  // Sets event bit `bit` (64 and above are ignored) and wakes the task: 0, or
  // 33 when the task is not running (the bit is lost). Any thread signals.
  CGNSSStatus Signal(uint32_t bit);

  // Wakes the task's event wait without a bit (it answers 33 and looks
  // again): the one wait's wake (runtime/Wait.h). Any thread.
  void Wake();

  // Removes the bits of `mask` from both event sets (a late signal of an
  // earlier wait no longer wakes the next one). Any thread.
  void ClearEvents(CGNSSEventMask mask);

  // 1 when the thread has ended within timeoutMs (or there is none), else 0.
  uint32_t WaitForEnd(uint32_t timeoutMs);

  // Clears the running flag and ends the CALLING thread with `code`.
  [[noreturn]] void ExitThread(uint32_t code);

  uint32_t Id() const { return m_id; }
  const char* Name() const { return m_name; }
  double Priority() const { return m_priority; }
  uint32_t StackSize() const { return m_stackSize; }
  bool IsRunning() const { return m_running.load(std::memory_order_acquire) == 1; }
  platform::Thread* PlatformThread() const { return ThreadRef().get(); }
  // Marks the task as one that carries epochs to the ports, for the host's
  // scheduling of its thread (platform::Thread::SetHostPath); before Start.
  void SetOutputPath(platform::HostPath path) { m_outputPath = path; }
  platform::HostPath OutputPath() const { return m_outputPath; }

 private:
  static uint32_t ThreadProc(cTask* task);
  // The thread as it stands, taken under m_threadLock: Start replaces it
  // while other threads ask about it (a reboot asked of a task as it starts).
  std::shared_ptr<platform::Thread> ThreadRef() const;

  double m_priority;
  [[maybe_unused]] uint32_t m_reserved;  // passed by every creator as 0, never read
  uint32_t m_stackSize;
  uint32_t m_id;
  platform::HostPath m_outputPath = platform::HostPath::kNone;
  char m_name[20] = {};
  std::atomic<uint32_t> m_running{0};
  // Set by Start, read by any thread through ThreadRef: a reader keeps the
  // thread it found alive while a new Start replaces it.
  mutable std::mutex m_threadLock;
  std::shared_ptr<platform::Thread> m_thread;
  std::unique_ptr<cSemaphore> m_eventSemaphore;  // id = task id + 100

  // The two event sets and the index of the one that Signal writes into. The
  // lock makes a signal and the examination of a set exclusive, so no bit set
  // by one core is overwritten by another.
  std::mutex m_eventLock;
  CGNSSEventMask m_events[2];
  uint8_t m_currentSet = 0;
};

struct cTaskTable {
  std::atomic<uint32_t> counter{1};  // next automatic id is 64 + counter
  std::array<cTableSlot<cTask>, cTask::kTableSize> tasks;
};
extern cTaskTable gl_TaskTable;

// The state of each task's loop, indexed by task id, written by the loop
// itself (busy 0 while it waits for work; busy 1 and a step while it works).
struct cThreadRecord {
  std::atomic<uint8_t> busy{0};
  std::atomic<uint8_t> step{0};
  void Set(uint8_t isBusy, uint8_t stepNumber) {
    busy.store(isBusy, std::memory_order_relaxed);
    step.store(stepNumber, std::memory_order_relaxed);
  }
};
extern std::array<cThreadRecord, cTask::kTableSize> gl_ThreadArray;

// The task registered under `id`, or null (id 64 and above, free slot). The
// pointer is safe only where the task's owner cannot delete it meanwhile; any
// other thread signals by id with SignalTask.
cTask* GetTask(uint32_t id);

// Signals event `bit` of the task registered under `id` (cTask::Signal): its
// status, or 33 when no task has the id. Safe while the task's owner deletes
// it: the task's destructor waits until the signal is done.
CGNSSStatus SignalTask(uint32_t id, uint32_t bit);

// Clears the 64 slots; the automatic-id counter restarts at 1.
void InitTaskTable();

// Sleeps `ms` service milliseconds (a suspension point).
void SleepMs(uint32_t ms);

// The loops of a port's transport that the three I/O tasks run; the port
// layer's transports implement it. Each returns the loop's exit code.
class cTaskTransport {
 public:
  virtual ~cTaskTransport() = default;
  virtual uint32_t ReadThread() = 0;
  virtual uint32_t WriteThread() = 0;
  virtual uint32_t EventThread() = 0;
};

// A task that runs one loop of a port's transport.
class cTask_io : public cTask {
 public:
  cTask_io(uint32_t id, const char* name, double priority, uint32_t reserved, uint32_t stackSize,
           cTaskTransport* transport)
      : cTask(id, name, priority, reserved, stackSize), m_transport(transport) {}

 protected:
  // Init, then the transport's loop; answers 0.
  uint32_t RunLoop(uint32_t (cTaskTransport::*loop)());

 private:
  cTaskTransport* m_transport;
};

// Runs its transport's read loop.
class cTask_input : public cTask_io {
 public:
  using cTask_io::cTask_io;
  uint32_t Run() override { return RunLoop(&cTaskTransport::ReadThread); }
};

// Runs its transport's write loop.
class cTask_output : public cTask_io {
 public:
  using cTask_io::cTask_io;
  uint32_t Run() override { return RunLoop(&cTaskTransport::WriteThread); }
};

// Runs its transport's event loop (the Ethernet server's third thread).
class cTask_server : public cTask_io {
 public:
  using cTask_io::cTask_io;
  uint32_t Run() override { return RunLoop(&cTaskTransport::EventThread); }
};
