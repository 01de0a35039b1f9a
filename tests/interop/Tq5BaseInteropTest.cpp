// A tq5 base with the board simulator at the recording's own time: what it
// sends on port B is RTCM 3 that RTKLIB takes as a base stream (convbin finds
// the station's position, number and observations; rnx2rtkp computes the zero
// baseline against the recording), that gpsdecode lists with the
// transformation message 1021, and that a second tq5, a rover linked to the
// base's port B by socat, passes on to its own board.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "corrections/Crc24q.h"
#include "tests/corrections/Rtcm3TestFrames.h"
#include "tests/integration/harness/Harness.h"
#include "tests/interop/InteropTools.h"
#include "tests/interop/RinexObsReader.h"
#include "tests/support/Skip.h"

namespace {

using namespace harness;
using interop::HaveTool;
using interop::ReadLines;

using interop::kStation;
constexpr const char* kPos = "$PQRVS,POS,3552.379331,N,13823.379928,E,1003.8599";
const Millis kStartWait{90000};

// One receiver: its root, the board simulator at the recording's time, tq5
// and port A.
struct Receiver {
  TempRoot root;
  Process sim;
  Process tq5;
  PseudoTerminal portA;

  ::testing::AssertionResult Start() {
    fs::create_directories(root / "device");
    if (!WriteFileText(root / "device/model", "2\n")) return ::testing::AssertionFailure() << "model";
    if (!StartBoardSim(sim, root.Path(), {"--recording-time"})) return ::testing::AssertionFailure() << sim.Output();
    if (!portA.Create(root / "dev/GPS5")) return ::testing::AssertionFailure() << "port A";
    if (!harness::StartReceiver(tq5, OSTREL_TQ5, {"--root", root.Path().string(), "-f"}, root / "run/tq5.out")) {
      return ::testing::AssertionFailure() << "tq5";
    }
    const std::string answer = AskWhenUp(portA.Channel(), "$PQRVQ,WARN", tq5);
    if (!answer.starts_with("$PQRVR,WARN")) return ::testing::AssertionFailure() << answer;
    if (!WaitForFileLine(BoardLogPath(root.Path()), kRunEnd, Match::kExact, kStartWait)) {
      return ::testing::AssertionFailure() << "no configuration run";
    }
    return ::testing::AssertionSuccess();
  }
  // Sends a set command and waits for its ACK.
  ::testing::AssertionResult Set(std::string_view line) {
    if (!portA.Channel().SendLine(line)) return ::testing::AssertionFailure() << "write";
    if (!portA.Channel().WaitLine(kAck, Match::kExact, Millis{10000})) return ::testing::AssertionFailure() << line;
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult MakeBase() {
    for (const char* line : {kPos, "$PQRVS,BAS,B,RT3", "$PQRVS,CPD,MOD,BAS"}) {
      if (auto ok = Set(line); !ok) return ok;
    }
    return ::testing::AssertionSuccess();
  }
  // The lines of a multi-line answer, up to the one that begins with `last`.
  std::string AskListing(std::string_view line, std::string_view last) {
    std::string text;
    if (!portA.Channel().SendLine(line)) return text;
    while (auto got = portA.Channel().ReadLine()) {
      text += *got + "\n";
      if (got->starts_with(last)) break;
    }
    return text;
  }
  std::string Report() {
    return "---- tq5\n" + tq5.Output() + "---- port A\n" + portA.Channel().Seen() + "---- log\n" +
           ReadDailyLog(root.Path()) + "---- sim\n" + sim.Output();
  }
};

// The RTCM 3 frames of a byte stream, each checked with its CRC: their
// numbers, or nothing when the stream holds anything that is not a whole frame.
std::vector<uint32_t> FrameNumbers(const std::string& bytes, size_t* bad) {
  std::vector<uint32_t> numbers;
  *bad = 0;
  size_t at = 0;
  while (at + 6 <= bytes.size()) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
    const size_t length = ((p[1] & 0x03u) << 8) | p[2];
    if (p[0] != 0xD3 || at + length + 6 > bytes.size()) {
      ++*bad;
      ++at;
      continue;
    }
    const uint32_t crc = (uint32_t{p[3 + length]} << 16) | (uint32_t{p[4 + length]} << 8) | p[5 + length];
    if (Crc24q(p, 3 + length) != crc) {
      ++*bad;
      ++at;
      continue;
    }
    numbers.push_back((uint32_t{p[3]} << 4) | (p[4] >> 4));
    at += length + 6;
  }
  return numbers;
}

// The length of the whole RTCM 3 frame with a good CRC that starts at `at`,
// 0 when none does.
size_t WholeFrameAt(const std::string& bytes, size_t at) {
  if (at + 6 > bytes.size()) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
  const size_t length = ((p[1] & 0x03u) << 8) | p[2];
  if (p[0] != 0xD3 || at + length + 6 > bytes.size()) return 0;
  const uint32_t crc = (uint32_t{p[3 + length]} << 16) | (uint32_t{p[4 + length]} << 8) | p[5 + length];
  return Crc24q(p, 3 + length) == crc ? length + 6 : 0;
}

// A read of a port's running output, which starts and stops where it
// happens to: from its first whole frame on, without a frame still under
// way at its end. What follows the whole frames that is not such a start
// (a byte that is no frame) is kept, for FrameNumbers to count.
std::string WholeFrames(const std::string& bytes) {
  size_t first = 0;
  while (first < bytes.size() && WholeFrameAt(bytes, first) == 0) ++first;
  size_t end = first;
  while (const size_t length = WholeFrameAt(bytes, end)) end += length;
  if (end < bytes.size()) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + end;
    const bool underWay =
        p[0] == 0xD3 && (end + 3 > bytes.size() || end + (((p[1] & 0x03u) << 8) | p[2]) + 6 > bytes.size());
    if (!underWay) end = bytes.size();
  }
  return bytes.substr(first, end - first);
}

