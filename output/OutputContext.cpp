// The epoch-age tests of the output context.
#include "output/OutputContext.h"

#include "output/ReceiverFields.h"

namespace {

constexpr uint32_t kAgeGone = 3;
// The oldest of the four records is never used.
constexpr uint8_t kAgesTested = 3;

bool Written(const CGNSSTime& time) { return time.m_week != 0 || time.m_seconds != 0.0; }

// Finds the slot whose record time equals the context's (or the newest slot
// on demand) and runs take on it while the slot is held.
template <class Record, class Take>
uint32_t FindAge(const CNmeaOutputContext& context, const CGNSSEpochRing<Record>& ring, Take&& take) {
  const uint8_t newest = ring.Newest();
  const uint8_t ages = context.m_state != kOutputScheduled ? 1 : kAgesTested;
  for (uint8_t age = 0; age < ages; ++age) {
    const uint8_t slot = static_cast<uint8_t>((newest + CGNSSEpochRing<Record>::kSlots - age) %
                                              CGNSSEpochRing<Record>::kSlots);
    bool found = false;
    ring.InspectSlot(slot, [&](const Record& record) {
      if (context.m_state != kOutputScheduled || record.m_time.m_seconds == context.m_epochTime) {
        take(record, slot);
        found = true;
      }
    });
    if (found) return age;
  }
  return kAgeGone;
}

// The antenna set-up and the settings the sentences print by: read once per
// scheduled epoch, and for every on-demand sentence.
void RefreshSettings(CNmeaOutputContext& context) {
  if (context.m_state == kOutputScheduled && context.m_antennaTime == context.m_epochTime) return;
  context.m_antenna = ReadAntennaSetup(OutputReceiverFields().antennaSlot.load(std::memory_order_relaxed));
  context.m_antennaTime = context.m_state == kOutputScheduled ? context.m_epochTime : -1.0;
}

}  // namespace

uint32_t GetPvtEpochAge(CNmeaOutputContext& context) {
  const CGNSSEpochStore* store = context.Store();
  if (store == nullptr) return kAgeGone;
  COutputEpoch& epoch = context.m_epoch;
  const uint32_t age = FindAge(context, store->m_pvt, [&](const CGNSSPvtEpoch& pvt, uint8_t slot) {
    epoch.pvt = pvt;
    epoch.hasPvt = Written(pvt.m_time);
    // The site position of the same slot, committed after the PVT epoch: the
    // PVT slot held here keeps the writer from starting on this slot again.
    store->m_site.ReadSlot(slot, epoch.site);
  });
  if (age == kAgeGone) return age;
  RefreshSettings(context);
  // A copy of its own: the store's point is never raised.
  PrepareSitePosition(epoch.site, epoch.pvt.m_code6a, context.m_antenna, epoch.position);
  return age;
}

uint32_t GetAttitudeEpochAge(CNmeaOutputContext& context) {
  const CGNSSEpochStore* store = context.Store();
  if (store == nullptr) return kAgeGone;
  COutputEpoch& epoch = context.m_epoch;
  const uint32_t age = FindAge(context, store->m_summary, [&](const CGNSSEpochSummary& record, uint8_t) {
    epoch.attitude = record;
    epoch.hasAttitude = Written(record.m_time);
  });
  if (age != kAgeGone) RefreshSettings(context);
  return age;
}

uint32_t GetStaEpochAge(CNmeaOutputContext& context) {
  const CGNSSEpochStore* store = context.Store();
  if (store == nullptr) return kAgeGone;
  COutputEpoch& epoch = context.m_epoch;
  return FindAge(context, store->m_diffStatus, [&](const CGNSSDiffStatusRecord& record, uint8_t) {
    epoch.sta = record;
    epoch.hasSta = Written(record.m_time);
  });
}

COutputReceiverFields& OutputReceiverFields() {
  static COutputReceiverFields fields;
  return fields;
}
