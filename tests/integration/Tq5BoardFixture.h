// tq5 and the board simulator on a fresh device root, tq5's clock sped up,
// port A on a pseudo-terminal; a failed test prints what both programs said.
// Also the transcript helpers these tests share.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/board/BoardTranscript.h"
#include "tests/integration/RecordedData.h"
#include "tests/integration/harness/Harness.h"
#include "tests/integration/harness/StoredConfiguration.h"
#include "tests/support/Pattern.h"
#include "tests/support/WaitUntil.h"

namespace tq5test {

namespace fs = harness::fs;

// The GPS ephemerides that the board's real-data recording holds over its
// first minutes: the board sends each of them when its navigation output
// starts.
inline constexpr size_t kScenarioGpsEphemerides = 14;

// tq5's clock runs this many times faster than real time.
inline constexpr int kClockSpeed = 10;

using harness::kAck;
using harness::kNak;
using harness::kRunEnd;
// The power-off waits for the save of its setting and for the board's
// answers; at kClockSpeed it ends in a few seconds, a hung wait runs past this.
inline constexpr harness::Millis kPowerOffWait{20000};

// The lines of a text, a CR before each line end left off.
inline std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The lines, each ended by "\n".
inline std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The comma-separated fields of a sentence, its checksum left off.
inline std::vector<std::string> SentenceFields(const std::string& sentence) {
  std::vector<std::string> fields;
  const std::string body = sentence.substr(0, sentence.find('*'));
  size_t start = 0;
  for (size_t comma; (comma = body.find(',', start)) != std::string::npos; start = comma + 1) {
    fields.push_back(body.substr(start, comma - start));
  }
  fields.push_back(body.substr(start));
  return fields;
}

// The entries of a simulator transcript, in order.
inline std::vector<sim::TranscriptEntry> Entries(const std::string& transcript) {
  std::vector<sim::TranscriptEntry> entries;
  std::istringstream in(transcript);
  for (std::string line; std::getline(in, line);) {
    if (auto entry = sim::ParseTranscriptLine(line)) entries.push_back(std::move(*entry));
  }
  return entries;
}

inline bool IsPower(const sim::TranscriptEntry& e, std::string_view state) {
  return e.kind == sim::TranscriptKind::kPower && e.text == state;
}

// The number of "power <state>" entries ("on" or "off") of a transcript.
inline size_t CountPower(const std::string& transcript, std::string_view state) {
  const auto entries = Entries(transcript);
  return static_cast<size_t>(
      std::count_if(entries.begin(), entries.end(), [&](const sim::TranscriptEntry& e) { return IsPower(e, state); }));
}

// What tq5 prints when its delayed save of the configuration begins, and the
// trace line of a save's last step (the index that names the slot written).
inline constexpr const char* kDelayedSaveLine = "Demande sauvegarde de la config\n";
inline constexpr const char* kSaveIndexLine = "Configuration Index ";

// Whether process `pid` holds `file` open: one of its descriptors is the same
// file (device and inode, so that a path seen through another mount
// namespace compares too).
inline bool HeldOpenBy(pid_t pid, const fs::path& file) {
  struct stat wanted {};
  if (::stat(file.c_str(), &wanted) != 0) return false;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path("/proc") / std::to_string(pid) / "fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    struct stat held {};
    if (::stat(it->path().c_str(), &held) == 0 && held.st_dev == wanted.st_dev && held.st_ino == wanted.st_ino) {
      return true;
    }
  }
  return false;
}

// Up to `bound`: true once process `pid` holds one of a split's two files
// open and not the other; `files` is then ordered the one closed first, the
// one open second. Their names need not tell the order: the first may carry
// the service's date from before the board set the clock.
[[nodiscard]] inline bool OrderClosedThenOpen(pid_t pid, std::vector<fs::path>& files,
                                              std::chrono::milliseconds bound = harness::kWait) {
  if (files.size() != 2) return false;
  if (!testsupport::WaitUntil([&] { return HeldOpenBy(pid, files[0]) != HeldOpenBy(pid, files[1]); }, bound)) {
    return false;
  }
  if (HeldOpenBy(pid, files[0])) std::swap(files[0], files[1]);
  return true;
}

