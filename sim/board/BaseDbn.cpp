/*
 * Serialises the simulated base's DBN data in two forms. EncodeRpcBody appends one epoch's
 * measurements as a big-endian binary body through Put. BasePositionSentence converts the antenna
 * reference point from ECEF to geodetic, packs latitude and longitude as degrees and minutes with
 * a hemisphere letter, and formats the result into a framed text sentence.
 */
#include "sim/board/BaseDbn.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>

#include "sim/board/BoardResponder.h"

namespace sim {
namespace {

// Writes the low `bytes` bytes of value, most significant first; higher bytes are dropped, so a
// one-byte field keeps only value mod 256.
void Put(std::string& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFFu);
}

// Packed degrees and minutes of an angle in radians, and its hemisphere.
double Packed(double radians, char positive, char negative, char& hemisphere) {
  // Example: -0.5847 rad is about -33.5 degrees, so the hemisphere is the negative letter, whole
  // is 33 and the result is 3300 + 0.5 * 60 = 3330.0, printed as ddmm.mmmmmm.
  hemisphere = radians < 0.0 ? negative : positive;
  const double degrees = std::fabs(radians) * 180.0 / kPi;
  const double whole = std::floor(degrees);
  return whole * 100.0 + (degrees - whole) * 60.0;
}

}  // namespace

void EncodeRpcBody(const EpochRecord& epoch, std::string& out) {
  Put(out, epoch.time.m_week, 2);
  Put(out, static_cast<uint64_t>(std::llround(epoch.time.m_seconds * 1000.0)), 4);
  Put(out, static_cast<uint64_t>(epoch.satelliteCount), 1);
  for (int i = 0; i < epoch.satelliteCount; ++i) {
    const EpochSatellite& s = epoch.satellites[static_cast<std::size_t>(i)];
    Put(out, s.sat.system == GnssSystem::Glonass ? 'R' : 'G', 1);
    Put(out, s.sat.number, 1);
    for (int band = 0; band < 2; ++band) {
      const SignalObservation& o = s.band[static_cast<std::size_t>(band)];
      const bool code = o.Has(SignalObservation::kHasCode);
      const bool phase = o.Has(SignalObservation::kHasPhase);
      Put(out, (code ? 1u : 0u) | (phase ? 2u : 0u) | (o.Has(SignalObservation::kLossOfLock) ? 4u : 0u), 1);
      const bool snr = o.Has(SignalObservation::kHasSnr);
      // C/N0 is sent in quarter dB-Hz: 45.3 becomes round(181.2) = 181, and any value outside 0 ..
      // 255 is clamped.
      Put(out, snr ? static_cast<uint64_t>(std::clamp<long>(std::lround(o.snr * 4.0), 0, 255)) : 0, 1);
      // The double's raw IEEE 754 bits go out as eight big-endian bytes, so a reader must
      // reinterpret them rather than scale them.
      Put(out, std::bit_cast<uint64_t>(code ? o.pseudorange : 0.0), 8);
      Put(out, std::bit_cast<uint64_t>(phase ? o.phase : 0.0), 8);
    }
  }
}

std::string BasePositionSentence(const BaseStationInfo& station) {
  const Geodetic g = EcefToGeodetic(station.arp);
  char ns = 'N', ew = 'E';
  const double lat = Packed(g.latitude, 'N', 'S', ns);
  const double lon = Packed(g.longitude, 'E', 'W', ew);
  std::array<char, 160> body{};
  const int n = std::snprintf(body.data(), body.size(),
                              "PQRVR,BPS,%011.6f,%c,%012.6f,%c,%.4f,0.0000,0.0000,%.4f,0.00,0.0000,00", lat, ns, lon,
                              ew, g.height, station.antennaHeight);
  // A cut sentence is never read past the buffer.
  const std::size_t length = n > 0 ? std::min(static_cast<std::size_t>(n), body.size() - 1) : 0;
  return FramedSentence(std::string_view(body.data(), length));
}

}  // namespace sim
