// The output context of the position outputs (`CNmeaOutputContext`): the
// sentence buffer, the epoch being output, and the copies of the epoch
// store's records that a sentence reads.
//
// The epoch-age tests copy the records under their slot locks and compare the
// epoch time on the copy, so that a sentence reads the PVT epoch and the site
// position of one and the same slot even while the board's data keep
// arriving; builders read only these copies, never the store.
#pragma once

#include <cstdint>

#include "gnss/EpochStore.h"
#include "output/NmeaBuffer.h"
#include "output/SitePosition.h"

class COutputMessageList;

// Context states.
inline constexpr uint32_t kOutputScheduled = 0;  // the epoch named by the epoch time
inline constexpr uint32_t kOutputOnDemand = 1;   // the newest epoch

// Emit's status when the epoch named by the context has left the rings.
inline constexpr uint32_t kOutputEpochGone = 8;

// Copies of the records of one epoch.
struct COutputEpoch {
  CGNSSPvtEpoch pvt;
  CGNSSSiteRecord site;        // the board's record
  CGNSSSitePosition position;  // the same, prepared for the sentences (raised to the phase centre)
  CGNSSEpochSummary attitude;  // the heading and attitude records (blocks 6 and 7)
  CGNSSDiffStatusRecord sta;
  // False for a slot that no message wrote since the store's last reset.
  bool hasPvt = false;
  bool hasAttitude = false;
  bool hasSta = false;
};

struct CNmeaOutputContext {
  uint32_t m_state = kOutputScheduled;
  uint32_t m_decimals = 6;  // of the minutes of latitude and longitude
  uint32_t m_checksum = 1;  // non-zero: "*hh" before CR LF
  CNmeaBuffer m_buffer;
  double m_epochTime = 0.0;   // the ring records' time scale (seconds of week), or now
  int32_t m_diffFlags = 0;    // flags of the last differential announcement; -1 on-demand DDS
  COutputMessageList* m_list = nullptr;

  // The store read; null reads gl_EpochStore.
  const CGNSSEpochStore* m_store = nullptr;
  COutputEpoch m_epoch;
  // The antenna set-up, read once per epoch.
  CAntennaSetup m_antenna;
  double m_antennaTime = -1.0;

  const CGNSSEpochStore* Store() const { return m_store != nullptr ? m_store : gl_EpochStore; }
};

// The epoch-age tests: 0, 1 or 2 when the context's epoch time equals the
// time of the newest, second-newest or third-newest record of the ring (the
// record then copied into the context), 3 when none does. On-demand output
// (state not 0) copies the newest record and answers 0.
uint32_t GetPvtEpochAge(CNmeaOutputContext& context);  // also copies the site position of that slot
uint32_t GetAttitudeEpochAge(CNmeaOutputContext& context);
uint32_t GetStaEpochAge(CNmeaOutputContext& context);
