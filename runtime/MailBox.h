// Mailboxes and mails of the task kernel.
//
// A mailbox is a bounded queue of fixed-size records with a normal ring and a
// small urgent ring that a receiver always empties first. Any thread posts;
// one task receives. A full ring refuses the mail with 32 and, for ids other
// than 0, 1, 2 and 19, raises alarm 24 with the mailbox id. A writer that
// must not lose its mail posts with PostWithin: it waits, woken by the
// receiver's next take, for room in the ring. A stop (code 255) is posted
// with PostStop, which never depends on room: a task always gets its stop.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>

#include "runtime/Kernel.h"
#include "runtime/Span.h"
#include "runtime/Status.h"
#include "runtime/TableSlot.h"

class cSemaphore;

// The message of a mailbox: six header words and up to 4000 payload bytes.
struct CGNSSMail {
  static constexpr uint32_t kPayloadSize = 4000;
  static constexpr uint32_t kHeaderSize = 24;
  static constexpr uint32_t kKind = 1;

  uint32_t kind = kKind;
  uint32_t code = 0;
  uint32_t param = 0;   // often a port letter
  uint32_t aux = 0;
  uint32_t length = 0;  // payload bytes that the sender filled
  uint32_t extra = 0;
  uint8_t data[kPayloadSize];  // left uninitialised until a builder fills it

  // The builders set kind 1 and the header words they name (the others 0).
  // Those with a payload copy `length` bytes of it, at most 4000 (the length
  // word is clamped with it); the others zero the payload.
  CGNSSMail& Init(uint32_t code);
  CGNSSMail& Clear(uint32_t code);
  CGNSSMail& InitParam(uint32_t code, uint32_t param, uint32_t extra);
  CGNSSMail& InitData(uint32_t code, uint32_t param, uint32_t length, const void* data);
  CGNSSMail& InitAux(uint32_t code, uint32_t param, uint32_t aux, uint32_t length, const void* data);
  CGNSSMail& InitExtra(uint32_t code, uint32_t param, uint32_t extra, uint32_t length, const void* data);
  CGNSSMail& InitString(uint32_t code, uint32_t param, const char* text);

 private:
  CGNSSMail& SetHeader(uint32_t code, uint32_t param, uint32_t aux, uint32_t length, uint32_t extra);
  CGNSSMail& SetPayload(uint32_t code, uint32_t param, uint32_t aux, uint32_t extra, uint32_t length,
                        const void* data);
};
static_assert(offsetof(CGNSSMail, data) == CGNSSMail::kHeaderSize);

// How PostWithin waits for room: always (a writer that must lose nothing,
// such as a recording file's), or until the service's stop begins
// (runtime/ServiceStop.h), when nobody is to take the mail any more.
enum class cRoomWait : uint8_t { kKeeps, kGivesWayToStop };

class cMailBox {
 public:
  // payloadSize: payload bytes each slot carries (0: header-only mails; more
  // than 4000 is cut to 4000). The name is accepted and not kept.
  cMailBox(uint32_t id, uint32_t payloadSize, int16_t normalCapacity, const char* name,
           uint8_t urgentCapacity);
  // Unregisters the id, waiting for a post by id that found the mailbox to
  // end (SendMailTo).
  virtual ~cMailBox();
  cMailBox(const cMailBox&) = delete;
  cMailBox& operator=(const cMailBox&) = delete;

  // 0, or 32 when the ring is full (the mail is dropped). The header and the
  // first payload-size bytes of the payload are queued; the length word keeps
  // the sender's length.
  virtual CGNSSStatus Post(const CGNSSMail& mail);
  virtual CGNSSStatus PostUrgent(const CGNSSMail& mail);

  // Posts the stop (code 255, param, aux, length and extra 0) urgently, and never refuses
  // it: when the urgent ring is full (or the mailbox has none) the stop is
  // held behind the urgent records queued and taken right after them, before
  // any normal one; while it is held the urgent ring counts as full, so that
  // no later urgent mail overtakes it. A stop already held makes a second
  // one superfluous: it is dropped. Always 0; raises no alarm. It never
  // waits, so it is safe where the receiver does not run.
  CGNSSStatus PostStop();

