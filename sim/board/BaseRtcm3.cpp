/*
 * Builds RTCM 3 frames for the simulated base. Encode writes the message number and station ID,
 * then either hands the writer to EncodeMsm for MSM1-5 of GPS and GLONASS or fills in one of three
 * message kinds: a legacy observation message (1001-1004, 1009-1012), a station position (1005,
 * 1006), or an antenna and receiver descriptor (1007, 1008, 1033). EncodeText builds 1029 on its
 * own. Each path ends with AppendRtcm3Frame on a local frame buffer. The lock start of each
 * satellite signal lives in locks_ across calls and is advanced by LockIndicator in both the
 * legacy and MSM paths, so epochs fed out of time order restart the lock counts.
 */
#include "sim/board/BaseRtcm3.h"

#include "sim/board/BaseBitWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim {
namespace {

// This is one GLONASS code ambiguity step: the L1 range is sent modulo this value, and the
// extended messages also carry the count of whole steps.
constexpr double kGlonassModulus = 599584.916;   // m, GLONASS pseudorange modulus
constexpr double kCodeUnit = 0.02;               // m
constexpr double kPhaseUnit = 0.0005;            // m
constexpr int64_t kInvalidPhase = -524288;       // 0x80000 in 20 bits
constexpr int64_t kInvalidCodeDifference = -8192;  // 0x2000 in 14 bits
constexpr double kMjdOfGpsStart = 44244.0;

}  // namespace

namespace {

// Rounds half up, so 2.5 gives 3 and -2.5 gives -2.
int64_t Round(double value) { return static_cast<int64_t>(std::floor(value + 0.5)); }

// A phase range minus the L1 pseudorange, in units of 0.0005 m, folded into
// +-750 cycles of its carrier; the invalid value without a phase.
int64_t PhaseField(const EpochSatellite& sat, int band, double pr1) {
  const SignalObservation& obs = sat.band[static_cast<std::size_t>(band)];
  if (!obs.Has(SignalObservation::kHasPhase)) return kInvalidPhase;
  const double lambda = Wavelength(sat, band);
  // Example: a difference of 1600 cycles folds by 1500 to 100 cycles; with a 0.19 m wavelength
  // that is 19 m, sent as 38000 counts of 0.0005 m.
  double cycles = obs.phase - pr1 / lambda;
  cycles -= 1500.0 * std::floor((cycles + 750.0) / 1500.0);
  const int64_t field = Round(cycles * lambda / kPhaseUnit);
  // A value at or beyond the 20-bit limits becomes the invalid marker rather than wrapping.
  return field <= kInvalidPhase || field >= -kInvalidPhase ? kInvalidPhase : field;
}

uint32_t Cnr(const SignalObservation& obs) {
  if (!obs.Has(SignalObservation::kHasSnr)) return 0;
  // C/N0 is in units of 0.25 dB-Hz, so 45.1 dB-Hz gives 180; the result is clamped to 0 .. 255.
  const int64_t v = Round(obs.snr / 0.25);
  return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 255));
}

bool IsGpsObservation(uint16_t n) { return n >= 1001 && n <= 1004; }
bool IsGlonassObservation(uint16_t n) { return n >= 1009 && n <= 1012; }

double TimeOfWeek(const CGNSSTime& time) { return std::fmod(time.ToSeconds(), 604800.0); }

// MSM1 to MSM5 of GPS (1071-1075) and of GLONASS (1081-1085); MSM6 and MSM7 are not built.
bool IsMsm(uint16_t n) { return (n >= 1071 && n <= 1075) || (n >= 1081 && n <= 1085); }

// The MSM signals sent: GPS 1C and 2W, GLONASS 1C and 2C (their signal
// numbers in the signal mask, 1-based from its first bit).
constexpr int kMsmSignals = 2;
constexpr uint32_t kGpsSignalIds[kMsmSignals] = {2, 10};
constexpr uint32_t kGlonassSignalIds[kMsmSignals] = {2, 8};
constexpr double kMsPerMetre = 1000.0 / kSpeedOfLight;

// The MSM lock time indicator of a lock held for `seconds`.
uint32_t MsmLockIndicator(double seconds) {
  const double ms = seconds * 1000.0;
  if (ms < 32.0) return 0;
  // Each step doubles the lock time from 32 ms. Example: 5 s is 5000 ms, floor(log2 5000) = 12,
  // giving indicator 8. A lock under 32 ms gives 0, and the top value is 15.
  return static_cast<uint32_t>(std::min(15.0, std::floor(std::log2(ms)) - 4.0));
}

}  // namespace

