// Port I of a running tq5 on model 2: the TCP server on 127.0.0.1 at the
// stored TCP port, its greeting and the login of secure mode, which also
// holds back a client's corrections until the client has logged in.
#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/ConfigKeys.h"
#include "net/ServerLog.h"
#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Captures.h"
#include "tests/integration/harness/Harness.h"
#include "tests/integration/harness/StoredConfiguration.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace harness;

// Reads what `fd` holds until its peer closes it (true), `timeout` ends or
// what it holds has `until` (when not empty; false both).
bool ClosedWithin(int fd, Millis timeout, std::string* received = nullptr, std::string_view until = {}) {
  std::string kept;
  if (received == nullptr) received = &kept;
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<Millis>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
    received->append(buffer, static_cast<size_t>(n));
    if (!until.empty() && received->find(until) != std::string::npos) return false;
  }
}

// Model 2 and the TCP port in the stored configuration of a fresh root.
::testing::AssertionResult PreparePortIRoot(const fs::path& root, uint16_t tcpPort) {
  std::error_code error;
  fs::create_directories(root / "device", error);
  if (!WriteFileText(root / "device/model", "2\n")) return ::testing::AssertionFailure() << "model file";
  return StoreConfiguration(root, [tcpPort] { return cfg::Set(cfg::TCP_settings::port, tcpPort) == CGNSSStatusOk; });
}

class Tq5PortITest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      std::cout << "---- tq5 output\n" << tq5_.Output() << "---- port I lines\n" << client_.Seen()
                << "---- port A lines\n" << portA_.Channel().Seen() << "---- log\n"
                << ReadDailyLog(root_.Path());
    }
  }

  std::string AskOnA(std::string_view line) { return AskWhenUp(portA_.Channel(), line, tq5_); }

  // Starts the simulator and tq5 on a root with port I at `port`, sets
  // secure mode from port A and connects the client.
  // `clockSpeed`: the service clock's speed (1: real time).
  void StartSecureAndConnect(uint16_t port, int clockSpeed = 1) {
    StartOpen(port, clockSpeed);
    if (HasFatalFailure()) return;
    EXPECT_EQ(AskOnA("$PQRVS,TCP,PAR,MOD,1"), "$PQRVR,ACK*32");
    UniqueFd fd = ConnectWhenUp(port, tq5_);
    ASSERT_TRUE(fd.Valid());
    client_.Adopt(std::move(fd));
  }

  // Starts the simulator and tq5 in open mode (the default) with port I at
  // `port`; `clockSpeed` as above.
  void StartOpen(uint16_t port, int clockSpeed = 1) {
    ASSERT_TRUE(PreparePortIRoot(root_.Path(), port));
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
    ASSERT_TRUE(portA_.Create(root_ / "dev/GPS5"));
    std::vector<std::string> args{"--root", root_.Path().string()};
    if (clockSpeed != 1) args.insert(args.end(), {"--clock-speed", std::to_string(clockSpeed)});
    ASSERT_TRUE(harness::StartReceiver(tq5_, OSTREL_TQ5, args, root_ / "run/tq5.out", harness::Network::kHost));
  }

  // Turns tq5's trace on (its lines go to tq5's output) and waits until it is.
  void TraceOn() { ASSERT_TRUE(tq5test::TraceOnAndWait(portA_.Channel(), tq5_, root_.Path())); }

  // A wrong login as the server's trace gives it, on the service's clock:
  // when it failed and how long its answer was held.
  struct WrongLogin {
    int64_t atMs = 0;
    int64_t delayMs = 0;
  };
  // The wrong logins traced so far, in order.
  std::vector<WrongLogin> WrongLogins() const {
    std::vector<WrongLogin> logins;
    constexpr std::string_view kLine = "Wrong login on the server at ";
    const std::string out = tq5_.Output();
    for (size_t at = out.find(kLine); at != std::string::npos; at = out.find(kLine, at + 1)) {
      long long when = 0;
      long long delay = 0;
      if (std::sscanf(out.c_str() + at + kLine.size(), "%lld ms: answered in %lld ms", &when, &delay) == 2) {
        logins.push_back({when, delay});
      }
    }
    return logins;
  }
  // Up to kWait: the wrong logins traced once there are `count` (the trace
  // line comes before the answer, but through tq5's output file).
  std::vector<WrongLogin> WaitWrongLogins(size_t count) const {
    std::vector<WrongLogin> logins;
    EXPECT_TRUE(testsupport::WaitUntil([&] { return (logins = WrongLogins()).size() >= count; }, kWait))
        << "wrong logins traced: " << logins.size() << " of " << count;
    return logins;
  }

  TempRoot root_;
  Process sim_;
  Process tq5_;
  PseudoTerminal portA_;
  LineChannel client_;
};

// The delay of the `index`th wrong login in a row (from 0) on the service's
// clock: 1 s, doubling up to 30 s.
int64_t LoginDelayMs(size_t index) { return index >= 5 ? 30000 : int64_t{1000} << index; }

