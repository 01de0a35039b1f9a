// The site position of the position sentences.
#include "output/SitePosition.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "config/ConfigKeys.h"
#include "gnss/AntennaTable.h"

namespace {

// Used only by SetAnglesDeg to store the local angles in radians.
constexpr double kSiteRadiansPerDegree = 0.0174532925199433;

}  // namespace

// Every field gets its "none" value. accuracy[0] = 1048.575 is the scale ComputeErrorEllipse takes
// as missing. fixDimension 7 is none of 0, 1 or 2, so GSA prints fix '1'.
void CGNSSSitePosition::Reset() {
  position.Init(WGS84_DATUM);
  diffAge = kNoCorrectionAge;
  pdop = hdop = kNoDop;
  mode = correctionSource = 0;
  gpsUsed = glonassUsed = thirdUsed = 0;
  status[0] = status[1] = status[2] = 0;
  fixDimension = 7;
  fixBytes[0] = 7;
  fixBytes[1] = 0;
  stationId = 0;
  courseSpeed.Reset();
  for (float& word : accuracy) word = 0.0f;
  accuracy[0] = 1048.575f;
}

// The board record's fields and their meanings (the message blocks that
// fill them in brackets).
void CGNSSSitePosition::Load(const CGNSSSiteRecord& record) {
  // Reset runs first, so the position starts invalid. Setting heightType to none means only a
  // later SetHeightType can make it valid again.
  Reset();
  heightType = kReductionNone;
  // Without the record's ECEF flag the position stays as Reset left it.
  if (record.m_ecefGiven != 0) {
    SetEcef(record.m_x, record.m_y, record.m_z);
  } else {
    ecefGiven = 0;
  }
  mode = record.m_b1Code4;                 // position mode [1]
  correctionSource = record.m_b1Code4b;    // 3: SBAS [1]
  gpsUsed = record.m_b1Flags[0];           // [1] bit1
  glonassUsed = record.m_b1Flags[1];       // [1] bit2
  // The flag bytes are not read in order: element 2 feeds status[0] and element 3 feeds thirdUsed.
  thirdUsed = record.m_b1Flags[3];         // [1] bit3, stored in element 3
  status[0] = record.m_b1Flags[2];
  status[1] = record.m_b1Flags[4];
  status[2] = record.m_b1Flags[5];
  fixDimension = record.m_b1Code3a;        // 0: 3-D [1]
  fixBytes[0] = record.m_b1Code3b;
  fixBytes[1] = record.m_b1Byte;
  pdop = record.m_b1Value1;                // [1]
  hdop = record.m_b1Value2;                // [1]
  diffAge = record.m_b1Value3;             // s, 1023 none [1]
  stationId = record.m_stationNumber;      // [1]
  for (int i = 0; i < 3; ++i) courseSpeed.velocity[i] = record.m_b3Delta[i];  // ECEF m/s [3]
  courseSpeed.checkA = record.m_b3DeltaCopy[0];
  courseSpeed.checkB = record.m_b3DeltaCopy[1];
  courseSpeed.checkC = record.m_b3DeltaCopy[2];
  for (int i = 0; i < 7; ++i) accuracy[i] = record.m_b2Values[i];  // [2]
  localValid = record.m_siteSet;           // [15] sub-kind 1
  localLat = record.m_localLat;
  localLon = record.m_localLon;
  localHeight = record.m_localHeight;
  localKind = record.m_b15Code8;
  // The "%s" copy truncates to the size of localName and always ends with a NUL; it needs
  // m_siteName to be NUL-terminated.
  std::snprintf(localName, sizeof localName, "%s", record.m_siteName);
}

void CGNSSSitePosition::SetEcef(double x, double y, double z) {
  // All three coordinates zero is taken as no position: it stays invalid and ecefGiven is 0.
  if (x == 0.0 && y == 0.0 && z == 0.0) {
    position.SetValid(false);
    ecefGiven = 0;
    return;
  }
  // SetECEF is bracketed so the earlier validity flag survives. After Load's Reset that flag is
  // false.
  const bool valid = position.Valid();
  position.SetECEF(x, y, z);
  position.SetValid(valid);
  ecefGiven = 1;
}

void CGNSSSitePosition::SetAnglesDeg(double latDeg, double lonDeg, double height) {
  localLat = latDeg * kSiteRadiansPerDegree;
  localLon = lonDeg * kSiteRadiansPerDegree;
  localHeight = height;
}

// The type is always stored, but the position moves only when ECEF was given. Example for the
// ground mark: antennaHeight 1.5 and phaseHeight 0.06 move it up 1.56 m. Types that fall to
// default return early and leave the position invalid.
void CGNSSSitePosition::SetHeightType(uint32_t type) {
  heightType = type;
  if (ecefGiven == 0) return;
  switch (type) {
    case kReductionArp: position.ApplyLocalOffset(0.0, 0.0, phaseHeight); break;
    case kReductionGroundMark:
      position.ApplyLocalOffset(0.0, 0.0, antennaHeight);
      position.ApplyLocalOffset(0.0, 0.0, phaseHeight);
      break;
    case kReductionPhaseCentre:
    case kReductionStoredPhase: break;
    default: return;  // 3 and any other value: not usable
  }
  position.SetValid(true);
}

