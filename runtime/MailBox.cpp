/*
 * Implements the kernel's mailboxes and the functions that post to them. A mail is built in one
 * fixed record and copied into a normal or an urgent ring under the mailbox lock. A single
 * receiver takes from the urgent ring first, then a held stop, then the normal ring. Each queued
 * record releases a binary semaphore that the receiver waits on, and each normal take wakes any
 * poster blocked in PostWithin through a condition variable. Each slot keeps the poster's span
 * origin, which is restored on take, and mailboxes register themselves by id so that the free
 * functions can post by pointer or by id.
 */
#include "runtime/MailBox.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/Clock.h"
#include "runtime/Hooks.h"
#include "runtime/PostNoWait.h"
#include "runtime/Semaphore.h"
#include "runtime/ServiceStop.h"
#include "runtime/Span.h"

cMailBoxTable gl_MailBoxTable;

namespace {

// Raised with the mailbox id as sub-code when a post is refused.
constexpr uint32_t kAlarmMailBoxFull = 24;

}  // namespace

// Example: ids 0, 1, 2 and 19 give false; 3 and 20 give true.
bool MailBoxFullRaisesAlarm(uint32_t id) { return id >= 3 && id != 19; }

// ---- CGNSSMail --------------------------------------------------------------

CGNSSMail& CGNSSMail::SetHeader(uint32_t code_, uint32_t param_, uint32_t aux_, uint32_t length_,
                                uint32_t extra_) {
  kind = kKind;
  code = code_;
  param = param_;
  aux = aux_;
  length = length_;
  extra = extra_;
  return *this;
}

CGNSSMail& CGNSSMail::SetPayload(uint32_t code_, uint32_t param_, uint32_t aux_, uint32_t extra_,
                                 uint32_t length_, const void* data_) {
  // A null source copies nothing and sets the length word to 0 whatever length_ says; a length of
  // 5000 copies 4000 bytes and records 4000.
  const uint32_t copied = data_ == nullptr ? 0 : std::min(length_, kPayloadSize);
  if (copied != 0) std::memcpy(data, data_, copied);
  return SetHeader(code_, param_, aux_, copied, extra_);
}

CGNSSMail& CGNSSMail::Init(uint32_t code_) { return InitParam(code_, 0, 0); }

CGNSSMail& CGNSSMail::Clear(uint32_t code_) { return InitParam(code_, 0, 0); }

CGNSSMail& CGNSSMail::InitParam(uint32_t code_, uint32_t param_, uint32_t extra_) {
  // The whole payload is zeroed, so a receiver that reads past the length word sees zeros, not old
  // bytes.
  std::memset(data, 0, sizeof data);
  return SetHeader(code_, param_, 0, 0, extra_);
}

CGNSSMail& CGNSSMail::InitData(uint32_t code_, uint32_t param_, uint32_t length_, const void* data_) {
  return SetPayload(code_, param_, 0, 0, length_, data_);
}

CGNSSMail& CGNSSMail::InitAux(uint32_t code_, uint32_t param_, uint32_t aux_, uint32_t length_,
                              const void* data_) {
  return SetPayload(code_, param_, aux_, 0, length_, data_);
}

CGNSSMail& CGNSSMail::InitExtra(uint32_t code_, uint32_t param_, uint32_t extra_, uint32_t length_,
                                const void* data_) {
  return SetPayload(code_, param_, 0, extra_, length_, data_);
}

CGNSSMail& CGNSSMail::InitString(uint32_t code_, uint32_t param_, const char* text) {
  if (text == nullptr) text = "";
  // The terminator travels with the text; a text too long for the payload is
  // cut and still terminated.
  const size_t size = std::min<size_t>(std::strlen(text), kPayloadSize - 1);
  // Example: a 5000-character text keeps 3999 characters, puts the terminator at byte 3999 and
  // records length 4000; a null or empty text records length 1.
  std::memcpy(data, text, size);
  data[size] = 0;
  return SetHeader(code_, param_, 0, static_cast<uint32_t>(size + 1), 0);
}

// ---- cMailBox ---------------------------------------------------------------

