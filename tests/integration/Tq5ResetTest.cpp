// RST and INI through tq5 and the board simulator: the factory reset with the
// board's restart and its new configuration run, a board that never comes
// back, a board that was never there, the refused forms, and the reboot of
// INI on model 1 (tq5 runs again under the same process id).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board/BoardTranscript.h"
#include "sim/caster/CasterSim.h"
#include "tests/integration/RecordedData.h"
#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace harness;
using namespace tq5test;

// A reset answers within a few seconds of service time; the start-sentence
// time-out takes 60 s of it (6 s at kClockSpeed).
constexpr Millis kResetWait{30000};

// tq5's console lines: a start sentence of the board taken, and the end of
// the run that configured the board after it.
const std::string kStartTaken = "GNSS Started\n";
const std::string kConfigured = "GNSS Configured\n";

class Tq5ResetTest : public Tq5BoardFixture {
 protected:
  void StartAll(const char* model, const std::vector<std::string>& boardArgs = {}, bool waitForRun = true) {
    fs::create_directories(root_ / "device");
    ASSERT_TRUE(WriteFileText(root_ / "device/model", std::string(model) + "\n"));
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path(), boardArgs)) << sim_.Output();
    StartTq5();
    if (HasFatalFailure() || !waitForRun) return;
    ASSERT_TRUE(WaitConfigured()) << "the board was not configured after its last start";
  }

  // Up to 30 s: true once the board has said its start sentence since its
  // last restart (its power-on or, unless its script has it never announce
  // itself after one, the last reset it received), tq5 has taken every start
  // sentence said (a console line each) and has said, after the last, that
  // the run which followed has configured the board. The service's own reset
  // at start-up may come while a first run is under way: that run counts for
  // nothing, the one after the start sentence does.
  [[nodiscard]] bool WaitConfigured() {
    return testsupport::WaitUntil(
        [&] {
          size_t said = 0;
          bool owed = false;
          for (const sim::TranscriptEntry& e : Entries(ReadFileText(TranscriptPath()))) {
            const bool reset = e.kind == sim::TranscriptKind::kReceived && e.text == "$PQRVS,RST";
            if (IsPower(e, "on") || (reset && resetsAnnounced_)) owed = true;
            if (e.kind == sim::TranscriptKind::kSaid) {
              ++said;
              owed = false;
            }
          }
          const std::string out = tq5_.Output();
          const size_t lastStart = out.rfind(kStartTaken);
          return !owed && said != 0 && Occurrences(out, kStartTaken) >= said && lastStart != std::string::npos &&
                 out.find(kConfigured, lastStart) != std::string::npos;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(50));
  }

  // For a row whose reset is to be ACKed: the ACK waits for the
  // configuration run after the reset, polled once a second of service time,
  // 30 times. The row's clock runs twice as fast as the real one, not ten
  // times, so that a run slowed down by a loaded machine still fits in those
  // 30 s (15 s of real time, not 3).
  void StartAllForAnAck(const char* model, const std::vector<std::string>& boardArgs) {
    clockSpeed_ = 2;
    StartAll(model, boardArgs);
  }

  std::vector<std::string> Script(const std::string& rules) {
    const fs::path path = root_ / "board.script";
    EXPECT_TRUE(WriteFileText(path, rules));
    resetsAnnounced_ = rules.find(" nostart") == std::string::npos && rules.find(" badstart") == std::string::npos;
    return {"--script", path.string()};
  }

  std::string Ask(std::string_view line, Millis timeout = kWait) {
    EXPECT_TRUE(portA_.Channel().SendLine(line));
    return portA_.Channel().ReadLine(timeout).value_or("<no answer to " + std::string(line) + ">");
  }

  std::vector<std::string> Received() { return sim::ReceivedLines(ReadFileText(TranscriptPath())); }

  // The answer to a line, passing over any other line coming in on port A.
  std::string AskFor(const std::string& line, const std::string& prefix, Millis timeout = kWait) {
    EXPECT_TRUE(portA_.Channel().SendLine(line));
    return portA_.Channel().WaitLine(prefix, Match::kPrefix, timeout).value_or("<no answer to " + line + ">");
  }

  // Up to 30 s: the first raw-data file of the internal disk holding `bytes`.
  fs::path WaitForRawFile(uintmax_t bytes) {
    fs::path found;
    const bool came = testsupport::WaitUntil(
        [&] {
          std::error_code ec;
          for (fs::directory_iterator it(root_ / "Storage Disk/GNSS Raw Data", ec), end; !ec && it != end;
               it.increment(ec)) {
            if (IsRawDataName(it->path().filename().string()) && fs::file_size(it->path(), ec) >= bytes) {
              found = it->path();
              return true;
            }
          }
          return false;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(200));
    return came ? found : fs::path();
  }

  // What the board received once the run that follows the last reset has
  // ended (the ACK may come before the run has reached the board's end);
  // at most 30 s.
  std::vector<std::string> ReceivedAfterTheResetRun() {
    std::vector<std::string> now;
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
          now = Received();
          const auto reset = std::find(now.rbegin(), now.rend(), "$PQRVS,RST");
          return reset != now.rend() && std::find(now.rbegin(), reset, kRunEnd) != reset;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(100)))
        << "no configuration run ended after the last reset";
    return now;
  }

  void RstOnModel(const char* model);

  bool resetsAnnounced_ = true;  // the board says its start sentence after a reset
};

