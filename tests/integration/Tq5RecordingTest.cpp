// Recording and storage through tq5 and the board simulator: the log volume
// that the recording task brings up at its start.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"

namespace {

using namespace harness;
using namespace tq5test;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

constexpr size_t kMpcLength = 108;  // "$PQRVR,MPC," + 94-byte body + XOR + CR LF

// The whole "$PQRVR,MPC," messages of a byte stream, in order, each checked
// by its XOR and line end (a message cut at the end is left out).
std::vector<std::string> MpcMessages(const std::string& bytes) {
  std::vector<std::string> messages;
  for (size_t at = bytes.find("$PQRVR,MPC,"); at != std::string::npos && at + kMpcLength <= bytes.size();
       at = bytes.find("$PQRVR,MPC,", at + 1)) {
    const auto* m = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    uint8_t x = 0;
    for (size_t i = 11; i < 11 + 94; ++i) x ^= m[i];
    if (x != m[105] || m[106] != '\r' || m[107] != '\n') continue;
    messages.push_back(bytes.substr(at, kMpcLength));
  }
  return messages;
}

bool IsRawDataName(const std::string& name) {
  return name.size() == 12 && name[0] == 'G' && name[8] == '.' &&
         name.find_first_not_of("0123456789", 9) == std::string::npos;
}

class Tq5RecordingTest : public Tq5BoardFixture {
 protected:
  fs::path RawFolder() const { return root_ / "Storage Disk/GNSS Raw Data"; }

  // The raw-data files of the internal disk's folder.
  std::vector<fs::path> RawFiles() const {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(RawFolder(), ec), end; !ec && it != end; it.increment(ec)) {
      if (IsRawDataName(it->path().filename().string())) files.push_back(it->path());
    }
    return files;
  }

  // The answer to a line, passing over the data still coming in on port A.
  std::string AskFor(const std::string& line, const std::string& prefix) {
    EXPECT_TRUE(portA_.Channel().SendLine(line));
    return portA_.Channel().WaitLine(prefix, Match::kPrefix).value_or("<no answer to " + line + ">");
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
  const std::vector<std::string> trace = Lines(ReadFileText(root_ / "Temp/trace.txt"));
  const std::vector<std::string> day = Lines(ReadFileText(logs[0]));
  ASSERT_FALSE(trace.empty());
  ASSERT_GT(day.size(), trace.size());
  EXPECT_TRUE(std::equal(trace.begin(), trace.end(), day.begin()));
  bool startup = false;
  for (const std::string& line : trace) startup = startup || line.find("Receiver Startup") != std::string::npos;
  EXPECT_TRUE(startup);
  EXPECT_TRUE(day.back().ends_with("Receiver Power Off")) << day.back();
  for (const std::string& line : trace) EXPECT_EQ(line.find("Receiver Power Off"), std::string::npos);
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
  ASSERT_EQ(AskFor("$PQRVS,REC,S", "$PQRVR,"), std::string(kAck));
  EXPECT_EQ(AskFor("$PQRVQ,REC", "$PQRVR,REC"), "$PQRVR,REC,S*50");

  // The file is closed: it stops growing.
  std::vector<fs::path> files;
  uintmax_t size = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    files = RawFiles();
    std::error_code ec;
    const uintmax_t now = files.size() == 1 ? fs::file_size(files[0], ec) : 0;
    if (now != 0 && now == size) break;
    size = now;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the raw file never stopped growing";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_EQ(name.substr(5, 3), "A" + name.substr(6, 2)) << name;  // the first file of the day: letter 'A'

  const std::vector<std::string> recorded = MpcMessages(ReadFileText(files[0]));
  const std::vector<std::string> sent = MpcMessages(onPortA);
  ASSERT_GE(recorded.size(), 10u);
  ASSERT_GE(sent.size(), 10u);
  // Port A's messages, from the first one the file also holds, equal the
  // file's in order as far as both go.
  size_t first = recorded.size();
  for (size_t i = 0; i < recorded.size() && first == recorded.size(); ++i) {
    if (recorded[i] == sent[0]) first = i;
  }
  ASSERT_LT(first, recorded.size()) << "the file holds none of port A's messages";
  size_t compared = 0;
  for (size_t i = first, j = 0; i < recorded.size() && j < sent.size(); ++i, ++j, ++compared) {
    ASSERT_EQ(recorded[i], sent[j]) << "message " << j;
  }
  EXPECT_GE(compared, 10u);
}

}  // namespace