  // Post to the normal ring, waiting up to timeoutMs service milliseconds
  // while it is full (CGNSSWaitInfinite: without limit). The wait ends as soon
  // as the receiver takes a record. 0 once queued; 32 when no room came in
  // time: the mail is dropped with alarm 24, or, for the ids exempt from the
  // alarm, a line in the daily log. With kGivesWayToStop, once the service's
  // stop has begun, a full mailbox is not waited for (also by a wait under
  // way) unless this thread runs the stop: 21, the mail dropped without
  // alarm or line. Never called by the mailbox's own receiver, and never
  // while the mailbox may be deleted.
  CGNSSStatus PostWithin(const CGNSSMail& mail, uint32_t timeoutMs, cRoomWait wait = cRoomWait::kKeeps);
  // Wakes the posters waiting for room, so that they look again (the stop).
  void WakeRoomWaiters();

  // Post to the normal ring without waiting and without the full-mailbox
  // alarm: 0, or 32 when full (the mail is dropped). For writers that count
  // and report their own losses.
  CGNSSStatus TryPost(const CGNSSMail& mail);

  // Takes the oldest urgent record, else the oldest normal one, into `mail`
  // (header and payload-size bytes). Waits while both rings are empty: 0, or
  // 38 when timeoutMs passes first (CGNSSWaitInfinite waits without limit).
  CGNSSStatus Receive(CGNSSMail& mail, uint32_t timeoutMs);

  uint32_t Id() const { return m_id; }
  uint32_t PayloadSize() const { return m_payloadSize; }
  // The normal ring's records, and how many of them are free now.
  uint32_t Capacity() const { return m_normal.capacity; }
  uint32_t FreeRecords();
  // The posters waiting for room in PostWithin now.
  uint32_t RoomWaiters();

 private:
  struct Ring {
    uint32_t capacity = 0;
    uint32_t count = 0;
    uint32_t readIndex = 0;
    uint32_t writeIndex = 0;
    std::unique_ptr<uint8_t[]> slots;
    std::unique_ptr<int64_t[]> origins;  // the poster's span origin of each slot (runtime/Span.h)
  };

  CGNSSStatus PostTo(Ring& ring, const CGNSSMail& mail);
  // Whether the ring has room for a mail now (a held stop fills the urgent ring).
  bool HasRoomLocked(const Ring& ring) const;
  // Queues the mail when the ring has room and wakes the receiver; true then.
  bool QueueLocked(Ring& ring, const CGNSSMail& mail);
  // What a refused mail costs: alarm 24 with the id, or nothing for the
  // exempt ids.
  void ReportFull() const;
  bool TakeLocked(Ring& ring, CGNSSMail& mail);

  uint32_t m_recordSize;
  uint32_t m_payloadSize;
  std::mutex m_lock;  // serialises every ring access
  Ring m_normal;
  Ring m_urgent;
  std::unique_ptr<cSemaphore> m_posted;  // binary; released by every successful post
  std::condition_variable m_taken;        // a record was taken: PostWithin looks again
  uint32_t m_roomWaiters = 0;             // posters inside PostWithin's wait (under m_lock)
  bool m_stopHeld = false;                // a stop waits behind a full urgent ring (under m_lock)
  int64_t m_stopOrigin = 0;               // the span origin of its poster
  uint32_t m_id;
};

struct cMailBoxTable {
  static constexpr uint32_t kSize = 51;
  std::array<cTableSlot<cMailBox>, kSize> mailboxes;
};
extern cMailBoxTable gl_MailBoxTable;

// Whether a full post to mailbox `id` raises alarm 24: the receiver's own
// mailbox (19) and the write mailboxes of the first ports (ids 0 to 2) fill
// up in normal work and raise none.
bool MailBoxFullRaisesAlarm(uint32_t id);