// Up to `bound`: the file's size once process `pid` holds it open no more,
// or -1. Closed, it cannot grow: the service opens a file again only to
// append to it as a new recording, which a test sees as a new open.
[[nodiscard]] inline uintmax_t ClosedSize(pid_t pid, const fs::path& file,
                                         std::chrono::milliseconds bound = harness::kWait) {
  if (!testsupport::WaitUntil([&] { return !HeldOpenBy(pid, file); }, bound)) return static_cast<uintmax_t>(-1);
  std::error_code ec;
  const uintmax_t size = fs::file_size(file, ec);
  return ec ? static_cast<uintmax_t>(-1) : size;
}

// Up to `bound`: true once the folder holds a day's log ("yyyymmdd.log"),
// which the recording task writes there once it has made the volumes.
[[nodiscard]] inline bool WaitForDayLog(const fs::path& folder, std::chrono::seconds bound) {
  return testsupport::WaitUntil(
      [&] {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
          if (testsupport::FullMatch(it->path().filename().string(), "[0-9]{8}\\.log")) return true;
        }
        return false;
      },
      bound, std::chrono::milliseconds(100));
}

// Turns tq5's trace on from port A and waits until it is on: the trace task
// takes the request after the answer, and a request it takes after that one
// (a save, which it only logs as ignored) shows when it has.
inline ::testing::AssertionResult TraceOnAndWait(harness::LineChannel& portA, const harness::Process& tq5,
                                                 const fs::path& root) {
  for (const char* line : {"$ZUDO,DEBUG,TRACE,ON", "$ZUDO,DEBUG,TRACE,SAVE"}) {
    if (!portA.SendLine(line)) return ::testing::AssertionFailure() << "cannot send " << line;
    const std::string answer = portA.WaitLine("$ZUDO,", harness::Match::kPrefix).value_or("<no answer>");
    if (answer != "$ZUDO,ACK*61") return ::testing::AssertionFailure() << line << " answered " << answer;
  }
  constexpr std::string_view kTaken = "Trace request ";
  const bool taken = testsupport::WaitUntil([&] {
    return tq5.Output().find(kTaken) != std::string::npos ||
           harness::ReadDailyLog(root).find(kTaken) != std::string::npos ||
           harness::ReadFileText(root / "Temp/trace.txt").find(kTaken) != std::string::npos;
  }, harness::kWait, std::chrono::milliseconds(20));
  if (!taken) return ::testing::AssertionFailure() << "the trace task never took the requests";
  return ::testing::AssertionSuccess();
}

