/*
 * Turns the board's binary navigation sentences into records and back, using one field table per
 * sentence kind. Each table lists field widths and roles. MakeLayout pairs it with its
 * 11-character header and body length, and the static_asserts tie each table to the field count
 * its record class is instantiated with. Parse checks header, length and sum, then walks the
 * table, reading big-endian values into m_fields or into the record's time and satellite; Build
 * walks the same table to write bytes. The SBAS data record is instead filled from a decoded block
 * and printed as a text line.
 */
#include "gnss/NavRecords.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gnss/BigEndian.h"

namespace {

using R = CGNSSNavFieldRole;

// Plain fields keep their value in m_fields; every other role sends it to the record's time, its
// satellite or a 0/1 flag.
constexpr CGNSSNavField U8{1, R::Plain}, U16{2, R::Plain}, U32{4, R::Plain}, F64{8, R::Plain};
constexpr CGNSSNavField Week{2, R::Week}, WeekByte{1, R::WeekByte}, Seconds{4, R::Seconds};

// "$PQRVR,XXX," is 11 characters; the sum after the body takes 2 bytes.
constexpr size_t kNavHeaderLength = 11;
constexpr size_t kSumLength = 2;
// Parse adds these to the sentence's satellite field and Build subtracts them from the satellite
// number: SBAS 33 travels for 120, GLONASS 1 for 65.
constexpr int kSbasNumberOffset = 87;
constexpr int kGlonassNumberOffset = 64;

// Body layouts, field by field in body order (offsets in the comments).
constexpr CGNSSNavField kFieldsSNW[] = {
    U8, U8, U32,                              // 0, 1, 2
    F64, F64, F64,                            // 6, 14, 22
    U32, U32, U32, U32, U32, U32, U32, U32,   // 30-61
    Seconds,                                  // 62
    WeekByte,                                 // 66
    {1, R::SatSbas},                          // 67
};
constexpr CGNSSNavField kFieldsSAW[] = {
    U8, U8,                                   // 0, 1
    U32, U32, U32, U32, U32, U32, U32,        // 2-29
    Seconds,                                  // 30
    WeekByte,                                 // 34
    {1, R::SatSbas},                          // 35
};
constexpr CGNSSNavField kFieldsION[] = {
    U32, U32, U32, U32, U32, U32, U32, U32,   // 0-31 ionosphere coefficients
    F64, F64,                                 // 32, 40
    U32,                                      // 48
    U16, U16, U16, U16, U16,                  // 52-61; 54 = leap seconds
    Week,                                     // 62
    Seconds,                                  // 64
    U16,                                      // 68
    U32,                                      // 70
};
constexpr CGNSSNavField kFieldsSNV[] = {
    Week,                                     // 0
    Seconds,                                  // 2
    U32, U32, U32, U32, U32, U32,             // 6-29
    U32,                                      // 30 issue word
    U32,                                      // 34
    F64, F64, F64,                            // 38, 46, 54
    U32,                                      // 62 reference time
    U32, U32, U32, U32, U32, U32,             // 66-89
    F64, F64, F64,                            // 90, 98, 106
    U32, U32,                                 // 114, 118
    U16, U16, U16,                            // 122, 124, 126
    {1, R::SatIndex},                         // 128
    U8,                                       // 129
};
constexpr CGNSSNavField kFieldsSAL[] = {
    {2, R::SatIndex},                         // 0
    U16,                                      // 2
    U32, U32, U32, U32,                       // 4-19
    F64, F64, F64, F64,                       // 20, 28, 36, 44
    U32, U32,                                 // 52, 56
    U16,                                      // 60
    Week,                                     // 62
    Seconds,                                  // 64
};
constexpr CGNSSNavField kFieldsSNG[] = {
    U32, U16, U32, U32, U32,                  // 0, 4, 6, 10, 14
    F64, F64, F64,                            // 18, 26, 34
    U32, U32, U32,                            // 42-53
    U32, U32, U32,                            // 54-65
    F64,                                      // 66
    U8, U8, U8,                               // 74, 75, 76
    U8,                                       // 77 frequency number (signed)
    {2, R::SatGlonass},                       // 78
};
constexpr CGNSSNavField kFieldsSAG[] = {
    {2, R::SatGlonass},                       // 0
    U16,                                      // 2 frequency number (signed)
    {2, R::Flag},                             // 4
    U32, U32, U32, U32, U32, U32, U32, U32, U32,  // 6-41
};

// Sum of the field widths, evaluated at compile time, so the asserts below fail the build when a
// table drifts from its stated body length or from the record's field count.
template <size_t N>
constexpr size_t BodyBytes(const CGNSSNavField (&fields)[N]) {
  size_t total = 0;
  for (const CGNSSNavField& f : fields) total += f.width;
  return total;
}
static_assert(BodyBytes(kFieldsSNW) == 68 && std::size(kFieldsSNW) == CGNSSRecordSNW::kFieldCount);
static_assert(BodyBytes(kFieldsSAW) == 36 && std::size(kFieldsSAW) == CGNSSRecordSAW::kFieldCount);
static_assert(BodyBytes(kFieldsION) == 74 && std::size(kFieldsION) == CGNSSRecordION::kFieldCount);
static_assert(BodyBytes(kFieldsSNV) == 130 && std::size(kFieldsSNV) == CGNSSRecordSNV::kFieldCount);
static_assert(BodyBytes(kFieldsSAL) == 68 && std::size(kFieldsSAL) == CGNSSRecordSAL::kFieldCount);
static_assert(BodyBytes(kFieldsSNG) == 80 && std::size(kFieldsSNG) == CGNSSRecordSNG::kFieldCount);
static_assert(BodyBytes(kFieldsSAG) == 42 && std::size(kFieldsSAG) == CGNSSRecordSAG::kFieldCount);

// The body length is computed from the table, so it cannot disagree with the fields; the narrowing
// casts hold because bodies here are at most 130 bytes and 30 fields.
template <size_t N>
constexpr CGNSSNavLayout MakeLayout(const char* header, uint8_t type, const CGNSSNavField (&fields)[N]) {
  return {header, type, static_cast<uint16_t>(BodyBytes(fields)), fields, static_cast<uint8_t>(N)};
}

// Truncates to whole seconds for a 4-byte field: zero, negative and NaN give 0 (the negated
// comparison catches NaN), values past the 32-bit range give 0xFFFFFFFF, and 345600.9 gives
// 345600.
uint32_t WholeSeconds(double seconds) {
  if (!(seconds > 0)) return 0;
  if (seconds >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(seconds);
}

}  // namespace

// The layouts have to be named non-local objects because CGNSSNavSentence takes them as reference
// template arguments; Parse compares and Build copies the first 11 characters of each header.
const CGNSSNavLayout kLayoutSNW = MakeLayout("$PQRVR,SNW,", CGNSSRecordTypeSNW, kFieldsSNW);
const CGNSSNavLayout kLayoutSAW = MakeLayout("$PQRVR,SAW,", CGNSSRecordTypeSAW, kFieldsSAW);
const CGNSSNavLayout kLayoutION = MakeLayout("$PQRVR,ION,", CGNSSRecordTypeION, kFieldsION);
const CGNSSNavLayout kLayoutSNV = MakeLayout("$PQRVR,SNV,", CGNSSRecordTypeSNV, kFieldsSNV);
const CGNSSNavLayout kLayoutSAL = MakeLayout("$PQRVR,SAL,", CGNSSRecordTypeSAL, kFieldsSAL);
const CGNSSNavLayout kLayoutSNG = MakeLayout("$PQRVR,SNG,", CGNSSRecordTypeSNG, kFieldsSNG);
const CGNSSNavLayout kLayoutSAG = MakeLayout("$PQRVR,SAG,", CGNSSRecordTypeSAG, kFieldsSAG);

template <class Base, const CGNSSNavLayout& Layout, size_t FieldCount>
CGNSSStatus CGNSSNavSentence<Base, Layout, FieldCount>::Parse(const uint8_t* text, size_t length) {
  // ResetFlags runs before any check, so it takes effect even when the parse fails below.
  this->ResetFlags();
  const uint8_t* body = text;
  // The header is optional: only a leading '$' requires all 11 characters to match; otherwise the
  // text is taken to start at the body.
  if (length > 0 && text[0] == '$') {
    if (length < kNavHeaderLength || std::memcmp(text, Layout.header, kNavHeaderLength) != 0) return CGNSSStatusBadHeader;
    body += kNavHeaderLength;
    length -= kNavHeaderLength;
  }
  // Needs the body plus its 2-byte sum; trailing bytes such as CR LF are ignored. For SNW that is
  // 68 + 2 = 70 bytes after the header.
  if (length < size_t{Layout.bodyLength} + kSumLength) return CGNSSStatusRefused;
  // The sum covers bodyLength / 2 big-endian words; every body here has an even length (68, 36,
  // 74, 130, 68, 80, 42), so no byte is left out.
  const size_t words = Layout.bodyLength / 2;
  if (SumBigEndianWords(body, words) != ReadBigEndian32(body + Layout.bodyLength, 2)) return CGNSSStatusBadChecksum;

  // Reset before the walk, so SNG and SAG, which carry no week or seconds field, end with a
  // default time, and the index stays invalid unless a satellite field sets it.
  this->m_time = CGNSSTime{};
  this->m_satIndex = kSvInvalidIndex;
  const uint8_t* p = body;
  // p advances by each field's width, so the table order alone gives the offsets noted beside each
  // table; one wrong width shifts every later field.
  for (size_t i = 0; i < FieldCount; ++i) {
    const CGNSSNavField& field = Layout.fields[i];
    const uint64_t value = ReadBigEndian64(p, field.width);
    p += field.width;
    // Only Plain and Flag store a value; the slot is zeroed first, so time and satellite fields
    // read back as 0 through FieldAt.
    m_fields[i] = 0;
    switch (field.role) {
      case R::Plain: m_fields[i] = value; break;
      case R::Flag: m_fields[i] = value != 0 ? 1 : 0; break;
      case R::Week:
      // WeekByte carries only the week modulo 256, stored here as the whole week.
      case R::WeekByte: this->m_time.m_week = static_cast<uint16_t>(value); break;
      case R::Seconds: this->m_time.m_seconds = static_cast<double>(value); break;
      // A 2-byte index of 256 or more has no internal index and becomes kSvInvalidIndex.
      case R::SatIndex: this->m_satIndex = value < 256 ? static_cast<uint8_t>(value) : kSvInvalidIndex; break;
      case R::SatSbas: this->SetSatellite(static_cast<uint32_t>(value) + kSbasNumberOffset); break;
      case R::SatGlonass: this->SetSatellite(static_cast<uint32_t>(value) + kGlonassNumberOffset); break;
    }
  }
  // Record type and bit 0 of m_flags are set only after every field has been read.
  this->m_recordType = Layout.recordType;
  this->m_flags |= 1u;
  return CGNSSStatusOk;
}

template <class Base, const CGNSSNavLayout& Layout, size_t FieldCount>
CGNSSStatus CGNSSNavSentence<Base, Layout, FieldCount>::Build(uint8_t* buffer, size_t capacity) const {
  // Both checks come before any write, so a failed build leaves the buffer untouched.
  if (!this->IsValid()) return CGNSSStatusBadRecord;
  if (capacity < Length()) return CGNSSStatusFull;
  std::memcpy(buffer, Layout.header, kNavHeaderLength);
  uint8_t* body = buffer + kNavHeaderLength;
  uint8_t* p = body;
  uint8_t number = 0;
  // Fetched once for whichever satellite field the layout has; when GetPrn fails, kSvInvalidNumber
  // is used in its place.
  const bool known = this->GetPrn(number) == CGNSSStatusOk;
  const uint32_t prn = known ? number : kSvInvalidNumber;
  for (size_t i = 0; i < FieldCount; ++i) {
    const CGNSSNavField& field = Layout.fields[i];
    uint64_t value = m_fields[i];
    switch (field.role) {
      case R::Plain: break;
      case R::Flag: value = value != 0 ? 1 : 0; break;
      case R::Week:
      case R::WeekByte: value = this->m_time.m_week; break;
      // WholeSeconds drops any fraction, so a parsed time survives a round trip but a computed one
      // loses its fraction.
      case R::Seconds: value = WholeSeconds(this->m_time.m_seconds); break;
      case R::SatIndex: value = this->m_satIndex; break;
      case R::SatSbas: value = prn - kSbasNumberOffset; break;
      case R::SatGlonass: value = prn - kGlonassNumberOffset; break;
    }
    // Written with the field's own width, mirroring the read in Parse.
    WriteBigEndian64(p, value, field.width);
    p += field.width;
  }
  // The sum covers the body only, not the header, as in Parse; with CR LF the sentence is
  // bodyLength + 15 bytes, e.g. 83 for SNW.
  WriteBigEndian32(p, SumBigEndianWords(body, Layout.bodyLength / 2), 2);
  p[2] = '\r';
  p[3] = '\n';
  return CGNSSStatusOk;
}

template <class Base, const CGNSSNavLayout& Layout, size_t FieldCount>
uint64_t CGNSSNavSentence<Base, Layout, FieldCount>::FieldAt(size_t offset) const {
  size_t at = 0;
  for (size_t i = 0; i < FieldCount; ++i) {
    if (at == offset) return m_fields[i];
    at += Layout.fields[i].width;
  }
  return 0;
}

// Each count must equal its table's length, which the static_asserts check through each record's
// kFieldCount.
template class CGNSSNavSentence<CGNSSNavRecord, kLayoutSNW, 17>;
template class CGNSSNavSentence<CGNSSNavRecord, kLayoutSAW, 12>;
template class CGNSSNavSentence<CGNSSNavRecord, kLayoutION, 20>;
template class CGNSSNavSentence<CGNSSNavRecord, kLayoutSNV, 30>;
template class CGNSSNavSentence<CGNSSNavRecord, kLayoutSAL, 15>;
template class CGNSSNavSentence<CRefMessage, kLayoutSNG, 20>;
template class CGNSSNavSentence<CRefMessage, kLayoutSAG, 12>;

// ---- SBAS data record -------------------------------------------------------

void CGNSSNavRecord::Clear() {
  // Also clears the reception count kept by the epoch intake, not only the block fields.
  m_flags = 0;
  m_satCode = 0;
  m_timeOfWeek = 0;
  m_a = m_b = m_c = 0;
  std::memset(m_data, 0, sizeof m_data);
  m_receptionCount = 0;
}

CGNSSStatus CGNSSNavRecord::SetFromBlock(int kind, const CGNSSSbasDataBlock& block) {
  // Checked before any field changes, so a refused block leaves the record as it was.
  if (kind != kSbasDataKind || block.satelliteCode == 0 || block.satelliteCode > kSbasSatellites) {
    return CGNSSStatusRefused;
  }
  m_satCode = block.satelliteCode;
  m_timeOfWeek = block.timeOfWeek;
  m_a = block.a;
  m_b = block.b;
  m_c = block.c;
  std::memcpy(m_data, block.data, sizeof m_data);
  // Only bit 0 is added; the other flag bits and m_receptionCount are left as they were.
  m_flags |= 1u;
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSNavRecord::FormatSbaDat(char* text, size_t capacity, size_t& length) const {
  constexpr double kDay = 86400.0;
  // Code 1-32 prints as 33-64; code 0, in a record never filled, prints 0.
  const int prn = m_satCode == 0 ? 0 : static_cast<int>(m_satCode) + 32;  // the board's SBAS numbering 33-64
  // Leap seconds are subtracted before the week seconds are reduced to a day. E.g. 45296.25 s of
  // day gives 12 h, 34 min, 56.25 s, printed as 123456.25.
  double timeOfDay = std::fmod(m_timeOfWeek - CurrentLeapSeconds(), kDay);
  // fmod keeps the sign of its first argument, so a negative remainder has a day added back.
  if (timeOfDay < 0) timeOfDay += kDay;
  const int hours = static_cast<int>(timeOfDay / 3600);
  const int minutes = static_cast<int>((timeOfDay - hours * 3600) / 60);
  const double seconds = timeOfDay - hours * 3600 - minutes * 60;

  // The seconds as "%05.2f", independent of the locale.
  char secondsText[16];
  // std::to_chars ignores the locale, unlike printf's %f. 7.5 becomes "7.50" (4 characters), so
  // one '0' from "00000" is prepended below to give "07.50".
  const auto converted = std::to_chars(secondsText, secondsText + sizeof secondsText, seconds,
                                       std::chars_format::fixed, 2);
  const int secondsLength = static_cast<int>(converted.ptr - secondsText);
  const int zeros = secondsLength < 5 ? 5 - secondsLength : 0;

  char hex[2 * sizeof m_data + 1];
  // Each byte writes two uppercase hex digits plus a NUL, which the next byte overwrites; 32 bytes
  // give 64 digits.
  for (size_t i = 0; i < sizeof m_data; ++i) std::snprintf(hex + 2 * i, 3, "%02X", m_data[i]);
  hex[2 * sizeof m_data - 1] = '\0';  // the last hex digit is cut: 252 bits hold the 250-bit message

  // m_c and m_a are printed; m_b is not.
  const int written = std::snprintf(text, capacity, "$PQRVR,SBA,DAT,%d,%02d%02d%.*s%.*s,%02d,%d,%s", prn, hours,
                                    minutes, zeros, "00000", secondsLength, secondsText, m_c, m_a, hex);
  // snprintf returns the length it would have needed, so a value at or above capacity means the
  // line was cut; length is then left unchanged.
  if (written < 0 || static_cast<size_t>(written) >= capacity) return CGNSSStatusFull;
  length = static_cast<size_t>(written);
  return CGNSSStatusOk;
}
