// The sentence parser of the command language and its parsed record.
//
// Every line that arrives on a port, and every answer of the GNSS board on
// port 'G', is parsed once into a CommandRecord: the optional NMEA checksum is
// checked, the line is split into at most 50 fields at the commas that stand
// outside double quotes, and the sentence class ("$ZUDO", "$PQRVS"/"$PQRVQ"/
// "$PQRVR" or standard NMEA 0183), its mode (set, query, reply) and keyword
// are recognised. Only the argument fields after the keyword stay in the
// record's field slots.
#pragma once

#include <cstdint>

#include "runtime/Status.h"

// The status that the parser and the keyword handlers give the interpreter.
using CommandStatus = CGNSSStatus;

inline constexpr uint32_t kCommandLineMax = 349;  // characters of a line
inline constexpr uint32_t kCommandFieldsMax = 50;

enum CommandClass : int32_t {
  kCommandClassNone = 0,
  kCommandClassMaintenance = 1,  // "$ZUDO"
  kCommandClassNmea = 2,         // standard NMEA 0183
  kCommandClassProprietary = 3,  // "$PQRVS", "$PQRVQ", "$PQRVR"
};

enum CommandMode : int32_t {
  kCommandModeNone = 0,
  kCommandModeSet = 1,
  kCommandModeQuery = 2,
  kCommandModeReply = 3,
};

// One parsed sentence. The fields point into the record's own copy of the
// line (a copy of the record points into its own copy).
struct CommandRecord {
  CommandRecord() = default;
  CommandRecord(const CommandRecord& other) { *this = other; }
  CommandRecord& operator=(const CommandRecord& other);

  // The line up to its first CR, LF or NUL, without a valid checksum; each
  // comma outside double quotes replaced by a NUL.
  char line[kCommandLineMax + 1] = {};
  // Before classification the number of fields of the line, then the number
  // of argument fields.
  uint8_t fieldCount = 0;
  // The fields; null for an empty field and for every slot from fieldCount on.
  const char* fields[kCommandFieldsMax] = {};
  int32_t commandClass = kCommandClassNone;
  int32_t mode = kCommandModeNone;
  char keyword[8] = {};   // 1 to 7 characters
  char talker[3] = {};    // NMEA sentences: the two talker letters
  char listener[3] = {};  // NMEA queries: the queried device
};

// Empties the record: no line, no field, slot 0 at the start of the line.
void InitCommandRecord(CommandRecord& record);

// Parses one line (ended by CR, LF or NUL) received on `port`. Returns 0
// parsed; 6 refused (too long, no usable first field, no keyword); 15 wrong
// checksum; 21 to ignore silently (more than 50 fields of a "$PQRVR" reply,
// the board's start-up sentence). On failure the record keeps the class and
// mode found so far.
CommandStatus ParseSentence(CommandRecord& record, const char* text, uint8_t port);

// What the receiver does when the board announces its start ("$PWTLGO") on
// port 'G', after the log line "GNSS Started": forget the board's state unless
// the restart was announced, and wake a command that waits for it. Installed
// by the receiver; until then nothing more happens.
using BoardStartHandler = void (*)();
void SetBoardStartHandler(BoardStartHandler handler);
