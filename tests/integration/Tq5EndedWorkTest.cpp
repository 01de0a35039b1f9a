// Work in flight ended by a newer command or by the service's stop, through
// tq5 with the board and radio simulators: the newer command or the stop is
// answered, the ended work's asker gets one answer, no alarm comes for work
// the user ended, nothing reaches the board after the stop's power-off, and
// tq5 ends with status 0. Once a power-off is acknowledged, a reset or an
// initialisation is refused and the next start keeps the board off.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board/BoardTranscript.h"
#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"

namespace {

using namespace harness;
using namespace tq5test;

// The traces of a reset's wait for the board's start sentence that ran out
// (60 s of service time), and of one that the stop ended; the stop's last line.
constexpr std::string_view kStartTimeout = "PWTLGO timeout";
constexpr std::string_view kStartWaitEnded = "Reset ended while it waited for PWTLGO";
constexpr std::string_view kPowerOffLine = "Receiver Power Off";
// Printed every 20 s of service time by the storage check (trace on).
constexpr std::string_view kStorageCheck = "Storage check: ";
// The configuration run's pause after the board's line-speed change, in ms
// of service time.
constexpr int64_t kSpeedChangePauseMs = 3000;

// The window's quit request as another program posts it: a frame of 24 bytes
// on the main window's socket, little-endian: "OWM1", the message (u32),
// wParam (u64) and lParam (i64).
bool PostQuitRequest(const fs::path& root) {
  constexpr uint32_t kMagic = 0x314D574F;
  constexpr uint32_t kQuitRequest = 0x0509;
  std::string frame;
  const auto put = [&frame](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) frame.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  put(kMagic, 4);
  put(kQuitRequest, 4);
  put(0, 8);
  put(0, 8);
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (root / "run/window-Ostrel-Ostrel.sock").string();
  if (!fd.Valid() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
         ::send(fd.Get(), frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

enum class Stop { kSigterm, kQuitRequest, kPowerOffOnF };

class Tq5EndedWorkTest : public Tq5BoardFixture {
 protected:
  void TearDown() override {
    if (HasFailure()) std::cout << "---- port F lines\n" << portF_.Channel().Seen();
    Tq5BoardFixture::TearDown();
  }

  // The board (with its script rules), then tq5 on `model` answering on
  // ports A and F, its trace on, the board configured.
  void StartConfigured(int model, const std::string& script) {
    SetModel(model);
    ASSERT_TRUE(portF_.Create(root_ / "dev/GPS4"));
    std::vector<std::string> args;
    if (!script.empty()) {
      ASSERT_TRUE(WriteFileText(root_ / "board.script", script));
      args = {"--script", (root_ / "board.script").string()};
    }
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path(), args)) << sim_.Output();
    StartTq5();
    if (HasFatalFailure()) return;
    // The run after the board's last start has configured it (a reset of the
    // start-up may cut a first run short).
    ASSERT_TRUE(WaitForOutputCount("GNSS Configured\n", 1)) << "the board was never configured";
    WaitUntilPortAAnswers();
    if (HasFatalFailure()) return;
    ASSERT_EQ(WaitUntilAnswering(portF_.Channel(), tq5_), "") << "tq5 never answered on port F";
    TraceOn();
  }

  // What the board has received, in order.
  std::vector<std::string> Received() const { return sim::ReceivedLines(ReadFileText(TranscriptPath())); }
  size_t ReceivedCount(std::string_view prefix) const {
    const std::vector<std::string> lines = Received();
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
  }
  // Up to kWait: the board has received `count` sentences that begin with `prefix`.
  [[nodiscard]] bool WaitReceived(std::string_view prefix, size_t count) {
    return WaitForFile(TranscriptPath(), [&](const std::string&) { return ReceivedCount(prefix) >= count; });
  }

  // Up to kPowerOffWait: tq5 ended with status 0.
  void ExpectEndedWithZero() {
    const std::optional<int> status = tq5_.WaitExit(kPowerOffWait);
    ASSERT_TRUE(status.has_value()) << "tq5 did not end";
    EXPECT_TRUE(WIFEXITED(*status) && ExitCode(*status) == 0) << "status " << *status;
  }

  // Every "$PQRVR," line a channel had, read up to now, and those still on
  // it (tq5 has ended: nothing more comes).
  static std::vector<std::string> Answers(LineChannel& channel, size_t seenBefore) {
    while (channel.ReadLine(Millis(50)).has_value()) {
    }
    std::vector<std::string> answers;
    const std::vector<std::string> seen = TextLines(channel.Seen());
    for (size_t i = seenBefore; i < seen.size(); ++i) {
      if (seen[i].starts_with("$PQRVR,")) answers.push_back(seen[i]);
    }
    return answers;
  }
  static size_t SeenCount(LineChannel& channel) { return TextLines(channel.Seen()).size(); }

  // What the board received after the stop's power-off sentence (nothing:
  // the stop is the last to talk to it).
  std::vector<std::string> ReceivedAfterPowerOff() const {
    const std::vector<std::string> lines = Received();
    const auto off = std::find(lines.rbegin(), lines.rend(), "$PQRVS,PWR,OFF");
    if (off == lines.rend()) return {"<no $PQRVS,PWR,OFF>"};
    return {off.base(), lines.end()};
  }

  PseudoTerminal portF_;
};

// ---- a reset that waits for the board's start sentence, ended by the stop ----

struct ResetRow {
  const char* name;
  const char* command;  // sent on port A
  const char* script;   // the board never announces the restart it causes
  Stop stop;
};

void PrintTo(const ResetRow& row, std::ostream* out) { *out << row.name; }

class Tq5ResetStopTest : public Tq5EndedWorkTest, public ::testing::WithParamInterface<ResetRow> {};

// The reset's asker gets one answer, NAK; the wait gave way at the stop's
// begin (never timing out, and before the stop's end); the board hears
// nothing after the stop's power-off; tq5 ends with 0.
TEST_P(Tq5ResetStopTest, TheStopEndsTheWaitAndAnswersTheResetOnce) {
  const ResetRow& row = GetParam();
  StartConfigured(3, row.script);
  if (HasFatalFailure()) return;
  const std::string sentence = std::string(row.command) == "$PQRVS,RST" ? "$PQRVS,RST" : "$PQRVS,INI,9,9,1";
  const size_t before = ReceivedCount(sentence);
  const size_t seenA = SeenCount(portA_.Channel());
  ASSERT_TRUE(portA_.Channel().SendLine(row.command));
  // The reset sentence has gone: the command waits for the board's start.
  ASSERT_TRUE(WaitReceived(sentence, before + 1)) << Joined(Received());
  switch (row.stop) {
    case Stop::kSigterm: ASSERT_TRUE(tq5_.Signal(SIGTERM)); break;
    case Stop::kQuitRequest: ASSERT_TRUE(PostQuitRequest(root_.Path())); break;
    case Stop::kPowerOffOnF:
      ASSERT_TRUE(portF_.Channel().SendLine("$PQRVS,PWR,OFF"));
      EXPECT_EQ(portF_.Channel().WaitLine("$PQRVR,", Match::kPrefix).value_or("<no answer>"), kAck);
      break;
  }
  ExpectEndedWithZero();
  EXPECT_EQ(Answers(portA_.Channel(), seenA), std::vector<std::string>{std::string(kNak)});
  EXPECT_EQ(OutputCount(std::string(kStartTimeout)), 0u) << "the wait ran out instead of giving way";
  const std::string out = tq5_.Output();
  const size_t ended = out.find(kStartWaitEnded);
  EXPECT_NE(ended, std::string::npos) << "the wait did not end";
  EXPECT_LT(ended, out.find(kPowerOffLine)) << "the wait outlasted the stop";
  EXPECT_EQ(ReceivedAfterPowerOff(), std::vector<std::string>{});
  EXPECT_EQ(ReadFileText(BoardPowerPath(root_.Path())).substr(0, 1), "0");
}

constexpr const char* kRstNoStart = "$PQRVS,RST nostart\n";
INSTANTIATE_TEST_SUITE_P(
    Rows, Tq5ResetStopTest,
    ::testing::Values(ResetRow{"RstSigterm", "$PQRVS,RST", kRstNoStart, Stop::kSigterm},
                      ResetRow{"RstQuitRequest", "$PQRVS,RST", kRstNoStart, Stop::kQuitRequest},
                      ResetRow{"RstPowerOffOnPortF", "$PQRVS,RST", kRstNoStart, Stop::kPowerOffOnF},
                      ResetRow{"Ini1Sigterm", "$PQRVS,INI,1", "$PQRVS,INI nostart\n", Stop::kSigterm}),
    [](const ::testing::TestParamInfo<ResetRow>& row) { return std::string(row.param.name); });

// ---- after an acknowledged power-off ---------------------------------------------

// Every command that would start, reset or reboot something is refused once
// the power-off is acknowledged, and the board hears none of it; the next
// start without -f keeps the board off and powers the receiver off again.
TEST_F(Tq5EndedWorkTest, AfterAnAcknowledgedPowerOffResetsAreRefusedAndTheBoardStaysOff) {
  StartConfigured(3, "");
  if (HasFatalFailure()) return;
  const size_t resets = ReceivedCount("$PQRVS,RST");
  const size_t inis = ReceivedCount("$PQRVS,INI");
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,PWR,OFF"));
  ASSERT_EQ(portA_.Channel().WaitLine("$PQRVR,", Match::kPrefix).value_or("<no answer>"), kAck);
  // A configuration deleted now would start the next run on the defaults,
  // with the board on.
  static constexpr struct {
    const char* line;
    std::string_view refused;
  } kRefused[] = {{"$PQRVS,RST", kNak},          {"$PQRVS,INI,0", kNak}, {"$PQRVS,INI,1", kNak},
                  {"$PQRVS,INI,2", kNak},        {"$PQRVS,RDP,ON", kNak},
                  {"$ZUDO,DEBUG,CONFIG,DEL", kZudoNak}};
  for (const auto& row : kRefused) {
    ASSERT_TRUE(portF_.Channel().SendLine(row.line));
    const std::string prefix = row.refused.substr(0, 6) == "$ZUDO," ? "$ZUDO," : "$PQRVR,";
    EXPECT_EQ(portF_.Channel().WaitLine(prefix, Match::kPrefix).value_or("<no answer>"), row.refused) << row.line;
  }
  ExpectEndedWithZero();
  EXPECT_EQ(ReceivedCount("$PQRVS,RST"), resets);
  EXPECT_EQ(ReceivedCount("$PQRVS,INI"), inis);
  EXPECT_EQ(ReceivedAfterPowerOff(), std::vector<std::string>{});
  ASSERT_EQ(ReadFileText(BoardPowerPath(root_.Path())).substr(0, 1), "0");
  EXPECT_NE(ReadFileText(root_ / "device/radio-power").substr(0, 1), "1") << "the radio was switched on";
  const size_t powerOns = CountPower(ReadFileText(TranscriptPath()), "on");

  // The next start, without -f: the board stays off, the receiver goes off.
  StartTq5();
  if (HasFatalFailure()) return;
  ExpectEndedWithZero();
  EXPECT_EQ(ReadFileText(BoardPowerPath(root_.Path())).substr(0, 1), "0");
  EXPECT_EQ(CountPower(ReadFileText(TranscriptPath()), "on"), powerOns) << "the board was switched on";
}

// ---- the stop during the configuration run's line-speed pause -----------------

class Tq5ConfigurationStopTest : public Tq5EndedWorkTest {};

// SIGTERM while the first configuration run waits out its line-speed change:
// the stop ends that pause at once (the stop's own sentences wait for the
// run's end, and reach the board before the pause's 3 s of service time
// since the change have passed), the run ends at its next step, before its
// table queries, and nothing reaches the board after the stop's power-off.
TEST_F(Tq5ConfigurationStopTest, TheRunEndsAndSaysNothingAfterTheStopsPowerOff) {
  // The run's 3 s pause after the change lasts long enough to be met.
  clockSpeed_ = 2;
  SetModel(1);
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  StartTq5();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitForFile(TranscriptPath(), [](const std::string& text) {
    const std::vector<std::string> lines = sim::ReceivedLines(text);
    return std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("$PQRVS,SPD,"); });
  })) << "no line-speed change";
  ASSERT_TRUE(tq5_.Signal(SIGTERM));
  ExpectEndedWithZero();
  EXPECT_EQ(ReceivedAfterPowerOff(), std::vector<std::string>{});
  EXPECT_EQ(ReceivedCount("$PQRVQ,ANP") + ReceivedCount("$PQRVQ,RCP"), 0u) << Joined(Received());
  // The board's arrival times (the host's milliseconds; the service's clock
  // runs at their pace here): the first sentence after the change is the
  // stop's, which waited for the run's end. Had the pause run out, it would
  // come its whole 3 s after the change; it comes half a second earlier at
  // the latest (the signal goes as soon as the change is seen).
  std::optional<int64_t> change;
  std::optional<sim::TranscriptEntry> next;
  for (const std::string& line : TextLines(ReadFileText(TranscriptPath()))) {
    const std::optional<sim::TranscriptEntry> entry = sim::ParseTranscriptLine(line);
    if (!entry || entry->kind != sim::TranscriptKind::kReceived) continue;
    if (!change && entry->text.starts_with("$PQRVS,SPD,")) {
      change = entry->ms;
    } else if (change) {
      next = entry;
      break;
    }
  }
  ASSERT_TRUE(change.has_value() && next.has_value()) << Joined(Received());
  EXPECT_LT((next->ms - *change) * clockSpeed_, kSpeedChangePauseMs - 500)
      << "the stop's first sentence (" << next->text << ") came after the run's pause had run out: the stop did not end it";
}

