// The day's log under bursts: bursts of 600 bad commands in one write on
// port A, one of them while task "back" lists the log, while port I refuses
// clients (one connected already, then its mode off), on the sped-up clock
// beside a board at real time. Every "Bad
// Command" line is in the log once, in the order sent, and from the first
// burst on no line carries a time before the line above it: the lines of
// every task, port I's refusals among them, are in time order.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"
#include "tests/integration/harness/StoredConfiguration.h"

namespace {

using namespace harness;
using namespace tq5test;

constexpr int kBursts = 8;
constexpr int kCommands = 600;

std::string Command(int burst, int n) { return "$PQRVS,XYZ," + std::to_string(burst) + "-" + std::to_string(n); }

// A burst's commands from `from` up to `to`, in one text.
std::string Burst(int burst, int from, int to) {
  std::string text;
  for (int n = from; n < to; ++n) text += Command(burst, n) + "\r\n";
  return text;
}

// The seconds of a log line's "hh:mm:ss: " stamp, or -1.
int StampSeconds(const std::string& line) {
  int h = 0;
  int m = 0;
  int s = 0;
  char colon = 0;
  if (line.size() < 10 || std::sscanf(line.c_str(), "%2d:%2d:%2d%c", &h, &m, &s, &colon) != 4 || colon != ':') {
    return -1;
  }
  return h * 3600 + m * 60 + s;
}

class Tq5LogOrderTest : public Tq5BoardFixture {
 protected:
  // Up to kWait: true once the day's log holds `text`.
  [[nodiscard]] bool WaitForLogLine(const std::string& text) {
    return WaitForDailyLog(root_.Path(), [&](const std::string& log) { return log.find(text) != std::string::npos; });
  }
  static std::string BadCommandLine(int burst, int n) {
    const std::string command = Command(burst, n);
    // The length counts the line's CR LF.
    return "Bad Command on A (status 24): (" + std::to_string(command.size() + 2) + ") " + command;
  }
};

TEST_F(Tq5LogOrderTest, BurstsOfBadCommandsAndPortIRefusalsKeepTheLogInTimeOrder) {
  // Port I on a free port of the host, stored before the start; model 2
  // switches its mode by command.
  network_ = Network::kHost;
  const uint16_t port = FreeTcpPort();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(StoreConfiguration(root_.Path(), [port] { return cfg::Set(cfg::TCP_settings::port, port) == CGNSSStatusOk; }));
  StartBoardAndTq5(2);
  if (HasFatalFailure()) return;
  // A position: the board's time has set the clock, which from then on only
  // runs on (its epochs come at real time, the service's clock ten times
  // faster).
  ASSERT_EQ(AskFor("$PQRVS,NME,GGA,A,ON,1", "$PQRVR,"), std::string(kAck));
  for (;;) {
    const std::optional<std::string> gga = portA_.Channel().WaitLine("$GPGGA,", Match::kPrefix);
    ASSERT_TRUE(gga.has_value()) << "no GGA with a position";
    if (SentenceFields(*gga).size() > 2 && !SentenceFields(*gga)[2].empty()) break;
  }

  UniqueFd client = ConnectWhenUp(port, tq5_);
  ASSERT_TRUE(client.Valid()) << "port I never listened at " << port;
  ASSERT_TRUE(WaitForLogLine("connect server, stream=I, port=" + std::to_string(port)));

  std::vector<UniqueFd> refused;
  for (int burst = 0; burst < kBursts; ++burst) {
    SCOPED_TRACE("burst " + std::to_string(burst));
    if (burst == kBursts - 1) {
      // The last one with port I's mode off: its refusal has a text of its
      // own. Port A's answers are not read (its line lost most of them), so
      // the mode shows by its client's end.
      ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,TCP,PAR,MOD,0"));
      ASSERT_TRUE(WaitForLogLine("disconnect server, stream=I, port=" + std::to_string(port)));
    }
    // Before the second one, a listing of the day's log keeps task "back"
    // busy (a line every 20 ms of the service's time): the burst's lines
    // wait for it, far more than its mailbox holds.
    const std::string before = burst == 1 ? "$PQRVQ,LOG\r\n" : "";
    ASSERT_TRUE(portA_.Channel().Send(before + Burst(burst, 0, kCommands / 2)));
    // A newcomer on port I, refused, while the burst's lines are written.
    refused.push_back(ConnectWhenUp(port, tq5_));
    ASSERT_TRUE(portA_.Channel().Send(Burst(burst, kCommands / 2, kCommands)));
    ASSERT_TRUE(WaitForLogLine(BadCommandLine(burst, kCommands - 1))) << "the burst's last line never came";
  }
  ASSERT_TRUE(WaitForLogLine("ERROR: TCP/IP mode disabled"));

  const std::vector<std::string> lines = TextLines(ReadDailyLog(root_.Path()));
  size_t expected = 0;  // the next line of the bursts, burst * kCommands + n
  bool inBursts = false;
  int lastStamp = -1;
  for (const std::string& line : lines) {
    if (line.find("Bad Command on A") != std::string::npos) {
      const int burst = static_cast<int>(expected / kCommands);
      const int n = static_cast<int>(expected % kCommands);
      ASSERT_LT(expected, size_t{kBursts * kCommands}) << "a line too many: " << line;
      ASSERT_EQ(line.substr(10), BadCommandLine(burst, n)) << "a line missing, twice or out of order";
      ++expected;
      inBursts = true;
    }
    if (!inBursts) continue;
    const int stamp = StampSeconds(line);
    ASSERT_GE(stamp, 0) << "no stamp: " << line;
    // A drop of half a day or more is midnight.
    if (lastStamp >= 0 && lastStamp - stamp < 43200) {
      ASSERT_GE(stamp, lastStamp) << "the log's time runs back at: " << line;
    }
    lastStamp = stamp;
  }
  EXPECT_EQ(expected, size_t{kBursts * kCommands}) << "lines missing";
  EXPECT_GE(CountLinesWith(ReadDailyLog(root_.Path()), "ERROR: limited to only one client"), 1u);
}

}  // namespace