// Reads port B until its whole frames' numbers satisfy `enough`: those frames
// (WholeFrames), or what came when the bound ran out, which only a fault
// reaches.
std::string ReadFramesUntil(LineChannel& line, const std::function<bool(const std::vector<uint32_t>&)>& enough,
                            Millis bound) {
  size_t bad = 0;
  std::string all;
  for (const LineChannel::TimedBytes& piece :
       line.ReadTimedUntil([&](const std::string& got) { return enough(FrameNumbers(WholeFrames(got), &bad)); },
                           bound)) {
    all += piece.bytes;
  }
  return WholeFrames(all);
}

// How often each message stands in the list, for failure messages.
std::string Counts(const std::vector<uint32_t>& numbers) {
  std::map<uint32_t, size_t> counts;
  for (uint32_t number : numbers) ++counts[number];
  std::string text;
  for (const auto& [number, count] : counts) text += std::to_string(number) + " x" + std::to_string(count) + " ";
  return text;
}

// "  2009    11    27    23     8     1.0000000     GPS    TIME OF FIRST OBS" as "2009/11/27 23:08:01".
std::pair<std::string, std::string> ObsTime(const std::string& line) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  double s = 0;
  std::sscanf(line.c_str(), "%d %d %d %d %d %lf", &y, &mo, &d, &h, &mi, &s);
  char date[16], time[16];
  std::snprintf(date, sizeof date, "%04d/%02d/%02d", y, mo, d);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", h, mi, static_cast<int>(std::lround(s)));
  return {date, time};
}