cMailBox::cMailBox(uint32_t id, uint32_t payloadSize, int16_t normalCapacity, const char* /*name*/,
                   uint8_t urgentCapacity)
    : m_recordSize(std::min(payloadSize, CGNSSMail::kPayloadSize) + CGNSSMail::kHeaderSize),
      m_payloadSize(std::min(payloadSize, CGNSSMail::kPayloadSize)),
      m_posted(new cSemaphore(cSemaphore::Private{}, 0)),
      m_id(id) {
  // A zero or negative capacity leaves the normal ring without slots, so every post to it is
  // refused.
  m_normal.capacity = normalCapacity > 0 ? static_cast<uint32_t>(normalCapacity) : 0;
  m_urgent.capacity = urgentCapacity;
  for (Ring* ring : {&m_normal, &m_urgent}) {
    if (ring->capacity == 0) continue;
    // Example: payloadSize 100 and capacity 8 give 124-byte records and 992 bytes of slots.
    ring->slots = std::make_unique<uint8_t[]>(size_t{ring->capacity} * m_recordSize);
    ring->origins = std::make_unique<int64_t[]>(ring->capacity);
  }
  // The posted semaphore starts taken: the first receive on empty rings waits.
  m_posted->Wait(0);
  // Only ids below the table size are registered; a mailbox with a larger id works, but no post by
  // id reaches it.
  if (m_id < cMailBoxTable::kSize) gl_MailBoxTable.mailboxes[m_id].Register(this);
}

cMailBox::~cMailBox() {
  if (m_id < cMailBoxTable::kSize) gl_MailBoxTable.mailboxes[m_id].Unregister(this);
  // A post still on its way out of the lock finishes before the members go.
  const std::lock_guard<std::mutex> guard(m_lock);
}

CGNSSStatus cMailBox::Post(const CGNSSMail& mail) { return PostTo(m_normal, mail); }

CGNSSStatus cMailBox::PostUrgent(const CGNSSMail& mail) { return PostTo(m_urgent, mail); }

bool cMailBox::HasRoomLocked(const Ring& ring) const {
  // A held stop makes the urgent ring count as full, so no later urgent mail is queued ahead of
  // it.
  return ring.count < ring.capacity && !(&ring == &m_urgent && m_stopHeld);
}

bool cMailBox::QueueLocked(Ring& ring, const CGNSSMail& mail) {
  if (!HasRoomLocked(ring)) return false;
  // Only m_recordSize bytes are copied, which are the header and the first payload-size bytes; the
  // length word itself is not clamped.
  std::memcpy(&ring.slots[size_t{ring.writeIndex} * m_recordSize], &mail, m_recordSize);
  // TakeLocked restores this origin for the receiver.
  ring.origins[ring.writeIndex] = runtime::SpanOrigin();
  ++ring.count;
  // Example: with capacity 4, writeIndex 3 wraps to 0.
  ring.writeIndex = (ring.writeIndex + 1) % ring.capacity;
  // The release happens under the lock: once a receiver can take the mail,
  // the poster touches the mailbox no more, so a receiver that ends on this
  // mail may have the mailbox deleted at once.
  m_posted->Release();
  return true;
}

void cMailBox::ReportFull() const {
  // PostTo calls this after releasing the lock, so the alarm hook runs without the mailbox lock
  // held.
  if (MailBoxFullRaisesAlarm(m_id)) runtime::RaiseAlarm(kAlarmMailBoxFull, m_id);
}

CGNSSStatus cMailBox::PostTo(Ring& ring, const CGNSSMail& mail) {
  bool queued = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    queued = QueueLocked(ring, mail);
  }
  if (queued) return CGNSSStatusOk;
  ReportFull();
  return CGNSSStatusFull;
}

CGNSSStatus cMailBox::PostStop() {
  CGNSSMail stop;
  stop.InitParam(CGNSSMailStop, 0, 0);
  const std::lock_guard<std::mutex> guard(m_lock);
  // When a stop is already held, this one is dropped and still reports Ok; otherwise the stop goes
  // into the urgent ring if there is room.
  if (m_stopHeld || QueueLocked(m_urgent, stop)) return CGNSSStatusOk;
  // No room: the stop waits behind the urgent ring, and the receiver is woken
  // as by any post (the release happens under the lock, as in QueueLocked).
  m_stopHeld = true;
  m_stopOrigin = runtime::SpanOrigin();
  m_posted->Release();
  return CGNSSStatusOk;
}

namespace {
// A per-thread flag set by cMailBoxNoWait; while it is set, PostWithin forces its time-out to 0.
thread_local bool t_postNoWait = false;
}  // namespace

// Only the guard that found the flag clear resets it, so nested guards keep it set until the
// outermost one ends.
cMailBoxNoWait::cMailBoxNoWait() : m_outer(!t_postNoWait) { t_postNoWait = true; }
cMailBoxNoWait::~cMailBoxNoWait() {
  if (m_outer) t_postNoWait = false;
}
bool cMailBoxNoWait::Active() { return t_postNoWait; }

