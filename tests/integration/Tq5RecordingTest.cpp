// Recording and storage through tq5 and the board simulator: the log volume
// that the recording task brings up at its start, and the raw files.
#include <signal.h>

#include <gtest/gtest.h>

#include <iostream>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/Msg4095Capture.h"
#include "tests/integration/RecordedData.h"
#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"
#include "tests/support/Skip.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace harness;
using namespace tq5test;

// The trace line of the background loop's storage check (every 20 s of the
// service clock) for a run that looks at the recording volume: ring-file
// memory on and a recording running (a run without both looks at nothing).
constexpr const char* kStoragePassLine = "Storage check: ring file memory on, recording\n";
// What the check prints when it stops the recordings, having found nothing
// it may free but the files being recorded.
constexpr const char* kRecordingsStoppedLine = "Stop records but not the sessions\n";
// A few periods of the check, with room for a loaded machine.
constexpr Millis kStoragePassesWait{5 * 20000 / kClockSpeed + 20000};

// The RTCM 3 frames of a byte stream that holds nothing else: the count of
// whole frames, each checked by its CRC-24Q; `cut` is set when the stream
// ends inside a frame, `bad` when a frame fails or a byte is not a frame start.
struct FrameCount {
  size_t whole = 0;
  bool cut = false;
  bool bad = false;
};
FrameCount CountRtcm3Frames(const std::string& bytes) {
  FrameCount count;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t at = 0;
  while (at < bytes.size()) {
    if (p[at] != 0xD3) {
      count.bad = true;
      return count;
    }
    if (at + 3 > bytes.size()) break;
    const size_t length = ((p[at + 1] & 0x03u) << 8) | p[at + 2];
    if (at + 3 + length + 3 > bytes.size()) break;
    const uint32_t crc = (uint32_t{p[at + 3 + length]} << 16) | (uint32_t{p[at + 4 + length]} << 8) | p[at + 5 + length];
    if (Crc24q(p + at, 3 + length) != crc) {
      count.bad = true;
      return count;
    }
    ++count.whole;
    at += 3 + length + 3;
  }
  count.cut = at < bytes.size();
  return count;
}

// The message 4095 sub-types of the whole RTCM 3 frames of a byte stream, in order.
std::vector<int> Msg4095SubTypes(const std::string& bytes) {
  std::vector<int> kinds;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t at = 0; at + 5 <= bytes.size() && p[at] == 0xD3;) {
    const size_t length = ((p[at + 1] & 0x03u) << 8) | p[at + 2];
    if (at + 3 + length + 3 > bytes.size()) break;
    if (length >= 2 && ((p[at + 3] << 4) | (p[at + 4] >> 4)) == 4095) kinds.push_back(p[at + 4] & 0x0F);
    at += 3 + length + 3;
  }
  return kinds;
}

// Whether tq5 can be given a mount namespace of its own (unshare -rm), for
// the tests that run it on a small tmpfs disk.
bool HasMountNamespace() {
  testsupport::Process probe;
  if (!probe.Start("/usr/bin/unshare", {"-rm", "true"})) return false;
  const auto status = probe.WaitExit(Millis{10000});
  return status.has_value() && ExitCode(*status) == 0;
}

class Tq5RecordingTest : public Tq5BoardFixture {
 protected:
  fs::path RawFolder() const { return root_ / "Storage Disk/GNSS Raw Data"; }

