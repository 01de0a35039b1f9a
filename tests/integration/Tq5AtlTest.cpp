// The board's internal logging through tq5 and the board simulator: "ATL,ON"
// opens an "ATL_yymmdd_hhmmss.log" file on the internal disk and switches
// the board's logging on; the file then holds the board's "$ATL," blocks,
// none lost (the simulator's running counter), until "ATL,OFF".
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"
#include "tests/support/Pattern.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace harness;
using namespace tq5test;

// The counters of a byte stream read as "$ATL," blocks only: bytes 5 and 6
// the body's length L (big-endian), L + 11 bytes a block, the body's byte
// sum before CR LF, the counter the body's first four bytes. `whole` is
// false when a byte is not a block's start or a block fails its checks.
struct AtlBlocks {
  std::vector<uint32_t> counters;
  bool whole = true;
};
AtlBlocks ReadAtlBlocks(const std::string& bytes) {
  AtlBlocks blocks;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t at = 0; at < bytes.size();) {
    if (bytes.compare(at, 5, "$ATL,") != 0 || at + 7 > bytes.size()) {
      blocks.whole = false;
      return blocks;
    }
    const size_t length = (size_t{p[at + 5]} << 8) | p[at + 6];
    if (length < 4 || at + length + 11 > bytes.size()) {
      blocks.whole = false;
      return blocks;
    }
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i) sum += p[at + 7 + i];
    const uint32_t stored = (uint32_t{p[at + 7 + length]} << 8) | p[at + 8 + length];
    if (stored != (sum & 0xFFFF) || bytes.compare(at + length + 9, 2, "\r\n") != 0) {
      blocks.whole = false;
      return blocks;
    }
    blocks.counters.push_back((uint32_t{p[at + 7]} << 24) | (uint32_t{p[at + 8]} << 16) | (uint32_t{p[at + 9]} << 8) |
                              p[at + 10]);
    at += length + 11;
  }
  return blocks;
}

class Tq5AtlTest : public Tq5BoardFixture {
 protected:
  fs::path RawFolder() const { return root_ / "Storage Disk/GNSS Raw Data"; }

  std::vector<fs::path> AtlFiles() const {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(RawFolder(), ec), end; !ec && it != end; it.increment(ec)) {
      if (testsupport::FullMatch(it->path().filename().string(), "ATL_[0-9]{6}_[0-9]{6}\\.log")) {
        files.push_back(it->path());
      }
    }
    return files;
  }

  std::string AskFor(const std::string& line, const std::string& prefix) {
    EXPECT_TRUE(portA_.Channel().SendLine(line));
    return portA_.Channel().WaitLine(prefix, Match::kPrefix).value_or("<no answer to " + line + ">");
  }

  // Up to `bound`: the single ATL file once it holds `bytes`.
  fs::path WaitForAtlFile(uintmax_t bytes, std::chrono::seconds bound) {
    fs::path found;
    const bool came = testsupport::WaitUntil(
        [&] {
          const std::vector<fs::path> files = AtlFiles();
          std::error_code ec;
          if (files.size() != 1 || fs::file_size(files[0], ec) < bytes) return false;
          found = files[0];
          return true;
        },
        bound, std::chrono::milliseconds(200));
    return came ? found : fs::path();
  }

  void StartForAtl();
  void RecordAndCheck(const std::string& boardOn);
};

// tq5 and the board up, the configuration run over and the recording task's
// own start done.
void Tq5AtlTest::StartForAtl() {
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  StartTq5();
  WaitUntilPortAAnswers();
  // The configuration run ends with the logging off: ON comes after it.
  ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), std::string(kRunEnd), Match::kExact, Millis{90000}));
  EXPECT_TRUE(AtlFiles().empty());
  // The board's blocks are mirrored to the recording volume's port, known
  // once the recording task has made the volumes (the day's log is there).
  // An ATL given while the recording task's own start (its ATL state) runs
  // stands: nothing more to wait for.
  ASSERT_TRUE(WaitForDayLog(RawFolder(), std::chrono::seconds(30))) << "the recording task never made the volumes";
}

