/*
 * Keeps one registry, under the single mutex g_waitLock, of every live work and every registered
 * wait, held in two intrusive doubly linked lists, plus one generation counter per owner.
 * Supersede, Cancel and the stop mark works ended and call the wakes of their waits while holding
 * that lock. They collect cancel answers into Owed values and send them only after the lock is
 * released. Each wait form builds a cWaitScope whose wake nudges the primitive it blocks on, then
 * loops: it checks scope.Ended() and blocks again until the event, the deadline or the work's end.
 */
#include "runtime/Wait.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "runtime/Semaphore.h"
#include "runtime/ServiceStop.h"
#include "runtime/Task.h"

namespace runtime {

// Reached through raw pointers from g_works and from scope entries; prev and next link it into
// g_works.
struct cWork::State {
  cOwner owner;
  cGeneration generation = 0;
  // Written only under g_waitLock, but read lock-free by End(), so waits can test it under their
  // own condition's lock.
  std::atomic<bool> superseded{false};
  // Whoever flips this first, Answer or TakeCancelAnswer, owns the work's single answer.
  std::atomic<bool> answered{false};
  // Under g_waitLock.
  std::function<void(const char*)> asker;
  std::string cancelAnswer;
  // Keeps a null cancel answer (none) apart from an empty one.
  bool hasCancelAnswer = false;
  State* prev = nullptr;
  State* next = nullptr;
};

namespace one_wait {

// The live works and the waits registered, and the owners' generations: all
// changed under g_waitLock, which also holds while the wakes run.
std::mutex g_waitLock;
cWork::State* g_works = nullptr;
cWaitScope::Entry* g_scopes = nullptr;

// One slot per owner kind (kNone through kStorage, values 0 to 6) and per 8-bit letter.
constexpr size_t kOwnerKinds = 7;
// The stored value is the generation minus one. For example, Link 'A' uses index 1*256+65 = 321;
// it stores 0 and reads as generation 1 until Supersede bumps it.
std::array<cGeneration, kOwnerKinds * 256> g_generations{};  // 0 until the first supersede: generation 1

size_t OwnerIndex(cOwner owner) { return static_cast<size_t>(owner.kind) * 256 + owner.letter; }

// The owner's generation, under g_waitLock.
cGeneration GenerationLocked(cOwner owner) { return g_generations[OwnerIndex(owner)] + 1; }

// `a` comes before `b` (generations wrap).
bool Before(cGeneration a, cGeneration b) { return static_cast<int32_t>(a - b) < 0; }

// Pushes at the head in constant time; the node must not already be in a list.
template <class Node>
void Link(Node*& head, Node* node) {
  node->prev = nullptr;
  node->next = head;
  if (head != nullptr) head->prev = node;
  head = node;
}

// Works on any member; when the node is the head, the head moves to its successor.
template <class Node>
void Unlink(Node*& head, Node* node) {
  if (node->prev != nullptr) {
    node->prev->next = node->next;
  } else {
    head = node->next;
  }
  if (node->next != nullptr) node->next->prev = node->prev;
  node->prev = node->next = nullptr;
}

// A cancel answer taken under g_waitLock, sent after it.
struct Owed {
  std::function<void(const char*)> asker;
  std::string text;
};

// Takes the work's one answer for its cancel answer, under g_waitLock: true when
// `owed` is to be sent.
bool TakeCancelAnswer(cWork::State& state, Owed& owed) {
  // Without an asker or a cancel answer, `answered` stays untouched, so a later Answer can still
  // take it.
  if (!state.asker || !state.hasCancelAnswer) return false;
  // Loses to an Answer that already ran; the work then gets no cancel answer.
  if (state.answered.exchange(true)) return false;
  owed.asker = state.asker;
  owed.text = state.cancelAnswer;
  return true;
}

// Runs with g_waitLock released, so an asker may take locks or call into this module.
void SendOwed(const std::vector<Owed>& owed) {
  for (const Owed& answer : owed) answer.asker(answer.text.c_str());
}

// Ends the works that `ends` picks (not yet superseded) and wakes their
// waits, under g_waitLock; the cancel answers go into `owed`.
template <class Pick>
void EndLocked(Pick ends, std::vector<Owed>& owed) {
  // When nothing new ended, the scan of the waits is skipped.
  bool any = false;
  for (cWork::State* state = g_works; state != nullptr; state = state->next) {
    // Works ended earlier are skipped, so a repeated supersede does not take their answer again.
    if (state->superseded.load(std::memory_order_acquire) || !ends(*state)) continue;
    state->superseded.store(true, std::memory_order_release);
    any = true;
    Owed answer;
    if (TakeCancelAnswer(*state, answer)) owed.push_back(std::move(answer));
  }
  if (!any) return;
  // Wakes every wait whose work is superseded, including works that ended before this call.
  for (cWaitScope::Entry* entry = g_scopes; entry != nullptr; entry = entry->next) {
    if (entry->work != nullptr && entry->work->superseded.load(std::memory_order_acquire)) entry->wake();
  }
}

// The deadline of a wait on the service's clock, and what is left of it.
struct Deadline {
  // `at` is computed even when infinite; Left() then ignores it. For example, ms=100: after 130
  // ms, Left() gives 0.
  explicit Deadline(uint32_t ms) : infinite(ms == CGNSSWaitInfinite), at(platform::MonotonicMs() + ms) {}
  uint32_t Left() const {
    if (infinite) return CGNSSWaitInfinite;
    const int64_t left = at - platform::MonotonicMs();
    return left <= 0 ? 0 : static_cast<uint32_t>(left);
  }
  bool infinite;
  int64_t at;
};

}  // namespace one_wait

using namespace one_wait;

const char* WaitEndName(cWaitEnd end) {
  switch (end) {
    case cWaitEnd::kEvent: return "event";
    case cWaitEnd::kTimeout: return "time-out";
    case cWaitEnd::kStopped: return "stopped";
    case cWaitEnd::kSuperseded: return "superseded";
  }
  return "?";
}

// ---- owners ------------------------------------------------------------------

cGeneration Supersede(cOwner owner) {
  // kNone has no counter and ends nothing; 0 means "none given".
  if (owner.kind == cOwnerKind::kNone) return 0;
  std::vector<Owed> owed;
  cGeneration generation = 0;
  {
    const std::lock_guard<std::mutex> guard(g_waitLock);
    cGeneration& count = g_generations[OwnerIndex(owner)];
    // Example: the first supersede moves the slot from 0 to 1, so the generation is 2. Works of
    // generation 1 then satisfy Before(1, 2) and end.
    ++count;
    // At the wrap, the slot at 0xFFFFFFFF would make generation 0; a second increment wraps the
    // slot to 0, so the generation becomes 1.
    if (count + 1 == 0) ++count;  // 0 is never a generation
    generation = count + 1;
    // Works holding the new generation or a later one survive, because Before(g, g) is false.
    EndLocked(
        [&](const cWork::State& state) { return state.owner == owner && Before(state.generation, generation); },
        owed);
  }
  SendOwed(owed);
  return generation;
}

cGeneration CurrentGeneration(cOwner owner) {
  if (owner.kind == cOwnerKind::kNone) return 0;
  const std::lock_guard<std::mutex> guard(g_waitLock);
  return GenerationLocked(owner);
}

// ---- work --------------------------------------------------------------------

cWork::cWork() : cWork(cOwner::None(), 0) {}

// With kNone the generation stays 0 and no Supersede picks the work; only the stop or Cancel ends
// it. A work born superseded is still linked, so the lists stay consistent.
cWork::cWork(cOwner owner, cGeneration generation) : m_state(std::make_unique<State>()) {
  m_state->owner = owner;
  const std::lock_guard<std::mutex> guard(g_waitLock);
  if (owner.kind != cOwnerKind::kNone) {
    const cGeneration now = GenerationLocked(owner);
    m_state->generation = generation == 0 ? now : generation;
    if (Before(m_state->generation, now)) m_state->superseded.store(true, std::memory_order_release);
  }
  Link(g_works, m_state.get());
}

// Supersede runs first, so this work carries the new generation and outlives its own supersede.
cWork cWork::Begin(cOwner owner) { return cWork(owner, Supersede(owner)); }

// A moved-from work has no state and is in no list.
cWork::~cWork() {
  if (m_state == nullptr) return;
  const std::lock_guard<std::mutex> guard(g_waitLock);
  Unlink(g_works, m_state.get());
}

cWork::cWork(cWork&& other) noexcept = default;

// The old state moves into `gone`, whose destructor unlinks it at the end of the block.
cWork& cWork::operator=(cWork&& other) noexcept {
  if (this != &other) {
    cWork gone(std::move(*this));
    m_state = std::move(other.m_state);
  }
  return *this;
}

cOwner cWork::Owner() const { return m_state != nullptr ? m_state->owner : cOwner::None(); }

cGeneration cWork::Generation() const { return m_state != nullptr ? m_state->generation : 0; }

// Superseded is tested before the stop, so a superseded work reports kSuperseded even while the
// stop runs. A moved-from work reads as superseded.
cWaitEnd cWork::End() const {
  if (m_state == nullptr || m_state->superseded.load(std::memory_order_acquire)) return cWaitEnd::kSuperseded;
  if (WaitGivesWayToStop()) return cWaitEnd::kStopped;
  return cWaitEnd::kEvent;
}

// The predicate picks only this state; an already ended work sends nothing again.
void cWork::Cancel() {
  if (m_state == nullptr) return;
  std::vector<Owed> owed;
  {
    const std::lock_guard<std::mutex> guard(g_waitLock);
    EndLocked([&](const State& state) { return &state == m_state.get(); }, owed);
  }
  SendOwed(owed);
}

// The asker is replaced under the lock. When the work has already ended (superseded or stopped),
// its cancel answer is sent at once, after unlock.
void cWork::SetAsker(std::function<void(const char*)> answer, const char* cancelAnswer) {
  if (m_state == nullptr) return;
  Owed owed;
  bool send = false;
  {
    const std::lock_guard<std::mutex> guard(g_waitLock);
    m_state->asker = std::move(answer);
    m_state->hasCancelAnswer = cancelAnswer != nullptr;
    m_state->cancelAnswer = cancelAnswer != nullptr ? cancelAnswer : "";
    send = End() != cWaitEnd::kEvent && TakeCancelAnswer(*m_state, owed);
  }
  if (send) owed.asker(owed.text.c_str());
}

bool cWork::Answer(const char* text) {
  // The atomic exchange runs before the lock, so only one caller goes on, and a later cancel
  // answer is refused.
  if (m_state == nullptr || m_state->answered.exchange(true)) return false;
  std::function<void(const char*)> asker;
  {
    const std::lock_guard<std::mutex> guard(g_waitLock);
    // Copied under the lock because SetAsker may replace it concurrently; it is called after the
    // lock is released.
    asker = m_state->asker;
  }
  if (asker && text != nullptr) asker(text);
  return true;
}

// A moved-from work counts as answered.
bool cWork::Answered() const { return m_state == nullptr || m_state->answered.load(std::memory_order_acquire); }

// Built once, with no owner: only the stop, or a Cancel on it, ends it.
const cWork& StopOnlyWork() {
  static const cWork work;
  return work;
}

// ---- scopes ------------------------------------------------------------------

cWaitScope::cWaitScope(const cWork& work, std::function<void()> wake) : m_work(work) {
  // Keeps a raw state pointer and a reference to `work`, so the work must outlive the scope.
  m_entry.work = work.m_state.get();
  m_entry.wake = std::move(wake);
  const std::lock_guard<std::mutex> guard(g_waitLock);
  Link(g_scopes, &m_entry);
}

// Taking g_waitLock waits for any wake in progress, so the wake's captures stay alive until it
// returns.
cWaitScope::~cWaitScope() {
  const std::lock_guard<std::mutex> guard(g_waitLock);
  Unlink(g_scopes, &m_entry);
}

uint32_t WaitsRegistered() {
  const std::lock_guard<std::mutex> guard(g_waitLock);
  uint32_t count = 0;
  for (const cWaitScope::Entry* entry = g_scopes; entry != nullptr; entry = entry->next) ++count;
  return count;
}

// Sets no superseded flag: works report kStopped through End(). Every work's cancel answer is
// taken, whatever its owner.
void WakeEveryWaitForStop() {
  std::vector<Owed> owed;
  {
    const std::lock_guard<std::mutex> guard(g_waitLock);
    for (cWork::State* state = g_works; state != nullptr; state = state->next) {
      Owed answer;
      if (TakeCancelAnswer(*state, answer)) owed.push_back(std::move(answer));
    }
    for (cWaitScope::Entry* entry = g_scopes; entry != nullptr; entry = entry->next) entry->wake();
  }
  SendOwed(owed);
}

// ---- the forms -------------------------------------------------------------------

namespace one_wait {
// Atomic, so Pause reads it without g_waitLock.
std::atomic<PortInputLook> g_portInputLook{nullptr};
}  // namespace one_wait

void SetPortInputLook(PortInputLook look) { one_wait::g_portInputLook.store(look, std::memory_order_release); }

namespace {

// The pause itself: to its time, its work's end or the stop.
cWaitEnd PauseWhole(const cWork& work, uint32_t ms) {
  struct Sleeper {
    std::mutex lock;
    std::condition_variable woken;
    bool wake = false;
  } sleeper;
  // One pointer: the wake function allocates nothing.
  const cWaitScope scope(work, [s = &sleeper] {
    const std::lock_guard<std::mutex> guard(s->lock);
    s->wake = true;
    s->woken.notify_all();
  });
  if (ms != 0) platform::SuspensionPoint();
  const auto deadline = platform::RealDeadline(ms);
  std::unique_lock<std::mutex> guard(sleeper.lock);
  // A wake that leaves Ended() at kEvent (the stop on its own thread) clears the flag and sleeps
  // again to the same deadline.
  for (;;) {
    // Checked before the first sleep as well, so a wait begun after its work ended returns at
    // once.
    if (const cWaitEnd end = scope.Ended(); end != cWaitEnd::kEvent) return end;
    if (ms == CGNSSWaitInfinite) {
      sleeper.woken.wait(guard, [&] { return sleeper.wake; });
    } else if (!sleeper.woken.wait_until(guard, deadline, [&] { return sleeper.wake; })) {
      return cWaitEnd::kTimeout;
    }
    sleeper.wake = false;  // the stop, on the thread that runs it: the pause goes on
  }
}

}  // namespace

// Example: ms=120 pauses 50, 50, then 20 ms, and then returns kTimeout. An infinite pause keeps
// `left` at CGNSSWaitInfinite and slices 50 ms each time.
cWaitEnd Pause(const cWork& work, uint32_t ms) {
  const cOwner owner = work.Owner();
  const PortInputLook look = one_wait::g_portInputLook.load(std::memory_order_acquire);
  if (owner.kind != cOwnerKind::kPort || look == nullptr) return PauseWhole(work, ms);
  uint32_t left = ms;
  for (;;) {
    // The newer command ends the work here, and every other work of its port.
    if (look(owner.letter)) Supersede(owner);
    const uint32_t slice = std::min(left, kPortInputLookMs);
    const cWaitEnd end = PauseWhole(work, slice);
    if (end != cWaitEnd::kTimeout) return end;
    if (left == CGNSSWaitInfinite) continue;
    left -= slice;
    if (left == 0) return cWaitEnd::kTimeout;
  }
}

cWaitEnd WaitEvents(const cWork& work, cTask& task, CGNSSEventMask mask, uint32_t timeoutMs, CGNSSEventMask& result) {
  // A wake makes task.WaitEvents return without the mask's bits; the loop then checks the work's
  // end.
  const cWaitScope scope(work, [&task] { task.Wake(); });
  const Deadline deadline(timeoutMs);
  for (;;) {
    if (const cWaitEnd end = scope.Ended(); end != cWaitEnd::kEvent) return end;
    // Left() is recomputed on each pass, so repeated wakes do not stretch the total beyond
    // timeoutMs.
    switch (task.WaitEvents(mask, deadline.Left(), result)) {
      case CGNSSStatusOk: return cWaitEnd::kEvent;
      case CGNSSStatusTimeout: return cWaitEnd::kTimeout;
      default: break;  // woken without its bits (a wake, or bits of another wait): look again
    }
  }
}

cWaitEnd WaitSemaphore(const cWork& work, platform::Semaphore& semaphore, uint32_t timeoutMs) {
  const cWaitScope scope(work, [&semaphore] { semaphore.WakeWaiters(); });
  if (const cWaitEnd end = scope.Ended(); end != cWaitEnd::kEvent) return end;
  // The predicate lets the semaphore give up once the wake fires and the work has ended.
  switch (semaphore.WaitUnless(timeoutMs, [&] { return scope.Ended() != cWaitEnd::kEvent; })) {
    case platform::WaitResult::Signaled: return cWaitEnd::kEvent;
    case platform::WaitResult::Timeout: return cWaitEnd::kTimeout;
    case platform::WaitResult::Failed: break;
  }
  // A failed wait reports the work's end when there is one; otherwise it reports kTimeout.
  const cWaitEnd end = scope.Ended();
  return end != cWaitEnd::kEvent ? end : cWaitEnd::kTimeout;
}

cWaitEnd WaitSemaphore(const cWork& work, cSemaphore& semaphore, uint32_t timeoutMs) {
  platform::Semaphore* handle = semaphore.Handle();
  // A semaphore without a handle reports kTimeout without waiting.
  if (handle == nullptr) return cWaitEnd::kTimeout;
  return WaitSemaphore(work, *handle, timeoutMs);
}

cWaitEnd WaitCondition(const cWork& work, std::mutex& lock, std::condition_variable& changed, uint32_t timeoutMs,
                       const std::function<bool()>& ready) {
  const cWaitScope scope(work, [&] {
    // The wake takes the caller's lock before notifying, so the notification cannot fall between
    // the waiter's test of `done` and its sleep.
    const std::lock_guard<std::mutex> guard(lock);
    changed.notify_all();
  });
  if (timeoutMs != 0) platform::SuspensionPoint();
  const auto deadline = platform::RealDeadline(timeoutMs);
  std::unique_lock<std::mutex> guard(lock);
  const auto done = [&] { return ready() || scope.Ended() != cWaitEnd::kEvent; };
  if (timeoutMs == CGNSSWaitInfinite) {
    changed.wait(guard, done);
  } else if (!changed.wait_until(guard, deadline, done)) {
    return cWaitEnd::kTimeout;
  }
  // When the waiter is ready and the work has also ended, ready wins: kEvent.
  return ready() ? cWaitEnd::kEvent : scope.Ended();
}

cWaitEnd WaitDescriptor(const cWork& work, int fd, bool read, bool write, uint32_t timeoutMs) {
  // One wake descriptor a thread; a signal left from an earlier wait is
  // taken before this one looks at its work.
  thread_local platform::WakeEvent t_wake;
  platform::WakeEvent* wake = &t_wake;
  // Drained before the scope registers, so only a wake for this wait can signal it.
  wake->Drain();
  const cWaitScope scope(work, [wake] { wake->Signal(); });
  if (timeoutMs != 0) platform::SuspensionPoint();
  const auto deadline = platform::RealDeadline(timeoutMs);
  for (;;) {
    if (const cWaitEnd end = scope.Ended(); end != cWaitEnd::kEvent) return end;
    platform::SocketWait waits[2];
    waits[0].fd = fd;
    waits[0].wantRead = read;
    waits[0].wantWrite = write;
    waits[1].fd = wake->Fd();
    waits[1].wantRead = true;
    const int ready =
        platform::WaitSockets(waits, 2, timeoutMs == CGNSSWaitInfinite ? -1 : platform::PollTimeoutMs(deadline));
    // Readiness of `fd` wins over a wake seen in the same poll.
    if ((read && waits[0].readable) || (write && waits[0].writable)) return cWaitEnd::kEvent;
    if (waits[1].readable) {
      // After a drain the loop checks the work's end; the stop on its own thread keeps waiting.
      wake->Drain();
      continue;
    }
    // A zero result alone does not end the wait; the time left must also be 0, else the poll runs
    // again.
    if (ready == 0 && timeoutMs != CGNSSWaitInfinite && platform::PollTimeoutMs(deadline) == 0) {
      return cWaitEnd::kTimeout;
    }
  }
}

platform::Socket Connect(const cWork& work, const char* host, uint16_t port, bool udp, uint32_t timeoutMs,
                         int* error, cWaitEnd* end) {
  int dummy = 0;
  // Null out-parameters are redirected to locals, so later writes need no checks.
  if (error == nullptr) error = &dummy;
  cWaitEnd ignored = cWaitEnd::kEvent;
  if (end == nullptr) end = &ignored;
  // Work that has ended sends nothing, not even the first segment.
  if (*end = work.End(); *end != cWaitEnd::kEvent) return {};
  // 0 stands for "no limit" in the timeout passed to StartConnect.
  const int socketTimeoutMs = timeoutMs == CGNSSWaitInfinite ? 0 : static_cast<int>(timeoutMs);
  bool inProgress = false;
  platform::Socket socket = platform::StartConnect(host, port, udp, socketTimeoutMs, &inProgress, error);
  if (!socket.Valid()) return {};
  if (inProgress) {
    *end = WaitDescriptor(work, socket.Fd(), false, true, timeoutMs);
    // ETIMEDOUT is set only for a timeout, not for a superseded or stopped work.
    if (*end == cWaitEnd::kTimeout) *error = ETIMEDOUT;
    if (*end != cWaitEnd::kEvent) return {};
  }
  // Connected as its work ended: dropped, so that nothing reaches the peer.
  if (*end = work.End(); *end != cWaitEnd::kEvent) return {};
  // Only a connect that was still in progress needs finishing.
  if (inProgress && !platform::FinishConnect(socket, error)) return {};
  return socket;
}

}  // namespace runtime