CGNSSStatus cMailBox::PostWithin(const CGNSSMail& mail, uint32_t timeoutMs, cRoomWait wait) {
  if (t_postNoWait) timeoutMs = 0;
  bool queued = false;
  bool gaveWay = false;
  {
    std::unique_lock<std::mutex> guard(m_lock);
    const bool givesWay = wait == cRoomWait::kGivesWayToStop;
    const auto hasRoom = [this] { return m_normal.count < m_normal.capacity; };
    // The stop's begin wakes this wait under the lock (WakeRoomWaiters).
    const auto done = [&] {
      // gaveWay is recomputed at each check, so it holds only while the ring is still full and
      // WaitGivesWayToStop answers true; room always wins.
      gaveWay = !hasRoom() && givesWay && runtime::WaitGivesWayToStop();
      return hasRoom() || gaveWay;
    };
    // A ring without capacity is never waited for, because no take could make room; the post falls
    // through to a refusal.
    if (!done() && m_normal.capacity != 0) {
      // Receive reads this count to skip the notify when no poster waits.
      ++m_roomWaiters;
      if (timeoutMs == CGNSSWaitInfinite) {
        m_taken.wait(guard, done);
      } else {
        m_taken.wait_until(guard, platform::RealDeadline(timeoutMs), done);
      }
      --m_roomWaiters;
    }
    // QueueLocked checks the room again itself, so a wait that timed out still refuses here.
    queued = QueueLocked(m_normal, mail);
  }
  if (queued) return CGNSSStatusOk;
  // A post that gave way to the stop is dropped with neither alarm nor log line.
  if (gaveWay) return CGNSSStatusIgnored;
  if (MailBoxFullRaisesAlarm(m_id)) {
    ReportFull();
  } else {
    char line[96];
    // Only the ids exempt from alarm 24 get this log line. Example: mailbox 19, full for 500 ms,
    // with code 7 logs those three numbers.
    std::snprintf(line, sizeof line, "Mailbox %u full for %u ms: mail code %u lost", m_id, timeoutMs, mail.code);
    runtime::LogLine(line);
  }
  return CGNSSStatusFull;
}

void cMailBox::WakeRoomWaiters() {
  const std::lock_guard<std::mutex> guard(m_lock);
  m_taken.notify_all();
}

uint32_t cMailBox::FreeRecords() {
  const std::lock_guard<std::mutex> guard(m_lock);
  // Counts the normal ring only; the urgent ring and a held stop are not included.
  return m_normal.capacity - m_normal.count;
}

uint32_t cMailBox::RoomWaiters() {
  const std::lock_guard<std::mutex> guard(m_lock);
  return m_roomWaiters;
}

CGNSSStatus cMailBox::TryPost(const CGNSSMail& mail) {
  const std::lock_guard<std::mutex> guard(m_lock);
  // Unlike Post, a refusal here raises no alarm and calls no hook.
  return QueueLocked(m_normal, mail) ? CGNSSStatusOk : CGNSSStatusFull;
}

bool cMailBox::TakeLocked(Ring& ring, CGNSSMail& mail) {
  if (ring.count == 0) return false;
  // The whole record size is copied; bytes of `mail` beyond the header and payload size keep what
  // they held.
  std::memcpy(&mail, &ring.slots[size_t{ring.readIndex} * m_recordSize], m_recordSize);
  runtime::SetSpanOrigin(ring.origins[ring.readIndex]);
  --ring.count;
  ring.readIndex = (ring.readIndex + 1) % ring.capacity;
  return true;
}

CGNSSStatus cMailBox::Receive(CGNSSMail& mail, uint32_t timeoutMs) {
  // The clock is read only for a finite time-out.
  const int64_t start = timeoutMs == CGNSSWaitInfinite ? 0 : platform::MonotonicMs();
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      // Taking in this order keeps a stop behind the urgent mail and ahead of all normal mail.
      if (TakeLocked(m_urgent, mail)) return CGNSSStatusOk;
      if (m_stopHeld) {
        // The record as a queued stop would be: its header, a zeroed payload.
        m_stopHeld = false;
        // Only the record size is zeroed, matching what TakeLocked would have copied for a queued
        // stop.
        std::memset(static_cast<void*>(&mail), 0, m_recordSize);
        mail.kind = CGNSSMail::kKind;
        mail.code = CGNSSMailStop;
        runtime::SetSpanOrigin(m_stopOrigin);
        return CGNSSStatusOk;
      }
      if (TakeLocked(m_normal, mail)) {
        // Only a normal take wakes posters, because PostWithin waits on the normal ring alone.
        if (m_roomWaiters != 0) m_taken.notify_all();
        return CGNSSStatusOk;
      }
    }
    // The posted semaphore is binary: many posts leave one release, and a
    // release may be left over from records already taken, so every wake-up
    // looks at the rings again.
    uint32_t wait = CGNSSWaitInfinite;
    if (timeoutMs != CGNSSWaitInfinite) {
      // Example: timeoutMs 500 with 200 ms elapsed waits 300 more; once 500 ms have passed, the
      // receive returns Timeout right after one more look at the rings.
      const int64_t elapsed = platform::MonotonicMs() - start;
      if (elapsed >= timeoutMs) return CGNSSStatusTimeout;
      wait = static_cast<uint32_t>(timeoutMs - elapsed);
    }
    // A semaphore failure ends the receive; a semaphore time-out loops back, looks at the rings
    // and then at the elapsed time.
    if (m_posted->Wait(wait) == CGNSSStatusFailed) return CGNSSStatusFailed;
  }
}

