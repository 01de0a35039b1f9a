/*
 * Keeps per-satellite navigation records for three constellations in fixed 32-slot arrays, where
 * each slot holds two-entry rings of ephemerides and almanacs. Put methods check the satellite
 * index and the record, then store under the single table lock. Get methods copy a ring entry out
 * under the same lock and judge the copy afterwards. Internal indices map to tables by range: GPS
 * from 0, SBAS from 32 and GLONASS from 64. The ionosphere record is kept on its own and also
 * supplies the leap seconds of the time reference.
 */
#include "gnss/SatTables.h"


namespace {

constexpr uint8_t kGpsFirst = 0, kSbasFirst = 32, kGlonassFirst = 64;
constexpr double kWeek = 604800.0;

// first + kSlots is computed as int, so the upper bound does not wrap. Index 70 with first 64
// falls in slot 6.
bool InTable(uint8_t index, uint8_t first) { return index >= first && index < first + CGNSSSatTables::kSlots; }

// Copies the ring entry of an age out: 6 when the copy is invalid.
template <class Record>
CGNSSStatus CopyOut(const CGNSSRecordRing<Record>& ring, uint32_t age, Record& out) {
  // The entry is copied out even when it is invalid, so out holds the ring's entry whatever the
  // status.
  out = ring.At(age);
  return out.IsValid() ? CGNSSStatusOk : CGNSSStatusRefused;
}

// Whether an ephemeris reference time (seconds of week) lies within the age limit of now.
bool IsFresh(uint32_t referenceTime) {
  // The distance is folded into half a week either way to cross the week rollover. Reference 600 s
  // at now 604000 s gives -603400, and adding 604800 gives 1400 s, which is within the 7200 s
  // limit.
  double distance = referenceTime - CGNSSTime::Now().m_seconds;
  if (distance > kWeek / 2) distance -= kWeek;
  if (distance < -kWeek / 2) distance += kWeek;
  return distance <= CGNSSSatTables::kMaxEphemerisAge && distance >= -CGNSSSatTables::kMaxEphemerisAge;
}

}  // namespace

CGNSSStatus CGNSSGpsSlot::GetIssueOfData(uint8_t& issue) const {
  const CGNSSRecordSNV& newest = m_ephemeris.Newest();
  if (!newest.IsValid()) return CGNSSStatusBadRecord;
  // Only the low eight bits of the issue word are kept.
  issue = static_cast<uint8_t>(newest.GetIssueWord());
  return CGNSSStatusOk;
}

void CGNSSGpsSlot::PushEphemeris(const CGNSSRecordSNV& record) {
  // A repeat of the newest issue overwrites that entry, so the older distinct ephemeris stays
  // available at age 1.
  if (m_ephemeris.Newest().GetIssueWord() == record.GetIssueWord()) {
    m_ephemeris.Newest() = record;
  } else {
    m_ephemeris.Push(record);
  }
}

// GLONASS slots give no issue of data at all.
CGNSSStatus CGNSSGlonassSlot::GetIssueOfData(uint8_t&) const { return CGNSSStatusNotImplemented; }

CGNSSStatus CGNSSSbasSlot::GetIssueOfData(uint8_t& issue) const {
  const CGNSSRecordSNW& newest = m_ephemeris.Newest();
  if (!newest.IsValid()) return CGNSSStatusBadRecord;
  issue = newest.GetFirstByte();
  return CGNSSStatusOk;
}

// ---- store ------------------------------------------------------------------

namespace {

// Stores a record in the slot of its satellite index under the table lock.
template <class Slot, class Record, class Action>
CGNSSStatus Store(std::mutex& lock, Slot (&table)[CGNSSSatTables::kSlots], uint8_t first, const Record& record,
                  Action action) {
  // Index and validity are checked before locking, so a rejected record never takes the lock. The
  // slot is the satellite index minus the constellation's first index.
  if (!InTable(record.m_satIndex, first)) return CGNSSStatusUnknownSatellite;
  if (!record.IsValid()) return CGNSSStatusBadRecord;
  {
    std::lock_guard<std::mutex> guard(lock);
    action(table[record.m_satIndex - first]);
  }
  return CGNSSStatusOk;
}

// Copies the record of an age out of one ring of a satellite's slot under the table lock.
template <class Slot, class Record>
CGNSSStatus Load(std::mutex& lock, const Slot (&table)[CGNSSSatTables::kSlots], uint8_t first, uint8_t index,
                 CGNSSRecordRing<Record> Slot::*ring, uint32_t age, Record& out) {
  // The member pointer chooses the ephemeris or the almanac ring, so every getter shares this
  // code.
  if (!InTable(index, first)) return CGNSSStatusUnknownSatellite;
  std::lock_guard<std::mutex> guard(lock);
  return CopyOut(table[index - first].*ring, age, out);
}

}  // namespace

