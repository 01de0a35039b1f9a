/*
 * Encodes each base epoch as a compact message 4095 RTCM 3 frame; EncodeBlock then wraps that
 * frame in a KELP data block inside a QBN correction block. EncodeEpoch first slots the usable GPS
 * and GLONASS satellites by number. For each system it writes the satellite, signal and cell
 * masks, the per-satellite rough ranges and the per-cell fields in separate runs, and it ends with
 * the station block. The lock start of every satellite signal is kept in since_ between calls, so
 * feeding epochs out of time order restarts the lock counts.
 */
#include "sim/board/BaseQbn.h"

#include <algorithm>
#include <cmath>

#include "sim/board/BaseBitWriter.h"
#include "sim/board/BaseCorrectionOutput.h"
#include "sim/kelp/KelpEncoder.h"

namespace sim {
namespace {

constexpr double kRoughUnit = kSpeedOfLight * 1e-3 / 1024.0;  // m
constexpr int kSignals = 2;

// Writes the low `width` bits of value, bit 0 first.
void PutReversed(BitWriter& bits, uint64_t value, int width) {
  // Example: value 0b101 with width 8 writes 1,0,1,0,0,0,0,0, so bit 0 of a mask is the first bit
  // sent.
  for (int i = 0; i < width; ++i) bits.Put((value >> i) & 1u, 1);
}

// Epoch time, 21 bits: seconds within the hour (12); a fraction flag (1);
// then the fraction in 5 ms units (8), or the hour of day (5) and the day of
// the week (3) for a whole second.
void PutEpochTime(BitWriter& bits, uint64_t timeOfWeekMs) {
  constexpr uint64_t kHourMs = 3600000;
  constexpr uint64_t kDayMs = 86400000;
  // Example: 3723500 ms gives 123 s in the hour, flag 1 and fraction 500 / 5 = 100; 90000000 ms
  // gives 0 s, flag 0, hour 1 and day 1.
  timeOfWeekMs %= 7 * kDayMs;
  bits.Put((timeOfWeekMs % kHourMs) / 1000, 12);
  if (timeOfWeekMs % 1000 != 0) {
    bits.Put(1, 1);
    bits.Put(timeOfWeekMs % 1000 / 5, 8);
  } else {
    bits.Put(0, 1);
    bits.Put(timeOfWeekMs % kDayMs / kHourMs, 5);
    bits.Put(timeOfWeekMs / kDayMs, 3);
  }
}

bool HasRange(const EpochSatellite& s, int band) {
  return s.band[static_cast<std::size_t>(band)].Has(SignalObservation::kHasCode);
}

}  // namespace

uint32_t BaseQbnEncoder::LockSeconds(const EpochSatellite& sat, int band, double now) {
  // GLONASS satellites use the second half of since_, and the modulo keeps any satellite number
  // inside its half.
  const std::size_t index = (sat.sat.system == GnssSystem::Glonass ? kMaxSatNumber + 1 : 0) + sat.sat.number % (kMaxSatNumber + 1);
  double& since = since_[index][static_cast<std::size_t>(band)];
  // The lock restarts at now on a loss of lock, when no start is stored yet (0 or less), or when
  // the stored start lies after now.
  if (sat.band[static_cast<std::size_t>(band)].Has(SignalObservation::kLossOfLock) || since <= 0.0 || since > now) {
    since = now;
  }
  // Example: a signal first seen at 100 s and encoded at 1500 s has held it for 1400 s and reports
  // the cap of 1023.
  return static_cast<uint32_t>(std::min(1023.0, std::floor(now - since)));
}

bool BaseQbnEncoder::EncodeEpoch(const EpochRecord& epoch, const BaseStationInfo& station, std::string& out) {
  struct System {
    GnssSystem system;
    int index;
    uint32_t l2Signal;
    std::array<const EpochSatellite*, kMaxSatNumber + 1> bySat{};
    int count = 0;
  };
  std::array<System, 2> systems{{{GnssSystem::Gps, 0, 9, {}, 0}, {GnssSystem::Glonass, 2, 8, {}, 0}}};
  uint32_t systemMask = 0;
  for (System& sys : systems) {
    for (int i = 0; i < epoch.satelliteCount; ++i) {
      const EpochSatellite& s = epoch.satellites[static_cast<std::size_t>(i)];
      // Only satellites with a number in 1 .. kMaxSatNumber and an L1 range are taken, and a
      // GLONASS one also needs a known channel to get its carrier wavelength. Slotting them by
      // number makes every later loop run in ascending satellite order.
      if (s.sat.system != sys.system || s.sat.number == 0 || s.sat.number > kMaxSatNumber || !HasRange(s, 0)) continue;
      if (sys.system == GnssSystem::Glonass && s.glonassChannel == kUnknownGlonassChannel) continue;
      sys.bySat[s.sat.number] = &s;
      ++sys.count;
    }
    if (sys.count != 0) systemMask |= 1u << sys.index;
  }
  // With neither system present, no frame is built and out is left untouched.
  if (systemMask == 0) return false;
  const double now = epoch.time.ToSeconds();
  uint8_t frame[kRtcm3MaxFrame];
  BitWriter bits(frame + 3, kRtcm3MaxFrame - 6);
  bits.Put(4095, 12);
  bits.Put(7, 4);
  bits.Put(2, 3);
  bits.Put(station.stationId & 0xFFFu, 12);
  bits.Put(0, 1);  // epoch flag
  bits.Put(0, 3);  // code 3a
  bits.Put(0, 3);
  bits.Put(2, 2);  // station block level
  PutReversed(bits, systemMask, 8);
  bits.Put(0, 3);  // code 3b
  PutEpochTime(bits, static_cast<uint64_t>(std::llround(std::fmod(now, 604800.0) * 1000.0)));
  bits.Put(0, 8);
  for (const System& sys : systems) {
    if (sys.count == 0) continue;
    bits.Put(0, 5);  // issue
    bits.Put(1, 1);  // masks
    bits.Put(1, 1);  // rough ranges
    bits.Put(1, 2);  // satellite detail: C/N0
    bits.Put(2, 2);  // range mode
    bits.Put(2, 2);  // phase mode
    bits.Put(1, 1);  // high resolution
    bits.Put(0, 2);
    uint64_t satMask = 0;
    uint64_t cellMask = 0;
    std::array<const EpochSatellite*, kMaxSatNumber> sats{};
    int n = 0;
    for (uint32_t number = 1; number <= kMaxSatNumber; ++number) {
      if (sys.bySat[number] == nullptr) continue;
      // Satellite n sets mask bit n - 1, and each taken satellite owns two consecutive cell bits
      // (L1, then L2). Example: satellites 3 (both ranges) and 7 (L1 only) give satMask bits 2 and
      // 6 and cellMask bits 0, 1 and 2.
      satMask |= uint64_t{1} << (number - 1);
      for (int band = 0; band < kSignals; ++band) {
        if (HasRange(*sys.bySat[number], band)) cellMask |= uint64_t{1} << (n * kSignals + band);
      }
      sats[static_cast<std::size_t>(n++)] = sys.bySat[number];
    }
    PutReversed(bits, satMask, 32);
    PutReversed(bits, 0, 32);
    PutReversed(bits, (uint64_t{1} << 1) | (uint64_t{1} << (sys.l2Signal - 1)), 32);
    const int cellBits = n * kSignals;
    // The cell mask is n * 2 bits long and is sent as its low 32 bits followed by the rest.
    PutReversed(bits, cellMask & 0xFFFFFFFFu, std::min(cellBits, 32));
    if (cellBits > 32) PutReversed(bits, cellMask >> 32, cellBits - 32);
    // The rough range of each satellite: its smaller range.
    std::array<int64_t, kMaxSatNumber> rough{};
    for (int k = 0; k < n; ++k) {
      const EpochSatellite& s = *sats[static_cast<std::size_t>(k)];
      double smallest = s.band[0].pseudorange;
      if (HasRange(s, 1)) smallest = std::min(smallest, s.band[1].pseudorange);
      // The rough range is floored from the satellite's smaller range, so each of its cells starts
      // its fine range at zero or above.
      rough[static_cast<std::size_t>(k)] = static_cast<int64_t>(std::floor(smallest / kRoughUnit));
    }
    // The whole-ms part is rough >> 10 and the fraction is its low 10 bits. Example: 20000000 m is
    // 68313 units of 292.766 m, sent as 66 and then 729.
    for (int k = 0; k < n; ++k) bits.Put(static_cast<uint64_t>(rough[static_cast<std::size_t>(k)] >> 10), 8);
    for (int k = 0; k < n; ++k) bits.Put(static_cast<uint64_t>(rough[static_cast<std::size_t>(k)] & 1023), 10);
    // The cells in mask order, run by run.
    auto forCells = [&](auto&& write) {
      for (int k = 0; k < n; ++k) {
        for (int band = 0; band < kSignals; ++band) {
          if ((cellMask >> (k * kSignals + band) & 1u) != 0) {
            write(*sats[static_cast<std::size_t>(k)], band, static_cast<double>(rough[static_cast<std::size_t>(k)]) * kRoughUnit);
          }
        }
      }
    };
    auto phaseCycles = [](const EpochSatellite& s, int band, double roughRange) {
      const SignalObservation& o = s.band[static_cast<std::size_t>(band)];
      if (!o.Has(SignalObservation::kHasPhase)) return 0.0;
      const double lambda = kSpeedOfLight / CarrierFrequency(s.sat.system, static_cast<Band>(band), s.glonassChannel);
      const double cycles = o.phase - roughRange / lambda;
      // Removes whole multiples of 4096 cycles, so -10.25 cycles becomes 4085.75.
      return cycles - 4096.0 * std::floor(cycles / 4096.0);
    };
    forCells([&](const EpochSatellite& s, int band, double roughRange) {
      const double fine = s.band[static_cast<std::size_t>(band)].pseudorange - roughRange;
      bits.Put(static_cast<uint64_t>(std::clamp<long long>(std::llround(fine / 0.001), 0, 0xFFFFF)), 20);
    });
    forCells([&](const EpochSatellite& s, int band, double roughRange) {
      // Each cell calls LockSeconds once per epoch here, and this call is the only one that
      // updates since_.
      bits.Put(LockSeconds(s, band, now), 10);
      bits.Put(static_cast<uint64_t>(std::floor(phaseCycles(s, band, roughRange))) & 0xFFFu, 12);
    });
    forCells([&](const EpochSatellite& s, int band, double roughRange) {
      const double cycles = phaseCycles(s, band, roughRange);
      // The fractional cycle is sent in 1/1024 units and capped at 1023 to fit its 10 bits.
      bits.Put(static_cast<uint64_t>(std::min(1023.0, std::floor((cycles - std::floor(cycles)) * 1024.0))), 10);
    });
    forCells([&](const EpochSatellite& s, int band, double) {
      const SignalObservation& o = s.band[static_cast<std::size_t>(band)];
      const double cn0 = o.Has(SignalObservation::kHasSnr) ? o.snr : 0.0;
      bits.Put(static_cast<uint64_t>(std::clamp<long long>(std::llround(cn0 / 0.0625), 0, 1023)), 10);
    });
  }
  // Station block, level 2.
  bits.Put(0, 1);
  bits.Put(0, 3);
  bits.Put(0, 7);
  bits.Put(0, 3);
  for (double v : station.arp) bits.PutSigned(std::llround(v / 0.0001), 38);
  bits.Put(0, 2);  // height kind
  bits.Put(0, 6);
  // The antenna height is clamped to 0 .. 6.5535 m so its count of 0.0001 m fits the 16 bits.
  bits.Put(static_cast<uint64_t>(std::llround(std::clamp(station.antennaHeight, 0.0, 6.5535) / 0.0001)), 16);
  return AppendRtcm3Frame(frame, bits, out);
}

bool BaseQbnEncoder::EncodeBlock(const EpochRecord& epoch, const BaseStationInfo& station, std::string& out) {
  std::string epochFrame;
  if (!EncodeEpoch(epoch, station, epochFrame)) return false;
  kelp::DataBlock block;
  block.version = 1;
  block.kind = 11;
  block.dataType = 25;
  block.transform = 2;
  block.data.reserve(epochFrame.size());
  // The cast back to uint8_t makes the + 2 wrap, so byte 0xFF is sent as 0x01.
  for (char c : epochFrame) block.data.push_back(static_cast<uint8_t>(static_cast<uint8_t>(c) + 2u));
  std::array<uint8_t, kelp::kMaxKelpFrame> body{};
  const std::size_t n = kelp::EncodeDataBlock(block, body.data(), body.size());
  // A zero length from EncodeDataBlock is treated as failure, and out is then left unchanged.
  if (n == 0) return false;
  out += CorrectionBlock("QBN", std::string_view(reinterpret_cast<const char*>(body.data()), n));
  return true;
}

}  // namespace sim
