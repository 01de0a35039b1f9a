// tq5 and the board simulator on a fresh device root, tq5's clock sped up:
// the test talks on port A's pseudo-terminal and reads the board's received
// lines, the log and the configuration files.
#include <signal.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/ConfigFiles.h"
#include "config/ConfigKeys.h"
#include "config/ParamTable.h"
#include "config/Schema.h"
#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"
#include "tests/integration/harness/StoredConfiguration.h"
#include "tests/support/DeviceRootScope.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace harness;
using namespace tq5test;

// Service times, on tq5's sped-up clock: the power-off command waits for the
// save of its "OFF" (10 s after the change) and then runs the power-off
// sequence; a change is saved 10 s after it was made. The real waits below
// are bounds with room to spare; each ends as soon as its event comes.
constexpr Millis kPowerOffCommandWait{40000 / kClockSpeed + 10000};
constexpr Millis kSaveWait{20000 / kClockSpeed + 10000};
constexpr Millis kShutdownWait{30000};
// The trace line of each of the supervision's minute checks.
constexpr const char* kMinuteCheckLine = "Minute check\n";
// What the supervision prints when it asks the board for its identity, and
// when a check of the epochs found none and power-cycles the board.
constexpr const char* kIdentificationQueryLine = "Send GNSS PQRVQ,RID\n";
constexpr const char* kNoEpochCycleLine = "Cycling No PVT received";

// The log line without its "hh:mm:ss: " stamp.
std::string LogText(const std::string& line) { return line.size() >= 10 ? line.substr(10) : line; }

// Where the `n`th (from 1) occurrence of `part` in `text` begins, or npos.
size_t NthPosition(const std::string& text, const std::string& part, size_t n) {
  size_t at = std::string::npos;
  for (size_t from = 0; n > 0; --n, from = at + part.size()) {
    at = text.find(part, from);
    if (at == std::string::npos) break;
  }
  return at;
}

size_t CountFileLines(const fs::path& path, std::string_view wanted) {
  size_t count = 0;
  for (const std::string& line : TextLines(ReadFileText(path))) count += line == wanted ? 1 : 0;
  return count;
}

class Tq5Test : public Tq5BoardFixture {
 protected:
  fs::path ConfigFile(const char* name) const { return root_ / "Program Files/GNSS Ostrel/Config" / name; }

  // The board simulator, port A's line and tq5, which is ready once it
  // answers on port A.
  void StartAll(const std::vector<std::string>& boardArgs = {}) {
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path(), boardArgs)) << sim_.Output();
    StartTq5();
  }

  void StartTq5() {
    Tq5BoardFixture::StartTq5();
    if (!HasFatalFailure()) WaitUntilPortAAnswers();
  }

  // Ends tq5 with SIGTERM and checks that it shut down in order.
  void Terminate() {
    ASSERT_TRUE(tq5_.Signal(SIGTERM));
    const auto status = tq5_.WaitExit(kShutdownWait);
    ASSERT_TRUE(status.has_value()) << "tq5 did not end after SIGTERM";
    EXPECT_EQ(ExitCode(*status), 0);
    ExpectLogEnd("Receiver Power Off");
  }

  void ExpectLogEnd(std::string_view last) {
    const std::vector<std::string> lines = TextLines(ReadDailyLog(root_.Path()));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(LogText(lines.back()), last);
  }

  static std::string Tq5Program() { return OSTREL_TQ5; }
};

TEST_F(Tq5Test, StartsUpAndIdentifiesTheBoard) {
  // A firmware image waits, but the upgrade tool is not installed: its
  // error is shown and the start-up goes on.
  fs::create_directories(root_ / "Temp");
  ASSERT_TRUE(WriteFileText(root_ / "Temp/board.bin", "image"));
  StartAll();
  const fs::path board = BoardLogPath(root_.Path());
  ASSERT_TRUE(WaitForFileLine(board, "$PQRVQ,RID"));
  const std::vector<std::string> received = TextLines(ReadFileText(board));
  ASSERT_GE(received.size(), 2u);
  EXPECT_EQ(received[0], "$PQRVS,RST");  // a fresh configuration resets the board
  EXPECT_EQ(received[1], "$PQRVQ,RID");
  EXPECT_EQ(ReadFileText(BoardPowerPath(root_.Path())).substr(0, 1), "1");

  std::vector<std::string> log;
  for (const std::string& line : TextLines(ReadDailyLog(root_.Path()))) log.push_back(LogText(line));
  const auto startup = std::find(log.begin(), log.end(), "Receiver Startup");
  ASSERT_NE(startup, log.end());
  EXPECT_EQ(*(startup - 1), " ");
  // Every port with a transport opens: none is "not available".
  for (const char* port : {"C", "E", "I", "M", "S", "U", "Z"}) {
    EXPECT_EQ(std::find(log.begin(), log.end(), std::string("Port ") + port + ": not available"), log.end()) << port;
  }
  EXPECT_NE(std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("Error: "); }),
            log.end());
  EXPECT_NE(ReadFileText(root_ / "run/shell").find("tray 5002 136"), std::string::npos);
}

