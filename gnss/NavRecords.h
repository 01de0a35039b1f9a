// The board's navigation-data sentences (ephemerides, almanacs, ionosphere
// and UTC parameters of GPS, GLONASS and SBAS) and the SBAS data record.
//
// Every sentence is "$PQRVR,XXX," + a binary body + the 16-bit big-endian sum
// of the body's big-endian words (+ CR LF when built). A record keeps every
// body field as read (words as unsigned integers, reals as their bit
// patterns), one value per field in body order; the week and seconds of week
// go to the record's time and the satellite field to its satellite index.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "gnss/Measurement.h"

// Roles of a body field beyond carrying its value.
enum class CGNSSNavFieldRole : uint8_t {
  Plain,       // value carried as read
  Week,        // 16-bit GNSS week of the record's time
  WeekByte,    // week modulo 256 (no week resolution on parsing)
  Seconds,     // seconds of week of the record's time, whole seconds
  SatIndex,    // internal satellite index (GPS number - 1), stored and written as is
  SatSbas,     // SBAS satellite number - 87 (120-151 travel as 33-64)
  SatGlonass,  // GLONASS satellite number - 64 (slot 1-32)
  Flag,        // non-zero stored as 1
};

struct CGNSSNavField {
  uint8_t width;  // bytes: 1, 2, 4 or 8
  CGNSSNavFieldRole role;
};

struct CGNSSNavLayout {
  const char* header;  // 11 characters
  uint8_t recordType;
  uint16_t bodyLength;
  const CGNSSNavField* fields;
  uint8_t fieldCount;
};

// A decoded SBAS data block of the board's epoch stream (message kind 99);
// the epoch-message decoder maps its block onto this.
struct CGNSSSbasDataBlock {
  uint32_t satelliteCode = 0;  // 1-32 = SBAS PRN - 119; 0 = none
  uint32_t timeOfWeek = 0;     // s, GPS time
  uint8_t a = 0, b = 0, c = 0;
  uint8_t data[32] = {};       // the raw SBAS message, 250 bits left-aligned
};

// Base of the SNW, SAW, SNV, SAL and ION records; used alone it is the SBAS data record.
class CGNSSNavRecord : public CGNSSMessage {
 public:
  static constexpr int kSbasDataKind = 99;
  static constexpr uint32_t kSbasSatellites = 32;

  // Zeroes the SBAS data fields and the record flags.
  void Clear();
  // Fills the record from a decoded SBAS data block; 6 when the kind is not 99
  // or the satellite code is not 1-32.
  CGNSSStatus SetFromBlock(int kind, const CGNSSSbasDataBlock& block);
  // Writes "$PQRVR,SBA,DAT,..." (no checksum, no line end) with a terminating
  // NUL; length counts the characters. 0, or 32 when capacity is too small.
  CGNSSStatus FormatSbaDat(char* text, size_t capacity, size_t& length) const;

  uint32_t m_satCode = 0;
  uint32_t m_timeOfWeek = 0;
  uint8_t m_a = 0, m_b = 0, m_c = 0;
  uint8_t m_data[32] = {};
  uint8_t m_receptionCount = 0;  // kept per satellite by the epoch intake
};

// Base of the GLONASS records: the measurement record built without clearing.
class CRefMessage : public CGNSSMeasurement {
 public:
  CRefMessage() : CGNSSMeasurement(BaseOnly{}) {}
};

// Parse and build of one sentence kind over its layout. Base is the record
// class that the sentence's record derives from.
template <class Base, const CGNSSNavLayout& Layout, size_t FieldCount>
class CGNSSNavSentence : public Base {
 public:
  static constexpr size_t kFrameOverhead = 11 + 2 + 2;  // header, sum, CR LF around the body
  static constexpr size_t kFieldCount = FieldCount;

  // Parses a sentence of `length` bytes, with or without its header. 0 (flag
  // bit 0 set), 3 wrong header, 15 wrong sum, 6 shorter than the sentence.
  CGNSSStatus Parse(const uint8_t* text, size_t length);
  // Writes the sentence with its sum and CR LF; 0, 8 when the record is
  // invalid, 32 when capacity is too small. Nothing is written on failure.
  CGNSSStatus Build(uint8_t* buffer, size_t capacity) const;
  static size_t Length() { return Layout.bodyLength + kFrameOverhead; }

  // The raw value of the body field at a byte offset (0 when no field starts there).
  uint64_t FieldAt(size_t offset) const;

  std::array<uint64_t, FieldCount> m_fields{};
};

extern const CGNSSNavLayout kLayoutSNW, kLayoutSAW, kLayoutION, kLayoutSNV, kLayoutSAL, kLayoutSNG, kLayoutSAG;

// SBAS ephemeris ("$PQRVR,SNW,", 68-byte body).
class CGNSSRecordSNW : public CGNSSNavSentence<CGNSSNavRecord, kLayoutSNW, 17> {
 public:
  uint8_t GetFirstByte() const { return static_cast<uint8_t>(m_fields[0]); }
};

// SBAS almanac ("$PQRVR,SAW,", 36-byte body).
class CGNSSRecordSAW : public CGNSSNavSentence<CGNSSNavRecord, kLayoutSAW, 12> {};

// Ionosphere and UTC parameters of GPS ("$PQRVR,ION,", 74-byte body).
class CGNSSRecordION : public CGNSSNavSentence<CGNSSNavRecord, kLayoutION, 20> {
 public:
  // GPS-UTC leap seconds (body offset 54, signed).
  int16_t GetLeapSeconds() const { return static_cast<int16_t>(FieldAt(54)); }
};

// GPS ephemeris ("$PQRVR,SNV,", 130-byte body).
class CGNSSRecordSNV : public CGNSSNavSentence<CGNSSNavRecord, kLayoutSNV, 30> {
 public:
  uint32_t GetIssueWord() const { return static_cast<uint32_t>(FieldAt(30)); }
  // Reference time of the ephemeris, seconds of week.
  uint32_t GetReferenceTime() const { return static_cast<uint32_t>(FieldAt(62)); }
};

// GPS almanac ("$PQRVR,SAL,", 68-byte body).
class CGNSSRecordSAL : public CGNSSNavSentence<CGNSSNavRecord, kLayoutSAL, 15> {};

// GLONASS ephemeris ("$PQRVR,SNG,", 80-byte body; no time field).
class CGNSSRecordSNG : public CGNSSNavSentence<CRefMessage, kLayoutSNG, 20> {
 public:
  int GetFrequencyNumber() const { return static_cast<int8_t>(FieldAt(77)); }
};

// GLONASS almanac ("$PQRVR,SAG,", 42-byte body; no time field).
class CGNSSRecordSAG : public CGNSSNavSentence<CRefMessage, kLayoutSAG, 12> {
 public:
  int GetFrequencyNumber() const { return static_cast<int16_t>(FieldAt(2)); }
};

// Explicit instantiations live in NavRecords.cpp.
extern template class CGNSSNavSentence<CGNSSNavRecord, kLayoutSNW, 17>;
extern template class CGNSSNavSentence<CGNSSNavRecord, kLayoutSAW, 12>;
extern template class CGNSSNavSentence<CGNSSNavRecord, kLayoutION, 20>;
extern template class CGNSSNavSentence<CGNSSNavRecord, kLayoutSNV, 30>;
extern template class CGNSSNavSentence<CGNSSNavRecord, kLayoutSAL, 15>;
extern template class CGNSSNavSentence<CRefMessage, kLayoutSNG, 20>;
extern template class CGNSSNavSentence<CRefMessage, kLayoutSAG, 12>;
