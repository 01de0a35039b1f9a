#include "IO/command/Handlers.h"

#include "IO/src/Stream.h"

// The board's ACK and NAK are taken by its stream's owed answers as they
// arrive (CGNSSStream::TakeOwedAnswer), like every other answer it gives.
CommandStatus OnCommandAck(CGNSSPortStream& /*port*/, CommandRecord& record) {
  return record.mode == kCommandModeReply ? CGNSSStatusOk : CGNSSStatusRefused;
}

CommandStatus OnCommandNak(CGNSSPortStream& /*port*/, CommandRecord& /*record*/) { return CGNSSStatusRefused; }

CommandStatus OnCommandReplyOnly(CGNSSPortStream& /*port*/, CommandRecord& record) {
  return record.mode == kCommandModeReply ? CGNSSStatusOk : CGNSSStatusRefused;
}

CommandStatus OnCommandRefused(CGNSSPortStream& /*port*/, CommandRecord& /*record*/) { return CGNSSStatusRefused; }

CommandStatus OnNmeaAccepted(CGNSSPortStream& /*port*/, CommandRecord& /*record*/) { return CGNSSStatusOk; }
