/*
 * Turns one received text line into a CommandRecord by measuring it, checking and stripping an
 * optional trailing checksum, splitting it at unquoted commas, nulling empty fields and
 * classifying it by its first field. After classification the head fields are dropped, so `fields`
 * holds only arguments. The record's own `line` buffer holds every field, and the copy assignment
 * re-points the fields into the copy's buffer. The start-up sentence on port 'G' is logged and
 * passed to the handler installed through SetBoardStartHandler, read atomically on each call.
 */
#include "IO/command/CommandRecord.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>

#include "runtime/Hooks.h"
#include "runtime/Trace.h"

namespace {

constexpr uint8_t kBoardPort = 'G';
constexpr uint32_t kMaintenanceKeywordMax = 6;
constexpr uint32_t kKeywordMax = 7;
constexpr uint32_t kNmeaIdLength = 6;  // "$", talker, formatter
constexpr uint32_t kNmeaQueryKeyword = 3;

std::atomic<BoardStartHandler> g_boardStartHandler{nullptr};

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Null-safe, so it can test a field slot that was left null.
bool Equals(const char* field, const char* text) { return field != nullptr && std::strcmp(field, text) == 0; }

// The destination must hold count + 1 bytes for the terminator.
void CopyText(char* to, const char* from, size_t count) {
  std::memcpy(to, from, count);
  to[count] = '\0';
}

// The board's start-up sentence on port G: log it and let the receiver
// forget the board's state and wake a waiting reset.
void BoardStarted(uint8_t port) {
  // The sentence from any other port is still ignored by the parser, but nothing is logged or
  // called.
  if (port != kBoardPort) return;
  runtime::LogLine("GNSS Started");
  TracePrintf("   Receive PWTLGO\n");
  // The handler is loaded once, so a concurrent SetBoardStartHandler cannot leave a null call.
  if (const BoardStartHandler handler = g_boardStartHandler.load()) handler();
}

}  // namespace

CommandRecord& CommandRecord::operator=(const CommandRecord& other) {
  if (this == &other) return *this;
  std::memcpy(line, other.line, sizeof line);
  fieldCount = other.fieldCount;
  for (uint32_t i = 0; i < kCommandFieldsMax; ++i) {
    const char* f = other.fields[i];
    // A field that points outside the source line has no place in this copy and becomes null.
    fields[i] = (f >= other.line && f < other.line + sizeof other.line) ? line + (f - other.line) : nullptr;
  }
  commandClass = other.commandClass;
  mode = other.mode;
  std::memcpy(keyword, other.keyword, sizeof keyword);
  std::memcpy(talker, other.talker, sizeof talker);
  std::memcpy(listener, other.listener, sizeof listener);
  return *this;
}

void InitCommandRecord(CommandRecord& record) {
  record.line[0] = '\0';
  record.fieldCount = 0;
  std::fill(std::begin(record.fields), std::end(record.fields), nullptr);
  // Slot 0 points at the empty line, so an empty record still has a valid first field.
  record.fields[0] = record.line;
}

void SetBoardStartHandler(BoardStartHandler handler) { g_boardStartHandler.store(handler); }

