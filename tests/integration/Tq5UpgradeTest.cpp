// The board upgrade at tq5's start-up: a firmware image in "/Temp" makes tq5
// run Kavlo, which powers the board and runs Harlin against the board
// simulator's loaders; then tq5 starts as usual. Loads in a row into one
// running board each start whole; a load outlives the tq5 that began it
// without a second one being started beside it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include "platform/HostFile.h"
#include "sim/loader/ImageGenerator.h"
#include "tests/integration/Tq5BoardFixture.h"
#include "tests/support/Files.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace harness;

constexpr Millis kLoadLimit{90000};
// The clock of a load's programs (tq5's Kavlo and its Harlin): Harlin's
// waits for each of the loader's answers (1 s) take half a second, room for
// a loaded machine to run the board simulator; at tq5's usual speed they
// took 100 ms, which a busy machine could let pass with the answer unread.
constexpr int kLoadClockSpeed = 2;

class Tq5Upgrade : public tq5test::Tq5BoardFixture {
 protected:
  void SetUp() override {
    clockSpeed_ = kLoadClockSpeed;
    const fs::path install = root_ / "Program Files/GNSS Ostrel";
    fs::create_directories(install);
    fs::create_directories(root_ / "Temp");
    fs::create_symlink(OSTREL_KAVLO, install / "Kavlo.exe");
    fs::create_symlink(OSTREL_HARLIN, install / "Harlin.exe");
  }
  // The killed tq5 of StartTq5WhileAKilledOnesLoadRuns: its process group
  // (its Kavlo and Harlin) is ended only when the test ends.
  Process firstTq5_;

  fs::path LastImage() const { return root_ / "Program Files/GNSS Ostrel/LastGNSSUpdatedFile.txt"; }

  // Whether the simulator's flash holds the image's programmed range, and
  // nothing more.
  bool FlashHolds(const loadersim::GeneratedImage& image) const {
    return ReadFileText(root_ / "run/board-flash.bin") ==
           std::string(image.bytes.begin(), image.bytes.begin() + image.endOffset);
  }

  // A tq5 started with an image in "/Temp" and killed once its Harlin
  // loads, then a second one started, whose Kavlo finds that load running
  // and waits for it.
  void StartTq5WhileAKilledOnesLoadRuns() {
    ASSERT_TRUE(portA_.Create(root_ / "dev/GPS5"));
    Process& first = firstTq5_;
    ASSERT_TRUE(harness::StartReceiver(first, OSTREL_TQ5, Tq5Args(), root_ / "run/tq5-first.out"));
    ASSERT_TRUE(WaitForFile(root_ / "Loading.txt",
                            [](const std::string& text) { return text.find("Thread N 0 started") != std::string::npos; },
                            kLoadLimit))
        << first.Output();
    ASSERT_TRUE(first.Signal(SIGKILL));
    ASSERT_TRUE(first.WaitExit());
    StartTq5();
    ASSERT_TRUE(WaitForFile(root_ / "run/tq5.out",
                            [](const std::string& text) { return text.find("A GNSS firmware load is running") != std::string::npos; },
                            kLoadLimit))
        << ReadFileText(root_ / "Loading.txt");
  }

  // tq5 answers on port A once it has started (until it opens the port, a
  // line is not read: ask again every half second).
  void ExpectServiceAnswers() {
    for (int tries = 0; tries < 120; ++tries) {
      ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,RID"));
      if (portA_.Channel().WaitLine("$PQRVR,RID,", Match::kPrefix, Millis(500))) return;
    }
    ADD_FAILURE() << "no RID answer on port A: " << portA_.Channel().Seen();
  }
};