TEST_F(Tq5PortITest, SecureModeGreetsAndAnswersOnlyAfterTheLogin) {
  const uint16_t port = FreeTcpPort();
  StartSecureAndConnect(port);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(client_.WaitLine("Welcome!").has_value());
  EXPECT_TRUE(client_.WaitLine("You are connected to the Corvane Vardine500 (SN:", Match::kPrefix).has_value());
  EXPECT_TRUE(client_.WaitLine("Please send the command $PQRVS,TCP,UID,<login>,<password> to enter the login "
                               "and the password.")
                  .has_value());

  ASSERT_TRUE(client_.SendLine("$PQRVQ,RID"));
  EXPECT_FALSE(client_.ReadLine(Millis{1000}).has_value());
  ASSERT_TRUE(client_.SendLine("$PQRVS,TCP,UID,iekdzpc,wrongpass"));
  EXPECT_EQ(client_.ReadLine().value_or(""), "$PQRVR,ACK*32");
  EXPECT_EQ(client_.ReadLine().value_or(""), "$PQRVR,TCP,FAIL*12");
  ASSERT_TRUE(client_.SendLine("$PQRVS,TCP,UID,iekdzpc,quillmor"));
  EXPECT_EQ(client_.ReadLine().value_or(""), "$PQRVR,ACK*32");
  EXPECT_EQ(client_.ReadLine().value_or(""), "$PQRVR,TCP,OK*14");
  ASSERT_TRUE(client_.SendLine("$PQRVQ,RID"));
  EXPECT_TRUE(client_.WaitLine("$PQRVR,RID,VD,", Match::kPrefix).has_value());

  // The password shows masked on port A; a mode change there logs the client out.
  EXPECT_TRUE(LineMatches(AskOnA("$PQRVQ,TCP"), "$PQRVR,TCP,MOD=1,LGN=iekdzpc,PWD=########,ADD=127.0.0.1,PRT=" +
                                                    std::to_string(port) + "*",
                          Match::kPrefix));
  // The mode holds from the ACK on; the server's write task says so once
  // more when the change's mail reaches it. (The first change may have come
  // before the server was open: only its mode was set, with no report.)
  constexpr std::string_view kSecureMode = "TCP Mode Secure on stream I";
  const auto reports = [kSecureMode](const std::string& text) {
    size_t count = 0;
    for (size_t at = text.find(kSecureMode); at != std::string::npos; at = text.find(kSecureMode, at + 1)) ++count;
    return count;
  };
  const size_t before = reports(ReadFileText(root_ / "run/tq5.out"));
  EXPECT_EQ(AskOnA("$PQRVS,TCP,PAR,MOD,1"), "$PQRVR,ACK*32");
  EXPECT_TRUE(WaitForFile(
      root_ / "run/tq5.out", [&](const std::string& text) { return reports(text) > before; }, Millis{10000}));
  ASSERT_TRUE(client_.SendLine("$PQRVQ,RID"));
  EXPECT_FALSE(client_.ReadLine(Millis{1000}).has_value());

  ASSERT_TRUE(tq5_.Signal(SIGTERM));
  ASSERT_TRUE(tq5_.WaitExit(Millis{30000}).has_value());
  const std::string log = ReadDailyLog(root_.Path());
  EXPECT_EQ(log.find("Port I: not available"), std::string::npos);
  EXPECT_EQ(log.find("quillmor"), std::string::npos);
  EXPECT_EQ(log.find("wrongpass"), std::string::npos);
}

// In secure mode a client's corrections go nowhere before its login: the
// gate drops them ahead of the framers, so they neither reach the tracker nor
// the board. After the login they reach the board byte for byte. The frames
// pass the way to the board in order, so a frame of the first batch that got
// through would stand before the second batch in the board's file.
TEST_F(Tq5PortITest, SecureModeKeepsCorrectionsFromTheBoardUntilTheLogin) {
  StartSecureAndConnect(FreeTcpPort());
  if (HasFatalFailure()) return;
  ASSERT_TRUE(client_.WaitLine("Please send the command", Match::kPrefix).has_value());

  const std::vector<std::string> frames = Rtcm3Frames(Capture("rtcm3/legacy-gps-glo.rtcm3"));
  ASSERT_GE(frames.size(), 200u);
  std::string before, after;
  for (size_t i = 0; i < 100; ++i) before += frames[i];
  for (size_t i = 100; i < 200; ++i) after += frames[i];
  ASSERT_TRUE(client_.Send(before));
  // The binary bytes leave an unfinished line in the gate: a line end first.
  ASSERT_TRUE(client_.SendLine(""));
  ASSERT_TRUE(client_.SendLine("$PQRVS,TCP,UID,iekdzpc,quillmor"));
  EXPECT_EQ(client_.ReadLine().value_or(""), "$PQRVR,ACK*32");
  EXPECT_EQ(client_.ReadLine().value_or(""), "$PQRVR,TCP,OK*14");
  ASSERT_TRUE(client_.Send(after));
  const fs::path board = root_ / "run/board-sim.corrections";
  EXPECT_TRUE(WaitForFile(board, [&](const std::string& text) { return text.size() >= after.size(); },
                          Millis{30000}));
  EXPECT_TRUE(ReadFileText(board) == after) << ReadFileText(board).size() << " bytes on the board";
}

// With the service clock ten times faster: a client that talks but never
// logs in holds port I for 300 s of service time (30 s here) after it
// connected, not longer; a client refused meanwhile gets no greeting.
// Another client tries every second of service time, so that the one let
// in shows when the hold ended. The bounds hold on a loaded machine: a try
// refused began before the server's 30 s had passed (it was judged no
// sooner than it began, and its client had been accepted before the
// greeting came: a hold of 307 s refuses the tries of the 0.7 s after
// them), and the one let in was greeted after them (the server accepted
// its client no sooner than the connect). How soon after them it was let
// in depends on the machine and is only printed.
TEST_F(Tq5PortITest, AClientThatTalksButNeverLogsInIsReplaced300SecondsAfterItConnected) {
  const uint16_t port = FreeTcpPort();
  StartOpen(port, 10);
  if (HasFatalFailure()) return;
  EXPECT_EQ(AskOnA("$PQRVS,TCP,PAR,MOD,1"), "$PQRVR,ACK*32");
  const auto connecting = std::chrono::steady_clock::now();
  UniqueFd fd = ConnectWhenUp(port, tq5_);
  ASSERT_TRUE(fd.Valid());
  client_.Adopt(std::move(fd));
  ASSERT_TRUE(client_.WaitLine("Please send the command", Match::kPrefix).has_value());
  const auto greeted = std::chrono::steady_clock::now();
  ASSERT_TRUE(client_.SendLine("$PQRVS,TCP,UID,iekdzpc,wrongpass"));
  EXPECT_EQ(client_.ReadLine().value_or(""), "$PQRVR,ACK*32");
  EXPECT_EQ(client_.ReadLine().value_or(""), "$PQRVR,TCP,FAIL*12");
  // A line every 20 s of service time, a try every second, until one gets
  // in (the 60 s bound the test, not the server).
  auto lastRefused = greeted;
  auto admitted = greeted;
  bool refused = false;
  bool replaced = false;
  std::string greeting;
  auto nextLine = greeted;
  for (auto next = greeted; !replaced && std::chrono::steady_clock::now() - greeted < std::chrono::seconds(60);
       next += Millis{100}) {
    if (std::chrono::steady_clock::now() >= nextLine) {
      ASSERT_TRUE(client_.SendLine("$PQRVQ,RID"));
      nextLine += Millis{2000};
    }
    std::this_thread::sleep_until(next);
    const auto trying = std::chrono::steady_clock::now();
    UniqueFd other = ConnectWhenUp(port, tq5_);
    ASSERT_TRUE(other.Valid());
    greeting.clear();
    constexpr std::string_view kWelcome = "Please send the command";
    if (ClosedWithin(other.Get(), Millis{2000}, &greeting, kWelcome)) {
      EXPECT_EQ(greeting, "") << "a refused client is not greeted";
      refused = true;
      lastRefused = trying;
      continue;
    }
    ASSERT_NE(greeting.find(kWelcome), std::string::npos) << "neither refused nor greeted within 2 s: " << greeting;
    admitted = std::chrono::steady_clock::now();  // greeted: it was let in before
    replaced = true;
  }
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(refused);
  const auto ms = [](auto d) { return std::chrono::duration_cast<Millis>(d).count(); };
  std::cout << "last refused " << ms(lastRefused - greeted) << " ms after the greeting, let in within "
            << ms(admitted - connecting) << " ms of the connect, " << ms(admitted - greeted)
            << " ms of the greeting (x10)\n";
  EXPECT_LT(ms(lastRefused - greeted), 30100) << "refused after the 300 s";
  EXPECT_GE(ms(admitted - connecting), 29900) << "let in before the 300 s";
  EXPECT_TRUE(client_.ReadLine(Millis{3000}) == std::nullopt);
  // The lines reach the day's log through its writer, a while after the
  // server wrote them.
  for (const char* line : {"WARNING !!! Last client connected from too long time", "ERROR: limited to only one client"}) {
    EXPECT_TRUE(WaitForDailyLog(root_.Path(), [&](const std::string& log) { return log.find(line) != std::string::npos; }))
        << "no \"" << line << "\" in the day's log:\n" << ReadDailyLog(root_.Path());
  }
}