// A real board takes a moment to restart, while the receiver re-applies the
// board port's line settings (which purges the line); the simulated one is
// told to take it.
constexpr const char* kBoardRestartTime = "$PQRVS,RST late 200\n";

TEST_F(Tq5ResetTest, RstRestartsAndReconfiguresTheBoardOnTheDefaults) {
  StartAllForAnAck("3", Script(kBoardRestartTime));
  // A setting of the user's, which the factory reset takes back.
  ASSERT_EQ(Ask("$PQRVS,LOG,PAR,OFF,5,10"), kAck);
  ASSERT_EQ(Ask("$PQRVQ,LOG,PAR"), WithChecksum("PQRVR,LOG,OFF,5,10"));

  EXPECT_EQ(Ask("$PQRVS,RST", kResetWait), kAck);

  const std::vector<std::string> received = ReceivedAfterTheResetRun();
  const auto off = std::find(received.begin(), received.end(), "$PQRVS,OUT,ALL,A,OFF");
  ASSERT_NE(off, received.end()) << Joined(received);
  // Nothing between the outputs going off and the reset.
  ASSERT_NE(off + 1, received.end());
  EXPECT_EQ(*(off + 1), "$PQRVS,RST");
  // After it, a full run: the board forgot every setting.
  const auto end = std::find(off + 2, received.end(), kRunEnd);
  ASSERT_NE(end, received.end()) << "no configuration run after the reset";
  EXPECT_GT(end - off, 40) << "a partial run after the reset";
  EXPECT_EQ(Ask("$PQRVQ,LOG,PAR"), "$PQRVR,LOG,ON,1,5*16");
  // A quick off-on may reach the board as one write of "1": an "on" again.
  const std::string transcript = ReadFileText(TranscriptPath());
  EXPECT_EQ(CountPower(transcript, "off"), 0u) << "no power cycle";
  EXPECT_EQ(CountPower(transcript, "on"), 1u) << "no power cycle";
}