// ---- a radio read ended by RDP,OFF, then by the stop --------------------------------

class Tq5RadioReadTest : public Tq5EndedWorkTest {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      std::cout << "---- radio transcript\n" << ReadFileText(RadioTranscript()) << "---- radio-sim output\n"
                << radio_.Output();
    }
    Tq5EndedWorkTest::TearDown();
  }

  fs::path RadioTranscript() const { return root_ / "run/radio-sim-COM5.transcript"; }
  // The escape bytes ('+') the radio has heard.
  size_t Escapes() const { return Occurrences(ReadFileText(RadioTranscript()), " 2b"); }

  // The handheld's internal PDL radio on port B, which follows its power
  // switch, chosen by RDP TYP (which switches it on) and then fallen
  // silent: a read is in flight until its 15 s time-out, unless something
  // ends it. tq5 answers on ports A and F.
  void StartWithSilentRadio() {
    SetModel(3);
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
    ASSERT_TRUE(radio_.Start(OSTREL_RADIO_SIM,
                             {"--root", root_.Path().string(), "--device", "COM5", "--type", "PDL", "--power-file"},
                             root_ / "run/radio-sim.out"));
    ASSERT_TRUE(WaitForPath(root_ / "dev/COM5")) << radio_.Output();
    ASSERT_TRUE(portF_.Create(root_ / "dev/GPS4"));
    StartTq5();
    if (HasFatalFailure()) return;
    WaitUntilPortAAnswers();
    if (HasFatalFailure()) return;
    ASSERT_EQ(WaitUntilAnswering(portF_.Channel(), tq5_), "") << "tq5 never answered on port F";
    // The start-up's radio step has switched the unused radio off.
    ASSERT_TRUE(WaitForFile(root_ / "device/radio-power", [](const std::string& t) { return t.starts_with("0"); }));
    ASSERT_EQ(Ask("$PQRVS,RDP,TYP,B,PDL"), kAck);
    ASSERT_TRUE(radio_.Signal(SIGUSR1));
  }

  // Asks port A for the radio's parameters and waits until the read has
  // begun: the radio hears the enter sequence's escape.
  void BeginRead() {
    const size_t escapes = Escapes();
    ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,RDP,PAR,B"));
    ASSERT_TRUE(WaitForFile(RadioTranscript(), [&](const std::string&) { return Escapes() > escapes; }));
  }

  Process radio_;
};

