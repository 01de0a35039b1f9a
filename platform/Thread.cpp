#include "platform/Thread.h"

#include <linux/sched.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/Clock.h"
#include "platform/HostScheduling.h"

namespace platform {

struct Thread::State {
  std::mutex lock;
  std::condition_variable changed;
  Entry entry;
  std::atomic<uint32_t> suspendCount{1};
  std::atomic<int> priority{0};
  std::atomic<pid_t> hostId{0};  // the host's thread id once the thread runs
  std::atomic<bool> prioritySet{false};  // a thread never given one keeps the host's default
  std::atomic<HostPath> hostPath{HostPath::kNone};
  bool entered = false;    // the entry has been called
  bool abandoned = false;  // the handle closed before the thread ever ran
  bool ended = false;
  bool stopped = false;  // suspended at a suspension point
  uint32_t exitCode = kThreadStillActive;
  uint32_t id = 0;
  char name[Thread::kMaxNameLength + 1] = {};  // given to the host's thread; empty: none
  pthread_t native{};
};

namespace {

thread_local Thread::State* t_current = nullptr;
std::atomic<uint32_t> g_nextId{1};

// Thrown by ExitThread and caught at the thread's entry, so that the stack
// unwinds and the exit code reaches the handle.
struct ThreadExit {
  uint32_t code;
};

// Gives the device priority's host scheduling to a thread: the real-time
// class on the path's processor for the output path's threads where the host
// permits it, the normal class on that processor for those behind the path;
// else the normal class with a short slice for the urgent tasks, the host's
// default slice for the others. Refused (an old kernel, a sandbox): the
// host's default stays.
void ApplyHostPriority(pid_t hostId, int priority, HostPath path) {
  if (hostId == 0) return;
  if (path == HostPath::kTask && SetHostRealTime(hostId, Thread::HostRealTimePriority(priority))) return;
  if (path == HostPath::kBehind && SetHostBehindPath(hostId)) return;
  SetHostSlice(hostId, priority <= Thread::kHostPathPriority ? Thread::kHostPathSliceNs : 0);
}

size_t HostDefaultStack() {
  pthread_attr_t attr;
  size_t size = 8u << 20;
  if (pthread_attr_init(&attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

void* Trampoline(void* arg) {
  auto* handoff = static_cast<std::shared_ptr<Thread::State>*>(arg);
  std::shared_ptr<Thread::State> state = std::move(*handoff);
  delete handoff;
  t_current = state.get();
  // The thread names itself (no /proc write from another thread), before it
  // waits to be resumed.
  if (state->name[0] != '\0') pthread_setname_np(pthread_self(), state->name);
  state->hostId.store(static_cast<pid_t>(syscall(SYS_gettid)));
  // A thread made by a path thread inherits its one processor (the class
  // itself is not passed on).
  if (state->hostPath.load() == HostPath::kNone) LeaveHostPathCpu(0);
  if (state->prioritySet.load()) {
    ApplyHostPriority(state->hostId.load(), state->priority.load(), state->hostPath.load());
  }
  {
    // Its start is its first suspension point: created suspended, or
    // suspended again before it could begin its entry, it waits there,
    // stopped, as at any later one.
    std::unique_lock<std::mutex> guard(state->lock);
    state->stopped = true;
    state->changed.wait(guard, [&] { return state->suspendCount.load() == 0 || state->abandoned; });
    state->stopped = false;
    if (state->abandoned) {
      state->ended = true;
      return nullptr;
    }
    state->entered = true;
  }
  uint32_t code = 0;
  try {
    code = state->entry();
  } catch (const ThreadExit& exit) {
    code = exit.code;
  }
  state->entry = nullptr;
  {
    std::lock_guard<std::mutex> guard(state->lock);
    state->ended = true;
    state->exitCode = code;
  }
  state->changed.notify_all();
  t_current = nullptr;
  return nullptr;
}

}  // namespace

Thread::Thread(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<Thread> Thread::CreateSuspended(Entry entry, uint32_t stackBytes, std::string_view name) {
  auto state = std::make_shared<State>();
  state->entry = std::move(entry);
  state->id = g_nextId.fetch_add(1);
  name.substr(0, Thread::kMaxNameLength).copy(state->name, Thread::kMaxNameLength);

  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return nullptr;
  const size_t page = 4096;
  const size_t stack = std::max<size_t>(HostDefaultStack(), (size_t{stackBytes} + page - 1) / page * page);
  pthread_attr_setstacksize(&attr, stack);

  auto* handoff = new std::shared_ptr<State>(state);
  const int rc = pthread_create(&state->native, &attr, Trampoline, handoff);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete handoff;
    return nullptr;
  }

  std::unique_ptr<Thread> thread(new Thread(std::move(state)));
  return thread;
}

Thread::~Thread() {
  bool join = false;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (!state_->entered && !state_->ended) state_->abandoned = true;
    join = state_->abandoned || state_->ended;
  }
  state_->changed.notify_all();
  // An ended (or abandoned) thread is at most a few instructions from its end.
  if (join) {
    pthread_join(state_->native, nullptr);
  } else {
    pthread_detach(state_->native);
  }
}

uint32_t Thread::Resume() {
  uint32_t previous = 0;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    previous = state_->suspendCount.load();
    if (previous > 0) state_->suspendCount.store(previous - 1);
  }
  state_->changed.notify_all();
  return previous;
}

uint32_t Thread::Suspend() {
  std::lock_guard<std::mutex> guard(state_->lock);
  const uint32_t previous = state_->suspendCount.load();
  state_->suspendCount.store(previous + 1);
  return previous;
}

void Thread::SetPriority(int priority) {
  state_->priority.store(std::clamp(priority, 0, 255));
  state_->prioritySet.store(true);
  // A thread that does not run yet takes its priority when it starts.
  ApplyHostPriority(state_->hostId.load(), state_->priority.load(), state_->hostPath.load());
}

int Thread::Priority() const { return state_->priority.load(); }

void Thread::SetHostPath(HostPath path) {
  state_->hostPath.store(path);
  if (state_->prioritySet.load()) ApplyHostPriority(state_->hostId.load(), state_->priority.load(), path);
}

int Thread::HostRealTimePriority(int priority) { return 1 + std::clamp(kHostPathPriority - priority, 0, 49); }

bool Thread::Join(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> guard(state_->lock);
  auto done = [&] { return state_->ended; };
  if (timeoutMs == 0xFFFFFFFF) {
    state_->changed.wait(guard, done);
    return true;
  }
  return state_->changed.wait_until(guard, RealDeadline(timeoutMs), done);
}

bool Thread::Ended() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->ended;
}

bool Thread::Stopped() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->stopped;
}

