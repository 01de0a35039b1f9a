/*
 * Drives mail and event timers from a fixed table of 20 slots that one mutex guards, together with
 * every timer's state. A timer takes the first free slot when built and binds one target once.
 * Start stops any earlier start, numbers the new one with a table-wide serial and sets a window
 * timer whose callback carries only the slot and that serial. TimerProc acts only if the slot's
 * timer still has that serial. It copies the target under the lock, posts or signals outside it
 * and counts itself in acting, so Stop and the destructor can wait on acted. InitTimerTable must
 * name the window before any Start succeeds.
 */
#include "runtime/Timer.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/Window.h"
#include "runtime/Hooks.h"
#include "runtime/MailBox.h"
#include "runtime/Task.h"

cTimerTable gl_TimerTable;

cTimer::cTimer(uint32_t kind) : m_kind(kind) {
  {
    std::lock_guard<std::mutex> guard(gl_TimerTable.lock);
    // First free slot wins; when all 20 are taken m_index stays kNoSlot.
    for (uint32_t i = 0; i < cTimerTable::kSize; ++i) {
      if (gl_TimerTable.timers[i] == nullptr) {
        gl_TimerTable.timers[i] = this;
        m_index = i;
        break;
      }
    }
  }
  if (m_index == kNoSlot) runtime::LogLine("Timer refused: all 20 timers are in use");
}

cTimer::~cTimer() {
  // The lock is held across stop, wait and slot release, and the wait drops it only while blocked.
  // An expiry that finds this timer meanwhile sees a bumped serial and returns.
  std::unique_lock<std::mutex> guard(gl_TimerTable.lock);
  StopAndWaitLocked(guard);
  // The slot is cleared only if it still holds this timer, since InitTimerTable may have emptied
  // it and another timer taken it.
  if (m_index < cTimerTable::kSize && gl_TimerTable.timers[m_index] == this) gl_TimerTable.timers[m_index] = nullptr;
}

CGNSSStatus cTimer::BindMailBox(uint32_t mailboxId) { return BindMailBoxCode(mailboxId, 0); }

CGNSSStatus cTimer::BindMailBoxCode(uint32_t mailboxId, uint32_t code) {
  {
    std::lock_guard<std::mutex> guard(gl_TimerTable.lock);
    if (m_bound) return CGNSSStatusIgnored;
  }
  // GetMailBox runs outside the lock. BindMailBoxObject rechecks m_bound because another bind may
  // have won in between.
  return BindMailBoxObject(GetMailBox(mailboxId), code);
}

CGNSSStatus cTimer::BindMailBoxObject(cMailBox* mailbox, uint32_t code) {
  std::lock_guard<std::mutex> guard(gl_TimerTable.lock);
  if (m_bound) return CGNSSStatusIgnored;
  // Kind is checked before the mailbox, so an event timer answers Refused whether or not the
  // mailbox exists.
  if (m_kind != kKindMail) return CGNSSStatusRefused;
  if (mailbox == nullptr) return CGNSSStatusFailed;
  m_mailbox = mailbox;
  m_code = code;
  m_bound = true;
  return CGNSSStatusOk;
}

void cTimer::SetMailParam(uint32_t param) {
  std::lock_guard<std::mutex> guard(gl_TimerTable.lock);
  m_param = param;
}

CGNSSStatus cTimer::BindTaskEvent(uint32_t eventBit, uint32_t taskId) {
  std::lock_guard<std::mutex> guard(gl_TimerTable.lock);
  if (m_bound) return CGNSSStatusIgnored;
  if (m_kind != kKindEvent) return CGNSSStatusRefused;
  // Only the low byte is kept: 0x105 becomes bit 5.
  m_eventBit = eventBit & 0xFFU;
  // The task id lives in m_code; an id of 0 makes expiries signal nothing.
  m_code = taskId;
  m_bound = true;
  return CGNSSStatusOk;
}

uint32_t cTimer::Start(uint32_t periodMs, uint8_t periodic) {
  std::lock_guard<std::mutex> guard(gl_TimerTable.lock);
  // Stopping first kills the earlier window timer and bumps the serial, so late expiries of that
  // start are stale.
  StopLocked();
  platform::Window* window = gl_TimerTable.window;
  // A refused start leaves m_platformId at 0, as StopLocked set it.
  if (m_index == kNoSlot || window == nullptr) return 0;
  m_periodic = periodic;
  const uint32_t index = m_index;
  m_serial = ++gl_TimerTable.serial;
  const uint64_t serial = m_serial;
  // The window timer id is slot + 1 (slot 0 uses 1). The callback captures index and serial by
  // value, not the timer, so an expiry after the timer is gone finds only a null or other timer in
  // the slot.
  m_platformId = window->SetTimer(index + 1, periodMs, [index, serial](uint32_t) { TimerProc(index, serial); });
  return m_platformId;
}

