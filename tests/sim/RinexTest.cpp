// RINEX reader: the real observation and navigation files of the scenario,
// and small fixtures broken one way each.
#include "sim/scenario/Rinex.h"

#include <gtest/gtest.h>

#include "tests/sim/SimTestData.h"

namespace sim {
namespace {

// Linear search over the epoch's kept satellites. It returns the first entry whose system and
// number both match, and nullptr when none does, so every caller asserts non-null before
// dereferencing.
const SatelliteObservations* FindObservations(const ObservationEpoch& epoch, GnssSystem system, int number) {
  for (const SatelliteObservations& s : epoch.satellites) {
    if (s.sat.system == system && s.sat.number == number) {
      return &s;
    }
  }
  return nullptr;
}

// Reads the real observation file and checks it against values copied from its text. GLONASS
// channels are indexed by slot number, and a slot the header never declares holds
// kUnknownGlonassChannel.
TEST(RinexObservationsTest, RealFileEpochsSatellitesAndValues) {
  RinexObservationFile obs;
  const RinexResult r = ReadRinexObservations(test::ObservationText(), obs);
  ASSERT_TRUE(r.ok) << r.Describe();
  ASSERT_EQ(obs.epochs.size(), 186u);
  EXPECT_NEAR(obs.approxPosition[0], -3869297.5138, 1e-6);
  EXPECT_EQ(obs.glonassChannel[14], -7);
  EXPECT_EQ(obs.glonassChannel[8], 6);
  EXPECT_EQ(obs.glonassChannel[1], kUnknownGlonassChannel);

  // First epoch: 2009-11-27 23:07:00 GPS = week 1559, Friday.
  const ObservationEpoch& first = obs.epochs.front();
  EXPECT_EQ(first.time.week, 1559);
  // 5 days × 86400 + 23 h × 3600 + 7 min × 60 = 432000 + 82800 + 420 = 515220 s into GPS week
  // 1559.
  EXPECT_DOUBLE_EQ(first.time.seconds, 5 * 86400.0 + 23 * 3600.0 + 7 * 60.0);
  // 17 satellites in the file's epoch; the two SBAS ones are not kept.
  ASSERT_EQ(first.satellites.size(), 15u);
  // The expected order is the file's own order within the epoch record, so the reader keeps
  // satellites as listed rather than sorting them.
  const char* expected[] = {"G03", "G22", "G07", "G06", "G13", "G19", "G11", "G16",
                            "G08", "R14", "R17", "R13", "R23", "R15", "R08"};
  for (std::size_t i = 0; i < first.satellites.size(); ++i) {
    const SatId& id = first.satellites[i].sat;
    // The system letter and the number are checked separately; std::stoi reads the digits after
    // the letter, so "G03" gives 3.
    EXPECT_EQ(id.system == GnssSystem::Gps ? 'G' : 'R', expected[i][0]) << i;
    EXPECT_EQ(id.number, std::stoi(expected[i] + 1)) << i;
  }

  // "G03  20213931.126   106224925.3811   20213930.686    82772669.6791"
  const SatelliteObservations* g03 = FindObservations(first, GnssSystem::Gps, 3);
  ASSERT_NE(g03, nullptr);
  EXPECT_DOUBLE_EQ(g03->band[0].pseudorange, 20213931.126);
  // In "106224925.3811" the value ends at the third decimal. The trailing '1' is the loss-of-lock
  // digit, which sets kLossOfLock on band 0 below.
  EXPECT_DOUBLE_EQ(g03->band[0].phase, 106224925.381);
  EXPECT_DOUBLE_EQ(g03->band[1].pseudorange, 20213930.686);
  EXPECT_DOUBLE_EQ(g03->band[1].phase, 82772669.679);
  EXPECT_TRUE(g03->band[0].Has(SignalObservation::kLossOfLock));
  // The header declares only C1C L1C C2W L2W, with no Doppler or SNR types, so these flags stay
  // clear.
  EXPECT_FALSE(g03->band[0].Has(SignalObservation::kHasDoppler));
  EXPECT_FALSE(g03->band[0].Has(SignalObservation::kHasSnr));
  // "R14  19271851.392   102729811.6971   19271859.552    79900966.2851"
  const SatelliteObservations* r14 = FindObservations(first, GnssSystem::Glonass, 14);
  ASSERT_NE(r14, nullptr);
  EXPECT_DOUBLE_EQ(r14->band[0].pseudorange, 19271851.392);
  EXPECT_DOUBLE_EQ(r14->band[1].pseudorange, 19271859.552);

  // Last epoch, 23:10:05: "R08  23690663.524   126862421.300    23690665.164 ..."
  const ObservationEpoch& last = obs.epochs.back();
  // 186 epochs at 1 s give 185 s from the first epoch to the last.
  EXPECT_DOUBLE_EQ(last.time.Minus(first.time), 185.0);
  const SatelliteObservations* r08 = FindObservations(last, GnssSystem::Glonass, 8);
  ASSERT_NE(r08, nullptr);
  EXPECT_DOUBLE_EQ(r08->band[0].pseudorange, 23690663.524);
  EXPECT_DOUBLE_EQ(r08->band[1].pseudorange, 23690665.164);
  // R08's phase field has no loss-of-lock digit after it, so the flag stays clear.
  EXPECT_FALSE(r08->band[0].Has(SignalObservation::kLossOfLock));
}

// Reads the real navigation file, with 15 GPS and 7 GLONASS records.
TEST(RinexNavigationTest, RealFileEphemerides) {
  RinexNavigationFile nav;
  const RinexResult r = ReadRinexNavigation(test::NavigationText(), nav);
  ASSERT_TRUE(r.ok) << r.Describe();
  EXPECT_EQ(nav.gps.size(), 15u);
  EXPECT_EQ(nav.glonass.size(), 7u);

  // "G03 2009 12 12 00 00 00  .489834230393D-03  .522959453519D-11  .000000000000D+00"
  const GpsEphemeris& g03 = nav.gps.front();
  EXPECT_EQ(g03.prn, 3);
  EXPECT_DOUBLE_EQ(g03.af0, 0.489834230393e-3);
  EXPECT_DOUBLE_EQ(g03.af1, 0.522959453519e-11);
  EXPECT_DOUBLE_EQ(g03.sqrtA, 0.515367845154e4);
  // 518400 s = 6 × 86400, i.e. 00:00:00 on the sixth day of the week, matching the record's epoch
  // 2009-12-12 00:00:00.
  EXPECT_DOUBLE_EQ(g03.toe, 518400.0);
  EXPECT_EQ(g03.week, 1561);
  EXPECT_DOUBLE_EQ(g03.tgd, -0.419095158577e-8);
  // Two weeks after the observations: the converter resolved the stream's
  // 10-bit week wrongly. Ephemerides are matched on their time of week.
  EXPECT_EQ(g03.toc.week, 1561);
  EXPECT_DOUBLE_EQ(g03.toc.seconds, 518400.0);

  // "R13 2009 11 27 23 15 00 -.256392173469D-03 ...", X -.208615268555D+05 km,
  // frequency number -2; the epoch is UTC: tb = 23:15:00 + 15 s in GPS time.
  const GlonassEphemeris* r13 = nullptr;
  // Keeps the last record with slot 13; r13 stays nullptr if there is none.
  for (const GlonassEphemeris& e : nav.glonass) {
    r13 = e.slot == 13 ? &e : r13;
  }
  ASSERT_NE(r13, nullptr);
  EXPECT_DOUBLE_EQ(r13->minusTauN, -0.256392173469e-3);
  // The file gives GLONASS position in km and velocity in km/s; the reader stores metres and
  // metres per second.
  EXPECT_DOUBLE_EQ(r13->position[0], -0.208615268555e5 * 1e3);
  EXPECT_DOUBLE_EQ(r13->velocity[1], -0.433491706848 * 1e3);
  EXPECT_EQ(r13->frequencyNumber, -2);
  EXPECT_EQ(r13->leapSeconds, 15);
  EXPECT_EQ(r13->toe.week, 1559);
  // A UTC epoch of 23:15:00 plus 15 leap seconds is 23:15:15 GPS: 432000 + 82800 + 900 + 15 =
  // 515715 s.
  EXPECT_DOUBLE_EQ(r13->toe.seconds, 5 * 86400.0 + 23 * 3600.0 + 15 * 60.0 + 15.0);
}

// ---- malformed input ------------------------------------------------------------
std::string Line(std::string content, const char* label) {
  // Pads or cuts the content to exactly 60 columns, so the label starts at column 61, where RINEX
  // header labels sit.
  content.resize(60, ' ');
  return content + label + "\n";
}

// Line numbering that the malformed cases rely on: 1 to 4 are the header, 5 is the first epoch, 6
// is G03, 7 is R14, 8 is the second epoch and 9 is its G03.
std::string ObsFixture() {
  return Line("     3.02           OBSERVATION DATA    M: Mixed", "RINEX VERSION / TYPE") +
         Line("G    4 C1C L1C C2W L2W", "SYS / # / OBS TYPES") +
         Line("R    4 C1C L1C C2C L2C", "SYS / # / OBS TYPES") + Line("", "END OF HEADER") +
         "> 2009 11 27 23 07 00.0000000  0  2\n"
         "G03  20213931.126   106224925.3811   20213930.686    82772669.6791\n"
         "R14  19271851.392   102729811.6971   19271859.552    79900966.2851\n"
         "> 2009 11 27 23 07 01.0000000  0  1\n"
         "G03  20213931.326   106224926.381    20213930.886    82772670.679\n";
}

// Line numbering that the malformed cases rely on: 1 and 2 are the header, 3 to 10 are the G03
// record and 11 to 14 are the R13 record.
std::string NavFixture() {
  return Line("     3.02           N: GNSS NAV DATA    M: Mixed", "RINEX VERSION / TYPE") +
         Line("", "END OF HEADER") +
         "G03 2009 12 12 00 00 00  .489834230393D-03  .522959453519D-11  .000000000000D+00\n"
         "      .680000000000D+02 -.228125000000D+01  .529879214453D-08  .960630544678D+00\n"
         "     -.465661287308D-07  .127291339450D-01  .915490090847D-05  .515367845154D+04\n"
         "      .518400000000D+06 -.130385160446D-06  .108459207992D+01  .931322574615D-07\n"
         "      .926542338573D+00  .187343750000D+03  .973659372090D+00 -.844606609827D-08\n"
         "      .442161274935D-09  .100000000000D+01  .156100000000D+04  .000000000000D+00\n"
         "      .280000000000D+01  .000000000000D+00 -.419095158577D-08  .680000000000D+02\n"
         "     -.432000000000D+06  .400000000000D+01\n"
         "R13 2009 11 27 23 15 00 -.256392173469D-03 -.909494701773D-12  .515160000000D+06\n"
         "     -.208615268555D+05  .825549125671D+00 -.931322574615D-09  .000000000000D+00\n"
         "      .130626450195D+05 -.433491706848D+00 -.279396772385D-08 -.200000000000D+01\n"
         "     -.667617529297D+04 -.343455505371D+01 -.931322574615D-09  .000000000000D+00\n";
}

// Replaces only the first occurrence. A pattern that is not found records a test failure and
// returns the text unchanged, so a mistyped case cannot pass by leaving the fixture valid.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The malformed cases only show something if the untouched fixtures are accepted: 2 epochs, and
// one GPS plus one GLONASS record.
TEST(RinexMalformedTest, FixturesReadCleanly) {
  RinexObservationFile obs;
  RinexNavigationFile nav;
  EXPECT_TRUE(ReadRinexObservations(ObsFixture(), obs).ok);
  EXPECT_EQ(obs.epochs.size(), 2u);
  EXPECT_TRUE(ReadRinexNavigation(NavFixture(), nav).ok);
  EXPECT_EQ(nav.gps.size() + nav.glonass.size(), 2u);
}

struct MalformedCase {
  const char* legend;
  bool navigation;
  std::string from;  // replaced in the fixture by `to`
  std::string to;
  const char* message;  // expected part of the error
  // The 1-based line at which the reader reports the error.
  std::size_t line;
};

TEST(RinexMalformedTest, RefusedWithLineAndReason) {
  const std::string overlong(2000, '9');
  const MalformedCase cases[] = {
      {"not RINEX", false, "RINEX VERSION / TYPE", "RINEX VERSION/TYPE  ", "not a RINEX file", 1},
      {"version 2", false, "     3.02", "     2.11", "unsupported RINEX version", 1},
      {"navigation file as observations", false, "OBSERVATION DATA", "N: GNSS NAV DATA", "wrong file type", 1},
      {"no end of header", false, "END OF HEADER", "COMMENT      ", "file ends inside the header", 9},
      {"bad type count", false, "G    4 C1C", "G   99 C1C", "bad observation type count", 2},
      {"epoch marker missing", false, "> 2009 11 27 23 07 00", "  2009 11 27 23 07 00", "epoch record expected", 5},
      {"month 13", false, "> 2009 11 27 23 07 00", "> 2009 13 27 23 07 00", "bad epoch date or time", 5},
      {"bad flag", false, "00.0000000  0  2", "00.0000000  x  2", "bad epoch flag", 5},
      {"epoch ends early", false, "00.0000000  0  2", "00.0000000  0  3", "fewer satellites than its count", 8},
      {"too many satellites", false, "00.0000000  0  2", "00.0000000  0 65", "epoch with 65 satellites", 5},
      {"undeclared system", false, "R14  19271851", "E14  19271851", "E14 of a system without observation types", 7},
      {"bad satellite id", false, "R14  19271851", "R1x  19271851", "bad satellite identifier", 7},
      {"bad value", false, "  20213931.126   1062", "  2021X931.126   1062", "bad observation 1 of G03", 6},
      {"bad loss-of-lock digit", false, "106224925.3811", "106224925.381x", "bad observation 2 of G03", 6},
      {"extra observation", false, "82772669.6791\nR14", "82772669.6791   12.000\nR14",
       "more observations than the header declares for G03", 6},
      {"duplicate satellite", false, "R14  19271851", "G03  19271851", "G03 twice in one epoch", 7},
      {"time goes back", false, "> 2009 11 27 23 07 01", "> 2009 11 27 23 06 59", "epoch time does not advance", 8},
      {"overlong line", false, "G03  20213931.326", "G03" + overlong, "line longer than", 9},
      {"truncated file", false, "> 2009 11 27 23 07 01.0000000  0  1\nG03  20213931.326   106224926.381    "
                                "20213930.886    82772670.679\n",
       "> 2009 11 27 23 07 01.0000000  0  1\n", "file ends inside an epoch", 8},
      {"unknown system", true, "R13 2009", "X13 2009", "unknown satellite system 'X'", 11},
      {"record ends early", true, "     -.432000000000D+06  .400000000000D+01\n", "", "record of G03 ends early", 10},
      {"bad number", true, ".127291339450D-01", ".12729133945QD-01", "bad value 2 in the record of G03", 5},
      {"bad epoch", true, "G03 2009 12 12 00", "G03 2009 12 32 00", "bad epoch of G03", 3},
      {"circular nonsense orbit", true, ".515367845154D+04", ".000000000000D+00",
       "implausible orbit in the record of G03", 10},
      {"GLONASS channel 20", true, "-.200000000000D+01", "0.200000000000D+02",
       "implausible state or frequency number in the record of R13", 14},
      {"GLONASS record truncated", true, "     -.667617529297D+04 -.343455505371D+01 -.931322574615D-09  "
                                         ".000000000000D+00\n",
       "", "file ends inside the record of R13", 13},
  };
  // Each case gets a fresh output object and edits one spot in a fresh copy of the fixture; the
  // message is matched as a substring.
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.legend);
    RinexResult r;
    if (c.navigation) {
      RinexNavigationFile nav;
      r = ReadRinexNavigation(Replace(NavFixture(), c.from, c.to), nav);
    } else {
      RinexObservationFile obs;
      r = ReadRinexObservations(Replace(ObsFixture(), c.from, c.to), obs);
    }
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find(c.message), std::string::npos) << r.Describe();
    EXPECT_EQ(r.line, c.line) << r.Describe();
  }
}

