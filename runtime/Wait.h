// The one wait of the service's tasks, and the work it waits for.
//
// Every wait of a task that can last (a pause, a task's event wait, a
// semaphore or a condition, a descriptor, a socket connect) goes through the
// forms below. Each ends for one of four reasons, and says which:
//   kEvent       what it waited for came (for a pause: never; see Pause);
//   kTimeout     its time ran out (a pause that ran whole);
//   kStopped     the service's stop began (runtime/ServiceStop.h), unless
//                the calling thread runs the stop: the stop's own waits
//                keep going, within their own time;
//   kSuperseded  the work it waits for was superseded by a newer command on
//                its owner, or cancelled.
// A wait begun after its work ended, or after the stop began, ends at once.
//
// Work. A long operation (a connect, a login, a source table, a dial and its
// redial pause, a radio read, a reset, a listing, a copy) is one cWork: a
// ticket that names its owner and the owner's generation when it began, or
// no owner (work that only the stop ends). Owners are a network link by port
// letter, the GSM modem, a radio by its port, the GNSS board, a port and a
// storage volume by its recording port (the copies and conversions that the
// storage runs, also those it starts on its own).
// Each command that starts new work on an owner, or switches it off,
// supersedes what runs there (Supersede): the owner's generation moves on,
// and every work of an earlier generation ends at once: all its waits wake
// with kSuperseded, whatever thread they run on, and its asker is answered.
// The generation that Supersede answers travels with the command's request
// (a mail's extra word) to the task that does the work, whose cWork takes
// it: work whose owner has moved on by then is born ended.
//
// Exactly one answer. A work with an asker (SetAsker: how an answer reaches
// the port or task that asked, and what it gets when the work ends without
// its own answer) answers through Answer, which sends only the first answer;
// when the work is superseded, cancelled or stopped first, its cancel answer
// goes out then, on the thread that ended it, and the work's own answer later
// is dropped. A work born ended answers its cancel answer at SetAsker.
//
// Wakers. A wait registers how to wake it (cWaitScope) with its work while
// it waits; supersede, cancel and the stop call the wakes under the one lock
// of this module, so a wait's removal waits for a wake under way. A wake must
// be short and must not begin a wait; the waiter registers before it takes
// the lock its wake takes (condition form), and removes itself after it let
// it go. Never begin a wait while holding the lock of another wait's
// condition.
//
// Times are service milliseconds (platform/Clock.h): a sped-up test clock
// shortens them. CGNSSWaitInfinite waits without limit.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/Socket.h"
#include "runtime/EventMask.h"
#include "runtime/Kernel.h"

class cTask;
class cSemaphore;
namespace platform {
class Semaphore;
}

namespace runtime {

// ---- owners ------------------------------------------------------------------

enum class cOwnerKind : uint8_t { kNone = 0, kLink, kModem, kRadio, kBoard, kPort, kStorage };

// What a long operation belongs to; a newer command on it supersedes the
// work in flight there.
struct cOwner {
  cOwnerKind kind = cOwnerKind::kNone;
  uint8_t letter = 0;  // the port letter of a link, a radio, a port or a storage volume

  static constexpr cOwner None() { return {}; }
  static constexpr cOwner Link(uint8_t port) { return {cOwnerKind::kLink, port}; }
  static constexpr cOwner Modem() { return {cOwnerKind::kModem, 'E'}; }
  static constexpr cOwner Radio(uint8_t port) { return {cOwnerKind::kRadio, port}; }
  static constexpr cOwner Board() { return {cOwnerKind::kBoard, 'G'}; }
  static constexpr cOwner Port(uint8_t port) { return {cOwnerKind::kPort, port}; }
  static constexpr cOwner Storage(uint8_t port) { return {cOwnerKind::kStorage, port}; }
  constexpr bool operator==(const cOwner&) const = default;
};

// An owner's generation: 0 is never one (it means "none given").
using cGeneration = uint32_t;

// Supersedes what runs on `owner` (nothing for cOwner::None()): its
// generation moves on, every work of an earlier generation ends (its waits
// wake with kSuperseded, its asker gets its cancel answer, on this thread).
// Answers the new generation, for the newer command's own work.
cGeneration Supersede(cOwner owner);
// The owner's generation now (1 before its first Supersede): work that joins
// what runs without ending it (a task's own redial) takes it.
cGeneration CurrentGeneration(cOwner owner);

// Why a wait ended, or whether a work has.
enum class cWaitEnd : uint8_t { kEvent, kTimeout, kStopped, kSuperseded };
const char* WaitEndName(cWaitEnd end);

// ---- work --------------------------------------------------------------------

class cWork {
 public:
  // Work that only the service's stop ends (and its own Cancel).
  cWork();
  // Work of `owner` under `generation`; 0 takes the owner's generation now.
  // Born ended (kSuperseded) when the owner has moved past it already.
  cWork(cOwner owner, cGeneration generation);
  // Work of `owner` begun here: cWork(owner, Supersede(owner)).
  static cWork Begin(cOwner owner);
  ~cWork();
  cWork(cWork&& other) noexcept;
  cWork& operator=(cWork&& other) noexcept;
  cWork(const cWork&) = delete;
  cWork& operator=(const cWork&) = delete;

