// The epoch store's records and rings.
#include "gnss/EpochStore.h"

#include <cstring>

// Implements the epoch store's record helpers, its reset and its newest-time readers. Reset runs a
// clearing function over each of the five rings, one slot at a time under that slot's lock, and
// then makes slot 0 the newest. The time readers read the newest PVT slot (age 0) while holding
// its lock and copy its time out.
CGNSSEpochStore* gl_EpochStore = nullptr;

// Searches kPvtSignalCodes in order and returns the index of the first match, or -1 for a signal
// code not in the table.
int PvtSignalSlot(uint32_t signalCode) {
  for (size_t i = 0; i < kPvtSignalSlots; ++i) {
    if (kPvtSignalCodes[i] == signalCode) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void CGNSSPvtEpoch::Clear() {
  // Entries keep their satellite numbers.
  CGNSSPvtEpoch cleared;
  // Copies each entry's satellite number into a default-built epoch and then assigns it whole, so
  // every other field goes back to its default.
  for (size_t i = 0; i < kPvtMaxSatellites; ++i) {
    cleared.m_sats[i].m_number = m_sats[i].m_number;
  }
  for (size_t i = 0; i < kPvtMaxListEntries; ++i) {
    cleared.m_b13List[i].m_number = m_b13List[i].m_number;
    cleared.m_list2[i].m_number = m_list2[i].m_number;
  }
  *this = cleared;
}

void CGNSSSiteRecord::SetEcef(double x, double y, double z) {
  // All-zero coordinates mean no position: both flags are cleared and the previous coordinates
  // stay in place.
  if (x == 0.0 && y == 0.0 && z == 0.0) {
    m_valid = 0;
    m_ecefGiven = 0;
    return;
  }
  m_x = x;
  m_y = y;
  m_z = z;
  m_ecefGiven = 1;
}

void CGNSSSiteRecord::SetAnglesDeg(double latitudeDeg, double longitudeDeg, double height) {
  // Multiplies by pi/180, so 45 degrees becomes about 0.785398 rad; the height is stored as given.
  constexpr double kRadiansPerDegree = 0.0174532925199433;
  m_localLat = latitudeDeg * kRadiansPerDegree;
  m_localLon = longitudeDeg * kRadiansPerDegree;
  m_localHeight = height;
}

void CGNSSEpochStore::Reset() {
  m_pvt.ResetSlots([](CGNSSPvtEpoch& epoch) { epoch.Clear(); });
  m_site.ResetSlots([](CGNSSSiteRecord& site) { site.Reset(); });
  m_pairs.ResetSlots([](CGNSSEpochPair& pair) { pair = CGNSSEpochPair{}; });
  m_summary.ResetSlots([](CGNSSEpochSummary& summary) { summary.Clear(); });
  m_diffStatus.ResetSlots([](CGNSSDiffStatusRecord& record) { record.Clear(); });
}

double CGNSSEpochStore::NewestEpochTime() const {
  double seconds = 0.0;
  m_pvt.Inspect(0, [&seconds](const CGNSSPvtEpoch& epoch) { seconds = epoch.m_time.ToSeconds(); });
  return seconds;
}

void CGNSSEpochStore::CurrentEpochTimeWords(uint32_t words[2]) const {
  double seconds = 0.0;
  m_pvt.Inspect(0, [&seconds](const CGNSSPvtEpoch& epoch) { seconds = epoch.m_time.m_seconds; });
  // Copies the double's 8 bytes into the two words in memory order, so the host's byte order
  // decides which word holds which half.
  std::memcpy(words, &seconds, sizeof seconds);
}
