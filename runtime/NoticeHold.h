// A thread's scope in which notices that no output waits for are held back
// until the scope ends.
//
// Decoding one board epoch wakes several tasks: the outputs that carry the
// epoch (Gnssout, Pvt out) and tasks that only take note of it (the
// recording task's epoch tick, the receiver's clock-set notice). On a busy
// or virtualised host each wake costs the decoding thread the time of a
// system call and an inter-processor interrupt, so the board port holds the
// notices while it posts the blocks of one read to their tasks, and sends
// them after.
// Their order among themselves is kept; the outputs' mails are not held.
// A notice goes to its task or mailbox by id when it is sent: one whose
// target was deleted meanwhile is dropped.
#pragma once

#include <cstdint>

class cNoticeHold {
 public:
  cNoticeHold();
  // Sends the notices held (an inner scope leaves them to the outer one).
  ~cNoticeHold();
  cNoticeHold(const cNoticeHold&) = delete;
  cNoticeHold& operator=(const cNoticeHold&) = delete;
};

// While a hold lives on the calling thread: keeps the notice for its end,
// true (a full hold first sends the ones it holds). Without one: false, and
// the caller sends the notice itself.
bool HoldNoticeMail(uint32_t mailboxId, uint32_t code, uint32_t param);
bool HoldNoticeSignal(uint32_t taskId, uint32_t event);

// Sends the notices that wait for the sender behind the output path and ends
// its thread, so that none is on its way when the tasks and mailboxes they
// go to are deleted. Call once no path thread holds notices any more; a
// notice queued later starts the sender again.
void StopNoticeSender();
