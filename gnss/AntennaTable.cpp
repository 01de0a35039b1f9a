/*
 * Stores antenna records in a CGNSSBoardTable, shaped by kAntennaShape (record size, name at
 * offset 0, origin word at 32, file name, query sentence and messages). Each record is a fixed
 * little-endian byte image: name, origin, then L1 offsets, L1 phase values, L2 offsets and L2
 * phase values. ParseEntry turns a text entry into that image, Encode and Decode move between
 * bytes and CGNSSAntennaRecord, and the manager keeps one current antenna under m_lock that
 * selection replaces and a file change resets to the unknown antenna.
 */
#include "gnss/AntennaTable.h"

#include <cstring>

namespace {

constexpr CGNSSBoardTable::Shape kAntennaShape = {
    CGNSSAntennaRecord::kSize,
    0,   // name
    32,  // origin
    "ANTENNAS.RAW",
    "$PQRVQ,ANP\r\n",
    "CGNSSAntennaManager",
    "Antenna",
    "Antennas File is OK ...... Nothing to ask\n",
    "Delete Antennas File\n",
    "CGNSSAntennaManager: ReLoad Antenna Table asked \r\n",
    "Antenna Table",
};

// Field offsets of a record.
constexpr uint32_t kL1Offset = 36;
// The offsets follow from the field sizes: 36 + 3*4 = 48, 48 + 19*4 = 124, and 124 + 12 = 136.
constexpr uint32_t kL1Phase = 48;
constexpr uint32_t kL2Offset = 124;
constexpr uint32_t kL2Phase = 136;

// Values go out as 32-bit little-endian words, 4 bytes apart; the unsigned cast keeps a negative
// value's bit pattern, and GetInts casts it back.
void PutInts(uint8_t* at, const int32_t* values, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) PutLe32(at + 4 * i, static_cast<uint32_t>(values[i]));
}

void GetInts(const uint8_t* at, int32_t* values, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) values[i] = static_cast<int32_t>(GetLe32(at + 4 * i));
}

// "<tag> N:<mm> E:<mm> U:<mm>\r\n" into offsets of 1e-5 m.
bool ReadOffsets(CGNSSEntryCursor& cursor, const char* tag, int32_t* offsets) {
  double mm[3];
  // The steps short-circuit in this order, so the E and U values must follow N on the same line
  // and the line must then end.
  if (!cursor.SkipPast(tag) || !cursor.Number(&mm[0]) || !cursor.Expect("E:") || !cursor.Number(&mm[1]) ||
      !cursor.Expect("U:") || !cursor.Number(&mm[2]) || !cursor.LineEnd()) {
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    // A value that ScaleToInt32 refuses fails the whole entry; ParseEntry then discards the partly
    // filled record.
    if (!ScaleToInt32(mm[i], CGNSSAntennaRecord::kOffsetScale, &offsets[i])) return false;
  }
  return true;
}

// "<tag> <19 values>\r\n" into tenths.
bool ReadPhases(CGNSSEntryCursor& cursor, const char* tag, int32_t* phases) {
  double values[CGNSSAntennaRecord::kPhaseValues];
  // Exactly kPhaseValues numbers are read, and then the line must end.
  if (!cursor.SkipPast(tag) || !cursor.Numbers(values, CGNSSAntennaRecord::kPhaseValues) || !cursor.LineEnd()) {
    return false;
  }
  for (uint32_t i = 0; i < CGNSSAntennaRecord::kPhaseValues; ++i) {
    if (!ScaleToInt32(values[i], CGNSSAntennaRecord::kPhaseScale, &phases[i])) return false;
  }
  return true;
}

// Copies only the selected field group from an encoded values record into the stored record, at
// the same offsets; 12 bytes are the three offset words, kSetOffsets changes both L1 and L2, and
// any other selector leaves the record as it was.
void ApplyAntennaValues(uint8_t* record, const uint8_t* values, uint32_t selector) {
  switch (selector) {
    case CGNSSAntennaManager::kSetOffsets:
      std::memcpy(record + kL1Offset, values + kL1Offset, 12);
      std::memcpy(record + kL2Offset, values + kL2Offset, 12);
      break;
    case CGNSSAntennaManager::kSetL1Phase:
      std::memcpy(record + kL1Phase, values + kL1Phase, 4 * CGNSSAntennaRecord::kPhaseValues);
      break;
    case CGNSSAntennaManager::kSetL2Phase:
      std::memcpy(record + kL2Phase, values + kL2Phase, 4 * CGNSSAntennaRecord::kPhaseValues);
      break;
    default: break;
  }
}

CGNSSAntennaRecord UnknownAntenna() {
  CGNSSAntennaRecord record;
  // The name is copied without its terminator.
  std::memcpy(record.name, CGNSSAntennaManager::kUnknownName, std::strlen(CGNSSAntennaManager::kUnknownName));
  return record;
}

}  // namespace

void CGNSSAntennaRecord::Encode(uint8_t out[kSize]) const {
  std::memcpy(out, name, sizeof name);
  PutLe32(out + 32, origin);
  PutInts(out + kL1Offset, l1Offset, 3);
  PutInts(out + kL1Phase, l1Phase, kPhaseValues);
  PutInts(out + kL2Offset, l2Offset, 3);
  PutInts(out + kL2Phase, l2Phase, kPhaseValues);
}