// The mailbox registered under `id`, or null (id 51 and above, free slot).
// The pointer is safe only where the mailbox's owner cannot delete it
// meanwhile; any other thread posts by id with SendMailTo.
cMailBox* GetMailBox(uint32_t id);

// Clears the table (InitKernel calls it).
void InitMailBoxTable();

// Build a mail and post it to `mailbox`; the post's status, or 33 when the
// mailbox is null.
CGNSSStatus SendMail(cMailBox* mailbox, uint32_t code, uint32_t param, uint32_t length, const void* data);
CGNSSStatus SendMailUrgent(cMailBox* mailbox, uint32_t code, uint32_t param, uint32_t length,
                           const void* data);
// SendMail and SendMailUrgent to the mailbox registered under `id` (33 when
// there is none). Safe while the mailbox's owner deletes it: its destructor
// waits for the post.
CGNSSStatus SendMailTo(uint32_t id, uint32_t code, uint32_t param, uint32_t length, const void* data);
CGNSSStatus SendMailUrgentTo(uint32_t id, uint32_t code, uint32_t param, uint32_t length, const void* data);
// SendMailAux to the mailbox registered under `id`, as SendMailTo.
CGNSSStatus SendMailAuxTo(uint32_t id, uint32_t code, uint32_t param, uint32_t aux, uint32_t length,
                          const void* data);
// The stop (cMailBox::PostStop) to `mailbox` (33 when null), or to the
// mailbox registered under `id` as SendMailTo (33 when there is none).
CGNSSStatus SendMailStop(cMailBox* mailbox);
CGNSSStatus SendMailStopTo(uint32_t id);
// SendMail through cMailBox::TryPost: never waits, reports nothing.
CGNSSStatus TrySendMail(cMailBox* mailbox, uint32_t code, uint32_t param, uint32_t length, const void* data);
// SendMail through cMailBox::PostWithin: waits up to timeoutMs for room.
CGNSSStatus SendMailWithin(cMailBox* mailbox, uint32_t code, uint32_t param, uint32_t length, const void* data,
                           uint32_t timeoutMs, cRoomWait wait = cRoomWait::kKeeps);
// A write task's burst: the bytes of the mail in `mail`, then those of the
// mails already queued behind it that `joins` accepts, in their order, into
// `buffer` (at most `capacity` bytes, `origins.size()` mails), with each
// mail's span origin (runtime/Span.h). A queued mail that does not join or
// does not fit stays in `mail` for the caller (`taken`), with its origin.
struct cMailBurst {
  uint32_t size = 0;
  size_t mails = 0;
  bool taken = false;
  int64_t takenOrigin = 0;
};
template <class Joins>
cMailBurst GatherMailBurst(cMailBox& mailbox, CGNSSMail& mail, uint8_t* buffer, uint32_t capacity,
                           std::span<int64_t> origins, Joins joins);

CGNSSStatus SendMailAux(cMailBox* mailbox, uint32_t code, uint32_t param, uint32_t aux, uint32_t length,
                        const void* data);

template <class Joins>
cMailBurst GatherMailBurst(cMailBox& mailbox, CGNSSMail& mail, uint8_t* buffer, uint32_t capacity,
                           std::span<int64_t> origins, Joins joins) {
  cMailBurst burst;
  uint32_t length = std::min(mail.length, mailbox.PayloadSize());
  for (;;) {
    std::memcpy(buffer + burst.size, mail.data, length);
    burst.size += length;
    origins[burst.mails++] = runtime::SpanOrigin();
    if (burst.mails == origins.size() || mailbox.Receive(mail, 0) != CGNSSStatusOk) return burst;
    length = std::min(mail.length, mailbox.PayloadSize());
    if (!joins(mail, length) || burst.size + length > capacity) {
      burst.taken = true;
      burst.takenOrigin = runtime::SpanOrigin();
      return burst;
    }
  }
}