TEST_F(Tq5Upgrade, ImageLoadedIntoTheBoardAtStartUp) {
  const loadersim::GeneratedImage image = loadersim::GenerateImage({});
  ASSERT_TRUE(loadersim::WriteImageFile((root_ / "Temp/fw.bin").string(), image));
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path()));
  StartTq5();
  ASSERT_TRUE(WaitForFile(root_ / "Loading.txt",
                          [](const std::string& text) { return text.ends_with("Finish LOG\r\n"); }, kLoadLimit))
      << ReadFileText(root_ / "Loading.txt");
  const std::string report = ReadFileText(root_ / "Loading.txt");
  EXPECT_NE(report.find("Board 1: OK\r\nUploading time: "), std::string::npos) << report;
  ASSERT_TRUE(WaitForPathGone(root_ / "Temp/fw.bin", kLoadLimit));
  ASSERT_TRUE(WaitForFile(LastImage(), [](const std::string& text) { return !text.empty(); }));
  EXPECT_EQ(ReadFileText(LastImage()), std::string("fw.bin", 7));
  const std::string flash = ReadFileText(root_ / "run/board-flash.bin");
  EXPECT_TRUE(flash == std::string(image.bytes.begin(), image.bytes.begin() + image.endOffset))
      << "flash of " << flash.size() << " bytes differs from the image";
  ExpectServiceAnswers();
}

TEST_F(Tq5Upgrade, DamagedImageNeverReachesTheBoard) {
  loadersim::GeneratedImage image = loadersim::GenerateImage({});
  image.SetWord(image.totalOffset, image.Word(image.totalOffset) ^ 1);
  ASSERT_TRUE(loadersim::WriteImageFile((root_ / "Temp/bad.bin").string(), image));
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path()));
  StartTq5();
  ASSERT_TRUE(WaitForPathGone(root_ / "Temp/bad.bin", kLoadLimit));
  const std::string report = ReadFileText(root_ / "Loading.txt");
  EXPECT_NE(report.find("Board 1: FAILED (err code: 4)\r\n"), std::string::npos) << report;
  EXPECT_FALSE(fs::exists(LastImage()));
  ExpectServiceAnswers();
  EXPECT_EQ(ReadFileText(BoardLogPath(root_.Path())).find("$PQRVS,PFL,UPL"), std::string::npos);
}

// A board whose SFL refuses the upload rate (a fault of the simulator's
// loaders): Harlin ends with code 6, the image is removed as after every
// attempt that ran Harlin to its end, its name is not recorded, and tq5
// starts on the old firmware.
TEST_F(Tq5Upgrade, BoardLoaderFaultFailsTheLoadAndTq5StillStarts) {
  ASSERT_TRUE(loadersim::WriteImageFile((root_ / "Temp/fw.bin").string(), loadersim::GenerateImage({})));
  ASSERT_TRUE(WriteFileText(root_ / "board-faults.txt", "loader refuse-rate\n"));
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path(), {"--script", (root_ / "board-faults.txt").string()}));
  StartTq5();
  ASSERT_TRUE(WaitForPathGone(root_ / "Temp/fw.bin", kLoadLimit)) << ReadFileText(root_ / "Loading.txt");
  const std::string report = ReadFileText(root_ / "Loading.txt");
  EXPECT_NE(report.find("Error sending BR for SFL\r\n"), std::string::npos) << report;
  EXPECT_NE(report.find("Board 1: FAILED (err code: 6)\r\n"), std::string::npos) << report;
  EXPECT_FALSE(fs::exists(LastImage()));
  EXPECT_FALSE(fs::exists(root_ / "run/board-flash.bin"));
  ExpectServiceAnswers();
}

