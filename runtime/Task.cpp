/*
 * Runs each service thread as a task object that owns one platform thread, a binary event
 * semaphore and two event sets. The constructor picks the id and registers ids 1..63 in a slot of
 * gl_TaskTable. Start builds the thread suspended, gives it host path and priority, then Resume
 * raises the running flag before the thread goes on. Signal writes a bit into the current set
 * under m_eventLock and releases the semaphore. WaitEvents takes the semaphore, flips the current
 * set and examines the other one. Other threads reach a task by id through SignalTask, which goes
 * through the table slot.
 */
#include "runtime/Task.h"

#include <cstdio>
#include <cstring>

#include "platform/Clock.h"
#include "platform/Thread.h"
#include "runtime/Semaphore.h"

// One slot per table id plus the counter that numbers automatic ids.
cTaskTable gl_TaskTable;
// One loop-state record per table id, written by each task's own loop.
std::array<cThreadRecord, cTask::kTableSize> gl_ThreadArray;

namespace {

// The event semaphore's id is the task id plus this: task 5 uses semaphore 105.
constexpr uint32_t kEventSemaphoreBase = 100;

// 0, 64 and 200 all ask for an automatic id; 1..63 are kept as given.
bool AsksForAutomaticId(uint32_t id) { return id == 0 || id >= cTask::kTableSize; }

// The device's 0..255 scale; 160.7 gives 160.
int PlatformPriority(double priority) {
  // Written as a negated test so NaN also falls here and gives 0, as negatives do.
  if (!(priority >= 0.0)) return 0;
  if (priority >= 255.0) return 255;
  return static_cast<int>(priority);
}

}  // namespace

// An automatic id is 64 plus the counter before its increment: after InitTaskTable the first gets
// 65, the next 66. Such ids stay out of the table, so GetTask and SignalTask never find these
// tasks.
cTask::cTask(uint32_t id, const char* name, double priority, uint32_t reserved, uint32_t stackSize)
    : m_priority(priority),
      m_reserved(reserved),
      m_stackSize(stackSize),
      m_id(AsksForAutomaticId(id) ? cTask::kTableSize + gl_TaskTable.counter.fetch_add(1) : id) {
  // strncpy copies at most 16 characters and pads no terminator when the name is that long; m_name
  // has 20 bytes, so the next line always ends it. A null name leaves the zeroed array, an empty
  // name.
  if (name != nullptr) std::strncpy(m_name, name, kNameLength);
  m_name[kNameLength] = '\0';
  // Created free and taken at once, so that the first wait blocks.
  m_eventSemaphore.reset(new cSemaphore(cSemaphore::Private{}, m_id + kEventSemaphoreBase));
  m_eventSemaphore->Wait(0);
  // Only table ids are registered; the destructor unregisters under the same test.
  if (m_id < kTableSize) gl_TaskTable.tasks[m_id].Register(this);
}

cTask::~cTask() {
  if (m_id < kTableSize) gl_TaskTable.tasks[m_id].Unregister(this);
}

std::shared_ptr<platform::Thread> cTask::ThreadRef() const {
  std::lock_guard<std::mutex> guard(m_threadLock);
  return m_thread;
}

CGNSSStatus cTask::Start() {
  // An already running task answers Ok without touching its thread.
  if (m_running.load() == 1) return CGNSSStatusOk;
  const std::shared_ptr<platform::Thread> old = ThreadRef();
  if (old != nullptr && !old->Ended()) return CGNSSStatusOk;  // suspended: no second thread
  // Created suspended so the host path and priority apply before Run starts. The lambda holds
  // this, so the task must outlive the thread.
  std::shared_ptr<platform::Thread> thread =
      platform::Thread::CreateSuspended([this] { return ThreadProc(this); }, m_stackSize, m_name);
  {
    std::lock_guard<std::mutex> guard(m_threadLock);
    m_thread = thread;  // none when it cannot be created
  }
  // m_thread is already null here, so HasThread gives 0 and WaitForEnd gives 1.
  if (thread == nullptr) return CGNSSStatusRefused;
  thread->SetHostPath(m_outputPath);
  thread->SetPriority(PlatformPriority(m_priority));
  Resume();
  return CGNSSStatusOk;
}

// Run's return value is dropped; ExitThread clears the running flag, so later signals to this task
// fail, and it never returns.
uint32_t cTask::ThreadProc(cTask* task) {
  task->Run();
  std::printf("\n%s (0x%x)\n", task->m_name, task->ThreadRef()->Id());
  task->ExitThread(0);
}

void cTask::Exit() { ExitThread(0); }

void cTask::ExitThread(uint32_t code) {
  m_running.store(0);
  platform::ExitThread(code);
}

