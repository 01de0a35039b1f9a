// The board upgrade at tq5's start-up: a firmware image in "/Temp" makes tq5
// run Kavlo, which powers the board and runs Harlin against the board
// simulator's loaders; then tq5 starts as usual.
#include <gtest/gtest.h>

#include <string>

#include "sim/loader/ImageGenerator.h"
#include "tests/integration/Tq5BoardFixture.h"

namespace {

using namespace harness;

class Tq5Upgrade : public tq5test::Tq5BoardFixture {
 protected:
  void SetUp() override {
    const fs::path install = root_ / "Program Files/GNSS Ostrel";
    fs::create_directories(install);
    fs::create_directories(root_ / "Temp");
    fs::create_symlink(OSTREL_KAVLO, install / "Kavlo.exe");
    fs::create_symlink(OSTREL_HARLIN, install / "Harlin.exe");
  }
  fs::path LastImage() const { return root_ / "Program Files/GNSS Ostrel/LastGNSSUpdatedFile.txt"; }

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

constexpr Millis kLoadLimit{90000};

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

}  // namespace