// Ten minutes of service time at ten times the speed.
constexpr auto kTenServiceMinutes = std::chrono::seconds(60);

// The lines of a text, without their line ends.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The lines of a day's log text that are port I's (each with a line end):
// its connections, refusals and counts ("stream=I"), its other lines ("Port
// I", "port I") and the refusals of its lines ("on I "). The others (a board
// that a loaded machine starves and the supervision restarts, say) are no
// cost of port I's clients.
std::string PortILines(const std::string& text) {
  std::string kept;
  for (const std::string& line : SplitLines(text)) {
    for (const std::string_view mark : {"stream=I", "Port I", "port I", " on I "}) {
      if (line.find(mark) != std::string::npos) {
        kept += line + "\n";
        break;
      }
    }
  }
  return kept;
}

// How many connections of port I a day's log text accounts for: each
// written in full ("connect server, stream=I, ..." alone) or counted
// ("... (connections not logged: <n> from ...").
size_t ConnectionsAccounted(const std::string& text) {
  constexpr std::string_view kCounted = "(connections not logged: ";
  size_t connections = 0;
  for (const std::string& line : SplitLines(text)) {
    // "hh:mm:ss: " first.
    if (line.size() < 10 || line.compare(10, 24, "connect server, stream=I") != 0) continue;
    const size_t counted = line.find(kCounted);
    connections += counted == std::string::npos ? 1 : std::strtoul(line.c_str() + counted + kCounted.size(), nullptr, 10);
  }
  return connections;
}

// Mode 2: a normal session's connect and disconnect are written; a client
// that then connects, reads the greeting and closes without end, for ten
// minutes of service time, adds a few lines to the day's log (its printed
// lines too): the first connections in full, then a count a minute.
TEST_F(Tq5PortITest, AClientThatConnectsAndClosesWithoutEndAddsAFewLogLines) {
  const uint16_t port = FreeTcpPort();
  ASSERT_TRUE(PreparePortIRoot(root_.Path(), port));
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  ASSERT_TRUE(portA_.Create(root_ / "dev/GPS5"));
  ASSERT_TRUE(harness::StartReceiver(tq5_, OSTREL_TQ5, {"--root", root_.Path().string(), "--clock-speed", "10"}, root_ / "run/tq5.out", harness::Network::kHost));
  {
    UniqueFd fd = ConnectWhenUp(port, tq5_);
    ASSERT_TRUE(fd.Valid());
    client_.Adopt(std::move(fd));
    ASSERT_TRUE(client_.WaitLine("You are connected to the Corvane", Match::kPrefix).has_value());
    client_.Close();
  }
  const std::string session = "server, stream=I, port=" + std::to_string(port) + ", IP=127.0.0.1";
  EXPECT_TRUE(WaitForDailyLog(root_.Path(), [&](const std::string& log) {
    return log.find("disconnect " + session) != std::string::npos;
  }));
  EXPECT_NE(ReadDailyLog(root_.Path()).find("connect " + session), std::string::npos);

  const std::string before = ReadDailyLog(root_.Path());
  const size_t printedBefore = Occurrences(tq5_.Output(), "OnStreamConnect: ");
  const auto begun = std::chrono::steady_clock::now();
  size_t connections = 0;
  size_t refused = 0;
  // At most one connection every 5 ms (2 per second of service time is a
  // storm already): unpaced, the loop and tq5 take a core for the minute.
  constexpr auto kPace = std::chrono::milliseconds(5);
  for (auto next = begun; std::chrono::steady_clock::now() - begun < kTenServiceMinutes; next += kPace) {
    std::this_thread::sleep_until(next);
    UniqueFd fd = ConnectWhenUp(port, tq5_);
    ASSERT_TRUE(fd.Valid());
    LineChannel storm;
    storm.Adopt(std::move(fd));
    // Closed without a greeting: the server had not yet seen the last one go.
    if (storm.WaitLine("Welcome!").has_value()) {
      ++connections;
    } else {
      ++refused;
    }
  }
  // The count of the last minute goes out within a minute of service time:
  // every connection that was greeted is written or counted once the counts
  // have gone out, whenever the last one went out before the storm's end.
  const size_t beforeLength = before.size();
  EXPECT_TRUE(WaitForDailyLog(
      root_.Path(),
      [&](const std::string& text) {
        return text.size() >= beforeLength && ConnectionsAccounted(text.substr(beforeLength)) >= connections;
      },
      Millis{30000}))
      << ConnectionsAccounted(ReadDailyLog(root_.Path()).substr(beforeLength)) << " of " << connections
      << " connections in the log";
  const std::string log = ReadDailyLog(root_.Path());
  ASSERT_GE(log.size(), before.size());
  const std::string added = PortILines(log.substr(before.size()));
  std::cout << connections << " connections (" << refused << " refused), " << CountNewlines(added)
            << " lines of port I:\n" << added << "the log's lines meanwhile:\n" << log.substr(before.size());
  EXPECT_GE(connections, 100u);
  EXPECT_LE(CountNewlines(added), 30u);
  EXPECT_GE(Occurrences(added, "(connections not logged: "), 5u) << "a count a minute";
  EXPECT_LE(Occurrences(tq5_.Output(), "OnStreamConnect: ") - printedBefore, 10u);
}

