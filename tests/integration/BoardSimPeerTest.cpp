// The board simulator as the receiver's peer: the settings it keeps, its
// transcript, scripted answers, and the real data it sends when commanded.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gnss/Measurement.h"
#include "runtime/Constants.h"
#include "sim/board/BoardDataOutput.h"
#include "sim/board/BoardResponder.h"
#include "sim/board/BoardTranscript.h"
#include "sim/scenario/Scenario.h"
#include "tests/integration/harness/Captures.h"
#include "tests/integration/harness/Harness.h"
#include "tests/support/Skip.h"

namespace {

using namespace harness;
using Clock = std::chrono::steady_clock;

fs::path TranscriptPath(const fs::path& root) { return root / "run" / "board-sim.transcript"; }
fs::path SettingsPath(const fs::path& root) { return root / "run" / "board-sim.settings"; }

class BoardSimPeerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      std::cout << "---- simulator output\n" << sim_.Output() << "---- lines read\n" << line_.Seen()
                << "---- transcript\n" << ReadFileText(TranscriptPath(root_.Path()));
    }
  }

  void Start(const std::vector<std::string>& args) {
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path(), args)) << sim_.Output();
    ASSERT_TRUE(line_.Open(BoardLinePath(root_.Path())));
  }
  // Starts the board on the recording with a raw reader of its line beside
  // the line channel, and powers it on.
  void StartRaw(UniqueFd& raw) {
    Start({"--scenario", kScenarioObs, kScenarioNav});
    raw = UniqueFd(::open(BoardLinePath(root_.Path()).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(raw.Valid());
    termios tio{};
    ASSERT_EQ(::tcgetattr(raw.Get(), &tio), 0);
    ::cfmakeraw(&tio);
    ASSERT_EQ(::tcsetattr(raw.Get(), TCSANOW, &tio), 0);
    PowerOn();
  }
  void PowerOn() {
    ASSERT_TRUE(SetBoardPower(root_.Path(), true));
    ASSERT_EQ(line_.ReadLine(), std::string(kBoardStart));
  }
  void Expect(std::string_view sent, std::string_view answer) {
    ASSERT_TRUE(line_.SendLine(sent));
    const auto line = line_.ReadLine();
    ASSERT_TRUE(line.has_value()) << "no answer to " << sent;
    EXPECT_EQ(*line, answer) << sent;
  }

  TempRoot root_;
  Process sim_;
  LineChannel line_;
};

TEST_F(BoardSimPeerTest, KeepsSettingsAndWritesTheTranscript) {
  Start({"--no-scenario"});
  PowerOn();
  const std::vector<std::string> sent = {"$PQRVS,SPD,A,12", "$PQRVS,CTS,A,ON", "$PQRVS,ELM,5", "$PQRVS,ELM,10",
                                         "$PQRVS,RAW,MPC,A,ON,1.0"};
  for (const std::string& s : sent) Expect(s, kAck);
  Expect("$PQRVS,SPD,A,99", kNak);
  ASSERT_TRUE(line_.SendLine("$PQRVQ,RIO"));
  Expect(WithChecksum("PQRVQ,RID"), WithChecksum("PQRVR,RID,GNSS,G5SIM,1.00"));

  const std::string settings =
      "CTS $PQRVS,CTS,A,ON\n"
      "ELM $PQRVS,ELM,10\n"
      "RAW,MPC $PQRVS,RAW,MPC,A,ON,1.0\n"
      "SPD $PQRVS,SPD,A,12\n";
  EXPECT_TRUE(WaitForFile(SettingsPath(root_.Path()), [&](const std::string& t) { return t == settings; }))
      << ReadFileText(SettingsPath(root_.Path()));
  EXPECT_NE(sim_.Output().find("line speed 921600 baud"), std::string::npos);

  // The transcript: power, then every line in order, times never going back.
  const std::string transcript = ReadFileText(TranscriptPath(root_.Path()));
  std::vector<std::string> expected = sent;
  expected.insert(expected.end(), {"$PQRVS,SPD,A,99", "$PQRVQ,RIO", WithChecksum("PQRVQ,RID")});
  EXPECT_EQ(sim::ReceivedLines(transcript), expected);
  const auto first = sim::ParseTranscriptLine(transcript.substr(0, transcript.find('\n')));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->kind, sim::TranscriptKind::kPower);
  EXPECT_EQ(first->text, "on");
  int64_t last = 0;
  for (std::size_t at = 0; at < transcript.size();) {
    const std::size_t lf = transcript.find('\n', at);
    const auto entry = sim::ParseTranscriptLine(transcript.substr(at, lf - at));
    ASSERT_TRUE(entry.has_value()) << transcript.substr(at, lf - at);
    EXPECT_GE(entry->ms, last);
    last = entry->ms;
    at = lf + 1;
  }

  // A power cycle keeps the settings, as non-volatile memory does; a reset
  // forgets them.
  ASSERT_TRUE(SetBoardPower(root_.Path(), false));
  PowerOn();
  Expect("$PQRVS,ELM,12", kAck);
  EXPECT_TRUE(WaitForFile(SettingsPath(root_.Path()), [&](const std::string& t) {
    return t == "CTS $PQRVS,CTS,A,ON\nELM $PQRVS,ELM,12\nRAW,MPC $PQRVS,RAW,MPC,A,ON,1.0\nSPD $PQRVS,SPD,A,12\n";
  })) << ReadFileText(SettingsPath(root_.Path()));
  Expect("$PQRVS,RST", kAck);
  EXPECT_EQ(line_.ReadLine(), "$PWTLGO");
  EXPECT_TRUE(WaitForFile(SettingsPath(root_.Path()), [](const std::string& t) { return t.empty(); }));
}