  // The raw-data files of a folder (the internal disk's by default).
  std::vector<fs::path> RawFiles(const fs::path& folder = {}) const {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? RawFolder() : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
      if (IsRawDataName(it->path().filename().string())) files.push_back(it->path());
    }
    return files;
  }

  // Waits up to 30 s until the folder holds one raw file of at least `bytes`.
  fs::path WaitForRawFile(const fs::path& folder, uintmax_t bytes) {
    fs::path found;
    const bool came = testsupport::WaitUntil(
        [&] {
          const std::vector<fs::path> files = RawFiles(folder);
          std::error_code ec;
          if (files.size() != 1 || fs::file_size(files[0], ec) < bytes) return false;
          found = files[0];
          return true;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(200));
    return came ? found : fs::path();
  }

  // The answer to a line, passing over the data still coming in on port A.
  std::string AskFor(const std::string& line, const std::string& prefix) {
    EXPECT_TRUE(portA_.Channel().SendLine(line));
    return portA_.Channel().WaitLine(prefix, Match::kPrefix).value_or("<no answer to " + line + ">");
  }

  // Waits until "$PQRVQ,REC" answers 'S', then expects the alarm among the warnings.
  void ExpectStoppedWithAlarm(const std::string& alarmText, std::chrono::seconds bound) {
    std::string rec;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return (rec = AskFor("$PQRVQ,REC", "$PQRVR,REC")) == "$PQRVR,REC,S*50"; },
                                       bound, std::chrono::milliseconds(300)))
        << rec;
    // The warnings' lines, up to the answer of a question asked after them
    // (the list comes line by line, with pauses).
    bool alarm = false;
    ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,WARN"));
    ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,RID"));
    while (auto line = portA_.Channel().ReadLine()) {
      if (line->starts_with("$PQRVR,RID,")) break;
      alarm = alarm || line->starts_with("$PQRVR,WARN," + alarmText + ",");
    }
    EXPECT_TRUE(alarm) << "alarm \"" << alarmText << "\" not shown";
  }

  // A folder as a process in a mount namespace of its own sees it.
  static fs::path SeenBy(const Process& process, const fs::path& folder) {
    return fs::path("/proc") / std::to_string(process.Pid()) / "root" / fs::relative(folder, "/");
  }

  // Records on the SD card with ring-file memory until the storage check
  // stops the recording with memory full.
  void RecordOnTheCardUntilMemoryFull() {
    ASSERT_EQ(AskFor("$PQRVS,RFM,Y", "$PQRVR,"), std::string(kAck));
    ASSERT_EQ(AskFor("$PQRVS,MEM,1", "$PQRVR,"), std::string(kAck));
    ASSERT_EQ(AskFor("$PQRVS,REC,Y", "$PQRVR,"), std::string(kAck));
    ExpectStoppedWithAlarm("Memory full", std::chrono::seconds(60));
  }

  // Records again on the full card: the storage check, looking at the card
  // (a run of it while recording), stops the recording with memory full once
  // more.
  void RecordAgainUntilMemoryFull() {
    const size_t stops = OutputCount(kRecordingsStoppedLine);
    ASSERT_EQ(AskFor("$PQRVS,REC,Y", "$PQRVR,"), std::string(kAck));
    ASSERT_TRUE(WaitForOutputCount(kRecordingsStoppedLine, stops + 1, Millis{60000}))
        << "the check never stopped the new recording";
    ExpectStoppedWithAlarm("Memory full", std::chrono::seconds(60));
  }

  // Starts tq5 in a mount namespace of its own (unshare), after a shell
  // script that prepares its disks and ends with exec "$@": $0 is the root,
  // `scriptArgs` follow as $1..., then tq5 and its arguments. The paths go
  // to the shell as arguments, never inside its script.
  void StartTq5OnOwnMounts(const std::string& script, const std::vector<std::string>& scriptArgs = {}) {
    std::vector<std::string> args = {"-rm", "--", "/bin/sh", "-c", script, root_.Path().string()};
    args.insert(args.end(), scriptArgs.begin(), scriptArgs.end());
    args.push_back(OSTREL_TQ5);
    for (const std::string& arg : Tq5Args()) args.push_back(arg);
    ASSERT_TRUE(tq5_.Start("/usr/bin/unshare", args, root_ / "run/tq5.out"));
  }

  // Makes an SD card that outlives tq5: a 42 MiB tmpfs holding 28 MiB of
  // other files outside "GNSS Raw Data", mounted in a mount namespace held by
  // a shell of the test's own (`card`); each start of tq5 enters it.
  void MakeFullCard(Process& card) {
    ASSERT_TRUE(card.Start("/usr/bin/unshare",
                           {"-rm", "--", "/bin/sh", "-c",
                            "mount -t tmpfs -o size=42m tmpfs \"$0/Storage Card\" && "
                            "fallocate -l 28M \"$0/Storage Card/other.bin\" && echo mounted && exec sleep 100000",
                            root_.Path().string()},
                           root_ / "run/card.out"));
    ASSERT_TRUE(WaitForFileLine(root_ / "run/card.out", "mounted")) << card.Output();
  }
  void StartTq5OnCard(const Process& card) {
    std::vector<std::string> args = {"-t", std::to_string(card.Pid()), "-U", "-m", "--preserve-credentials", "--",
                                     OSTREL_TQ5};
    for (const std::string& arg : Tq5Args()) args.push_back(arg);
    ASSERT_TRUE(tq5_.Start("/usr/bin/nsenter", args, root_ / "run/tq5.out"));
  }

  // The day's log files in the raw-data folder.
  std::vector<fs::path> DayLogs() const {
    std::vector<fs::path> logs;
    std::error_code ec;
    for (fs::directory_iterator it(RawFolder(), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.size() == 12 && name.ends_with(".log")) logs.push_back(it->path());
    }
    return logs;
  }
};

TEST_F(Tq5RecordingTest, TheDaysLogTakesTheStartupTraceAndEveryLaterLine) {
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  StartTq5();
  WaitUntilPortAAnswers();
  ASSERT_TRUE(WaitForDailyLog(root_.Path(), [this](const std::string& text) {
    return !DayLogs().empty() && text.find("Receiver Startup") != std::string::npos;
  }));
  const std::vector<fs::path> logs = DayLogs();
  ASSERT_EQ(logs.size(), 1u);
  const std::string name = logs[0].filename().string();
  EXPECT_TRUE(name.find_first_not_of("0123456789") == 8 && name.starts_with("20")) << name;

  ASSERT_TRUE(tq5_.Signal(SIGTERM));
  const auto status = tq5_.WaitExit(Millis{30000});
  ASSERT_TRUE(status.has_value()) << "tq5 did not end after SIGTERM";
  EXPECT_EQ(ExitCode(*status), 0);

  // The day's file begins with the start-up trace, which stays in "/Temp",
  // and receives the lines after it up to the power-off.
  const std::vector<std::string> trace = TextLines(ReadFileText(root_ / "Temp/trace.txt"));
  const std::vector<std::string> day = TextLines(ReadFileText(logs[0]));
  ASSERT_FALSE(trace.empty());
  ASSERT_GT(day.size(), trace.size());
  EXPECT_TRUE(std::equal(trace.begin(), trace.end(), day.begin()));
  bool startup = false;
  for (const std::string& line : trace) startup = startup || line.find("Receiver Startup") != std::string::npos;
  EXPECT_TRUE(startup);
  EXPECT_TRUE(day.back().ends_with("Receiver Power Off")) << day.back();
  for (const std::string& line : trace) EXPECT_EQ(line.find("Receiver Power Off"), std::string::npos);
}

// Every message of port A's run `sent` from the first one `recorded` (the
// raw file's run) holds on stands in `recorded`, in the same order: the file
// takes each message port A takes, and port A may lose blocks (a line that
// takes no more) where the file loses none. With `toTheEnd`, port A's last
// message must be in the file too. `compared` counts port A's messages found.
void ExpectPortAMessagesInTheFile(const std::vector<std::string>& sent, const std::vector<std::string>& recorded,
                                  bool toTheEnd, size_t* compared) {
  ASSERT_FALSE(sent.empty());
  ASSERT_FALSE(recorded.empty());
  size_t j = 0;
  while (j < sent.size() && std::find(recorded.begin(), recorded.end(), sent[j]) == recorded.end()) ++j;
  ASSERT_LT(j, sent.size()) << "the file and port A share no message";
  auto from = recorded.begin();
  size_t found = 0;
  for (; j < sent.size(); ++j, ++found) {
    const auto at = std::find(from, recorded.end(), sent[j]);
    if (at == recorded.end()) {
      // Only past the file's end, where the file was closed while port A
      // still read: none of port A's later messages is in the file either.
      ASSERT_FALSE(toTheEnd) << "message " << j << " of port A is missing from the file";
      for (size_t k = j; k < sent.size(); ++k) {
        ASSERT_EQ(std::find(recorded.begin(), recorded.end(), sent[k]), recorded.end())
            << "message " << j << " of port A is missing from the file, or out of order, before message " << k;
      }
      break;
    }
    from = at + 1;
  }
  if (compared != nullptr) *compared = found;
}

