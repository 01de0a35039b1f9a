// The pieces of a recording transport's write path that the mass-storage
// transport (record/MassStorageIO.h) and the session transport
// (record/SessionIO.h) share: whole writes, queueing a write as mails in
// order, the flush handshake between the file thread and the write thread,
// and the memory-full report.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "IO/src/PortTable.h"
#include "platform/Sync.h"
#include "record/QuadBuffer.h"
#include "runtime/File.h"
#include "runtime/MailBox.h"

class cTask;

// A mailbox of the settings, with one urgent slot at least, so that the stop
// mail always finds room.
std::unique_ptr<cMailBox> MakeRecordMailBox(const CGNSSMailBoxSettings& settings);

enum class RecordWriteResult : uint8_t { kNoFile, kWhole, kShort };

// Appends to an open file (the caller holds the file's lock). A write that
// the host cuts short or refuses (a full disk) truncates the file back to
// *size, the end of its last whole write, so that nothing is left half.
RecordWriteResult AppendWholeWrite(CGNSSFile& file, uint64_t* size, const uint8_t* data, uint32_t length);

// Posts the bytes as mails of `code`, in pieces of the mailbox's payload size
// and in order (never cut), each waited for up to `waitMs` when the mailbox
// is full: the length, or 0 when a piece found no room. The caller keeps
// other writers out meanwhile.
int32_t QueueInPieces(cMailBox* mailbox, uint32_t code, const void* data, uint32_t length, uint32_t waitMs);

// The flush handshake: the file thread posts a flush mail carrying a request
// number, the write thread answers it once every mail before is written.
class CGNSSFlushHandshake {
 public:
  // The next request number, never 0 (the caller serialises the posts).
  uint32_t Next();
  // The write thread's answer to a flush mail's number; 0 (a buffer's own
  // flush timer) is no request.
  void Answer(uint32_t seq);
  // True when request `seq` was answered within `waitMs` of the service clock.
  bool Wait(uint32_t seq, uint32_t waitMs);

 private:
  uint32_t m_seq = 0;
  std::atomic<uint32_t> m_answered{0};
  platform::Semaphore m_event{0, 1};
};

// Memory full on a volume: while the medium is there and writing is not yet
// paused, traces `trace` and raises alarm 38 with the volume index, once;
// writing is paused in every case.
void NoteMemoryFull(std::atomic<bool>& paused, bool present, const char* trace, uint32_t volumeIndex);

// The file thread's side of the flush handshake: posts `code` with the next
// request number to the write thread's mailbox (under the post lock, while
// the write task runs) and waits for the answer up to `waitMs`. False when
// no answer came (the close then goes on as written).
bool RequestFlush(CGNSSFlushHandshake& flush, std::mutex& postLock, const std::unique_ptr<cMailBox>& mailbox,
                  const cTask* writeTask, uint32_t code, uint32_t waitMs);

// A thread's mail loop: hands every mail to `handle` until `stopCode`. The
// mailbox is made before the thread starts and reset only after it has ended,
// so it is read without the post lock: a writer holds that lock while it
// waits for room in this very mailbox, which only this thread empties.
template <typename Handle>
void RunMailLoop(const std::unique_ptr<cMailBox>& owned, uint32_t stopCode, Handle&& handle) {
  cMailBox* const mailbox = owned.get();
  if (mailbox == nullptr) return;
  auto mail = std::make_unique<CGNSSMail>();
  for (;;) {
    if (mailbox->Receive(*mail, CGNSSWaitInfinite) != CGNSSStatusOk) continue;
    if (mail->code == stopCode) break;
    handle(*mail, std::min(mail->length, mailbox->PayloadSize()));
  }
}

// The write thread's side of a quad buffer: a posted full block, or the
// partly filled current one (its flush timer or a close), handed to `write`
// (data, length) and freed.
template <typename Write>
void WriteOutQuadBlock(CGNSSQuadBuffer& quad, uint32_t block, Write&& write) {
  quad.MarkBusy(block);
  uint32_t size = 0;
  const uint8_t* data = quad.GetData(block, &size);
  if (data != nullptr && size != 0) write(data, size);
  quad.MarkFree(block);
}
template <typename Write>
void WriteOutQuadCurrent(CGNSSQuadBuffer& quad, Write&& write) {
  uint32_t size = 0;
  uint32_t block = CGNSSQuadBuffer::kNone;
  const uint8_t* data = quad.TakeCurrent(&size, &block);
  if (block == CGNSSQuadBuffer::kNone) return;
  if (data != nullptr && size != 0) write(data, size);
  quad.MarkFree(block);
}
