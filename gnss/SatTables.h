// The latest navigation records of every satellite: per satellite and kind
// the two most recent records, and the latest ionosphere and UTC record.
#pragma once

#include <cstdint>
#include <mutex>

#include "gnss/NavRecords.h"

// The two most recent records of one kind for one satellite.
template <class Record>
class CGNSSRecordRing {
 public:
  static constexpr uint32_t kSize = 2;

  // Zeroes the flags of both records and the newest index.
  void Clear() {
    for (Record& r : m_records) r.m_flags = 0;
    m_newest = 0;
  }
  // The new record goes after the newest one, replacing the oldest.
  void Push(const Record& record) {
    m_newest = (m_newest + 1) % kSize;
    m_records[m_newest] = record;
  }
  // The record of an age (0 newest, 1 the one before).
  const Record& At(uint32_t age) const { return m_records[(m_newest + age) % kSize]; }
  Record& Newest() { return m_records[m_newest]; }
  const Record& Newest() const { return m_records[m_newest]; }

 private:
  uint32_t m_newest = 0;
  Record m_records[kSize];
};

// One satellite's slot: an ephemeris ring and an almanac ring.
class CGNSSSatSlot {
 public:
  virtual ~CGNSSSatSlot() = default;
  // The issue of data of the newest ephemeris: 0, 8 when it is invalid, 23
  // where the constellation has none.
  virtual CGNSSStatus GetIssueOfData(uint8_t& issue) const = 0;
};

class CGNSSGpsSlot final : public CGNSSSatSlot {
 public:
  CGNSSStatus GetIssueOfData(uint8_t& issue) const override;
  // Keeps the two latest distinct ephemerides: one with the newest entry's
  // issue word replaces that entry in place.
  void PushEphemeris(const CGNSSRecordSNV& record);

  CGNSSRecordRing<CGNSSRecordSNV> m_ephemeris;
  CGNSSRecordRing<CGNSSRecordSAL> m_almanac;
};

class CGNSSGlonassSlot final : public CGNSSSatSlot {
 public:
  CGNSSStatus GetIssueOfData(uint8_t& issue) const override;

  CGNSSRecordRing<CGNSSRecordSNG> m_ephemeris;
  CGNSSRecordRing<CGNSSRecordSAG> m_almanac;
};

class CGNSSSbasSlot final : public CGNSSSatSlot {
 public:
  CGNSSStatus GetIssueOfData(uint8_t& issue) const override;

  CGNSSRecordRing<CGNSSRecordSNW> m_ephemeris;
  CGNSSRecordRing<CGNSSRecordSAW> m_almanac;
};

// The satellite tables of the receiver. Written from the task that decodes
// the board's data and read from the output tasks: every operation holds the
// table lock while it copies a record in or out.
class CGNSSSatTables {
 public:
  static constexpr uint8_t kSlots = 32;
  static constexpr double kMaxEphemerisAge = 7200.0;  // s between reference time and now

  // Store a parsed record: 4 when its satellite index is not of the table's
  // constellation, 8 when the record is invalid; else 0.
  CGNSSStatus PutSNV(const CGNSSRecordSNV& record);
  CGNSSStatus PutSAL(const CGNSSRecordSAL& record);
  CGNSSStatus PutSNG(const CGNSSRecordSNG& record);
  CGNSSStatus PutSAG(const CGNSSRecordSAG& record);
  CGNSSStatus PutSNW(const CGNSSRecordSNW& record);
  CGNSSStatus PutSAW(const CGNSSRecordSAW& record);
  // Keeps the record and takes its GPS-UTC leap seconds into the time reference.
  CGNSSStatus PutION(const CGNSSRecordION& record);

  // Copy a record out by internal satellite index and age (0 newest, 1 the
  // one before): 4 for an index of another constellation, 6 when the copy is
  // invalid, else 0. GetSNV also gives 6 for an ephemeris whose reference
  // time lies more than 7200 s from now.
  CGNSSStatus GetSNV(uint8_t index, CGNSSRecordSNV& out, uint32_t age) const;
  CGNSSStatus GetGpsRecord(uint8_t index, CGNSSRecordSAL& out, uint32_t age) const;
  CGNSSStatus GetSNG(uint8_t index, CGNSSRecordSNG& out, uint32_t age) const;
  CGNSSStatus GetSAG(uint8_t index, CGNSSRecordSAG& out, uint32_t age) const;
  CGNSSStatus GetSNW(uint8_t index, CGNSSRecordSNW& out, uint32_t age) const;
  CGNSSStatus GetSAW(uint8_t index, CGNSSRecordSAW& out, uint32_t age) const;
  CGNSSStatus GetION(CGNSSRecordION& out) const;

  // The issue of data of a satellite's newest ephemeris (4 for an index of no table).
  CGNSSStatus GetIssueOfData(uint8_t index, uint8_t& issue) const;

  // Empties every ring and the ionosphere record (after a board reset).
  void Reset();

 private:
  mutable std::mutex m_lock;
  CGNSSRecordION m_ion;
  CGNSSGpsSlot m_gps[kSlots];          // index 0-31
  CGNSSGlonassSlot m_glonass[kSlots];  // index 64-95
  CGNSSSbasSlot m_sbas[kSlots];        // index 32-63
};
