// The long operations of the storage end at the service's stop: the copy of
// every file of the internal disk to the USB stick (the recording task's
// request, event 7) and the start's conversion of a ring left by a recording
// that did not end. The files are large and sparse (they cost no disk), so
// that an operation that runs on through the stop is still running long after
// tq5 should have ended: a stop that does not end it shows as a file copied
// after the stop, a converted ring, or tq5 not ending.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <set>
#include <string>
#include <vector>

#include "tests/integration/RecordedData.h"
#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace harness;
using namespace tq5test;

// Each file is this long: far more than the copy makes in the time a stop
// takes, on any machine.
constexpr uintmax_t kBigFile = uintmax_t{1} << 30;
const std::vector<std::string> kRawFiles = {"G____A24.123", "G____B24.123", "G____C24.123"};

enum class Stop { kSigterm, kPowerOff, kKill };

struct StopRow {
  const char* name;
  Stop stop;
};

void PrintTo(const StopRow& row, std::ostream* out) { *out << row.name; }

class Tq5StorageStopTest : public Tq5BoardFixture, public ::testing::WithParamInterface<StopRow> {
 protected:
  fs::path Disk() const { return root_ / "Storage Disk/GNSS Raw Data"; }
  fs::path Stick() const { return root_ / "USB Storage/GNSS Raw Data"; }

  static void MakeSparse(const fs::path& path) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(WriteFileText(path, ""));
    fs::resize_file(path, kBigFile);
  }

  // The names in a folder: copies' temporary files ("$$...") apart.
  static std::set<std::string> Names(const fs::path& folder, bool temporary) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with("$$") == temporary) names.insert(name);
    }
    return names;
  }
  std::set<std::string> StickFinals() const {
    std::set<std::string> finals;
    for (const std::string& name : Names(Stick(), false)) {
      if (std::find(kRawFiles.begin(), kRawFiles.end(), name) != kRawFiles.end()) finals.insert(name);
    }
    return finals;
  }

  // Up to 60 s: the day's log is in the disk's folder (the volumes are up).
  void WaitForVolumes() {
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
          for (const std::string& name : Names(Disk(), false)) {
            if (name.size() == 12 && name.ends_with(".log")) return true;
          }
          return false;
        },
        std::chrono::seconds(60), Millis{100}))
        << "the recording volumes never came up";
  }

  // Stops tq5 the row's way (the power-off on port A, answered ACK).
  void StopTq5(Stop stop) {
    switch (stop) {
      case Stop::kSigterm: ASSERT_TRUE(tq5_.Signal(SIGTERM)); break;
      case Stop::kKill: ASSERT_TRUE(tq5_.Signal(SIGKILL)); break;
      case Stop::kPowerOff:
        ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,PWR,OFF"));
        EXPECT_EQ(portA_.Channel().WaitLine("$PQRVR,", Match::kPrefix).value_or("<no answer>"), kAck);
        break;
    }
  }

  void StopTheStartsRingConversion(Stop stop, bool ringRecording);

  // tq5 ended as the row stopped it: status 0 within kPowerOffWait, a
  // service minute and a half at kClockSpeed (the operation, left to run,
  // goes on for minutes); killed for kKill.
  void ExpectEnded(Stop stop) {
    const std::optional<int> status = tq5_.WaitExit(kPowerOffWait);
    ASSERT_TRUE(status.has_value()) << "tq5 did not end: the operation held the stop";
    if (stop == Stop::kKill) {
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << "status " << *status;
    } else {
      EXPECT_TRUE(WIFEXITED(*status) && ExitCode(*status) == 0) << "status " << *status;
    }
  }
};