CGNSSStatus CGNSSSatTables::PutSNV(const CGNSSRecordSNV& record) {
  return Store(m_lock, m_gps, kGpsFirst, record, [&](CGNSSGpsSlot& slot) { slot.PushEphemeris(record); });
}
CGNSSStatus CGNSSSatTables::PutSAL(const CGNSSRecordSAL& record) {
  return Store(m_lock, m_gps, kGpsFirst, record, [&](CGNSSGpsSlot& slot) { slot.m_almanac.Push(record); });
}
CGNSSStatus CGNSSSatTables::PutSNG(const CGNSSRecordSNG& record) {
  return Store(m_lock, m_glonass, kGlonassFirst, record,
               [&](CGNSSGlonassSlot& slot) { slot.m_ephemeris.Push(record); });
}
CGNSSStatus CGNSSSatTables::PutSAG(const CGNSSRecordSAG& record) {
  return Store(m_lock, m_glonass, kGlonassFirst, record, [&](CGNSSGlonassSlot& slot) { slot.m_almanac.Push(record); });
}
CGNSSStatus CGNSSSatTables::PutSNW(const CGNSSRecordSNW& record) {
  return Store(m_lock, m_sbas, kSbasFirst, record, [&](CGNSSSbasSlot& slot) { slot.m_ephemeris.Push(record); });
}
CGNSSStatus CGNSSSatTables::PutSAW(const CGNSSRecordSAW& record) {
  return Store(m_lock, m_sbas, kSbasFirst, record, [&](CGNSSSbasSlot& slot) { slot.m_almanac.Push(record); });
}

CGNSSStatus CGNSSSatTables::PutION(const CGNSSRecordION& record) {
  if (!record.IsValid()) return CGNSSStatusBadRecord;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_ion = record;
  }
  // Leap seconds are set after the lock is released, so the time reference is updated outside the
  // table lock.
  SetCurrentLeapSeconds(record.GetLeapSeconds());
  return CGNSSStatusOk;
}

// ---- read -------------------------------------------------------------------

CGNSSStatus CGNSSSatTables::GetGpsRecord(uint8_t index, CGNSSRecordSAL& out, uint32_t age) const {
  return Load(m_lock, m_gps, kGpsFirst, index, &CGNSSGpsSlot::m_almanac, age, out);
}
CGNSSStatus CGNSSSatTables::GetSNG(uint8_t index, CGNSSRecordSNG& out, uint32_t age) const {
  return Load(m_lock, m_glonass, kGlonassFirst, index, &CGNSSGlonassSlot::m_ephemeris, age, out);
}
CGNSSStatus CGNSSSatTables::GetSAG(uint8_t index, CGNSSRecordSAG& out, uint32_t age) const {
  return Load(m_lock, m_glonass, kGlonassFirst, index, &CGNSSGlonassSlot::m_almanac, age, out);
}
CGNSSStatus CGNSSSatTables::GetSNW(uint8_t index, CGNSSRecordSNW& out, uint32_t age) const {
  return Load(m_lock, m_sbas, kSbasFirst, index, &CGNSSSbasSlot::m_ephemeris, age, out);
}
CGNSSStatus CGNSSSatTables::GetSAW(uint8_t index, CGNSSRecordSAW& out, uint32_t age) const {
  return Load(m_lock, m_sbas, kSbasFirst, index, &CGNSSSbasSlot::m_almanac, age, out);
}

CGNSSStatus CGNSSSatTables::GetSNV(uint8_t index, CGNSSRecordSNV& out, uint32_t age) const {
  const CGNSSStatus status = Load(m_lock, m_gps, kGpsFirst, index, &CGNSSGpsSlot::m_ephemeris, age, out);
  if (status != CGNSSStatusOk) return status;
  // Freshness is judged on the copy after the lock is released. When the ephemeris is refused, out
  // still holds it.
  return IsFresh(out.GetReferenceTime()) ? CGNSSStatusOk : CGNSSStatusRefused;
}

CGNSSStatus CGNSSSatTables::GetION(CGNSSRecordION& out) const {
  std::lock_guard<std::mutex> guard(m_lock);
  out = m_ion;
  return out.IsValid() ? CGNSSStatusOk : CGNSSStatusRefused;
}

CGNSSStatus CGNSSSatTables::GetIssueOfData(uint8_t index, uint8_t& issue) const {
  std::lock_guard<std::mutex> guard(m_lock);
  // The three ranges are disjoint, so at most one branch applies.
  if (InTable(index, kGpsFirst)) return m_gps[index - kGpsFirst].GetIssueOfData(issue);
  if (InTable(index, kSbasFirst)) return m_sbas[index - kSbasFirst].GetIssueOfData(issue);
  if (InTable(index, kGlonassFirst)) return m_glonass[index - kGlonassFirst].GetIssueOfData(issue);
  return CGNSSStatusUnknownSatellite;
}

void CGNSSSatTables::Reset() {
  std::lock_guard<std::mutex> guard(m_lock);
  // Only the flags and the newest indices are reset, and the record contents stay in memory.
  // Holding the lock keeps readers from seeing a half-cleared table.
  m_ion.m_flags = 0;
  for (uint8_t i = 0; i < kSlots; ++i) {
    m_gps[i].m_ephemeris.Clear();
    m_gps[i].m_almanac.Clear();
    m_glonass[i].m_ephemeris.Clear();
    m_glonass[i].m_almanac.Clear();
    m_sbas[i].m_ephemeris.Clear();
    m_sbas[i].m_almanac.Clear();
  }
}