TEST_F(Tq5Test, AnswersIdentityAndAlarms) {
  StartAll();
  ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), "$PQRVQ,RID"));
  EXPECT_EQ(Ask("$PQRVQ,WARN"), "$PQRVR,WARN,NONE*57");
  // The board's RID answer reaches the receiver's table a moment after the
  // board got the query; until then RID shows the board's part empty.
  std::string rid;
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return (rid = Ask("$PQRVQ,RID")).starts_with("$PQRVR,RID,LV,30,W143G"); }, kWait,
      std::chrono::milliseconds(100)))
      << "RID never held the board's part: " << rid;
  const size_t star = rid.rfind('*');
  ASSERT_NE(star, std::string::npos);
  EXPECT_EQ(WithChecksum(rid.substr(1, star - 1)), rid);
  EXPECT_TRUE(rid.substr(0, star).ends_with(",FKSZGR,,020021150001")) << rid;

  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,VERSION"));
  EXPECT_TRUE(portA_.Channel().WaitLine("RECEIVER VERSION: 2.0.s"));
  EXPECT_EQ(portA_.Channel().ReadLine(), "SYS fw: W143");
  const auto gnss = portA_.Channel().ReadLine();
  EXPECT_TRUE(gnss && gnss->starts_with("GNSS fw: G")) << gnss.value_or("");
  EXPECT_EQ(portA_.Channel().ReadLine(), "GNSS S/N: ");  // the handheld model lists no platform versions
  EXPECT_EQ(portA_.Channel().ReadLine(), "GNSS Options: ");

  EXPECT_EQ(Ask("$PQRVS,WAK"), kAck);
}

TEST_F(Tq5Test, UnknownCommandRaisesTheAlarmThatWakAcknowledges) {
  StartAll();
  EXPECT_EQ(Ask("$PQRVS,FOO"), kNak);
  EXPECT_EQ(Ask("$PQRVQ,WARN"), WithChecksum("PQRVR,WARN,Unknown command,CURRENT"));
  EXPECT_EQ(Ask(WithChecksum("PQRVS,WAK")), kAck);
  EXPECT_EQ(Ask("$PQRVQ,WARN"), WithChecksum("PQRVR,WARN,Unknown command,PENDING"));
}

// The change is saved by the delayed save alone: after a kill, which runs no
// shutdown, the next start finds it.
TEST_F(Tq5Test, ConfigurationChangeIsSavedAndFoundAfterRestart) {
  SetModel(1);
  StartAll();
  ASSERT_FALSE(fs::exists(ConfigFile("CURRENT.UCF")));  // the defaults went to the other slot
  EXPECT_EQ(Ask("$PQRVS,LTZ,-5,30"), kAck);
  ASSERT_TRUE(WaitForPath(ConfigFile("CURRENT.UCF"), kSaveWait));
  ASSERT_TRUE(WaitForFile(ConfigFile("ConfigVersion"), [](const std::string& text) { return text == "\x01"; },
                          kSaveWait));
  ASSERT_TRUE(tq5_.Signal(SIGKILL));
  ASSERT_TRUE(tq5_.WaitExit().has_value());
  StartTq5();
  EXPECT_EQ(Ask("$PQRVQ,LTZ"), WithChecksum("PQRVR,LTZ,-5,30"));
}

TEST_F(Tq5Test, SigtermWritesThePendingSave) {
  // Real time: the end must come before the delayed save does.
  clockSpeed_ = 1;
  SetModel(1);
  StartAll();
  const size_t delayedSaves = OutputCount(kDelayedSaveLine);
  EXPECT_EQ(Ask("$PQRVS,LTZ,3,0"), kAck);
  Terminate();  // well within the 10 s of the delayed save
  ASSERT_EQ(OutputCount(kDelayedSaveLine), delayedSaves) << "the delayed save came first: the test proves nothing";
  StartTq5();
  EXPECT_EQ(Ask("$PQRVQ,LTZ"), WithChecksum("PQRVR,LTZ,3,0"));
  // A refused value changes neither of the two.
  EXPECT_EQ(Ask("$PQRVS,LTZ,0,60"), kNak);
  EXPECT_EQ(Ask("$PQRVQ,LTZ"), WithChecksum("PQRVR,LTZ,3,0"));
}

