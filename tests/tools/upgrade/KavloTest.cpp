// Kavlo as a program on a temporary device root, with a fake Harlin that
// writes a chosen report. Every run ends by itself: nobody is at a terminal.
#include "tools/upgrade/Kavlo.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/integration/harness/Harness.h"
#include "tests/support/Skip.h"

namespace {

using namespace harness;

constexpr const char* kOkReport = "Start LOG\r\nBoard 1: OK\r\nUploading time: 0m 41s\r\nFinish LOG\r\n";
constexpr const char* kFailedReport = "Start LOG\r\nWrong input file. Error 2\r\nBoard 1: FAILED (err code: 4)\r\n";

class KavloRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "Temp");
    fs::create_directories(Install());
    fs::create_directories(root_ / "device");
    fs::create_symlink(OSTREL_FAKE_HARLIN, Install() / "Harlin.exe");
  }
  fs::path Install() const { return root_ / "Program Files" / "GNSS Ostrel"; }
  void PutImage(const std::string& name) { ASSERT_TRUE(WriteFileText(root_ / "Temp" / name, "image")); }
  void Report(const char* text) { ASSERT_TRUE(WriteFileText(root_ / "fake-harlin-report.txt", text)); }

  // Runs Kavlo to its end and checks its exit code: 0 when the image was
  // loaded or had been loaded before, 1 for every failure; its output.
  enum Outcome { kLoaded = 0, kFailed = 1 };
  std::string Run(Outcome expected) {
    Process kavlo;
    EXPECT_TRUE(kavlo.Start(OSTREL_KAVLO, {"--root", root_.Path().string(), "--clock-speed", "50"},
                            root_ / "run" / "kavlo.out"));
    const std::optional<int> status = kavlo.WaitExit(Millis(30000));
    EXPECT_TRUE(status.has_value()) << "Kavlo did not end by itself";
    if (status) {
      EXPECT_EQ(ExitCode(*status), expected) << kavlo.Output();
    }
    return kavlo.Output();
  }
  std::vector<std::string> HarlinArgs() const {
    std::vector<std::string> args;
    std::string text = ReadFileText(root_ / "fake-harlin-args.txt");
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) args.push_back(text.substr(at, nl - at));
    return args;
  }
  bool Exists(const fs::path& p) const { return fs::exists(fs::symlink_status(p)); }
  std::string LastImage() const { return ReadFileText(Install() / "LastGNSSUpdatedFile.txt"); }

  TempRoot root_;
};

TEST_F(KavloRun, SuccessDeletesTheImageAndRecordsItsName) {
  PutImage("fw.bin");
  Report(kOkReport);
  const std::string out = Run(kLoaded);
  EXPECT_NE(out.find("File : fw.bin"), std::string::npos) << out;
  EXPECT_NE(out.find("Upload Status : SUCCESS"), std::string::npos) << out;
  EXPECT_FALSE(Exists(root_ / "Temp" / "fw.bin"));
  EXPECT_EQ(LastImage(), std::string("fw.bin", 7));  // with its terminator
  EXPECT_EQ(HarlinArgs(), (std::vector<std::string>{"-f", "/Temp/fw.bin", "-p", "COM4", "-b1", "230400", "-b4", "921600"}));
  EXPECT_EQ(ReadFileText(root_ / "device" / "board-power"), "1\n");
}