TEST(Tq5BaseInterop, RtklibTakesTheBaseStream) {
  if (!HaveTool("convbin") || !HaveTool("rnx2rtkp")) OSTREL_SKIP_UNLESS_CI() << "rtklib is not installed";
  Receiver base;
  PseudoTerminal portB;
  ASSERT_TRUE(portB.Create(base.root / "dev/COM5"));
  ASSERT_TRUE(base.Start()) << base.Report();
  ASSERT_TRUE(base.MakeBase()) << base.Report();
  ASSERT_TRUE(base.Set("$PQRVS,RTC,TYP,1005,5"));
  // The output until it has sent each message of the set and forty epochs'
  // observations (a 1004 each) for convbin and rnx2rtkp.
  const std::set<uint32_t> baseSet{1004, 1005, 1006, 1012, 1033};
  const auto wholeSet = [&](const std::vector<uint32_t>& numbers) {
    const std::set<uint32_t> seen(numbers.begin(), numbers.end());
    return std::includes(seen.begin(), seen.end(), baseSet.begin(), baseSet.end()) &&
           std::count(numbers.begin(), numbers.end(), 1004u) >= 40;
  };
  const std::string capture = ReadFramesUntil(portB.Channel(), wholeSet, Millis{120000});
  // The base's status: what its port B output has sent.
  const std::string status = base.AskListing("$PQRVQ,RTC", "  FRQ:");
  EXPECT_NE(status.find("  AGE:+0000  TYPE:1004/1005/1006/1012/1033\n"), std::string::npos) << status;
  EXPECT_NE(status.find("  MODE:BAS PORT:B VER:V3"), std::string::npos) << status;
  const std::string path = (base.root / "base").string();
  {
    std::ofstream out(path + ".rtcm3", std::ios::binary);
    out << capture;
  }
  size_t bad = 0;
  const std::vector<uint32_t> numbers = FrameNumbers(capture, &bad);
  EXPECT_EQ(bad, 0u) << "bytes outside whole frames";
  ASSERT_TRUE(wholeSet(numbers)) << "port B sent " << Counts(numbers) << "\n" << base.Report();
  const std::set<uint32_t> kinds(numbers.begin(), numbers.end());
  EXPECT_EQ(kinds, baseSet) << base.Report();

  ASSERT_EQ(std::system(("convbin -r rtcm3 -tr 2009/11/27 23:07:00 -o " + path + ".obs -n " + path + ".nav " + path +
                         ".rtcm3 >/dev/null 2>&1")
                            .c_str()),
            0);
  double xyz[3] = {};
  std::sscanf(interop::HeaderLine(path + ".obs", "APPROX POSITION XYZ").c_str(), "%lf %lf %lf", &xyz[0], &xyz[1],
              &xyz[2]);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(xyz[i], kStation[i], 0.005) << i;
  const std::string marker = interop::HeaderLine(path + ".obs", "MARKER NAME");
  EXPECT_EQ(marker.substr(0, marker.find(' ')), "0001");

  // The observations equal the recording's at the same epochs.
  const interop::RinexObs decoded = interop::ReadRinexObs(path + ".obs");
  const interop::RinexObs recording = interop::ReadRinexObs(OSTREL_TESTDATA "/rinex/legacy-gps-glo.obs");
  const auto [epochs, compared] = interop::CompareWithRecording(decoded, recording);
  EXPECT_GE(epochs, 30u);
  EXPECT_GT(compared, 500u);

  // Static RTK, the recording as rover: a zero baseline at the position given.
  const auto [firstDate, firstTime] = ObsTime(interop::HeaderLine(path + ".obs", "TIME OF FIRST OBS"));
  const auto [lastDate, lastTime] = ObsTime(interop::HeaderLine(path + ".obs", "TIME OF LAST OBS"));
  char reference[96];
  std::snprintf(reference, sizeof reference, "%.4f %.4f %.4f", kStation[0], kStation[1], kStation[2]);
  const std::string command = "rnx2rtkp -p 3 -f 2 -e -ts " + firstDate + " " + firstTime + " -te " + lastDate + " " +
                              lastTime + " -r " + reference + " -o " + path + ".pos " OSTREL_TESTDATA
                              "/rinex/legacy-gps-glo.obs " + path + ".obs " OSTREL_TESTDATA
                              "/rinex/legacy-gps-glo.nav >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::string last;
  for (const std::string& line : ReadLines(path + ".pos")) {
    if (!line.empty() && line[0] != '%') last = line;
  }
  ASSERT_FALSE(last.empty()) << command;
  std::istringstream fields(last);
  std::string date, time;
  double solution[3] = {};
  fields >> date >> time >> solution[0] >> solution[1] >> solution[2];
  const double distance = std::hypot(solution[0] - kStation[0], solution[1] - kStation[1], solution[2] - kStation[2]);
  EXPECT_LT(distance, 0.01) << last;
  std::cout << "zero baseline: " << distance * 1000.0 << " mm, " << last.substr(0, 60) << "\n";

  // The transformation message: 1021 every 10 s, read back by gpsdecode and
  // by the project's decoder.
  for (const char* line : {"$PQRVS,RTC,MT1021,ITRF2014,JGD2011,1,0,0,0,0,35.0,138.0,5,5,0.5,-0.3,0.2,0,0,0,0.1,0,0,0,0,1,1",
                           "$PQRVS,RTC,LCS,ON", "$PQRVS,RTC,TYP,1021,10", "$PQRVS,RTC,MSG,BASE-1 AT WORK",
                           "$PQRVS,RTC,TYP,1029,5"}) {
    ASSERT_TRUE(base.Set(line)) << base.Report();
  }
  // The output until three 1021 and a 1029 have come. Each comes only once
  // its settings are in (the ACKs above); 1021 comes every 10 s on the
  // service's clock, which the output's own test holds it to: here it comes
  // again and again, never with each epoch, and reads back.
  const auto transformsAndText = [](const std::vector<uint32_t>& got) {
    return std::count(got.begin(), got.end(), 1021u) >= 3 && std::count(got.begin(), got.end(), 1029u) >= 1;
  };
  const std::string second = ReadFramesUntil(portB.Channel(), transformsAndText, Millis{90000});
  const std::vector<uint32_t> more = FrameNumbers(second, &bad);
  EXPECT_EQ(bad, 0u);
  ASSERT_TRUE(transformsAndText(more)) << "port B sent " << Counts(more) << "\n" << base.Report();
  size_t epochsSince1021 = 0;
  bool after1021 = false;
  for (uint32_t number : more) {
    if (number == 1004) ++epochsSince1021;
    if (number != 1021) continue;
    EXPECT_TRUE(!after1021 || epochsSince1021 > 1) << "1021 again after " << epochsSince1021 << " epochs";
    after1021 = true;
    epochsSince1021 = 0;
  }
  size_t at = 0;
  int texts = 0;
  for (uint32_t number : bad == 0 ? more : std::vector<uint32_t>{}) {
    const auto* p = reinterpret_cast<const uint8_t*>(second.data()) + at;
    const size_t length = (((p[1] & 0x03u) << 8) | p[2]) + 6;
    if (number == 1029) {
      Rtcm3Message record;
      ASSERT_NE(rtcm3test::Decode(std::vector<uint8_t>(p, p + length), record).bytes, 0u);
      EXPECT_STREQ(record.text.text, "BASE-1 AT WORK");
      ++texts;
    }
    if (number == 1021) {
      Rtcm3Message record;
      ASSERT_NE(rtcm3test::Decode(std::vector<uint8_t>(p, p + length), record).bytes, 0u);
      EXPECT_STREQ(record.helmert.sourceName, "ITRF2014");
      EXPECT_STREQ(record.helmert.targetName, "JGD2011");
      EXPECT_NEAR(record.helmert.dx, 0.5, 1e-9);
      EXPECT_NEAR(record.helmert.dy, -0.3, 1e-9);
      EXPECT_NEAR(record.helmert.dz, 0.2, 1e-9);
    }
    at += length;
  }
  EXPECT_GE(texts, 1) << "the text in 1029";
  if (HaveTool("gpsdecode")) {
    {
      std::ofstream out(path + "-1021.rtcm3", std::ios::binary);
      out << second;
    }
    ASSERT_EQ(std::system(("gpsdecode < " + path + "-1021.rtcm3 > " + path + ".json 2>/dev/null").c_str()), 0);
    const std::string json = ReadFileText(path + ".json");
    EXPECT_NE(json.find("\"type\":1021"), std::string::npos) << json.substr(0, 2000);
  }
}

