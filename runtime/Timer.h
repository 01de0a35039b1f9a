// Window timers of the task kernel.
//
// A timer either posts a mail to a mailbox (mail timer) or signals an event
// bit of a task (event timer), once or periodically. Expiries run on the main
// window's loop (InitKernel names the window), so no timer acts unless that
// loop runs. There are 20 timer slots; a timer takes a free one when it is
// made and gives it back when destroyed. A timer that finds no free slot is
// refused: it logs a line and its Start answers 0.
//
// An expiry reads its timer under the table's lock and posts or signals after
// it; Stop and the destructor wait for such an expiry of their timer to end,
// so that the owner may delete the timer's mailbox or task at once after.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "runtime/Kernel.h"
#include "runtime/Status.h"

class cMailBox;

class cTimer {
 public:
  static constexpr uint32_t kKindEvent = 0;
  static constexpr uint32_t kKindMail = 1;
  static constexpr uint32_t kNoSlot = 0xFFFFFFFF;

  explicit cTimer(uint32_t kind);
  // Stops the timer (as Stop) and gives its slot back.
  ~cTimer();
  cTimer(const cTimer&) = delete;
  cTimer& operator=(const cTimer&) = delete;

  // A mail timer and an event timer (cTimer t = cTimer::cTimerMail();).
  static cTimer cTimerMail() { return cTimer(kKindMail); }
  static cTimer cTimerEvent() { return cTimer(kKindEvent); }

  // Each answers 21 when the timer already has a target, 33 when no mailbox
  // has the id (the first two), 6 when the binding does not suit the timer's
  // kind, else 0. A code of 0 means 30 (CGNSSMailTimer).
  CGNSSStatus BindMailBox(uint32_t mailboxId);
  CGNSSStatus BindMailBoxCode(uint32_t mailboxId, uint32_t code);
  CGNSSStatus BindMailBoxObject(cMailBox* mailbox, uint32_t code);
  CGNSSStatus BindTaskEvent(uint32_t eventBit, uint32_t taskId);
  // A mail timer's expiry carries `param` (0 unless set), so that timers of
  // one code can tell which of them expired.
  void SetMailParam(uint32_t param);

  // (Re)starts the timer with `periodMs` service milliseconds; one-shot unless
  // `periodic` is 1. Returns the platform id, 0 when refused (no slot, no
  // main window).
  uint32_t Start(uint32_t periodMs, uint8_t periodic);
  // No expiry acts after it returns: one already posting or signalling has
  // ended (unless Stop runs inside that expiry, on the window's loop).
  void Stop();

  uint32_t Kind() const { return m_kind; }
  uint32_t Index() const { return m_index; }   // kNoSlot when refused
  uint32_t PlatformId() const;                 // 0 while stopped

 private:
  // Runs one expiry on the window's loop thread; `serial` names the start it
  // belongs to, so an expiry of an earlier start is ignored.
  static void TimerProc(uint32_t index, uint64_t serial);
  void StopLocked();
  // StopLocked, then waits for an expiry of the timer that acts outside the
  // table's lock.
  void StopAndWaitLocked(std::unique_lock<std::mutex>& guard);

  const uint32_t m_kind;
  uint32_t m_platformId = 0;
  uint32_t m_index = kNoSlot;
  uint8_t m_periodic = 0;
  bool m_bound = false;
  cMailBox* m_mailbox = nullptr;  // mail timer
  uint32_t m_eventBit = 0;        // event timer: the bit (low byte)
  uint32_t m_code = 0;            // mail timer: the code; event timer: the task id
  uint32_t m_param = 0;           // mail timer: the expiry mail's parameter
  uint64_t m_serial = 0;          // this start's number, unique among all timers
};

struct cTimerTable {
  static constexpr uint32_t kSize = 20;
  std::mutex lock;  // guards the slots and every timer's state
  std::array<cTimer*, kSize> timers{};
  platform::Window* window = nullptr;
  uint64_t serial = 0;  // numbers every start and stop of every timer
  // Expiries of each slot that act (post or signal) outside the lock, and,
  // while any does, the thread they run on (the window's loop); `acted` tells
  // their end.
  std::array<uint32_t, kSize> acting{};
  std::thread::id actingThread;
  std::condition_variable acted;
};
extern cTimerTable gl_TimerTable;

// Clears the table and keeps the window (InitKernel calls it).
void InitTimerTable(platform::Window* mainWindow);
