// Harlin against the loader simulator over pseudo-terminals, both as
// programs on a temporary device root, with their clocks 5 times faster.
#include <gtest/gtest.h>

#include <signal.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/HostFile.h"
#include "sim/loader/ImageGenerator.h"
#include "tests/integration/harness/Harness.h"
#include "tests/support/Skip.h"

namespace {

using namespace harness;
using loadersim::GeneratedImage;

constexpr const char* kSpeed = "5";  // 1 s waits take 200 ms: room for a loaded machine
constexpr Millis kRunLimit{120000};

// "Loading.txt" made comparable with its golden under golden/:
//   - the byte traces ("z-> 0x55 \t U" and the other "-> 0x.." lines) go: the
//     simulator repeats its idle bytes on its own clock, so how many of them a
//     wait reads depends on timing;
//   - for the same reason a rate frame sent again in a row ("<- baudrate 9"
//     once for each idle 0x95 read before the 'U') counts once;
//   - the PFL's 'D's that the connect step finds after its bursts read
//     "D (# times)": how many have come by then depends on how soon the
//     simulator answered, and the others are read one by one afterwards;
//   - every try of the dialogue sends its poke again, so an 'E' sent before
//     the PFL's version text was read brings that text once more: the
//     version and "Wait for REC_WAIT_CODE." repeated in a row count once;
//   - port handles, sums and the uploading time are masked with '#', and the
//     port's name reads PORT;
//   - a message that ends with a bare LF is marked "[LF]".
bool IsByteTrace(const std::string& log, size_t at) {
  if (at < log.size() && std::islower(static_cast<unsigned char>(log[at])) != 0) ++at;
  return log.compare(at, 5, "-> 0x") == 0 && at + 14 <= log.size() &&
         std::isxdigit(static_cast<unsigned char>(log[at + 5])) != 0 &&
         std::isxdigit(static_cast<unsigned char>(log[at + 6])) != 0 && log.compare(at + 7, 3, " \t ") == 0 &&
         log.compare(at + 11, 2, "\r\n") == 0;
}

std::string MaskLog(const std::string& log) {
  std::string kept;
  for (size_t at = 0; at < log.size();) {
    if (IsByteTrace(log, at)) {
      at = log.find("\r\n", at + 10) + 2;
      continue;
    }
    const size_t lf = log.find('\n', at);
    const size_t end = lf == std::string::npos ? log.size() : lf + 1;
    kept.append(log, at, end - at);
    at = end;
  }
  std::string lines;
  for (size_t at = 0; at < kept.size();) {
    const size_t lf = kept.find('\n', at);
    if (lf == std::string::npos) {
      lines += kept.substr(at) + "[no line end]\n";
      break;
    }
    const bool crlf = lf > at && kept[lf - 1] == '\r';
    const std::string line = kept.substr(at, lf - at - (crlf ? 1 : 0)) + (crlf ? "\n" : "[LF]\n");
    at = lf + 1;
    if (line.starts_with("<- baudrate ") && lines.ends_with("\n" + line)) continue;
    lines += line;
  }
  const std::pair<const char*, const char*> masks[] = {
      {R"(szCommPort\[ ([0-9]+) \] = [A-Za-z0-9_-]+:)", "szCommPort[ $1 ] = PORT:"},
      {R"(com_open for [A-Za-z0-9_-]+:)", "com_open for PORT:"},
      {R"(hPort = 0x[0-9A-F]+)", "hPort = 0x#"},
      {R"(returned -?[0-9]+)", "returned #"},
      {R"(CRC: 0x[0-9a-f]{8} 0x[0-9a-f]{8})", "CRC: 0x######## 0x########"},
      {R"(CRC: 0x[0-9a-f]{8})", "CRC: 0x########"},
      {R"(Uploading time: [0-9]+m [0-9]{2}s)", "Uploading time: #m ##s"},
      {R"((\$PQRVS,PFL,UPL->\n(?:Set baudrate to [0-9]+\.\.\.\n)?)D*\n(?!timeout = ))", "$1D (# times)\n"},
      {R"((PFL v[^\n]*\nWait for REC_WAIT_CODE\.\n)\1+)", "$1"},
  };
  for (const auto& [pattern, replacement] : masks) lines = std::regex_replace(lines, std::regex(pattern), replacement);
  return lines;
}

// Compares the log with golden/<name>.txt, naming the first line that differs.
void ExpectGoldenLog(const std::string& name, const std::string& log) {
  const std::string golden = ReadFileText(fs::path(OSTREL_HARLIN_GOLDEN_DIR) / (name + ".txt"));
  ASSERT_FALSE(golden.empty()) << "no golden " << name;
  const std::string masked = MaskLog(log);
  if (masked == golden) return;
  std::istringstream want(golden);
  std::istringstream got(masked);
  std::string a;
  std::string b;
  for (int line = 1;; ++line) {
    const bool moreA = static_cast<bool>(std::getline(want, a));
    const bool moreB = static_cast<bool>(std::getline(got, b));
    if (!moreA && !moreB) break;
    if (a != b || moreA != moreB) {
      ADD_FAILURE() << name << " line " << line << ": golden \"" << (moreA ? a : "(end)") << "\", log \""
                    << (moreB ? b : "(end)") << "\"\nmasked log:\n" << masked;
      return;
    }
  }
}

class HarlinLoad : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root_ / "Temp"); }

  // Starts a simulator on <root>/dev/<name> with the fault script.
  void StartSim(const std::string& name, const std::string& script = "") {
    const fs::path scriptPath = root_ / ("faults-" + name + ".txt");
    ASSERT_TRUE(WriteFileText(scriptPath, script));
    sims_.push_back(std::make_unique<Process>());
    ASSERT_TRUE(sims_.back()->Start(OSTREL_LOADER_SIM,
                                    {"--root", root_.Path().string(), "--device", name, "--clock-speed", kSpeed,
                                     "--script", scriptPath.string()},
                                    root_ / "run" / ("sim-" + name + ".out")));
    // Its line is linked once it has started, which a loaded machine may
    // take long to let it do: the bound is for a simulator that failed.
    ASSERT_TRUE(WaitForPath(root_ / "dev" / name, Millis{60000}))
        << (sims_.back()->Exited() ? "the simulator ended: " : "the simulator runs: ") << sims_.back()->Output();
  }

  void PutImage(const GeneratedImage& image, const std::string& name = "fw.bin") {
    ASSERT_TRUE(loadersim::WriteImageFile((root_ / "Temp" / name).string(), image));
  }

  // Starts Harlin; with `hold`, under hold-line-settings with these options.
  bool StartHarlin(Process& harlin, const std::vector<std::string>& args, const std::vector<std::string>& hold = {}) {
    std::vector<std::string> all = {"--root", root_.Path().string(), "--clock-speed", kSpeed};
    all.insert(all.end(), args.begin(), args.end());
    std::string program = OSTREL_HARLIN;
    if (!hold.empty()) {
      all.insert(all.begin(), program);
      all.insert(all.begin(), "--");
      all.insert(all.begin(), hold.begin(), hold.end());
      program = OSTREL_HOLD_LINE_SETTINGS;
    }
    return harlin.Start(program, all, root_ / "run" / "harlin.out");
  }

  // Harlin's exit code once it has ended.
  static int WaitHarlin(Process& harlin) {
    const std::optional<int> status = harlin.WaitExit(kRunLimit);
    if (!status) return -2;
    return ExitCode(*status);
  }

  int RunHarlin(const std::vector<std::string>& args) {
    Process harlin;
    if (!StartHarlin(harlin, args)) return -1;
    return WaitHarlin(harlin);
  }

  // Runs Harlin on the simulator of `device`. Harlin asks for the board's
  // type and reads the answer a fixed wait later (40 ms at this clock speed),
  // so where this kernel can hold a sleep, the one after the type request
  // starts only once the simulator has sent its answer: the log shows the
  // type however late a loaded machine lets the simulator run. The request
  // follows the SFL's version in the log, with no sleep between.
  int RunHarlinWithTheTypeAnswered(const std::vector<std::string>& args, const std::string& device) {
    if (!CanHoldSleeps()) return RunHarlin(args);
    std::error_code ec;
    fs::remove(root_ / "Loading.txt", ec);  // the last run's version text holds nothing
    Process harlin;
    const fs::path answers = root_ / "run" / ("loader-tx-" + device + ".bin");
    if (!StartHarlin(harlin, args,
                     {"--on-sleep", "--after", (root_ / "Loading.txt").string(), "SFL v", "--until-holds",
                      answers.string(), kTypeAnswerHex, "--limit-ms", "20000"})) {
      return -1;
    }
    const int code = WaitHarlin(harlin);
    // A log with the type had its wait held, and the answer ended the hold.
    if (Log().find("TypeID:") != std::string::npos) {
      EXPECT_NE(ReadFileText(root_ / "run/harlin.out").find("a sleep held until " + answers.string() + " held the bytes"),
                std::string::npos)
          << ReadFileText(root_ / "run/harlin.out");
    }
    return code;
  }

  // The type request's echo and the simulator's type, 5 (01 02 03 04).
  static constexpr const char* kTypeAnswerHex = "910501020304";

  // Whether hold-line-settings can hold a sleep here (seccomp's user
  // notification, Linux 5.5).
  static bool CanHoldSleeps() {
    static const bool can = [] {
      Process probe;
      if (!probe.Start(OSTREL_HOLD_LINE_SETTINGS,
                       {"--on-sleep", "--after", "/dev/null", "-", "--until-holds", "/", "00", "--", "/bin/true"})) {
        return false;
      }
      return ExitCode(probe.WaitExit().value_or(0)) == 0;
    }();
    return can;
  }

  std::string Log() const { return ReadFileText(root_ / "Loading.txt"); }
  std::string Flash(const std::string& name) const { return ReadFileText(root_ / "run" / ("loader-flash-" + name + ".bin")); }
  std::string Received(const std::string& name) const { return ReadFileText(root_ / "run" / ("loader-rx-" + name + ".bin")); }

  static std::string Range(const GeneratedImage& image, uint32_t from, uint32_t to) {
    return std::string(image.bytes.begin() + from, image.bytes.begin() + to);
  }

  TempRoot root_;
  std::vector<std::unique_ptr<Process>> sims_;
};

