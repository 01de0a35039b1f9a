// RTKLIB's str2str feeding corrections into a running tq5 (model 2) over the
// network ports: as a TCP client of port I, as a TCP server that port P
// reaches by direct IP, and as an NTRIP server uploading to the test caster,
// whose mount point port P takes as NTRIP client. In each case the board
// simulator's corrections file equals the capture byte for byte.
//
// str2str reads the capture from a TCP connection of this test, which sends
// it paced (2,000 bytes every 40 ms) once str2str's output is connected:
// str2str drops what it reads while its output is not connected or cannot
// take it, so a capture at full speed would not arrive whole through it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "config/ConfigKeys.h"
#include "sim/caster/CasterSim.h"
#include "tests/integration/harness/Captures.h"
#include "tests/integration/harness/Harness.h"
#include "tests/integration/harness/StoredConfiguration.h"
#include "tests/support/Skip.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace harness;

constexpr const char* kCapture = "rtcm3/legacy-gps-glo.rtcm3";

// The test's end of str2str's input: a listening socket on 127.0.0.1 that
// str2str connects to ("tcpcli://"), and the paced sending of the capture.
class InputFeed {
 public:
  bool Listen() {
    listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sa;
    return listener_.Valid() && ::bind(listener_.Get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 &&
           ::listen(listener_.Get(), 1) == 0 &&
           ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&sa), &length) == 0 &&
           (port_ = ntohs(sa.sin_port)) != 0;
  }
  uint16_t Port() const { return port_; }
  // Waits for str2str's connection, which it makes as it starts: a minute at
  // most, which only a fault reaches.
  bool Accept() {
    pollfd p{listener_.Get(), POLLIN, 0};
    if (::poll(&p, 1, 60000) != 1) return false;
    peer_ = UniqueFd(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    return peer_.Valid();
  }
  bool SendPaced(const std::string& data) {
    for (size_t at = 0; at < data.size(); at += 2000) {
      const std::string piece = data.substr(at, 2000);
      if (::send(peer_.Get(), piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size())) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    return true;
  }

 private:
  UniqueFd listener_;
  UniqueFd peer_;
  uint16_t port_ = 0;
};

class Str2strCorrectionsInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    str2str_ = FindProgram("str2str");
    if (!str2str_) OSTREL_SKIP_UNLESS_CI() << "str2str (Debian package rtklib) is not installed";
    capture_ = Capture(kCapture);
    ASSERT_FALSE(capture_.empty()) << "missing test data " << kCapture;
    portI_ = FreeTcpPort();
    std::error_code error;
    fs::create_directories(root_ / "device", error);
    ASSERT_TRUE(WriteFileText(root_ / "device/model", "2\n"));
    ASSERT_TRUE(StoreConfiguration(root_.Path(), [this] {
      return cfg::Set(cfg::TCP_settings::port, portI_) == CGNSSStatusOk;
    }));
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
    ASSERT_TRUE(portA_.Create(root_ / "dev/GPS5"));
    ASSERT_TRUE(harness::StartReceiver(tq5_, OSTREL_TQ5, {"--root", root_.Path().string()}, root_ / "run/tq5.out", harness::Network::kHost));
    ASSERT_EQ(AskWhenUp(portA_.Channel(), "$PQRVQ,WARN", tq5_), "$PQRVR,WARN,NONE*57");
    // Port I listens once start-up has set the network up. str2str, refused
    // before that, tries again only 10 s later and meanwhile drops its idle
    // input after 10 s: it starts once port I says it listens.
    ASSERT_TRUE(WaitForFile(root_ / "run/tq5.out", [](const std::string& out) {
      return out.find("PHY::ReadThread ==> wait for connection\n") != std::string::npos;
    })) << "port I does not listen";
    ASSERT_TRUE(feed_.Listen());
  }
  void TearDown() override {
    if (str2strProcess_.Running()) str2strProcess_.Stop();
    if (HasFailure()) {
      std::cout << "---- tq5 output\n" << tq5_.Output() << "---- port A lines\n" << portA_.Channel().Seen()
                << "---- log\n" << ReadDailyLog(root_.Path()) << "---- str2str\n"
                << ReadFileText(root_ / "str2str.log");
    }
  }

  // Starts str2str with the feed as input and `output` as its output, and
  // waits for its connection to the feed.
  void StartStr2str(const std::string& output) {
    ASSERT_TRUE(str2strProcess_.Start(
        *str2str_, {"-in", "tcpcli://127.0.0.1:" + std::to_string(feed_.Port()), "-out", output},
        root_ / "str2str.log"));
    ASSERT_TRUE(feed_.Accept()) << "str2str never connected to its input";
  }
  [[nodiscard]] bool WaitLog(std::string_view text) {
    return WaitForDailyLog(
        root_.Path(), [text](const std::string& log) { return log.find(text) != std::string::npos; },
        Millis{20000});
  }
  // Sends the capture through str2str once its output is up (its peer has
  // seen the connection, or the caster has answered its login: str2str's
  // next write finds the connection made, or reads the answer first), and
  // checks the board's file.
  void FeedAndCompare() {
    ASSERT_TRUE(feed_.SendPaced(capture_));
    const fs::path board = root_ / "run/board-sim.corrections";
    EXPECT_TRUE(WaitForFile(
        board, [this](const std::string& text) { return text.size() >= capture_.size(); }, Millis{30000}));
    const std::string got = ReadFileText(board);
    EXPECT_EQ(got.size(), capture_.size());
    EXPECT_TRUE(got == capture_) << "the board's corrections differ from the capture";
  }

  std::optional<std::string> str2str_;
  std::string capture_;
  uint16_t portI_ = 0;
  TempRoot root_;
  Process sim_;
  Process tq5_;
  Process str2strProcess_;
  PseudoTerminal portA_;
  InputFeed feed_;
};

