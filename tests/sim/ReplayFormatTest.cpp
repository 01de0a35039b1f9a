// The board simulator's MPC messages and navigation sentences, built from the
// real files and read back by the service's own decoders.
#include "sim/replay/BoardFormat.h"
#include "sim/replay/ReplayContent.h"

#include <bit>
#include <cmath>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "gnss/Measurement.h"
#include "gnss/NavRecords.h"
#include "tests/gnss/GnssTestSupport.h"
#include "tests/sim/SimTestData.h"

namespace sim {
namespace {

constexpr uint16_t kPlayWeek = 2400;  // 2026, GPS - UTC 18 s (15 s in the file)

// The real scenario moved to week 2400.
const Scenario& PlayedScenario() {
  // Built once. anchorWeeks is the gap in weeks between kPlayWeek and the file's first epoch, so
  // loading the same texts yields epochs in kPlayWeek. A load failure is recorded, and the
  // scenario is returned anyway.
  static const Scenario scenario = [] {
    ScenarioOptions options;
    options.anchorWeeks = kPlayWeek - test::RealScenario().FileEpoch(0).fileTime.m_week;
    Scenario s(options);
    const RinexResult r = s.LoadText(test::ObservationText(), test::NavigationText());
    EXPECT_TRUE(r.ok) << r.Describe();
    return s;
  }();
  return scenario;
}

// The record of file epoch i in the given pass of the loop, the file moved
// to `week` (0: at its own time).
EpochRecord Played(const Scenario& s, int32_t week, std::size_t i, int loop) {
  // Played time is the first epoch's seconds of week, in `week` or in the file's own week when
  // `week` is 0, plus loop·LoopLength plus i·Interval. For example, loop 2 and epoch 3 land at
  // first + 2·LoopLength + 3·Interval.
  const CGNSSTime first = s.FileEpoch(0).fileTime;
  const GpsTime at = GpsTime{week != 0 ? week : first.m_week, first.m_seconds}.Plus(
      loop * s.LoopLength() + static_cast<double>(i) * s.Interval());
  EpochRecord rec;
  // A failed lookup is recorded, and a default EpochRecord is returned.
  EXPECT_TRUE(s.EpochAt(ToServiceTime(at), rec));
  return rec;
}

template <class Record>
Record ParseSentence(const std::vector<uint8_t>& bytes) {
  Record r;
  EXPECT_EQ(Record::Length(), bytes.size());
  EXPECT_EQ(r.Parse(bytes.data(), bytes.size()), CGNSSStatusOk);
  EXPECT_EQ(bytes[bytes.size() - 2], '\r');
  EXPECT_EQ(bytes[bytes.size() - 1], '\n');
  return r;
}

template <class Sentence>
std::vector<uint8_t> Encoded(const Sentence& s, void (*encode)(const Sentence&, uint8_t*), std::size_t length) {
  std::vector<uint8_t> out(length);
  encode(s, out.data());
  return out;
}

// Raw bit patterns widened to 64 bits, for comparison with FieldAt. F32 first rounds the value to
// float, so the expectation matches a field stored in single precision.
uint64_t F32(double v) { return std::bit_cast<uint32_t>(static_cast<float>(v)); }
uint64_t F64(double v) { return std::bit_cast<uint64_t>(v); }

// Raw body values expected at byte offsets.
struct Field {
  std::size_t offset;
  uint64_t raw;
};

template <class Record>
void ExpectFields(const Record& r, std::initializer_list<Field> fields) {
  for (const Field& f : fields) EXPECT_EQ(r.FieldAt(f.offset), f.raw) << "body offset " << f.offset;
}

// Linear search of the record's satellites; returns null if the satellite is absent.
const EpochSatellite* FindRecordSatellite(const EpochRecord& rec, const SatId& sat) {
  for (int i = 0; i < rec.satelliteCount; ++i) {
    if (rec.satellites[static_cast<std::size_t>(i)].sat == sat) return &rec.satellites[static_cast<std::size_t>(i)];
  }
  return nullptr;
}

// Maps the service's satellite index back to a satellite. Indexes 0 to 63 are GPS with PRN
// index+1; 64 and above are GLONASS with slot index−63. For example, 0 gives G01, 64 gives R01 and
// 71 gives R08.
SatId SatOfIndex(uint8_t index) {
  return index >= 64 ? SatId{GnssSystem::Glonass, static_cast<uint8_t>(index - 63)}
                     : SatId{GnssSystem::Gps, static_cast<uint8_t>(index + 1)};
}

// ---- MPC ---------------------------------------------------------------------------

// Every epoch of a pass of the loop, every satellite: what the service decodes
// is the file's, on the played time line.
TEST(ReplayFormatTest, MpcOfEveryEpochDecodesToTheFile) {
  const Scenario& s = PlayedScenario();
  std::array<MpcMeasurement, kMaxRinexEpochSatellites> mpc{};
  std::size_t glonass = 0;
  std::size_t lossOfLock = 0;
  for (std::size_t i = 0; i < s.EpochCount(); ++i) {
    // Third pass of the loop (loop 2), shifted to kPlayWeek, so the looped time line is exercised
    // and not only the first pass.
    const EpochRecord rec = Played(s, kPlayWeek, i, 2);
    ASSERT_EQ(rec.leapSeconds, 18);
    // Sets the decoder's current time 0.3 s after the epoch, with the epoch's leap seconds, before
    // any message of that epoch is decoded.
    gnsstest::SetNow(rec.time.m_week, rec.time.m_seconds + 0.3, rec.leapSeconds);
    const std::size_t n = BuildMpcEpoch(s, rec, mpc);
    ASSERT_EQ(n, static_cast<std::size_t>(rec.satelliteCount)) << "epoch " << i;
    std::set<uint8_t> seen;
    for (std::size_t k = 0; k < n; ++k) {
      SCOPED_TRACE("epoch " + std::to_string(i) + " message " + std::to_string(k));
      uint8_t bytes[kMpcMessageLength];
      EncodeMpc(mpc[k], bytes);
      CGNSSMeasurement m;
      uint8_t tag = 0xFF;
      ASSERT_EQ(m.DecodeMPC(bytes, sizeof bytes, tag), CGNSSStatusOk);
      // Tags count down within an epoch: message k of n carries n−1−k. With n = 14, the first
      // message carries 13 and the last carries 0.
      EXPECT_EQ(tag, n - 1 - k);
      EXPECT_EQ(m.m_time.m_week, rec.time.m_week);
      EXPECT_DOUBLE_EQ(m.m_time.m_seconds, rec.time.m_seconds);
      // insert fails on a repeated index, so each satellite appears only once per epoch.
      EXPECT_TRUE(seen.insert(m.m_satIndex).second);
      const EpochSatellite* sat = FindRecordSatellite(rec, SatOfIndex(m.m_satIndex));
      ASSERT_NE(sat, nullptr);
      glonass += sat->sat.system == GnssSystem::Glonass ? 1 : 0;

      const SignalObservation& l1 = sat->band[0];
      const SignalObservation& l2 = sat->band[1];
      ASSERT_TRUE(m.IsCaComplete());
      // The decoded range is in seconds. Multiplied by the speed of light it must equal the file's
      // pseudorange to 1 µm.
      EXPECT_NEAR(m.m_signal[CGNSSSignalCA].range * SPEED_OF_LIGHT, l1.pseudorange, 1e-6);
      EXPECT_EQ(m.m_signal[CGNSSSignalCA].phase, l1.phase);
      EXPECT_EQ(m.m_signal[CGNSSSignalL1P].range, m.m_signal[CGNSSSignalCA].range);
      // L2 counts as complete exactly when the file has an L2 code.
      ASSERT_EQ(m.IsL2Complete(), l2.Has(SignalObservation::kHasCode));
      if (m.IsL2Complete()) {
        EXPECT_NEAR(m.m_signal[CGNSSSignalL2P].range * SPEED_OF_LIGHT, l2.pseudorange, 1e-6);
        EXPECT_EQ(m.m_signal[CGNSSSignalL2P].phase, l2.phase);
      }
      EXPECT_EQ(m.m_elevation, std::lround(sat->elevation));
      // remainder wraps the difference to ±180°, so 0.4° against 359.6° counts as 0.8° apart.
      EXPECT_LE(std::fabs(std::remainder(m.m_azimuth - sat->azimuth, 360.0)), 1.0);
      // A slip warning where the file marks a loss of lock, and at its start.
      EXPECT_EQ((m.m_signal[CGNSSSignalCA].warning & 0xC0) != 0,
                i == 0 || l1.Has(SignalObservation::kLossOfLock));
      // Counts only slips after the first epoch, so the test proves the data really contains
      // loss-of-lock flags.
      lossOfLock += i != 0 && l1.Has(SignalObservation::kLossOfLock) ? 1 : 0;
    }
  }
  // More GLONASS messages than epochs means GLONASS satellites show up on average in more than one
  // message per epoch.
  EXPECT_GT(glonass, s.EpochCount());
  EXPECT_GT(lossOfLock, 0u);
}

// The Doppler made from the phase agrees in sign and size with the rate of
// the code ranges (m/s over the carrier wavelength).
TEST(ReplayFormatTest, MpcDopplerFollowsTheRangeRate) {
  const Scenario& s = test::RealScenario();
  std::array<MpcMeasurement, kMaxRinexEpochSatellites> mpc{};
  const std::size_t i = 100;
  const EpochRecord& rec = s.FileEpoch(i);
  const std::size_t n = BuildMpcEpoch(s, rec, mpc);
  ASSERT_EQ(n, static_cast<std::size_t>(rec.satelliteCount));
  for (std::size_t k = 0; k < n; ++k) {
    const SatId sat = rec.satellites[k].sat;
    const EpochSatellite* before = FindRecordSatellite(s.FileEpoch(i - 2), sat);
    const EpochSatellite* after = FindRecordSatellite(s.FileEpoch(i + 2), sat);
    if (before == nullptr || after == nullptr) continue;
    for (int band : {0, 1}) {
      if (!before->band[band].Has(SignalObservation::kHasCode) || !after->band[band].Has(SignalObservation::kHasCode)) {
        continue;
      }
      // Central difference between epochs i−2 and i+2, divided by 4.0, the four epoch steps
      // between them.
      const double rangeRate = (after->band[band].pseudorange - before->band[band].pseudorange) / 4.0;
      const double lambda = SPEED_OF_LIGHT / CarrierFrequency(sat.system, static_cast<Band>(band),
                                                               rec.satellites[k].glonassChannel);
      const double doppler = mpc[k].block[band == 0 ? kMpcCa : kMpcL2p].doppler;
      // Doppler is positive while the range shrinks, so −doppler·λ must match the range rate
      // within 2 m/s.
      EXPECT_NEAR(-doppler * lambda, rangeRate, 2.0) << "satellite " << int{sat.number} << " band " << band;
    }
  }
}

// The byte forms the real data does not reach: an SBAS number, a negative
// smoothing, an empty block, an azimuth next to 360 and a GLONASS time tag
// before the week's start.
TEST(ReplayFormatTest, MpcEdgesOfTheByteForm) {
  gnsstest::SetNow(kPlayWeek, 10.0, 18.0);
  MpcMeasurement m;
  m.tagSeconds = 10.0;
  m.satellite = 120;
  m.azimuth = 359.4;
  m.elevation = -2.0;
  // A CA block with negative smoothing −1.5, smoothing count 7 and Doppler −1234.5678, the values
  // the decoder is checked for below.
  m.block[kMpcCa] = {0x40, 22, 5, 44, 0, -1234.5, 0.07, -1234.5678, -1.5, 7};
  m.block[kMpcL1p] = {0x11, 0, 9, 9, 9, 1.0, 1.0, 1.0, 1.0, 1};  // empty: only warning and goodness go out
  uint8_t bytes[kMpcMessageLength];
  EncodeMpc(m, bytes);
  // The body follows an 11-byte header. Header bytes 11 and 12 carry the time tag, as
  // MpcTimeTagsCountFiftyMilliseconds reads them.
  const uint8_t* body = bytes + 11;
  EXPECT_EQ(body[3], 33);  // SBAS 120
  EXPECT_EQ(body[4], 0);   // elevation clamped
  EXPECT_EQ(body[5], 0);   // 359.4 / 2 rounds to 180: 0
  EXPECT_EQ(body[36], 0x11);
  // Every byte after the L1P warning and goodness, up to 94, stays zero, which is why the decoder
  // reports neither L1P nor L2 complete.
  for (int b = 38; b < 94; ++b) EXPECT_EQ(body[b], 0) << "byte " << b;
  // Smoothing of −1.5 m goes out as count 7, a sign bit and 150 cm.
  EXPECT_EQ(body[32], 0x07);  // smoothing count, sign bit, 150 cm
  EXPECT_EQ(body[33], 0x80);
  EXPECT_EQ(body[35], 150);

  CGNSSMeasurement d;
  uint8_t tag = 0;
  ASSERT_EQ(d.DecodeMPC(bytes, sizeof bytes, tag), CGNSSStatusOk);
  // SBAS satellite 120 decodes as satellite index 32.
  EXPECT_EQ(d.m_satIndex, 32);
  EXPECT_FLOAT_EQ(d.m_signal[CGNSSSignalCA].smoothing, -1.5f);
  EXPECT_EQ(d.m_signal[CGNSSSignalCA].smoothingCount, 7);
  EXPECT_NEAR(d.m_signal[CGNSSSignalCA].doppler, -1234.5678, 1e-4);
  EXPECT_FALSE(d.IsL1pComplete());
  EXPECT_FALSE(d.IsL2Complete());

  // GLONASS, UTC tag 3 s before the week's start: the service adds the leap
  // seconds back and lands 15 s into the week.
  m.satellite = 65;
  m.tagSeconds = -3.0;
  EncodeMpc(m, bytes);
  ASSERT_EQ(d.DecodeMPC(bytes, sizeof bytes, tag), CGNSSStatusOk);
  // Satellite 65 decodes as index 64, which SatOfIndex maps to R01.
  EXPECT_EQ(d.m_satIndex, 64);
  EXPECT_EQ(d.m_time.m_week, kPlayWeek);
  // −3 s plus 18 leap seconds gives 15 s into kPlayWeek.
  EXPECT_DOUBLE_EQ(d.m_time.m_seconds, 15.0);
}

// The time tag is the time of week modulo 1800 s in 50 ms units, exact for
// every epoch of a 20 Hz board: x.95 s is never x+1.00 s.
TEST(ReplayFormatTest, MpcTimeTagsCountFiftyMilliseconds) {
  // Worked cases: 3612.35 mod 1800 = 12.35, giving 247; 604800 is a multiple of 1800, so 604799.95
  // gives 35999; −3 wraps to 1797, giving 35940. 12.95/0.05 is not exact in binary, so the encoder
  // must round to get 259 rather than truncate to 258.
  const struct {
    double seconds;
    uint32_t tag;
  } cases[] = {
      {12.0, 240}, {12.05, 241}, {12.1, 242}, {12.95, 259}, {13.0, 260}, {1799.95, 35999}, {1800.0, 0},
      {3612.35, 247}, {604799.95, 35999}, {-3.0, 35940},
  };
  for (const auto& c : cases) {
    MpcMeasurement m;
    m.tagSeconds = c.seconds;
    m.satellite = 5;
    uint8_t bytes[kMpcMessageLength];
    EncodeMpc(m, bytes);
    // The 16-bit tag is read big-endian from header bytes 11 and 12.
    EXPECT_EQ(uint32_t{bytes[11]} << 8 | bytes[12], c.tag) << c.seconds;
  }
}

// ---- navigation sentences ----------------------------------------------------------

struct PlayedEphemerides {
  EpochRecord rec;
  GpsTime sent;
  std::vector<GpsEphemeris> gps;
  std::vector<GlonassEphemeris> glonass;
};

// Every ephemeris of the file moved to the played time of an epoch.
PlayedEphemerides Moved(const Scenario& s, int32_t week, std::size_t i, int loop) {
  // Shifts each GPS ephemeris by the epoch's shift relative to its file time, and each GLONASS
  // ephemeris by the shift alone.
  PlayedEphemerides p;
  p.rec = Played(s, week, i, loop);
  p.sent = FromServiceTime(p.rec.time);
  const GpsTime fileTime = FromServiceTime(p.rec.fileTime);
  for (const GpsEphemeris& e : s.Ephemerides().Gps()) p.gps.push_back(ShiftGpsEphemeris(e, fileTime, p.rec.shift));
  for (const GlonassEphemeris& e : s.Ephemerides().Glonass()) p.glonass.push_back(ShiftGlonassEphemeris(e, p.rec.shift));
  return p;
}

TEST(ReplayFormatTest, GpsEphemerisAndAlmanacRoundTrip) {
  const PlayedEphemerides p = Moved(PlayedScenario(), kPlayWeek, 40, 1);
  ASSERT_EQ(p.gps.size(), 15u);
  for (const GpsEphemeris& e : p.gps) {
    SCOPED_TRACE("G" + std::to_string(e.prn));
    const auto snv =
        ParseSentence<CGNSSRecordSNV>(Encoded(SnvFromEphemeris(e, p.sent), &EncodeSnv, kSnvLength));
    EXPECT_EQ(snv.m_recordType, CGNSSRecordTypeSNV);
    EXPECT_EQ(snv.m_satIndex, e.prn - 1);
    EXPECT_EQ(snv.m_time.m_week, kPlayWeek);
    // The SNV time carries only the whole seconds of the send time.
    EXPECT_DOUBLE_EQ(snv.m_time.m_seconds, std::floor(p.sent.seconds));
    EXPECT_EQ(snv.GetIssueWord(), static_cast<uint32_t>(e.iode));
    EXPECT_EQ(snv.GetReferenceTime(), static_cast<uint32_t>(e.toe));
    // The reference time is within the service's age limit of the played time.
    EXPECT_LT(std::fabs(WrapWeekDifference(e.toe, p.sent.seconds)), 7200.0);
    // Angles go out in semicircles, that is radians divided by π; for example, m0 = π/2 is sent as
    // 0.5.
    ExpectFields(snv, {{6, F32(e.tgd)},
                       {10, static_cast<uint64_t>(e.iodc)},
                       {14, static_cast<uint64_t>(e.toc.seconds)},
                       {18, F32(e.af2)},
                       {22, F32(e.af1)},
                       {26, F32(e.af0)},
                       {34, F32(e.deltaN / kPi)},
                       {38, F64(e.m0 / kPi)},
                       {46, F64(e.e)},
                       {54, F64(e.sqrtA)},
                       {66, F32(e.cic)},
                       {78, F32(e.crs)},
                       {86, F32(e.cus)},
                       {90, F64(e.omega0 / kPi)},
                       {98, F64(e.omega / kPi)},
                       {106, F64(e.i0 / kPi)},
                       {114, F32(e.omegaDot / kPi)},
                       {118, F32(e.idot / kPi)},
                       {124, static_cast<uint64_t>(e.health)},
                       {129, 0}});  // the satellite byte goes to the satellite index

    const auto sal =
        ParseSentence<CGNSSRecordSAL>(Encoded(SalFromEphemeris(e, p.sent), &EncodeSal, kSalLength));
    EXPECT_EQ(sal.m_recordType, CGNSSRecordTypeSAL);
    EXPECT_EQ(sal.m_satIndex, e.prn - 1);
    EXPECT_EQ(sal.m_time.m_week, kPlayWeek);
    ExpectFields(sal, {{4, F32(e.e)},
                       {8, static_cast<uint64_t>(e.toe)},
                       {20, F64(e.sqrtA)},
                       {28, F64(e.omega0 / kPi)},
                       {44, F64(e.m0 / kPi)},
                       {52, F32(e.af0)},
                       {60, static_cast<uint64_t>(e.week)}});
  }
}

// R08's ephemeris of 2009-11-27 23:15:00 UTC, at the file's own time: the
// GLONASS day has begun (02:15 Moscow time) and is day 698 of 2008-2011.
TEST(ReplayFormatTest, GlonassEphemerisAtTheFileTime) {
  // Week 0, epoch 0 and loop 0 leave the scenario at the file's own time with no shift.
  const PlayedEphemerides p = Moved(test::RealScenario(), 0, 0, 0);
  const GlonassEphemeris* r08 = nullptr;
  for (const GlonassEphemeris& e : p.glonass) {
    // Picks R08's ephemeris whose toe falls in the file's first week.
    if (e.slot == 8 && e.toe.week == test::RealScenario().FileEpoch(0).fileTime.m_week) r08 = &e;
  }
  ASSERT_NE(r08, nullptr);
  const auto sng = ParseSentence<CGNSSRecordSNG>(Encoded(SngFromEphemeris(*r08, 15), &EncodeSng, kSngLength));
  EXPECT_EQ(sng.m_satIndex, 64 + 8 - 1);
  // tb of 8100 s is 2 h 15 min into the GLONASS day; 698 is the expected day number.
  ExpectFields(sng, {{0, 8100}, {4, 698}});
  EXPECT_EQ(sng.GetFrequencyNumber(), 6);
}

// Every GLONASS ephemeris in week 2400: fields, negative frequency numbers,
// and almanac elements that give back the ephemeris' position at tb.
TEST(ReplayFormatTest, GlonassEphemerisAndAlmanacRoundTrip) {
  const PlayedEphemerides p = Moved(PlayedScenario(), kPlayWeek, 10, 3);
  ASSERT_EQ(p.glonass.size(), 7u);
  std::set<int> channels;
  for (const GlonassEphemeris& e : p.glonass) {
    SCOPED_TRACE("R" + std::to_string(e.slot));
    const auto sng = ParseSentence<CGNSSRecordSNG>(Encoded(SngFromEphemeris(e, 18), &EncodeSng, kSngLength));
    EXPECT_EQ(sng.m_recordType, CGNSSRecordTypeSNG);
    EXPECT_EQ(sng.m_satIndex, 63 + e.slot);
    EXPECT_EQ(sng.GetFrequencyNumber(), e.frequencyNumber);
    // Position, velocity and acceleration go out in kilometres; the encoder converts from metres.
    ExpectFields(sng, {{10, F32(e.minusTauN)},
                       {14, F32(e.gammaN)},
                       {18, F64(e.position[0] / 1000.0)},
                       {26, F64(e.position[1] / 1000.0)},
                       {34, F64(e.position[2] / 1000.0)},
                       {42, F32(e.velocity[0] / 1000.0)},
                       {62, F32(e.acceleration[2] / 1000.0)},
                       {75, static_cast<uint64_t>(e.health)}});
    channels.insert(sng.GetFrequencyNumber());

    const auto sag = ParseSentence<CGNSSRecordSAG>(Encoded(SagFromEphemeris(e, 18), &EncodeSag, kSagLength));
    EXPECT_EQ(sag.m_recordType, CGNSSRecordTypeSAG);
    EXPECT_EQ(sag.m_satIndex, 63 + e.slot);
    EXPECT_EQ(sag.GetFrequencyNumber(), e.frequencyNumber);
    // Reinterprets a 32-bit almanac field as a float.
    const auto real = [&](std::size_t offset) { return static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(sag.FieldAt(offset)))); };