// New settings from port F during a read are refused, with a log line that
// names the busy radio. RDP,OFF during the read ends it through the
// supersede of the radio: the read's asker gets NAK before RDP,OFF's own
// ACK (long before the read's 15 s time-out, which would come after it),
// and no "No radio detected" and no second answer follow.
TEST_F(Tq5RadioReadTest, RdpOffEndsTheReadAnsweredOnce) {
  StartWithSilentRadio();
  if (HasFatalFailure()) return;
  TraceOn();
  BeginRead();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(portF_.Channel().SendLine("$PQRVS,RDP,PAR,B,PDL,3"));
  EXPECT_EQ(portF_.Channel().WaitLine("$PQRVR,", Match::kPrefix).value_or("<no answer>"), kNak);
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,RDP,OFF"));
  EXPECT_EQ(portA_.Channel().WaitLine("$PQRVR,", Match::kPrefix).value_or("<no answer>"), kNak) << "the read's answer";
  EXPECT_EQ(portA_.Channel().WaitLine("$PQRVR,", Match::kPrefix).value_or("<no answer>"), kAck) << "RDP,OFF's";
  EXPECT_TRUE(WaitForDailyLog(root_.Path(), [](const std::string& log) {
    return log.find("RDP,PAR refused on port F: the radio of port B is busy") != std::string::npos;
  })) << "no log line names the busy radio";
  // Two storage checks later, 20 s of service time have passed, beyond the
  // radio's time-out: no second answer came, and no alarm.
  const size_t checks = OutputCount(std::string(kStorageCheck));
  ASSERT_TRUE(WaitForOutputCount(std::string(kStorageCheck), checks + 2));
  const size_t seenA = SeenCount(portA_.Channel());
  EXPECT_EQ(AskFor("$PQRVQ,WARN", "$PQRVR,").find("No radio detected"), std::string::npos);
  EXPECT_EQ(Answers(portA_.Channel(), seenA).size(), 1u) << "an answer came besides the WARN query's";
  // The radio can be asked again: a new read begins.
  ASSERT_EQ(Ask("$PQRVS,RDP,ON"), kAck);
  BeginRead();
}