// ATL on and off through port A, the board's logging switched by
// `boardOn` (a line in the board's log); the ATL file then holds nothing
// but the board's blocks, from its first one on, without a gap.
void Tq5AtlTest::RecordAndCheck(const std::string& boardOn) {
  StartForAtl();
  if (HasFatalFailure()) return;
  ASSERT_EQ(AskFor("$PQRVS,ATL,ON,0,0.1", "$PQRVR,"), std::string(kAck));
  EXPECT_EQ(AskFor("$PQRVQ,ATL", "$PQRVR,ATL"), "$PQRVR,ATL,ON,0,R,0.1,0*72");
  ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), boardOn, Match::kPrefix, Millis{30000}));
  // Three seconds of blocks at 0.1 s (or six at 0.2 s): 59 bytes each.
  const fs::path file = WaitForAtlFile(30 * 59, std::chrono::seconds(30));
  ASSERT_FALSE(file.empty()) << "no ATL file with 30 blocks";

  // The file is read once the recording has closed it, its last blocks in.
  WriteCloseWatch closes;
  ASSERT_TRUE(closes.Watch(file));
  ASSERT_EQ(AskFor("$PQRVS,ATL,OFF", "$PQRVR,"), std::string(kAck));
  EXPECT_EQ(AskFor("$PQRVQ,ATL", "$PQRVR,ATL"), "$PQRVR,ATL,OFF,0,S,0.1,0*3D");
  ASSERT_TRUE(closes.WaitClosed(Millis{60000})) << "the ATL file was never closed";

  const AtlBlocks blocks = ReadAtlBlocks(ReadFileText(file));
  EXPECT_TRUE(blocks.whole);
  ASSERT_GE(blocks.counters.size(), 30u);
  for (size_t i = 0; i < blocks.counters.size(); ++i) ASSERT_EQ(blocks.counters[i], i) << "block " << i;
  EXPECT_EQ(AtlFiles().size(), 1u);
}

TEST_F(Tq5AtlTest, AtlRecordsTheBoardsBlocksWithNoneLost) { RecordAndCheck("$PQRVS,ATL,A,0.10,SCN,0"); }

// With an "atl.ini" on the recording volume the board gets its lines
// instead: the "ON" form as written, the "OFF" form at the end.
TEST_F(Tq5AtlTest, AnAtlScriptOnTheVolumeSwitchesTheBoardsLogging) {
  fs::create_directories(RawFolder());
  ASSERT_TRUE(WriteFileText(RawFolder() / "atl.ini", "; board logging\r\n$PQRVS,ATL,ON,0.20\r\n"));
  RecordAndCheck("$PQRVS,ATL,ON,0.20");
  std::string log;
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        log = ReadFileText(BoardLogPath(root_.Path()));
        const size_t on = log.rfind("$PQRVS,ATL,ON,0.20"), off = log.rfind("$PQRVS,ATL,OFF");
        return on != std::string::npos && off != std::string::npos && off > on;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(200)))
      << "the board's logging was not switched off";
}

// A new period while ATL is on reaches the board, the file going on.
TEST_F(Tq5AtlTest, APeriodChangeWhileOnReachesTheBoard) {
  StartForAtl();
  if (HasFatalFailure()) return;
  ASSERT_EQ(AskFor("$PQRVS,ATL,ON,0,1", "$PQRVR,"), std::string(kAck));
  ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), "$PQRVS,ATL,A,1.00,SCN,0", Match::kPrefix, Millis{30000}));
  ASSERT_FALSE(WaitForAtlFile(59, std::chrono::seconds(30)).empty()) << "no ATL file";
  ASSERT_EQ(AskFor("$PQRVS,ATL,ON,0,0.1", "$PQRVR,"), std::string(kAck));
  EXPECT_EQ(AskFor("$PQRVQ,ATL", "$PQRVR,ATL"), "$PQRVR,ATL,ON,0,R,0.1,0*72");
  EXPECT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), "$PQRVS,ATL,A,0.10,SCN,0", Match::kPrefix, Millis{30000}));
  EXPECT_EQ(AtlFiles().size(), 1u);
}

