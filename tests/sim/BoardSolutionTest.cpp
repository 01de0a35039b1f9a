// The simulated board's solution as its PVT frames report it, read with the
// service's message 4095 decoder: a rover that receives corrections moves
// from a differential fix through RTK float to RTK fixed, and back to a
// stand-alone fix once they are older than the age limit; a base stays
// stand-alone; a corrected rover whose station gave its position reports the
// vector from it and that baseline's attitude; heading mode adds the attitude and the antennas' vector
// instead; the factory state and a reset are a rover without heading.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corrections/Msg4095Codec.h"
#include "sim/board/BoardCorrections.h"
#include "sim/board/BoardDataOutput.h"
#include "sim/board/BoardResponder.h"
#include "tests/sim/BoardOutputFixture.h"

namespace sim {
namespace {

// What one PVT frame says of the solution.
struct Reported {
  uint32_t mode = 0;
  uint32_t age = 0;
  uint32_t station = 0;
  bool residuals = false;
  bool accuracy = false;
  bool attitude = false;  // block 6
  bool vector = false;    // block 7
  double d[3] = {};       // its vector
  double heading = 0.0;   // block 6's, degrees
  double pitch = 0.0;
  bool operator==(const Reported& o) const {
    return mode == o.mode && age == o.age && station == o.station && residuals == o.residuals &&
           accuracy == o.accuracy && attitude == o.attitude && vector == o.vector;
  }
};

std::ostream& operator<<(std::ostream& out, const Reported& r) {
  return out << "{mode " << r.mode << ", age " << r.age << ", station " << r.station << ", residuals "
             << r.residuals << ", accuracy " << r.accuracy << ", attitude " << r.attitude << ", vector " << r.vector
             << "}";
}

// The PVT frames of the bytes, decoded; `position` the last one's position.
std::vector<Reported> PvtFrames(const std::string& bytes, Vec3& position) {
  std::vector<Reported> out;
  for (size_t at = bytes.find("$PQRVR,PVT,"); at != std::string::npos; at = bytes.find("$PQRVR,PVT,", at + 1)) {
    const size_t length = size_t{static_cast<uint8_t>(bytes[at + 11])} << 8 | static_cast<uint8_t>(bytes[at + 12]);
    CGNSSBitStream stream;
    CGNSSMsg4095Codec codec;
    codec.Connect(&stream);
    auto record = std::make_unique<CGNSSMsg4095Record>();
    const auto* body = reinterpret_cast<const uint8_t*>(bytes.data() + at + 13);
    EXPECT_NE(codec.Decode(*record, body, static_cast<uint32_t>(length)), 0u);
    const CGNSSMsg4095BlockList& list = record->body.blockList;
    Reported r;
    for (uint32_t b = 0; b < list.blockCount; ++b) {
      const CGNSSMsg4095Block& block = list.blocks[b];
      if (block.blockType == 1) {
        r.mode = block.b1.code4;
        r.age = block.b1.value3;
        r.station = block.b1.stationNumber;
        position = {block.b1.x, block.b1.y, block.b1.z};
      }
      if (block.blockType == 6) {
        r.heading = block.b6.value1;
        r.pitch = block.b6.value2;
      }
      if (block.blockType == 7) {
        r.d[0] = block.b7.dx;
        r.d[1] = block.b7.dy;
        r.d[2] = block.b7.dz;
      }
      r.residuals = r.residuals || block.blockType == 13;
      r.accuracy = r.accuracy || block.blockType == 2;
      r.attitude = r.attitude || block.blockType == 6;
      r.vector = r.vector || block.blockType == 7;
    }
    out.push_back(r);
  }
  return out;
}

class BoardSolutionTest : public test::BoardOutputTest {
 protected:
  void SetUp() override {
    test::BoardOutputTest::SetUp();
    SetCorrectionStatusSource([this] { return corrections; });
  }
  void TearDown() override { SetCorrectionStatusSource(nullptr); }
  // The PVT frames of `seconds` epochs from epoch `from` on.
  std::vector<Reported> Pvt(int from, int seconds) { return PvtFrames(Play(from, seconds), position); }

