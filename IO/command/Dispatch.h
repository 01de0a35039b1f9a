// Command dispatch and answers.
//
// CGNSSPortStream::ProcessCommand (Dispatch.cpp) parses one received line,
// finds its keyword in the table of its class, runs the handler and answers
// on the asking port: "$PQRVR,ACK" or "$ZUDO,ACK" for an accepted set,
// "$PQRVR,NAK" or "$ZUDO,NAK" for a refused set or query, nothing for a
// reply, a standard NMEA sentence, a query the handler answered itself or a
// line to ignore. Refusals raise a command alarm and, except on the board
// ports 'G' and 'H', write a log line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "IO/command/CommandRecord.h"

class CGNSSPortStream;
class CGNSSStream;

inline constexpr const char* kAnswerPqrvrAck = "$PQRVR,ACK*32\r\n";
inline constexpr const char* kAnswerPqrvrNak = "$PQRVR,NAK*3F\r\n";
inline constexpr const char* kAnswerZudoAck = "$ZUDO,ACK*61\r\n";
inline constexpr const char* kAnswerZudoNak = "$ZUDO,NAK*6C\r\n";

// Command alarms.
inline constexpr uint32_t CGNSSAlarmUnknownCommand = 1;
inline constexpr uint32_t CGNSSAlarmBadParameter = 2;
inline constexpr uint32_t CGNSSAlarmBadChecksum = 3;

// Answers of at most this many characters (with checksum and CR LF).
inline constexpr size_t kAnswerBufferSize = 352;
// Refused lines are logged up to this many characters.
inline constexpr size_t kLoggedLineMax = 80;

// Writes an answer of a command to the asking port as it is (no checksum
// added): while the port runs a script, into the script's log through its
// transport, otherwise to the port. Every answer of a handler, a reply
// sentence, a plain text or a listing, goes this way. Returns the count
// taken (the whole length for the log), 0 or -1 when the port refused it.
int32_t WriteCommandAnswer(CGNSSStream& port, const void* data, uint32_t length);
int32_t WriteCommandAnswer(CGNSSStream& port, const char* text);

// Raises the command alarm of `status` with the port letter and, when
// ackWanted is 1, answers the refusal that the record's class and mode call
// for. Returns status (21 at once: no alarm, no answer).
CommandStatus ReplyNak(CGNSSPortStream& port, CommandStatus status, const CommandRecord& record,
                       uint32_t ackWanted);

// Copies a received line for a log line or a trace with the arguments of the
// keywords that carry logins, passwords or PINs replaced by "...". Returns
// the length written (text always terminated).
size_t CopyLineForLog(const char* line, char* text, size_t size);