// The board's MPC messages reach the raw file exactly as they reach port A:
// the test reads both with its own message check, and the file's run of
// messages matches port A's where they overlap. "$PQRVS,REC,S" closes the
// file, which then stops growing.
TEST_F(Tq5RecordingTest, RecOnPortARecordsTheBoardDataIntoARawFile) {
  SetModel(2);
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  StartTq5();
  WaitUntilPortAAnswers();
  ASSERT_EQ(AskFor("$PQRVS,RAW,MPC,M,ON,1", "$PQRVR,"), std::string(kAck));
  ASSERT_EQ(AskFor("$PQRVS,RAW,MPC,A,ON,1", "$PQRVR,"), std::string(kAck));
  EXPECT_EQ(AskFor("$PQRVQ,REC", "$PQRVR,REC"), "$PQRVR,REC,N*4D");
  ASSERT_EQ(AskFor("$PQRVS,REC,Y", "$PQRVR,"), std::string(kAck));
  EXPECT_EQ(AskFor("$PQRVQ,REC", "$PQRVR,REC"), "$PQRVR,REC,Y*5A");

  const std::string onPortA = portA_.Channel().ReadBytesFor(Millis{6000});
  const std::string current = AskFor("$PQRVQ,FIL,CUR", "$PQRVR,FIL,CUR");
  // Port A still gets MPC messages, whose binary frames also start
  // "$PQRVR,": the answer is told from them by its own start.
  ASSERT_EQ(AskFor("$PQRVS,REC,S", "$PQRVR,ACK"), std::string(kAck));
  EXPECT_EQ(AskFor("$PQRVQ,REC", "$PQRVR,REC"), "$PQRVR,REC,S*50");

  // While recording, FIL,CUR named the file and its size so far; now none.
  const std::string prefix = "$PQRVR,FIL,CUR,";
  ASSERT_TRUE(current.starts_with(prefix) && current.size() > prefix.size() + 13) << current;
  const std::string name = current.substr(prefix.size(), 12);
  EXPECT_TRUE(IsRawDataName(name)) << current;
  EXPECT_GT(std::stoull(current.substr(prefix.size() + 13)), 0u) << current;
  // The stop's letter is set when the close is asked; the file thread closes
  // the file once its queued data is written.
  std::string after;
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return (after = AskFor("$PQRVQ,FIL,CUR", "$PQRVR,FIL,CUR")) == "$PQRVR,FIL,CUR,NONE*76"; }, kWait,
      std::chrono::milliseconds(200)))
      << "FIL,CUR never answered NONE after the stop: " << after;

  // The file is closed (tq5 holds it open no more): it cannot grow.
  const fs::path file = RawFolder() / name;
  const uintmax_t size = ClosedSize(tq5_.Pid(), file, std::chrono::seconds(20));
  ASSERT_NE(size, static_cast<uintmax_t>(-1)) << "the raw file stays open";
  ASSERT_NE(size, 0u);
  const std::vector<std::string> recorded = MpcMessages(ReadFileText(file));
  const std::vector<std::string> sent = MpcMessages(onPortA);
  ASSERT_GE(recorded.size(), 10u);
  ASSERT_GE(sent.size(), 10u);
  // Port A's line may run behind the file (its first messages read can be
  // older than the file's first), or the file may begin after port A's
  // first message; and port A, a line nobody reads fast enough on a loaded
  // machine, may lose blocks, which the file never does. So every message
  // port A saw from the first one the file holds on is in the file, in
  // port A's order.
  size_t compared = 0;
  ExpectPortAMessagesInTheFile(sent, recorded, false, &compared);
  EXPECT_GE(compared, 10u);
}

// SIGTERM while recording: tq5 writes out every byte it took before the
// signal and closes the file. Every MPC message that port A saw before the
// signal is in the file, in port A's order, and the file is whole messages.
TEST_F(Tq5RecordingTest, SigtermWritesEveryByteOutAndClosesTheFile) {
  SetModel(2);
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  StartTq5();
  WaitUntilPortAAnswers();
  ASSERT_EQ(AskFor("$PQRVS,RAW,MPC,M,ON,0.1", "$PQRVR,"), std::string(kAck));
  ASSERT_EQ(AskFor("$PQRVS,RAW,MPC,A,ON,0.1", "$PQRVR,"), std::string(kAck));
  ASSERT_EQ(AskFor("$PQRVS,REC,Y", "$PQRVR,"), std::string(kAck));
  const fs::path file = WaitForRawFile(RawFolder(), 20 * kMpcLength);
  ASSERT_FALSE(file.empty()) << "no raw file grows";

  const std::string onPortA = portA_.Channel().ReadBytesFor(Millis{3000});
  ASSERT_TRUE(tq5_.Signal(SIGTERM));
  const auto status = tq5_.WaitExit(Millis{30000});
  ASSERT_TRUE(status.has_value()) << "tq5 did not end after SIGTERM";
  EXPECT_EQ(ExitCode(*status), 0);

  const std::string bytes = ReadFileText(file);
  size_t count = 0;
  EXPECT_TRUE(OnlyWholeMessages(bytes, &count)) << "the file ends inside a message";
  const std::vector<std::string> recorded = MpcMessages(bytes);
  const std::vector<std::string> sent = MpcMessages(onPortA);
  ASSERT_GE(sent.size(), 10u);
  // Port A's messages from the file's first one on, up to the last one
  // port A saw before the signal, are all in the file, in port A's order
  // (port A may lose blocks on a loaded machine; the file never does).
  ExpectPortAMessagesInTheFile(sent, recorded, true, nullptr);
}