void cTimer::Stop() {
  std::unique_lock<std::mutex> guard(gl_TimerTable.lock);
  StopAndWaitLocked(guard);
}

void cTimer::StopAndWaitLocked(std::unique_lock<std::mutex>& guard) {
  StopLocked();
  if (m_index >= cTimerTable::kSize) return;
  // On the loop's thread an expiry that acts is an outer call of this one.
  if (gl_TimerTable.actingThread == std::this_thread::get_id()) return;
  const uint32_t index = m_index;
  // Waits only for expiries already counted in acting; the bumped serial keeps new ones of this
  // timer from acting.
  gl_TimerTable.acted.wait(guard, [index] { return gl_TimerTable.acting[index] == 0; });
}

void cTimer::StopLocked() {
  // The serial moves even when the timer was not running, which voids any expiry already queued.
  m_serial = ++gl_TimerTable.serial;
  if (m_platformId == 0) return;
  if (gl_TimerTable.window != nullptr) gl_TimerTable.window->KillTimer(m_platformId);
  m_platformId = 0;
}

uint32_t cTimer::PlatformId() const {
  std::lock_guard<std::mutex> guard(gl_TimerTable.lock);
  return m_platformId;
}

void cTimer::TimerProc(uint32_t index, uint64_t serial) {
  uint32_t kind = 0;
  cMailBox* mailbox = nullptr;
  uint32_t code = 0;
  uint32_t eventBit = 0;
  uint32_t param = 0;
  {
    std::lock_guard<std::mutex> guard(gl_TimerTable.lock);
    cTimer* timer = index < cTimerTable::kSize ? gl_TimerTable.timers[index] : nullptr;
    // An expiry of a start that was stopped or replaced since is stale.
    if (timer == nullptr || timer->m_serial != serial || timer->m_platformId == 0) return;
    // A one-shot timer stops itself before acting, so a second queued expiry is stale.
    if (timer->m_periodic == 0) timer->StopLocked();
    // An unbound timer uses up its expiry and does nothing.
    if (!timer->m_bound) return;
    kind = timer->m_kind;
    mailbox = timer->m_mailbox;
    code = timer->m_code;
    param = timer->m_param;
    eventBit = timer->m_eventBit;
    // Counted before the lock is dropped, so a Stop that takes the lock next waits for this
    // action.
    ++gl_TimerTable.acting[index];
    gl_TimerTable.actingThread = std::this_thread::get_id();
  }
  // Signalling and posting happen outside the table's lock; a task that is
  // not running or a full mailbox loses the expiry. The timer's Stop waits
  // for them: its owner deletes the mailbox only after.
  if (kind == kKindEvent) {
    // A task id of 0 means no target.
    if (code != 0) SignalTask(code, eventBit);
  } else if (mailbox != nullptr) {
    CGNSSMail mail;
    // Code 0 is sent as CGNSSMailTimer; the parameter is the value from SetMailParam.
    mailbox->Post(mail.InitParam(code != 0 ? code : CGNSSMailTimer, param, 0));
  }
  {
    std::lock_guard<std::mutex> guard(gl_TimerTable.lock);
    --gl_TimerTable.acting[index];
    const auto& acting = gl_TimerTable.acting;
    // The acting thread is forgotten only when no slot has an expiry in progress.
    if (std::all_of(acting.begin(), acting.end(), [](uint32_t n) { return n == 0; })) {
      gl_TimerTable.actingThread = std::thread::id();
    }
  }
  // Waiters recheck their own slot's count, so waking all is needed.
  gl_TimerTable.acted.notify_all();
}

void InitTimerTable(platform::Window* mainWindow) {
  std::lock_guard<std::mutex> guard(gl_TimerTable.lock);
  // Timers keep their m_index; the destructor's check then leaves slots taken since untouched.
  gl_TimerTable.timers.fill(nullptr);
  // The counts of acting expiries stay: such an expiry still lowers its own.
  gl_TimerTable.window = mainWindow;
}
