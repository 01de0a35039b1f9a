// The board simulator's own RTCM 3 encoder against RTKLIB's convbin and
// gpsd's gpsdecode: a base stream made from the real recording reads back
// with the station's position in the header and the recording's GPS and
// GLONASS observations, to RTCM 3's resolution.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/board/BaseRtcm2.h"
#include "sim/board/BaseRtcm3.h"
#include "tests/interop/RinexObsReader.h"
#include "tests/sim/SimTestData.h"
#include "tests/support/Files.h"
#include "tests/support/Skip.h"

namespace {

using interop::HaveTool;
using interop::ReadLines;
using interop::RinexObs;

RinexObs ReadObs(const std::string& path) { return interop::ReadRinexObs(path); }

// Encodes 70 epochs of the recording with the observation messages given and
// checks what convbin makes of them against the recording.
void CheckBaseStream(uint16_t gpsMessage, uint16_t glonassMessage) {
  const sim::Scenario& scenario = sim::test::RealScenario();
  ASSERT_GT(scenario.EpochCount(), 60u);
  sim::BaseStationInfo station;
  station.stationId = 1;
  station.antenna = "TRM41249.00     NONE";
  sim::BaseRtcm3Encoder encoder;
  std::string stream;
  constexpr std::size_t kEpochs = 70;
  for (std::size_t i = 0; i < kEpochs; ++i) {
    const sim::EpochRecord& epoch = scenario.FileEpoch(i);
    if (i % 10 == 0) {
      ASSERT_TRUE(encoder.Encode(1006, epoch, station, false, stream));
      ASSERT_TRUE(encoder.Encode(1033, epoch, station, false, stream));
    }
    ASSERT_TRUE(encoder.Encode(gpsMessage, epoch, station, true, stream));
    ASSERT_TRUE(encoder.Encode(glonassMessage, epoch, station, false, stream));
  }
  testsupport::TempFolder dir("sim-base-rtcm3-" + std::to_string(gpsMessage));
  const std::string base = (dir.Path() / "base").string();
  {
    std::ofstream out(base + ".rtcm3", std::ios::binary);
    out << stream;
  }
  ASSERT_EQ(std::system(("convbin -r rtcm3 -tr 2009/11/27 23:07:00 -o " + base + ".obs -n " + base + ".nav " + base +
                         ".rtcm3 >/dev/null 2>&1")
                            .c_str()),
            0);
  const RinexObs decoded = ReadObs(base + ".obs");
  // The header: the ARP of 1006 and the station number as the marker.
  double x = 0, y = 0, z = 0;
  std::string marker;
  for (const std::string& line : ReadLines(base + ".obs")) {
    if (line.find("APPROX POSITION XYZ") != std::string::npos) std::sscanf(line.c_str(), "%lf %lf %lf", &x, &y, &z);
    if (line.find("MARKER NAME") != std::string::npos) marker = line.substr(0, line.find(' '));
  }
  EXPECT_NEAR(x, -3869297.5138, 0.005);
  EXPECT_NEAR(y, 3436571.3345, 0.005);
  EXPECT_NEAR(z, 3717369.3757, 0.005);
  EXPECT_EQ(marker, "0001");

  // The observations against the recording at the same epochs.
  const RinexObs recording = ReadObs(OSTREL_TESTDATA "/rinex/legacy-gps-glo.obs");
  const auto [epochs, compared] = interop::CompareWithRecording(decoded, recording);
  EXPECT_GE(epochs, kEpochs - 1);
  EXPECT_GT(compared, 1000u);
}

TEST(SimBaseRtcm3Interop, ConvbinReadsTheLegacyBaseStream) {
  if (!HaveTool("convbin")) OSTREL_SKIP_UNLESS_CI() << "convbin (rtklib) is not installed";
  CheckBaseStream(1004, 1012);
}

TEST(SimBaseRtcm3Interop, ConvbinReadsTheMsmBaseStream) {
  if (!HaveTool("convbin")) OSTREL_SKIP_UNLESS_CI() << "convbin (rtklib) is not installed";
  // MSM5 for GLONASS: it carries the channel that the phase needs.
  CheckBaseStream(1074, 1085);
}

// RTCM 2: type 3 every 10 s, 18 and 19 every epoch. convbin -r rtcm2 gives
// the position to 0.01 m and the pseudoranges to RTCM 2's 0.02 m (the GPS L2
// P code reads as C2P).
TEST(SimBaseRtcm3Interop, ConvbinReadsTheRtcm2BaseStream) {
  if (!HaveTool("convbin")) OSTREL_SKIP_UNLESS_CI() << "convbin (rtklib) is not installed";
  const sim::Scenario& scenario = sim::test::RealScenario();
  sim::BaseStationInfo station;
  station.stationId = 1;
  sim::BaseRtcm2Encoder encoder;
  std::string stream;
  constexpr std::size_t kEpochs = 70;
  for (std::size_t i = 0; i < kEpochs; ++i) {
    const sim::EpochRecord& epoch = scenario.FileEpoch(i);
    if (i % 10 == 0) {
      ASSERT_TRUE(encoder.Encode(3, epoch, station, "", false, stream));
    }
    ASSERT_TRUE(encoder.Encode(18, epoch, station, "", true, stream));
    ASSERT_TRUE(encoder.Encode(19, epoch, station, "", false, stream));
  }
  testsupport::TempFolder dir("sim-base-rtcm2");
  const std::string base = (dir.Path() / "base").string();
  {
    std::ofstream out(base + ".rtcm2", std::ios::binary);
    out << stream;
  }
  ASSERT_EQ(std::system(("convbin -r rtcm2 -tr 2009/11/27 23:07:00 -o " + base + ".obs " + base +
                         ".rtcm2 >/dev/null 2>&1")
                            .c_str()),
            0);
  double x = 0, y = 0, z = 0;
  for (const std::string& line : ReadLines(base + ".obs")) {
    if (line.find("APPROX POSITION XYZ") != std::string::npos) std::sscanf(line.c_str(), "%lf %lf %lf", &x, &y, &z);
  }
  EXPECT_NEAR(x, -3869297.5138, 0.01);
  EXPECT_NEAR(y, 3436571.3345, 0.01);
  EXPECT_NEAR(z, 3717369.3757, 0.01);
  const RinexObs decoded = ReadObs(base + ".obs");
  const RinexObs recording = ReadObs(OSTREL_TESTDATA "/rinex/legacy-gps-glo.obs");
  const std::size_t compared = interop::CompareRtcm2Codes(decoded, recording);
  EXPECT_GT(compared, 1000u);
}

TEST(SimBaseRtcm3Interop, GpsdecodeListsTheMessages) {
  if (!HaveTool("gpsdecode")) OSTREL_SKIP_UNLESS_CI() << "gpsdecode (gpsd-clients) is not installed";
  const sim::EpochRecord& epoch = sim::test::RealScenario().FileEpoch(0);
  sim::BaseStationInfo station;
  station.stationId = 1234;
  station.antenna = "ANT";
  sim::BaseRtcm3Encoder encoder;
  std::string stream;
  for (uint16_t n : {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1033, 1074, 1084}) {
    ASSERT_TRUE(encoder.Encode(n, epoch, station, false, stream)) << n;
  }
  ASSERT_TRUE(encoder.EncodeText(epoch, station, "HELLO", stream));
  testsupport::TempFolder dir("sim-base-gpsdecode");
  const std::string path = (dir.Path() / "base.rtcm3").string();
  {
    std::ofstream out(path, std::ios::binary);
    out << stream;
  }
  ASSERT_EQ(std::system(("gpsdecode < " + path + " > " + path + ".json 2>/dev/null").c_str()), 0);
  std::string types;
  for (const std::string& line : ReadLines(path + ".json")) {
    const std::size_t at = line.find("\"type\":");
    if (at == std::string::npos) continue;
    const std::string type = line.substr(at + 7, 4);
    types += type + " ";
    // gpsdecode gives the MSM frames' type and length only.
    if (type != "1074" && type != "1084") {
      EXPECT_NE(line.find("\"station_id\":1234"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(types, "1001 1002 1003 1004 1005 1006 1007 1008 1009 1010 1011 1012 1033 1074 1084 1029 ");
}

}  // namespace
