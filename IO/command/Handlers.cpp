#include "IO/command/Handlers.h"

#include "IO/src/Stream.h"
#include "platform/Clock.h"

namespace {

// The board's answer on `port`: the owed answers tell the command that waits
// for it, once it is surely that command's (OwedAnswers); nobody else.
void TakeBoardAnswer(CGNSSPortStream& port, CGNSSOwedAnswers::Answer answer) {
  if (CGNSSOwedAnswers* owed = port.OwedAnswers()) owed->TakeAnswer(answer, platform::MonotonicMs());
}

}  // namespace

CommandStatus OnCommandAck(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode != kCommandModeReply) return CGNSSStatusRefused;
  TakeBoardAnswer(port, CGNSSOwedAnswers::Answer::kAck);
  return CGNSSStatusOk;
}

CommandStatus OnCommandNak(CGNSSPortStream& port, CommandRecord& /*record*/) {
  TakeBoardAnswer(port, CGNSSOwedAnswers::Answer::kNak);
  return CGNSSStatusRefused;
}

CommandStatus OnCommandReplyOnly(CGNSSPortStream& /*port*/, CommandRecord& record) {
  return record.mode == kCommandModeReply ? CGNSSStatusOk : CGNSSStatusRefused;
}

CommandStatus OnCommandRefused(CGNSSPortStream& /*port*/, CommandRecord& /*record*/) { return CGNSSStatusRefused; }

CommandStatus OnNmeaAccepted(CGNSSPortStream& /*port*/, CommandRecord& /*record*/) { return CGNSSStatusOk; }
