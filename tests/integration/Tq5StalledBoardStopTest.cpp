// The service stops on time while the board's line is stalled and
// corrections still flow: the board simulator stopped (SIGSTOP) while a
// capture goes into port B at about 10 kB/s, as the README's example feeds
// it. The corrections wait for the board while the service runs; once it
// stops, nothing waits for room any more but the stop's own sentences to the
// board, so SIGTERM and "$PQRVS,PWR,OFF" end tq5 within their bounds, with
// "Receiver Power Off" the log's last line, and a board that resumes during
// the stop still gets "$PQRVS,OUT,ALL,A,OFF" and then "$PQRVS,PWR,OFF"
// before its power goes off, within the shorter bound of a board that reads
// again. The stalled line's losses are one burst: one alarm 24 and no line
// of their own while it lasts (its line comes when it ends, or a minute on).
//
// tq5 runs at twice the speed of the host's clock: the board line's write
// time-out (5 s of the service's clock) stays longer than the real 2 s that
// part two bursts of losses, so the stall still loses a mail every time-out
// without a burst ending between two.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/board/BoardTranscript.h"
#include "tests/integration/harness/Captures.h"
#include "tests/integration/harness/Harness.h"

namespace {

using namespace harness;
using Clock = std::chrono::steady_clock;

constexpr double kStallClockSpeed = 2.0;
// Real time of `serviceMs` of tq5's clock.
Millis StallHostMs(int64_t serviceMs) { return Millis{static_cast<int64_t>(static_cast<double>(serviceMs) / kStallClockSpeed)}; }

// A capture written into a line at `bytesPerSecond`, again and again, until
// Stop: its master is the test's own, so that the writer never blocks when
// tq5 takes nothing (the pseudo-terminal full) and stops at once.
class StallFeeder {
 public:
  bool Create(const fs::path& link) {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
    master_.Reset(master);
    slave_.Reset(slave);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    char name[128] = {};
    if (::ptsname_r(master, name, sizeof name) != 0) return false;
    std::error_code ec;
    fs::create_directories(link.parent_path(), ec);
    fs::remove(link, ec);
    fs::create_symlink(name, link, ec);
    return !ec;
  }
  void Start(std::string capture, uint32_t bytesPerSecond) {
    thread_ = std::thread([this, capture = std::move(capture), bytesPerSecond] {
      const auto start = Clock::now();
      size_t sent = 0;
      while (!stop_.load()) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const auto due = static_cast<size_t>(elapsed * bytesPerSecond);
        pollfd p{master_.Get(), POLLOUT, 0};
        if (due <= sent || ::poll(&p, 1, 20) != 1) {
          std::this_thread::sleep_for(Millis{5});
          continue;
        }
        const size_t at = sent % capture.size();
        const size_t n = std::min({due - sent, capture.size() - at, size_t{512}});
        const ssize_t put = ::write(master_.Get(), capture.data() + at, n);
        if (put > 0) sent += static_cast<size_t>(put);
        written_.store(sent);
      }
    });
  }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  size_t Written() const { return written_.load(); }
  ~StallFeeder() { Stop(); }

 private:
  UniqueFd master_;
  UniqueFd slave_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> written_{0};
};

// The transcript's entries from the board's first "$PQRVS,OUT,ALL,A,OFF"
// after its first `receivedBefore` received lines on, in order; empty when it
// has not come.
std::vector<sim::TranscriptEntry> StallStopEntries(const std::string& transcript, size_t receivedBefore) {
  std::vector<sim::TranscriptEntry> entries;
  size_t received = 0;
  std::istringstream in(transcript);
  for (std::string line; std::getline(in, line);) {
    std::optional<sim::TranscriptEntry> e = sim::ParseTranscriptLine(line);
    if (!e) continue;
    if (e->kind == sim::TranscriptKind::kReceived && ++received <= receivedBefore) continue;
    if (entries.empty() && (e->kind != sim::TranscriptKind::kReceived || e->text != "$PQRVS,OUT,ALL,A,OFF")) continue;
    entries.push_back(std::move(*e));
  }
  return entries;
}

// An entry as "rx <line>", "power <state>" or "said <line>".
std::string StallEntryText(const sim::TranscriptEntry& e) {
  switch (e.kind) {
    case sim::TranscriptKind::kReceived: return "rx " + e.text;
    case sim::TranscriptKind::kPower: return "power " + e.text;
    case sim::TranscriptKind::kSaid: return "said " + e.text;
  }
  return e.text;
}

enum class StallStopBy { kSigterm, kPowerOff };

struct StallStopCase {
  const char* name;
  StallStopBy by;
  int64_t boundServiceMs;  // from the stop's request to tq5's end
  bool countStallLines;    // the stall lasts 12 s more and its log lines are counted
  bool resumeDuringStop;   // the board reads again a second into the stop
};
void PrintTo(const StallStopCase& c, std::ostream* out) { *out << c.name; }