// Mode 1: a client that sends wrong logins without end, three a connection,
// for ten minutes of service time: each is answered "$PQRVR,ACK" then
// "$PQRVR,TCP,FAIL", later each time (the delay doubles up to 30 s from its
// address, across its connections), and the connection stays open; the
// day's log grows by little. A right login then still works.
TEST_F(Tq5PortITest, WrongLoginsAreAnsweredLaterEachTimeAndARightOneStillWorks) {
  const uint16_t port = FreeTcpPort();
  StartSecureAndConnect(port, 10);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(client_.WaitLine("Please send the command", Match::kPrefix).has_value());
  TraceOn();
  const std::string before = ReadDailyLog(root_.Path());
  const auto begun = std::chrono::steady_clock::now();
  size_t answers = 0;
  int64_t slowest = 0;
  while (std::chrono::steady_clock::now() - begun < kTenServiceMinutes) {
    for (int i = 0; i < 3 && std::chrono::steady_clock::now() - begun < kTenServiceMinutes; ++i) {
      const auto sent = std::chrono::steady_clock::now();
      ASSERT_TRUE(client_.SendLine("$PQRVS,TCP,UID,iekdzpc,guess" + std::to_string(answers)));
      // The longest delay is 30 s of service time, 3 s here.
      EXPECT_EQ(client_.ReadLine(Millis{8000}).value_or("<none>"), "$PQRVR,ACK*32") << "guess " << answers;
      EXPECT_EQ(client_.ReadLine(Millis{1000}).value_or("<none>"), "$PQRVR,TCP,FAIL*12") << "guess " << answers;
      const int64_t took =
          std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - sent).count();
      ++answers;
      // From the sixth failure in a row on: 30 s of service time. The guess
      // was read no sooner than it was sent, and its answer held the whole
      // delay after that: a bound that no load breaks.
      if (answers >= 6) {
        EXPECT_GE(took, 2900) << "guess " << answers;
      }
      slowest = std::max(slowest, took);
      if (HasFailure()) return;
    }
    // A new connection: the delay goes on from the same address.
    client_.Close();
    UniqueFd fd = ConnectWhenUp(port, tq5_);
    ASSERT_TRUE(fd.Valid());
    client_.Adopt(std::move(fd));
    ASSERT_TRUE(client_.WaitLine("Please send the command", Match::kPrefix).has_value());
  }
  const std::string log = ReadDailyLog(root_.Path());
  ASSERT_GE(log.size(), before.size());
  const std::string added = PortILines(log.substr(before.size()));
  std::cout << answers << " wrong logins answered, the slowest after " << slowest << " ms; "
            << CountNewlines(added) << " lines of port I:\n" << added;
  EXPECT_GE(answers, 10u);
  EXPECT_LE(answers, 60u);
  EXPECT_LE(CountNewlines(added), 30u);
  // On the service's clock: each delay doubles up to 30 s, across the
  // connections, and the next guess was read only once it had passed.
  const std::vector<WrongLogin> traced = WaitWrongLogins(answers);
  ASSERT_EQ(traced.size(), answers);
  for (size_t i = 0; i < traced.size(); ++i) {
    EXPECT_EQ(traced[i].delayMs, LoginDelayMs(i)) << "wrong login " << i;
    if (i > 0) {
      EXPECT_GE(traced[i].atMs - traced[i - 1].atMs, traced[i - 1].delayMs) << "wrong login " << i;
    }
  }
  // The right login: answered once the last failure's delay has passed.
  ASSERT_TRUE(client_.SendLine("$PQRVS,TCP,UID,iekdzpc,quillmor"));
  EXPECT_EQ(client_.ReadLine(Millis{8000}).value_or(""), "$PQRVR,ACK*32");
  EXPECT_EQ(client_.ReadLine().value_or(""), "$PQRVR,TCP,OK*14");
  ASSERT_TRUE(client_.SendLine("$PQRVQ,RID"));
  EXPECT_TRUE(client_.WaitLine("$PQRVR,RID,VD,", Match::kPrefix).has_value());
  // Forgotten at the right login: a wrong one now is answered within the first delay.
  client_.Close();
  UniqueFd fd = ConnectWhenUp(port, tq5_);
  ASSERT_TRUE(fd.Valid());
  client_.Adopt(std::move(fd));
  ASSERT_TRUE(client_.WaitLine("Please send the command", Match::kPrefix).has_value());
  ASSERT_TRUE(client_.SendLine("$PQRVS,TCP,UID,iekdzpc,wrongpass"));
  EXPECT_EQ(client_.ReadLine().value_or(""), "$PQRVR,ACK*32");
  EXPECT_EQ(client_.ReadLine().value_or(""), "$PQRVR,TCP,FAIL*12");
  const std::vector<WrongLogin> after = WaitWrongLogins(answers + 1);
  ASSERT_EQ(after.size(), answers + 1);
  EXPECT_EQ(after.back().delayMs, LoginDelayMs(0)) << "the failures were not forgotten at the right login";
}

// Connects to 127.0.0.1:port from the loopback address `source` (a
// hard-closing socket when `reset`: its close resets the connection) and
// waits for the greeting's line `greeting` (the secure one's last line
// unless told); a connection refused because the server had not yet seen
// the last one go is tried again.
bool ConnectFrom(const char* source, uint16_t port, LineChannel* channel, bool reset = false,
                 std::string_view greeting = "Please send the command") {
  for (int tries = 0; tries < 50; ++tries) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source, &from.sin_addr) != 1) return false;
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) return false;
    if (reset) {
      const linger hard{1, 0};
      ::setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return false;
    channel->Adopt(std::move(fd));
    if (channel->WaitLine(greeting, Match::kPrefix).has_value()) return true;
    channel->Close();
  }
  return false;
}

// A wrong login's answer, the text's two lines: the time it took.
int64_t AnsweredWrongLoginAfterMs(LineChannel& channel, const std::string& guess) {
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_TRUE(channel.SendLine("$PQRVS,TCP,UID,iekdzpc," + guess));
  EXPECT_EQ(channel.ReadLine(Millis{8000}).value_or("<none>"), "$PQRVR,ACK*32") << guess;
  EXPECT_EQ(channel.ReadLine(Millis{1000}).value_or("<none>"), "$PQRVR,TCP,FAIL*12") << guess;
  return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - sent).count();
}