// Models 1 and 2: the modem is switched off through the Gsm task (its
// stand-in answers at once), the kept settings are written back, and the
// board is reset and configured again; a setting of the user's that is not
// kept reads its default afterwards.
void Tq5ResetTest::RstOnModel(const char* model) {
  StartAllForAnAck(model, Script(kBoardRestartTime));
  ASSERT_TRUE(TraceOnAndWait(portA_.Channel(), tq5_, root_.Path()));
  ASSERT_EQ(Ask("$PQRVS,LOG,PAR,OFF,5,10"), kAck);
  EXPECT_EQ(Ask("$PQRVS,RST", kResetWait), kAck);
  // No 60 s wait for a modem that is not there: the modem's switch-off was
  // asked, with no answer awaited or with the Gsm task's answer, and the
  // board's reset followed, not the wait's time-out (the trace's lines, in
  // order).
  const std::string out = tq5_.Output();
  const size_t rstTrace = out.rfind("******* RST Received on port A");
  ASSERT_NE(rstTrace, std::string::npos) << "no trace of the reset";
  const size_t boardReset = out.find("RST sent wait for PWTLGO\n", rstTrace);
  ASSERT_NE(boardReset, std::string::npos) << "no trace of the board's reset";
  const std::string modemStep = out.substr(rstTrace, boardReset - rstTrace);
  EXPECT_TRUE(modemStep.find("Modem OFF asked, no answer expected\n") != std::string::npos ||
              modemStep.find("Modem is OFF\n") != std::string::npos)
      << modemStep;
  EXPECT_EQ(modemStep.find("Modem OFF timeout"), std::string::npos) << "the reset waited for the modem's time-out";
  const std::vector<std::string> received = ReceivedAfterTheResetRun();
  const auto off = std::find(received.begin(), received.end(), "$PQRVS,OUT,ALL,A,OFF");
  ASSERT_NE(off, received.end()) << Joined(received);
  ASSERT_NE(off + 1, received.end());
  EXPECT_EQ(*(off + 1), "$PQRVS,RST");
  EXPECT_NE(std::find(off + 2, received.end(), kRunEnd), received.end()) << "no configuration run after the reset";
  EXPECT_EQ(Ask("$PQRVQ,LOG,PAR"), "$PQRVR,LOG,ON,1,5*16");
}

TEST_F(Tq5ResetTest, RstOnModel1) { RstOnModel("1"); }
TEST_F(Tq5ResetTest, RstOnModel2) { RstOnModel("2"); }

// A recording is stopped before the board goes: the REC query then answers
// the reset's stored letter, no file is current, and the file is closed and
// whole (it may carry the reset's site name, as an open file does).
TEST_F(Tq5ResetTest, RstStopsARecording) {
  StartAllForAnAck("2", Script(kBoardRestartTime));
  ASSERT_EQ(AskFor("$PQRVS,RAW,MPC,M,ON,1", "$PQRVR,"), kAck);
  ASSERT_EQ(AskFor("$PQRVS,REC,Y", "$PQRVR,"), kAck);
  ASSERT_FALSE(WaitForRawFile(3 * kMpcLength).empty()) << "no raw file grows";

  EXPECT_EQ(AskFor("$PQRVS,RST", "$PQRVR,", kResetWait), kAck);
  EXPECT_EQ(AskFor("$PQRVQ,REC", "$PQRVR,REC"), "$PQRVR,REC,N*4D");
  EXPECT_EQ(AskFor("$PQRVQ,FIL,CUR", "$PQRVR,FIL,CUR"), "$PQRVR,FIL,CUR,NONE*76");
  const fs::path file = WaitForRawFile(3 * kMpcLength);
  ASSERT_FALSE(file.empty());
  // Closed by the service (it holds the file open no more), it cannot grow.
  ASSERT_NE(ClosedSize(tq5_.Pid(), file), static_cast<uintmax_t>(-1)) << "the raw file is still open";
  size_t count = 0;
  EXPECT_TRUE(OnlyWholeMessages(ReadFileText(file), &count)) << "the file ends inside a message";
  EXPECT_GE(count, 3u);
}