TEST_F(KavloRun, FailedOrMissingReportDeletesTheImageOnly) {
  struct Case {
    const char* legend;
    const char* report;
    const char* line;
  };
  const Case cases[] = {{"failed", kFailedReport, "Upload Status : FAILED"},
                        {"no report", nullptr, "Unable to open Result file loading.txt"},
                        {"OK of another board", "Board 2: OK\r\nBoard 1: FAILED (err code: 2)\r\n", "Upload Status : FAILED"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    fs::remove(root_ / "Loading.txt");
    fs::remove(root_ / "fake-harlin-report.txt");
    PutImage("fw.bin");
    if (c.report != nullptr) Report(c.report);
    const std::string out = Run(kFailed);
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_NE(out.find("Upload Status : FAILED"), std::string::npos) << out;
    EXPECT_FALSE(Exists(root_ / "Temp" / "fw.bin"));
    EXPECT_FALSE(Exists(Install() / "LastGNSSUpdatedFile.txt"));
  }
}

TEST_F(KavloRun, EarlyEnds) {
  // No image: nothing changes.
  std::string out = Run(kFailed);
  EXPECT_NE(out.find("No GNSS Upgrade file found"), std::string::npos) << out;
  EXPECT_FALSE(Exists(root_ / "fake-harlin-args.txt"));
  // Two images: both stay; "option.bin" is removed first and not counted.
  PutImage("a.bin");
  PutImage("b.bin");
  PutImage("option.bin");
  out = Run(kFailed);
  EXPECT_NE(out.find("Too many GNSS Upgrade file found"), std::string::npos) << out;
  EXPECT_TRUE(Exists(root_ / "Temp" / "a.bin"));
  EXPECT_TRUE(Exists(root_ / "Temp" / "b.bin"));
  EXPECT_FALSE(Exists(root_ / "Temp" / "option.bin"));
  fs::remove(root_ / "Temp" / "b.bin");
  // Loaded before: deleted without powering the board or running Harlin.
  ASSERT_TRUE(WriteFileText(Install() / "LastGNSSUpdatedFile.txt", std::string("a.bin", 6)));
  out = Run(kLoaded);
  EXPECT_FALSE(Exists(root_ / "Temp" / "a.bin"));
  EXPECT_FALSE(Exists(root_ / "fake-harlin-args.txt"));
  EXPECT_FALSE(Exists(root_ / "device" / "board-power"));
}

// A message box is one line, on a terminal as without one.
TEST_F(KavloRun, AMessageBoxShowsOnceOnATerminalOrNot) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) OSTREL_SKIP_UNLESS_CI() << "script (util-linux) is not installed";
  fs::create_directories(root_ / "run");
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "on a terminal" : "without one");
    const fs::path out = root_ / "run" / (terminal ? "terminal.out" : "plain.out");
    std::string command = std::string("'") + OSTREL_KAVLO + "' --root '" + root_.Path().string() + "' --clock-speed 50";
    if (terminal) command = "script -q -e -c \"" + command + "\" /dev/null";
    // No image: the box "No GNSS Upgrade file found", and exit status 1. A
    // run that has not ended after a minute (status 124) is a fault.
    command = "timeout 60 " + command + " < /dev/null > '" + out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kFailed) << command << ": " << status;
    const std::string text = ReadFileText(out);
    EXPECT_EQ(Occurrences(text, "No GNSS Upgrade file found"), 1u) << text;
  }
}

TEST_F(KavloRun, ImageKeptWhenTheBoardOrHarlinFails) {
  PutImage("fw.bin");
  // The board power switch cannot be written.
  fs::create_directories(root_ / "device" / "board-power");
  std::string out = Run(kFailed);
  EXPECT_NE(out.find("Fail to switch ON GNSS"), std::string::npos) << out;
  EXPECT_NE(out.find("Unable to Power On GNSS Board"), std::string::npos) << out;
  EXPECT_TRUE(Exists(root_ / "Temp" / "fw.bin"));
  EXPECT_FALSE(Exists(root_ / "fake-harlin-args.txt"));
  fs::remove(root_ / "device" / "board-power");
  // Harlin missing.
  fs::remove(Install() / "Harlin.exe");
  out = Run(kFailed);
  EXPECT_NE(out.find("Error: "), std::string::npos) << out;
  EXPECT_TRUE(Exists(root_ / "Temp" / "fw.bin"));
}

// The load's lock file cannot be opened (a folder in its place): Kavlo says
// so, not that a load runs, and loads nothing.
TEST_F(KavloRun, ALockFileThatCannotBeOpenedIsNamedAndNothingIsLoaded) {
  PutImage("fw.bin");
  Report(kOkReport);
  fs::create_directories(root_ / "run" / "firmware-load.lock");
  const std::string out = Run(kFailed);
  EXPECT_NE(out.find("kavlo: cannot open the lock file " + (root_ / "run" / "firmware-load.lock").string() + ": "),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("A GNSS firmware load is running"), std::string::npos) << out;
  EXPECT_TRUE(Exists(root_ / "Temp" / "fw.bin"));
  EXPECT_FALSE(Exists(root_ / "fake-harlin-args.txt"));
  EXPECT_FALSE(Exists(root_ / "device" / "board-power"));
}

TEST_F(KavloRun, ImageNameIsOneArgument) {
  ASSERT_TRUE(WriteFileText(root_ / "device" / "serial-number", "020121150001\n"));
  PutImage("new fw -p COM1.bin");
  Report(kOkReport);
  Run(kLoaded);
  EXPECT_EQ(HarlinArgs(),
            (std::vector<std::string>{"-f", "/Temp/new fw -p COM1.bin", "-p", "COM5", "-b1", "230400", "-b4", "921600"}));
  EXPECT_FALSE(Exists(root_ / "Temp" / "new fw -p COM1.bin"));
}

TEST(Kavlo, BoardCodeTable) {
  for (const char* code : {"0200", "0205", "0206", "0215"}) EXPECT_STREQ(upgrade::BoardPortOfCode(code), "COM4") << code;
  for (const char* code : {"0201", "0216", "1200", ""}) EXPECT_STREQ(upgrade::BoardPortOfCode(code), "COM5") << code;
}

}  // namespace