// The MPC epochs of a byte stream, in order, each the time tags of its GPS
// messages (bytes 11 and 12: seconds of week modulo 1800 s in 50 ms units;
// the satellite, byte 14, from 1 to 32), an epoch ending with the message
// that has none to follow (byte 13 is 0). The first epoch (the file may
// begin inside it) and the last (it may not have ended) are left out.
std::vector<std::vector<uint32_t>> GpsEpochTags(const std::string& bytes) {
  std::vector<std::vector<uint32_t>> epochs(1);
  for (const std::string& m : MpcMessages(bytes)) {
    const auto* b = reinterpret_cast<const uint8_t*>(m.data());
    if (b[14] >= 1 && b[14] <= 32) epochs.back().push_back(uint32_t{b[11]} << 8 | b[12]);
    if (b[13] == 0) epochs.emplace_back();
  }
  epochs.pop_back();
  if (!epochs.empty()) epochs.erase(epochs.begin());
  return epochs;
}

// 50 ms units from one tag to the next, across the half hour.
uint32_t TagStep(uint32_t from, uint32_t to) { return (to + 36000 - from) % 36000; }

// A tag as seconds within the half hour ("421.05 s"), for failure messages.
std::string TagSeconds(uint32_t tag) {
  char text[24];
  std::snprintf(text, sizeof text, "%u.%02u s", tag / 20, tag % 20 * 5);
  return text;
}

// The epochs of a 20 Hz recording: from the first epoch that comes less
// than a second after the one before (the board measures at 20 Hz from
// there on), the number of later epochs.
size_t TwentyHertzEpochs(const std::vector<std::vector<uint32_t>>& epochs) {
  for (size_t i = 1; i < epochs.size(); ++i) {
    if (!epochs[i - 1].empty() && !epochs[i].empty() && TagStep(epochs[i - 1].front(), epochs[i].front()) < 20) {
      return epochs.size() - i - 1;
    }
  }
  return 0;
}

// MPC recorded at 0.05 s makes the board measure at 20 Hz: every epoch is
// in the raw file once, with its own time tag, one 50 ms unit after the one
// before; an epoch between two tenths is not written with the tag of the
// tenth after it (its own lost, the next one's twice).
TEST_F(Tq5RecordingTest, ATwentyHertzRecordingHoldsEachEpochOnceWithItsOwnTag) {
  SetModel(2);
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  StartTq5();
  if (HasFatalFailure()) return;
  WaitUntilPortAAnswers();
  if (HasFatalFailure()) return;
  ASSERT_EQ(AskFor("$PQRVS,RAW,MPC,M,ON,0.05", "$PQRVR,"), std::string(kAck));
  ASSERT_EQ(AskFor("$PQRVS,REC,Y", "$PQRVR,"), std::string(kAck));
  ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), "$PQRVS,RAW,MPC,A,ON,0.05", Match::kExact, Millis{60000}))
      << ReadFileText(BoardLogPath(root_.Path()));
  const fs::path file = WaitForRawFile(RawFolder(), 1);
  ASSERT_FALSE(file.empty()) << "no raw file";
  // Two seconds of 20 Hz epochs.
  constexpr size_t kEpochs = 40;
  ASSERT_TRUE(WaitForFile(file, [](const std::string& text) { return TwentyHertzEpochs(GpsEpochTags(text)) >= kEpochs; },
                          Millis{60000}))
      << GpsEpochTags(ReadFileText(file)).size() << " epochs in the file";

  const std::vector<std::vector<uint32_t>> epochs = GpsEpochTags(ReadFileText(file));
  const size_t fast = TwentyHertzEpochs(epochs);
  ASSERT_GE(fast, kEpochs);
  size_t faults = 0;
  for (size_t i = epochs.size() - fast; i < epochs.size() && faults < 10; ++i) {
    const std::vector<uint32_t>& epoch = epochs[i];
    const std::vector<uint32_t>& before = epochs[i - 1];
    ASSERT_FALSE(epoch.empty() || before.empty()) << "an epoch without GPS satellites: " << i;
    for (uint32_t tag : epoch) {
      if (tag != epoch.front()) {
        ++faults;
        ADD_FAILURE() << "epoch " << i << " holds two times: " << TagSeconds(epoch.front()) << " and " << TagSeconds(tag);
        break;
      }
    }
    const uint32_t step = TagStep(before.front(), epoch.front());
    if (step != 1) {
      ++faults;
      ADD_FAILURE() << "epoch " << i << " at " << TagSeconds(epoch.front()) << " comes " << step * 50
                    << " ms after the one before (0: a time twice; more: an epoch lost)";
    }
  }
}

// A model 3 records the KELP frames of the recording ports on defaults. On
// the SD card (MEM 1), a card pulled out during the recording (its folder
// moved away) raises alarm 73 and stops the recording; the file it leaves
// is whole RTCM 3 frames. The internal disk holds nothing.
TEST_F(Tq5RecordingTest, ACardPulledOutDuringARecordingLeavesAWholeFile) {
  SetModel(3);
  fs::create_directories(root_ / "Storage Card");
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  StartTq5();
  WaitUntilPortAAnswers();
  ASSERT_EQ(AskFor("$PQRVS,MEM,1", "$PQRVR,"), std::string(kAck));
  ASSERT_EQ(AskFor("$PQRVS,REC,Y", "$PQRVR,"), std::string(kAck));
  const fs::path file = WaitForRawFile(root_ / "Storage Card/GNSS Raw Data", 600);
  ASSERT_FALSE(file.empty()) << "no raw file grows on the card";
  EXPECT_TRUE(RawFiles().empty());

  const fs::path out = root_.Path() / "card-out";
  fs::rename(root_ / "Storage Card", out);
  ExpectStoppedWithAlarm("SDCard removed while file opened", std::chrono::seconds(20));
  if (HasFatalFailure()) return;
  // Closed (tq5 holds it open no more, so it cannot grow): the moved-out
  // file holds whole frames.
  const fs::path moved = out / "GNSS Raw Data" / file.filename();
  EXPECT_NE(ClosedSize(tq5_.Pid(), moved), static_cast<uintmax_t>(-1)) << "the removed card's file stays open";
  const FrameCount frames = CountRtcm3Frames(ReadFileText(moved));
  EXPECT_FALSE(frames.bad);
  EXPECT_FALSE(frames.cut);
  EXPECT_GE(frames.whole, 3u);
}