// A setting ACKed at the first moment tq5 answers, while its start-up still
// runs, and SIGTERM at once: the shutdown writes it (real time, so that the
// delayed save cannot come first).
TEST_F(Tq5Test, ASettingAckedWhileStartingSurvivesAnImmediateSigterm) {
  clockSpeed_ = 1;
  SetModel(1);
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  Tq5BoardFixture::StartTq5();
  ASSERT_EQ(AskWhenUp(portA_.Channel(), "$PQRVS,LTZ,-4,15", tq5_), kAck);
  Terminate();
  ASSERT_EQ(OutputCount(kDelayedSaveLine), 0u) << "the delayed save came first: the test proves nothing";
  StartTq5();
  EXPECT_EQ(Ask("$PQRVQ,LTZ"), WithChecksum("PQRVR,LTZ,-4,15"));
}

// Whether the process holds SIGTERM blocked: tq5 blocks it first thing, so
// that it becomes the window's quit request; before, it would end the process.
bool BlocksSigterm(pid_t pid) {
  for (const std::string& line : TextLines(ReadFileText(fs::path("/proc") / std::to_string(pid) / "status"))) {
    if (!line.starts_with("SigBlk:")) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return (mask >> (SIGTERM - 1) & 1u) != 0;
  }
  return false;
}

// SIGTERM in the first moments of the start, before the receiver's tasks all
// run (the delay after the process started, in real milliseconds): tq5
// still ends in order, within the usual shutdown time, with exit status 0.
class Tq5EarlyQuitTest : public Tq5Test, public ::testing::WithParamInterface<int> {};

TEST_P(Tq5EarlyQuitTest, SigtermEndsTheServiceInOrder) {
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  ASSERT_TRUE(portA_.Create(root_ / "dev/GPS5"));
  const auto started = std::chrono::steady_clock::now();
  Tq5BoardFixture::StartTq5();
  std::this_thread::sleep_until(started + Millis{GetParam()});
  // A loaded machine may not have run tq5's first step yet.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return BlocksSigterm(tq5_.Pid()); }, kWait, std::chrono::milliseconds(1)))
      << "tq5 never blocked SIGTERM";
  ASSERT_TRUE(tq5_.Signal(SIGTERM));
  // The ordered end takes a few seconds at most; one that hangs runs past
  // this bound, which leaves a loaded machine room.
  const auto status = tq5_.WaitExit(kPowerOffWait);
  ASSERT_TRUE(status.has_value()) << "tq5 still runs " << kPowerOffWait.count() << " ms after SIGTERM";
  EXPECT_EQ(ExitCode(*status), 0);
  ExpectLogEnd("Receiver Power Off");
}

INSTANTIATE_TEST_SUITE_P(AfterTheStart, Tq5EarlyQuitTest, ::testing::Values(50, 150, 300),
                         [](const ::testing::TestParamInfo<int>& delay) {
                           return std::to_string(delay.param) + "ms";
                         });

// The clock takes a zone of whole quarter hours within 13 h of UTC: LTZ
// refuses any other with nothing changed, and a zone it ACKs stays, past the
// supervision's minute checks (which copy the device's zone into the store)
// and a restart.
TEST_F(Tq5Test, TimeZoneStaysAsAckedOrIsRefused) {
  SetModel(2);
  StartAll();
  EXPECT_EQ(Ask("$PQRVS,LTZ,-3,45"), kAck);
  for (const char* refused : {"$PQRVS,LTZ,2,20", "$PQRVS,LTZ,13,59", "$PQRVS,LTZ,13,15"}) {
    EXPECT_EQ(Ask(refused), kNak) << refused;
    EXPECT_EQ(Ask("$PQRVQ,LTZ"), WithChecksum("PQRVR,LTZ,-3,45")) << refused;
  }
  // Two minute checks seen to run (their trace lines; a minute is 6 s here),
  // the zone asked after each.
  TraceOn();
  const size_t checks = OutputCount(kMinuteCheckLine);
  for (size_t more = 1; more <= 2; ++more) {
    ASSERT_TRUE(WaitForOutputCount(kMinuteCheckLine, checks + more, Millis{3 * 60000 / kClockSpeed + 10000}))
        << "no minute check ran";
    ASSERT_EQ(Ask("$PQRVQ,LTZ"), WithChecksum("PQRVR,LTZ,-3,45")) << "after minute check " << more;
  }
  Terminate();
  StartTq5();
  EXPECT_EQ(Ask("$PQRVQ,LTZ"), WithChecksum("PQRVR,LTZ,-3,45"));
}