// A 24-bit CRC computed bit by bit, most significant bit first, starting from 0 with the
// polynomial in the constant; only the low 24 bits are returned.
uint32_t BaseCrc24q(const uint8_t* data, std::size_t n) {
  uint32_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint32_t>(data[i]) << 16;
    for (int b = 0; b < 8; ++b) {
      crc <<= 1;
      if ((crc & 0x1000000u) != 0) crc ^= 0x1864CFBu;
    }
  }
  return crc & 0xFFFFFFu;
}

// True for the numbers that Encode or EncodeText build, 1029 being the text message that only
// EncodeText writes.
bool BaseRtcm3Builds(uint16_t number) {
  switch (number) {
    case 1005: case 1006: case 1007: case 1008: case 1029: case 1033: return true;
    default: return IsGpsObservation(number) || IsGlonassObservation(number) || IsMsm(number);
  }
}

uint32_t BaseRtcm3Encoder::LockIndicator(const EpochSatellite& sat, int band, double now) {
  // Locks are kept per system, satellite number and band, with GLONASS placed after the GPS block.
  const std::size_t index = (sat.sat.system == GnssSystem::Glonass ? kMaxSatNumber + 1 : 0) + sat.sat.number;
  Lock& lock = locks_[index][static_cast<std::size_t>(band)];
  const SignalObservation& obs = sat.band[static_cast<std::size_t>(band)];
  // The lock restarts at now on a loss of lock, for a start below zero, or when the stored start
  // is after now.
  if (obs.Has(SignalObservation::kLossOfLock) || lock.since < 0.0 || lock.since > now) lock.since = now;
  const double t = now - lock.since;
  // The legacy indicator grows in coarser steps as the lock ages. Example: 100 s falls in the 72
  // .. 168 s step and gives (100 + 120) / 4 = 55, and 937 s or more gives 127.
  if (t < 24) return static_cast<uint32_t>(t);
  if (t < 72) return static_cast<uint32_t>((t + 24) / 2);
  if (t < 168) return static_cast<uint32_t>((t + 120) / 4);
  if (t < 360) return static_cast<uint32_t>((t + 408) / 8);
  if (t < 744) return static_cast<uint32_t>((t + 1176) / 16);
  if (t < 937) return static_cast<uint32_t>((t + 3096) / 32);
  return 127;
}