// Kavlo run by hand two and three times into one running board simulator
// (the README's "firmware, stopped" way): Harlin sends each sentence with its
// terminating zero byte, and nothing of one load reaches the next; tq5
// started afterwards reaches the board with its sentences as sent.
TEST_F(Tq5Upgrade, LoadsInARowIntoOneRunningBoardEachSucceed) {
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path()));
  for (uint32_t load = 1; load <= 3; ++load) {
    SCOPED_TRACE("load " + std::to_string(load));
    loadersim::ImageSpec spec;
    spec.seed = load;
    const loadersim::GeneratedImage image = loadersim::GenerateImage(spec);
    const std::string name = "fw" + std::to_string(load) + ".bin";
    ASSERT_TRUE(loadersim::WriteImageFile((root_ / "Temp" / name).string(), image));
    Process kavlo;
    ASSERT_TRUE(kavlo.Start(OSTREL_KAVLO, {"--root", root_.Path().string(), "--clock-speed", std::to_string(kLoadClockSpeed)},
                            root_ / ("run/kavlo-" + std::to_string(load) + ".out")));
    const std::optional<int> status = kavlo.WaitExit(kLoadLimit);
    ASSERT_TRUE(status) << kavlo.Output();
    EXPECT_EQ(testsupport::ExitCode(*status), 0) << kavlo.Output() << ReadFileText(root_ / "Loading.txt");
    EXPECT_NE(kavlo.Output().find("Upload Status : SUCCESS"), std::string::npos) << kavlo.Output();
    EXPECT_TRUE(FlashHolds(image));
    EXPECT_FALSE(fs::exists(root_ / "Temp" / name));
  }
  StartTq5();
  ExpectServiceAnswers();
  const std::string log = ReadFileText(BoardLogPath(root_.Path()));
  EXPECT_NE(log.find("$PQRVS,"), std::string::npos) << log;
  EXPECT_EQ(log.find("\\x00"), std::string::npos) << log;
}

// tq5 killed while Harlin loads: Kavlo and Harlin go on. A tq5 started
// meanwhile runs Kavlo for the image still in "/Temp"; that Kavlo finds the
// load running and waits for its end without touching the board, and tq5
// starts once it is over. The one load ends well.
TEST_F(Tq5Upgrade, Tq5StartedDuringALoadStartsNoSecondOne) {
  clockSpeed_ = 1;  // the load's fixed waits at their own length: room to start tq5 during it
  const loadersim::GeneratedImage image = loadersim::GenerateImage({});
  ASSERT_TRUE(loadersim::WriteImageFile((root_ / "Temp/fw.bin").string(), image));
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path()));
  ASSERT_NO_FATAL_FAILURE(StartTq5WhileAKilledOnesLoadRuns());
  ASSERT_TRUE(WaitForFile(root_ / "Loading.txt",
                          [](const std::string& text) { return text.ends_with("Finish LOG\r\n"); }, kLoadLimit))
      << ReadFileText(root_ / "Loading.txt");
  ASSERT_TRUE(WaitForPathGone(root_ / "Temp/fw.bin", kLoadLimit));
  ASSERT_TRUE(WaitForFile(LastImage(), [](const std::string& text) { return !text.empty(); }));
  ExpectServiceAnswers();
  const std::string report = ReadFileText(root_ / "Loading.txt");
  EXPECT_NE(report.find("Board 1: OK\r\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("FAILED"), std::string::npos) << report;
  EXPECT_TRUE(FlashHolds(image));
}

// The pid of tq5's child Kavlo, once it runs; -1 when none is seen within the limit.
pid_t KavloOf(pid_t tq5) {
  pid_t found = -1;
  const bool came = testsupport::WaitUntil([&] {
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string stat = ReadFileText(entry.path() / "stat");
      // pid (comm) state ppid ...: the comm may hold blanks, the last ')' ends it.
      const size_t close = stat.rfind(')');
      if (close == std::string::npos || stat.find("(Kavlo.exe)") == std::string::npos) continue;
      if (std::atoi(stat.c_str() + close + 4) == tq5) {
        found = std::atoi(name.c_str());
        return true;
      }
    }
    return false;
  }, kWait);
  return came ? found : -1;
}