// Model 2 with an NTRIP link on port P: the reset has the Gsm task close it
// before the board goes. The caster sees the connection end and the board
// gets no more corrections.
TEST_F(Tq5ResetTest, RstClosesTheNtripLinkOnPortP) {
  network_ = harness::Network::kHost;  // the caster's
  sim::CasterOptions options;
  options.dataFile = std::string(OSTREL_TESTDATA) + "/rtcm3/msm7-mixed.rtcm3";
  options.paceMs = 20;
  sim::CasterSim caster(options);
  ASSERT_TRUE(caster.Start(0));
  StartAllForAnAck("2", Script(kBoardRestartTime));
  ASSERT_EQ(AskFor("$PQRVS,NTR,PAR,ADD,127.0.0.1,PRT," + std::to_string(caster.Port()) +
                       ",LGN,user,PWD,pass,TYP,0,IPP,P",
                   "$PQRVR,"),
            kAck);
  ASSERT_EQ(AskFor("$PQRVS,NTR,MTP,MP1,P", "$PQRVR,"), kAck);
  ASSERT_TRUE(portA_.Channel().WaitLine("$PQRVR,NTR,OK*1B").has_value());
  const fs::path corrections = root_ / "run/board-sim.corrections";
  std::error_code ec;
  ASSERT_TRUE(testsupport::WaitUntil([&] { return fs::file_size(corrections, ec) >= 2000 && !ec; },
                                     std::chrono::seconds(20), std::chrono::milliseconds(100)))
      << "no corrections reach the board";
  ASSERT_EQ(caster.DataClientsGone(), 0u);

  EXPECT_EQ(AskFor("$PQRVS,RST", "$PQRVR,", kResetWait), kAck);
  EXPECT_EQ(caster.DataClientsGone(), 1u);
  // The board's configuration run after the reset came down the same line
  // after anything written to it before: once it has ended, what the link
  // had sent is all there. Nothing comes after it: no link brings more.
  const std::vector<std::string> received = ReceivedAfterTheResetRun();
  const auto reset = std::find(received.rbegin(), received.rend(), "$PQRVS,RST");
  ASSERT_TRUE(reset != received.rend() && std::find(received.rbegin(), reset, kRunEnd) != reset)
      << "no configuration run after the reset";
  const uintmax_t size = fs::file_size(corrections, ec);
  EXPECT_EQ(caster.DataClients(), 1u) << "the link came back";
  EXPECT_EQ(caster.DataClientsGone(), 1u);
  ASSERT_TRUE(WaitConfigured()) << "the board was not configured after the reset";
  EXPECT_EQ(fs::file_size(corrections, ec), size) << "corrections still reach the board";
}

TEST_F(Tq5ResetTest, RstWaitsForTheStartSentenceThatComesLate) {
  StartAllForAnAck("3", Script("$PQRVS,RST late 500\n"));
  EXPECT_EQ(Ask("$PQRVS,RST", kResetWait), kAck);
  const std::vector<std::string> received = ReceivedAfterTheResetRun();
  // The last reset is the command's (the service resets the board at start).
  const auto last = std::find(received.rbegin(), received.rend(), "$PQRVS,RST");
  ASSERT_NE(last, received.rend());
  const auto reset = std::prev(last.base());
  // Nothing reaches the board while it restarts: the next sentence opens the
  // new configuration run, not an identification query.
  ASSERT_NE(reset + 1, received.end());
  EXPECT_NE(*(reset + 1), "$PQRVQ,RID");
}

TEST_F(Tq5ResetTest, RstAnswersNakWhenTheBoardNeverAnnouncesItself) {
  StartAll("3", Script("$PQRVS,RST nostart\n"));
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask("$PQRVS,RST", kResetWait), kNak);
  // 60 s of service time at least.
  EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(60000 / kClockSpeed));
}

// A start sentence that the parser refuses (its checksum is wrong) is none:
// the waiting reset goes on waiting, takes no start, and gives up after its
// time-out as when the board says nothing.
TEST_F(Tq5ResetTest, AStartSentenceWithAWrongChecksumDoesNotEndTheWait) {
  StartAll("3", Script("$PQRVS,RST badstart\n"));
  TraceOn();
  const size_t starts = OutputCount(kStartTaken);
  const std::string said = "start sentence said with a wrong checksum";
  const size_t saidBefore = Occurrences(sim_.Output(), said);
  EXPECT_EQ(Ask("$PQRVS,RST", kResetWait), kNak);
  // The board did say it, and tq5 took it as no start: the wait ran out.
  EXPECT_GT(Occurrences(sim_.Output(), said), saidBefore) << sim_.Output();
  EXPECT_EQ(OutputCount(kStartTaken), starts);
  EXPECT_EQ(OutputCount("RST : PWTLGO Event received"), 0u);
  EXPECT_EQ(OutputCount("RST : PWTLGO timeout"), 1u);
}