// SIGTERM while a read waits out the enter sequence's first pause (2 s of
// service time before the first escape, begun as the read's trace line is
// printed): the stop wakes that pause, and the read's asker gets its one NAK
// within 1 s of service time after the signal, while the pause would still
// run (the clock runs at the host's pace here; the line is seen well within
// that second); the radio hears nothing after the signal, and tq5 ends with 0.
TEST_F(Tq5RadioReadTest, SigtermEndsTheReadsPausesAndAnswersItOnce) {
  clockSpeed_ = 1;
  constexpr int64_t kFirstPauseMs = 2000;
  const std::string entering = "PDL: Drop to command mode B";
  StartWithSilentRadio();
  if (HasFatalFailure()) return;
  TraceOn();
  const size_t seenBefore = SeenCount(portA_.Channel());
  const size_t enters = OutputCount(entering);
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,RDP,PAR,B"));
  ASSERT_TRUE(WaitForOutputCount(entering, enters + 1)) << "the read never began";
  const size_t escapes = Escapes();
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_TRUE(tq5_.Signal(SIGTERM));
  const std::optional<std::string> answer = portA_.Channel().WaitLine("$PQRVR,", Match::kPrefix);
  const auto answeredMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled).count();
  EXPECT_EQ(answer.value_or("<no answer>"), kNak);
  EXPECT_LT(answeredMs * clockSpeed_, kFirstPauseMs / 2)
      << "the read's NAK came " << answeredMs * clockSpeed_ << " ms of service time after the signal: the stop did not "
      << "end its pause";
  ExpectEndedWithZero();
  EXPECT_EQ(Answers(portA_.Channel(), seenBefore), std::vector<std::string>{std::string(kNak)});
  EXPECT_EQ(Escapes(), escapes) << "the radio heard the enter sequence after the signal";
}

// PWR,OFF during a read: the read's asker gets NAK before the power-off's ACK.
TEST_F(Tq5RadioReadTest, PowerOffEndsTheReadAnsweredOnce) {
  StartWithSilentRadio();
  if (HasFatalFailure()) return;
  const size_t seenBefore = SeenCount(portA_.Channel());
  BeginRead();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,PWR,OFF"));
  ExpectEndedWithZero();
  EXPECT_EQ(Answers(portA_.Channel(), seenBefore), (std::vector<std::string>{std::string(kNak), std::string(kAck)}));
}

}  // namespace