// FIL,D,999 while the ATL file is open: every other file of the recording
// folder goes (the day's logs stay, as always on the internal disk), the
// answer is ACK, and the ATL file stays, open and growing.
TEST_F(Tq5AtlTest, RemovingEveryFileLeavesTheOpenAtlFileAndGoesOnPastIt) {
  SetModel(2);
  fs::create_directories(RawFolder());
  const std::vector<std::string> others = {"0.txt", "G____A24.123", "G____B24.123", "a.par", "u.txt", "z.bin"};
  for (const std::string& name : others) ASSERT_TRUE(WriteFileText(RawFolder() / name, "x"));
  StartForAtl();
  if (HasFatalFailure()) return;
  ASSERT_EQ(AskFor("$PQRVS,ATL,ON,0,0.1", "$PQRVR,"), std::string(kAck));
  const fs::path file = WaitForAtlFile(10 * 59, std::chrono::seconds(30));
  ASSERT_FALSE(file.empty()) << "no ATL file with 10 blocks";

  EXPECT_EQ(AskFor("$PQRVS,FIL,D,999", "$PQRVR,"), std::string(kAck));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(RawFolder())) {
    const std::string name = entry.path().filename().string();
    if (!testsupport::FullMatch(name, "[0-9]{8}\\.log")) left.push_back(name);
  }
  EXPECT_EQ(left, std::vector<std::string>{file.filename().string()});
  std::error_code ec;
  const uintmax_t size = fs::file_size(file, ec);
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return fs::file_size(file, ec) > size + 5 * 59; },
      std::chrono::seconds(20), std::chrono::milliseconds(200)))
      << "the ATL file stopped growing";
  WriteCloseWatch closes;
  ASSERT_TRUE(closes.Watch(file));
  ASSERT_EQ(AskFor("$PQRVS,ATL,OFF", "$PQRVR,"), std::string(kAck));
  ASSERT_TRUE(closes.WaitClosed(Millis{60000})) << "the ATL file was never closed";
  const AtlBlocks blocks = ReadAtlBlocks(ReadFileText(file));
  EXPECT_TRUE(blocks.whole);
}

// Logging switched on before the first configuration run after a start has
// ended goes on past the run: the run switches the board's logging off only
// when nothing switched it on. The board answers its identification 10 s
// late, so that the run ends well after the switch, however long a loaded
// machine takes to bring tq5 up to its first answer on port A.
class Tq5AtlStartTest : public Tq5AtlTest {
 protected:
  void StartWithALateBoard() {
    const fs::path script = root_ / "board.script";
    ASSERT_TRUE(WriteFileText(script, "$PQRVQ,RID late 10000\n"));
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path(), {"--script", script.string()})) << sim_.Output();
    StartTq5();
    WaitUntilPortAAnswers();
  }
  // The configuration runs that have come to their site step (the last step
  // that a first run always sends).
  size_t RunsPastTheirSiteStep() { return Occurrences(ReadFileText(BoardLogPath(root_.Path())), "$PQRVS,SIT,"); }
  // The ATL files and their sizes.
  std::map<fs::path, uintmax_t> AtlSizes() const {
    std::map<fs::path, uintmax_t> sizes;
    for (const fs::path& file : AtlFiles()) {
      std::error_code ec;
      sizes[file] = fs::file_size(file, ec);
    }
    return sizes;
  }
  // Up to `bound`: the ATL file that has taken `bytes` more than `before`
  // says (a file of the same second is appended to).
  fs::path WaitForAtlGrowth(const std::map<fs::path, uintmax_t>& before, uintmax_t bytes, std::chrono::seconds bound) {
    fs::path found;
    const bool came = testsupport::WaitUntil(
        [&] {
          for (const auto& [file, size] : AtlSizes()) {
            const auto known = before.find(file);
            if (size >= (known != before.end() ? known->second : 0) + bytes) {
              found = file;
              return true;
            }
          }
          return false;
        },
        bound, std::chrono::milliseconds(200));
    return came ? found : fs::path();
  }
  // Once the run that follows has passed its site step (`runs` in all), the
  // file fills with 30 more of the board's blocks and the board was never
  // told to stop logging after the last time it was told to log. Then ATL
  // is switched off: the file holds whole blocks, none lost since the board
  // last started logging (its counter starts from 0 at each start).
  void ExpectLoggingGoesOnPastTheRun(const fs::path& file, size_t runs) {
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return RunsPastTheirSiteStep() >= runs; },
        std::chrono::seconds(60), std::chrono::milliseconds(100)))
        << "no configuration run";
    std::error_code ec;
    const uintmax_t atRun = fs::file_size(file, ec);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return fs::file_size(file, ec) >= atRun + 30 * 59; },
                                       std::chrono::seconds(60), std::chrono::milliseconds(200)))
        << "the ATL file stopped at " << fs::file_size(file, ec);
    const std::string log = ReadFileText(BoardLogPath(root_.Path()));
    const size_t on = log.rfind("$PQRVS,ATL,A,0.10,SCN,0");
    ASSERT_NE(on, std::string::npos);
    EXPECT_EQ(log.find("$PQRVS,ATL,OFF", on), std::string::npos) << log.substr(on);

    WriteCloseWatch closes;
    ASSERT_TRUE(closes.Watch(file));
    ASSERT_EQ(AskFor("$PQRVS,ATL,OFF", "$PQRVR,"), std::string(kAck));
    ASSERT_TRUE(closes.WaitClosed(Millis{60000})) << "the ATL file was never closed";
    const AtlBlocks blocks = ReadAtlBlocks(ReadFileText(file));
    EXPECT_TRUE(blocks.whole);
    const auto start = std::find(blocks.counters.rbegin(), blocks.counters.rend(), 0u);
    ASSERT_NE(start, blocks.counters.rend()) << "no block of the board's first";
    const std::vector<uint32_t> last(start.base() - 1, blocks.counters.end());
    ASSERT_GE(last.size(), 30u);
    for (size_t i = 0; i < last.size(); ++i) ASSERT_EQ(last[i], i) << "block " << i;
  }
};

