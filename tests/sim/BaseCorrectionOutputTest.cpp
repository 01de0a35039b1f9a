// The simulated base: RT3 commands switch message blocks on and off, the
// station sentences fill what the messages carry, and every frame reads back
// through the receiver's own RTCM 3 decoder (an independent reading of the
// simulator's encoder).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "corrections/Rtcm3Codec.h"
#include "sim/board/BaseCorrectionOutput.h"
#include "sim/board/BaseDbn.h"
#include "tests/sim/BaseBlocks.h"
#include "tests/sim/SimTestData.h"

namespace sim {
namespace {

using test::Block;
using test::Blocks;

// Epochs come from the shared recording, without the week anchoring the almanac tests use.
const EpochRecord& Epoch(std::size_t i) { return test::RealScenario().FileEpoch(i); }

TEST(BaseCorrectionOutput, CommandsSwitchMessagesAtTheirOwnRates) {
  BaseCorrectionOutput base;
  EXPECT_FALSE(base.AnyOn());
  // These are refused: port B, a missing period, a zero period, a message that is not a number,
  // and ALL with ON.
  for (const char* bad : {"$PQRVS,RT3,1004,B,ON,1", "$PQRVS,RT3,1004,A,ON", "$PQRVS,RT3,1004,A,ON,0",
                          "$PQRVS,RT3,X,A,ON,1", "$PQRVS,RT3,ALL,A,ON,1"}) {
    EXPECT_EQ(base.Command(bad), OutputCommand::kRefused) << bad;
  }
  // SIT is not an output command, yet it still sets the station ID 1234 that every frame below
  // must carry.
  EXPECT_EQ(base.Command("$PQRVS,SIT,1234"), OutputCommand::kNotOutput);
  // The periods are in seconds. 1006 at 13 fits three or four times into 40 one-second epochs,
  // depending on where its count starts (for example, epochs 0, 13, 26 and 39). 1033 at 31 fits at
  // least once.
  for (const char* good : {"$PQRVS,RT3,1004,A,ON,1", "$PQRVS,RT3,1012,A,ON,1", "$PQRVS,RT3,1006,A,ON,13",
                           "$PQRVS,RT3,1033,A,ON,31", "$PQRVS,RT3,1019,A,ON,1"}) {
    EXPECT_EQ(base.Command(good), OutputCommand::kApplied) << good;
  }
  EXPECT_TRUE(base.AnyOn());
  std::vector<uint16_t> sent;
  std::vector<uint8_t> sync;
  for (std::size_t i = 0; i < 40; ++i) {
    std::string out;
    base.Produce(Epoch(i), out);
    for (const Block& b : Blocks(out)) {
      EXPECT_EQ(b.code, "RT3");
      Rtcm3Message record;
      ASSERT_TRUE(test::DecodeRtcm3(b.data, record));
      sent.push_back(record.messageNumber);
      EXPECT_EQ(record.observations.stationId, 1234);  // the same place in every layout
      if (record.messageNumber == 1004) sync.push_back(record.observations.synchronous);
    }
  }
  auto count = [&sent](uint16_t n) { return std::count(sent.begin(), sent.end(), n); };
  EXPECT_EQ(count(1004), 40);
  EXPECT_EQ(count(1012), 40);
  EXPECT_GE(count(1006), 3);
  EXPECT_LE(count(1006), 4);
  EXPECT_GE(count(1033), 1);
  // No ephemerides were given with SetEphemerides, so 1019 has nothing to send.
  EXPECT_EQ(count(1019), 0);  // acknowledged, nothing sent
  EXPECT_EQ(std::count(sync.begin(), sync.end(), 1), 40);  // 1012 follows each 1004
  // OFF and ALL OFF.
  EXPECT_EQ(base.Command("$PQRVS,RT3,1012,A,OFF"), OutputCommand::kApplied);
  std::string out;
  // With 1012 off, 1004 is the only block left, and its synchronous flag drops to 0 because no
  // further message follows in the epoch.
  base.Produce(Epoch(41), out);
  const std::vector<Block> blocks = Blocks(out);
  ASSERT_EQ(blocks.size(), 1u);
  Rtcm3Message record;
  ASSERT_TRUE(test::DecodeRtcm3(blocks[0].data, record));
  EXPECT_EQ(record.messageNumber, 1004);
  EXPECT_EQ(record.observations.synchronous, 0);
  EXPECT_EQ(base.Command("$PQRVS,RT3,ALL,A,OFF"), OutputCommand::kApplied);
  EXPECT_FALSE(base.AnyOn());
}

TEST(BaseCorrectionOutput, ObservationsReadBackToTheirResolution) {
  BaseCorrectionOutput base;
  ASSERT_EQ(base.Command("$PQRVS,RT3,1004,A,ON,1"), OutputCommand::kApplied);
  ASSERT_EQ(base.Command("$PQRVS,RT3,1012,A,ON,1"), OutputCommand::kApplied);
  const EpochRecord& epoch = Epoch(5);
  std::string out;
  base.Produce(epoch, out);
  const std::vector<Block> blocks = Blocks(out);
  ASSERT_EQ(blocks.size(), 2u);
  int checked = 0;
  for (const Block& b : blocks) {
    Rtcm3Message record;
    ASSERT_TRUE(test::DecodeRtcm3(b.data, record));
    const bool glonass = record.messageNumber == 1012;
    // This is the ambiguity unit in metres: one light-millisecond for GPS 1004 and two for GLONASS
    // 1012.
    const double modulus = glonass ? 599584.916 : 299792.458;
    if (!glonass) {
      // Only the GPS frame's epoch time is compared, as milliseconds into the week. For example,
      // 345600.5 s gives 345600500.
      EXPECT_EQ(record.observations.epochTime, static_cast<uint32_t>(std::lround(std::fmod(epoch.time.ToSeconds(), 604800.0) * 1000)));
    }
    for (int k = 0; k < record.observations.satelliteCount; ++k) {
      const Rtcm3LegacySatellite& s = record.observations.satellites[k];
      const EpochSatellite* found = nullptr;
      // A satellite is matched on both its number and its system, because a GPS and a GLONASS
      // satellite can share a number.
      for (int i = 0; i < epoch.satelliteCount; ++i) {
        const EpochSatellite& e = epoch.satellites[static_cast<std::size_t>(i)];
        if (e.sat.number == s.satelliteId && (e.sat.system == GnssSystem::Glonass) == glonass) found = &e;
      }
      ASSERT_NE(found, nullptr);
      // The full L1 range is the ambiguity count times the modulus plus the remainder. The 0.0101
      // m tolerance is just above half of a 0.02 m step.
      const double pr1 = s.l1Ambiguity * modulus + s.l1Pseudorange;
      EXPECT_NEAR(pr1, found->band[0].pseudorange, 0.0101);
      if (glonass) {
        EXPECT_EQ(s.frequencyChannel, found->glonassChannel);
      } else {
        EXPECT_EQ(s.l2CodeIndicator, 3);
      }
      // L2 is compared only where the recording has L2 code. Its tolerance is about twice the L1
      // tolerance, since both L1 and the L2 difference are rounded.
      if (found->band[1].Has(SignalObservation::kHasCode)) {
        EXPECT_NEAR(pr1 + s.l2PseudorangeDifference, found->band[1].pseudorange, 0.0201);
      }
      ++checked;
    }
  }
  // More than ten satellites must be checked, so frames with no satellites cannot pass.
  EXPECT_GT(checked, 10);
}

TEST(BaseCorrectionOutput, StationSentencesFillTheBaseMessages) {
  BaseCorrectionOutput base;
  // Both position forms: POS's own and the configuration sequence's.
  for (const char* pos : {"$PQRVS,POS,3552.379331,N,13823.379928,E,1003.8599",
                          "$PQRVS,POS,3552.379331,N,13823.379928,E,1003.8599*00"}) {
    (void)base.Command(pos);
    const Vec3 arp = base.Station().arp;
    EXPECT_NEAR(arp[0], -3869297.5138, 0.005);
    EXPECT_NEAR(arp[1], 3436571.3345, 0.005);
    EXPECT_NEAR(arp[2], 3717369.3757, 0.005);
  }
  (void)base.Command("$PQRVS,POS,0530.500000,S,00615.000000,W,10.0000");
  EXPECT_LT(base.Station().arp[2], 0.0);  // south
  (void)base.Command("$PQRVS,POS,3552.379331,N,13823.379928,E,1003.8599");
  (void)base.Command("$PQRVS,SIT,0007");
  (void)base.Command("$PQRVS,ANH,1.2345");
  (void)base.Command("$PQRVS,ANP,OWN,TRM41249.00     NONE");
  (void)base.Command("$PQRVS,MSG,,HELLO FROM THE BASE");
  for (const char* on : {"$PQRVS,RT3,1006,A,ON,1", "$PQRVS,RT3,1008,A,ON,1", "$PQRVS,RT3,1029,A,ON,1",
                         "$PQRVS,RT3,1033,A,ON,1"}) {
    ASSERT_EQ(base.Command(on), OutputCommand::kApplied);
  }
  std::string out;
  base.Produce(Epoch(0), out);
  const std::vector<Block> blocks = Blocks(out);
  // The four frames come in the order 1006, 1008, 1029, 1033, which the indexes below rely on.
  ASSERT_EQ(blocks.size(), 4u);
  Rtcm3Message record;
  ASSERT_TRUE(test::DecodeRtcm3(blocks[0].data, record));
  EXPECT_EQ(record.arp.messageNumber, 1006);
  // SIT with "0007" gives station 7. The ANH height carries into 1006.
  EXPECT_EQ(record.arp.stationId, 7);
  EXPECT_NEAR(record.arp.x, -3869297.5138, 0.005);
  EXPECT_NEAR(record.arp.antennaHeight, 1.2345, 1e-9);
  ASSERT_TRUE(test::DecodeRtcm3(blocks[1].data, record));
  // The descriptor keeps the spaces inside it.
  EXPECT_STREQ(record.antenna.descriptor, "TRM41249.00     NONE");
  ASSERT_TRUE(test::DecodeRtcm3(blocks[2].data, record));
  EXPECT_EQ(record.text.messageNumber, 1029);
  EXPECT_STREQ(record.text.text, "HELLO FROM THE BASE");
  ASSERT_TRUE(test::DecodeRtcm3(blocks[3].data, record));
  // No command here sets the receiver type.
  EXPECT_STREQ(record.antenna.receiverType, "OSTREL BOARD SIM");
  // A site name gives station 0.
  (void)base.Command("$PQRVS,SIT,HOME");
  EXPECT_EQ(base.Station().stationId, 0);
}

// Values beyond what the board takes are refused, as the board answers NAK,
// and change nothing: a position far off the ellipsoid, beyond the poles or
// with minutes of 60, a letter that is no hemisphere's, an antenna height
// below 0 or above 100 m, and periods below 0.05 s or above a day. The
// station and the messages stay as they were.
TEST(BaseCorrectionOutput, OutOfRangeValuesAreRefusedAndChangeNothing) {
  BaseCorrectionOutput base;
  // POS and ANH only change the station and return kNotOutput. The accepted values are kept in arp
  // and in the height, so they can be compared after the refusals.
  ASSERT_EQ(base.Command("$PQRVS,POS,3552.379331,N,13823.379928,E,1003.8599"), OutputCommand::kNotOutput);
  ASSERT_EQ(base.Command("$PQRVS,ANH,1.2345"), OutputCommand::kNotOutput);
  ASSERT_EQ(base.Command("$PQRVS,RT3,1006,A,ON,1"), OutputCommand::kApplied);
  const Vec3 arp = base.Station().arp;
  for (const char* bad : {
           "$PQRVS,POS,3552.379331,N,13823.37992,88,5E99",  // what the fuzzer found
           "$PQRVS,POS,3552.379331,N,13823.379928,E,5E99",
           "$PQRVS,POS,3552.379331,N,13823.379928,E,-100000.001",
           "$PQRVS,POS,9000.000001,N,13823.379928,E,10",
           "$PQRVS,POS,3560.000000,N,13823.379928,E,10",
           "$PQRVS,POS,3552.379331,N,18000.5,E,10",
           "$PQRVS,POS,-3552.379331,N,13823.379928,E,10",
           "$PQRVS,POS,3552.379331,X,13823.379928,E,10",
           "$PQRVS,POS,3552.379331,N,13823.379928,NE,10",
           "$PQRVS,POS,3552.379331,N,13823.379928,E,nan",
           "$PQRVS,ANH,-0.001",
           "$PQRVS,ANH,100.001",
           "$PQRVS,ANH,1E300",
           "$PQRVS,RT3,1006,A,ON,1E-300",
           "$PQRVS,RT3,1004,A,ON,0.049",
           "$PQRVS,RT3,1004,A,ON,86400.5",
           "$PQRVS,RT2,3,A,ON,1E-300",
           "$PQRVS,CMR,0,A,ON,1E-300",
           "$PQRVS,CMP,0,A,ON,1E-300",
           "$PQRVS,RAW,RPC,A,ON,1E-300",
           "$PQRVS,NME,BPS,A,ON,1E-300",
           "$PQRVS,KLP,RNX,Z,ON,1E-300",
       }) {
    // Periods far below the minimum are refused for every output family, not only RT3.
    EXPECT_EQ(base.Command(bad), OutputCommand::kRefused) << bad;
  }
  // The comparison is exact: a refused command must leave the station untouched.
  EXPECT_EQ(base.Station().arp, arp);
  EXPECT_EQ(base.Station().antennaHeight, 1.2345);
  // The limits themselves are taken.
  for (const char* good : {"$PQRVS,POS,9000.0,S,18000.0,W,-100000", "$PQRVS,POS,0,N,0,E,100000",
                           "$PQRVS,ANH,100", "$PQRVS,ANH,0", "$PQRVS,RT3,1004,A,ON,0.05",
                           "$PQRVS,RT3,1004,A,ON,86400"}) {
    // kNotOutput also counts as accepted here. These lines also change the station and the 1004
    // period.
    EXPECT_NE(base.Command(good), OutputCommand::kRefused) << good;
  }
  ASSERT_EQ(base.Command("$PQRVS,RT3,1004,A,OFF"), OutputCommand::kApplied);
  std::string out;
  base.Produce(Epoch(0), out);
  const std::vector<Block> blocks = Blocks(out);
  ASSERT_EQ(blocks.size(), 1u);
  Rtcm3Message record;
  ASSERT_TRUE(test::DecodeRtcm3(blocks[0].data, record));
  EXPECT_EQ(record.arp.messageNumber, 1006);
  // The last position taken was "0,N,0,E,100000", which is on the equator, so 1006 carries Z near
  // 0.
  EXPECT_NEAR(record.arp.z, 0.0, 0.001);  // the last position taken: on the equator
}

// The base position sentence stays within its buffer whatever the station
// holds.
TEST(BaseCorrectionOutput, ThePositionSentenceEndsWithinItsBuffer) {
  BaseStationInfo station;
  // The height is far beyond what ANH accepts, so the sentence has to bound its own formatting.
  station.antennaHeight = 1e300;
  const std::string sentence = BasePositionSentence(station);
  EXPECT_TRUE(sentence.starts_with("$PQRVR,BPS,")) << sentence;
  EXPECT_TRUE(sentence.ends_with("\r\n")) << sentence;
  EXPECT_LT(sentence.size(), 170u);
}

TEST(BaseCorrectionOutput, Rtcm2TypesGoInTheirOwnBlocks) {
  BaseCorrectionOutput base;
  for (const char* on : {"$PQRVS,RT2,3,A,ON,10", "$PQRVS,RT2,18,A,ON,1", "$PQRVS,RT2,19,A,ON,1",
                         "$PQRVS,RT2,31,A,ON,1"}) {
    ASSERT_EQ(base.Command(on), OutputCommand::kApplied) << on;
  }
  // Type 64 is outside the accepted types and is refused.
  EXPECT_EQ(base.Command("$PQRVS,RT2,64,A,ON,1"), OutputCommand::kRefused);
  std::string out;
  base.Produce(Epoch(0), out);
  const std::vector<Block> blocks = Blocks(out);
  ASSERT_EQ(blocks.size(), 3u);  // 3, 18 and 19; nothing for 31
  for (const Block& b : blocks) {
    EXPECT_EQ(b.code, "RT2");
    ASSERT_GE(b.data.size(), 10u);
    // 6-of-8 bytes: the first carries the preamble's first six bits reversed,
    // complemented after a word that ended in a 1 (the stream's first: not).
    EXPECT_TRUE(b.data[0] == 0x66 || (&b != &blocks[0] && b.data[0] == 0x59)) << int{b.data[0]};
    // Every byte in the 6-of-8 form has its top two bits set to 01.
    for (uint8_t byte : b.data) EXPECT_EQ(byte & 0xC0, 0x40);
    // A 30-bit word takes five 6-bit bytes, so every block is a whole number of words.
    EXPECT_EQ(b.data.size() % 5, 0u);
  }
  EXPECT_EQ(base.Command("$PQRVS,RT2,ALL,A,OFF"), OutputCommand::kApplied);
  EXPECT_FALSE(base.AnyOn());
}

// The encoder is called directly with a default station, outside of BaseCorrectionOutput.
TEST(BaseCorrectionOutput, MsmOneToFiveReadBack) {
  const EpochRecord& epoch = Epoch(3);
  BaseRtcm3Encoder encoder;
  BaseStationInfo station;
  for (uint16_t n : {1071, 1072, 1073, 1074, 1075, 1081, 1082, 1083, 1084, 1085}) {
    std::string frame;
    ASSERT_TRUE(encoder.Encode(n, epoch, station, false, frame)) << n;
    Rtcm3Message record;
    ASSERT_TRUE(test::DecodeRtcm3(std::vector<uint8_t>(frame.begin(), frame.end()), record)) << n;
    const Rtcm3Msm& msm = record.msm;
    EXPECT_EQ(msm.messageNumber, n);
    const bool glonass = n >= 1081;
    EXPECT_EQ(msm.signalMask, glonass ? (1u << 1 | 1u << 7) : (1u << 1 | 1u << 9)) << n;  // 1C, 2C / 1C, 2W
    int sats = 0;
    for (int i = 0; i < epoch.satelliteCount; ++i) {
      const EpochSatellite& e = epoch.satellites[static_cast<std::size_t>(i)];
      // The expected satellite count is the epoch's satellites of this system that have L1 code.
      sats += (e.sat.system == GnssSystem::Glonass) == glonass && e.band[0].Has(SignalObservation::kHasCode) ? 1 : 0;
    }
    EXPECT_EQ(msm.satelliteCount, sats) << n;
    // Only 1074, 1075, 1084 and 1085 are compared cell by cell.
    if (n != 1074 && n != 1084 && n != 1075 && n != 1085) continue;
    // The full pseudorange of each L1 cell: rough range plus fine, in ms.
    for (int c = 0; c < msm.cellCount; ++c) {
      const Rtcm3MsmCell& cell = msm.cells[c];
      if (cell.signalId != 2) continue;
      const Rtcm3MsmSatellite& sat = msm.satellites[cell.satelliteIndex];
      // The rough range is in 1/1024 ms and the fine part is in ms. For example, 69632 / 1024 = 68
      // ms, which times 299792.458 is about 20385887 m.
      const double metres = (sat.roughRange / 1024.0 + cell.finePseudorange) * 299792.458;
      for (int i = 0; i < epoch.satelliteCount; ++i) {
        const EpochSatellite& e = epoch.satellites[static_cast<std::size_t>(i)];
        if (e.sat.number == sat.satelliteId && (e.sat.system == GnssSystem::Glonass) == glonass) {
          EXPECT_NEAR(metres, e.band[0].pseudorange, 0.01) << n;
          if (n == 1085) {
            // 1085 sends the frequency channel plus 7, so channel -7 is sent as 0 and channel 6 as
            // 13.
            EXPECT_EQ(sat.extendedInfo, e.glonassChannel + 7);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace sim