// Cuts the text at every byte: the reader either fails with a reason or reads
// what is there; under AddressSanitizer it never reads past the text.
template <class File>
void ExpectEveryCutHandled(const std::string& text, RinexResult (*read)(std::string_view, File&)) {
  // Cuts run from the empty text (n = 0) up to one byte short of the whole; the whole fixture is
  // covered by FixturesReadCleanly.
  for (std::size_t n = 0; n < text.size(); ++n) {
    const std::string cut = text.substr(0, n);
    File out;
    const RinexResult r = read(cut, out);
    // A result that is neither ok nor carries a reason fails the cut.
    EXPECT_TRUE(r.ok || !r.message.empty()) << n;
  }
}

TEST(RinexMalformedTest, EveryTruncationIsRefusedOrReadWhole) {
  ExpectEveryCutHandled(ObsFixture(), &ReadRinexObservations);
  ExpectEveryCutHandled(NavFixture(), &ReadRinexNavigation);
}

// The third argument of LoadTextFile is a size limit. A file over 1000 bytes is refused, and the
// text is left empty rather than partly filled.
TEST(RinexFileTest, MissingAndOversizedFiles) {
  std::string text;
  RinexResult r = LoadTextFile("/nonexistent/dir/x.obs", text);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("cannot open"), std::string::npos);
  r = LoadTextFile(OSTREL_TESTDATA "/rinex/legacy-gps-glo.obs", text, 1000);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("larger than 1000 bytes"), std::string::npos);
  EXPECT_TRUE(text.empty());
}

}  // namespace
}  // namespace sim