// An RTCM 2 base: type 3 every 10 s, 18 and 19 every second. convbin reads
// the position to 0.01 m and the pseudoranges to RTCM 2's 0.02 m (GPS L2 P
// code as C2P).
TEST(Tq5BaseInterop, RtklibTakesAnRtcm2BaseStream) {
  if (!HaveTool("convbin")) OSTREL_SKIP_UNLESS_CI() << "rtklib is not installed";
  Receiver base;
  PseudoTerminal portB;
  ASSERT_TRUE(portB.Create(base.root / "dev/COM5"));
  ASSERT_TRUE(base.Start()) << base.Report();
  for (const char* line : {kPos, "$PQRVS,BAS,B,RT2", "$PQRVS,CPD,MOD,BAS", "$PQRVS,RTC,TYP,3,10"}) {
    ASSERT_TRUE(base.Set(line)) << base.Report();
  }
  // The output, read on until convbin finds the station's position (type 3
  // comes every 10 s) and thirty epochs in it: the capture so far goes to
  // convbin after each piece, for two minutes at most, which only a fault
  // reaches.
  const std::string path = (base.root / "base").string();
  const std::string convert =
      "convbin -r rtcm2 -tr 2009/11/27 23:07:00 -o " + path + ".obs " + path + ".rtcm2 >/dev/null 2>&1";
  std::string capture;
  double xyz[3] = {};
  interop::RinexObs decoded;
  const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  do {
    capture += portB.Channel().ReadBytesFor(Millis{2000});
    ASSERT_TRUE(WriteFileText(path + ".rtcm2", capture));
    ASSERT_EQ(std::system(convert.c_str()), 0);
    xyz[0] = xyz[1] = xyz[2] = 0.0;
    std::sscanf(interop::HeaderLine(path + ".obs", "APPROX POSITION XYZ").c_str(), "%lf %lf %lf", &xyz[0], &xyz[1],
                &xyz[2]);
    decoded = interop::ReadRinexObs(path + ".obs");
  } while ((xyz[0] == 0.0 || decoded.values.size() < 30) && std::chrono::steady_clock::now() < bound);
  EXPECT_GE(decoded.values.size(), 30u) << capture.size() << " bytes read";
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(xyz[i], kStation[i], 0.01) << i << " " << base.Report();
  const interop::RinexObs recording = interop::ReadRinexObs(OSTREL_TESTDATA "/rinex/legacy-gps-glo.obs");
  const std::size_t compared = interop::CompareRtcm2Codes(decoded, recording);
  EXPECT_GT(compared, 200u);
}

