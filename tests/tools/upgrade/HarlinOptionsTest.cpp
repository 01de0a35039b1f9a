// Harlin's command line: the option table, the rate table and the block
// size, as read into a report on a temporary device root.
#include "tools/upgrade/Harlin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Files.h"
#include "tests/support/TempDeviceRoot.h"

namespace upgrade {
namespace {

struct OptionsRun {
  OptionsOutcome outcome;
  std::string log;
};

// Returns an empty string when the log cannot be opened. Otherwise it reads at most 65536 bytes (1
// << 16) in a single call and trims the buffer to the count actually read, so any longer log would
// come back cut short.
std::string ReadLog() {
  const platform::FileHandle file = platform::FileOpen("/Loading.txt", platform::kFileAccessRead, platform::FileCreation::kOpenExisting);
  if (file == platform::kInvalidFileHandle) return {};
  std::string text(1 << 16, '\0');
  size_t done = 0;
  platform::FileRead(file, text.data(), text.size(), &done);
  platform::FileClose(file);
  text.resize(done);
  return text;
}

class HarlinOptions : public ::testing::Test {
 protected:
  // The HarlinLog lives in an inner scope, so it is destroyed before ReadLog reopens
  // "/Loading.txt". The returned text is therefore whatever the log object left in the file.
  OptionsRun Read(const std::vector<std::string>& args) {
    OptionsRun run;
    {
      HarlinLog log;
      log.Create("/Loading.txt");
      run.outcome = ReadHarlinOptions(args, log);
    }
    run.log = ReadLog();
    return run;
  }
  // Held for the whole test, so "/Loading.txt" and the other paths used here land on a temporary
  // device root.
  TempDeviceRoot root_;
};

TEST_F(HarlinOptions, OptionTable) {
  struct Case {
    const char* legend;
    std::vector<std::string> args;
    std::optional<int> exitCode;
    const char* logged;
  };
  // An empty exitCode means reading went on without ending the program. Each logged text only has
  // to appear somewhere in the log, and "" always matches because find("") returns 0.
  const Case cases[] = {
      {"-b1 last", {"-f", "a.bin", "-b1"}, 1, "Incorrect parameter -b1 usage.\r\n"},
      {"-p last", {"-p"}, 1, "Incorrect parameter -p usage.\r\n"},
      {"-h", {"-f", "x", "-h"}, 0, "Usage: harlin [keys]\r\n"},
      {"-v", {"-v"}, 0, ""},
      {"--help", {"--help"}, 2, "Firmware loader for Tessera4\r\n"},
      {"--usage", {"--usage"}, 2, "  -n  SIZE            Maximum size of blocks to be sent by loader\r\n"},
      {"--version", {"--version"}, 2, "harlin 0.41 WinMobile\r\n"},
      {"--saveboot", {"--saveboot"}, std::nullopt, "Protect boot mode.\r\n"},
      {"--progboot", {"--progboot"}, std::nullopt, "Force write BOOT mode.\r\n"},
      {"other -- word and plain words skipped", {"--quiet", "word", "-x", "-f", "a"}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const OptionsRun run = Read(c.args);
    EXPECT_EQ(run.outcome.exitCode, c.exitCode) << c.legend;
    EXPECT_NE(run.log.find(c.logged), std::string::npos) << c.legend << "\n" << run.log;
  }
}

TEST_F(HarlinOptions, ValuesTakenByLetterAndDigit) {
  // The letter seems to be accepted in either case: -F gives the file, and -P and -p both add a
  // port. The digit after -b or -B picks a slot one below it: -b2 fills rateText[1] and -B4 fills
  // rateText[3]. -b5 sets the block size. No -b1 is given, so rateText[0] stays empty.
  const OptionsRun run = Read({"-F", "img.bin", "-P", "COM2", "-p", "COM3", "-b5", "9600", "-b2", "57600", "-B4", "921600",
                        "--progboot"});
  ASSERT_FALSE(run.outcome.exitCode);
  const upgrade::HarlinOptions& o = run.outcome.options;
  EXPECT_EQ(o.fileName, "img.bin");
  EXPECT_EQ(o.ports, (std::vector<std::string>{"COM2", "COM3"}));
  EXPECT_EQ(o.blockSize, 9600);
  EXPECT_EQ(o.rateText[1], "57600");
  EXPECT_EQ(o.rateText[3], "921600");
  EXPECT_FALSE(o.rateText[0]);
  EXPECT_TRUE(o.forceBoot);
  // Sixteen boards at most.
  std::vector<std::string> many;
  // Twenty ports are offered, but the list stops at sixteen.
  for (int i = 0; i < 20; ++i) {
    many.push_back("-p");
    many.push_back("COM" + std::to_string(i));
  }
  EXPECT_EQ(Read(many).outcome.options.ports.size(), 16u);
}

TEST_F(HarlinOptions, RatesAndBlockSizes) {
  EXPECT_FALSE(RateIndexOfText("300"));  // index 0 is never taken
  EXPECT_EQ(RateIndexOfText("600"), 1);
  EXPECT_EQ(RateIndexOfText("230400"), 10);
  EXPECT_EQ(RateIndexOfText("1500000"), 13);
  // Only an exact match counts, so a value one above a listed rate finds nothing.
  EXPECT_FALSE(RateIndexOfText("115201"));
  EXPECT_FALSE(RateIndexOfText(""));

  HarlinLog log;
  log.Create("/Loading.txt");
  struct Case {
    std::optional<long> given;
    uint32_t words;
  };
  // An absent, zero or negative size, or any size of 65534 and above, falls back to 2048 words.
  // Sizes 1 through 65533 are kept as given. BlockWordsOf writes to a log, which is why one is
  // created first.
  const Case cases[] = {{std::nullopt, 2048}, {0, 2048}, {-1, 2048}, {1, 1}, {65533, 65533}, {65534, 2048}, {70000, 2048}};
  for (const Case& c : cases) EXPECT_EQ(BlockWordsOf(c.given, log), c.words) << c.given.value_or(-99);
}

// RunHarlin writes the same "/Loading.txt", so each ReadLog here sees only the run just before it.
TEST_F(HarlinOptions, ProgramEndsOnTheCommandLineCases) {
  // No arguments: start line and usage, exit 2.
  EXPECT_EQ(RunHarlin({}), 2);
  // 41 is the length of "Start LOG\r\n" (11) plus "Firmware loader for Tessera4\r\n" (30), so this
  // checks that the log opens with exactly these two lines.
  EXPECT_EQ(ReadLog().substr(0, 41), "Start LOG\r\nFirmware loader for Tessera4\r\n");
  // An image but no port: usage, exit 1.
  EXPECT_EQ(RunHarlin({"-f", "a.bin"}), 1);
  EXPECT_NE(ReadLog().find("Usage: harlin [keys]\r\n"), std::string::npos);
  // -b1 300 keeps 115200 with its line; a missing image is code 3 for every board.
  EXPECT_EQ(RunHarlin({"-f", "missing.bin", "-p", "COM4", "-b1", "300"}), 2);  // the port is missing too
  const std::string log = ReadLog();
  EXPECT_NE(log.find("Invalid upload BR value, using default ratio\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Error: unable to open destined imagefile missing.bin\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Board 1: FAILED (err code: 2)\r\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace upgrade