// Kavlo killed alone while its Harlin loads: the load's lock outlives it, so
// tq5 keeps off the board's line until Harlin has ended (its report is
// finished before tq5's first sentence reaches the board), and the load ends
// with the flash equal to the image.
TEST_F(Tq5Upgrade, KavloKilledDuringALoadLeavesTheBoardToHarlinUntilItEnds) {
  const loadersim::GeneratedImage image = loadersim::GenerateImage({});
  ASSERT_TRUE(loadersim::WriteImageFile((root_ / "Temp/fw.bin").string(), image));
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path()));
  StartTq5();
  const pid_t kavlo = KavloOf(tq5_.Pid());
  ASSERT_GT(kavlo, 0) << "no Kavlo under tq5";
  ASSERT_TRUE(WaitForFile(root_ / "Loading.txt",
                          [](const std::string& text) { return text.find("Thread N 0 started") != std::string::npos; },
                          kLoadLimit))
      << ReadFileText(root_ / "Loading.txt");
  ASSERT_EQ(::kill(kavlo, SIGKILL), 0);

  // tq5's start-up sentences (the board's reset first) reach the board only
  // after Harlin has written its report's end.
  ASSERT_TRUE(WaitForFile(BoardLogPath(root_.Path()),
                          [](const std::string& text) { return text.find("$PQRVS,RST") != std::string::npos; },
                          kLoadLimit))
      << ReadFileText(root_ / "Loading.txt");
  const std::string report = ReadFileText(root_ / "Loading.txt");
  EXPECT_TRUE(report.ends_with("Finish LOG\r\n")) << report;
  EXPECT_NE(report.find("Board 1: OK\r\n"), std::string::npos) << report;
  EXPECT_TRUE(FlashHolds(image));
  EXPECT_NE(ReadDailyLog(root_.Path()).find("A GNSS firmware load is running: waiting for its end"), std::string::npos);
  ExpectServiceAnswers();
}

// A quit of tq5 while its Kavlo runs a load (or, for a tq5 started while a
// killed one's load runs, while its Kavlo waits for that load): tq5 ends with
// status 0 while the load still runs, and nothing of tq5 reaches the board;
// the load goes on to its end with the flash equal to the image.
struct QuitDuringLoadCase {
  const char* legend;
  int signal;
  bool startedDuringAKilledOnesLoad;
};

void PrintTo(const QuitDuringLoadCase& c, std::ostream* out) { *out << c.legend; }

class Tq5QuitDuringALoad : public Tq5Upgrade, public ::testing::WithParamInterface<QuitDuringLoadCase> {};

TEST_P(Tq5QuitDuringALoad, EndsTq5AtOnceAndLeavesTheLoadToItsEnd) {
  const QuitDuringLoadCase& c = GetParam();
  clockSpeed_ = 1;  // the load's fixed waits at their own length: room to quit during it
  const loadersim::GeneratedImage image = loadersim::GenerateImage({});
  ASSERT_TRUE(loadersim::WriteImageFile((root_ / "Temp/fw.bin").string(), image));
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path()));
  if (c.startedDuringAKilledOnesLoad) {
    ASSERT_NO_FATAL_FAILURE(StartTq5WhileAKilledOnesLoadRuns());
  } else {
    StartTq5();
    ASSERT_TRUE(WaitForFile(root_ / "Loading.txt",
                            [](const std::string& text) { return text.find("Thread N 0 started") != std::string::npos; },
                            kLoadLimit))
        << ReadFileText(root_ / "Loading.txt");
  }

  const fs::path lockPath = root_ / "run/firmware-load.lock";
  ASSERT_TRUE(tq5_.Signal(c.signal));
  const std::optional<int> status = tq5_.WaitExit(kWait);
  ASSERT_TRUE(status) << "tq5 still waits for the load: " << ReadFileText(root_ / "run/tq5.out");
  // Ended before the load did.
  EXPECT_TRUE(platform::WorkLockHeld(lockPath.string())) << ReadFileText(root_ / "Loading.txt");
  EXPECT_FALSE(ReadFileText(root_ / "Loading.txt").ends_with("Finish LOG\r\n"));
  EXPECT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_EQ(testsupport::ExitCode(*status), 0);
  EXPECT_NE(ReadDailyLog(root_.Path()).find("Quit during the GNSS firmware load: the service ends without using the board"),
            std::string::npos)
      << ReadDailyLog(root_.Path());

  ASSERT_TRUE(WaitForFile(root_ / "Loading.txt",
                          [](const std::string& text) { return text.ends_with("Finish LOG\r\n"); }, kLoadLimit))
      << ReadFileText(root_ / "Loading.txt");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !platform::WorkLockHeld(lockPath.string()); }, kLoadLimit))
      << "the load's programs still hold its lock";
  const std::string report = ReadFileText(root_ / "Loading.txt");
  EXPECT_NE(report.find("Board 1: OK\r\n"), std::string::npos) << report;
  EXPECT_TRUE(FlashHolds(image));
  // tq5's start-up and stop sentences never reached the board.
  const std::string boardLog = ReadFileText(BoardLogPath(root_.Path()));
  for (const char* sentence : {"$PQRVS,RST", "$PQRVQ,RID", "$PQRVS,OUT,ALL", "$PQRVS,PWR,OFF"}) {
    EXPECT_EQ(boardLog.find(sentence), std::string::npos) << sentence << " in\n" << boardLog;
  }
}

