#include "IO/command/Handlers.h"

#include <memory>

#include "IO/src/Stream.h"
#include "runtime/Kernel.h"
#include "runtime/Task.h"

namespace {

// Signals `bit` to the task that waits for the board's answer on `port`:
// the task of the requesting stream's transport when a stream is recorded,
// else the recorded waiting task. False when nothing is pending.
bool ReleaseWaiter(CGNSSPortStream& port, uint32_t bit) {
  CGNSSPendingAnswer& pending = port.PendingAnswer();
  if (!pending.pending.load(std::memory_order_acquire)) return false;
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
