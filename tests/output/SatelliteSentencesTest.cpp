// Golden satellite and accuracy sentences (GSA, GSV, GST, GRS). Each fixture
// is a decoded KELP PVT message taken by the real epoch intake into a store,
// so that the mapping of the board's satellite view, residual list and
// accuracy words is tested with the sentences. The expected sentences are
// written from the sentence layouts, their checksums computed apart from the
// code under test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "output/SatelliteSentences.h"
#include "tests/output/PvtMessageBuilder.h"
#include "tests/output/SentenceFixture.h"

namespace {

using outputtest::kStationX;
using outputtest::kStationY;
using outputtest::kStationZ;
using outputtest::kSecondsInHour;
using outputtest::kWeek;

// View codes of the board: 0 GPS, 1 SBAS (1 = satellite 120), 2 GLONASS,
// 3 Galileo.
enum View : uint8_t { kGpsView = 0, kSbasView = 1, kGlonassView = 2, kGalileoView = 3 };
// kNoEl and kNoAz mark an unknown elevation and azimuth: in the GSV golden, satellite 07 with
// kNoEl comes out as "07,,123,45", an empty elevation field.
constexpr int8_t kNoEl = 127;
constexpr uint16_t kNoAz = 510;
// Only kUsed satellites enter GSA, while kTracked ones still appear in GSV: three tracked
// satellites give an empty GSA list, and nine tracked ones fill three GSV messages.
constexpr uint8_t kUsed = 1, kTracked = 16;

// SatelliteMessage copies each entry into the message with one cell of signal 2, and that cell
// carries snr.
struct ViewSat {
  uint8_t view;
  uint8_t number;  // within the view
  int8_t el;
  uint16_t az;
  uint8_t status;
  uint8_t snr;
};
// GRS matches an entry to a used satellite on both code2 and code6, so GLONASS 1 and GPS 1 are
// kept apart, and a GPS number with no satellite in view is dropped.
struct Residual {
  uint8_t code2;  // 0 GPS, 1 GLONASS
  uint8_t code6;
  float value;
};

// The default mode 1 gives a valid position, and mode 0 makes GRS send nothing. fixDimension 0
// gives the GSA fix field "3", 1 gives "2", and 7 gives "1". A nonzero glonassUsed turns the GST
// talker into GN.
struct SatelliteFixture {
  uint8_t mode = 1;
  uint8_t fixDimension = 0;
  uint8_t glonassUsed = 0;
  std::vector<ViewSat> sats;
  std::vector<Residual> residuals;
  // Scale, north, east, up factors and correlation; scale 1048.575: none.
  double accuracy[5] = {1048.575, 0, 0, 0, 0};
};

// Satellite i gets elevation 10+i, azimuth 20·i and SNR 30+i, so satellite 3 reads "03,13,060,33"
// in GSV.
std::vector<ViewSat> Gps(uint8_t count, uint8_t status = kUsed) {
  std::vector<ViewSat> out;
  for (uint8_t i = 1; i <= count; ++i) {
    out.push_back({kGpsView, i, static_cast<int8_t>(10 + i), static_cast<uint16_t>(20 * i), status,
                   static_cast<uint8_t>(30 + i)});
  }
  return out;
}

// One cell (signal 2) per satellite.
std::unique_ptr<CGNSSMsg4095Record> SatelliteMessage(const SatelliteFixture& f) {
  outputtest::PvtMessageSpec spec;
  spec.code6c = 12;
  // The 1.8 and 0.9 here come out in GSA as "1.8,0.9,1.6"; the 1.6 matches sqrt(1.8² − 0.9²) ≈
  // 1.56 rounded.
  spec.b1 = {f.mode, 1, f.glonassUsed, 0, f.fixDimension, 0, 0, 1023, 0, 1.8, 0.9, kStationX, kStationY, kStationZ};
  spec.b2 = {f.accuracy[0], f.accuracy[1], f.accuracy[2], f.accuracy[3], f.accuracy[4], 0.0, 0.0};
  spec.week = kWeek;
  // Each residual is passed on with 0.0f as its fourth value.
  for (const Residual& r : f.residuals) spec.residuals.push_back({r.code2, r.code6, r.value, 0.0f});
  spec.signals = {2};
  for (const ViewSat& s : f.sats) spec.sats.push_back({s.view, s.number, s.el, s.az, s.status, 4, {{2, s.snr}}});
  // The epoch lies kSecondsInHour into the fixture's hour, and with the fixture's 18 s offset GST
  // and GRS print it as 123438.00.
  return outputtest::PvtMessage(spec, kSecondsInHour);
}

class SatelliteSentencesTest : public outputtest::SentenceFixture {
 protected:
  std::string Emit(const SatelliteFixture& f, uint32_t kind) {
    // The reset keeps residuals of one golden's epoch from reaching the next;
    // GrsReadsOnlyItsEpochsResiduals shows that a slot keeps old entries.
    store->Reset();
    TakePvt(*SatelliteMessage(f));
    return EmitKind(kind);
  }
};

struct SatelliteGolden {
  const char* legend;
  SatelliteFixture fixture;
  uint32_t kind;
  const char* expected;
};

// A captureless lambda converts to this function pointer, so each golden changes a default fixture
// in place.
SatelliteFixture SatelliteWith(void (*change)(SatelliteFixture&)) {
  SatelliteFixture f;
  change(f);
  return f;
}

const SatelliteGolden kSatelliteGoldens[] = {
    {"GSA with 14 used GPS satellites shows the first 12", SatelliteWith([](SatelliteFixture& f) { f.sats = Gps(14); }), kOutGsa,
     "$GPGSA,A,3,01,02,03,04,05,06,07,08,09,10,11,12,1.8,0.9,1.6*36\r\n"},
    {"GSA with 5: SBAS 124 as 37, then seven empty fields",
     SatelliteWith([](SatelliteFixture& f) {
       f.sats = Gps(4);
       // SBAS number 5 is satellite 124 (the view base is 120), which GSA writes as 37. The
       // tracked GPS 20 that follows is left out, so seven list fields stay empty.
       f.sats.push_back({kSbasView, 5, 40, 200, kUsed, 38});
       f.sats.push_back({kGpsView, 20, 40, 200, kTracked, 38});
     }),
     kOutGsa, "$GPGSA,A,3,01,02,03,04,37,,,,,,,,1.8,0.9,1.6*35\r\n"},
    {"GSA with GPS and GLONASS: two GNGSA",
     SatelliteWith([](SatelliteFixture& f) {
       f.sats = Gps(2);
       // GLONASS numbers 1 and 2 appear as 65 and 66. With two systems used, each system gets its
       // own GNGSA.
       f.sats.push_back({kGlonassView, 1, 30, 100, kUsed, 40});
       f.sats.push_back({kGlonassView, 2, 30, 100, kUsed, 40});
     }),
     kOutGsa,
     "$GNGSA,A,3,01,02,,,,,,,,,,,1.8,0.9,1.6*28\r\n$GNGSA,A,3,65,66,,,,,,,,,,,1.8,0.9,1.6*28\r\n"},
    {"GSA without a used satellite or a fix dimension",
     SatelliteWith([](SatelliteFixture& f) { f.fixDimension = 7; f.sats = Gps(3, kTracked); }),
     kOutGsa, "$GPGSA,A,1,,,,,,,,,,,,,1.8,0.9,1.6*37\r\n"},
    {"GSA Galileo only, 2-D", SatelliteWith([](SatelliteFixture& f) {
       // A fix dimension of 1 gives the "2" fix field, and Galileo alone gives the GA talker.
       f.fixDimension = 1;
       f.sats = {{kGalileoView, 5, 40, 100, kUsed, 44}};
     }),
     kOutGsa, "$GAGSA,A,2,05,,,,,,,,,,,,1.8,0.9,1.6*20\r\n"},
    {"GSV with 9 GPS satellites: three messages", SatelliteWith([](SatelliteFixture& f) { f.sats = Gps(9, kTracked); }), kOutGsv,
     "$GPGSV,3,1,09,01,11,020,31,02,12,040,32,03,13,060,33,04,14,080,34*7E\r\n"
     "$GPGSV,3,2,09,05,15,100,35,06,16,120,36,07,17,140,37,08,18,160,38*7D\r\n"
     "$GPGSV,3,3,09,09,19,180,39*42\r\n"},
    {"GSV with 20 GPS satellites shows 16 in four messages",
     SatelliteWith([](SatelliteFixture& f) {
       f.sats = Gps(20);
       // An azimuth of 10·number keeps every field within three digits. Only the first 16 of the
       // 20 satellites are sent, and the header counts 16.
       for (ViewSat& s : f.sats) s.az = static_cast<uint16_t>(10 * s.number);
     }),
     kOutGsv,
     "$GPGSV,4,1,16,01,11,010,31,02,12,020,32,03,13,030,33,04,14,040,34*7B\r\n"
     "$GPGSV,4,2,16,05,15,050,35,06,16,060,36,07,17,070,37,08,18,080,38*78\r\n"
     "$GPGSV,4,3,16,09,19,090,39,10,20,100,40,11,21,110,41,12,22,120,42*7D\r\n"
     "$GPGSV,4,4,16,13,23,130,43,14,24,140,44,15,25,150,45,16,26,160,46*7E\r\n"},
    {"GSV unknown elevation and azimuth, SBAS 124, GLONASS and Galileo",
     SatelliteWith([](SatelliteFixture& f) {
       // Satellite 12 has no elevation, no azimuth and SNR 0, and all three fields come out empty.
       // The SBAS satellite joins the GPS sentence as 124, so that sentence counts 04.
       f.sats = {{kGpsView, 7, kNoEl, 123, kUsed, 45},       {kGpsView, 9, 30, kNoAz, kUsed, 45},
                 {kGpsView, 12, kNoEl, kNoAz, kTracked, 0},  {kSbasView, 5, 40, 200, kUsed, 38},
                 {kGlonassView, 1, 50, 5, kUsed, 41},        {kGalileoView, 5, 40, 100, kUsed, 44}};
     }),
     kOutGsv,
     "$GPGSV,1,1,04,07,,123,45,09,30,,45,12,,,,124,40,200,38*49\r\n"
     "$GLGSV,1,1,01,65,50,005,41*52\r\n"
     "$GAGSV,1,1,01,05,40,100,44*59\r\n"},
    {"GSV GLONASS only: the first header's talker", SatelliteWith([](SatelliteFixture& f) { f.sats = {{kGlonassView, 6, 12, 359, kUsed, 33}}; }),
     kOutGsv, "$GLGSV,1,1,01,70,12,359,33*5F\r\n"},
    {"GSV without satellites sends nothing", SatelliteFixture{}, kOutGsv, ""},
    {"GST without accuracy data", SatelliteFixture{}, kOutGst, "$GPGST,123438.00,0.000,0.000,0.000,0.000,,,*76\r\n"},
    {"GST north-south ellipse with rms, GPS and GLONASS",
     SatelliteWith([](SatelliteFixture& f) {
       f.glonassUsed = 1;
       // With north 2, east 1 and up 3, the major axis of 2 points north (0.000) and the minor
       // axis is 1. The three deviations follow as 2.000, 1.000 and 3.000.
       f.accuracy[0] = 1.0, f.accuracy[1] = 2.0, f.accuracy[2] = 1.0, f.accuracy[3] = 3.0;
     }),
     kOutGst, "$GNGST,123438.00,2.079,2.000,1.000,0.000,2.000,1.000,3.000*49\r\n"},
    {"GST east-west ellipse without the up deviation",
     SatelliteWith([](SatelliteFixture& f) { f.accuracy[0] = 1.0, f.accuracy[1] = 1.0, f.accuracy[2] = 3.0; }), kOutGst,
     "$GPGST,123438.00,0.000,3.000,1.000,90.000,1.000,3.000,*4F\r\n"},
    {"GRS with an invalid position sends nothing", SatelliteWith([](SatelliteFixture& f) { f.mode = 0; f.sats = Gps(3); }), kOutGrs,
     ""},
    {"GRS matches system and number: GLONASS 65 is not list entry GPS 65",
     SatelliteWith([](SatelliteFixture& f) {
       f.sats = Gps(4);
       f.sats.push_back({kGpsView, 5, 20, 20, kTracked, 30});
       f.sats.push_back({kGlonassView, 1, 50, 5, kUsed, 41});
       // GPS 72 is not in view and is dropped. GPS 3 has no entry and gives an empty field.
       // Tracked GPS 5 is not used, so its 4.0 is not shown. -120.7 prints as -120. GLONASS 1 goes
       // into a second sentence.
       f.residuals = {{0, 72, 9.99f}, {0, 1, 0.5f}, {0, 2, -120.7f}, {1, 1, 1.25f}, {0, 4, 3.0f}, {0, 5, 4.0f}};
     }),
     kOutGrs,
     "$GNGRS,123438.00,1,0.50,-120,,3.00,,,,,,,,*47\r\n"
     "$GNGRS,123438.00,1,1.25,,,,,,,,,,,*47\r\n"},
    {"GRS 99.89 with decimals, 100.7 truncated, 655.34 empty",
     SatelliteWith([](SatelliteFixture& f) {
       f.sats = Gps(4);
       // 99.89 keeps two decimals, 100.7 is cut to 100, and -655.34 leaves its field empty.
       f.residuals = {{0, 1, 99.89f}, {0, 2, 100.7f}, {0, 3, -655.34f}};
     }),
     kOutGrs, "$GPGRS,123438.00,1,99.89,100,,,,,,,,,,*5F\r\n"},
    {"GRS of an epoch without a residual list: empty fields", SatelliteWith([](SatelliteFixture& f) { f.sats = Gps(4); }), kOutGrs,
     "$GPGRS,123438.00,1,,,,,,,,,,,,*41\r\n"},
};

TEST_F(SatelliteSentencesTest, GoldenSentences) {
  // One test runs every golden in turn, and the legend names the one that failed.
  for (const SatelliteGolden& g : kSatelliteGoldens) EXPECT_EQ(Emit(g.fixture, g.kind), g.expected) << g.legend;
}

// A slot's residual list keeps, past the epoch's own count, what the epoch
// four messages earlier left there: GRS reads only the epoch's entries. A
// used satellite without a residual (GLONASS here) still has its sentence,
// with an empty field, and makes the talker GN.
TEST_F(SatelliteSentencesTest, GrsReadsOnlyItsEpochsResiduals) {
  store->Reset();
  // This first epoch leaves three residuals in its slot. The three epochs after it carry none.
  TakePvt(*SatelliteMessage(SatelliteWith([](SatelliteFixture& f) {
    f.sats = Gps(4);
    f.residuals = {{0, 1, 1.5f}, {0, 2, 2.5f}, {0, 3, 3.5f}};
  })));
  for (int i = 0; i < 3; ++i) TakePvt(*SatelliteMessage(SatelliteWith([](SatelliteFixture& f) { f.sats = Gps(4); })));
  // This epoch has a single residual, so GRS must leave GPS 2 and 3 empty even though the slot
  // still holds 2.5 and 3.5.
  TakePvt(*SatelliteMessage(SatelliteWith([](SatelliteFixture& f) {
    f.sats = Gps(4);
    f.sats.push_back({kGlonassView, 1, 50, 5, kUsed, 41});
    f.residuals = {{0, 1, 0.5f}};
  })));
  EXPECT_EQ(EmitKind(kOutGrs),
            "$GNGRS,123438.00,1,0.50,,,,,,,,,,,*44\r\n"
            "$GNGRS,123438.00,1,,,,,,,,,,,,*5F\r\n");
}

// The ellipse against the eigen-decomposition of the north-east covariance:
// the major axis is the eigenvector of the larger eigenvalue, its direction
// from north towards east folded into 0..180.
TEST_F(SatelliteSentencesTest, ErrorEllipseIsTheCovarianceEigenSystem) {
  struct Case {
    double sn, se, rho;
  };
  const Case cases[] = {{2.0, 1.0, 0.0},  {1.0, 2.0, 0.0},   {1.5, 1.5, 0.5}, {1.5, 1.5, -0.5},
                        {3.0, 1.0, 0.7},  {1.0, 3.0, -0.9},  {0.4, 0.9, 0.3}, {2.0, 2.0, 0.0}};
  constexpr double kDeg = 57.29577951308232;
  for (const Case& c : cases) {
    // The array holds scale 1, north sn, east se, up 0.5 and correlation rho. The ellipse is
    // computed with the factor 2.
    const float accuracy[7] = {1.0f, static_cast<float>(c.sn), static_cast<float>(c.se), 0.5f,
                               static_cast<float>(c.rho), 0.0f, 0.0f};
    const CErrorEllipse e = ComputeErrorEllipse(accuracy, 2.0f);
    // The inputs are rounded through float so the expected values start from the same numbers the
    // function sees.
    const double sn = static_cast<double>(static_cast<float>(c.sn)), se = static_cast<double>(static_cast<float>(c.se));
    const double cov = static_cast<double>(static_cast<float>(c.rho)) * sn * se;
    // [[nn, ne], [ne, ee]]
    const double nn = sn * sn, ee = se * se;
    // These are the eigenvalues of a symmetric 2×2 matrix, mean ± sqrt(((nn−ee)/2)² + cov²). For
    // sn 2, se 1, rho 0: nn 4, ee 1, half 1.5, so l1 is 4 and l2 is 1, giving major 2 and minor 1.
    const double mean = (nn + ee) / 2.0, half = std::sqrt((nn - ee) * (nn - ee) / 4.0 + cov * cov);
    const double l1 = mean + half, l2 = mean - half;
    const std::string legend = "sn " + std::to_string(c.sn) + " se " + std::to_string(c.se) + " rho " +
                               std::to_string(c.rho);
    EXPECT_NEAR(e.major, std::sqrt(l1), 1e-9) << legend;
    // fmax keeps a rounding-negative l2 out of sqrt.
    EXPECT_NEAR(e.minor, std::sqrt(std::fmax(l2, 0.0)), 1e-9) << legend;
    EXPECT_GE(e.orientation, 0.0) << legend;
    EXPECT_LE(e.orientation, 180.0) << legend;
    // When half is about zero the ellipse is a circle, as in case (2, 2, 0), and has no direction,
    // so only the range is checked.
    if (half > 1e-12) {
      // Eigenvector of l1: (cov, l1 - nn) or (l1 - ee, cov).
      double n = cov, east = l1 - nn;
      // The first vector vanishes when cov is 0 and nn is the larger value. For sn 2, se 1 the
      // swap gives (3, 0), which points at 0°.
      if (std::fabs(n) + std::fabs(east) < 1e-12) n = l1 - ee, east = cov;
      double expected = std::atan2(east, n) * kDeg;
      // An axis has no sign, so the angle is folded into [0, 180), with 180 counted as 0.
      if (expected < 0.0) expected += 180.0;
      if (expected >= 180.0 - 1e-9) expected -= 180.0;
      double got = e.orientation >= 180.0 - 1e-9 ? e.orientation - 180.0 : e.orientation;
      EXPECT_NEAR(got, expected, 1e-6) << legend;
    }
    // For sn 2, se 1 this expects sqrt(0.25 + 4 + 1)/2 ≈ 1.146.
    EXPECT_NEAR(e.rms, std::sqrt(0.25 + sn * sn + se * se) / 2.0, 1e-9) << legend;
  }
}

}  // namespace