TEST_F(Str2strCorrectionsInteropTest, TcpClientIntoPortI) {
  StartStr2str("tcpcli://127.0.0.1:" + std::to_string(portI_));
  ASSERT_TRUE(WaitLog("connect server, stream=I"));
  FeedAndCompare();
}

TEST_F(Str2strCorrectionsInteropTest, TcpServerReachedByPortP) {
  const uint16_t server = FreeTcpPort();
  StartStr2str("tcpsvr://:" + std::to_string(server));
  EXPECT_EQ(AskWhenUp(portA_.Channel(), "$PQRVS,DIP,RIP,127.0.0.1,PRT," + std::to_string(server) + ",IPP,P", tq5_),
            "$PQRVR,ACK*32");
  ASSERT_TRUE(WaitLog("Port P: DIP connected"));
  FeedAndCompare();
}

TEST_F(Str2strCorrectionsInteropTest, NtripServerThroughTheCasterToPortP) {
  sim::CasterOptions options;
  options.password = "pass";
  sim::CasterSim caster(options);
  ASSERT_TRUE(caster.Start(0));
  LineChannel& a = portA_.Channel();
  EXPECT_EQ(AskWhenUp(a, "$PQRVS,NTR,PAR,ADD,127.0.0.1,PRT," + std::to_string(caster.Port()) +
                             ",LGN,user,PWD,pass,TYP,0,IPP,P",
                      tq5_),
            "$PQRVR,ACK*32");
  ASSERT_TRUE(a.SendLine("$PQRVS,NTR,MTP,MP1,P"));
  EXPECT_EQ(a.ReadLine().value_or(""), "$PQRVR,ACK*32");
  EXPECT_TRUE(a.WaitLine("$PQRVR,NTR,OK*1B", Match::kExact, Millis{20000}).has_value());
  ASSERT_TRUE(caster.WaitDataClients(1, std::chrono::seconds(20)));
  StartStr2str("ntrips://:pass@127.0.0.1:" + std::to_string(caster.Port()) + "/MP1");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return caster.SourcesAnswered() >= 1; }, std::chrono::seconds(20)));
  FeedAndCompare();
}

}  // namespace
