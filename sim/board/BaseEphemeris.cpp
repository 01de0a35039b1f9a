/*
 * Packs a GPS or GLONASS broadcast ephemeris into one RTCM 3 frame. A BitWriter fills the frame
 * buffer field by field in message order, and Scale turns each physical value into an integer
 * count of its field's unit. AppendRtcm3Frame then completes the frame and appends it to out. The
 * GLONASS path also derives its Moscow-time values (tk, tb, the day number and the four-year
 * interval) from GPS-based times.
 */
#include "sim/board/BaseEphemeris.h"

#include <cmath>

#include "sim/board/BaseBitWriter.h"
#include "sim/kelp/KelpEncoder.h"

namespace sim {
namespace {

constexpr double kEphemerisMoscowOffset = 10800.0;      // s, UTC + 3 h
constexpr int64_t kDaysGpsStartTo1996 = 5839;  // 1980-01-06 to 1996-01-01

// Rounds to the nearest count of `unit`: for example, 3.3 with a unit of 2^-5 gives round(105.6) =
// 106.
int64_t Scale(double value, double unit) { return static_cast<int64_t>(std::llround(value / unit)); }

}  // namespace

bool EncodeGpsEphemeris(const GpsEphemeris& eph, std::string& out) {
  const auto semicircles = [](double radians) { return radians / kPi; };
  uint8_t frame[kRtcm3MaxFrame];
  // The field writer starts 3 bytes into the frame buffer and stops 3 bytes before its end;
  // AppendRtcm3Frame is given the same buffer and writer.
  BitWriter bits(frame + 3, kRtcm3MaxFrame - 6);
  bits.Put(1019, 12);
  bits.Put(eph.prn, 6);
  bits.Put(static_cast<uint64_t>(eph.week) % 1024u, 10);
  bits.Put(kelp::UraIndex(eph.accuracy), 4);
  bits.Put(static_cast<uint64_t>(eph.codesOnL2) & 3u, 2);
  bits.PutSigned(Scale(semicircles(eph.idot), 0x1p-43), 14);
  bits.Put(static_cast<uint64_t>(eph.iode) & 0xFFu, 8);
  bits.Put(static_cast<uint64_t>(Scale(eph.toc.seconds, 16.0)), 16);
  bits.PutSigned(Scale(eph.af2, 0x1p-55), 8);
  bits.PutSigned(Scale(eph.af1, 0x1p-43), 16);
  bits.PutSigned(Scale(eph.af0, 0x1p-31), 22);
  bits.Put(static_cast<uint64_t>(eph.iodc) & 0x3FFu, 10);
  bits.PutSigned(Scale(eph.crs, 0x1p-5), 16);
  bits.PutSigned(Scale(semicircles(eph.deltaN), 0x1p-43), 16);
  bits.PutSigned(Scale(semicircles(eph.m0), 0x1p-31), 32);
  bits.PutSigned(Scale(eph.cuc, 0x1p-29), 16);
  bits.Put(static_cast<uint64_t>(Scale(eph.e, 0x1p-33)), 32);
  bits.PutSigned(Scale(eph.cus, 0x1p-29), 16);
  bits.Put(static_cast<uint64_t>(Scale(eph.sqrtA, 0x1p-19)), 32);
  bits.Put(static_cast<uint64_t>(Scale(eph.toe, 16.0)), 16);
  bits.PutSigned(Scale(eph.cic, 0x1p-29), 16);
  bits.PutSigned(Scale(semicircles(eph.omega0), 0x1p-31), 32);
  bits.PutSigned(Scale(eph.cis, 0x1p-29), 16);
  bits.PutSigned(Scale(semicircles(eph.i0), 0x1p-31), 32);
  bits.PutSigned(Scale(eph.crc, 0x1p-5), 16);
  bits.PutSigned(Scale(semicircles(eph.omega), 0x1p-31), 32);
  bits.PutSigned(Scale(semicircles(eph.omegaDot), 0x1p-43), 24);
  bits.PutSigned(Scale(eph.tgd, 0x1p-31), 8);
  bits.Put(static_cast<uint64_t>(eph.health) & 0x3Fu, 6);
  bits.Put(eph.l2pDataFlag != 0.0 ? 1 : 0, 1);
  bits.Put(eph.fitInterval > 4.0 ? 1 : 0, 1);
  return AppendRtcm3Frame(frame, bits, out);
}

bool EncodeGlonassEphemeris(const GlonassEphemeris& eph, std::string& out) {
  // The frequency number is sent plus 7 in 5 bits, so only -7 .. 24 (0 .. 31 on the wire) fits;
  // anything else returns false before a bit is written.
  if (eph.frequencyNumber < -7 || eph.frequencyNumber > 24) return false;
  uint8_t frame[kRtcm3MaxFrame];
  BitWriter bits(frame + 3, kRtcm3MaxFrame - 6);
  bits.Put(1020, 12);
  bits.Put(eph.slot, 6);
  bits.Put(static_cast<uint64_t>(eph.frequencyNumber + 7), 5);
  bits.Put(0, 1);  // almanac health
  bits.Put(0, 1);  // almanac health availability
  bits.Put(0, 2);  // P1
  // The inner fmod is negative for a negative shifted frame time, so adding a day and taking fmod
  // again puts tk in 0 .. 86400 s.
  const double tk = std::fmod(std::fmod(eph.frameTime + kEphemerisMoscowOffset, kSecondsPerDay) + kSecondsPerDay, kSecondsPerDay);
  // Example: tk = 4400 s gives 146 half-minutes, sent as hour 146 / 120 = 1, minute 73 % 60 = 13
  // and half-minute bit 0, that is 1 h 13 min 0 s; the 20 s below a half minute are dropped.
  const auto tkHalfMinutes = static_cast<uint64_t>(tk / 30.0);
  bits.Put(tkHalfMinutes / 120, 5);
  bits.Put(tkHalfMinutes / 2 % 60, 6);
  bits.Put(tkHalfMinutes % 2, 1);
  bits.Put(eph.health != 0.0 ? 1 : 0, 1);  // Bn, its first bit
  bits.Put(0, 1);                          // P2
  // tb and the date on the Moscow time line.
  const double moscow = static_cast<double>(eph.toe.week) * 604800.0 + eph.toe.seconds - eph.leapSeconds + kEphemerisMoscowOffset;
  // Using floor rather than fmod keeps tb in 0 .. 86400 s even for a moscow value below zero.
  const double tb = moscow - std::floor(moscow / kSecondsPerDay) * kSecondsPerDay;
  // tb is counted in 15-minute steps; the modulo 96 turns a tb that rounds up to 86400 s into 0.
  bits.Put(static_cast<uint64_t>(std::llround(tb / 900.0)) % 96u, 7);
  for (int axis = 0; axis < 3; ++axis) {
    const auto a = static_cast<std::size_t>(axis);
    // Metres are turned into km before scaling, so a velocity of 1500 m/s becomes 1.5 / 2^-20 =
    // 1572864 in sign-magnitude.
    bits.PutSignMagnitude(Scale(eph.velocity[a] / 1000.0, 0x1p-20), 24);
    bits.PutSignMagnitude(Scale(eph.position[a] / 1000.0, 0x1p-11), 27);
    bits.PutSignMagnitude(Scale(eph.acceleration[a] / 1000.0, 0x1p-30), 5);
  }
  bits.Put(0, 1);  // P3
  bits.PutSignMagnitude(Scale(eph.gammaN, 0x1p-40), 11);
  bits.Put(0, 2);  // P
  bits.Put(0, 1);  // ln, third string
  bits.PutSignMagnitude(Scale(-eph.minusTauN, 0x1p-30), 22);
  bits.PutSignMagnitude(0, 5);  // delta tau_n
  bits.Put(static_cast<uint64_t>(std::clamp(eph.ageDays, 0.0, 31.0)), 5);  // En
  bits.Put(0, 1);  // P4
  bits.Put(0, 4);  // FT
  // days counts from the day that kDaysGpsStartTo1996 reaches after the GPS start. NT is the
  // 1-based day within a 1461-day block and N4 is the 1-based block. Example: days = 1471 gives NT
  // = 11 and N4 = 2. A date before that start gives NT = 1 and N4 = 0.
  const auto days = static_cast<int64_t>(std::floor(moscow / kSecondsPerDay)) - kDaysGpsStartTo1996;
  const int64_t inFour = days >= 0 ? days % 1461 : 0;
  const int64_t fourYears = days >= 0 ? days / 1461 + 1 : 0;
  bits.Put(static_cast<uint64_t>(inFour + 1), 11);  // NT
  bits.Put(1, 2);                                    // M: GLONASS-M
  bits.Put(0, 1);                                    // additional data
  bits.Put(0, 11);                                   // NA
  bits.PutSignMagnitude(0, 32);                      // tau_c
  bits.Put(static_cast<uint64_t>(fourYears) & 0x1Fu, 5);  // N4
  bits.PutSignMagnitude(0, 22);                      // tau_GPS
  bits.Put(0, 1);                                    // ln, fifth string
  bits.Put(0, 7);
  return AppendRtcm3Frame(frame, bits, out);
}

}  // namespace sim