CommandStatus ParseSentence(CommandRecord& record, const char* text, uint8_t port) {
  // 1. Clear the record.
  InitCommandRecord(record);
  record.commandClass = kCommandClassNone;
  record.mode = kCommandModeNone;
  record.keyword[0] = record.talker[0] = record.listener[0] = '\0';
  uint32_t headFields = 2;

  // 2. Length up to the first CR, LF or NUL.
  uint32_t length = 0;
  // At most kCommandLineMax + 1 characters are read; reaching that count marks the line as too
  // long.
  while (length <= kCommandLineMax && text[length] != '\0' && text[length] != '\r' && text[length] != '\n') {
    ++length;
  }
  if (length > kCommandLineMax) return CGNSSStatusRefused;

  // 3. An optional checksum: an asterisk and two hexadecimal digits at the end.
  if (length >= 3 && text[length - 3] == '*' && IsHex(text[length - 2]) && IsHex(text[length - 1])) {
    const uint32_t star = length - 3;
    // The checksum covers the bytes after the first character and before the asterisk; for
    // "$AB*xx" star is 3 and two bytes are summed.
    const uint8_t sum = star > 1 ? XorBytes(text + 1, star - 1) : 0;
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The computed digits are uppercase, so a lowercase received digit is uppercased before the
    // comparison.
    if (Upper(text[length - 2]) != kHex[sum >> 4] || Upper(text[length - 1]) != kHex[sum & 0xF]) {
      return CGNSSStatusBadChecksum;
    }
    length = star;
  }

  // 4. Split at the commas outside double quotes.
  uint32_t fields = 1;
  bool quoted = false;
  for (uint32_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      record.line[i] = '\0';
      ++fields;
      // Fields past the 50th are counted but not stored, so the count can still show the overflow.
      if (fields <= kCommandFieldsMax) record.fields[fields - 1] = record.line + i + 1;
    } else {
      record.line[i] = c;
    }
  }
  record.line[length] = '\0';

  // 5. At most 50 fields.
  if (fields > kCommandFieldsMax) {
    // A board reply with too many fields is ignored silently rather than refused.
    return Equals(record.fields[0], "$PQRVR") ? CGNSSStatusIgnored : CGNSSStatusRefused;
  }
  record.fieldCount = static_cast<uint8_t>(fields);

  // 6. Empty fields are null.
  uint32_t empty = 0;
  for (uint32_t i = 0; i < fields; ++i) {
    if (record.fields[i][0] == '\0') {
      record.fields[i] = nullptr;
      ++empty;
    }
  }
  if (empty == fields) {
    record.fieldCount = 0;
    return CGNSSStatusRefused;
  }
  if (record.fields[0] == nullptr) return CGNSSStatusRefused;

  // 7. Classify by the first field.
  const char* first = record.fields[0];
  const char* second = fields > 1 ? record.fields[1] : nullptr;
  if (std::strcmp(first, "$ZUDO") == 0) {
    if (fields == 1 || second == nullptr || std::strlen(second) > kMaintenanceKeywordMax) return CGNSSStatusRefused;
    record.commandClass = kCommandClassMaintenance;
    CopyText(record.keyword, second, std::strlen(second));
    record.mode = fields == 2 ? kCommandModeQuery : kCommandModeSet;
  } else if (std::strcmp(first, "$PQRVQ") == 0 || std::strcmp(first, "$PQRVS") == 0 ||
             std::strcmp(first, "$PQRVR") == 0) {
    record.commandClass = kCommandClassProprietary;
    // The sixth character, after "$PQRV", selects the mode, which is set before the keyword check
    // so a refused record keeps it.
    record.mode = first[5] == 'Q' ? kCommandModeQuery : first[5] == 'S' ? kCommandModeSet : kCommandModeReply;
    if (fields == 1 || second == nullptr || std::strlen(second) > kKeywordMax) return CGNSSStatusRefused;
    CopyText(record.keyword, second, std::strlen(second));
  } else if (std::strcmp(first, "$PWTLGO") == 0) {
    BoardStarted(port);
    return CGNSSStatusIgnored;
  } else {
    // Example: "$GPGGA,..." gives talker "GP" and keyword "GGA" with one head field; "$GPECQ,GGA"
    // is a query with talker "GP", listener "EC" and keyword "GGA".
    if (std::strlen(first) != kNmeaIdLength) return CGNSSStatusRefused;
    if (first[5] == 'Q') {
      if (second == nullptr || std::strlen(second) != kNmeaQueryKeyword) return CGNSSStatusRefused;
      CopyText(record.talker, first + 1, 2);
      CopyText(record.listener, first + 3, 2);
      CopyText(record.keyword, second, kNmeaQueryKeyword);
      record.mode = kCommandModeQuery;
    } else {
      CopyText(record.talker, first + 1, 2);
      CopyText(record.keyword, first + 3, 3);
      record.mode = kCommandModeSet;
      headFields = 1;
    }
    record.commandClass = kCommandClassNmea;
  }

  // 8. Keep the argument fields only.
  if (fields <= headFields) {
    record.fieldCount = 0;
    record.fields[0] = record.fields[1] = nullptr;
    return CGNSSStatusOk;
  }
  record.fieldCount = static_cast<uint8_t>(fields - headFields);
  // Shifting in place is sound because each read index is higher than the write index. For
  // "$PQRVS,LOG,ON" the field count becomes 1 and slot 0 holds "ON".
  for (uint32_t i = 0; i < kCommandFieldsMax; ++i) {
    record.fields[i] = i < record.fieldCount ? record.fields[i + headFields] : nullptr;
  }
  return CGNSSStatusOk;
}