TEST_F(BoardSimPeerTest, ScriptedNakSilenceAndLateAnswers) {
  const fs::path script = root_ / "script";
  ASSERT_TRUE(WriteFileText(script, "$PQRVS,OUT,ALL nak\n$PQRVQ,RID late 400\n$PQRVS,PWR,OFF silent\n"));
  Start({"--no-scenario", "--script", script.string()});
  PowerOn();
  Expect("$PQRVS,OUT,ALL,A,OFF", kNak);
  // The late answer comes after the answer to the next line.
  const auto sentAt = Clock::now();
  ASSERT_TRUE(line_.SendLine("$PQRVQ,RID"));
  Expect("$PQRVS,WAK", kAck);
  const auto rid = line_.ReadLine();
  ASSERT_TRUE(rid.has_value());
  EXPECT_TRUE(rid->starts_with("$PQRVR,RID,")) << *rid;
  EXPECT_GE(Clock::now() - sentAt, std::chrono::milliseconds(400));
  // Silence: taken without an answer; the board sleeps, so RID (answered
  // late when awake) gets nothing either, and WAK is what shows it.
  // The power comes on once the board has taken this WAK (the log's second),
  // not the one answered above.
  ASSERT_TRUE(line_.SendLine("$PQRVS,PWR,OFF"));
  ASSERT_TRUE(line_.SendLine("$PQRVS,WAK"));
  ASSERT_TRUE(WaitForFile(BoardLogPath(root_.Path()),
                          [](const std::string& log) { return CountLinesWith(log, "$PQRVS,WAK") >= 2; }));
  ASSERT_TRUE(SetBoardPower(root_.Path(), true));
  EXPECT_EQ(line_.ReadLine(), std::string(kBoardStart));  // nothing came before it
}

TEST_F(BoardSimPeerTest, RefusesABadScript) {
  const fs::path script = root_ / "script";
  ASSERT_TRUE(WriteFileText(script, "$PQRVS,ELM late soon\n"));
  Process sim;
  ASSERT_TRUE(sim.Start(BoardSimProgram(), {"--root", root_.Path().string(), "--script", script.string()},
                        root_ / "out"));
  const auto status = sim.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(ExitCode(*status), 1);
  EXPECT_NE(sim.Output().find("line 1: late needs a delay"), std::string::npos) << sim.Output();
}