uint32_t Thread::ExitCode() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->exitCode;
}

uint32_t Thread::Id() const { return state_->id; }

void ExitThread(uint32_t code) {
  if (t_current != nullptr) throw ThreadExit{code};
  pthread_exit(nullptr);
}

void SuspensionPoint() {
  Thread::State* state = t_current;
  if (state == nullptr || state->suspendCount.load(std::memory_order_acquire) == 0) return;
  std::unique_lock<std::mutex> guard(state->lock);
  state->stopped = true;
  state->changed.wait(guard, [&] { return state->suspendCount.load() == 0; });
  state->stopped = false;
}

// ---------------------------------------------------------------------------
// The host's slice

namespace {

// The host's scheduling attributes (sched_setattr(2)); not every C library
// declares them.
struct HostSchedAttr {
  uint32_t size;
  uint32_t policy;
  uint64_t flags;
  int32_t nice;
  uint32_t priority;
  uint64_t runtime;
  uint64_t deadline;
  uint64_t period;
};

}  // namespace

bool SetHostSlice(pid_t hostId, uint64_t sliceNs) {
  HostSchedAttr attr{};
  attr.size = sizeof attr;
  attr.policy = SCHED_NORMAL;
  attr.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(hostId));
  attr.runtime = sliceNs;
  return syscall(SYS_sched_setattr, hostId, &attr, 0u) == 0;
}

namespace {

// The processors the process may use, as it started (a path thread's own
// set is one processor, and threads inherit their creator's).
cpu_set_t StartCpus() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) CPU_ZERO(&cpus);
  return cpus;
}
const cpu_set_t g_startCpus = StartCpus();
std::atomic<bool> g_pathPinned{false};  // a path thread has its one processor

// One of the start set, picked by the process id so that services started
// side by side spread over the processors.
int PickPathCpu() {
  const int count = CPU_COUNT(&g_startCpus);
  if (count == 0) return -1;
  int k = getpid() % count;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &g_startCpus) && k-- == 0) return cpu;
  }
  return -1;
}

// Gives thread `hostId` the path's one processor; false where refused.
bool PinToPathCpu(pid_t hostId) {
  const int cpu = HostPathCpu();
  if (cpu < 0) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return sched_setaffinity(hostId, sizeof one, &one) == 0;
}

}  // namespace

int HostPathCpu() {
  static const int cpu = PickPathCpu();
  return cpu;
}

bool SetHostRealTime(pid_t hostId, int rtPriority) {
  sched_param param{};
  param.sched_priority = std::clamp(rtPriority, sched_get_priority_min(SCHED_FIFO), sched_get_priority_max(SCHED_FIFO));
  // Threads and processes it creates start in the normal class.
  if (sched_setscheduler(hostId, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) != 0) return false;
  if (PinToPathCpu(hostId)) g_pathPinned.store(true);
  return true;
}

void LeaveHostPathCpu(pid_t hostId) {
  if (!g_pathPinned.load() || CPU_COUNT(&g_startCpus) == 0) return;
  sched_setaffinity(hostId, sizeof g_startCpus, &g_startCpus);
}

bool SetHostBehindPath(pid_t hostId) {
  if (!g_pathPinned.load()) return false;
  sched_param param{};
  return sched_setscheduler(hostId, SCHED_OTHER, &param) == 0 && PinToPathCpu(hostId);
}

int HostRealTimePriorityNow() {
  const int policy = sched_getscheduler(0);
  if ((policy & ~SCHED_RESET_ON_FORK) != SCHED_FIFO) return 0;
  sched_param param{};
  return sched_getparam(0, &param) == 0 ? param.sched_priority : 0;
}

uint64_t HostSliceNs() {
  HostSchedAttr attr{};
  if (syscall(SYS_sched_getattr, 0, &attr, static_cast<unsigned>(sizeof attr), 0u) != 0) return 0;
  return attr.policy == SCHED_NORMAL ? attr.runtime : 0;
}

}  // namespace platform