void CGNSSAntennaRecord::Decode(const uint8_t in[kSize]) {
  std::memcpy(name, in, sizeof name);
  // Forces a terminator, so a name read from the file with no NUL stays a C string of at most
  // sizeof name - 1 characters.
  name[sizeof name - 1] = '\0';
  origin = GetLe32(in + 32);
  GetInts(in + kL1Offset, l1Offset, 3);
  GetInts(in + kL1Phase, l1Phase, kPhaseValues);
  GetInts(in + kL2Offset, l2Offset, 3);
  GetInts(in + kL2Phase, l2Phase, kPhaseValues);
}

CGNSSAntennaManager::CGNSSAntennaManager() : CGNSSBoardTable(kAntennaShape), m_current(UnknownAntenna()) {}

// Returns nullptr and writes the encoded record only when every part parses; otherwise returns a
// reason and leaves record untouched. The first line is skipped, the second is the name, and only
// kModeUser gives a user origin.
const char* CGNSSAntennaManager::ParseEntry(std::string_view text, uint32_t mode, uint8_t* record) const {
  // The name is the second line.
  const size_t first = text.find("\r\n");
  if (first == std::string_view::npos) return "no name line";
  const size_t second = text.find("\r\n", first + 2);
  if (second == std::string_view::npos) return "no name line";
  const std::string_view name = text.substr(first + 2, second - first - 2);
  if (!NameFits(name)) return "name empty or longer than 31 characters";

  CGNSSAntennaRecord parsed;
  std::memcpy(parsed.name, name.data(), name.size());
  parsed.origin = mode == kModeUser ? kOriginUser : kOriginBoard;
  // The cursor only moves forward, so the four blocks must appear in this order after the name
  // line.
  CGNSSEntryCursor cursor(text, second + 2);
  if (!ReadOffsets(cursor, "L1 N:", parsed.l1Offset)) return "L1 offsets missing or out of range";
  if (!ReadPhases(cursor, "L1 PAE:", parsed.l1Phase)) return "L1 phase values missing or out of range";
  if (!ReadOffsets(cursor, "L2 N:", parsed.l2Offset)) return "L2 offsets missing or out of range";
  if (!ReadPhases(cursor, "L2 PAE:", parsed.l2Phase)) return "L2 phase values missing or out of range";
  parsed.Encode(record);
  return nullptr;
}

// Drops the selection, so the next SelectLocked looks the name up in the changed file.
void CGNSSAntennaManager::OnFileChangedLocked() { m_current = UnknownAntenna(); }

int CGNSSAntennaManager::FindAntenna(const char* name, CGNSSAntennaRecord* out) { return FindRecord(name, out); }
int CGNSSAntennaManager::FindFirstGnss(CGNSSAntennaRecord* out) { return StepRecords(true, kOriginBoard, out); }
int CGNSSAntennaManager::FindNextGnss(CGNSSAntennaRecord* out) { return StepRecords(false, kOriginBoard, out); }
int CGNSSAntennaManager::FindFirstUser(CGNSSAntennaRecord* out) { return StepRecords(true, kOriginUser, out); }
int CGNSSAntennaManager::FindNextUser(CGNSSAntennaRecord* out) { return StepRecords(false, kOriginUser, out); }

int CGNSSAntennaManager::SelectLocked(const char* name) {
  // A name equal to the current one, compared over kNameSize bytes, returns 1 with no lookup; this
  // includes the unknown antenna's own name.
  if (name != nullptr && std::strncmp(name, m_current.name, kNameSize) == 0) return 1;
  m_current = UnknownAntenna();
  uint8_t bytes[CGNSSAntennaRecord::kSize];
  // On a miss, the current antenna stays the unknown one and 0 is returned.
  if (FindLocked(name, bytes) == 0) return 0;
  m_current.Decode(bytes);
  return 1;
}

int CGNSSAntennaManager::SelectAntenna(const char* name) {
  std::lock_guard<std::mutex> guard(m_lock);
  return SelectLocked(name);
}

// Gives the L1 offsets in metres (150 units become 0.0015 m), taken from the unknown antenna when
// the name is not found; the return value says whether it was found.
int CGNSSAntennaManager::GetAntennaOffsets(const char* name, double* north, double* east, double* up) {
  std::lock_guard<std::mutex> guard(m_lock);
  const int found = SelectLocked(name);
  constexpr double kMetresPerUnit = 1e-5;
  *north = m_current.l1Offset[0] * kMetresPerUnit;
  *east = m_current.l1Offset[1] * kMetresPerUnit;
  *up = m_current.l1Offset[2] * kMetresPerUnit;
  return found;
}

CGNSSAntennaRecord CGNSSAntennaManager::CurrentAntenna() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_current;
}

CGNSSStatus CGNSSAntennaManager::SetUserAntenna(const char* name, const CGNSSAntennaRecord& values,
                                                uint32_t selector) {
  // The base SetUser applies the values through ApplyAntennaValues, with selector choosing the
  // fields.
  return SetUser(name, values, ApplyAntennaValues, selector);
}

CGNSSAntennaManager* GetAntennaTable() { return CGNSSTableSingleton<CGNSSAntennaManager>::Get(); }

void DestroyAntennaTable() { CGNSSTableSingleton<CGNSSAntennaManager>::Destroy(); }