// Raw bytes from the board's line until `done` holds or the time-out.
std::string ReadRaw(int fd, const std::function<bool(const std::string&)>& done, Millis timeout) {
  std::string bytes;
  const auto deadline = Clock::now() + timeout;
  while (!done(bytes)) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// Offsets of each "$PQRVR,<name>," in the bytes.
std::vector<std::size_t> FindAll(const std::string& bytes, std::string_view header) {
  std::vector<std::size_t> at;
  for (std::size_t i = bytes.find(header); i != std::string::npos; i = bytes.find(header, i + 1)) at.push_back(i);
  return at;
}

TEST_F(BoardSimPeerTest, ReplaysCommandedMeasurementsOncePerEpoch) {
  if (!fs::exists(kScenarioObs) || !fs::exists(kScenarioNav)) OSTREL_SKIP_UNLESS_CI() << "no test data at " << kScenarioObs;
  UniqueFd raw;
  StartRaw(raw);
  if (HasFatalFailure()) return;
  // The board's default PVT output off first; a frame of it may come before
  // the answer.
  ASSERT_TRUE(line_.SendLine("$PQRVS,KLP,PVT,A,OFF"));
  std::optional<std::string> answer;
  while ((answer = line_.ReadLine()) && !answer->ends_with(kAck)) {
  }
  ASSERT_TRUE(answer.has_value()) << "no answer to the PVT output's switch-off";
  Expect("$PQRVS,RAW,MPC,A,ON,1.0", kAck);
  // PVT once an epoch: its frames mark the epochs (a shorter period plays sub-epochs).
  Expect("$PQRVS,KLP,PVT,A,ON,1.0,&COO,ERR,VEL,CLK,LCY,HPR,BLN,MIS,PRR,SVS", kAck);

  // Three epochs' worth: at least two whole epochs after the first PVT frame.
  const std::string bytes = ReadRaw(raw.Get(), [](const std::string& b) { return FindAll(b, "$PQRVR,PVT,").size() >= 3; },
                                    Millis(6000));
  const std::vector<std::size_t> pvt = FindAll(bytes, "$PQRVR,PVT,");
  ASSERT_GE(pvt.size(), 3u) << bytes.size() << " bytes";

  sim::Scenario scenario;
  ASSERT_TRUE(scenario.Load(kScenarioObs, kScenarioNav).ok);
  // The file epoch whose GPS pseudoranges all equal the decoded ones (to the
  // metre), or -1.
  const auto fileEpochOf = [&](const std::vector<std::pair<int, double>>& ranges) {
    for (std::size_t i = 0; i < scenario.EpochCount(); ++i) {
      const sim::EpochRecord& record = scenario.FileEpoch(i);
      std::size_t matched = 0;
      for (const auto& [number, range] : ranges) {
        for (int s = 0; s < record.satelliteCount; ++s) {
          const sim::EpochSatellite& sat = record.satellites[static_cast<std::size_t>(s)];
          if (sat.sat.system == sim::GnssSystem::Gps && sat.sat.number == number &&
              std::abs(sat.band[0].pseudorange - range) < 1.0) {
            ++matched;
          }
        }
      }
      if (matched == ranges.size()) return static_cast<int>(i);
    }
    return -1;
  };

  // Between two PVT frames: one epoch's MPC messages, counting down to 0,
  // with the GPS pseudoranges of consecutive epochs of the file.
  int previous = -1;
  for (std::size_t e = 0; e + 1 < pvt.size(); ++e) {
    SCOPED_TRACE("epoch after PVT frame " + std::to_string(e));
    const std::string epoch = bytes.substr(pvt[e], pvt[e + 1] - pvt[e]);
    const std::vector<std::size_t> mpc = FindAll(epoch, "$PQRVR,MPC,");
    ASSERT_FALSE(mpc.empty());
    std::vector<std::pair<int, double>> ranges;
    for (std::size_t k = 0; k < mpc.size(); ++k) {
      ASSERT_LE(mpc[k] + CGNSSMeasurement::kMpcLength, epoch.size());
      CGNSSMeasurement m;
      uint8_t remaining = 0;
      ASSERT_EQ(m.DecodeMPC(reinterpret_cast<const uint8_t*>(epoch.data() + mpc[k]), CGNSSMeasurement::kMpcLength,
                            remaining),
                CGNSSStatusOk);
      EXPECT_EQ(remaining, mpc.size() - 1 - k);
      if (m.m_satIndex < 32) ranges.emplace_back(m.m_satIndex + 1, m.m_signal[CGNSSSignalCA].range * SPEED_OF_LIGHT);
    }
    ASSERT_GT(ranges.size(), 4u);
    const int index = fileEpochOf(ranges);
    ASSERT_GE(index, 0) << "no file epoch has these pseudoranges";
    if (previous >= 0) {
      EXPECT_EQ(index, (previous + 1) % static_cast<int>(scenario.EpochCount()));
    }
    previous = index;
  }

  // Powered off by command: nothing more is sent.
  ASSERT_TRUE(line_.SendLine("$PQRVS,PWR,OFF"));
  const std::string after = ReadRaw(raw.Get(), [](const std::string& b) { return b.size() > 64 * 1024; }, Millis(1500));
  const std::size_t ack = after.find(kAck);
  ASSERT_NE(ack, std::string::npos);
  const std::string tail = after.substr(ack + kAck.size() + 2);
  EXPECT_TRUE(tail.empty()) << tail.size() << " bytes after the power-off";
}

// A board sends every epoch on its own time. A simulator stopped for longer
// than a second (a loaded machine's late wake) sends the epochs it missed at
// once when it runs again: an output of 1 s keeps one message on each whole
// second, none skipped, none moved to a sub-epoch of the PVT's 0.1 s.
TEST_F(BoardSimPeerTest, ALateWakeStillSendsEveryEpochOnItsTime) {
  if (!fs::exists(kScenarioObs) || !fs::exists(kScenarioNav)) OSTREL_SKIP_UNLESS_CI() << "no test data at " << kScenarioObs;
  UniqueFd raw;
  StartRaw(raw);
  if (HasFatalFailure()) return;
  for (const char* command : {"$PQRVS,KLP,PVT,A,ON,0.1", "$PQRVS,RAW,DPC,A,ON,1.0"}) {
    ASSERT_TRUE(line_.SendLine(command));
    std::optional<std::string> answer;
    while ((answer = line_.ReadLine()) && !answer->ends_with(kAck)) {
    }
    ASSERT_TRUE(answer.has_value()) << "no answer to " << command;
  }
  const auto dpcs = [](std::size_t n) {
    return [n](const std::string& b) { return FindAll(b, "$PQRVR,DPC,").size() >= n; };
  };
  std::string bytes = ReadRaw(raw.Get(), dpcs(2), Millis(6000));
  ASSERT_TRUE(sim_.Signal(SIGSTOP));
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  ASSERT_TRUE(sim_.Signal(SIGCONT));
  bytes += ReadRaw(raw.Get(), dpcs(4), Millis(8000));

  // The DPC body begins with the time of week in ms (big-endian).
  std::vector<uint32_t> times;
  for (std::size_t at : FindAll(bytes, "$PQRVR,DPC,")) {
    if (at + 17 > bytes.size()) break;
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data() + at + 13);
    times.push_back(static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                    static_cast<uint32_t>(b[2]) << 8 | b[3]);
  }
  ASSERT_GE(times.size(), 5u);
  for (std::size_t i = 0; i < times.size(); ++i) {
    EXPECT_EQ(times[i] % 1000, 0u) << i;
    if (i > 0) {
      EXPECT_EQ(times[i] - times[i - 1], 1000u) << i;
    }
  }
}