    // Two-body orbit from the almanac's node, propagated to tb.
    const double tb = static_cast<double>(sng.FieldAt(0));
    const double e0 = real(6);
    // Inclination is the nominal 63° plus the almanac's correction, both in semicircles, then
    // multiplied by π.
    const double inc = (63.0 / 180.0 + real(10)) * kPi;
    const double perigee = real(14) * kPi;
    const double lambda = real(22) * kPi;
    const double tLambda = real(26);
    const double period = 43200.0 + real(30);
    // The period is 43200 s plus the almanac's correction and must be near 40544 s.
    EXPECT_NEAR(period, 40544.0, 30.0);  // 11 h 15 min 44 s
    const double n = 2.0 * kPi / period;
    // Semi-major axis from Kepler's third law: a = (GM/n²)^(1/3).
    const double a = std::cbrt(kGmGlonass / (n * n));
    // Converts a true anomaly to a mean anomaly through the eccentric anomaly.
    const auto mean = [&](double nu) {
      const double ea = 2.0 * std::atan(std::sqrt((1 - e0) / (1 + e0)) * std::tan(nu / 2));
      return ea - e0 * std::sin(ea);
    };
    const double dt = tb - tLambda;
    // At tLambda the satellite is at its ascending node, so its true anomaly there is −perigee.
    // The mean anomaly at tb adds n·dt to that.
    const double meanAnomaly = mean(-perigee) + n * dt;
    double ea = meanAnomaly;
    // Fixed-point iteration of Kepler's equation, which converges quickly for a small
    // eccentricity.
    for (int k = 0; k < 20; ++k) ea = meanAnomaly + e0 * std::sin(ea);
    const double nu = 2.0 * std::atan(std::sqrt((1 + e0) / (1 - e0)) * std::tan(ea / 2));
    const double u = nu + perigee;
    const double r = a * (1 - e0 * std::cos(ea));
    // The node longitude falls at Earth's rotation rate. The model has no other perturbation,
    // which is why the position only needs to agree within 1 km.
    const double node = lambda - kOmegaEarthGlonass * dt;
    const Vec3 position = {r * (std::cos(u) * std::cos(node) - std::sin(u) * std::cos(inc) * std::sin(node)),
                           r * (std::cos(u) * std::sin(node) + std::sin(u) * std::cos(inc) * std::cos(node)),
                           r * std::sin(u) * std::sin(inc)};
    EXPECT_LT(Norm(Minus(position, e.position)), 1000.0);
  }
  // The set must hold both −7 and −2, so negative frequency numbers survive the round trip.
  EXPECT_TRUE(channels.count(-7) == 1 && channels.count(-2) == 1);
}