// A stored 'Y' records again after a kill: the old file stays a prefix of
// whole frames (a cut last one at most) and the new recording takes the next
// letter.
TEST_F(Tq5RecordingTest, AKilledRecordingRestartsWithTheNextLetter) {
  SetModel(3);
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  StartTq5();
  WaitUntilPortAAnswers();
  const size_t startRun = ReadFileText(TranscriptPath()).size();
  TraceOn();
  ASSERT_EQ(AskFor("$PQRVS,REC,Y", "$PQRVR,"), std::string(kAck));
  // A delayed save begun after the change (10 s of the service clock after
  // it) stores the 'Y': its printed start, then its trace's last step.
  const size_t acked = tq5_.Output().size();
  const fs::path first = WaitForRawFile(RawFolder(), 600);
  if (first.empty()) {
    for (const auto& e : fs::recursive_directory_iterator(root_.Path())) std::cout << e.path() << "\n";
    std::cout << AskFor("$PQRVQ,REC", "$PQRVR,REC") << "\n" << AskFor("$PQRVQ,WARN", "$PQRVR,WARN") << "\n";
  }
  ASSERT_FALSE(first.empty()) << "no raw file grows";
  ASSERT_TRUE(WaitForSaveAfter(acked, Millis{20000})) << "the 'Y' was never saved";
  // The board's RNX and NAV frames reach the file (asserted below).
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        const std::vector<int> kinds = Msg4095SubTypes(ReadFileText(first));
        return std::find(kinds.begin(), kinds.end(), 7) != kinds.end() &&
               std::find(kinds.begin(), kinds.end(), 5) != kinds.end();
      },
      kWait, std::chrono::milliseconds(100)));
  ASSERT_TRUE(tq5_.Signal(SIGKILL));
  ASSERT_TRUE(tq5_.WaitExit(Millis{10000}).has_value());
  const std::string before = ReadFileText(first);
  const FrameCount frames = CountRtcm3Frames(before);
  EXPECT_FALSE(frames.bad);
  EXPECT_GE(frames.whole, 3u);
  // While the file was open the board was asked for the recording ports'
  // outputs and never told to stop them: the station blocks (sub-type 4)
  // come first, then RNX (7) and NAV (5) frames.
  const std::vector<int> kinds = Msg4095SubTypes(before);
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.front(), 4);
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), 7), kinds.end()) << "no RNX frame recorded";
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), 5), kinds.end()) << "no NAV frame recorded";
  EXPECT_EQ(ReadFileText(TranscriptPath()).find("$PQRVS,KLP,RNX,A,OFF", startRun), std::string::npos);

  StartTq5();
  WaitUntilPortAAnswers();
  std::vector<fs::path> files;
  ASSERT_TRUE(testsupport::WaitUntil([&] { return (files = RawFiles()).size() >= 2; }, std::chrono::seconds(30),
                                     std::chrono::milliseconds(200)))
      << "no second file";
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], first);
  const std::string a = first.filename().string();
  const std::string b = files[1].filename().string();
  EXPECT_EQ(b[5], a[5] + 1) << a << " " << b;
  EXPECT_EQ(ReadFileText(first), before);
  EXPECT_EQ(AskFor("$PQRVQ,REC", "$PQRVR,REC"), "$PQRVR,REC,Y*5A");
}

// DRD 5 on a model 3: at the next whole five minutes of the GPS week the raw
// file is closed and the next one opened. The second file begins with the
// station frames, the same kinds as the first file's, and holds ephemerides
// (message 4095 sub-type 5), so that it can be processed on its own.
TEST_F(Tq5RecordingTest, ADrdSplitsSecondFileBeginsWithTheStationFramesAndHoldsEphemerides) {
  SetModel(3);
  // The board's clock starts at 23:09:40, 20 s before 23:10:00.
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path(), {"--recording-time", "--clock-ahead", "160"})) << sim_.Output();
  StartTq5();
  WaitUntilPortAAnswers();
  ASSERT_EQ(AskFor("$PQRVS,DRD,5", "$PQRVR,"), std::string(kAck));
  ASSERT_EQ(AskFor("$PQRVS,REC,Y", "$PQRVR,"), std::string(kAck));
  std::vector<fs::path> files;
  ASSERT_TRUE(testsupport::WaitUntil([&] { return (files = RawFiles()).size() >= 2; }, std::chrono::seconds(90),
                                     std::chrono::milliseconds(200)))
      << "no split";
  ASSERT_EQ(files.size(), 2u);
  // The first file is the one closed, the second the one tq5 holds open.
  ASSERT_TRUE(OrderClosedThenOpen(tq5_.Pid(), files)) << "not one file closed and one open";
  // The second file takes the ephemerides once the board is asked for them.
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        const std::vector<int> kinds = Msg4095SubTypes(ReadFileText(files[1]));
        return std::find(kinds.begin(), kinds.end(), 5) != kinds.end();
      },
      std::chrono::seconds(60), std::chrono::milliseconds(200)))
      << "no ephemeris in the second file";
  ASSERT_EQ(AskFor("$PQRVS,REC,S", "$PQRVR,"), std::string(kAck));
  const std::vector<int> firstStation = LeadingStationKinds(ReadFileText(files[0]));
  const std::vector<int> secondStation = LeadingStationKinds(ReadFileText(files[1]));
  EXPECT_FALSE(secondStation.empty()) << "the second file does not begin with the station frames";
  EXPECT_EQ(secondStation, firstStation);
  for (int kind : {1, 2, 21}) {
    EXPECT_NE(std::find(secondStation.begin(), secondStation.end(), kind), secondStation.end()) << "kind " << kind;
  }
  EXPECT_EQ(RawFiles().size(), 2u);
}