TEST_F(Tq5ResetTest, RstOnABoardNeverConfiguredChangesNothing) {
  StartAll("3", {"--silent"}, false);
  ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), "$PQRVQ,RID"));
  const auto resets = [this] {
    const std::vector<std::string> received = Received();
    return std::count(received.begin(), received.end(), "$PQRVS,RST");
  };
  const auto before = resets();
  EXPECT_EQ(Ask("$PQRVS,RST"), kNak);
  EXPECT_EQ(resets(), before);
  for (const std::string& line : Received()) EXPECT_FALSE(line.starts_with("$PQRVS,OUT,ALL")) << line;
}

TEST_F(Tq5ResetTest, RefusedForms) {
  StartAll("3");
  for (std::string_view line : {"$PQRVS,INI,4", "$PQRVS,INI,3", "$PQRVS,INI,X", "$PQRVS,RST,1", "$PQRVQ,RST"}) {
    EXPECT_EQ(Ask(line), kNak) << line;
  }
}

TEST_F(Tq5ResetTest, Ini0OnModel1RebootsUnderTheSameProcess) {
  StartAll("1");
  // A receiver whose daily log is on its volume: the reboot's line is read
  // there.
  ASSERT_TRUE(WaitForDayLog(RawFolder(), std::chrono::seconds(30))) << "no day's log";
  const pid_t pid = tq5_.Pid();
  EXPECT_EQ(Ask("$PQRVS,INI,0"), kAck);
  ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), "$PQRVS,INI,13,9,0", Match::kPrefix));
  ASSERT_TRUE(WaitForDailyLog(root_.Path(), [](const std::string& text) {
    return text.find("Receiver Reboot") != std::string::npos;
  }));
  // The new run answers on port A again.
  std::string answer;
  for (int i = 0; i < 40 && !answer.starts_with("$PQRVR,RID"); ++i) {
    portA_.Channel().SendLine("$PQRVQ,RID");
    answer = portA_.Channel().ReadLine(Millis{500}).value_or("");
  }
  EXPECT_TRUE(answer.starts_with("$PQRVR,RID")) << answer;
  EXPECT_FALSE(tq5_.Exited());
  EXPECT_EQ(tq5_.Pid(), pid);
}

// A plain file where the internal disk's raw-data folder belongs: the log
// volume cannot be made there. Its alarm comes, the stop (power-off or
// SIGTERM) still ends tq5 on time, the file is left as it was and the lines
// held for a log volume stay in the trace.
class Tq5BlockedRawFolderTest : public Tq5ResetTest, public ::testing::WithParamInterface<bool> {};

TEST_P(Tq5BlockedRawFolderTest, StopEndsOnTime) {
  const bool powerOff = GetParam();
  const std::string kBlocker = "not a folder\n";
  fs::create_directories(root_ / "Storage Disk");
  ASSERT_TRUE(WriteFileText(RawFolder(), kBlocker));
  StartAll("1", {}, false);
  WaitUntilPortAAnswers();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return ReadFileText(TracePath()).find("WARN,8,0,File system mount error") != std::string::npos; },
      std::chrono::seconds(30), std::chrono::milliseconds(100)))
      << ReadFileText(TracePath());
  if (powerOff) {
    EXPECT_EQ(Ask("$PQRVS,PWR,OFF"), kAck);
  } else {
    ASSERT_TRUE(tq5_.Signal(SIGTERM));
  }
  ASSERT_TRUE(tq5_.WaitExit(kResetWait).has_value()) << "tq5 did not end";
  EXPECT_EQ(ReadFileText(RawFolder()), kBlocker);
  const std::string trace = ReadFileText(TracePath());
  EXPECT_NE(trace.find("Receiver Startup"), std::string::npos) << trace;
  EXPECT_NE(trace.find("WARN,8,0,File system mount error"), std::string::npos) << trace;
}

INSTANTIATE_TEST_SUITE_P(Stops, Tq5BlockedRawFolderTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& stop) {
                           return std::string(stop.param ? "PowerOff" : "Sigterm");
                         });

}  // namespace