// The copy of every file to the stick, stopped while it copies one of the
// three: no file's copy begins after the stop, the file it was copying never
// shows under its final name (nor does its temporary file stay after a
// stop), and after a kill the next start removes the temporary file the cut
// copy left, and logs it.
TEST_P(Tq5StorageStopTest, TheStopEndsTheCopyOfEveryFileToTheStick) {
  const Stop stop = GetParam().stop;
  for (const std::string& name : kRawFiles) {
    MakeSparse(Disk() / name);
    if (HasFatalFailure()) return;
  }
  fs::create_directories(root_ / "USB Storage");
  StartBoardAndTq5(2);
  if (HasFatalFailure()) return;
  WaitForVolumes();
  if (HasFatalFailure()) return;
  EXPECT_EQ(AskFor("$ZUDO,DEBUG,EVT,34,7", "$ZUDO,"), "$ZUDO,ACK*61");
  // A file's copy is under way once the file it writes holds something: its
  // temporary file, never the final name while it is cut short.
  std::string copying;
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        for (const bool temporary : {true, false}) {
          for (const std::string& name : temporary ? Names(Stick(), true) : StickFinals()) {
            std::error_code ec;
            const uintmax_t size = fs::file_size(Stick() / name, ec);
            if (!ec && size > 0 && size < kBigFile) copying = name;
          }
        }
        return !copying.empty();
      },
      std::chrono::seconds(60), Millis{20}))
      << "no copy began on the stick";
  EXPECT_TRUE(copying.starts_with("$$")) << "the copy writes the final name " << copying;
  // The files whose copy had ended before the stop; the one under way may
  // still end before the stop reaches it, no other may begin.
  const std::set<std::string> before = StickFinals();
  StopTq5(stop);
  if (HasFatalFailure()) return;
  ExpectEnded(stop);
  if (HasFatalFailure()) return;
  std::set<std::string> allowed = before;
  const std::string cut = copying.starts_with("$$") ? "G_" + copying.substr(2) : copying;
  allowed.insert(cut);
  const std::set<std::string> after = StickFinals();
  EXPECT_TRUE(std::includes(allowed.begin(), allowed.end(), after.begin(), after.end()))
      << "a file's copy began after the stop: before " << ::testing::PrintToString(before) << ", copying "
      << copying << ", after " << ::testing::PrintToString(after);
  EXPECT_LT(after.size(), kRawFiles.size()) << "the copy ran whole through the stop";
  for (const std::string& name : after) {
    EXPECT_EQ(fs::file_size(Stick() / name), kBigFile) << name << " shows under its final name cut short";
  }
  const std::set<std::string> temporary = Names(Stick(), true);
  if (stop != Stop::kKill) {
    EXPECT_EQ(temporary, std::set<std::string>{}) << "the copy ended by the stop left its temporary file";
    return;
  }
  // The kill leaves the temporary file; the next start removes it, says so,
  // and copies nothing by itself.
  ASSERT_EQ(temporary, std::set<std::string>{copying});
  StartTq5();
  if (HasFatalFailure()) return;
  WaitUntilPortAAnswers();
  if (HasFatalFailure()) return;
  const std::string removed = "Cut copy /USB Storage/GNSS Raw Data/" + copying + " removed";
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return ReadDailyLog(root_.Path()).find(removed) != std::string::npos; }, std::chrono::seconds(30),
      Millis{100}))
      << "the next start did not log: " << removed;
  EXPECT_EQ(Names(Stick(), true), std::set<std::string>{});
  EXPECT_EQ(StickFinals(), after);
  ASSERT_TRUE(tq5_.Signal(SIGTERM));
  ExpectEnded(Stop::kSigterm);
}