// Every raw file gets each ephemeris of the board once, whatever the gap
// before its recording: after a long one (the board's NAV output went off
// with the recording, the run that counts the recording ports switches it on
// again) as after a short one (it stayed on). A file's ephemerides are its
// GPS ephemeris frames (message 4095 sub-type 5): none twice.
TEST_F(Tq5RecordingTest, EachFileGetsEachEphemerisOnceWhateverTheGap) {
  SetModel(3);
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  StartTq5();
  WaitUntilPortAAnswers();
  if (HasFatalFailure()) return;
  std::vector<fs::path> seen;
  // REC,Y, then the new file once it holds every ephemeris and three of the
  // board's RNX frames after the last of them (epochs at which a second
  // request's data would have come).
  const auto record = [&](const std::string& what) {
    EXPECT_EQ(AskFor("$PQRVS,REC,Y", "$PQRVR,"), std::string(kAck)) << what;
    fs::path file;
    std::string bytes;
    const bool whole = testsupport::WaitUntil(
        [&] {
          for (const fs::path& f : RawFiles()) {
            if (std::find(seen.begin(), seen.end(), f) == seen.end()) file = f;
          }
          if (file.empty()) return false;
          bytes = ReadFileText(file);
          std::set<int> satellites;
          size_t rnxAfter = 0;
          for (const Msg4095Frame& f : Msg4095Frames(bytes)) {
            if (f.GpsEphemerisSatellite() >= 0) {
              satellites.insert(f.GpsEphemerisSatellite());
              rnxAfter = 0;
            }
            rnxAfter += f.subType == 7;
          }
          return satellites.size() >= kScenarioGpsEphemerides && rnxAfter >= 3;
        },
        std::chrono::seconds(40), std::chrono::milliseconds(200));
    EXPECT_TRUE(whole) << what << ": " << (file.empty() ? "no new file" : Describe(Msg4095Frames(bytes)));
    seen.push_back(file);
    // The frames as text: GCC 12 at -O3 misreads the bound of a set of
    // byte vectors' comparison (a -Wstringop-overread false positive).
    std::set<std::string> ephemerides;
    std::set<int> satellites;
    for (const Msg4095Frame& f : Msg4095Frames(bytes)) {
      if (f.GpsEphemerisSatellite() < 0) continue;
      EXPECT_TRUE(ephemerides.insert(std::string(f.frame.begin(), f.frame.end())).second)
          << what << ": satellite " << f.GpsEphemerisSatellite() << " twice";
      satellites.insert(f.GpsEphemerisSatellite());
    }
    EXPECT_EQ(satellites.size(), kScenarioGpsEphemerides) << what;
  };
  const auto navOff = [&] {
    const auto lines = TextLines(ReadFileText(BoardLogPath(root_.Path())));
    return std::count(lines.begin(), lines.end(), std::string("$PQRVS,KLP,NAV,A,OFF"));
  };
  record("the first file");
  // A long gap lasts until the board's NAV output has gone off with the
  // recording; a short one sends REC,Y at once. Two requests straddle a
  // board epoch only now and then: the long gap comes twice.
  for (const bool longGap : {true, false, true}) {
    if (HasFatalFailure()) return;
    const auto offs = navOff();
    ASSERT_EQ(AskFor("$PQRVS,REC,S", "$PQRVR,"), std::string(kAck));
    if (longGap) {
      ASSERT_TRUE(testsupport::WaitUntil([&] { return navOff() > offs; }, kWait)) << "the NAV output never went off";
    }
    record(longGap ? "after a long gap" : "after a short gap");
  }
}

// A full internal disk: a 20 MB tmpfs on "/Storage Disk" with 96 KiB left,
// mounted in a mount namespace of tq5's own (unshare), and MPC at 0.1 s on
// port M. The recording stops with alarm 38, the file holds only whole
// messages, and tq5 keeps answering. The test reads the disk through
// /proc/<pid>/root, tq5's view of the file system.
TEST_F(Tq5RecordingTest, AFullDiskStopsTheRecordingAndLeavesAWholeFile) {
  if (!HasMountNamespace()) OSTREL_SKIP_UNLESS_CI() << "no mount namespace here (unshare -rm): the small-disk test needs one";
  SetModel(2);
  fs::create_directories(root_ / "Storage Disk");
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  ASSERT_TRUE(portA_.Create(root_ / "dev/GPS5"));
  constexpr uint64_t kDisk = 20u << 20;
  constexpr uint64_t kLeft = 96u << 10;
  StartTq5OnOwnMounts(
      "mount -t tmpfs -o size=20m tmpfs \"$0/Storage Disk\" && "
      "fallocate -l \"$1\" \"$0/Storage Disk/fill\" && shift && exec \"$@\"",
      {std::to_string(kDisk - kLeft)});
  if (HasFatalFailure()) return;
  WaitUntilPortAAnswers();
  ASSERT_EQ(AskFor("$PQRVS,RAW,MPC,M,ON,0.1", "$PQRVR,"), std::string(kAck));
  ASSERT_EQ(AskFor("$PQRVS,REC,Y", "$PQRVR,"), std::string(kAck));

  ExpectStoppedWithAlarm("Memory full", std::chrono::seconds(60));
  if (HasFatalFailure()) return;

  const fs::path seen = SeenBy(tq5_, RawFolder());
  std::vector<fs::path> files = RawFiles(seen);
  ASSERT_EQ(files.size(), 1u) << seen;
  // Closed (tq5 holds it open no more), so it cannot grow, and it is whole
  // messages only.
  EXPECT_NE(ClosedSize(tq5_.Pid(), files[0]), static_cast<uintmax_t>(-1)) << "the stopped recording's file is open";
  size_t messages = 0;
  EXPECT_TRUE(OnlyWholeMessages(ReadFileText(files[0]), &messages));
  EXPECT_GE(messages, 100u);
  EXPECT_EQ(AskFor("$PQRVQ,REC", "$PQRVR,REC"), "$PQRVR,REC,S*50");
}

