// The keyword tables of the command interpreter.
//
// Three tables, one per sentence class: maintenance ("$ZUDO": IDENT, DEBUG),
// standard NMEA (ALM, MSK, GST, GGA, UID) and proprietary ("$PQRVS",
// "$PQRVQ", "$PQRVR": 146 keywords). The keywords are fixed; a keyword's
// handler is registered when its handler is built, and until then the keyword
// is an unknown command like any other word. The interpreter's own handlers
// (board answers ACK and NAK, the reply-only and always-refused stubs, the
// accepted NMEA sentences GST, GGA and UID) are in place from the start.
#pragma once

#include <cstdint>

#include "IO/command/CommandRecord.h"

class CGNSSPortStream;

// A keyword handler: called with the port stream that received the line and
// the parsed record; returns 0 accepted, 55 answered already, 21 ignore, or a
// refusal status.
using CommandHandler = CommandStatus (*)(CGNSSPortStream& port, CommandRecord& record);

struct CommandTableEntry {
  const char* keyword;
  CommandHandler handler;
};

// Sets the handler of `keyword` in the table of `commandClass` (null makes it
// unknown again). False when the table holds no such keyword. Register before
// the ports open.
bool RegisterCommandHandler(int32_t commandClass, const char* keyword, CommandHandler handler);

// The handler of `keyword`, or null (no such keyword, or none registered).
CommandHandler FindCommandHandler(int32_t commandClass, const char* keyword);