TEST_F(HarlinLoad, FullLoadProgramsTheFlashByteForByte) {
  const GeneratedImage image = loadersim::GenerateImage({});
  PutImage(image);
  StartSim("COM4");
  ASSERT_EQ(RunHarlinWithTheTypeAnswered({"-f", "/Temp/fw.bin", "-p", "COM4"}, "COM4"), 0) << Log();
  const std::string log = Log();
  for (const char* line : {"imagefile OK\r\n", "SFL len = 1024\r\n", "Other version of PFL detected in imagefile",
                           "Start addr: 0x10000000\r\n", "FW upload complete\r\n", "Board 1: OK\r\n",
                           "Uploading time: 0m ", "Finish LOG\r\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  ExpectGoldenLog("full-load", log);
  const std::string flash = Flash("COM4");
  ASSERT_EQ(flash.size(), image.endOffset);
  EXPECT_TRUE(flash == Range(image, 0, image.endOffset)) << "flash differs from the image";
  // No temporary copy is left behind.
  for (const auto& entry : fs::directory_iterator(root_.Path())) {
    EXPECT_NE(entry.path().extension(), ".dat") << entry.path();
  }
}

struct FaultCase {
  const char* legend;
  const char* script;
  std::vector<std::string> extraArgs;
  int exitCode;
  std::vector<std::string> present;
  std::vector<std::string> absent;
  const char* golden = nullptr;  // the whole log, under golden/
};

TEST_F(HarlinLoad, LoaderFaultsEndWithTheirCodes) {
  const std::vector<FaultCase> cases = {
      {"equal PFL versions skip the PFL", "pfl-version 0x0105", {}, 0,
       {"PFL versions are equal, PFL programming will be skipped\r\n", "Start addr: 0x10005800\r\n"}, {}},
      {"forced PFL", "pfl-version 0x0105", {"--progboot"}, 0,
       {"Force write BOOT mode.\r\n", "PFL will be reprogrammed (Overwrite BOOT mode)\r\n", "Start addr: 0x10000000\r\n"}, {}},
      {"old SFL skips the PFL", "sfl-minor 2", {}, 0,
       {"WARNING: PFL section programming will be skipped (SFL version 0.2 < 0.3 )\r\n", "Start addr: 0x10005800\r\n"}, {}},
      {"no 'D'", "never-answer-d", {}, 10, {"timeout = 1\r\n", "Connection error\r\n", "Board 1: FAILED (err code: 10)\r\n"}, {},
       "no-pfl-answer"},
      {"PFL version with bit 15", "pfl-version-bit15", {}, 10, {"PFL VER 8101", "Wait time elapsed\r\n"}, {"Uploading SFL...\r\n"}},
      {"rate refused", "refuse-rate", {}, 6, {"Error sending BR for SFL\r\n", "Board 1: FAILED (err code: 6)\r\n"}, {},
       "rate-refused"},
      {"SFL never starts", "silent-after-sfl", {}, 15, {"Complete.\r\n", "SFL not started\r\n"}, {}, "sfl-not-started"},
      {"version without v", "version-without-v", {}, 16, {"Invalid response on PFL's version request\r\n"}, {},
       "version-without-v"},
      {"record refused 3 times", "refuse-records 3", {}, 0, {"Bad CRC\r\n", "Board 1: OK\r\n"}, {}},
      {"record refused for ever", "refuse-all-records", {}, 11, {"Bad CRC\r\n", "\r\nProgram failed\r\n", "Board 1: FAILED (err code: 11)\r\n"}, {},
       "records-refused"},
      {"one OK_CODE per record", "one-ok-per-record", {}, 11, {"OK_CODE not received\r\n", "Board 1: FAILED (err code: 11)\r\n"}, {},
       "one-ok-per-record"},
      {"0x84 at the end", "fail-at-end", {}, 11, {"Writing to FLASH...\r\n", "\r\nProgram failed\r\n"}, {"PQRVQ,RID answer"},
       "failed-at-end"},
      {"silent after two OK_CODEs", "silent-after-end", {}, 0,
       {"PQRVQ,RID answer: $PQRVR,RID,", "FW upload complete\r\n", "Board 1: OK\r\n"}, {}},
  };
  const GeneratedImage image = loadersim::GenerateImage({});
  PutImage(image);
  int n = 0;
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.legend);
    const std::string device = "LD" + std::to_string(n++);
    StartSim(device, c.script);
    std::vector<std::string> args = {"-f", "/Temp/fw.bin", "-p", device};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    const int code = RunHarlinWithTheTypeAnswered(args, device);
    const std::string log = Log();
    EXPECT_EQ(code, c.exitCode) << log << "\n---- simulator\n" << sims_.back()->Output();
    for (const std::string& line : c.present) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    for (const std::string& line : c.absent) EXPECT_EQ(log.find(line), std::string::npos) << line;
    if (c.golden != nullptr) ExpectGoldenLog(c.golden, log);
    sims_.back()->Stop();
  }
}