class Tq5StalledBoardStopTest : public ::testing::TestWithParam<StallStopCase> {
 protected:
  void TearDown() override {
    sim_.Signal(SIGCONT);
    if (HasFailure()) {
      std::cout << "---- tq5 output\n" << tq5_.Output() << "---- log\n" << ReadDailyLog(root_.Path())
                << "---- board-sim output\n" << sim_.Output();
    }
  }

  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadDailyLog(root_.Path()));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line.size() >= 10 ? line.substr(10) : line);  // without "hh:mm:ss: "
    }
    return lines;
  }

  TempRoot root_;
  Process sim_;
  Process tq5_;
  PseudoTerminal portA_;
  StallFeeder portB_;
};

TEST_P(Tq5StalledBoardStopTest, TheServiceStopsOnTimeWhileTheBoardIsStalled) {
  const StallStopCase& c = GetParam();
  const std::string capture = Capture("rtcm3/msm7-mixed.rtcm3");
  ASSERT_FALSE(capture.empty()) << "missing test data rtcm3/msm7-mixed.rtcm3";
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  ASSERT_TRUE(portA_.Create(root_ / "dev/GPS5"));
  ASSERT_TRUE(portB_.Create(root_ / "dev/COM5"));
  ASSERT_TRUE(harness::StartReceiver(tq5_, OSTREL_TQ5,
                         {"--root", root_.Path().string(), "-f", "--clock-speed", std::to_string(kStallClockSpeed)},
                         root_ / "run/tq5.out"));
  ASSERT_EQ(AskWhenUp(portA_.Channel(), "$PQRVQ,WARN", tq5_).substr(0, 11), "$PQRVR,WARN");
  ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), kRunEnd, Match::kExact, Millis{90000}));
  // The trace shows each write to the board's line that waited for it (to
  // tq5's output): one that waited its whole write time-out lost its rest.
  if (c.countStallLines || c.resumeDuringStop) {
    ASSERT_TRUE(portA_.Channel().SendLine("$ZUDO,DEBUG,TRACE,ON"));
    ASSERT_TRUE(portA_.Channel().WaitLine(kZudoAck).has_value()) << portA_.Channel().Seen();
  }

  portB_.Start(capture, 10000);
  const fs::path corrections = root_ / "run/board-sim.corrections";
  ASSERT_TRUE(WaitForFile(corrections, [](const std::string& got) { return got.size() >= 8192; }, Millis{30000}))
      << "no corrections reached the board";
  const size_t receivedBefore = sim::ReceivedLines(ReadFileText(root_ / "run/board-sim.transcript")).size();

  // The board stops reading: once a mail has waited the line's whole write
  // time-out, the line's first loss raises alarm 24 for its write mailbox.
  ASSERT_TRUE(sim_.Signal(SIGSTOP));
  const auto hasFirstLoss = [](const std::string& log) { return log.find("WARN,24,5,") != std::string::npos; };
  ASSERT_TRUE(WaitForDailyLog(root_.Path(), hasFirstLoss, Millis{30000})) << "the stalled line lost nothing";
  if (c.countStallLines) {
    // The stall goes on for two more writes that wait their whole write
    // time-out and lose what the line did not take (a loss every time-out).
    constexpr std::string_view kWaited = "Port G: a write waited ";
    const size_t waitsAtFirstLoss = Occurrences(tq5_.Output(), std::string(kWaited));
    ASSERT_TRUE(WaitForFile(
        root_ / "run/tq5.out",
        [&](const std::string& out) { return Occurrences(out, std::string(kWaited)) >= waitsAtFirstLoss + 2; },
        Millis{60000}))
        << "no two more writes waited for the stalled board:\n" << tq5_.Output();
    const std::vector<std::string> stalled = LogLines();
    const auto count = [&](std::string_view part) {
      return std::count_if(stalled.begin(), stalled.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
    };
    EXPECT_EQ(count("WARN,24,5,"), 1) << "one burst, one alarm";
    EXPECT_LE(count("Port G: output lost"), 1) << "one line a burst (and one a minute)";
  }
  const size_t fedBeforeStop = portB_.Written();

  // A refused command's log line, stamped on the service's clock just
  // before the stop is asked, starts the stop's time on that clock; the
  // log's last line ends it.
  const std::string marker = "$PQRVS,XYZ,1";
  ASSERT_TRUE(portA_.Channel().SendLine(marker));
  ASSERT_TRUE(portA_.Channel().WaitLine("$PQRVR,NAK", Match::kPrefix).has_value()) << portA_.Channel().Seen();
  const auto asked = Clock::now();
  if (c.by == StallStopBy::kSigterm) {
    ASSERT_TRUE(tq5_.Signal(SIGTERM));
  } else {
    ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,PWR,OFF"));
  }
  if (c.resumeDuringStop) {
    std::this_thread::sleep_for(StallHostMs(1000));
    EXPECT_TRUE(sim_.Signal(SIGCONT));
  }
  // Waited for twice the bound: only a stop that hangs misses it. The bound
  // itself is read on the service's clock below.
  const std::optional<int> status = tq5_.WaitExit(StallHostMs(2 * c.boundServiceMs));
  const double took = std::chrono::duration<double>(Clock::now() - asked).count() * kStallClockSpeed;
  ASSERT_TRUE(status.has_value()) << "tq5 still ran " << 2 * c.boundServiceMs << " ms of its clock after the stop";
  std::cout << c.name << ": tq5 ended about " << took << " s of its clock after the stop, seen from the test\n";
  EXPECT_EQ(ExitCode(*status), 0);
  EXPECT_GT(portB_.Written(), fedBeforeStop) << "corrections stopped coming before the stop";
  portB_.Stop();

  const std::vector<std::string> log = LogLines();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Receiver Power Off");
  // The log's lines begin "hh:mm:ss: ": from the marker's line to the last
  // line, within the bound (a second more for the stamps' resolution).
  const auto secondsOfDay = [](const std::string& line) {
    int h = 0, m = 0, sec = 0;
    return std::sscanf(line.c_str(), "%2d:%2d:%2d: ", &h, &m, &sec) == 3 ? h * 3600 + m * 60 + sec : -1;
  };
  int markedAt = -1;
  int lastAt = -1;
  std::istringstream stamped(ReadDailyLog(root_.Path()));
  for (std::string line; std::getline(stamped, line);) {
    if (line.find("Bad Command on A") != std::string::npos && line.find(marker) != std::string::npos) {
      markedAt = secondsOfDay(line);
    }
    if (line.find("Receiver Power Off") != std::string::npos) lastAt = secondsOfDay(line);
  }
  ASSERT_GE(markedAt, 0) << "no log line for " << marker;
  ASSERT_GE(lastAt, 0);
  const int elapsed = (lastAt - markedAt + 86400) % 86400;
  if (c.resumeDuringStop && elapsed > 43200) {
    // The resumed board's first epochs carry times from its stall: the
    // service's time follows them back, and the log's last stamp comes
    // before the marker's. The stop is then bounded by the wait for tq5's
    // end above only.
    std::cout << c.name << ": the resumed board's held epochs set the log's clock back " << 86400 - elapsed
              << " s; the stop's time is not read from the log\n";
  } else {
    EXPECT_LE(elapsed, c.boundServiceMs / 1000 + 1) << "the stop took longer than its bound on the service's clock";
  }

  if (c.resumeDuringStop) {
    // The resumed board takes what its line held when it stalled, then the
    // stop's own sentences and no other: OUT,ALL,A,OFF, then PWR,OFF, and
    // its power goes off (the simulator notes the power file's change once
    // tq5 has written it, so it is waited for). A simulator that a loaded
    // host kept from running past PWR,OFF's answer time sees the power's
    // change before the line it has not read yet: the trace below holds
    // tq5's order of the two.
    std::vector<sim::TranscriptEntry> stop;
    std::string transcript;
    const bool poweredOff = WaitForFile(root_ / "run/board-sim.transcript", [&](const std::string& text) {
      transcript = text;
      stop = StallStopEntries(text, receivedBefore);
      return std::any_of(stop.begin(), stop.end(), [](const sim::TranscriptEntry& e) {
        return e.kind == sim::TranscriptKind::kPower && e.text == "off";
      });
    });
    EXPECT_TRUE(poweredOff) << "the resumed board's power never went off:\n" << transcript;
    std::vector<std::string> got;
    for (const sim::TranscriptEntry& e : stop) got.push_back(StallEntryText(e));
    if (got.size() == 3 && got[1] == "power off") std::swap(got[1], got[2]);
    const std::vector<std::string> expected = {"rx $PQRVS,OUT,ALL,A,OFF", "rx $PQRVS,PWR,OFF", "power off"};
    EXPECT_EQ(got, expected) << "what the resumed board got since the stall, from the stop's first sentence on:\n"
                             << transcript;
    EXPECT_EQ(ReadFileText(BoardPowerPath(root_.Path())).substr(0, 1), "0") << "the board's power is still on";
    // tq5's side, in the trace: PWR,OFF sent, the board's power switched
    // off, then the last line.
    const std::string out = tq5_.Output();
    size_t at = 0;
    for (const char* step : {"Power Off sent to GNSS on port 71 wait for ack receive", "GNSS switched OFF",
                             "Receiver Power Off"}) {
      const size_t found = out.find(step, at);
      ASSERT_NE(found, std::string::npos) << "no \"" << step << "\" after the steps before it:\n" << out;
      at = found;
    }
  }
}

// A board that resumes a second into the stop leaves the stop that second
// and its steps' own time, whatever it answers: the outputs' answer (at most
// 2 s), 1 s, PWR,OFF's answer (at most 2 s) and the 2 s after the last line.
INSTANTIATE_TEST_SUITE_P(
    Stops, Tq5StalledBoardStopTest,
    ::testing::Values(StallStopCase{"SigtermBoardHung", StallStopBy::kSigterm, 20000, true, false},
                      StallStopCase{"SigtermBoardResumes", StallStopBy::kSigterm, 10000, false, true},
                      StallStopCase{"PowerOffBoardHung", StallStopBy::kPowerOff, 40000, false, false}),
    [](const ::testing::TestParamInfo<StallStopCase>& param) { return std::string(param.param.name); });

}  // namespace
