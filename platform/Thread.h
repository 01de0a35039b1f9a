// Threads of the device platform.
//
// A thread is created suspended and runs its entry once resumed. Suspend and
// resume keep a count as the device does, but Linux cannot stop a thread at an
// arbitrary point: a suspended thread stops at its next suspension point,
// which every kernel wait and sleep passes through (SuspensionPoint below).
// The priority (0..255, lower is more urgent on the device's scale) is kept
// and reported, and mapped onto the host: a thread as urgent as the ports'
// read and write tasks and the output tasks (kHostPathPriority or lower)
// asks the host for a short time slice, so that its wake-up does not wait
// behind another process's slice on a busy core. Where the host refuses,
// its default scheduling stays, silently.
// A thread that carries epochs to the ports (SetHostPath) runs instead, where
// the host permits it, in the host's real-time class, ordered by its device
// priority, on one processor that all such threads share: as on the device,
// where every task shares its one processor, handing an epoch from one task
// to the next wakes no other processor. Where the class is refused, the
// thread gets the slice of its priority like any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/HostScheduling.h"

namespace platform {

// The exit code that a thread reports while it still runs.
inline constexpr uint32_t kThreadStillActive = 259;

class Thread {
 public:
  using Entry = std::function<uint32_t()>;

  // The longest name the host keeps for a thread; longer names are cut.
  static constexpr size_t kMaxNameLength = 15;

  // Creates a thread that waits, suspended, until Resume; its entry's return
  // value (or the code given to ExitThread) becomes the exit code. The stack
  // size is a reservation: the host's default is the floor. A name other
  // than empty is given to the host's thread (cut to 15 characters) as soon
  // as it exists, so that top -H, /proc and a debugger show it. Null on
  // failure.
  static std::unique_ptr<Thread> CreateSuspended(Entry entry, uint32_t stackBytes, std::string_view name = {});

  // Closes the handle; the thread itself runs on. A thread that was never
  // resumed is discarded without running its entry.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Both return the suspend count before the call.
  uint32_t Resume();
  uint32_t Suspend();

  // The least urgent device priority that gets the host's short time slice.
  static constexpr int kHostPathPriority = 185;
  // The slice asked for, in nanoseconds.
  static constexpr uint64_t kHostPathSliceNs = 500'000;

  void SetPriority(int priority);  // clamped to 0..255
  int Priority() const;
  // Places the thread on the output path (see above); effective once it has
  // a priority.
  void SetHostPath(HostPath path);
  // The host's real-time priority (1..50) of a path thread of device
  // priority `priority`: the more urgent on the device, the higher.
  static int HostRealTimePriority(int priority);

  // True when the thread has ended within timeoutMs service milliseconds
  // (0xFFFFFFFF waits without limit).
  bool Join(uint32_t timeoutMs);
  bool Ended() const;
  // True while the thread waits, suspended, at a suspension point: it runs
  // none of its code until resumed. Its start is one: a thread created
  // suspended, or suspended again before it began its entry, shows stopped
  // once it waits there.
  bool Stopped() const;
  uint32_t ExitCode() const;  // kThreadStillActive until the thread ends

  // A small number naming the thread in traces.
  uint32_t Id() const;

  struct State;

 private:
  explicit Thread(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Ends the calling thread with `code`. On a thread of this module the stack
// unwinds to the thread's entry; any other thread ends through pthread_exit.
[[noreturn]] void ExitThread(uint32_t code);

// Blocks the calling thread while it is suspended; returns at once otherwise.
void SuspensionPoint();

}  // namespace platform
