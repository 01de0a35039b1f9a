// One port's backlog costs only that port: a model-2 receiver sends MPC at
// 0.1 s to port B, whose line takes less than that (nobody reads it, or it
// is read at its 115,200-baud rate), GGA at 0.1 s to port A and MPC at 0.1 s
// to a recording on port M. For 30 s port A gets every GGA, the raw file
// every epoch, and port B's losses show as a few log lines that say how
// much each burst lost, not one per lost block. Port B's write mailbox (1)
// is one whose full post raises no alarm: no alarm 24 for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gnss/Measurement.h"
#include "tests/integration/RecordedData.h"
#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace harness;
using namespace tq5test;
using Clock = std::chrono::steady_clock;

constexpr auto kRun = std::chrono::seconds(30);
constexpr uint32_t kPortBMailBox = 1;          // port B's write mailbox
constexpr uint32_t kLineRate = 115200 / 10;    // bytes a second of a 115,200-baud line
constexpr int64_t kMaxGgaStepTenths = 3;       // no gap over 0.3 s between GGA time tags
constexpr size_t kMaxLossLines = 16;           // a burst is losses less than 2 s apart
constexpr int64_t kMpcTagTenths = 18000;       // an MPC time tag runs over half an hour

// The GGA's time field (hhmmss.ss) as tenths of the day; -1 when malformed.
int64_t GgaLineTenths(const std::string& line) {
  const size_t comma = line.find(',');
  if (comma == std::string::npos || line.size() < comma + 10 || line[comma + 7] != '.') return -1;
  const std::string t = line.substr(comma + 1, 9);
  const double seconds = std::stoi(t.substr(0, 2)) * 3600.0 + std::stoi(t.substr(2, 2)) * 60.0 + std::stod(t.substr(4));
  return std::llround(seconds * 10.0) % 864000;
}

// The time of each MPC epoch of a byte stream in tenths of a second (the
// message that says none follows closes an epoch).
std::vector<int64_t> MpcEpochTenths(const std::string& bytes) {
  std::vector<int64_t> tenths;
  for (const std::string& message : MpcMessages(bytes)) {
    CGNSSMeasurement m;
    uint8_t remaining = 0;
    if (m.DecodeMPC(reinterpret_cast<const uint8_t*>(message.data()), message.size(), remaining) != CGNSSStatusOk) {
      continue;
    }
    // The wire's time tag, in units of 50 ms: the decoded time needs the
    // service's clock to resolve it.
    const size_t tag = std::string_view("$PQRVR,MPC,").size();
    const int64_t units = (int64_t{static_cast<uint8_t>(message[tag])} << 8) | static_cast<uint8_t>(message[tag + 1]);
    if (remaining == 0) tenths.push_back(units / 2);
  }
  return tenths;
}

class Tq5PortBacklogTest : public Tq5BoardFixture {
 protected:
  fs::path RawFolder() const { return root_ / "Storage Disk/GNSS Raw Data"; }