// A client held after a wrong login that resets its connection frees the
// port at once, but the next client, from another address, is read only
// once that delay has passed: hanging up buys no faster guess. A right login
// then still works.
TEST_F(Tq5PortITest, AClientThatHangsUpWhileHeldLetsNoOtherAddressGuessBeforeItsTime) {
  const uint16_t port = FreeTcpPort();
  StartSecureAndConnect(port, 10);
  if (HasFatalFailure()) return;
  TraceOn();
  client_.Close();
  LineChannel first;
  ASSERT_TRUE(ConnectFrom("127.0.0.1", port, &first, true));
  // 1 s, 2 s and 4 s of service time.
  for (int i = 0; i < 3; ++i) AnsweredWrongLoginAfterMs(first, "guess" + std::to_string(i));
  // The fourth and the fifth in one packet: the fifth is read with the
  // fourth and waits 16 s of service time from the fourth's answer on.
  ASSERT_TRUE(first.Send("$PQRVS,TCP,UID,iekdzpc,guess3\r\n$PQRVS,TCP,UID,iekdzpc,guess4\r\n"));
  EXPECT_EQ(first.ReadLine(Millis{8000}).value_or("<none>"), "$PQRVR,ACK*32");
  EXPECT_EQ(first.ReadLine(Millis{1000}).value_or("<none>"), "$PQRVR,TCP,FAIL*12");
  first.Close();  // a reset: the server sees it while it holds the client

  LineChannel second;
  ASSERT_TRUE(ConnectFrom("127.0.0.2", port, &second));
  AnsweredWrongLoginAfterMs(second, "other");
  // On the service's clock: the new address's guess failed no sooner than
  // the fifth guess's 16 s after that one failed.
  const std::vector<WrongLogin> traced = WaitWrongLogins(6);
  ASSERT_EQ(traced.size(), 6u);
  EXPECT_EQ(traced[4].delayMs, LoginDelayMs(4));
  EXPECT_GE(traced[5].atMs - traced[4].atMs, traced[4].delayMs)
      << "the new address was read before the fifth guess's 16 s";
  ASSERT_TRUE(second.SendLine("$PQRVS,TCP,UID,iekdzpc,quillmor"));
  EXPECT_EQ(second.ReadLine(Millis{8000}).value_or(""), "$PQRVR,ACK*32");
  EXPECT_EQ(second.ReadLine().value_or(""), "$PQRVR,TCP,OK*14");
}

// Wrong logins from several addresses share one count: a client with many
// addresses waits longer each time as one with one address does (1 s, 2 s,
// 4 s, 8 s, 16 s of service time). The service clock runs five times
// faster. The service's own figures show each delay, so that a doubling
// that did not happen, or one too many, shows at every step; each answer
// came no sooner than its delay.
TEST_F(Tq5PortITest, WrongLoginsFromManyAddressesShareOneDelay) {
  const uint16_t port = FreeTcpPort();
  StartSecureAndConnect(port, 5);
  if (HasFatalFailure()) return;
  TraceOn();
  client_.Close();
  std::vector<int64_t> took;
  for (int i = 0; i < 5; ++i) {
    LineChannel guesser;
    const std::string address = "127.0.1." + std::to_string(1 + i);
    ASSERT_TRUE(ConnectFrom(address.c_str(), port, &guesser)) << address;
    took.push_back(AnsweredWrongLoginAfterMs(guesser, "more" + std::to_string(i)));
  }
  std::cout << "the addresses answered after";
  for (const int64_t ms : took) std::cout << ' ' << ms << " ms";
  std::cout << '\n';
  // 200, 400, 800, 1600 and 3200 ms here: each no sooner than its delay
  // (less a twentieth for the clocks' steps). What the machine adds comes
  // on top, so only the service's figures bound a delay from above.
  for (size_t i = 0; i < took.size(); ++i) {
    const int64_t delay = LoginDelayMs(i) / 5;
    EXPECT_GE(took[i], delay - delay / 20) << "guess " << i << ": a doubling missed";
  }
  const std::vector<WrongLogin> traced = WaitWrongLogins(took.size());
  ASSERT_EQ(traced.size(), took.size());
  for (size_t i = 0; i < traced.size(); ++i) {
    EXPECT_EQ(traced[i].delayMs, LoginDelayMs(i)) << "guess " << i;
  }
}

// Guessing from 32 addresses, one wrong login a connection, each waiting for
// its answer, for 120 s of service time: the port answers a handful (the
// delays double for the port as a whole), the count of the connections not
// logged says how many addresses they came from, and a right login is then
// still taken within the longest delay.
TEST_F(Tq5PortITest, GuessingFromManyAddressesGetsFewAnswersAndARightLoginStillWorks) {
  const uint16_t port = FreeTcpPort();
  StartSecureAndConnect(port, 10);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(client_.WaitLine("Please send the command", Match::kPrefix).has_value());
  TraceOn();
  client_.Close();
  size_t guesses = 0;
  size_t answers = 0;
  // 120 s of service time from the first wrong login to the last, told by
  // the server's trace; 12 s here unless the machine holds the guesses up,
  // which makes fewer of them, never more.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const auto serviceSpanMs = [this] {
    const std::vector<WrongLogin> traced = WrongLogins();
    return traced.empty() ? int64_t{0} : traced.back().atMs - traced.front().atMs;
  };
  while (serviceSpanMs() < 120000) {
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp)
        << "after 60 s: " << guesses << " guesses, " << answers << " answered, "
        << serviceSpanMs() << " ms of service time";
    LineChannel guesser;
    const std::string address = "127.0.0." + std::to_string(2 + guesses % 32);
    ASSERT_TRUE(ConnectFrom(address.c_str(), port, &guesser)) << address;
    ASSERT_TRUE(guesser.SendLine("$PQRVS,TCP,UID,iekdzpc,guess" + std::to_string(guesses)));
    ++guesses;
    // The longest delay is 30 s of service time.
    if (guesser.ReadLine(Millis{8000}).value_or("") != "$PQRVR,ACK*32") continue;
    if (guesser.ReadLine(Millis{1000}).value_or("") == "$PQRVR,TCP,FAIL*12") ++answers;
  }
  std::cout << guesses << " guesses from " << std::min<size_t>(guesses, 32) << " addresses, " << answers
            << " answered\n";
  EXPECT_GE(answers, 3u);
  EXPECT_LE(answers, 12u);
  // The delays doubled for the port as a whole, whatever the address.
  const std::vector<WrongLogin> traced = WrongLogins();
  for (size_t i = 0; i < traced.size(); ++i) EXPECT_EQ(traced[i].delayMs, LoginDelayMs(i)) << "wrong login " << i;

  LineChannel right;
  ASSERT_TRUE(ConnectFrom("127.0.0.2", port, &right));
  ASSERT_TRUE(right.SendLine("$PQRVS,TCP,UID,iekdzpc,quillmor"));
  EXPECT_EQ(right.ReadLine(Millis{8000}).value_or(""), "$PQRVR,ACK*32");
  EXPECT_EQ(right.ReadLine().value_or(""), "$PQRVR,TCP,OK*14");
  ASSERT_TRUE(right.SendLine("$PQRVQ,RID"));
  EXPECT_TRUE(right.WaitLine("$PQRVR,RID,VD,", Match::kPrefix).has_value());

  // Each connection came from an address of its own: every count says so.
  const std::string log = ReadDailyLog(root_.Path());
  size_t counts = 0;
  for (size_t at = log.find("(connections not logged: "); at != std::string::npos;
       at = log.find("(connections not logged: ", at + 1)) {
    const std::string line = log.substr(at, log.find('\n', at) - at);
    unsigned connections = 0;
    unsigned addresses = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "(connections not logged: %u from %u address", &connections, &addresses), 2)
        << line;
    EXPECT_EQ(addresses, connections) << line;
    ++counts;
  }
  EXPECT_GE(counts, 1u) << log;
}