// The messages the service prints go to its standard output, not to the
// trace or the day's log: the receiver's creation, the factory data check
// of a second start (its saved copy made by the first), the changes after a
// configuration upload (save index 3, as an upgrade leaves it) and the
// power-off.
TEST_F(Tq5Test, PrintedLinesReachStandardOutput) {
  StartAll();
  Terminate();
  ASSERT_TRUE(WriteFileText(ConfigFile("ConfigVersion"), std::string(1, '\x03')));
  StartTq5();
  Terminate();
  const std::string printed = tq5_.Output();
  for (const char* line : {"CGNSSReceiver\n", "XDATA Ok\r\n", "***** Changes after Config uploaded ***** \r\n",
                           "Receiver Power Off\r\n"}) {
    EXPECT_NE(printed.find(line), std::string::npos) << line << " not in:\n" << printed;
  }
  const std::string log = ReadDailyLog(root_.Path());
  EXPECT_EQ(log.find("XDATA Ok"), std::string::npos);
  EXPECT_EQ(log.find("Changes after Config uploaded"), std::string::npos);
}

// A configuration file of an older layout (version 9, 113 groups) is read
// by names; the setting it holds that today's schema no longer has (a third
// beeper item) is dropped with a printed line, which the user sees on
// standard output.
TEST_F(Tq5Test, ASettingALoadedFileHasNoMoreIsPrinted) {
  ASSERT_TRUE(StoreConfiguration(root_.Path(), [] { return true; }));  // the folder, a slot and its index
  {
    const DeviceRootScope scope(root_.Path());
    ASSERT_TRUE(scope.Ok());
    SetConfigFolder(kDefaultConfigFolder);
    CGNSSConfigFiles files;
    char name[kConfigNameSize];
    files.GetCurrentConfigFile(name);
    CGNSSParamGroup groups[113];
    std::copy(ConfigSchema, ConfigSchema + 113, groups);
    const CGNSSParamGroup beeper = groups[24];
    const CGNSSParamItem items[3] = {beeper.items[0], beeper.items[1],
                                     {305, 1, 1, beeper.bytesPerInstance, kTypeU8, "old_tone", nullptr}};
    groups[24] = CGNSSParamGroup{beeper.instances, beeper.bytesPerInstance + 1, beeper.name, 3, items};
    CGNSSParamTable old(0);
    ASSERT_EQ(old.Attach(9, 113, groups), CGNSSStatusOk);
    const std::string slot = std::string(kDefaultConfigFolder) + "/" + name;
    ASSERT_EQ(old.SaveFile(slot.c_str(), CGNSSParamTable::kFlagNames), CGNSSStatusOk);
    uint32_t sum = 0;
    ASSERT_EQ(ConfigFileChecksum(kDefaultConfigFolder, name, &sum, 0), 1);
    ASSERT_EQ(files.WriteConfigChecksum(sum, name), 1);
  }
  StartAll();
  EXPECT_TRUE(WaitForFile(root_ / "run/tq5.out", [](const std::string& text) {
    return text.find("Key beep_enable index 0,variable old_tone index 0 disappeared\n") != std::string::npos;
  })) << tq5_.Output();
  EXPECT_EQ(ReadDailyLog(root_.Path()).find("disappeared"), std::string::npos);
}

// Every field of a BEEP set is checked before the first is stored: a
// refused one leaves state and time-out as they were.
TEST_F(Tq5Test, ARefusedBeepChangesNothing) {
  StartAll();
  ASSERT_EQ(Ask("$PQRVS,BEEP,ON,30"), kAck);
  for (const char* refused : {"$PQRVS,BEEP,OFF,100", "$PQRVS,BEEP,OFF,-1", "$PQRVS,BEEP,XYZ,10"}) {
    EXPECT_EQ(Ask(refused), kNak) << refused;
    EXPECT_EQ(Ask("$PQRVQ,BEEP"), WithChecksum("PQRVR,BEEP,ON,30")) << refused;
  }
  ASSERT_EQ(Ask("$PQRVS,BEEP,OFF"), kAck);
  EXPECT_EQ(Ask("$PQRVS,BEEP,ON,-1"), kNak);
  EXPECT_EQ(Ask("$PQRVQ,BEEP"), WithChecksum("PQRVR,BEEP,OFF,30"));
}

