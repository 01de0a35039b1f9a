// The keyword handlers that the interpreter itself needs for its answers:
// the board's ACK and NAK, the shared reply-only and always-refused handlers
// and the shared handler of the accepted NMEA sentences (GST, GGA, UID).
#pragma once

#include "IO/command/KeywordTable.h"

// "$PQRVR,ACK": set and query 6; a reply is the board's answer to the set it
// owes one to (OwedAnswers), which tells a command waiting for it (its task
// gets event 1), then 0 (0 also when none waits).
CommandStatus OnCommandAck(CGNSSPortStream& port, CommandRecord& record);
// "$PQRVR,NAK" in any mode: the board's answer to the sentence it owes one
// to, which tells a command waiting for it (event 2); always 6.
CommandStatus OnCommandNak(CGNSSPortStream& port, CommandRecord& record);
// 0 for a reply (a board answer, taken silently), 6 for set and query.
CommandStatus OnCommandReplyOnly(CGNSSPortStream& port, CommandRecord& record);
// Always 6.
CommandStatus OnCommandRefused(CGNSSPortStream& port, CommandRecord& record);
// Accepts the sentence and does nothing: 0.
CommandStatus OnNmeaAccepted(CGNSSPortStream& port, CommandRecord& record);