bool BaseRtcm3Encoder::Encode(uint16_t number, const EpochRecord& epoch, const BaseStationInfo& station, bool more,
                              std::string& out) {
  uint8_t frame[kRtcm3MaxFrame];
  BitWriter bits(frame + 3, kRtcm3MaxFrame - 6);
  bits.Put(number, 12);
  bits.Put(station.stationId & 0xFFFu, 12);
  const double now = epoch.time.ToSeconds();
  // EncodeMsm continues with the same writer, after the 24 header bits already written.
  if (IsMsm(number)) return EncodeMsm(number, epoch, more, bits, frame, out);
  if (IsGpsObservation(number) || IsGlonassObservation(number)) {
    const bool glonass = IsGlonassObservation(number);
    const int kind = number - (glonass ? 1009 : 1001);  // 0 L1, 1 L1 extended, 2 L1/L2, 3 L1/L2 extended
    const double modulus = glonass ? kGlonassModulus : kLightMs;
    const GnssSystem system = glonass ? GnssSystem::Glonass : GnssSystem::Gps;
    int count = 0;
    // The count uses the same filter as the write loop below, so the satellite count field matches
    // the satellites written, up to 31.
    for (int i = 0; i < epoch.satelliteCount; ++i) {
      const EpochSatellite& s = epoch.satellites[static_cast<std::size_t>(i)];
      if (s.sat.system == system && s.band[0].Has(SignalObservation::kHasCode) &&
          (!glonass || s.glonassChannel != kUnknownGlonassChannel)) {
        ++count;
      }
    }
    if (count == 0) return false;
    if (glonass) {
      // GLONASS time of day (UTC + 3 h), ms.
      const double tod = std::fmod(TimeOfWeek(epoch.time) - epoch.leapSeconds + 10800.0 + 86400.0, 86400.0);
      // Example: a time of week of 90000 s with 18 leap seconds gives 90000 - 18 + 10800 + 86400 =
      // 187182, folded to 14382 s of the Moscow day and sent as 14382000 ms.
      bits.Put(static_cast<uint64_t>(Round(tod * 1000.0)) % 86400000u, 27);
    } else {
      bits.Put(static_cast<uint64_t>(Round(TimeOfWeek(epoch.time) * 1000.0)), 30);
    }
    // The synchronous flag is set when more messages of this epoch follow.
    bits.Put(more ? 1 : 0, 1);
    bits.Put(static_cast<uint64_t>(std::min(count, 31)), 5);
    bits.Put(0, 1);  // no divergence-free smoothing
    bits.Put(0, 3);
    int written = 0;
    for (int i = 0; i < epoch.satelliteCount && written < 31; ++i) {
      const EpochSatellite& s = epoch.satellites[static_cast<std::size_t>(i)];
      if (s.sat.system != system || !s.band[0].Has(SignalObservation::kHasCode) ||
          (glonass && s.glonassChannel == kUnknownGlonassChannel)) {
        continue;
      }
      ++written;
      const double pr1 = s.band[0].pseudorange;
      // Example: a GPS L1 range of 22000000 m is 73 whole light-ms (21884849.434 m) plus
      // 115150.566 m. The remainder is sent as 5757528 counts of 0.02 m, with 73 as the ambiguity
      // in the extended messages.
      const double ambiguity = std::floor(pr1 / modulus);
      bits.Put(s.sat.number, 6);
      bits.Put(0, 1);  // C/A code
      if (glonass) bits.Put(static_cast<uint64_t>(s.glonassChannel + 7), 5);
      bits.Put(static_cast<uint64_t>(Round((pr1 - ambiguity * modulus) / kCodeUnit)), glonass ? 25 : 24);
      bits.PutSigned(PhaseField(s, 0, pr1), 20);
      bits.Put(LockIndicator(s, 0, now), 7);
      if (kind == 1 || kind == 3) {
        bits.Put(static_cast<uint64_t>(ambiguity), glonass ? 7 : 8);
        bits.Put(Cnr(s.band[0]), 8);
      }
      if (kind >= 2) {
        const SignalObservation& l2 = s.band[1];
        bits.Put(glonass ? 0 : 3, 2);  // C/A (GLONASS), P(Y) correlated (GPS: C2W)
        int64_t difference = kInvalidCodeDifference;
        if (l2.Has(SignalObservation::kHasCode)) {
          const int64_t d = Round((l2.pseudorange - pr1) / kCodeUnit);
          // L2 minus L1 code is sent in 0.02 m units; a difference that would touch or pass the
          // 14-bit limits is sent as the invalid value.
          if (d > kInvalidCodeDifference && d < -kInvalidCodeDifference) difference = d;
        }
        bits.PutSigned(difference, 14);
        bits.PutSigned(PhaseField(s, 1, pr1), 20);
        bits.Put(LockIndicator(s, 1, now), 7);
        if (kind == 3) bits.Put(Cnr(l2), 8);
      }
    }
    return AppendRtcm3Frame(frame, bits, out);
  }
  switch (number) {
    // 1005 and 1006 share the ECEF position layout; 1006 adds the antenna height, clamped to
    // 6.5535 m so it fits its 16 bits.
    case 1005:
    case 1006:
      bits.Put(0, 6);  // ITRF realisation year
      bits.Put(1, 1);  // GPS
      bits.Put(1, 1);  // GLONASS
      bits.Put(0, 1);  // Galileo
      bits.Put(0, 1);  // a real station
      bits.PutSigned(Round(station.arp[0] / 0.0001), 38);
      bits.Put(1, 1);  // one oscillator
      bits.Put(0, 1);
      bits.PutSigned(Round(station.arp[1] / 0.0001), 38);
      bits.Put(0, 2);  // quarter-cycle correction not given
      bits.PutSigned(Round(station.arp[2] / 0.0001), 38);
      if (number == 1006) bits.Put(static_cast<uint64_t>(Round(std::clamp(station.antennaHeight, 0.0, 6.5535) / 0.0001)), 16);
      return AppendRtcm3Frame(frame, bits, out);
    case 1007:
    case 1008:
    case 1033:
      // 1007, 1008 and 1033 each extend the one before. 1007 is the descriptor and setup ID, 1008
      // adds the antenna serial, and 1033 also adds the receiver type, firmware and receiver
      // serial. Each stops at its own return.
      bits.PutText(station.antenna, 8);
      bits.Put(station.setupId, 8);
      if (number == 1007) return AppendRtcm3Frame(frame, bits, out);
      bits.PutText(station.antennaSerial, 8);
      if (number == 1008) return AppendRtcm3Frame(frame, bits, out);
      bits.PutText(station.receiver, 8);
      bits.PutText(station.firmware, 8);
      bits.PutText(station.receiverSerial, 8);
      return AppendRtcm3Frame(frame, bits, out);
    // Other numbers return false with the header bits already in the local buffer; out is left
    // unchanged.
    default: return false;
  }
}