class Tq5BoardFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      std::cout << "---- tq5 output\n" << tq5_.Output() << "---- port A lines\n" << portA_.Channel().Seen()
                << "---- trace\n" << harness::ReadDailyLog(root_.Path())
                << "---- transcript\n" << harness::ReadFileText(TranscriptPath()) << "---- board-sim output\n"
                << sim_.Output();
    }
  }

  fs::path TracePath() const { return root_ / "Temp/trace.txt"; }
  fs::path TranscriptPath() const { return root_ / "run/board-sim.transcript"; }

  // Starts tq5 on the root with the sped-up clock, port A's line (made at
  // the first start, kept for the next ones) and the extra arguments (e.g. "-f").
  void StartTq5(const std::vector<std::string>& extraArgs = {}) {
    if (!portA_.Channel().IsOpen()) {
      ASSERT_TRUE(portA_.Create(root_ / "dev/GPS5"));
      // On the host's network, port I takes a port of its own (stored: the
      // start then finds a configuration, as any start but a first one).
      if (network_ == harness::Network::kHost && ownPortI_) {
        ASSERT_TRUE(harness::OwnPortI(root_.Path()));
      }
    }
    std::vector<std::string> args = Tq5Args();
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    ASSERT_TRUE(harness::StartReceiver(tq5_, OSTREL_TQ5, args, root_ / "run/tq5.out", network_));
  }

  // The board simulator (with `simArgs`) and tq5 on this root, the device
  // of model `model`, once tq5 answers on port A.
  void StartBoardAndTq5(int model, const std::vector<std::string>& simArgs = {}) {
    SetModel(model);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(harness::StartBoardSim(sim_, root_.Path(), simArgs)) << sim_.Output();
    StartTq5();
    if (HasFatalFailure()) return;
    WaitUntilPortAAnswers();
  }

  // tq5's command line for this root.
  std::vector<std::string> Tq5Args() const {
    return {"--root", root_.Path().string(), "--clock-speed", std::to_string(clockSpeed_)};
  }

  // Waits until tq5 answers on port A (it opens the port during its start-up
  // and reads nothing before), with no answer of the questions asked
  // meanwhile left to read (harness::WaitUntilAnswering).
  void WaitUntilPortAAnswers() {
    const std::string failure = harness::WaitUntilAnswering(portA_.Channel(), tq5_);
    ASSERT_FALSE(tq5_.Exited()) << "tq5 ended during its start-up";
    ASSERT_EQ(failure, "") << "tq5 never answered on port A";
  }

  // Sends a line on port A and returns the first line after it that starts
  // with `prefix`.
  std::string AskFor(const std::string& line, const std::string& prefix) {
    EXPECT_TRUE(portA_.Channel().SendLine(line));
    return portA_.Channel().WaitLine(prefix, harness::Match::kPrefix).value_or("<no answer to " + line + ">");
  }

  // The folder of the raw files and of the daily logs, and its raw files.
  fs::path RawFolder() const { return root_ / "Storage Disk/GNSS Raw Data"; }
  std::vector<fs::path> RawFiles() const {
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(RawFolder(), ec), end; !ec && it != end; it.increment(ec)) {
      if (IsRawDataName(it->path().filename().string())) files.push_back(it->path());
    }
    return files;
  }

  // Moves port I off the stored default onto a free port by command, for a
  // receiver on the host's network whose start must stay a fresh root's
  // first one (ownPortI_ false): right after the start, before a test counts
  // what the receiver does.
  void MovePortIByCommand() {
    const uint16_t port = harness::FreeTcpPort();
    ASSERT_NE(port, 0);
    ASSERT_EQ(AskFor("$PQRVS,TCP,PAR,PRT," + std::to_string(port), "$PQRVR,ACK"), std::string(kAck))
        << "port I not moved to " << port;
  }

  // Sends a line on port A and returns the next line answered.
  std::string Ask(std::string_view line) {
    EXPECT_TRUE(portA_.Channel().SendLine(line));
    return portA_.Channel().ReadLine().value_or("<no answer to " + std::string(line) + ">");
  }

  // Turns tq5's trace on: its lines go to its standard error, which is
  // tq5's output file (tq5_.Output()), where a test reads the signs that a
  // check ran ("Minute check", "Storage check: ...").
  void TraceOn() { EXPECT_EQ(AskFor("$ZUDO,DEBUG,TRACE,ON", "$ZUDO,"), "$ZUDO,ACK*61"); }
  // How many times tq5's output holds `text` so far.
  size_t OutputCount(const std::string& text) const { return harness::Occurrences(tq5_.Output(), text); }
  // Up to `bound`: true once tq5's output holds `text` `count` times.
  [[nodiscard]] bool WaitForOutputCount(const std::string& text, size_t count, harness::Millis bound = harness::kWait) {
    return harness::WaitForFile(
        root_ / "run/tq5.out", [&](const std::string& out) { return harness::Occurrences(out, text) >= count; },
        bound);
  }

  // Up to `bound`: true once a delayed save that began after tq5's output
  // held `offset` bytes has ended (its printed start, then its trace's last
  // step: TraceOn first). A save begun after a change was ACKed stores it.
  [[nodiscard]] bool WaitForSaveAfter(size_t offset, harness::Millis bound = harness::kWait) {
    return harness::WaitForFile(
        root_ / "run/tq5.out",
        [offset](const std::string& out) {
          const size_t begun = out.find(kDelayedSaveLine, offset);
          return begun != std::string::npos && out.find(kSaveIndexLine, begun) != std::string::npos;
        },
        bound);
  }

  // The receiver model the service finds on its device.
  void SetModel(int model) {
    fs::create_directories(root_ / "device");
    ASSERT_TRUE(harness::WriteFileText(root_ / "device/model", std::to_string(model) + "\n"));
  }

  // A test that must act within a service time set before it starts lowers it.
  int clockSpeed_ = kClockSpeed;
  // tq5's network (harness::Network): its own, unless the test talks to it
  // over the network or lets it reach a peer.
  harness::Network network_ = harness::Network::kOwn;
  // On the host's network: port I moved to a free port before the first
  // start, unless the test needs the first start of a fresh root (it then
  // moves port I by command, MovePortIByCommand).
  bool ownPortI_ = true;
  harness::TempRoot root_;
  harness::Process sim_;
  harness::Process tq5_;
  harness::PseudoTerminal portA_;
};

}  // namespace tq5test
