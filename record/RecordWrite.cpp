/*
 * Implements the shared write-path helpers. The file thread's RequestFlush posts a numbered mail
 * under the post lock, then waits outside it in CGNSSFlushHandshake::Wait. The write thread calls
 * Answer with that number once the mails before it are written. The handshake's counter and answer
 * word are the only state the two threads share.
 */
#include "record/RecordWrite.h"

#include <algorithm>

#include "platform/Clock.h"
#include "platform/FileResize.h"
#include "record/MassStorage.h"
#include "runtime/Hooks.h"
#include "runtime/MailBox.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"

std::unique_ptr<cMailBox> MakeRecordMailBox(const CGNSSMailBoxSettings& s) {
  // The slot count is capped at 0x7FFF to fit int16_t. Urgent slots are clamped to 1..255, so 0
  // becomes 1 and 300 becomes 255.
  const auto slots = static_cast<int16_t>(std::min<uint32_t>(s.slots, 0x7FFF));
  return std::make_unique<cMailBox>(s.id, s.payloadSize, slots, nullptr,
                                    static_cast<uint8_t>(std::clamp<uint32_t>(s.urgentSlots, 1, 255)));
}

RecordWriteResult AppendWholeWrite(CGNSSFile& file, uint64_t* size, const uint8_t* data, uint32_t length) {
  if (!file.IsOpen()) return RecordWriteResult::kNoFile;
  if (file.Write(data, length) == static_cast<int32_t>(length)) {
    *size += length;
    return RecordWriteResult::kWhole;
  }
  // *size is left unchanged, so the file is cut back to the end of its last whole write.
  platform::FileTruncate(file.Handle(), *size);
  return RecordWriteResult::kShort;
}

int32_t QueueInPieces(cMailBox* mailbox, uint32_t code, const void* data, uint32_t length, uint32_t waitMs) {
  const uint32_t piece = mailbox != nullptr ? mailbox->PayloadSize() : 0;
  if (length == 0 || piece == 0 || data == nullptr) return 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (uint32_t at = 0; at < length; at += piece) {
    // Only the last piece is short: 1000 bytes with a 256-byte payload go as 256, 256, 256 and
    // 232.
    const uint32_t n = std::min(piece, length - at);
    // Pieces already posted stay queued.
    if (SendMailWithin(mailbox, code, 0, n, bytes + at, waitMs) != CGNSSStatusOk) return 0;
  }
  return static_cast<int32_t>(length);
}

uint32_t CGNSSFlushHandshake::Next() {
  // Skips 0 on wraparound, because 0 means no request.
  if (++m_seq == 0) ++m_seq;
  return m_seq;
}

void CGNSSFlushHandshake::Answer(uint32_t seq) {
  if (seq == 0) return;
  m_answered.store(seq, std::memory_order_release);
  m_event.Release();
}

bool CGNSSFlushHandshake::Wait(uint32_t seq, uint32_t waitMs) {
  const uint32_t start = platform::TickCount();
  while (m_answered.load(std::memory_order_acquire) != seq) {
    const uint32_t spent = platform::TickCount() - start;
    // Waits only the remaining time: with waitMs 100 and 30 spent, it waits 70. A release for
    // another number loops again.
    if (spent >= waitMs || m_event.Wait(waitMs - spent) == platform::WaitResult::Timeout) {
      return m_answered.load(std::memory_order_acquire) == seq;
    }
  }
  return true;
}

void NoteMemoryFull(std::atomic<bool>& paused, bool present, const char* trace, uint32_t volumeIndex) {
  // The exchange lets only the first note trace and raise the alarm.
  if (present && !paused.exchange(true, std::memory_order_acq_rel)) {
    TracePrintf("%s", trace);
    runtime::RaiseAlarm(CGNSSAlarmMemoryFull, volumeIndex);
  }
  paused.store(true, std::memory_order_release);
}

bool RequestFlush(CGNSSFlushHandshake& flush, std::mutex& postLock, const std::unique_ptr<cMailBox>& mailbox,
                  const cTask* writeTask, uint32_t code, uint32_t waitMs) {
  uint32_t seq = 0;
  {
    std::lock_guard<std::mutex> guard(postLock);
    // No write thread: nothing is queued for it either.
    if (!mailbox || writeTask == nullptr || !writeTask->IsRunning()) return true;
    // The number is taken under the lock, so numbers follow mail order. The wait happens outside
    // the lock.
    seq = flush.Next();
    if (SendMailWithin(mailbox.get(), code, seq, 0, nullptr, waitMs) != CGNSSStatusOk) return false;
  }
  return flush.Wait(seq, waitMs);
}