// The base's port B linked to the rover's port B: the rover takes the
// corrections, its board gets them as whole frames, and its correction
// status names the base's station and messages.
TEST(Tq5BaseInterop, ARoverTakesTheBasesCorrections) {
  const auto socat = FindProgram("socat");
  if (!socat) OSTREL_SKIP_UNLESS_CI() << "socat is not installed";
  Receiver base, rover;
  for (Receiver* r : {&base, &rover}) {
    fs::create_directories(r->root / "dev");
    fs::create_directories(r->root / "run");
  }
  Process link;
  ASSERT_TRUE(link.Start(*socat, {"PTY,link=" + (base.root / "dev/COM5").string() + ",raw,echo=0",
                                  "PTY,link=" + (rover.root / "dev/COM5").string() + ",raw,echo=0"},
                         base.root / "run/socat.out"));
  ASSERT_TRUE(WaitForPath(base.root / "dev/COM5") && WaitForPath(rover.root / "dev/COM5"));
  ASSERT_TRUE(base.Start()) << base.Report();
  ASSERT_TRUE(rover.Start()) << rover.Report();
  ASSERT_TRUE(base.MakeBase()) << base.Report();
  const fs::path corrections = rover.root / "run/board-sim.corrections";
  // Twenty seconds of 1004 and 1012 (about 250 bytes a second).
  ASSERT_TRUE(WaitForFile(corrections, [](const std::string& text) { return text.size() >= 5000; }, Millis{60000}))
      << rover.Report();
  const std::string received = ReadFileText(corrections);
  size_t bad = 0;
  const std::vector<uint32_t> numbers = FrameNumbers(received, &bad);
  EXPECT_EQ(bad, 0u);
  const std::set<uint32_t> kinds(numbers.begin(), numbers.end());
  EXPECT_TRUE(kinds.count(1004) != 0 && kinds.count(1012) != 0) << received.size();
  const std::string status = rover.AskListing("$PQRVQ,RTC", "  TYP:");
  EXPECT_NE(status.find("VER:V3"), std::string::npos) << status;
  EXPECT_NE(status.find("STID:0001"), std::string::npos) << status;
  EXPECT_NE(status.find("1004/"), std::string::npos) << status;
}

}  // namespace
