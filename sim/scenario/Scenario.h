// The board simulator's real-data scenario: the epochs of a RINEX observation
// file with the broadcast ephemerides of its navigation file, turned into one
// protocol-neutral record per epoch (measurements, satellite view, position
// solution) and replayed in a loop at the present time.
//
// Time mapping: the file, moved by a chosen number of whole weeks (none by
// default), repeats without a break every loop length (its span plus one
// interval), before and after its own time. The epoch playing at a present
// time is the one whose slot in the loop the present time falls in; its record
// carries the epoch's present time and the shift from the file's time, which
// is the whole weeks plus whole loop lengths: the epochs' times are kept modulo
// the loop. With the weeks set to the present week minus the file's week, the
// file plays at its own time of week in the present week.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sim/scenario/Ephemeris.h"
#include "sim/scenario/PointSolver.h"
#include "sim/scenario/Rinex.h"

namespace sim {

// The reference station of the scenario's recording (ECEF, m).
inline constexpr Vec3 kScenarioStation = {-3869297.5138, 3436571.3345, 3717369.3757};

// The scenario's second antenna in heading mode: the vector from the main
// antenna to it, east, north and up (m), fixed on the station.
inline constexpr Vec3 kScenarioAntennaBaseline = {1.5, 2.0, 0.1};

// One satellite of an epoch record.
struct EpochSatellite {
  SatId sat;
  int glonassChannel = 0;  // frequency number k (GLONASS; kUnknownGlonassChannel when
                           // neither file gives it), 0 for GPS
  std::array<SignalObservation, kBandCount> band{};
  bool hasOrbit = false;   // an ephemeris covers it: elevation and azimuth are valid
  double elevation = 0.0;  // degrees, from the station
  double azimuth = 0.0;    // degrees, 0..360 from north
  bool used = false;       // in the position solution
  double residual = 0.0;   // m, code residual of the solution (used satellites)
};

struct EpochRecord {
  CGNSSTime time;           // the epoch's time on the present time line
  CGNSSTime fileTime;       // the same epoch's time in the file
  double shift = 0.0;       // time - fileTime, s
  int leapSeconds = 0;      // GPS - UTC at `time`
  uint32_t epochIndex = 0;  // position in the file
  int64_t loop = 0;         // pass of the loop (0: the file moved by the anchor weeks)
  Vec3 station{};           // the station's known position (ECEF, m)
  int satelliteCount = 0;
  std::array<EpochSatellite, kMaxRinexEpochSatellites> satellites{};
  PointSolution pvt;
};

// Epochs a scenario holds (a record is about 8 KB): over an hour at 1 Hz.
inline constexpr std::size_t kMaxScenarioEpochs = 4000;

struct ScenarioOptions {
  Vec3 station = kScenarioStation;
  double elevationMask = 10.0;  // degrees, for the position solution
  int32_t anchorWeeks = 0;      // whole weeks the loop is moved by
};

class Scenario {
 public:
  explicit Scenario(const ScenarioOptions& options = {}) : options_(options) {}

  // Reads both files and computes every epoch's record. On failure the
  // scenario is left empty and the result names the file, line and reason.
  RinexResult Load(const std::string& observationPath, const std::string& navigationPath);
  RinexResult LoadText(std::string_view observationText, std::string_view navigationText);

  std::size_t EpochCount() const { return records_.size(); }
  double Interval() const { return interval_; }
  // Length of one pass of the loop, in seconds.
  double LoopLength() const { return interval_ * static_cast<double>(slots_.size()); }

  // The record of file epoch i, on the file's own time line.
  const EpochRecord& FileEpoch(std::size_t i) const { return records_.at(i); }

  // The epoch playing at `present`; false when the scenario is empty or the
  // present time falls in a gap of the file.
  bool EpochAt(const CGNSSTime& present, EpochRecord& out) const;

  // The broadcast ephemerides on the file's time line. Those to send with a
  // played record are moved by its shift, so that the orbits at the record's
  // time are the file's: ShiftGpsEphemeris(eph, FromServiceTime(rec.fileTime),
  // rec.shift) and ShiftGlonassEphemeris(eph, rec.shift).
  const EphemerisSet& Ephemerides() const { return ephemerides_; }

 private:
  RinexResult Build(const RinexObservationFile& obs, const RinexNavigationFile& nav);
  void Clear();

  ScenarioOptions options_;
  EphemerisSet ephemerides_;
  std::vector<EpochRecord> records_;
  std::vector<int32_t> slots_;  // loop slot -> record index, -1 for a gap
  double interval_ = 0.0;
};

}  // namespace sim