// RFM 'Y' on a small internal disk: a 40 MB tmpfs of tq5's own holding three
// old 10 MB raw files, which leave less than the 15,000,000 bytes that the
// storage check keeps free. While recording, the check removes the oldest
// file, which is enough; the other two stay, and the recording goes on.
TEST_F(Tq5RecordingTest, RingFileMemoryOnASmallDiskRemovesTheOldestFilesWhileRecording) {
  if (!HasMountNamespace()) OSTREL_SKIP_UNLESS_CI() << "no mount namespace here (unshare -rm): the small-disk test needs one";
  SetModel(2);
  fs::create_directories(root_ / "Storage Disk");
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  ASSERT_TRUE(portA_.Create(root_ / "dev/GPS5"));
  StartTq5OnOwnMounts(
      "d=\"$0/Storage Disk/GNSS Raw Data\" && mount -t tmpfs -o size=40m tmpfs \"$0/Storage Disk\" && "
      "mkdir -p \"$d\" && for f in A:2009-01-01 B:2009-01-02 C:2009-01-03; do "
      "fallocate -l 10M \"$d/G____${f%%:*}09.001\" && touch -d \"${f#*:}\" \"$d/G____${f%%:*}09.001\" || exit 1; "
      "done && exec \"$@\"");
  if (HasFatalFailure()) return;
  WaitUntilPortAAnswers();
  ASSERT_EQ(AskFor("$PQRVS,RFM,Y", "$PQRVR,"), std::string(kAck));
  ASSERT_EQ(AskFor("$PQRVS,RAW,MPC,M,ON,1", "$PQRVR,"), std::string(kAck));
  ASSERT_EQ(AskFor("$PQRVS,REC,Y", "$PQRVR,"), std::string(kAck));

  TraceOn();
  const fs::path seen = SeenBy(tq5_, RawFolder());
  // The check prints what it removes on tq5's standard output.
  ASSERT_TRUE(WaitForFile(root_ / "run/tq5.out", [](const std::string& text) {
    return text.find("Remove oldest file G____A09.001 ") != std::string::npos;
  }, Millis{60000})) << "the oldest file was never removed";
  EXPECT_TRUE(testsupport::WaitUntil([&] { return !fs::exists(seen / "G____A09.001"); }, kWait));
  // Two more passes of the check while recording (the first may have begun
  // before the removal) remove nothing more.
  const size_t passes = OutputCount(kStoragePassLine);
  ASSERT_TRUE(WaitForOutputCount(kStoragePassLine, passes + 2, kStoragePassesWait)) << "the check ran no more";
  EXPECT_TRUE(fs::exists(seen / "G____B09.001"));
  EXPECT_TRUE(fs::exists(seen / "G____C09.001"));
  EXPECT_EQ(AskFor("$PQRVQ,REC", "$PQRVR,REC"), "$PQRVR,REC,Y*5A");
  std::vector<fs::path> files = RawFiles(seen);
  std::erase_if(files, [](const fs::path& f) { return f.filename().string().ends_with("09.001"); });
  ASSERT_EQ(files.size(), 1u);
  std::error_code ec;
  const uintmax_t size = fs::file_size(files[0], ec);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return fs::file_size(files[0], ec) > size; }, std::chrono::seconds(20),
                                     std::chrono::milliseconds(200)))
      << "the recording stopped";
}

// A full SD card during a recording: a 42 MiB tmpfs of tq5's own with
// 28 MiB of other files outside "GNSS Raw Data" leaves less than the
// 15,000,000 bytes the storage check keeps free, and nothing the check may
// remove but the file being recorded. The check stops the recording, memory
// full (alarm 38) stands, and the recorded file stays on the card, whole:
// also through a later run of the check that looks at the card (seen in its
// trace), for a new recording, which it stops as well (memory full again).
TEST_F(Tq5RecordingTest, AFullCardKeepsTheFileItsStoppedRecordingWrote) {
  if (!HasMountNamespace()) OSTREL_SKIP_UNLESS_CI() << "no mount namespace here (unshare -rm): the small-disk test needs one";
  SetModel(3);
  fs::create_directories(root_ / "Storage Card");
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  ASSERT_TRUE(portA_.Create(root_ / "dev/GPS5"));
  StartTq5OnOwnMounts("mount -t tmpfs -o size=42m tmpfs \"$0/Storage Card\" && "
                      "fallocate -l 28M \"$0/Storage Card/other.bin\" && exec \"$@\"");
  if (HasFatalFailure()) return;
  WaitUntilPortAAnswers();
  RecordOnTheCardUntilMemoryFull();
  if (HasFatalFailure()) return;
  const fs::path seen = SeenBy(tq5_, root_ / "Storage Card/GNSS Raw Data");
  std::vector<fs::path> files = RawFiles(seen);
  ASSERT_EQ(files.size(), 1u) << "the recorded file is not on the card: " << seen;
  EXPECT_NE(ClosedSize(tq5_.Pid(), files[0]), static_cast<uintmax_t>(-1)) << "the stopped recording's file is open";
  const std::string recorded = ReadFileText(files[0]);
  // A new recording: the check looks at the card again (its trace), finds
  // nothing it may free and stops that recording too.
  TraceOn();
  const size_t passes = OutputCount(kStoragePassLine);
  RecordAgainUntilMemoryFull();
  if (HasFatalFailure()) return;
  EXPECT_GT(OutputCount(kStoragePassLine), passes) << "no run of the check looked at the card";
  ASSERT_TRUE(fs::exists(files[0])) << "the recorded file was removed";
  EXPECT_EQ(ReadFileText(files[0]), recorded);
  const FrameCount frames = CountRtcm3Frames(recorded);
  EXPECT_FALSE(frames.bad);
  EXPECT_FALSE(frames.cut);
  EXPECT_GE(frames.whole, 1u);
  EXPECT_EQ(RawFiles(seen).size(), 2u) << "the new recording's file is not kept";
  EXPECT_EQ(AskFor("$PQRVQ,REC", "$PQRVR,REC"), "$PQRVR,REC,S*50");
  EXPECT_NE(CountLinesWith(ReadDailyLog(root_.Path()), "WARN,38,3,Memory full"), 0u);
}