// A configuration listing asked `count` times in one write.
std::string ParQueries(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += "$PQRVQ,PAR\r\n";
  return bytes;
}

// A client that connects, sends `bytes` in one write, reads nothing and
// closes `after` later.
::testing::AssertionResult SendAndLeave(uint16_t port, Process& tq5, const std::string& bytes, Millis after) {
  UniqueFd fd = ConnectWhenUp(port, tq5);
  if (!fd.Valid()) return ::testing::AssertionFailure() << "no connection";
  if (::send(fd.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    return ::testing::AssertionFailure() << "send";
  }
  std::this_thread::sleep_for(after);
  return ::testing::AssertionSuccess();
}

// Connects until the server greets (a connection refused because the server
// has not yet seen the last client go is tried again) and asks for the
// receiver's identity: true when its answer came before `deadline`.
bool IdentityAnsweredBefore(uint16_t port, Process& tq5, std::chrono::steady_clock::time_point deadline) {
  const auto left = [deadline] {
    return std::max(Millis{1}, std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now()));
  };
  while (std::chrono::steady_clock::now() < deadline) {
    UniqueFd fd = ConnectWhenUp(port, tq5);
    if (!fd.Valid()) return false;
    LineChannel channel;
    channel.Adopt(std::move(fd));
    if (!channel.WaitLine("Welcome!", Match::kExact, left()).has_value()) continue;
    if (!channel.SendLine("$PQRVQ,RID")) return false;
    return channel.WaitLine("$PQRVR,RID,VD,", Match::kPrefix, left()).has_value();
  }
  return false;
}

// Three clients that each queue forty listings and leave 0.3 s later hold
// port I no longer than it takes to see them go: a new client is answered
// within 20 s, a bound with room for a loaded machine, where one that waited
// behind the listings of the clients gone (a few seconds each) would wait
// minutes.
TEST_F(Tq5PortITest, ClientsThatLeaveWithListingsQueuedKeepNobodyOut) {
  const uint16_t port = FreeTcpPort();
  StartOpen(port);
  if (HasFatalFailure()) return;
  ASSERT_EQ(AskOnA("$PQRVQ,RID").rfind("$PQRVR,RID,VD,", 0), 0u);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(SendAndLeave(port, tq5_, ParQueries(40), Millis{300}));
  const auto left = std::chrono::steady_clock::now();
  EXPECT_TRUE(IdentityAnsweredBefore(port, tq5_, left + std::chrono::seconds(20)));
  std::cout << "answered after "
            << std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - left).count() << " ms\n";
}

// Ten minutes of service time of a client that comes back every 3 s, queues
// forty listings and leaves 0.3 s later: the day's log grows by a few lines,
// another client is still answered at once, and the quit ends tq5 promptly.
TEST_F(Tq5PortITest, AClientThatKeepsLeavingWithListingsQueuedCostsFewLinesAndNoQuit) {
  const uint16_t port = FreeTcpPort();
  StartOpen(port, 10);
  if (HasFatalFailure()) return;
  // A normal session first: its disconnect line follows the start's lines.
  ASSERT_TRUE(IdentityAnsweredBefore(port, tq5_, std::chrono::steady_clock::now() + kWait));
  const std::string session = "disconnect server, stream=I, port=" + std::to_string(port);
  ASSERT_TRUE(WaitForDailyLog(root_.Path(), [&](const std::string& log) {
    return log.find(session) != std::string::npos;
  }));
  const std::string before = ReadDailyLog(root_.Path());
  const std::string queries = ParQueries(40);
  const auto begun = std::chrono::steady_clock::now();
  size_t visits = 0;
  // 3 s and 0.3 s of service time.
  for (auto next = begun; std::chrono::steady_clock::now() - begun < kTenServiceMinutes; next += Millis{300}) {
    std::this_thread::sleep_until(next);
    ASSERT_TRUE(SendAndLeave(port, tq5_, queries, Millis{30}));
    ++visits;
  }
  EXPECT_TRUE(IdentityAnsweredBefore(port, tq5_, std::chrono::steady_clock::now() + std::chrono::seconds(5)));
  // The counts of the last minute go out within a minute of service time.
  // Whether one is held now depends on the last visits (written in full,
  // their lines took the counts): of a few more connections than are
  // written in full at once, from another address, the last is counted for
  // sure, after the lines of all the others, and its count line must come.
  // Their own lines are no cost of the visits.
  const std::string atEnd = ReadDailyLog(root_.Path());
  for (uint32_t i = 0; i <= CGNSSServerLog::kConnectionsInFull; ++i) {
    LineChannel probe;
    ASSERT_TRUE(ConnectFrom("127.0.0.2", port, &probe, false, "You are connected to the Corvane"));
  }
  EXPECT_TRUE(WaitForDailyLog(
      root_.Path(),
      [&](const std::string& text) {
        if (text.size() <= atEnd.size()) return false;
        size_t lastInFull = atEnd.size();
        for (size_t at = text.find("IP=127.0.0.2\r", atEnd.size()); at != std::string::npos;
             at = text.find("IP=127.0.0.2\r", at + 1)) {
          lastInFull = at;
        }
        for (size_t at = text.find("IP=127.0.0.2\n", atEnd.size()); at != std::string::npos;
             at = text.find("IP=127.0.0.2\n", at + 1)) {
          lastInFull = std::max(lastInFull, at);
        }
        return text.find("IP=127.0.0.2 (connections not logged: ", lastInFull) != std::string::npos;
      },
      Millis{15000}))
      << ReadDailyLog(root_.Path()).substr(atEnd.size());
  const std::string log = ReadDailyLog(root_.Path());
  ASSERT_GE(log.size(), before.size());
  std::string added;
  for (const std::string& line : SplitLines(PortILines(log.substr(before.size())))) {
    if (line.find("IP=127.0.0.2") == std::string::npos || line.find(" not logged") != std::string::npos) {
      added += line + "\n";
    }
  }
  std::cout << visits << " visits, " << CountNewlines(added) << " lines of port I:\n" << added;
  EXPECT_LE(CountNewlines(added), 30u);
  const auto quit = std::chrono::steady_clock::now();
  ASSERT_TRUE(SendAndLeave(port, tq5_, queries, Millis{30}));
  ASSERT_TRUE(tq5_.Signal(SIGTERM));
  const std::optional<int> status = tq5_.WaitExit(Millis{10000});
  ASSERT_TRUE(status.has_value()) << "tq5 still runs 10 s after the quit";
  EXPECT_EQ(ExitCode(*status), 0);
  std::cout << "ended "
            << std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - quit).count()
            << " ms after the quit\n";
}

