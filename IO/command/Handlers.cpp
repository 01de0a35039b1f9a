#include "IO/command/Handlers.h"

#include <memory>

#include "IO/src/Stream.h"
#include "platform/Clock.h"
#include "runtime/Kernel.h"
#include "runtime/Task.h"

namespace {

// Signals `bit` to the task that waits for the board's answer on `port`:
// the task of the requesting stream's transport when a stream is recorded,
// else the recorded waiting task. The board answers its sentences in order:
// an answer that belongs to another sentence owed (OwedAnswers) wakes
// nobody; one that answers nothing counted wakes the waiter. False when
// nothing is pending or the answer is not the waiter's.
bool ReleaseWaiter(CGNSSPortStream& port, uint32_t bit) {
  CGNSSOwedAnswers::Match answered;
  if (CGNSSOwedAnswers* owed = port.OwedAnswers()) {
    const auto answer = bit == CGNSSEventAck ? CGNSSOwedAnswers::Answer::kAck : CGNSSOwedAnswers::Answer::kNak;
    answered = owed->TakeAnswer(answer, platform::MonotonicMs());
  }
  CGNSSPendingAnswer& pending = port.PendingAnswer();
  if (!pending.pending.load(std::memory_order_acquire)) return false;
  const uint32_t own = pending.sequence.load(std::memory_order_acquire);
  if (own == CGNSSOwedAnswers::kNotCountedYet || (answered && answered.sequence != own)) return false;
  cTask* task = nullptr;
  std::shared_ptr<CGNSSStreamIO> io;
  if (CGNSSStream* requesting = pending.requestingStream.load(std::memory_order_acquire)) {
    io = requesting->Transport();
    if (io) task = io->GetTask();
  } else {
    task = pending.waitingTask.load(std::memory_order_acquire);
  }
  if (task != nullptr) task->Signal(bit);
  return true;
}

}  // namespace

CommandStatus OnCommandAck(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode != kCommandModeReply) return CGNSSStatusRefused;
  ReleaseWaiter(port, CGNSSEventAck);
  return CGNSSStatusOk;
}

CommandStatus OnCommandNak(CGNSSPortStream& port, CommandRecord& /*record*/) {
  ReleaseWaiter(port, CGNSSEventNak);
  return CGNSSStatusRefused;
}

CommandStatus OnCommandReplyOnly(CGNSSPortStream& /*port*/, CommandRecord& record) {
  return record.mode == kCommandModeReply ? CGNSSStatusOk : CGNSSStatusRefused;
}

CommandStatus OnCommandRefused(CGNSSPortStream& /*port*/, CommandRecord& /*record*/) { return CGNSSStatusRefused; }

CommandStatus OnNmeaAccepted(CGNSSPortStream& /*port*/, CommandRecord& /*record*/) { return CGNSSStatusOk; }