// The board program as a base: after the base's commands, each epoch brings
// one CMR station packet, the CMR+ observations with a description page, a
// QBN epoch, an RPC block and a BPS sentence, each block whole.
TEST_F(BoardSimPeerTest, SendsABasesBlocksOncePerEpoch) {
  if (!fs::exists(kScenarioObs) || !fs::exists(kScenarioNav)) OSTREL_SKIP_UNLESS_CI() << "no test data at " << kScenarioObs;
  UniqueFd raw;
  StartRaw(raw);
  if (HasFatalFailure()) return;
  // Blocks may come before an answer once the first output is on.
  for (const char* command : {"$PQRVS,KLP,PVT,A,OFF", "$PQRVS,SIT,0003", "$PQRVS,CMR,1,A,ON,1", "$PQRVS,CMP,0,A,ON,1",
                              "$PQRVS,KLP,RNX,Z,ON,1,&SCN,0", "$PQRVS,VIP,Z,A", "$PQRVS,RAW,RPC,A,ON,1",
                              "$PQRVS,NME,BPS,A,ON,1"}) {
    ASSERT_TRUE(line_.SendLine(command));
    std::optional<std::string> answer;
    while ((answer = line_.ReadLine()) && !answer->ends_with(kAck)) {
    }
    ASSERT_TRUE(answer.has_value()) << "no answer to " << command;
  }
  const std::string bytes = ReadRaw(raw.Get(), [](const std::string& b) { return FindAll(b, "$PQRVR,BPS,").size() >= 3; },
                                    Millis(6000));
  const std::vector<std::size_t> bps = FindAll(bytes, "$PQRVR,BPS,");
  ASSERT_GE(bps.size(), 3u) << bytes.size() << " bytes";
  // The epoch after a BPS sentence: its blocks one after the other, up to
  // the next epoch's BPS sentence.
  std::string codes;
  std::size_t at = bytes.find("\r\n", bps[0]) + 2;
  while (at < bps[1]) {
    ASSERT_EQ(bytes.compare(at, 7, "$PQRVR,"), 0) << at;
    codes += bytes.substr(at + 7, 3) + " ";
    const std::size_t n = static_cast<std::size_t>(static_cast<uint8_t>(bytes[at + 11])) << 8 |
                          static_cast<uint8_t>(bytes[at + 12]);
    ASSERT_EQ(bytes.compare(at + 15 + n, 2, "\r\n"), 0) << codes;
    at += n + 17;
  }
  EXPECT_EQ(at, bps[1]);
  EXPECT_EQ(codes, "CMR CMP CMP QBN RPC ");
}

}  // namespace