  cOwner Owner() const;
  cGeneration Generation() const;

  // kSuperseded once superseded or cancelled; kStopped once the service's
  // stop has begun and the calling thread does not run it; else kEvent (the
  // work goes on). Ended(): not kEvent.
  cWaitEnd End() const;
  bool Ended() const { return End() != cWaitEnd::kEvent; }

  // Ends this work alone, as a supersede would: its waits wake with
  // kSuperseded and its asker gets its cancel answer, on this thread.
  void Cancel();

  // The asker: `answer` carries a text to it; `cancelAnswer` (may be null:
  // none) is what it gets when the work ends before it answered. Set once,
  // before the work's first wait; a work already ended answers at once.
  void SetAsker(std::function<void(const char*)> answer, const char* cancelAnswer);
  // Answers the asker with `text` unless it has been answered: true when
  // this call took the one answer (and sent it, when an asker is set and
  // `text` is not null: Answer(nullptr) takes it for a caller that answers
  // by its own road).
  bool Answer(const char* text);
  // The asker has had its one answer.
  bool Answered() const;

  struct State;

 private:
  friend class cWaitScope;
  std::unique_ptr<State> m_state;
};

// A work that nothing supersedes, for the waits that only the stop ends:
// shared, so that a wait needs no work of its own.
const cWork& StopOnlyWork();

// ---- the building block of every form ------------------------------------

// Registers `wake` for a wait of `work` while the scope lives: a supersede or
// cancel of the work, and the stop, call it. Ended() then tells the wait to
// end (reading atomics only: safe under the waited condition's lock).
class cWaitScope {
 public:
  cWaitScope(const cWork& work, std::function<void()> wake);
  ~cWaitScope();
  cWaitScope(const cWaitScope&) = delete;
  cWaitScope& operator=(const cWaitScope&) = delete;
  cWaitEnd Ended() const { return m_work.End(); }

  // The registration (the scope's own: a wait allocates nothing beyond what
  // its wake function holds).
  struct Entry {
    const cWork::State* work = nullptr;
    std::function<void()> wake;
    Entry* prev = nullptr;
    Entry* next = nullptr;
  };

 private:
  const cWork& m_work;
  Entry m_entry;
};

// ---- the forms -----------------------------------------------------------------

// A pause of `ms`: kTimeout when it ran whole, else kStopped or kSuperseded.
// A port's own work (cOwner::Port) runs on the task that reads the port's
// commands, which cannot read the newer one while it pauses: its pause looks
// at the port's input (the look installed below) before each slice of at
// most kPortInputLookMs, and a newer command found there supersedes the port.
cWaitEnd Pause(const cWork& work, uint32_t ms);

// The look at a port's input for a newer command: true when a whole command
// line waits there for the calling task (installed by the streams; a look
// on any other task answers false). Null: the pause of a port's work runs
// whole. Install before the ports open.
using PortInputLook = bool (*)(uint8_t letter);
void SetPortInputLook(PortInputLook look);
inline constexpr uint32_t kPortInputLookMs = 50;

// The calling task's event wait (cTask::WaitEvents): kEvent with `result`
// as WaitEvents gives it, kTimeout, or the work's end. Only the task's own
// thread calls it.
cWaitEnd WaitEvents(const cWork& work, cTask& task, CGNSSEventMask mask, uint32_t timeoutMs, CGNSSEventMask& result);

// Takes one count of a semaphore: kEvent, kTimeout, or the work's end.
cWaitEnd WaitSemaphore(const cWork& work, cSemaphore& semaphore, uint32_t timeoutMs);
cWaitEnd WaitSemaphore(const cWork& work, platform::Semaphore& semaphore, uint32_t timeoutMs);

// Waits on `changed` (under `lock`, which the caller does not hold) until
// `ready()` (asked under the lock): kEvent, kTimeout, or the work's end. The
// one who makes ready() true notifies `changed` under `lock` or after it.
cWaitEnd WaitCondition(const cWork& work, std::mutex& lock, std::condition_variable& changed, uint32_t timeoutMs,
                       const std::function<bool()>& ready);

// Waits until `fd` is readable (or hung up) when `read`, writable when
// `write`: kEvent, kTimeout, or the work's end.
cWaitEnd WaitDescriptor(const cWork& work, int fd, bool read, bool write, uint32_t timeoutMs);

// Connects to host:port (platform::StartConnect, then the descriptor wait for
// its end): the connected socket (non-blocking) with kEvent; otherwise an
// invalid socket with kTimeout (nothing answered within timeoutMs: *error
// ETIMEDOUT), kEvent with *error set (refused, unreachable; 1: the name does
// not resolve), or the work's end (the attempt dropped: nothing reaches the
// peer afterwards).
platform::Socket Connect(const cWork& work, const char* host, uint16_t port, bool udp, uint32_t timeoutMs,
                         int* error, cWaitEnd* end);

// The waits registered now, for tests and diagnostics (a test that must see
// a wait begun before it ends it).
uint32_t WaitsRegistered();

// ---- the stop's side (runtime/ServiceStop.cpp) --------------------------------

// Wakes every wait registered, and answers the askers of every work with its
// cancel answer (the stop has begun).
void WakeEveryWaitForStop();

}  // namespace runtime