  std::vector<fs::path> RawFiles() const {
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(RawFolder(), ec), stop; !ec && it != stop; it.increment(ec)) {
      if (IsRawDataName(it->path().filename().string())) files.push_back(it->path());
    }
    return files;
  }

  // Reads port A's lines for `span`, none counted: a line or none, both are
  // what a skip wants.
  void SkipPortA(Millis span) {
    for (const auto until = Clock::now() + span; Clock::now() < until;) (void)portA_.Channel().ReadLine(Millis{200});
  }

  std::string AskFor(const std::string& line, const std::string& prefix) {
    EXPECT_TRUE(portA_.Channel().SendLine(line));
    return portA_.Channel().WaitLine(prefix, Match::kPrefix).value_or("<no answer to " + line + ">");
  }

  // The run: port B read at `drainRate` bytes a second, or not at all (0).
  void Run(uint32_t drainRate) {
    SetModel(2);
    ASSERT_TRUE(portB_.Create(root_ / "dev/COM5"));
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
    StartTq5();
    if (HasFatalFailure()) return;
    WaitUntilPortAAnswers();
    if (HasFatalFailure()) return;
    ASSERT_EQ(AskFor("$PQRVS,PRT,B,9", "$PQRVR,"), std::string(kAck));  // 115,200 baud
    ASSERT_EQ(AskFor("$PQRVS,RAW,MPC,M,ON,0.1", "$PQRVR,"), std::string(kAck));
    ASSERT_EQ(AskFor("$PQRVS,RAW,MPC,B,ON,0.1", "$PQRVR,"), std::string(kAck));
    ASSERT_EQ(AskFor("$PQRVS,NME,GGA,A,ON,0.1", "$PQRVR,"), std::string(kAck));
    ASSERT_EQ(AskFor("$PQRVS,REC,Y", "$PQRVR,"), std::string(kAck));

    std::atomic<bool> draining{drainRate != 0};
    size_t drained = 0;
    std::thread drain([&] {
      while (draining) drained += portB_.Channel().ReadAtRate(Millis{500}, drainRate).size();
    });
    struct DrainEnd {
      std::atomic<bool>& on;
      std::thread& thread;
      void Stop() {
        on = false;
        if (thread.joinable()) thread.join();
      }
      ~DrainEnd() { Stop(); }
    } drainEnd{draining, drain};

    // The recording's file is open, and takes the measurement epochs, before
    // port A's GGA are counted: a second after its first bytes.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
          std::error_code ec;
          const std::vector<fs::path> files = RawFiles();
          if (files.size() == 1 && fs::file_size(files[0], ec) > 0 && !ec) return true;
          SkipPortA(Millis{200});
          return false;
        },
        std::chrono::seconds(30), Millis{0}))
        << "no raw file in " << RawFolder();
    SkipPortA(Millis{1000});

    // The outputs reach the board's configuration first: the GGA of whole
    // tenths from a whole second on.
    std::vector<int64_t> gga;
    const auto firstBy = Clock::now() + std::chrono::seconds(60);
    while (gga.empty()) {
      ASSERT_LT(Clock::now(), firstBy) << "no GGA at 0.1 s on port A";
      const auto line = portA_.Channel().ReadLine(Millis{2000});
      if (line && line->starts_with("$GPGGA,") && GgaLineTenths(*line) >= 0 && GgaLineTenths(*line) % 10 == 0) {
        gga.push_back(GgaLineTenths(*line));
      }
    }
    // The run lasts 30 s of the board's time, told by the GGA's own time
    // tags: a loaded machine may hold the test or tq5 up, and what port A
    // must show is that it keeps getting its output, every GGA, one a tenth
    // (checked below). A port A that stops altogether fails the read, after
    // a bound no loaded machine reaches.
    const auto boardTenthsSince = [&gga](int64_t tenths) { return (tenths - gga.front() + 864000) % 864000; };
    const auto readGga = [&](std::vector<int64_t>& into) {
      const auto line = portA_.Channel().ReadLine(kWait);
      if (!line) return false;
      if (line->starts_with("$GPGGA,") && GgaLineTenths(*line) >= 0) into.push_back(GgaLineTenths(*line));
      return true;
    };
    while (boardTenthsSince(gga.back()) < int64_t{kRun.count()} * 10) {
      ASSERT_TRUE(readGga(gga)) << "port A silent for " << kWait.count() << " ms after " << gga.size() << " GGA";
    }

    // The recording goes on for a second of the board's time past port A's
    // last counted GGA, which its epochs may reach later than port A's lines
    // reach the test.
    for (std::vector<int64_t> after; after.empty() || (after.back() - gga.back() + 864000) % 864000 < 10;) {
      ASSERT_TRUE(readGga(after)) << "port A silent for " << kWait.count() << " ms after the run";
    }
    drainEnd.Stop();
    ASSERT_EQ(AskFor("$PQRVS,REC,S", "$PQRVR,"), std::string(kAck));
    // Port B's output stops: its burst of losses ends, and its line says
    // what it lost.
    ASSERT_EQ(AskFor("$PQRVS,RAW,MPC,B,OFF", "$PQRVR,"), std::string(kAck));
    EXPECT_TRUE(WaitForDailyLog(
        root_.Path(), [](const std::string& text) { return CountLinesWith(text, "Port B: output lost") != 0; },
        Millis{30000}))
        << "no loss line for port B";

    // Every GGA of the run, one a tenth, none further apart than 0.3 s.
    size_t missing = 0;
    for (size_t i = 1; i < gga.size(); ++i) {
      const int64_t step = (gga[i] - gga[i - 1] + 864000) % 864000;
      EXPECT_GE(step, 1) << "GGA " << i << " repeats or goes back";
      EXPECT_LE(step, kMaxGgaStepTenths) << "GGA " << i << " comes " << step << " tenths after the one before";
      missing += step > 1 ? static_cast<size_t>(step - 1) : 0;
    }
    EXPECT_EQ(missing, 0u) << "of " << gga.size() << " GGA";
    // One GGA for each tenth of the board's time that the run spans.
    EXPECT_EQ(gga.size(), static_cast<size_t>(boardTenthsSince(gga.back())) + 1);

    // The raw file holds every epoch from its first to its last, read once
    // the recording has closed it (written out whole).
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return AskFor("$PQRVQ,FIL,CUR", "$PQRVR,FIL,CUR") == "$PQRVR,FIL,CUR,NONE*76"; },
        std::chrono::seconds(30), std::chrono::milliseconds(200)))
        << "the raw file was never closed";
    for (const fs::path& file : RawFiles()) {
      ASSERT_NE(ClosedSize(tq5_.Pid(), file), static_cast<uintmax_t>(-1)) << file << " stays open";
    }
    const std::vector<fs::path> files = RawFiles();
    ASSERT_EQ(files.size(), 1u) << "raw files in " << RawFolder();
    const std::string raw = ReadFileText(files[0]);
    // The recording began before port A's 30 s and ended after them: at
    // least as many epochs as port A had GGA, and no time tag further than
    // 0.3 s from the one before.
    // The file's first epoch is the one in force when REC,Y opened it; on a
    // loaded machine the next one has come 3 s later, while the file opened,
    // whatever the other ports did. The steps are checked from the second
    // epoch on: this test is about the other ports' backlog.
    const std::vector<int64_t> epochs = MpcEpochTenths(raw);
    EXPECT_GE(epochs.size(), gga.size());
    for (size_t i = 2; i < epochs.size(); ++i) {
      const int64_t step = ((epochs[i] - epochs[i - 1]) % kMpcTagTenths + kMpcTagTenths) % kMpcTagTenths;
      EXPECT_LE(step, kMaxGgaStepTenths) << "the raw file misses epochs after epoch " << i - 1;
    }

    // Port B lost blocks, each burst shown once with a count of blocks and
    // bytes; no alarm 24 for its mailbox.
    const std::string log = ReadDailyLog(root_.Path());
    const size_t lossLines = CountLinesWith(log, "Port B: output lost");
    const size_t countedLines = CountLinesWith(log, "Port B: output lost, the line takes no more: ");
    const size_t alarmLines = CountLinesWith(log, "WARN,24," + std::to_string(kPortBMailBox) + ",");
    EXPECT_EQ(alarmLines, 0u);
    EXPECT_GE(lossLines, 1u);
    EXPECT_EQ(countedLines, lossLines);
    EXPECT_LE(lossLines, kMaxLossLines);
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find("Port B: output lost, the line takes no more: ");
      if (at == std::string::npos) continue;
      unsigned long long blocks = 0, bytes = 0;
      EXPECT_EQ(std::sscanf(line.c_str() + at, "Port B: output lost, the line takes no more: %llu blocks, %llu bytes",
                            &blocks, &bytes),
                2)
          << line;
      EXPECT_GT(blocks, 0u) << line;
      EXPECT_GE(bytes, blocks) << line;
    }
    if (drainRate != 0) {
      EXPECT_GT(drained, size_t{kLineRate} * 10) << "port B's reader got too little";
    }
    std::cout << "port B " << (drainRate != 0 ? "read at 115,200 baud" : "unread") << ": " << gga.size()
              << " GGA on port A, " << epochs.size() << " epochs in the raw file, " << lossLines
              << " loss lines and " << alarmLines << " alarm-24 lines in the log, " << drained
              << " bytes read on port B\n";
  }

  PseudoTerminal portB_;
};