TEST_F(Tq5Test, PowerOffByCommand) {
  StartAll();
  const fs::path board = BoardLogPath(root_.Path());
  ASSERT_TRUE(WaitForFileLine(board, "$PQRVQ,RID"));
  EXPECT_EQ(Ask("$PQRVS,PWR,OFF"), kAck);
  const auto status = tq5_.WaitExit(kPowerOffCommandWait);
  ASSERT_TRUE(status.has_value()) << "tq5 did not power off";
  EXPECT_EQ(ExitCode(*status), 0);
  ExpectLogEnd("Receiver Power Off");
  const std::vector<std::string> received = TextLines(ReadFileText(board));
  const auto outputsOff = std::find(received.begin(), received.end(), "$PQRVS,OUT,ALL,A,OFF");
  ASSERT_NE(outputsOff, received.end());
  EXPECT_NE(std::find(outputsOff, received.end(), "$PQRVS,PWR,OFF"), received.end());
  EXPECT_EQ(ReadFileText(BoardPowerPath(root_.Path())).substr(0, 1), "0");
  // What the next start does with the stored "OFF": Tq5PowerStateTest.
}

// A power-off during a listing of the day's log ends the listing at its
// answer (the line under way may follow it, no more) and tq5 with it, and
// its line is the log's last. The first run powers off without a listing;
// the second, on the same stored settings, during a listing of 3,000 lines,
// which alone would last 60 s of service time: the listing's last line never
// comes.
TEST_F(Tq5Test, PowerOffEndsALogListing) {
  const auto powerOff = [this] {
    EXPECT_TRUE(portA_.Channel().SendLine("$PQRVS,PWR,OFF"));
    const auto status = tq5_.WaitExit(kPowerOffCommandWait);
    EXPECT_TRUE(status.has_value()) << "tq5 did not power off";
  };
  StartAll();
  ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), "$PQRVQ,RID"));
  // The day's log is on its volume, where the second run lists it from.
  ASSERT_TRUE(WaitForDayLog(RawFolder(), std::chrono::seconds(30))) << "no day's log";
  powerOff();
  ASSERT_FALSE(HasFailure());
  ExpectLogEnd("Receiver Power Off");

  std::vector<fs::path> days;
  for (const fs::directory_entry& entry : fs::directory_iterator(RawFolder())) {
    if (entry.path().extension() == ".log" && entry.path().filename().string().size() == 12) days.push_back(entry);
  }
  ASSERT_EQ(days.size(), 1u);
  std::string filler;
  for (int i = 0; i < 3000; ++i) filler += "00:00:00: filler line " + std::to_string(i) + "\r\n";
  ASSERT_TRUE(WriteFileText(days[0], ReadFileText(days[0]) + filler));
  ASSERT_TRUE(StoreConfiguration(root_.Path(), [] { return cfg::Set(cfg::PowerOX::state, "ON") == CGNSSStatusOk; }));

  // The same point of the start-up as the first run: the board asked who it is.
  const fs::path board = BoardLogPath(root_.Path());
  const size_t asked = CountFileLines(board, "$PQRVQ,RID");
  StartTq5();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(WaitForFile(board, [&](const std::string&) { return CountFileLines(board, "$PQRVQ,RID") > asked; }));
  // The log lists once its volume is there, which the start-up's lines show.
  ASSERT_TRUE(WaitForDailyLog(root_.Path(), [](const std::string& text) {
    return CountLinesWith(text, "Receiver Startup") == 2;
  }));
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,LOG"));
  ASSERT_TRUE(portA_.Channel().WaitLine("00:00:00: filler line 300"));
  powerOff();
  ASSERT_FALSE(HasFailure());
  // tq5 has ended: all it wrote waits on port A's line, read to its end.
  std::vector<std::string> after;
  bool answered = false;
  while (const auto line = portA_.Channel().ReadLine(Millis(500))) {
    if (line->starts_with("$PQRVR,ACK")) answered = true;
    if (answered && line->find("filler line") != std::string::npos) after.push_back(*line);
  }
  ASSERT_TRUE(answered) << portA_.Channel().Seen();
  EXPECT_LE(after.size(), 1u) << Joined(after);
  EXPECT_EQ(Occurrences(portA_.Channel().Seen(), "filler line 2999"), 0u);
  ExpectLogEnd("Receiver Power Off");
  EXPECT_EQ(CountFileLines(days[0], "00:00:00: filler line 2999"), 1u);  // the listing took nothing away
}