TEST(ReplayFormatTest, SbasAndIonosphereRoundTrip) {
  // Day 3 of the week plus 1000.4 s; the fractional part is dropped from the sentence time.
  const GpsTime sent{kPlayWeek, 3 * 86400.0 + 1000.4};
  const SbasSatellite mtsat{129, 140.0};
  const auto snw = ParseSentence<CGNSSRecordSNW>(Encoded(SnwForGeostationary(mtsat, sent), &EncodeSnw, kSnwLength));
  // SBAS PRN 129 becomes index 41 (129 − 88).
  EXPECT_EQ(snw.m_satIndex, 129 - 88);
  // SNW carries the week modulo 256.
  EXPECT_EQ(snw.m_time.m_week, kPlayWeek % 256);
  EXPECT_DOUBLE_EQ(snw.m_time.m_seconds, 3 * 86400.0 + 1000.0);
  const double x = std::bit_cast<double>(snw.FieldAt(6));
  const double y = std::bit_cast<double>(snw.FieldAt(14));
  // x and y must place the satellite at 140° longitude on the geostationary radius of 42164.17 km.
  EXPECT_NEAR(std::atan2(y, x) * kDegPerRad, 140.0, 1e-9);
  EXPECT_NEAR(std::hypot(x, y), 42164.17e3, 1.0);
  ExpectFields(snw, {{0, 960 / 120}, {2, 960}, {22, F64(0.0)}});

  const auto saw = ParseSentence<CGNSSRecordSAW>(Encoded(SawForGeostationary(mtsat, sent), &EncodeSaw, kSawLength));
  EXPECT_EQ(saw.m_satIndex, 129 - 88);
  ExpectFields(saw, {{2, F32(42164.17e3 * std::cos(140.0 / kDegPerRad))}, {26, 900}});

  // Default Klobuchar parameters; their first alpha and last beta words are checked in raw form.
  const KlobucharParameters iono;
  const auto ion = ParseSentence<CGNSSRecordION>(Encoded(IonAt(sent, 18, iono), &EncodeIon, kIonLength));
  EXPECT_EQ(ion.GetLeapSeconds(), 18);
  EXPECT_EQ(ion.m_time.m_week, kPlayWeek);
  ExpectFields(ion, {{0, std::bit_cast<uint32_t>(iono.alpha[0])}, {28, std::bit_cast<uint32_t>(iono.beta[3])}, {48, 258048}, {52, kPlayWeek}, {60, 18}});
}

}  // namespace
}  // namespace sim