// A client that stays and queues forty listings is served to its last
// line, while a client that comes meanwhile is refused at once instead of
// waiting behind that backlog.
TEST_F(Tq5PortITest, ALiveClientsLongBacklogIsServedWhileANewcomerIsRefusedAtOnce) {
  const uint16_t port = FreeTcpPort();
  StartOpen(port, 10);
  if (HasFatalFailure()) return;
  UniqueFd fd = ConnectWhenUp(port, tq5_);
  ASSERT_TRUE(fd.Valid());
  LineChannel live;
  live.Adopt(std::move(fd));
  ASSERT_TRUE(live.WaitLine("Welcome!").has_value());
  ASSERT_TRUE(live.Send(ParQueries(40) + "$PQRVQ,RID\r\n"));
  // The live client reads all the while, so that the server never finds
  // its send buffer full.
  std::string listings;
  std::promise<void> listing;
  std::atomic<bool> served{false};
  std::thread reader([&live, &listings, &listing, &served] {
    bool told = false;
    for (const auto& piece : live.ReadTimedUntil(
             [&](const std::string& all) {
               if (!told && all.find(" STATUS INFORMATION ") != std::string::npos) {
                 told = true;
                 listing.set_value();
               }
               const bool last = all.find("$PQRVR,RID,VD,") != std::string::npos;
               if (last) served.store(true);
               return last;
             },
             Millis{100000})) {
      listings += piece.bytes;
    }
    if (!told) listing.set_value();
  });
  // Once the listings come in: a newcomer is closed without a greeting,
  // within one listing's time (about 3 s of service time), long before the
  // backlog's last answer (forty listings, 120 s of service time): the
  // live client had not yet read it when the newcomer saw its close. The
  // wait is bounded only against a refusal that never comes.
  listing.get_future().wait();
  UniqueFd other = ConnectWhenUp(port, tq5_);
  std::string greeting;
  const auto connected = std::chrono::steady_clock::now();
  const bool refused = other.Valid() && ClosedWithin(other.Get(), Millis{60000}, &greeting);
  const bool servedFirst = served.load();
  const auto took = std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - connected).count();
  reader.join();
  EXPECT_TRUE(refused) << "still not refused after " << took << " ms";
  EXPECT_FALSE(servedFirst) << "the newcomer was refused only after the backlog was served";
  EXPECT_EQ(greeting, "");
  EXPECT_EQ(Occurrences(listings, " STATUS INFORMATION "), 40u);
  EXPECT_NE(listings.find("$PQRVR,RID,VD,"), std::string::npos);
}


// A quit while a client that reads everything still has listings queued:
// the listing that runs when port I closes ends there. Nothing of it is
// reported as a block the client did not take, neither in the day's log
// nor in the trace that takes the lines once the log has closed.
TEST_F(Tq5PortITest, AQuitEndsTheListingThatRunsWithoutReportingItsBlocks) {
  const uint16_t port = FreeTcpPort();
  StartOpen(port);
  if (HasFatalFailure()) return;
  UniqueFd fd = ConnectWhenUp(port, tq5_);
  ASSERT_TRUE(fd.Valid());
  LineChannel live;
  live.Adopt(std::move(fd));
  ASSERT_TRUE(live.WaitLine("Welcome!").has_value());
  ASSERT_TRUE(live.Send(ParQueries(40)));
  // The client reads until the server closes it, so that every block
  // before the quit is taken; the quit comes once the first listing is
  // coming in.
  std::promise<void> listing;
  std::thread reader([&live, &listing] {
    bool told = false;
    (void)live.ReadTimedUntil(
        [&](const std::string& all) {
          if (!told && all.find(" STATUS INFORMATION ") != std::string::npos) {
            told = true;
            listing.set_value();
          }
          return false;
        },
        Millis{60000});
    if (!told) listing.set_value();
  });
  listing.get_future().wait();
  const bool signalled = tq5_.Signal(SIGTERM);
  const std::optional<int> status = tq5_.WaitExit(Millis{30000});
  reader.join();
  ASSERT_TRUE(signalled);
  ASSERT_TRUE(status.has_value()) << "tq5 still runs 30 s after the quit";
  EXPECT_EQ(ExitCode(*status), 0);
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(root_.Path(), error)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(ReadFileText(entry.path()).find("PAR listing: port I took"), std::string::npos) << entry.path();
  }
}

