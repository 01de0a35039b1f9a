// The site position of one epoch as the position sentences read it: the
// board's point with its quality values, the antenna set-up that reduces it
// to the phase centre, the antenna reference point or the ground mark, an
// optional position in the user's local system, and the course and speed
// over ground.
//
// The epoch store keeps the board's record (CGNSSSiteRecord, named after the
// message blocks); `Load` is the one place where its fields get their
// meanings here. A sentence prepares its own copy (`PrepareSitePosition`) and
// never writes the store: preparing raises the point, and every sentence of
// an epoch must print the same height.
#pragma once

#include <cstdint>

#include "gnss/EpochStoreRecords.h"
#include "output/Angles.h"
#include "output/Geodesy.h"

// Reduction types: the point of the antenna set-up a position stands for.
enum SiteReduction : uint32_t {
  kReductionArp = 0,          // antenna reference point
  kReductionPhaseCentre = 1,  // no reduction
  kReductionStoredPhase = 2,  // stored as the phase centre; not selectable
  kReductionUnusable = 3,
  kReductionGroundMark = 4,
  kReductionNone = 7,  // none yet
};

// No-value markers.
inline constexpr double kNoSeparation = -327.67;
inline constexpr double kSeparationTolerance = 0.005;
inline constexpr float kNoDop = 102.3f;
inline constexpr uint16_t kNoCorrectionAge = 1023;

class CGNSSSitePosition {
 public:
  CGNSSSitePosition() { Reset(); }

  void Reset();
  // The board's record of the epoch store, mapped onto the fields below.
  void Load(const CGNSSSiteRecord& record);

  void SetEcef(double x, double y, double z);
  void SetAnglesDeg(double latDeg, double lonDeg, double height);
  // Stores the reduction type and, while an ECEF point is stored, raises it
  // to the phase centre and marks it valid (types 0, 1, 2, 4).
  void SetHeightType(uint32_t type);

  // The requested point (0, 1 or 4): false, with nothing written, for other
  // types or coordinates that do not convert.
  bool GetGeodetic(uint32_t type, double& lat, double& lon, double& h) const;
  // The local-system position of the requested point: false, with nothing
  // written, without a local position.
  bool GetStoredGeodetic(uint32_t type, double& lat, double& lon, double& h) const;
  bool GetEcef(uint32_t type, double& x, double& y, double& z) const;
  // Height of the stored point minus the local height; kNoSeparation without
  // a local position.
  double GetLocalSeparation() const;

  CGNSSPosition position;
  uint8_t mode = 0;
  uint8_t correctionSource = 0;
  uint8_t gpsUsed = 0, glonassUsed = 0, thirdUsed = 0;
  uint8_t status[3] = {};
  uint8_t fixDimension = 7;
  uint8_t fixBytes[2] = {7, 0};
  float pdop = kNoDop, hdop = kNoDop;
  uint16_t diffAge = kNoCorrectionAge;
  uint16_t stationId = 0;
  CGNSSCourseSpeed courseSpeed;
  float accuracy[7] = {1048.575f, 0, 0, 0, 0, 0, 0};
  uint32_t heightType = kReductionNone;
  uint8_t ecefGiven = 0;
  double antennaMeas[3] = {};
  double phaseOffsetN = 0.0, phaseOffsetE = 0.0, phaseHeight = 0.0;
  double antennaHeight = 0.0;
  uint8_t localValid = 0;
  double localLat = 0.0, localLon = 0.0, localHeight = 0.0;
  uint8_t localKind = 0;
  char localName[256] = {};

 private:
  // The stored point lowered by `down` metres, converted by f, then restored.
  template <class F>
  bool Lowered(double down, F&& f) const;
};

// The antenna set-up that preparation reads: the measurement type and values
// and the antenna height of the configuration, and the phase-centre offsets
// of the configured antenna.
struct CAntennaSetup {
  double meas[3] = {};
  double antennaHeight = 0.0;
  double phaseN = 0.0, phaseE = 0.0, phaseUp = 0.0;
  // The settings the sentences print by, read with the set-up once per epoch.
  uint32_t reduction = 1;    // the antenna reduction mode's point
  bool localSystem = false;  // the local coordinate system is on
  bool headingMode = false;  // heading from the attitude status
  int zoneHours = 0, zoneMinutes = 0;
};
// Reads the set-up from the configuration (groups 0 and 1, the antenna of
// slot `antennaSlot`) and the antenna table.
CAntennaSetup ReadAntennaSetup(uint32_t antennaSlot);

// A site position of the store prepared for the sentences: loaded, the
// antenna set-up applied and raised to the phase centre from the reduction
// type that the PVT epoch of the same slot carries.
void PrepareSitePosition(const CGNSSSiteRecord& record, uint32_t reductionType, const CAntennaSetup& setup,
                         CGNSSSitePosition& out);