  CorrectionStatus corrections;  // none: age 1023
  Vec3 position{};               // of the last PVT frame
};

TEST_F(BoardSolutionTest, CorrectionsLeadToAnRtkFixAndTheirEndToStandAlone) {
  const Reported standAlone{1, 1023, 0, true, true, false};
  EXPECT_EQ(Pvt(0, 2), std::vector<Reported>(2, standAlone));
  corrections = {42, 1};
  const Reported differential{2, 1, 42, true, true, false}, rtkFloat{5, 1, 42, true, true, false},
      fixed{4, 1, 42, true, true, false};
  EXPECT_EQ(Pvt(2, 8), (std::vector<Reported>{differential, differential, differential, rtkFloat, rtkFloat,
                                                rtkFloat, fixed, fixed}));
  // Older than the age limit: stand-alone, and the next corrections start over.
  corrections = {};
  EXPECT_EQ(Pvt(10, 1), std::vector<Reported>{standAlone});
  corrections = {42, 0};
  EXPECT_EQ(Pvt(11, 1), std::vector<Reported>{(Reported{2, 0, 42, true, true, false})});
}

TEST_F(BoardSolutionTest, BaseStaysStandAloneAndHeadingAddsTheAttitude) {
  corrections = {7, 3};
  EXPECT_EQ(Say("$PQRVS,POS,4807.038000,N,01131.000000,E,500.000"), kBoardAck);
  EXPECT_EQ(Pvt(0, 7), std::vector<Reported>(7, (Reported{1, 3, 7, true, true, false})));
  EXPECT_EQ(Say("$PQRVS,POS,MOV"), kBoardAck);
  // A position out of range is refused and leaves the board a rover.
  EXPECT_EQ(Say("$PQRVS,POS,4807.038000,N,01131.000000,E,5E99"), kBoardNak);
  EXPECT_EQ(Say("$PQRVS,CP2,MOD,HED"), kBoardAck);
  EXPECT_EQ(Pvt(7, 1), std::vector<Reported>{(Reported{2, 3, 7, true, true, true, true})});
  // Kept over a power cycle, as the settings are.
  responder.PowerOff();
  std::string start;
  responder.PowerOn(start);
  EXPECT_EQ(Pvt(8, 1), std::vector<Reported>{(Reported{2, 3, 7, true, true, true, true})});
  EXPECT_EQ(Say("$PQRVS,CP2,MOD,OFF"), kBoardAck);
  EXPECT_EQ(Pvt(9, 1), std::vector<Reported>{(Reported{2, 3, 7, true, true, false})});
  // A reset forgets both: a rover without heading.
  EXPECT_EQ(Say("$PQRVS,CP2,MOD,HED"), kBoardAck);
  EXPECT_EQ(Say("$PQRVS,POS,4807.038000,N,01131.000000,E,500.000"), kBoardAck);
  Say("$PQRVS,RST");
  EXPECT_EQ(Pvt(10, 1), std::vector<Reported>{(Reported{2, 3, 7, true, true, false})});
}

// A corrected rover whose station sent its position reports the vector from
// that position to its own, with the heading and pitch of that baseline seen
// from the station, in every corrected mode and in no stand-alone epoch;
// heading mode reports the antennas' vector instead.
TEST_F(BoardSolutionTest, CorrectedRoverReportsTheVectorFromItsStation) {
  const Vec3 station = {-3869000.25, 3436000.5, 3717000.75};
  corrections = {42, 1, true, station};
  const Reported differential{2, 1, 42, true, true, true, true}, rtkFloat{5, 1, 42, true, true, true, true},
      fixed{4, 1, 42, true, true, true, true};
  EXPECT_EQ(Pvt(0, 7), (std::vector<Reported>{differential, differential, differential, rtkFloat, rtkFloat, rtkFloat,
                                                fixed}));
  const std::vector<Reported> last = Pvt(7, 1);
  ASSERT_EQ(last, std::vector<Reported>{fixed});
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(last[0].d[i], position[static_cast<size_t>(i)] - station[static_cast<size_t>(i)], 2e-4) << i;
  // East, north and up of the vector at the station's geodetic latitude
  // (WGS 84, by the usual fixed-point iteration).
  const double a = 6378137.0, f = 1.0 / 298.257223563, e2 = f * (2.0 - f);
  const double p = std::hypot(station[0], station[1]);
  double lat = std::atan2(station[2], p * (1.0 - e2));
  for (int i = 0; i < 6; ++i) {
    const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
    const double h = p / std::cos(lat) - n;
    lat = std::atan2(station[2], p * (1.0 - e2 * n / (n + h)));
  }
  const double lon = std::atan2(station[1], station[0]);
  const double* d = last[0].d;
  const double east = -std::sin(lon) * d[0] + std::cos(lon) * d[1];
  const double north = -std::sin(lat) * std::cos(lon) * d[0] - std::sin(lat) * std::sin(lon) * d[1] + std::cos(lat) * d[2];
  const double up = std::cos(lat) * std::cos(lon) * d[0] + std::cos(lat) * std::sin(lon) * d[1] + std::sin(lat) * d[2];
  const double pi = std::acos(-1.0);
  EXPECT_NEAR(last[0].heading, std::fmod(std::atan2(east, north) * 180.0 / pi + 360.0, 360.0), 0.01);
  EXPECT_NEAR(last[0].pitch, std::atan2(up, std::hypot(east, north)) * 180.0 / pi, 0.01);
  corrections = {};
  EXPECT_EQ(Pvt(8, 1), std::vector<Reported>{(Reported{1, 1023, 0, true, true, false, false})});
  corrections = {42, 1, true, station};
  EXPECT_EQ(Say("$PQRVS,CP2,MOD,HED"), kBoardAck);
  const std::vector<Reported> heading = Pvt(9, 1);
  ASSERT_EQ(heading, std::vector<Reported>{(Reported{2, 1, 42, true, true, true, true})});
  EXPECT_NEAR(std::hypot(heading[0].d[0], heading[0].d[1], heading[0].d[2]),
              std::hypot(kScenarioAntennaBaseline[0], kScenarioAntennaBaseline[1], kScenarioAntennaBaseline[2]), 2e-4);
}

}  // namespace
}  // namespace sim