// "ATL,ON" as soon as tq5 answers, seconds before the run ends.
TEST_F(Tq5AtlStartTest, LoggingSwitchedOnAtTheStartGoesOnPastTheConfigurationRun) {
  StartWithALateBoard();
  if (HasFatalFailure()) return;
  ASSERT_EQ(AskFor("$PQRVS,ATL,ON,0,0.1", "$PQRVR,"), std::string(kAck));
  ASSERT_EQ(RunsPastTheirSiteStep(), 0u) << "the run ended before the switch";
  const fs::path file = WaitForAtlFile(59, std::chrono::seconds(30));
  ASSERT_FALSE(file.empty()) << "no ATL file";
  EXPECT_EQ(AskFor("$PQRVQ,ATL", "$PQRVR,ATL"), "$PQRVR,ATL,ON,0,R,0.1,0*72");
  ExpectLoggingGoesOnPastTheRun(file, 1);
}

// A stored "AUT" starts the file and the board's logging after a restart,
// and the logging goes on past the run of the new start.
TEST_F(Tq5AtlStartTest, StoredAutomaticLoggingGoesOnAfterARestart) {
  StartWithALateBoard();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), std::string(kRunEnd), Match::kExact, Millis{90000}));
  ASSERT_EQ(AskFor("$PQRVS,ATL,AUT,0,0.1", "$PQRVR,"), std::string(kAck));
  const fs::path first = WaitForAtlFile(59, std::chrono::seconds(30));
  ASSERT_FALSE(first.empty()) << "no ATL file before the restart";
  // The ordered shutdown writes the pending configuration save.
  ASSERT_EQ(tq5_.Stop(kPowerOffWait), 0);
  const size_t runs = RunsPastTheirSiteStep();
  const std::map<fs::path, uintmax_t> before = AtlSizes();

  StartTq5();
  WaitUntilPortAAnswers();
  if (HasFatalFailure()) return;
  const fs::path second = WaitForAtlGrowth(before, 59, std::chrono::seconds(30));
  ASSERT_FALSE(second.empty()) << "no ATL file after the restart";
  const std::string answer = AskFor("$PQRVQ,ATL", "$PQRVR,ATL");
  EXPECT_EQ(answer.substr(0, answer.find('*')), "$PQRVR,ATL,AUT,0,R,0.1,0");
  ExpectLoggingGoesOnPastTheRun(second, runs + 1);
}

}  // namespace
