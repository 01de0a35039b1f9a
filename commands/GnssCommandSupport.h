// Helpers shared by the GNSS, antenna and engine keyword handlers.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "IO/command/CommandRecord.h"
#include "config/Value.h"
#include "gnss/BoardChannel.h"
#include "gnss/BoardTable.h"

class CGNSSPortStream;
class CGNSSStream;
class CRtcStationInfo;

namespace gnsscmd {

// The receiver's model type (1, 2 or 3).
uint32_t Model();

// True when a text may be forwarded inside one field of a board sentence: no
// comma, double quote, '*' or byte below 0x20 (such a text would add fields or
// sentences to what the board reads).
bool IsForwardableText(const char* text);

// Formats "<sentence>\r\n", writes it to port 'G' and logs
// "Send to GNSS : <sentence>". False when there is no board stream or the
// sentence does not fit.
bool SendToBoard(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with the arguments as a va_list.
bool SendToBoardV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Formats a reply and sends it with its checksum (CGNSSPortStream::SendAnswer).
CommandStatus Answer(CGNSSPortStream& port, const char* format, ...) __attribute__((format(printf, 2, 3)));

// True when the parser filled the value (a field was given and fits).
inline bool Given(const CGNSSValue& value) { return value.status == CGNSSStatusOk; }

// The character of a filled value, or '\0'.
inline char LetterOf(const CGNSSValue& value) {
  char c = '\0';
  if (Given(value)) (void)value.GetChar(&c);
  return c;
}

// True when field `index` of the record is present and equals `text`.
inline bool FieldIs(const CommandRecord& record, uint32_t index, const char* text) {
  return index < record.fieldCount && record.fields[index] != nullptr && std::strcmp(record.fields[index], text) == 0;
}

// True when `letter` is one of `letters` ('\0' never is).
inline bool In(std::string_view letters, char letter) {
  return letter != '\0' && letters.find(letter) != std::string_view::npos;
}

// Reads a decimal number at the start of `text`: false when there is none.
inline bool ReadNumber(const char* text, long* value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  *value = std::strtol(text, &end, 10);
  return end != text;
}

// The antenna setup of the receiver's own antenna.
inline constexpr uint32_t kOwnAntenna = 0;
// The peer kind of the power management unit.
inline constexpr uint32_t kPmuPeerKind = 13;
// The transport task's power event and the power-off control code it carries.
inline constexpr uint32_t kTransportEventPower = 1;
inline constexpr uint32_t kControlPowerOff = 1;

// Sends `bit` to the record task.
void SignalRecordTask(uint32_t bit);

// The stream of a port letter, or nullptr.
CGNSSStream* StreamOf(char letter);

// True when the record is a query with no field.
inline bool IsPlainQuery(const CommandRecord& record) {
  return record.mode == kCommandModeQuery && record.fieldCount == 0;
}

// ---- plain-text answers (the antenna and receiver listings) -------------------

// The pause after each line of names of a listing.
inline constexpr uint32_t kListingPauseMs = 10;
// A name of a listing: up to 31 characters and the NUL.
using ListedName = std::array<char, 32>;

// Writes a plain text (no framing, no checksum) to the asking port: false
// when the write failed.
bool WritePlain(CGNSSPortStream& port, const char* text);
// Writes `names` two to a line, each padded with spaces to 32 characters;
// a list whose last line holds one name gets its line end too. Pauses
// `pauseMs` after each line. False when a write failed.
bool WriteNamePairs(CGNSSPortStream& port, std::span<const ListedName> names, uint32_t pauseMs);

// The two name lists of a board table (Table: the antenna or receiver
// table, Record its record): "LIST OF PREDEFINED <kind> (<board count>):"
// with the board's names, then "LIST OF USERDEFINED <kind> (<user count>):"
// with the user's, as WriteNamePairs writes them. False when a write failed.
template <class Record, class Table>
bool WriteTableNameLists(CGNSSPortStream& port, Table& table, const char* kind, uint32_t pauseMs) {
  const CGNSSTableHeader header = table.Header();
  for (const bool user : {false, true}) {
    char line[96];
    std::snprintf(line, sizeof line, "LIST OF %s %s (%u):\r\n", user ? "USERDEFINED" : "PREDEFINED", kind,
                  user ? header.userCount : header.boardCount);
    // Gathered first: the table's file stays free while the lines go out.
    std::vector<ListedName> names;
    Record r;
    for (int found = user ? table.FindFirstUser(&r) : table.FindFirstGnss(&r); found != 0;
         found = user ? table.FindNextUser(&r) : table.FindNextGnss(&r)) {
      ListedName name{};
      std::memcpy(name.data(), r.name, name.size() - 1);
      names.push_back(name);
    }
    if (!WritePlain(port, line) || !WriteNamePairs(port, names, pauseMs)) return false;
  }
  return true;
}

// A user entry of a board table (antenna or receiver) set from a command:
// `prepare` reads the command into the entry, its selector and the board's
// sentence; the sentence goes to the board, then `store` keeps the entry.
template <class Record, class Prepare, class Store>
CommandStatus SetUserEntry(const CommandRecord& record, Prepare prepare, Store store) {
  Record values;
  uint32_t selector = 0;
  char sentence[kBoardSentenceSize];
  const CommandStatus status = prepare(record, values, selector, sentence, sizeof sentence);
  if (status != CGNSSStatusOk) return status;
  SendToBoard("%s", sentence);
  return store(values, selector);
}

// The reference station received on the differential input: the tracker's
// record of the station that the newest position record names, while its
// corrections are no older than the maximum age (FindReference); false when
// none. With `trace` the look-up is traced ("Search station with identifier
// <id> ==> <the record's slot number from 1, 0 for none>").
bool FindReceivedStation(CRtcStationInfo* out, bool trace = false);
// Its antenna name (received, or the configured reference antenna) and its
// received receiver name; false when no station is received.
bool ReceivedStation(std::string* antenna, std::string* receiver);
// A name field of the station record (NUL-terminated within `size` bytes) as text.
std::string StationName(const char* field, size_t size);

}  // namespace gnsscmd
