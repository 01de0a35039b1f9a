// The board simulator's base messages besides the observations, against
// Debian's independent readers: RTKLIB's convbin turns the 1019 and 1020
// blocks into navigation records that equal the recording's own, and reads
// RTCM 2 type 22's antenna height; gpsd's gpsdecode lists the RTCM 2 station
// messages with their fields. (No Debian tool reads CMR or CMR+; their tests
// use the receiver's decoders, tests/sim/BaseFormatsTest.cpp.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "sim/board/BaseCorrectionOutput.h"
#include "sim/board/BaseRtcm2.h"
#include "tests/interop/InteropTools.h"
#include "tests/sim/SimTestData.h"
#include "tests/support/Files.h"
#include "tests/support/Skip.h"

namespace {

using interop::HaveTool;
using interop::ReadLines;

// The navigation records of a RINEX 3 file, each as the satellite, the clock
// fields of its first line and its orbit lines (GPS 2-5, GLONASS 2-4): what
// does not depend on how a reader resolves the week.
std::set<std::string> NavigationRecords(const std::string& path, std::size_t& gps, std::size_t& glonass) {
  // The key is the first three characters plus everything from column 23, so the epoch's date is
  // left out. Then come the orbit lines, joined by "|". The counts are reset and then count every
  // record, duplicates included, while the set keeps one copy of each key.
  const std::vector<std::string> lines = ReadLines(path);
  std::set<std::string> records;
  gps = glonass = 0;
  std::size_t i = 0;
  while (i < lines.size() && lines[i].find("END OF HEADER") == std::string::npos) ++i;
  for (++i; i < lines.size(); ++i) {
    // An empty line reads as ' ' and is skipped.
    const char system = lines[i].empty() ? ' ' : lines[i][0];
    if (system != 'G' && system != 'R') continue;
    const std::size_t orbitLines = system == 'G' ? 4 : 3;
    std::string key = lines[i].substr(0, 3) + lines[i].substr(23);
    for (std::size_t k = 1; k <= orbitLines && i + k < lines.size(); ++k) key += "|" + lines[i + k];
    records.insert(key);
    (system == 'G' ? gps : glonass) += 1;
  }
  return records;
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The data of "$PQRVR,<code>," blocks, one after the other.
std::string BlockData(const std::string& blocks) {
  // Each block holds an 11-byte header, a big-endian data length in bytes 11 and 12, then the data
  // from byte 13, then 4 more bytes. For n = 100 the data is bytes 13 to 112 and the next block
  // starts at 117. Parsing stops when fewer than 13 bytes remain.
  std::string data;
  for (std::size_t at = 0; at + 13 <= blocks.size();) {
    const std::size_t n = static_cast<std::size_t>(static_cast<uint8_t>(blocks[at + 11])) << 8 |
                          static_cast<uint8_t>(blocks[at + 12]);
    data += blocks.substr(at + 13, n);
    at += n + 17;
  }
  return data;
}

TEST(SimBaseFormatsInterop, ConvbinReadsTheEphemerisBlocksAsTheRecordingsNavigation) {
  if (!HaveTool("convbin")) OSTREL_SKIP_UNLESS_CI() << "convbin (rtklib) is not installed";
  const sim::Scenario& scenario = sim::test::RealScenario();
  sim::BaseCorrectionOutput base;
  base.SetEphemerides(&scenario.Ephemerides());
  for (const char* on : {"$PQRVS,SIT,0001", "$PQRVS,RT3,1004,A,ON,1", "$PQRVS,RT3,1012,A,ON,1",
                         "$PQRVS,RT3,1019,A,ON,10", "$PQRVS,RT3,1020,A,ON,10"}) {
    // on[7] is 'S' only for the SIT command, which must answer kNotOutput. The RT3 commands must
    // answer kApplied.
    ASSERT_EQ(base.Command(on), on[7] == 'S' ? sim::OutputCommand::kNotOutput : sim::OutputCommand::kApplied) << on;
  }
  std::string blocks;
  // 30 epochs are produced into one string of blocks, and the block data is then joined into a
  // plain RTCM 3 stream.
  for (std::size_t i = 0; i < 30; ++i) base.Produce(scenario.FileEpoch(i), blocks);
  testsupport::TempFolder dir("sim-base-ephemeris");
  const std::string path = (dir.Path() / "base").string();
  Write(path + ".rtcm3", BlockData(blocks));
  // convbin writes both observations and navigation data. Only the navigation file is checked.
  ASSERT_EQ(std::system(("convbin -r rtcm3 -tr 2009/11/27 23:07:00 -o " + path + ".obs -n " + path + ".nav " + path +
                         ".rtcm3 >/dev/null 2>&1")
                            .c_str()),
            0);
  std::size_t gps = 0, glonass = 0, recordedGps = 0, recordedGlonass = 0;
  const std::set<std::string> ours = NavigationRecords(path + ".nav", gps, glonass);
  const std::set<std::string> recorded =
      NavigationRecords(OSTREL_TESTDATA "/rinex/legacy-gps-glo.nav", recordedGps, recordedGlonass);
  EXPECT_GT(gps, 5u);
  EXPECT_GT(glonass, 3u);
  // Only inclusion is checked: every record convbin wrote must be in the recording, not the other
  // way round.
  for (const std::string& record : ours) EXPECT_TRUE(recorded.contains(record)) << record;
}

TEST(SimBaseFormatsInterop, Rtcm2StationMessagesReadByConvbinAndGpsdecode) {
  const bool convbin = HaveTool("convbin");
  const bool gpsdecode = HaveTool("gpsdecode");
  // The test is skipped only when both tools are missing. Otherwise each installed tool is
  // checked.
  if (!convbin && !gpsdecode) OSTREL_SKIP_UNLESS_CI() << "neither convbin (rtklib) nor gpsdecode (gpsd-clients) is installed";
  const sim::Scenario& scenario = sim::test::RealScenario();
  sim::BaseStationInfo station;
  station.stationId = 1;
  station.antenna = "TRM41249.00     NONE";
  station.antennaSerial = "12345";
  station.antennaHeight = 1.5;
  sim::BaseRtcm2Encoder encoder;
  std::string stream;
  for (std::size_t i = 0; i < 5; ++i) {
    // Each of the 5 epochs emits types 3, 22, 23, 24, 18 and 19 in that order. The last argument
    // is true only for type 18.
    for (uint16_t type : {3, 22, 23, 24, 18, 19}) {
      ASSERT_TRUE(encoder.Encode(type, scenario.FileEpoch(i), station, "", type == 18, stream)) << type;
    }
  }
  testsupport::TempFolder dir("sim-base-rtcm2-station");
  const std::string path = (dir.Path() / "base").string();
  Write(path + ".rtcm2", stream);
  if (convbin) {
    ASSERT_EQ(std::system(("convbin -r rtcm2 -tr 2009/11/27 23:07:00 -o " + path + ".obs " + path +
                           ".rtcm2 >/dev/null 2>&1")
                              .c_str()),
              0);
    std::string delta;
    for (const std::string& line : ReadLines(path + ".obs")) {
      // The last matching header line wins. Its first 42 characters are the three 14-wide fields
      // H, E and N.
      if (line.find("ANTENNA: DELTA H/E/N") != std::string::npos) delta = line.substr(0, 42);
    }
    EXPECT_EQ(delta, "        1.5000        0.0000        0.0000");  // type 22's height
  }
  if (gpsdecode) {
    ASSERT_EQ(std::system(("gpsdecode < " + path + ".rtcm2 > " + path + ".json 2>/dev/null").c_str()), 0);
    std::string types;
    bool descriptor = false;
    for (const std::string& line : ReadLines(path + ".json")) {
      const std::size_t at = line.find("\"type\":");
      if (at == std::string::npos) continue;
      // The type is the text between "type": and the next comma.
      const std::string type = line.substr(at + 7, line.find(',', at) - at - 7);
      // Types 18 and 19 are skipped, so types lists only the station messages.
      if (type == "18" || type == "19") continue;
      types += type + " ";
      EXPECT_NE(line.find("\"station_id\":1,"), std::string::npos) << line;
      if (type == "23") {
        // descriptor reflects only the last type 23 line seen.
        descriptor = line.find("\"ad\":\"TRM41249.00     NONE\",\"as\":\"12345\"") != std::string::npos;
      }
      if (type == "3") {
        EXPECT_NE(line.find("\"x\":-3869297.51,\"y\":3436571.33,\"z\":3717369.38"), std::string::npos) << line;
      }
    }
    EXPECT_TRUE(descriptor);
    // The first 12 characters show the station types in order and type 3 opening the second epoch.
    EXPECT_EQ(types.substr(0, 12), "3 22 23 24 3");
  }
}

TEST(SimBaseFormatsInterop, GpsdecodeListsTheEphemerisMessages) {
  if (!HaveTool("gpsdecode")) OSTREL_SKIP_UNLESS_CI() << "gpsdecode (gpsd-clients) is not installed";
  const sim::Scenario& scenario = sim::test::RealScenario();
  sim::BaseCorrectionOutput base;
  base.SetEphemerides(&scenario.Ephemerides());
  ASSERT_EQ(base.Command("$PQRVS,RT3,1019,A,ON,1"), sim::OutputCommand::kApplied);
  ASSERT_EQ(base.Command("$PQRVS,RT3,1020,A,ON,1"), sim::OutputCommand::kApplied);
  std::string blocks;
  base.Produce(scenario.FileEpoch(0), blocks);
  testsupport::TempFolder dir("sim-base-gpsdecode-ephemeris");
  const std::string path = (dir.Path() / "base.rtcm3").string();
  Write(path, BlockData(blocks));
  ASSERT_EQ(std::system(("gpsdecode < " + path + " > " + path + ".json 2>/dev/null").c_str()), 0);
  std::size_t gps = 0, glonass = 0;
  for (const std::string& line : ReadLines(path + ".json")) {
    // A single epoch at a rate of 1 must yield more than 3 type 1019 lines and more than 2 type
    // 1020 lines.
    gps += line.find("\"type\":1019") != std::string::npos ? 1 : 0;
    glonass += line.find("\"type\":1020") != std::string::npos ? 1 : 0;
  }
  EXPECT_GT(gps, 3u);
  EXPECT_GT(glonass, 2u);
}

}  // namespace