TEST_F(Tq5PortBacklogTest, AnUnreadPortBCostsPortAAndTheRecordingNothing) { Run(0); }

// MPC at 0.1 s on port B at its own rate (19,200 baud, less than MPC needs)
// while nobody reads it, for 40 s, then switched off: port B's burst of
// losses ends with its output, and its line, with what it lost, is in the
// day's log within 5 s of the service's clock. A line in the log just before
// the OFF (a refused command's) gives that clock's time of the OFF.
TEST_F(Tq5PortBacklogTest, AnUnreadPortBLogsItsLossesWithin5sOfItsOutputStopping) {
  SetModel(2);
  ASSERT_TRUE(portB_.Create(root_ / "dev/COM5"));
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  StartTq5();
  if (HasFatalFailure()) return;
  WaitUntilPortAAnswers();
  if (HasFatalFailure()) return;
  ASSERT_EQ(AskFor("$PQRVS,RAW,MPC,B,ON,0.1", "$PQRVR,"), std::string(kAck));
  SkipPortA(std::chrono::seconds(40));

  const std::string marker = "$PQRVS,XYZ,1";
  ASSERT_EQ(AskFor(marker, "$PQRVR,"), std::string(kNak));
  ASSERT_EQ(AskFor("$PQRVS,RAW,MPC,B,OFF", "$PQRVR,"), std::string(kAck));
  ASSERT_TRUE(WaitForDailyLog(
      root_.Path(), [](const std::string& text) { return CountLinesWith(text, "Port B: output lost") != 0; },
      Millis{60000}))
      << "no loss line for port B";

  // The log's lines begin "hh:mm:ss: ".
  const auto secondsOfDay = [](const std::string& line) {
    int h = 0, m = 0, sec = 0;
    return std::sscanf(line.c_str(), "%2d:%2d:%2d: ", &h, &m, &sec) == 3 ? h * 3600 + m * 60 + sec : -1;
  };
  int off = -1;
  std::string lossLine;
  std::istringstream lines(ReadDailyLog(root_.Path()));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Bad Command on A") != std::string::npos && line.find(marker) != std::string::npos) {
      off = secondsOfDay(line);
    }
    if (lossLine.empty() && line.find("Port B: output lost") != std::string::npos) lossLine = line;
  }
  ASSERT_GE(off, 0) << "no log line for " << marker;
  const int logged = secondsOfDay(lossLine);
  ASSERT_GE(logged, 0) << lossLine;
  EXPECT_LE((logged - off + 86400) % 86400, 5) << lossLine;
  unsigned long long blocks = 0, bytes = 0;
  const size_t at = lossLine.find("Port B: output lost");
  ASSERT_EQ(std::sscanf(lossLine.c_str() + at, "Port B: output lost, the line takes no more: %llu blocks, %llu bytes lost in ",
                        &blocks, &bytes),
            2)
      << lossLine;
  EXPECT_GT(blocks, 0u) << lossLine;
  EXPECT_GE(bytes, blocks) << lossLine;
}

TEST_F(Tq5PortBacklogTest, APortBReadAtItsLineRateCostsPortAAndTheRecordingNothing) { Run(kLineRate); }

}  // namespace