INSTANTIATE_TEST_SUITE_P(Quits, Tq5QuitDuringALoad,
                         ::testing::Values(QuitDuringLoadCase{"SigtermDuringItsOwnLoad", SIGTERM, false},
                                           QuitDuringLoadCase{"SigintWhileItsKavloWaitsForAKilledOnesLoad", SIGINT, true}),
                         [](const ::testing::TestParamInfo<QuitDuringLoadCase>& param) { return param.param.legend; });

// A load that another program runs (its lock held, its report written) and
// a quit of tq5 while it waits for that load's end: tq5 ends at once, in
// order and with status 0, without powering the board or writing to its
// line; the load keeps its lock and its report.
TEST_F(Tq5Upgrade, QuitWhileWaitingForALoadEndsTq5WithoutTouchingTheBoard) {
  clockSpeed_ = 1;  // the load's silence limit (150 s) far beyond the test's wait for the end
  fs::create_directories(root_ / "run");
  const fs::path lockPath = root_ / "run/firmware-load.lock";
  // Held by a program that tq5 does not start: a descriptor it does not inherit.
  const UniqueFd running = testsupport::HoldLockFile(lockPath);
  ASSERT_TRUE(running.Valid());
  const std::string report = "Start LOG\r\nThread N 0 started\r\n";
  ASSERT_TRUE(WriteFileText(root_ / "Loading.txt", report));
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path()));
  StartTq5();
  // Before the log volume, the line goes to the early-line file.
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    return ReadDailyLog(root_.Path()).find("A GNSS firmware load is running: waiting") != std::string::npos;
  }, kWait)) << ReadDailyLog(root_.Path());

  // A tq5 that kept waiting would wait for the load's end or its 150 s of
  // silence: far past this bound, which only such a wait reaches.
  ASSERT_TRUE(tq5_.Signal(SIGTERM));
  const std::optional<int> status = tq5_.WaitExit(Millis(60000));
  ASSERT_TRUE(status) << "tq5 still waits for the load 60 s after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_EQ(testsupport::ExitCode(*status), 0);
  EXPECT_NE(ReadDailyLog(root_.Path()).find("Quit during the GNSS firmware load: the service ends without using the board"),
            std::string::npos);
  // The board's line and power are the load's alone.
  EXPECT_EQ(ReadFileText(BoardLogPath(root_.Path())).find("$PQRVS"), std::string::npos);
  EXPECT_EQ(tq5test::CountPower(ReadFileText(TranscriptPath()), "on"), 0u) << ReadFileText(TranscriptPath());
  EXPECT_EQ(ReadFileText(root_ / "Loading.txt"), report);
  EXPECT_TRUE(platform::WorkLockHeld(lockPath.string()));
}

}  // namespace
