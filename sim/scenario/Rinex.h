// Reader of RINEX 3 observation and navigation files (GPS and GLONASS).
//
// The reader takes the whole file as text and fills plain records. It keeps,
// per satellite, the code, phase, Doppler and signal strength of two signals:
// GPS C1C and C2W (L1C, L2W, ...), GLONASS C1C and C2C; other systems and
// other observation types are checked for form and skipped. Everything is
// bounded: the file size, line lengths, the counts of a header and of an epoch.
// A malformed record stops the reading with the line number and the reason.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sim/scenario/Ephemeris.h"
#include "sim/scenario/Gnss.h"

namespace sim {

inline constexpr std::size_t kMaxRinexBytes = 64u << 20;
inline constexpr std::size_t kMaxRinexEpochs = 100000;
inline constexpr std::size_t kMaxRinexEphemerides = 20000;
inline constexpr int kMaxRinexObsTypes = 64;          // per system in a header
inline constexpr int kMaxRinexEpochSatellites = 64;   // satellites in one epoch

// One signal of one satellite. Absent values (blank or 0.0 in the file) are
// left at 0 with their flag clear.
struct SignalObservation {
  enum : uint8_t {
    kHasCode = 1,
    kHasPhase = 2,
    kHasDoppler = 4,
    kHasSnr = 8,
    kLossOfLock = 16,  // lock lost since the previous epoch (LLI bit 0)
  };
  double pseudorange = 0.0;  // m
  double phase = 0.0;        // cycles
  double doppler = 0.0;      // Hz
  double snr = 0.0;          // dB-Hz
  uint8_t flags = 0;

  bool Has(uint8_t flag) const { return (flags & flag) != 0; }
};

struct SatelliteObservations {
  SatId sat;
  std::array<SignalObservation, kBandCount> band{};
};

struct ObservationEpoch {
  GpsTime time;          // receiver time tag, GPS time
  int flag = 0;          // 0 ok, 1 power failure before this epoch
  std::vector<SatelliteObservations> satellites;
};

inline constexpr int kUnknownGlonassChannel = 127;

struct RinexObservationFile {
  double version = 0.0;
  bool hasApproxPosition = false;
  Vec3 approxPosition{};
  double interval = 0.0;       // s; 0 when the header gives none
  int leapSeconds = -1;        // -1 when the header gives none
  std::array<int, kMaxSatNumber + 1> glonassChannel{};  // by slot; kUnknownGlonassChannel if not given
  std::vector<ObservationEpoch> epochs;
};

struct RinexNavigationFile {
  double version = 0.0;
  int leapSeconds = -1;  // -1 when the header gives none
  std::vector<GpsEphemeris> gps;
  std::vector<GlonassEphemeris> glonass;
};

// Result of a read: ok, or the 1-based line where it stopped (0: not at a
// line) and why; `source` names the file when the caller reads several.
struct RinexResult {
  bool ok = true;
  std::size_t line = 0;
  std::string message;
  std::string source;

  // "ok", or "[source, ][line 12: ]<message>".
  std::string Describe() const;
};

RinexResult ReadRinexObservations(std::string_view text, RinexObservationFile& out);
RinexResult ReadRinexNavigation(std::string_view text, RinexNavigationFile& out);

// Reads a whole file of at most maxBytes into `out`.
RinexResult LoadTextFile(const std::string& path, std::string& out, std::size_t maxBytes = kMaxRinexBytes);

}  // namespace sim
