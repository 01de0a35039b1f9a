// REC given while a raw file is opening or closing, through tq5 and the board
// simulator: the request waits for the open or close to end and is then
// acted on, so that the user's last word holds. tq5's clock runs at real
// speed here, so that the close's 2 s settling wait is a real window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/RecordedData.h"
#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace harness;
using namespace tq5test;

constexpr const char* kNoFile = "$PQRVR,FIL,CUR,NONE*76";
// The recording task's trace lines: it has asked for the raw file's close,
// and a REC switch came while an open or close was in flight.
constexpr const char* kClosingLine = "Record: closing the raw file\n";
constexpr const char* kSwitchWaitsLine = "Record: the switch waits for the open or close in flight\n";

class Tq5RecordSwitchTest : public Tq5BoardFixture {
 protected:
  void SetUp() override { clockSpeed_ = 1; }

  fs::path RawFolder() const { return root_ / "Storage Disk/GNSS Raw Data"; }

  std::vector<fs::path> RawFiles() const { return RawDataFiles(RawFolder()); }

  // tq5 on model 2 recording the MPC messages on port M, its recording task
  // started (the day's log is on the recording volume). A REC given while
  // the task's own start still runs stands.
  void StartRecordingService() {
    SetModel(2);
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
    StartTq5();
    WaitUntilPortAAnswers();
    ASSERT_EQ(AskFor("$PQRVS,RAW,MPC,M,ON,1", "$PQRVR,"), std::string(kAck));
    ASSERT_TRUE(WaitForDayLog(RawFolder(), std::chrono::seconds(60))) << "the recording task never made the volumes";
  }

  // Up to 30 s: `count` raw files, the newest holding `bytes` at least.
  [[nodiscard]] bool WaitForRawFiles(size_t count, uintmax_t bytes) {
    return testsupport::WaitUntil(
        [&] {
          const std::vector<fs::path> files = RawFiles();
          std::error_code ec;
          uintmax_t largest = 0;
          for (const fs::path& file : files) largest = std::max(largest, fs::file_size(file, ec));
          return files.size() == count && largest >= bytes;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(200));
  }

  // Up to 20 s: the current file once FIL,CUR answers `wanted` (or anything
  // but NONE when `wanted` is empty).
  std::string WaitForCurrent(const std::string& wanted) {
    std::string current;
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
          current = AskFor("$PQRVQ,FIL,CUR", "$PQRVR,FIL,CUR");
          return wanted.empty() ? current != kNoFile : current == wanted;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(300)))
        << "FIL,CUR never answered " << (wanted.empty() ? "a file" : wanted) << ", last " << current;
    return current;
  }
};

// REC,N, then REC,Y once the recording task has asked for the close, while
// the file is still closing (its 2 s settling wait; the task's trace says
// that the switch waited for it): a new file records. A machine so loaded
// that the REC,Y came after the close tries again, up to three times.
TEST_F(Tq5RecordSwitchTest, RecYDuringTheCloseOfRecNRecordsAfterwards) {
  StartRecordingService();
  if (HasFatalFailure()) return;
  TraceOn();
  ASSERT_EQ(AskFor("$PQRVS,REC,Y", "$PQRVR,"), std::string(kAck));
  ASSERT_TRUE(WaitForRawFiles(1, 2 * kMpcLength)) << "no raw file grows";
  bool duringTheClose = false;
  for (size_t files = 2; files <= 4 && !duringTheClose; ++files) {
    const size_t closes = OutputCount(kClosingLine);
    const size_t waits = OutputCount(kSwitchWaitsLine);
    ASSERT_EQ(AskFor("$PQRVS,REC,N", "$PQRVR,"), std::string(kAck));
    ASSERT_TRUE(WaitForOutputCount(kClosingLine, closes + 1)) << "the recording task never asked for the close";
    ASSERT_EQ(AskFor("$PQRVS,REC,Y", "$PQRVR,"), std::string(kAck));
    ASSERT_TRUE(WaitForRawFiles(files, 2 * kMpcLength)) << "the REC,Y after REC,N records nothing";
    duringTheClose = OutputCount(kSwitchWaitsLine) > waits;
  }
  ASSERT_TRUE(duringTheClose) << "no REC,Y came while the file was closing: the test proves nothing";
  EXPECT_EQ(AskFor("$PQRVQ,REC", "$PQRVR,REC"), "$PQRVR,REC,Y*5A");
  EXPECT_NE(WaitForCurrent(""), kNoFile);
}

// REC,Y and REC,N in one write: whatever opened is closed again and stays so.
TEST_F(Tq5RecordSwitchTest, RecYAndRecNInOneWriteEndStopped) {
  StartRecordingService();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(portA_.Channel().Send("$PQRVS,REC,Y\r\n$PQRVS,REC,N\r\n"));
  EXPECT_EQ(portA_.Channel().WaitLine("$PQRVR,", Match::kPrefix).value_or(""), std::string(kAck));
  EXPECT_EQ(portA_.Channel().WaitLine("$PQRVR,", Match::kPrefix).value_or(""), std::string(kAck));

  EXPECT_EQ(AskFor("$PQRVQ,REC", "$PQRVR,REC"), "$PQRVR,REC,N*4D");
  // The open in flight ends first; its file is then closed: none is current,
  // and tq5 holds no raw file open (closed, a file cannot grow).
  EXPECT_EQ(WaitForCurrent(kNoFile), kNoFile);
  for (const fs::path& file : RawFiles()) {
    EXPECT_NE(ClosedSize(tq5_.Pid(), file, std::chrono::seconds(20)), static_cast<uintmax_t>(-1))
        << file << " stays open";
  }
  EXPECT_EQ(AskFor("$PQRVQ,FIL,CUR", "$PQRVR,FIL,CUR"), kNoFile);
  EXPECT_EQ(AskFor("$PQRVQ,REC", "$PQRVR,REC"), "$PQRVR,REC,N*4D");
}

}  // namespace