// The full card through a restart: memory full stops the recording and keeps
// its file; tq5 then ends (SIGTERM) and starts again without a command. Its
// stored REC,Y records again, and the check, which skips the kept file, frees
// what it may and stops that recording too (memory full again). The kept
// file is still there, whole, after that run and one more that looks at the
// card (for a third recording). The list goes by path: a file of the kept
// file's name in another folder of the card is freed as any other.
// A recording with the measurements at ten a second, and tq5 started again
// twice (SIGTERM, then -f): the recording goes on, and each first file after
// a start begins with the station frames before any measurement; the epochs
// that come before the file is open count as no loss in the day's log.
TEST_F(Tq5RecordingTest, EachRestartsFirstFileBeginsWithTheStationFrames) {
  StartBoardAndTq5(2);
  if (HasFatalFailure()) return;
  ASSERT_EQ(AskFor("$PQRVS,RAW,MPC,M,ON,0.1", "$PQRVR,"), std::string(kAck));
  ASSERT_EQ(AskFor("$PQRVS,REC,Y", "$PQRVR,"), std::string(kAck));
  std::vector<fs::path> seen;
  // The next raw file with measurements in it, once one has come.
  const auto nextFile = [&]() -> fs::path {
    fs::path found;
    const bool came = testsupport::WaitUntil([&] {
      for (const fs::path& f : RawFiles()) {
        if (std::find(seen.begin(), seen.end(), f) == seen.end() && MpcMessages(ReadFileText(f)).size() >= 30) {
          found = f;
          return true;
        }
      }
      return false;
    }, kWait, Millis{50});
    if (!came) return fs::path();
    seen.push_back(found);
    return found;
  };
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    if (start > 0) {
      ASSERT_TRUE(tq5_.Signal(SIGTERM));
      ASSERT_TRUE(tq5_.WaitExit(kPowerOffWait).has_value()) << "tq5 did not end after SIGTERM";
      StartTq5({"-f"});
      if (HasFatalFailure()) return;
    }
    const fs::path file = nextFile();
    ASSERT_FALSE(file.empty()) << "no file with measurements";
    const std::string bytes = ReadFileText(file);
    EXPECT_EQ(LeadingStationKinds(bytes), (std::vector<int>{1, 2, 21}))
        << file.filename() << " does not begin with the station frames";
  }
  EXPECT_EQ(ReadDailyLog(root_.Path()).find("no longer held"), std::string::npos) << "an epoch counted lost";
}

TEST_F(Tq5RecordingTest, AFullCardKeepsTheStoppedRecordingsFilesThroughARestart) {
  if (!HasMountNamespace()) OSTREL_SKIP_UNLESS_CI() << "no mount namespace here (unshare -rm): the small-disk test needs one";
  SetModel(3);
  fs::create_directories(root_ / "Storage Card");
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  ASSERT_TRUE(portA_.Create(root_ / "dev/GPS5"));
  Process card;
  MakeFullCard(card);
  if (HasFatalFailure()) return;
  StartTq5OnCard(card);
  if (HasFatalFailure()) return;
  WaitUntilPortAAnswers();
  RecordOnTheCardUntilMemoryFull();
  if (HasFatalFailure()) return;

  const fs::path seen = SeenBy(card, root_ / "Storage Card/GNSS Raw Data");
  const std::vector<fs::path> first = RawFiles(seen);
  ASSERT_EQ(first.size(), 1u) << "the recorded file is not on the card: " << seen;
  const std::string kept = first[0].filename().string();
  const std::string recorded = ReadFileText(first[0]);
  // Another folder of the card holds an old file of the same name.
  fs::create_directories(seen / "old");
  ASSERT_TRUE(WriteFileText(seen / "old" / kept, "older data"));
  fs::last_write_time(seen / "old" / kept, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));

  ASSERT_TRUE(tq5_.Signal(SIGTERM));
  const auto status = tq5_.WaitExit(Millis{30000});
  ASSERT_TRUE(status.has_value()) << "tq5 did not end after SIGTERM";
  EXPECT_EQ(ExitCode(*status), 0);
  const std::string memoryFull = "WARN,38,3,Memory full";
  const size_t fullBefore = Occurrences(ReadDailyLog(root_.Path()), memoryFull);
  StartTq5OnCard(card);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForFile(root_ / "run/tq5.out", [&kept](const std::string& text) {
    return text.find("Remove oldest file " + kept + " /Storage Card/GNSS Raw Data/old\n") != std::string::npos;
  }, Millis{60000})) << "the file of the same name in another folder was never freed";
  // The check stops the new recording, frees the folder left empty in a
  // pass of its own, and then finds nothing more: memory full again.
  ASSERT_TRUE(WaitForDailyLog(root_.Path(), [&memoryFull, fullBefore](const std::string& text) {
    return Occurrences(text, memoryFull) > fullBefore;
  }, Millis{60000})) << "no memory full after the restart";
  WaitUntilPortAAnswers();
  ASSERT_TRUE(fs::exists(first[0])) << "the kept file was removed";
  // One more run of the check that looks at the card (its trace), for a
  // third recording: it finds nothing it may free.
  TraceOn();
  const size_t passes = OutputCount(kStoragePassLine);
  RecordAgainUntilMemoryFull();
  if (HasFatalFailure()) return;
  EXPECT_GT(OutputCount(kStoragePassLine), passes) << "no run of the check looked at the card";
  ASSERT_TRUE(fs::exists(first[0])) << "the kept file was removed";
  EXPECT_EQ(ReadFileText(first[0]), recorded);
  EXPECT_FALSE(fs::exists(seen / "old" / kept));
  // The second and third recordings wrote files of their own, stopped and
  // kept as well.
  EXPECT_EQ(RawFiles(seen).size(), 3u);
  EXPECT_EQ(tq5_.Output().find("Remove oldest file " + kept + " /Storage Card/GNSS Raw Data\n"), std::string::npos);
  EXPECT_EQ(AskFor("$PQRVQ,REC", "$PQRVR,REC"), "$PQRVR,REC,S*50");
}

}  // namespace
