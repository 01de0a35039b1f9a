// The simulated board's almanac: "$PQRVQ,ALM" answers one "$GPALM" series of
// the GPS satellites whose almanac SAL carries; "$PQRVS,NME,ALM,A,ON" sends
// one series with the next epoch. The test decodes the hexadecimal fields
// with the GPS almanac scale factors and compares them with the SAL records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "sim/board/BoardDataOutput.h"
#include "sim/board/BoardResponder.h"
#include "sim/replay/AlmanacNmea.h"
#include "sim/replay/BoardReplay.h"
#include "sim/scenario/Gnss.h"
#include "tests/sim/SimTestData.h"

namespace sim {
namespace {

// The GPS week the fixture moves the recording into. Options sets anchorWeeks to this week minus
// the recording's first-epoch week, and At builds its times in this week.
constexpr int32_t kAlmanacWeek = 2400;

TEST(AlmanacHex, RoundsAndTakesTheTwosComplement) {
  const struct {
    double value, lsb;
    int digits;
    const char* text;
  } cases[] = {
      {-5.0, 1.0, 6, "FFFFFB"}, {5.0, 1.0, 6, "000005"}, {2.5, 1.0, 2, "03"},  {-2.5, 1.0, 3, "FFD"},
      {0.0, 1.0, 4, "0000"},    {255.0, 1.0, 2, "FF"},   {-1.0, 0.5, 4, "FFFE"}, {0.24, 0.5, 3, "000"},
  };
  // The value is streamed so that a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(AlmanacHex(c.value, c.lsb, c.digits), c.text) << c.value;
}

// A field of the sentence read back: unsigned, or signed by its top digit.
double DecodeHexField(const std::string& hex, double lsb, bool isSigned) {
  const long long raw = std::strtoll(hex.c_str(), nullptr, 16);
  // span is 16 to the power of the digit count, so half of it marks the first negative code. For
  // example, "FFFE" reads 65534 with span 65536; that is at least 32768, so the value is -2, which
  // gives -1.0 at lsb 0.5.
  const long long span = 1LL << (4 * hex.size());
  const long long value = isSigned && raw >= span / 2 ? raw - span : raw;
  return static_cast<double>(value) * lsb;
}

// Empty fields between adjacent commas are kept, so "a,,b" gives {"a", "", "b"}. A line with no
// comma gives one field, so a field's position in the vector matches its position in the sentence.
std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (std::size_t comma = line.find(','); ; comma = line.find(',', at)) {
    fields.push_back(line.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return fields;
}

class AlmanacBoardTest : public ::testing::Test {
 protected:
  // scenario must be built before output, which takes it by reference. The members are declared in
  // that order, and that declaration order is what makes this work.
  AlmanacBoardTest() : scenario(Options()), output(scenario) {}
  void SetUp() override {
    // The power-on reply is collected and dropped, so later replies from Say hold only the answer
    // to their own line.
    ASSERT_TRUE(scenario.LoadText(test::ObservationText(), test::NavigationText()).ok);
    responder.SetOutputs(&output);
    std::string start;
    responder.PowerOn(start);
  }
  static ScenarioOptions Options() {
    ScenarioOptions options;
    // For example, a recording that starts in week 2300 gets anchorWeeks 100, which moves its
    // epochs into week 2400.
    options.anchorWeeks = kAlmanacWeek - test::RealScenario().FileEpoch(0).fileTime.m_week;
    return options;
  }
  // The result is the first file epoch's seconds of week in kAlmanacWeek, plus the given second
  // and 0.01 s. At(5) is therefore 5.01 s after that epoch.
  CGNSSTime At(int second) const {
    return ToServiceTime(GpsTime{kAlmanacWeek, scenario.FileEpoch(0).fileTime.m_seconds}.Plus(second + 0.01));
  }
  std::string Say(std::string_view line) {
    std::string out;
    responder.OnLine(line, out);
    return out;
  }

  // Checks the series sentence by sentence against the SAL records.
  void ExpectSeries(const std::string& bytes, const std::vector<SalSentence>& almanac) {
    // An empty expectation would let any output pass the loop, so it is refused first.
    ASSERT_FALSE(almanac.empty());
    std::size_t at = 0;
    for (std::size_t k = 0; k < almanac.size(); ++k) {
      const std::size_t end = bytes.find("\r\n", at);
      ASSERT_NE(end, std::string::npos) << k;
      const std::string line = bytes.substr(at, end - at);
      at = end + 2;
      const std::size_t star = line.find('*');
      // This requires exactly two characters after '*'. A line without '*' also fails here.
      ASSERT_EQ(star + 3, line.size()) << line;
      unsigned sum = 0;
      // The NMEA checksum is the XOR of every byte between '$' and '*', with both excluded.
      for (std::size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(line[i]);
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", sum);
      EXPECT_EQ(line.substr(star + 1), hex) << line;
      const std::vector<std::string> f = SplitFields(line.substr(0, star));
      // There are 16 fields: the "$GPALM" tag and 15 values.
      ASSERT_EQ(f.size(), 16u) << line;
      const SalSentence& s = almanac[k];
      EXPECT_EQ(f[0], "$GPALM");
      // The total count and the 1-based index show that the series holds exactly the SAL records,
      // in their order.
      EXPECT_EQ(std::stoul(f[1]), almanac.size());
      EXPECT_EQ(std::stoul(f[2]), k + 1);
      EXPECT_EQ(std::stoul(f[3]), s.prn);
      EXPECT_EQ(std::stoul(f[4]), s.almanacWeek);
      EXPECT_EQ(std::stoul(f[5], nullptr, 16), s.health & 0xFFu);
      const struct {
        std::size_t field;
        std::size_t digits;
        double value, lsb;
        bool isSigned;
      } checks[] = {
          {6, 4, static_cast<double>(s.e), std::ldexp(1.0, -21), false},
          {7, 2, static_cast<double>(s.toa), 4096.0, false},
          {8, 4, static_cast<double>(s.i0) - 0.3, std::ldexp(1.0, -19), true},
          {9, 4, static_cast<double>(s.omegaDot), std::ldexp(1.0, -38), true},
          {10, 6, s.sqrtA, std::ldexp(1.0, -11), false},
          {11, 6, s.omega, std::ldexp(1.0, -23), true},
          {12, 6, s.omega0, std::ldexp(1.0, -23), true},
          {13, 6, s.m0, std::ldexp(1.0, -23), true},
          {14, 3, static_cast<double>(s.af0), std::ldexp(1.0, -20), true},
          {15, 3, static_cast<double>(s.af1), std::ldexp(1.0, -38), true},
      };
      for (const auto& c : checks) {
        // The width is checked first because DecodeHexField takes the sign span from the text's
        // length.
        EXPECT_EQ(f[c.field].size(), c.digits) << line;
        EXPECT_NEAR(DecodeHexField(f[c.field], c.lsb, c.isSigned), c.value, c.lsb) << line << " field " << c.field;
      }
    }
    // Any bytes left after the last record, such as a second series, leave at short of the end.
    EXPECT_EQ(at, bytes.size()) << "more than one series";
  }

  Scenario scenario;
  BoardDataOutput output;
  BoardResponder responder;
};

TEST_F(AlmanacBoardTest, QueryAnswersOneSeriesOfTheSalAlmanac) {
  // The UTC clock at the fifth epoch of the file (GPS - UTC is 18 s).
  const CGNSSTime epoch = At(5);
  // GPS seconds are counted without week wrap, at 604800 s per week.
  const double gpsSeconds = static_cast<double>(epoch.m_week) * 604800.0 + epoch.m_seconds;
  platform::SetUtcNowMs(std::llround((gpsSeconds - 18.0) * 1000.0) + 315964800000LL);
  const BoardReplay replay(scenario);
  // The expected almanac comes from the GPS time read back from the clock that was just set, so it
  // refers to the same moment the query is answered at.
  const std::vector<SalSentence> almanac = replay.Almanac(GpsTimeFromUtcMs(platform::UtcNowMs()));
  ExpectSeries(Say("$PQRVQ,ALM"), almanac);
}

TEST_F(AlmanacBoardTest, SwitchedOnSendsOneSeriesWithTheNextEpoch) {
  // Without the ON/OFF field, the command gets a NAK.
  EXPECT_EQ(Say("$PQRVS,NME,ALM,A"), std::string(kBoardNak));
  EXPECT_EQ(Say("$PQRVS,NME,ALM,A,ON"), std::string(kBoardAck));
  std::string first;
  output.Produce(At(3), first);
  const BoardReplay replay(scenario);
  // Output before the series is skipped. Because ExpectSeries requires the series to end the
  // bytes, nothing may follow it in this epoch.
  ExpectSeries(first.substr(first.find("$GPALM")), replay.Almanac(At(3)));
  std::string later;
  output.Produce(At(4), later);
  output.Produce(At(5), later);
  // Two later epochs add no series, so switching on sends a single series.
  EXPECT_EQ(later.find("$GPALM"), std::string::npos);
}

}  // namespace
}  // namespace sim