TEST_F(Tq5Test, SecondInstanceLeavesAtOnce) {
  StartAll();
  Process second;
  ASSERT_TRUE(second.Start(Tq5Program(), {"--root", root_.Path().string()}, root_ / "run/tq5-second.out"));
  const auto status = second.WaitExit();
  ASSERT_TRUE(status.has_value()) << "the second instance kept running";
  EXPECT_EQ(ExitCode(*status), 1);
  EXPECT_NE(second.Output().find("another tq5 already runs on the device root"), std::string::npos) << second.Output();
  EXPECT_EQ(Ask("$PQRVQ,WARN"), "$PQRVR,WARN,NONE*57");  // the first one goes on
}

TEST_F(Tq5Test, SilentBoardIsAskedAgainForItsIdentification) {
  StartAll({"--silent"});
  const fs::path board = BoardLogPath(root_.Path());
  EXPECT_TRUE(WaitForFile(board, [](const std::string& text) {
    size_t count = 0;
    for (const std::string& line : TextLines(text)) count += line == "$PQRVQ,RID" ? 1 : 0;
    return count >= 3;
  }, kWait));
  // Without an identification the RID reply has no board name.
  EXPECT_EQ(Ask("$PQRVQ,RID"), WithChecksum("PQRVR,RID,LV,30,W143,FKSZGR,,020021150001"));
  EXPECT_EQ(CountFileLines(board, "$PQRVS,RST"), 1u);
}

// A silent board: its identification is given up after its tenth query (at
// 20 s; the start-up asked once before), and the check of the epochs that
// runs every 20 s, in the same wake-up right after that query, finds none,
// since none ever came: the board's power is cycled there, with no request
// for its identification on the strength of an epoch. The identification then
// starts again, so each check finds a board given up and cycles it: three
// between two minute checks (at a later check it would be fewer).
//
// Everything is counted on the service's own schedule (the lines its cycling
// task prints, in their order), not in times: a loaded machine only loses
// wake-ups, which stretches the schedule and changes none of the counts, and
// a faster clock only shortens the test. The board's transcript shows each
// cycle, but not always as an "off": a simulator that runs late reads the
// quick off-on as one write of "1", a restart.
TEST_F(Tq5Test, SilentBoardIsPowerCycledAtTheFirstCheckOfItsEpochs) {
  clockSpeed_ = 3 * kClockSpeed;
  StartAll({"--silent"});
  TraceOn();
  const size_t minutes = OutputCount(kMinuteCheckLine);
  // (A loaded machine makes the schedule lose wake-ups: its minutes then
  // last longer than the clock's.)
  ASSERT_TRUE(WaitForOutputCount(kMinuteCheckLine, minutes + 2, Millis{4 * 60000 / clockSpeed_ + 60000}))
      << "no two minute checks ran";
  const std::string out = tq5_.Output();
  const size_t cycle = out.find(kNoEpochCycleLine);
  ASSERT_NE(cycle, std::string::npos) << "the board's power was never cycled";
  EXPECT_EQ(harness::Occurrences(out.substr(0, cycle), kIdentificationQueryLine), 10u)
      << "the identification's queries before the first power cycle";
  const size_t from = NthPosition(out, kMinuteCheckLine, minutes + 1);
  const size_t to = NthPosition(out, kMinuteCheckLine, minutes + 2);
  ASSERT_LT(from, to);
  EXPECT_EQ(harness::Occurrences(out.substr(from, to - from), kNoEpochCycleLine), 3u)
      << "power cycles between two minute checks";
  // The board saw each cycle: after the start's power-on, a power change for
  // each ("off", or only "on" again).
  const size_t cycles = harness::Occurrences(out.substr(0, to), kNoEpochCycleLine);
  EXPECT_TRUE(WaitForFile(TranscriptPath(), [cycles](const std::string& text) {
    return CountPower(text, "off") + CountPower(text, "on") >= cycles + 1;
  })) << "the board saw fewer power changes than the " << cycles << " cycles";
  EXPECT_EQ(out.find("Receive PVT but No Id"), std::string::npos);
}

}  // namespace