bool BaseRtcm3Encoder::EncodeMsm(uint16_t number, const EpochRecord& epoch, bool more, BitWriter& bits,
                                 uint8_t* frame, std::string& out) {
  const bool glonass = number >= 1081;
  // kind runs 1 .. 5 for MSM1 .. MSM5 and selects which runs below are written.
  const int kind = number - (glonass ? 1080 : 1070);  // MSM1 .. MSM5
  const GnssSystem system = glonass ? GnssSystem::Glonass : GnssSystem::Gps;
  const uint32_t* ids = glonass ? kGlonassSignalIds : kGpsSignalIds;
  const double now = epoch.time.ToSeconds();
  // The satellites in number order, with the signals each has.
  std::array<const EpochSatellite*, 65> bySat{};
  for (int i = 0; i < epoch.satelliteCount; ++i) {
    const EpochSatellite& s = epoch.satellites[static_cast<std::size_t>(i)];
    // Indexing by number makes the satellites come out in ascending order, which the satellite
    // mask and every per-satellite run rely on; only satellites with an L1 code range are taken.
    if (s.sat.system != system || s.sat.number == 0 || s.sat.number > 64) continue;
    if (glonass && s.glonassChannel == kUnknownGlonassChannel) continue;
    if (!s.band[0].Has(SignalObservation::kHasCode)) continue;
    bySat[s.sat.number] = &s;
  }
  std::array<const EpochSatellite*, 64> sats{};
  int nsat = 0;
  for (std::size_t n = 1; n <= 64; ++n) {
    // At most 32 satellites are kept, the lowest numbers first, so at most 64 cells follow.
    if (bySat[n] != nullptr && nsat < 32) sats[static_cast<std::size_t>(nsat++)] = bySat[n];
  }
  if (nsat == 0) return false;
  // Cells: satellite-major, signals in mask order.
  struct Cell {
    const EpochSatellite* sat;
    int band;
  };
  std::array<Cell, 64> cells{};
  int ncell = 0;
  if (glonass) {
    const double tod = std::fmod(TimeOfWeek(epoch.time) - epoch.leapSeconds + 10800.0 + 604800.0, 604800.0);
    // GLONASS epoch time is the day of the week in 3 bits, then the ms of the Moscow day in 27
    // bits.
    bits.Put(static_cast<uint64_t>(tod / 86400.0) % 7, 3);
    bits.Put(static_cast<uint64_t>(Round(std::fmod(tod, 86400.0) * 1000.0)) % 86400000u, 27);
  } else {
    bits.Put(static_cast<uint64_t>(Round(TimeOfWeek(epoch.time) * 1000.0)), 30);
  }
  bits.Put(more ? 1 : 0, 1);
  bits.Put(0, 3);  // IODS
  bits.Put(0, 7);
  bits.Put(0, 2);  // clock steering
  bits.Put(0, 2);  // external clock
  bits.Put(0, 1);  // no divergence-free smoothing
  bits.Put(0, 3);
  uint64_t satMask = 0;
  // Satellite n sets bit 64 - n, so satellite 1 is the first mask bit sent; the signal mask below
  // is built the same way from the signal IDs.
  for (int i = 0; i < nsat; ++i) satMask |= uint64_t{1} << (64 - sats[static_cast<std::size_t>(i)]->sat.number);
  bits.Put(satMask, 64);
  uint32_t sigMask = 0;
  for (int k = 0; k < kMsmSignals; ++k) sigMask |= 1u << (32 - ids[k]);
  bits.Put(sigMask, 32);
  for (int i = 0; i < nsat; ++i) {
    const EpochSatellite* s = sats[static_cast<std::size_t>(i)];
    for (int b = 0; b < kMsmSignals; ++b) {
      const bool has = s->band[static_cast<std::size_t>(b)].Has(SignalObservation::kHasCode);
      // The cell mask has one bit per kept satellite and signal, and a cell exists only where that
      // signal has a code range.
      bits.Put(has ? 1 : 0, 1);
      if (has) cells[static_cast<std::size_t>(ncell++)] = Cell{s, b};
    }
  }
  // Satellite data: the rough range (whole ms and 1/1024 ms) and, in MSM5,
  // the extended information and the rough phase-range rate.
  std::array<double, 64> rough{};
  std::array<double, 64> roughRate{};
  for (int i = 0; i < nsat; ++i) {
    const EpochSatellite* s = sats[static_cast<std::size_t>(i)];
    // The rough range is in ms, rounded to 1/1024 ms. Example: 22000000 m is 73.3841 ms, or 75145
    // units, sent as 73 whole ms (MSM4 and MSM5 only) and 393 in the 10-bit fraction field.
    rough[static_cast<std::size_t>(i)] = std::floor(s->band[0].pseudorange * kMsPerMetre * 1024.0 + 0.5) / 1024.0;
    const SignalObservation& l1 = s->band[0];
    // The rough rate is the L1 range rate, -doppler * wavelength, rounded to whole m/s; it is 0
    // without an L1 Doppler.
    roughRate[static_cast<std::size_t>(i)] =
        l1.Has(SignalObservation::kHasDoppler) ? static_cast<double>(Round(-l1.doppler * Wavelength(*s, 0))) : 0.0;
  }
  // Finds a cell's satellite row; every cell is made from an entry of sats, so the search always
  // finds it.
  auto satIndex = [&sats, nsat](const EpochSatellite* s) {
    for (int i = 0; i < nsat; ++i) {
      if (sats[static_cast<std::size_t>(i)] == s) return static_cast<std::size_t>(i);
    }
    return std::size_t{0};
  };
  if (kind >= 4) {
    for (int i = 0; i < nsat; ++i) bits.Put(static_cast<uint64_t>(std::floor(rough[static_cast<std::size_t>(i)])) & 0xFF, 8);
  }
  if (kind == 5) {
    for (int i = 0; i < nsat; ++i) {
      bits.Put(glonass ? static_cast<uint64_t>(sats[static_cast<std::size_t>(i)]->glonassChannel + 7) : 0, 4);
    }
  }
  for (int i = 0; i < nsat; ++i) {
    const double r = rough[static_cast<std::size_t>(i)];
    bits.Put(static_cast<uint64_t>(Round((r - std::floor(r)) * 1024.0)) & 0x3FF, 10);
  }
  if (kind == 5) {
    for (int i = 0; i < nsat; ++i) {
      const SignalObservation& l1 = sats[static_cast<std::size_t>(i)]->band[0];
      // -8192 marks a missing rough rate in the 14-bit field.
      bits.PutSigned(l1.Has(SignalObservation::kHasDoppler) ? static_cast<int64_t>(roughRate[static_cast<std::size_t>(i)])
                                                             : -8192,
                     14);
    }
  }
  // Signal data, one field of every cell after another.
  auto code = [&](const Cell& c) {
    const SignalObservation& o = c.sat->band[static_cast<std::size_t>(c.band)];
    // Fine code is the cell's range in ms minus the satellite's rough range, in units of 2^-24 ms;
    // values outside the 15-bit range become -16384.
    const int64_t v = Round((o.pseudorange * kMsPerMetre - rough[satIndex(c.sat)]) / std::ldexp(1.0, -24));
    return v > -16384 && v < 16384 ? v : int64_t{-16384};
  };
  auto phase = [&](const Cell& c) {
    const SignalObservation& o = c.sat->band[static_cast<std::size_t>(c.band)];
    if (!o.Has(SignalObservation::kHasPhase)) return int64_t{-2097152};
    const double lambda = Wavelength(*c.sat, c.band);
    // The phase is first folded to within 750 cycles of its own code range and then turned back to
    // metres, so the fine phase stays near the rough range.
    double cycles = o.phase - o.pseudorange / lambda;  // folded near the code, as the legacy messages do
    cycles -= 1500.0 * std::floor((cycles + 750.0) / 1500.0);
    const double metres = o.pseudorange + cycles * lambda;
    // Fine phase is in units of 2^-29 ms, and anything outside the 22-bit range becomes the
    // invalid value -2097152.
    const int64_t v = Round((metres * kMsPerMetre - rough[satIndex(c.sat)]) / std::ldexp(1.0, -29));
    return v > -2097152 && v < 2097152 ? v : int64_t{-2097152};
  };
  if (kind == 1 || kind >= 3) {
    for (int c = 0; c < ncell; ++c) bits.PutSigned(code(cells[static_cast<std::size_t>(c)]), 15);
  }
  if (kind >= 2) {
    for (int c = 0; c < ncell; ++c) bits.PutSigned(phase(cells[static_cast<std::size_t>(c)]), 22);
    for (int c = 0; c < ncell; ++c) {
      const Cell& cell = cells[static_cast<std::size_t>(c)];
      (void)LockIndicator(*cell.sat, cell.band, now);  // brings the lock's start up to date
      // LockIndicator above must run first because it may reset the start; the MSM indicator then
      // reads that start from locks_ at the same index.
      const std::size_t index = (cell.sat->sat.system == GnssSystem::Glonass ? kMaxSatNumber + 1 : 0) + cell.sat->sat.number;
      bits.Put(MsmLockIndicator(now - locks_[index][static_cast<std::size_t>(cell.band)].since), 4);
    }
    for (int c = 0; c < ncell; ++c) bits.Put(0, 1);  // no half-cycle ambiguity
  }
  if (kind >= 4) {
    for (int c = 0; c < ncell; ++c) {
      const SignalObservation& o = cells[static_cast<std::size_t>(c)].sat->band[static_cast<std::size_t>(cells[static_cast<std::size_t>(c)].band)];
      // MSM4 and MSM5 send C/N0 in whole dB-Hz, clamped to 0 .. 63.
      bits.Put(o.Has(SignalObservation::kHasSnr) ? static_cast<uint64_t>(std::clamp<int64_t>(Round(o.snr), 0, 63)) : 0, 6);
    }
  }
  if (kind == 5) {
    for (int c = 0; c < ncell; ++c) {
      const Cell& cell = cells[static_cast<std::size_t>(c)];
      const SignalObservation& o = cell.sat->band[static_cast<std::size_t>(cell.band)];
      int64_t v = -16384;
      // The fine rate needs both this signal's Doppler and L1's, because the rough rate it is
      // taken against comes from L1. It is sent in 0.0001 m/s, and -16384 otherwise.
      if (o.Has(SignalObservation::kHasDoppler) && cell.sat->band[0].Has(SignalObservation::kHasDoppler)) {
        const double rate = -o.doppler * Wavelength(*cell.sat, cell.band);
        const int64_t fine = Round((rate - roughRate[satIndex(cell.sat)]) / 0.0001);
        if (fine > -16384 && fine < 16384) v = fine;
      }
      bits.PutSigned(v, 15);
    }
  }
  return AppendRtcm3Frame(frame, bits, out);
}

