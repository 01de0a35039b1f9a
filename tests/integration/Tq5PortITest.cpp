// Port I of a running tq5 on model 2: the TCP server on 127.0.0.1 at the
// stored TCP port, its greeting and the login of secure mode, which also
// holds back a client's corrections until the client has logged in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "config/ConfigKeys.h"
#include "tests/integration/harness/Captures.h"
#include "tests/integration/harness/Harness.h"
#include "tests/integration/harness/StoredConfiguration.h"

namespace {

using namespace harness;

// Connects to 127.0.0.1:port, trying while tq5 starts (at most 20 s).
UniqueFd ConnectWhenUp(uint16_t port, Process& tq5) {
  for (int tries = 0; tries < 200 && !tq5.Exited(); ++tries) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return UniqueFd();
}

// Model 2 and the TCP port in the stored configuration of a fresh root.
::testing::AssertionResult PrepareRoot(const fs::path& root, uint16_t tcpPort) {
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
  void StartSecureAndConnect(uint16_t port) {
    ASSERT_TRUE(PrepareRoot(root_.Path(), port));
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
    ASSERT_TRUE(portA_.Create(root_ / "dev/GPS5"));
    ASSERT_TRUE(tq5_.Start(OSTREL_TQ5, {"--root", root_.Path().string()}, root_ / "run/tq5.out"));
    EXPECT_EQ(AskOnA("$PQRVS,TCP,PAR,MOD,1"), "$PQRVR,ACK*32");
    UniqueFd fd = ConnectWhenUp(port, tq5_);
    ASSERT_TRUE(fd.Valid());
    client_.Adopt(std::move(fd));
  }

  TempRoot root_;
  Process sim_;
  Process tq5_;
  PseudoTerminal portA_;
  LineChannel client_;
};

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
  EXPECT_TRUE(LineMatches(AskOnA("$PQRVQ,TCP"), "$PQRVR,TCP,MOD=1,LGN=iekdzpc,PWD=********,ADD=127.0.0.1,PRT=" +
                                                    std::to_string(port) + "*",
                          Match::kPrefix));
  EXPECT_EQ(AskOnA("$PQRVS,TCP,PAR,MOD,1"), "$PQRVR,ACK*32");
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

}  // namespace