// The start converts the ring left by a recording that did not end
// ("GRing.last" and "GRing.current" into one raw file, joined in
// "GRing.join" first); stopped while it joins, the conversion ends there:
// the ring files stay whole, no raw file is made of them, and the next start
// converts them again. With a ring recording switched on, its open waits
// behind the conversion, and after the stop it opens no ring (which would
// remove the ring files the conversion left).
void Tq5StorageStopTest::StopTheStartsRingConversion(Stop stop, bool ringRecording) {
  SetModel(2);
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  std::set<std::string> rawBefore;
  if (ringRecording) {
    // A first run switches the ring recording on, stored for the next start.
    StartTq5();
    if (HasFatalFailure()) return;
    WaitUntilPortAAnswers();
    if (HasFatalFailure()) return;
    ASSERT_EQ(AskFor("$PQRVS,RFB,Y,1", "$PQRVR,"), kAck);
    ASSERT_EQ(AskFor("$PQRVS,REC,Y", "$PQRVR,"), kAck);
    ASSERT_TRUE(WaitForPath(Disk() / "GRing.current", Millis{30000})) << "the ring recording never began";
    ASSERT_TRUE(tq5_.Signal(SIGTERM));
    ExpectEnded(Stop::kSigterm);
    if (HasFatalFailure()) return;
    for (const std::string& name : Names(Disk(), false)) {
      if (IsRawDataName(name)) rawBefore.insert(name);
    }
  }
  MakeSparse(Disk() / "GRing.last");
  MakeSparse(Disk() / "GRing.current");
  if (HasFatalFailure()) return;
  const fs::path joined = Disk() / "GRing.join";
  // The joined file has been written since `since` (a start's conversion
  // runs), and holds something.
  const auto joiningSince = [&](fs::file_time_type since) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(joined, ec);
    if (ec || size == 0) return false;
    const fs::file_time_type written = fs::last_write_time(joined, ec);
    return !ec && written > since;
  };
  const fs::file_time_type firstStart = fs::file_time_type::clock::now();
  StartTq5();
  if (HasFatalFailure()) return;
  WaitUntilPortAAnswers();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(testsupport::WaitUntil([&] { return joiningSince(firstStart); }, std::chrono::seconds(60), Millis{20}))
      << "no conversion began";
  StopTq5(stop);
  if (HasFatalFailure()) return;
  ExpectEnded(stop);
  if (HasFatalFailure()) return;
  for (const char* ring : {"GRing.last", "GRing.current"}) {
    std::error_code ec;
    EXPECT_EQ(fs::file_size(Disk() / ring, ec), kBigFile) << ring << " did not stay whole";
  }
  for (const std::string& name : Names(Disk(), false)) {
    EXPECT_TRUE(!IsRawDataName(name) || rawBefore.contains(name)) << "a raw file was made of the ring: " << name;
  }
  if (stop != Stop::kKill) {
    EXPECT_FALSE(fs::exists(joined)) << "the ended conversion left its joined file";
  }
  // The next start converts again (and the stop ends that one too); after
  // the power-off, it switches the board on (-f) so as to run on.
  const fs::file_time_type nextStart = fs::file_time_type::clock::now();
  StartTq5(stop == Stop::kPowerOff ? std::vector<std::string>{"-f"} : std::vector<std::string>{});
  if (HasFatalFailure()) return;
  WaitUntilPortAAnswers();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(testsupport::WaitUntil([&] { return joiningSince(nextStart); }, std::chrono::seconds(60), Millis{20}))
      << "the next start did not convert the ring again";
  ASSERT_TRUE(tq5_.Signal(SIGTERM));
  ExpectEnded(Stop::kSigterm);
}

TEST_P(Tq5StorageStopTest, TheStopEndsTheStartsConversionOfALongRing) {
  StopTheStartsRingConversion(GetParam().stop, false);
}

TEST_P(Tq5StorageStopTest, ARingRecordingSwitchedOnOpensNoRingAfterTheStopEndedTheConversion) {
  StopTheStartsRingConversion(GetParam().stop, true);
}

INSTANTIATE_TEST_SUITE_P(Rows, Tq5StorageStopTest,
                         ::testing::Values(StopRow{"Sigterm", Stop::kSigterm}, StopRow{"PowerOff", Stop::kPowerOff},
                                           StopRow{"Kill", Stop::kKill}),
                         [](const ::testing::TestParamInfo<StopRow>& row) { return std::string(row.param.name); });

}  // namespace