bool BaseRtcm3Encoder::EncodeText(const EpochRecord& epoch, const BaseStationInfo& station, const std::string& text,
                                  std::string& out) {
  uint8_t frame[kRtcm3MaxFrame];
  BitWriter bits(frame + 3, kRtcm3MaxFrame - 6);
  // UTC seconds since the GPS start are split into whole days and seconds of the day; days +
  // kMjdOfGpsStart gives the Modified Julian Date.
  const double utc = epoch.time.ToSeconds() - epoch.leapSeconds;
  const double days = std::floor(utc / 86400.0);
  // At most 127 characters fit the 7-bit count.
  const std::size_t n = std::min<std::size_t>(text.size(), 127);
  bits.Put(1029, 12);
  bits.Put(station.stationId & 0xFFFu, 12);
  bits.Put(static_cast<uint64_t>(days + kMjdOfGpsStart) & 0xFFFFu, 16);
  bits.Put(static_cast<uint64_t>(utc - days * 86400.0), 17);
  bits.Put(n, 7);  // characters: the text is ASCII
  bits.Put(n, 8);
  for (std::size_t i = 0; i < n; ++i) bits.Put(static_cast<uint8_t>(text[i]), 8);
  return AppendRtcm3Frame(frame, bits, out);
}

}  // namespace sim