// The flag is cleared after the thread is told to stop; from then on Signal drops bits.
CGNSSStatus cTask::Suspend() {
  if (const std::shared_ptr<platform::Thread> thread = ThreadRef(); thread != nullptr) thread->Suspend();
  m_running.store(0);
  return CGNSSStatusOk;
}

CGNSSStatus cTask::Resume() {
  // Running before the thread goes on, so that a signal sent as soon as the
  // task works is not refused.
  m_running.store(1);
  if (const std::shared_ptr<platform::Thread> thread = ThreadRef(); thread != nullptr) thread->Resume();
  return CGNSSStatusOk;
}

uint32_t cTask::HasThread() { return ThreadRef() != nullptr ? 1 : 0; }

uint32_t cTask::Run() { return static_cast<uint32_t>(CGNSSStatusNotImplemented); }

uint32_t cTask::HasNoThread() { return ThreadRef() == nullptr ? 1 : 0; }

uint32_t cTask::Spare() { return static_cast<uint32_t>(CGNSSStatusNotImplemented); }

// Example: Signal(3) lands in set 0; the wait flips current to 1 and examines set 0. With bit 3 in
// mask, result gets set 0 and set 0 is emptied. Without it, the bit stays in set 0, which collects
// signals again after the next wait flips back and is examined on the wait after that.
CGNSSStatus cTask::WaitEvents(CGNSSEventMask mask, uint32_t timeoutMs, CGNSSEventMask& result) {
  const CGNSSStatus waited = m_eventSemaphore->Wait(timeoutMs);
  // A time-out stays a time-out; every other semaphore failure becomes Failed.
  if (waited != CGNSSStatusOk) return waited == CGNSSStatusTimeout ? CGNSSStatusTimeout : CGNSSStatusFailed;
  std::lock_guard<std::mutex> guard(m_eventLock);
  const uint8_t examined = m_currentSet;
  m_currentSet = examined ^ 1U;  // signals from now on land in the other set
  CGNSSEventMask& set = m_events[examined];
  CGNSSEventMask common;
  if (!set.And(common, mask).Differs(0)) {
    result.Clear();  // the set keeps its bits for a later wait
    return CGNSSStatusFailed;
  }
  result = set;
  set.Clear();
  return CGNSSStatusOk;
}

void cTask::Wake() { m_eventSemaphore->Release(); }

void cTask::ClearEvents(CGNSSEventMask mask) {
  std::lock_guard<std::mutex> guard(m_eventLock);
  // Both sets are cleared because a bit kept by a failed wait sits in one set and new signals land
  // in the other.
  for (CGNSSEventMask& set : m_events) set.Copy(set.Low() & ~mask.Low(), set.High() & ~mask.High());
}

CGNSSStatus cTask::Signal(uint32_t bit) {
  // A task that is not running gets neither the bit nor a semaphore release.
  if (m_running.load(std::memory_order_acquire) != 1) return CGNSSStatusFailed;
  {
    std::lock_guard<std::mutex> guard(m_eventLock);
    // Under the lock the bit lands either in the set the next wait examines or, after a flip, in
    // the new current set; it is never written into a set while that set is read.
    m_events[m_currentSet].Set(bit);
  }
  // The semaphore is binary, so several signals before one wait give one wake; their bits all wait
  // in the same set.
  m_eventSemaphore->Release();
  return CGNSSStatusOk;
}

uint32_t cTask::WaitForEnd(uint32_t timeoutMs) {
  const std::shared_ptr<platform::Thread> thread = ThreadRef();
  // With no thread the task counts as ended.
  if (thread == nullptr) return 1;
  return thread->Join(timeoutMs) ? 1 : 0;
}

cTask* GetTask(uint32_t id) { return id < cTask::kTableSize ? gl_TaskTable.tasks[id].Peek() : nullptr; }

CGNSSStatus SignalTask(uint32_t id, uint32_t bit) {
  CGNSSStatus status = CGNSSStatusFailed;
  // status stays Failed unless Use calls the lambda with a registered task.
  if (id < cTask::kTableSize) gl_TaskTable.tasks[id].Use([&](cTask& task) { status = task.Signal(bit); });
  return status;
}

void InitTaskTable() {
  for (auto& slot : gl_TaskTable.tasks) slot.Clear();
  // The counter restarts, so the next automatic id is 65 again.
  gl_TaskTable.counter.store(1);
}

void SleepMs(uint32_t ms) {
  platform::SuspensionPoint();
  platform::SleepMs(ms);
}

// The member pointer picks which transport loop to run. The loop's own exit code is dropped and 0
// is answered. With a null transport only Init runs.
uint32_t cTask_io::RunLoop(uint32_t (cTaskTransport::*loop)()) {
  Init();
  if (m_transport != nullptr) (m_transport->*loop)();
  return 0;
}