// A client that only stops sending (a half close, as "nc -N" does) has not
// gone: what it sent is answered in full, the listing too, and then the
// server closes.
TEST_F(Tq5PortITest, AClientThatStopsSendingStillGetsEveryAnswer) {
  const uint16_t port = FreeTcpPort();
  StartOpen(port, 10);
  if (HasFatalFailure()) return;
  UniqueFd fd = ConnectWhenUp(port, tq5_);
  ASSERT_TRUE(fd.Valid());
  const std::string queries = ParQueries(2) + "$PQRVQ,RID\r\n";
  ASSERT_EQ(::send(fd.Get(), queries.data(), queries.size(), MSG_NOSIGNAL), static_cast<ssize_t>(queries.size()));
  ASSERT_EQ(::shutdown(fd.Get(), SHUT_WR), 0);
  std::string received;
  EXPECT_TRUE(ClosedWithin(fd.Get(), Millis{30000}, &received));
  EXPECT_EQ(Occurrences(received, " STATUS INFORMATION "), 2u);
  EXPECT_NE(received.find("$PQRVR,RID,VD,"), std::string::npos);
}

// True once the bytes waiting on `fd` (looked at, not taken) hold `part`.
bool Holds(int fd, std::string_view part) {
  char buffer[8192];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 && std::string_view(buffer, static_cast<size_t>(n)).find(part) != std::string_view::npos;
}

// A client with a small receive buffer (4 KiB) that connects to
// 127.0.0.1:port until it is greeted (a connection refused because the
// server had not yet seen the last client go is tried again) and sends
// `bytes` in one write: its descriptor, invalid when it failed.
UniqueFd SmallBufferClientSends(uint16_t port, const std::string& bytes) {
  for (int tries = 0; tries < 50; ++tries) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int size = 4096;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return UniqueFd();
    // Greeted, or closed at once (a look that finds the end reads 0).
    bool closed = false;
    const bool greeted = testsupport::WaitUntil(
        [&] {
          char byte = 0;
          closed = ::recv(fd.Get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
          return closed || Holds(fd.Get(), "You are connected to the Corvane");
        },
        kWait) && !closed;
    if (!greeted) continue;
    if (::send(fd.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
      return UniqueFd();
    }
    return fd;
  }
  return UniqueFd();
}

// A client that stopped sending with ten listings still to answer, one that
// only shut its sending side and reads nothing, or one that read the first
// answers and closed: a newcomer does not wait behind that backlog, it gets
// in at once, its question answered within 3 s of its first try.
TEST_F(Tq5PortITest, AClientThatStoppedSendingWithAnswersQueuedGivesWayAtOnce) {
  const uint16_t port = FreeTcpPort();
  StartOpen(port);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(IdentityAnsweredBefore(port, tq5_, std::chrono::steady_clock::now() + kWait));
  for (const bool halfClose : {true, false}) {
    SCOPED_TRACE(halfClose ? "half-closed, reads nothing" : "read for 3 s, then closed");
    UniqueFd gone = SmallBufferClientSends(port, ParQueries(10));
    ASSERT_TRUE(gone.Valid());
    // The first listing is running: its heading has reached the client.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Holds(gone.Get(), " STATUS INFORMATION "); }, kWait));
    if (halfClose) {
      ASSERT_EQ(::shutdown(gone.Get(), SHUT_WR), 0);
    } else {
      // It reads for 3 s, then closes.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      char buffer[8192];
      while (std::chrono::steady_clock::now() < until) {
        pollfd p{gone.Get(), POLLIN, 0};
        if (::poll(&p, 1, 100) > 0 && ::recv(gone.Get(), buffer, sizeof buffer, 0) <= 0) break;
      }
      gone.Reset();
    }
    const auto trying = std::chrono::steady_clock::now();
    EXPECT_TRUE(IdentityAnsweredBefore(port, tq5_, trying + std::chrono::seconds(3)));
    std::cout << "answered after "
              << std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - trying).count() << " ms\n";
  }
}

// Connects to 127.0.0.1:port until the server greets (a connection refused
// because the server has not yet seen the last client go is tried again);
// in secure mode the client then logs in. False when no client got in.
bool ConnectAndLogIn(uint16_t port, Process& tq5, bool secure, LineChannel* channel) {
  for (int tries = 0; tries < 50; ++tries) {
    UniqueFd fd = ConnectWhenUp(port, tq5);
    if (!fd.Valid()) return false;
    channel->Adopt(std::move(fd));
    const std::string_view last = secure ? "Please send the command" : "You are connected to the Corvane";
    if (!channel->WaitLine(last, Match::kPrefix).has_value()) {
      channel->Close();
      continue;
    }
    if (!secure) return true;
    return channel->SendLine("$PQRVS,TCP,UID,iekdzpc,quillmor") &&
           channel->ReadLine().value_or("") == "$PQRVR,ACK*32" &&
           channel->ReadLine().value_or("") == "$PQRVR,TCP,OK*14";
  }
  return false;
}

// Eight kilobytes that look random and are the same at every run.
std::string RandomBytes() {
  std::string bytes(8192, '\0');
  uint32_t x = 2463534242U;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return bytes;
}

// Whatever the last client left half-sent (a line without its end, the
// header of an RTCM 3 frame that announces 1023 bytes, eight kilobytes of
// noise) stays with it: the next client, in open mode or logged in in
// secure mode, has its first question answered within 3 s. The last client
// stops sending and the next one comes once the server has closed it,
// which it does only after the last client's bytes have all gone to the
// port.
TEST_F(Tq5PortITest, ANewClientInheritsNothingTheLastOneLeftHalfSent) {
  const uint16_t port = FreeTcpPort();
  StartOpen(port);
  if (HasFatalFailure()) return;
  struct Case {
    const char* legend;
    std::string left;
  };
  const Case cases[] = {
      {"a line without its end", "$PQRVQ,RI"},
      {"an RTCM 3 header announcing 1023 bytes", std::string("\xD3\x03\xFF", 3)},
      {"8 KB of random bytes", RandomBytes()},
  };
  for (const bool secure : {false, true}) {
    EXPECT_EQ(AskOnA(secure ? "$PQRVS,TCP,PAR,MOD,1" : "$PQRVS,TCP,PAR,MOD,2"), "$PQRVR,ACK*32");
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.legend) + (secure ? ", secure mode" : ", open mode"));
      LineChannel gone;
      ASSERT_TRUE(ConnectAndLogIn(port, tq5_, secure, &gone));
      ASSERT_TRUE(gone.Send(c.left));
      ASSERT_TRUE(gone.StopSending());
      ASSERT_TRUE(gone.WaitHangUp());
      LineChannel next;
      ASSERT_TRUE(ConnectAndLogIn(port, tq5_, secure, &next));
      ASSERT_TRUE(next.SendLine("$PQRVQ,RID"));
      EXPECT_TRUE(next.WaitLine("$PQRVR,RID,VD,", Match::kPrefix, Millis{3000}).has_value()) << next.Seen();
    }
  }
}

}  // namespace
