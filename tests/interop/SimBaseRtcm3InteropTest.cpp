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
#include "tests/interop/InteropTools.h"
#include "tests/sim/SimTestData.h"
#include "tests/support/Files.h"

namespace {

using interop::HaveTool;
using interop::ReadLines;

// The observations of a RINEX 3 file: by epoch text ("2009 11 27 23 07 00"),
// satellite ("G05") and observation type ("C1C"), with the types of each system.
struct RinexObs {
  std::map<char, std::vector<std::string>> types;
  std::map<std::string, std::map<std::string, std::map<std::string, double>>> values;
  std::string header;
};

RinexObs ReadObs(const std::string& path) {
  RinexObs obs;
  bool inHeader = true;
  std::string epoch;
  char lastSystem = 0;
  for (const std::string& line : ReadLines(path)) {
    if (inHeader) {
      obs.header += line + "\n";
      if (line.find("SYS / # / OBS TYPES") != std::string::npos) {
        if (line[0] != ' ') lastSystem = line[0];
        std::istringstream words(line.substr(line[0] != ' ' ? 6 : 6, 54));
        for (std::string w; words >> w;) obs.types[lastSystem].push_back(w);
      }
      if (line.find("END OF HEADER") != std::string::npos) inHeader = false;
      continue;
    }
    if (line.starts_with(">")) {
      epoch = line.substr(2, 19);
      continue;
    }
    if (line.size() < 3) continue;
    const std::string sat = line.substr(0, 3);
    const auto& types = obs.types[sat[0]];
    for (std::size_t t = 0; t < types.size(); ++t) {
      const std::size_t at = 3 + 16 * t;
      if (at + 14 > line.size()) break;
      const std::string field = line.substr(at, 14);
      if (field.find_first_not_of(' ') == std::string::npos) continue;
      obs.values[epoch][sat][types[t]] = std::atof(field.c_str());
    }
  }
  return obs;
}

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
  std::size_t compared = 0, epochs = 0;
  for (const auto& [epoch, sats] : decoded.values) {
    const auto found = recording.values.find(epoch);
    if (found == recording.values.end()) continue;
    ++epochs;
    for (const auto& [sat, values] : sats) {
      const auto recorded = found->second.find(sat);
      ASSERT_NE(recorded, found->second.end()) << epoch << " " << sat;
      const bool gps = sat[0] == 'G';
      for (const char* type : {"C1C", "L1C", gps ? "C2W" : "C2C", gps ? "L2W" : "L2C"}) {
        const auto got = values.find(type);
        const auto want = recorded->second.find(type);
        if (want == recorded->second.end()) continue;
        ASSERT_NE(got, values.end()) << epoch << " " << sat << " " << type;
        // Code to 0.02 m; phase to 0.0005 m (MSM: 2^-29 ms, 0.00056 m), in
        // cycles of at most 0.25 m.
        const double tolerance = type[0] == 'C' ? 0.0101 : 0.0029;
        EXPECT_NEAR(got->second, want->second, tolerance) << epoch << " " << sat << " " << type;
        ++compared;
      }
    }
  }
  EXPECT_GE(epochs, kEpochs - 1);
  EXPECT_GT(compared, 1000u);
}

TEST(SimBaseRtcm3Interop, ConvbinReadsTheLegacyBaseStream) {
  if (!HaveTool("convbin")) GTEST_SKIP() << "convbin (rtklib) is not installed";
  CheckBaseStream(1004, 1012);
}

TEST(SimBaseRtcm3Interop, ConvbinReadsTheMsmBaseStream) {
  if (!HaveTool("convbin")) GTEST_SKIP() << "convbin (rtklib) is not installed";
  // MSM5 for GLONASS: it carries the channel that the phase needs.
  CheckBaseStream(1074, 1085);
}

// RTCM 2: type 3 every 10 s, 18 and 19 every epoch. convbin -r rtcm2 gives
// the position to 0.01 m and the pseudoranges to RTCM 2's 0.02 m (the GPS L2
// P code reads as C2P).
TEST(SimBaseRtcm3Interop, ConvbinReadsTheRtcm2BaseStream) {
  if (!HaveTool("convbin")) GTEST_SKIP() << "convbin (rtklib) is not installed";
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
  std::size_t compared = 0;
  for (const auto& [epoch, sats] : decoded.values) {
    const auto found = recording.values.find(epoch);
    if (found == recording.values.end()) continue;
    for (const auto& [sat, values] : sats) {
      const auto recorded = found->second.find(sat);
      if (recorded == found->second.end()) continue;
      const bool gps = sat[0] == 'G';
      const std::pair<const char*, const char*> pairs[] = {{"C1C", "C1C"}, {gps ? "C2P" : "C2C", gps ? "C2W" : "C2C"}};
      for (const auto& [got, want] : pairs) {
        const auto g = values.find(got);
        const auto w = recorded->second.find(want);
        if (g == values.end() || w == recorded->second.end()) continue;
        EXPECT_NEAR(g->second, w->second, 0.0101) << epoch << " " << sat << " " << got;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 1000u);
}

TEST(SimBaseRtcm3Interop, GpsdecodeListsTheMessages) {
  if (!HaveTool("gpsdecode")) GTEST_SKIP() << "gpsdecode (gpsd-clients) is not installed";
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