template <class F>
bool CGNSSSitePosition::Lowered(double down, F&& f) const {
  // A zero depth uses the stored position directly; otherwise f gets a lowered copy, so the stored
  // position never changes.
  if (down == 0.0) return f(position);
  CGNSSPosition lowered = position;
  lowered.ApplyLocalOffset(0.0, 0.0, -down);
  return f(lowered);
}

namespace {

// Metres below the phase centre of a reduction type; false for a type that
// is not an output point.
bool DepthOf(uint32_t type, const CGNSSSitePosition& site, double& down) {
  // Example: antennaHeight 1.5 and phaseHeight 0.06 give a ground-mark depth of 1.56 m.
  switch (type) {
    case kReductionPhaseCentre: down = 0.0; return true;
    case kReductionArp: down = site.phaseHeight; return true;
    case kReductionGroundMark: down = site.antennaHeight + site.phaseHeight; return true;
    default: return false;
  }
}

}  // namespace

bool CGNSSSitePosition::GetGeodetic(uint32_t type, double& lat, double& lon, double& h) const {
  double down = 0.0;
  if (!DepthOf(type, *this, down)) return false;
  // Results go into temporaries, so lat, lon and h are left untouched when ToGeodetic fails.
  double a = 0, b = 0, c = 0;
  if (!Lowered(down, [&](const CGNSSPosition& p) { return p.ToGeodetic(a, b, c); })) return false;
  lat = a;
  lon = b;
  h = c;
  return true;
}

bool CGNSSSitePosition::GetStoredGeodetic(uint32_t type, double& lat, double& lon, double& h) const {
  double down = 0.0;
  // Any nonzero localValid is accepted. The record's local angles are returned as stored, and only
  // the height is lowered by the depth.
  if (localValid == 0 || !DepthOf(type, *this, down)) return false;
  lat = localLat;
  lon = localLon;
  h = localHeight - down;
  return true;
}

bool CGNSSSitePosition::GetEcef(uint32_t type, double& x, double& y, double& z) const {
  double down = 0.0;
  if (!DepthOf(type, *this, down)) return false;
  // Returns true for every output-point type; the position's validity is not checked.
  return Lowered(down, [&](const CGNSSPosition& p) {
    x = p.X();
    y = p.Y();
    z = p.Z();
    return true;
  });
}

double CGNSSSitePosition::GetLocalSeparation() const {
  // Needs localValid exactly 1. The result is the computed height minus the stored local height,
  // with no depth applied.
  if (localValid != 1) return kNoSeparation;
  double lat = 0, lon = 0, h = 0;
  if (!position.ToGeodetic(lat, lon, h)) return kNoSeparation;
  return h - localHeight;
}

// ---------------------------------------------------------------------------
// Preparation

CAntennaSetup ReadAntennaSetup(uint32_t antennaSlot) {
  CAntennaSetup setup;
  // A type of 'V' fills only meas[2]; any other type fills all three slant measurements.
  if (cfg::Get(cfg::antenna_reduction_mode::ant_type) == 'V') {
    setup.meas[2] = cfg::Get(cfg::antenna_reduction_mode::ant_height_vertical);
  } else {
    setup.meas[0] = cfg::Get(cfg::antenna_reduction_mode::ant_height_slant);
    setup.meas[1] = cfg::Get(cfg::antenna_reduction_mode::ant_radius);
    setup.meas[2] = cfg::Get(cfg::antenna_reduction_mode::ant_offset_slant_ARP);
  }
  // antennaHeight is always read from the vertical height, whatever the antenna type.
  setup.antennaHeight = cfg::Get(cfg::antenna_reduction_mode::ant_height_vertical);
  // "ON" gives 4, "ARP" gives 0 and any other value gives 1.
  setup.reduction = cfg::Is(cfg::antenna_reduction_mode::ant_mode, "ON")    ? 4u
                    : cfg::Is(cfg::antenna_reduction_mode::ant_mode, "ARP") ? 0u
                                                                            : 1u;
  setup.localSystem = cfg::Is(cfg::LCS_system::state, "ON");
  setup.headingMode = cfg::Is(cfg::heading_mode::mode, "ON");
  setup.zoneHours = cfg::Get(cfg::local_time::deltaHours_zone);
  setup.zoneMinutes = cfg::Get(cfg::local_time::deltaMin_zone);
  const std::string name = cfg::Get(cfg::antenna_name::name, antennaSlot);
  // With no antenna table the phase offsets keep the defaults of CAntennaSetup.
  if (CGNSSAntennaManager* table = GetAntennaTable()) {
    table->GetAntennaOffsets(name.c_str(), &setup.phaseN, &setup.phaseE, &setup.phaseUp);
  }
  return setup;
}

void PrepareSitePosition(const CGNSSSiteRecord& record, uint32_t reductionType, const CAntennaSetup& setup,
                         CGNSSSitePosition& out) {
  // Order matters here. Load resets the position, the antenna values are copied next, and
  // SetHeightType runs last because it reads phaseHeight and antennaHeight.
  out.Load(record);
  for (int i = 0; i < 3; ++i) out.antennaMeas[i] = setup.meas[i];
  out.antennaHeight = setup.antennaHeight;
  out.phaseOffsetN = setup.phaseN;
  out.phaseOffsetE = setup.phaseE;
  out.phaseHeight = setup.phaseUp;
  out.SetHeightType(reductionType);
}