// ---- table and senders ------------------------------------------------------

cMailBox* GetMailBox(uint32_t id) { return id < cMailBoxTable::kSize ? gl_MailBoxTable.mailboxes[id].Peek() : nullptr; }

// InitKernel and ExitKernel both call this to empty every slot.
void InitMailBoxTable() {
  for (auto& slot : gl_MailBoxTable.mailboxes) slot.Clear();
}

CGNSSStatus SendMail(cMailBox* mailbox, uint32_t code, uint32_t param, uint32_t length, const void* data) {
  if (mailbox == nullptr) return CGNSSStatusFailed;
  CGNSSMail mail;
  return mailbox->Post(mail.InitData(code, param, length, data));
}

CGNSSStatus SendMailUrgent(cMailBox* mailbox, uint32_t code, uint32_t param, uint32_t length,
                           const void* data) {
  if (mailbox == nullptr) return CGNSSStatusFailed;
  CGNSSMail mail;
  return mailbox->PostUrgent(mail.InitData(code, param, length, data));
}

namespace {

// status stays Failed unless Use runs the lambda with a registered mailbox; an id of 51 or more
// fails at once.
CGNSSStatus PostById(uint32_t id, bool urgent, uint32_t code, uint32_t param, uint32_t length, const void* data) {
  CGNSSStatus status = CGNSSStatusFailed;
  if (id >= cMailBoxTable::kSize) return status;
  gl_MailBoxTable.mailboxes[id].Use([&](cMailBox& mailbox) {
    status = urgent ? SendMailUrgent(&mailbox, code, param, length, data) : SendMail(&mailbox, code, param, length, data);
  });
  return status;
}

}  // namespace

CGNSSStatus SendMailTo(uint32_t id, uint32_t code, uint32_t param, uint32_t length, const void* data) {
  return PostById(id, false, code, param, length, data);
}

CGNSSStatus SendMailUrgentTo(uint32_t id, uint32_t code, uint32_t param, uint32_t length, const void* data) {
  return PostById(id, true, code, param, length, data);
}

// Takes the same path as PostById, but builds the mail with aux through SendMailAux.
CGNSSStatus SendMailAuxTo(uint32_t id, uint32_t code, uint32_t param, uint32_t aux, uint32_t length,
                          const void* data) {
  CGNSSStatus status = CGNSSStatusFailed;
  if (id >= cMailBoxTable::kSize) return status;
  gl_MailBoxTable.mailboxes[id].Use(
      [&](cMailBox& mailbox) { status = SendMailAux(&mailbox, code, param, aux, length, data); });
  return status;
}

// PostStop never refuses, so a non-null mailbox always gives Ok.
CGNSSStatus SendMailStop(cMailBox* mailbox) {
  if (mailbox == nullptr) return CGNSSStatusFailed;
  return mailbox->PostStop();
}

CGNSSStatus SendMailStopTo(uint32_t id) {
  CGNSSStatus status = CGNSSStatusFailed;
  if (id >= cMailBoxTable::kSize) return status;
  gl_MailBoxTable.mailboxes[id].Use([&](cMailBox& mailbox) { status = mailbox.PostStop(); });
  return status;
}

// Builds the mail as SendMail does, but TryPost neither waits nor raises alarm 24.
CGNSSStatus TrySendMail(cMailBox* mailbox, uint32_t code, uint32_t param, uint32_t length, const void* data) {
  if (mailbox == nullptr) return CGNSSStatusFailed;
  CGNSSMail mail;
  return mailbox->TryPost(mail.InitData(code, param, length, data));
}

CGNSSStatus SendMailWithin(cMailBox* mailbox, uint32_t code, uint32_t param, uint32_t length, const void* data,
                           uint32_t timeoutMs, cRoomWait wait) {
  if (mailbox == nullptr) return CGNSSStatusFailed;
  CGNSSMail mail;
  return mailbox->PostWithin(mail.InitData(code, param, length, data), timeoutMs, wait);
}

// Like SendMail, but fills the aux word; extra stays 0.
CGNSSStatus SendMailAux(cMailBox* mailbox, uint32_t code, uint32_t param, uint32_t aux, uint32_t length,
                        const void* data) {
  if (mailbox == nullptr) return CGNSSStatusFailed;
  CGNSSMail mail;
  return mailbox->Post(mail.InitAux(code, param, aux, length, data));
}
