// The epoch records as the position sentences read them.
#include "output/EpochView.h"

#include <cmath>


namespace {

// The distance within which a value counts as its sentinel.
constexpr double kTolerance = 0.005;
// The leap second count of a slot that was reset.
constexpr uint8_t kUnknownLeap = 63;

}  // namespace

CSelectedPosition SelectPosition(const COutputEpoch& epoch, const CAntennaSetup& settings, bool phaseCentre) {
  CSelectedPosition out;
  const CGNSSSitePosition& site = epoch.position;
  // Asking for the phase centre overrides the configured reduction.
  const uint32_t type = phaseCentre ? kReductionPhaseCentre : settings.reduction;
  // The local system wins when it is configured and the site has one; its height is taken as the
  // altitude, with no separation subtracted.
  if (settings.localSystem && site.localValid != 0) {
    out.present = site.GetStoredGeodetic(type, out.lat, out.lon, out.h);
    out.local = true;
    out.separation = site.GetLocalSeparation();
    out.altitude = out.h;
  } else if (site.position.Valid()) {
    out.present = site.GetGeodetic(type, out.lat, out.lon, out.h);
    out.separation = GeoidSeparation(epoch.pvt);
    // Example: h of 100 m with a separation of 47 m gives an altitude of 53 m; an unknown
    // separation leaves the altitude at h.
    out.altitude = HasSeparation(out.separation) ? out.h - out.separation : out.h;
  }
  const uint8_t mode = site.mode;
  // Modes 0 and 6 to 8 give no position, whatever was read.
  if (mode == 0 || (mode >= 6 && mode <= 8)) out.present = false;
  return out;
}

CGNSSDateTime EpochCalendar(const CGNSSPvtEpoch& pvt) {
  // A time far outside a week (a corrupt message) has no calendar date.
  if (!(std::fabs(pvt.m_time.m_seconds) < 1e9)) return CGNSSDateTime{};
  return pvt.m_time.ToCalendar();
}

double GeoidSeparation(const CGNSSPvtEpoch& pvt) {
  // A slot that no block 8 wrote since the store's reset keeps its reset values.
  if (pvt.m_b8Value2 == 0.0 && pvt.m_weekOrDay == 0 && pvt.m_leapSeconds == kUnknownLeap) return kNoSeparation;
  return pvt.m_b8Value2;
}

double MagneticVariation(const CGNSSPvtEpoch& pvt) { return pvt.m_b8Value3; }

bool HasSeparation(double separation) {
  // false for a value that is not finite or lies within 0.005 of the sentinel.
  return std::isfinite(separation) && std::fabs(separation - kNoSeparation) >= kTolerance;
}

bool HasVariation(double variation) {
  return std::isfinite(variation) && std::fabs(variation - kNoVariation) >= kTolerance;
}

namespace {

void UpdateCourseSpeed(CGNSSSitePosition& site) {
  // The computed flag makes the rotation happen only once, since Update turns velocity in place.
  if (site.courseSpeed.computed != 0) return;
  site.courseSpeed.Update(site.position.X(), site.position.Y(), site.position.Z());
}

}  // namespace

double SiteSpeed(CGNSSSitePosition& site) {
  UpdateCourseSpeed(site);
  // A result that is not finite is reported as kNoValue.
  return std::isfinite(site.courseSpeed.speed) ? site.courseSpeed.speed : CGNSSCourseSpeed::kNoValue;
}

double SiteCourse(CGNSSSitePosition& site) {
  UpdateCourseSpeed(site);
  return std::isfinite(site.courseSpeed.course) ? site.courseSpeed.course : CGNSSCourseSpeed::kNoValue;
}

float SiteVdop(const CGNSSSitePosition& site) {
  // If either DOP is unknown, the VDOP is unknown too.
  if (site.pdop == kNoDop || site.hdop == kNoDop) return kNoDop;
  const double p = static_cast<double>(site.pdop), h = static_cast<double>(site.hdop);
  // A PDOP below the HDOP (a corrupt pair) gives 0, not a number.
  const double square = p * p - h * h;
  // Example: PDOP 2.5 and HDOP 1.5 give sqrt(6.25 - 2.25) = 2.0.
  return static_cast<float>(square > 0.0 ? std::sqrt(square) : 0.0);
}

CSatelliteSummary SummariseSatellites(const COutputEpoch& epoch) {
  CSatelliteSummary out;
  const uint8_t mode = epoch.position.mode;
  // Modes 2, 4 and 5 mark the solution differential, and 4 and 5 also mark it RTK; the flags go to
  // each system that has a used satellite.
  const bool differential = mode == 2 || mode == 4 || mode == 5;
  const bool rtk = mode == 4 || mode == 5;
  // The count is capped at kPvtMaxSatellites so m_sats is not read past its end.
  const uint32_t count = epoch.pvt.m_satCount < kPvtMaxSatellites ? epoch.pvt.m_satCount : kPvtMaxSatellites;
  for (uint32_t i = 0; i < count; ++i) {
    const CGNSSPvtSatellite& sat = epoch.pvt.m_sats[i];
    // Only use state 2 counts, and only for systems 1 and 2; satellites of other systems are
    // skipped.
    if (sat.m_useState != 2) continue;
    CSatelliteSummary::System* system = sat.m_system == 1 ? &out.gps : sat.m_system == 2 ? &out.glonass : nullptr;
    if (system == nullptr) continue;
    ++system->used;
    system->differential = system->differential || differential;
    system->rtk = system->rtk || rtk;
  }
  return out;
}

namespace {

// The first non-zero strength of the signal slots [first, last).
uint8_t FirstStrength(const CGNSSPvtSatellite& sat, size_t first, size_t last) {
  for (size_t i = first; i < last; ++i) {
    // Slots are scanned in order, so a lower slot wins over a later one.
    if (sat.m_signalA[i] != 0) return sat.m_signalA[i];
  }
  return 0;
}

// Slots of kPvtSignalCodes: codes 2-6 are 0-4, 8-11 5-8, 15-17 9-11, 22-24 12-14.
constexpr size_t kSecondBand = 5, kL2cBand = 9, kFifthBand = 12;

}  // namespace

uint8_t SatelliteSnr(const CGNSSPvtSatellite& sat) { return FirstStrength(sat, 0, kPvtSignalSlots); }

CSatelliteSignals SatelliteSignals(const CGNSSPvtSatellite& sat) {
  CSatelliteSignals out;
  out.strength1 = SatelliteSnr(sat);
  out.s13 = FirstStrength(sat, kSecondBand, kL2cBand);
  // s15 repeats the second-band strength.
  out.s15 = out.s13;
  out.s18 = FirstStrength(sat, kL2cBand, kFifthBand);
  out.s21 = FirstStrength(sat, kFifthBand, kPvtSignalSlots);
  out.qualityA = sat.m_further;
  out.qualityB = sat.m_status;
  out.group = static_cast<int16_t>(sat.m_system);
  return out;
}

double AttitudeHeading(const CGNSSEpochSummary& attitude) { return static_cast<double>(attitude.m_b6Value1); }

uint8_t NewestSiteMode(const CNmeaOutputContext& context) {
  const CGNSSEpochStore* store = context.Store();
  // Without a store the mode is 0, and it also stays 0 unless the callback runs.
  if (store == nullptr) return 0;
  uint8_t mode = 0;
  store->m_site.Inspect(0, [&mode](const CGNSSSiteRecord& record) { mode = record.m_b1Code4; });
  return mode;
}