// The line drops once Harlin has read the SFL's '6': the intermediate rate
// cannot be set. Harlin's change to that rate (after its "Set baudrate" line)
// is held until the simulator's line is gone, and the simulator drops its
// line when the test has read in Harlin's log that the '6' came: the change
// always meets the line hung up, however the machine is loaded.
TEST_F(HarlinLoad, LineLostBeforeTheIntermediateRateEndsWithCode7) {
  Process probe;  // the hold needs seccomp's user notification (Linux 5.5)
  ASSERT_TRUE(probe.Start(OSTREL_HOLD_LINE_SETTINGS, {"--after", "/dev/null", "-", "--until-gone", "/", "--", "/bin/true"}));
  if (ExitCode(probe.WaitExit().value_or(0)) == 125) GTEST_SKIP() << "no seccomp user notification here";
  PutImage(loadersim::GenerateImage({}));
  StartSim("COM4", "hang-up-after-sfl-start");
  const std::string rateChange = "s-> 0x36 \t 6\r\nSet baudrate to 115200...\r\n";
  Process harlin;
  ASSERT_TRUE(StartHarlin(harlin, {"-f", "/Temp/fw.bin", "-p", "COM4"},
                          {"--after", (root_ / "Loading.txt").string(), rateChange, "--until-gone",
                           (root_ / "dev/COM4").string(), "--limit-ms", std::to_string(kRunLimit.count())}));
  ASSERT_TRUE(WaitForFile(
      root_ / "Loading.txt", [&](const std::string& text) { return text.find(rateChange) != std::string::npos; },
      kRunLimit))
      << Log();
  ASSERT_TRUE(sims_.back()->Signal(SIGUSR1));
  EXPECT_EQ(WaitHarlin(harlin), 7) << ReadFileText(root_ / "run/harlin.out");
  const std::string log = Log();
  EXPECT_NE(log.find("s-> 0x36 \t 6\r\nSet baudrate to 115200...\r\n"
                     "Unable to set baudrate 115200 to switch to preuploading mode\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Board 1: FAILED (err code: 7)\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("SFL not started"), std::string::npos) << log;
  ExpectGoldenLog("line-lost-before-intermediate-rate", log);
}

// socat between Harlin and the simulator, as a real serial peer would stand
// there, writing each direction to a file: a full load passes through it, and
// each direction's bytes reach the other end unchanged.
TEST_F(HarlinLoad, LoadThroughSocatKeepsBothDirectionsUnchanged) {
  const std::optional<std::string> socat = FindProgram("socat");
  if (!socat) OSTREL_SKIP_UNLESS_CI() << "socat is not installed (./scripts/deps.sh installs it)";
  const GeneratedImage image = loadersim::GenerateImage({});
  PutImage(image);
  StartSim("SIM");
  const fs::path hostToBoard = root_ / "run/host-to-board.bin";
  const fs::path boardToHost = root_ / "run/board-to-host.bin";
  Process line;
  ASSERT_TRUE(line.Start(*socat,
                         {"-r", hostToBoard.string(), "-R", boardToHost.string(),
                          "PTY,link=" + (root_ / "dev/COM4").string() + ",rawer",
                          "FILE:" + (root_ / "dev/SIM").string() + ",rawer"},
                         root_ / "run/socat.out"));
  ASSERT_TRUE(WaitForPath(root_ / "dev/COM4")) << line.Output();

  ASSERT_EQ(RunHarlin({"-f", "/Temp/fw.bin", "-p", "COM4"}), 0) << Log();
  EXPECT_TRUE(Flash("SIM") == Range(image, 0, image.endOffset)) << "flash differs from the image";
  line.Stop();
  // Host to board: socat's record is what the simulator received.
  const std::string sent = ReadFileText(hostToBoard);
  EXPECT_GT(sent.size(), image.endOffset);
  EXPECT_TRUE(sent == Received("SIM")) << sent.size() << " bytes recorded, " << Received("SIM").size() << " received";
  // Board to host: the loaders' answers, in the order Harlin logged them.
  const std::string answers = ReadFileText(boardToHost);
  size_t at = 0;
  for (const std::string& step : {std::string("D"), std::string("$VER PFL v1.1\r\n"), std::string("w"),
                                  std::string("6"), std::string("$VER SFL v0.3\r\n"), std::string("\x91\x05\x01\x02\x03\x04"),
                                  std::string("j"), std::string("UUU")}) {
    at = answers.find(step, at);
    ASSERT_NE(at, std::string::npos) << "missing " << step;
  }
  EXPECT_TRUE(answers.ends_with("UUU")) << "the three OK_CODEs of the flash write end the answers";
}

TEST_F(HarlinLoad, TwoBoards) {
  const GeneratedImage image = loadersim::GenerateImage({});
  PutImage(image);
  StartSim("COM4");
  // The second port is missing: board 1 loads, board 2 keeps code 2.
  EXPECT_EQ(RunHarlin({"-f", "/Temp/fw.bin", "-p", "COM4", "-p", "COM7"}), 0);
  std::string log = Log();
  EXPECT_NE(log.find("com_open for COM7: failed\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Board 1: OK\r\nBoard 2: FAILED (err code: 2)\r\n"), std::string::npos) << log;

  // Two simulators: both loaded.
  StartSim("COM5");
  EXPECT_EQ(RunHarlin({"-f", "/Temp/fw.bin", "-p", "COM4", "-p", "COM5"}), 0);
  log = Log();
  EXPECT_NE(log.find("Board 1: OK\r\nBoard 2: OK\r\n"), std::string::npos) << log;
  EXPECT_TRUE(Flash("COM5") == Range(image, 0, image.endOffset));
}

// A Harlin started by itself while a load holds the load's lock (Kavlo's, or
// another Harlin's) leaves that load alone: it says so, writes nothing into
// the running load's report and sends nothing to the board. With the lock
// free it loads, holding the lock itself for its run: seen while it waits
// for a flash write's last OK_CODE that its board never sends (a load that
// ends is over before a look at its lock could be sure to come in time).
TEST_F(HarlinLoad, AHarlinStartedDuringALoadLeavesItAlone) {
  StartSim("COM4");
  const GeneratedImage image = loadersim::GenerateImage({});
  PutImage(image);
  ASSERT_TRUE(WriteFileText(root_ / "Loading.txt", "the running load's report\r\n"));
  fs::create_directories(root_ / "run");
  const std::string lockPath = (root_ / "run" / "firmware-load.lock").string();
  {
    // Held by another program: a descriptor that Harlin does not inherit.
    const UniqueFd running = testsupport::HoldLockFile(lockPath);
    ASSERT_TRUE(running.Valid());
    Process harlin;
    ASSERT_TRUE(StartHarlin(harlin, {"-f", "/Temp/fw.bin", "-p", "COM4"}));
    EXPECT_EQ(WaitHarlin(harlin), 1);
    EXPECT_NE(harlin.Output().find("harlin: A GNSS firmware load is running: loading nothing"), std::string::npos)
        << harlin.Output();
    EXPECT_EQ(Log(), "the running load's report\r\n");
    EXPECT_EQ(Received("COM4"), "") << "the board got bytes";
  }
  EXPECT_EQ(RunHarlin({"-f", "/Temp/fw.bin", "-p", "COM4"}), 0) << Log();
  EXPECT_TRUE(Flash("COM4") == Range(image, 0, image.endOffset));
  EXPECT_FALSE(platform::WorkLockHeld(lockPath)) << "the ended load left its lock held";

  StartSim("COM5", "silent-after-end\n");
  Process harlin;
  ASSERT_TRUE(StartHarlin(harlin, {"-f", "/Temp/fw.bin", "-p", "COM5"}));
  // The second OK_CODE after "Writing to FLASH...": the third never comes,
  // and Harlin waits for it for 120 s of its clock.
  const std::string writing = "Writing to FLASH...\r\n";
  const std::string ok = "-> 0x55 \t U\r\n";
  ASSERT_TRUE(WaitForFile(root_ / "Loading.txt",
                          [&](const std::string& text) {
                            size_t at = text.find("szCommPort[ 00 ] = COM5:");  // this run's report
                            if (at != std::string::npos) at = text.find(writing, at);
                            for (int oks = 0; oks < 2 && at != std::string::npos; ++oks) at = text.find(ok, at + 1);
                            return at != std::string::npos;
                          },
                          kRunLimit))
      << Log();
  EXPECT_TRUE(platform::WorkLockHeld(lockPath)) << "the load runs without its lock";
  ASSERT_TRUE(harlin.Signal(SIGKILL));
  ASSERT_TRUE(harlin.WaitExit(kRunLimit).has_value());
}

TEST_F(HarlinLoad, DamagedImagesNeverReachTheBoard) {
  StartSim("COM9");
  struct Bad {
    const char* legend;
    std::vector<uint8_t> bytes;
    std::string line;
    const char* golden;
  };
  GeneratedImage broken = loadersim::GenerateImage({});
  broken.SetWord(0x9464, broken.Word(0x9464) ^ 1);
  GeneratedImage shortBad = loadersim::GenerateShortImage(200);
  shortBad.SetWord(32, 0);
  const Bad bads[] = {
      {"1027 bytes", std::vector<uint8_t>(1027, 0x42), "Incorrect Image file length: 0x00000403\r\nWrong input file. Error 2\r\n",
       nullptr},
      {"short without options", shortBad.bytes, "Options not found\r\n", nullptr},
      {"total sum", broken.bytes, "ALL FW CRC: 0x", "total-sum-wrong"},
  };
  for (const Bad& bad : bads) {
    SCOPED_TRACE(bad.legend);
    GeneratedImage image;
    image.bytes = bad.bytes;
    PutImage(image, "bad.bin");
    EXPECT_EQ(RunHarlin({"-f", "/Temp/bad.bin", "-p", "COM9"}), 4);
    const std::string log = Log();
    EXPECT_NE(log.find(bad.line), std::string::npos) << log;
    EXPECT_NE(log.find("Board 1: FAILED (err code: 4)\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Thread N"), std::string::npos) << log;
    if (bad.golden != nullptr) ExpectGoldenLog(bad.golden, log);
  }
  EXPECT_EQ(Received("COM9"), "") << "the board got bytes";
}

}  // namespace
