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

// What a line of a keyword starts: a link, a dial, the modem, a recording, a
// copy, a script, a board or radio operation, a reboot. -1 when the line
// starts no work (a setting, a query of stored values, a switch-off);
// otherwise how many of its first fields name that work beside the keyword
// in the line that refuses it ("MDM,DAL,1": 2). Once the receiver stops,
// the interpreter refuses every line that starts work, before its handler
// (ProcessCommand).
using CommandWorkStart = int (*)(const CommandRecord& record);

// The one answer of a keyword whose lines all start work: the keyword alone
// names it ("RST").
int StartsWorkAlways(const CommandRecord& record);

// Sets the handler of `keyword` in the table of `commandClass` (null makes it
// unknown again). False when the table holds no such keyword. Register before
// the ports open.
bool RegisterCommandHandler(int32_t commandClass, const char* keyword, CommandHandler handler);
// The same, with what the keyword's lines start (null: none starts work).
bool RegisterCommandHandler(int32_t commandClass, const char* keyword, CommandHandler handler,
                            CommandWorkStart starts);

// The handler of `keyword`, or null (no such keyword, or none registered).
CommandHandler FindCommandHandler(int32_t commandClass, const char* keyword);
// What the lines of `keyword` start, as registered with its handler, or null.
CommandWorkStart FindCommandWorkStart(int32_t commandClass, const char* keyword);
