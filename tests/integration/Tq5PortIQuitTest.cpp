// A quit (SIGTERM) that comes right after "$PQRVS,TCP,PAR,PRT,<port>" moved
// port I: tq5 still runs its ordered shutdown to the end, whatever the moment
// of the quit, also when another program holds the port it leaves or the one
// it moves to, and when port A's far end goes with the quit (./scripts/run's
// line ends when the person's side closes).
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "config/ConfigKeys.h"
#include "tests/integration/harness/Harness.h"
#include "tests/integration/harness/StoredConfiguration.h"

namespace {

using namespace harness;

// The ordered shutdown ends in a few seconds at real speed; a hung one runs
// past this.
constexpr Millis kPortIQuitWait{30000};

// A listener of this test's on 127.0.0.1:port, or an invalid descriptor.
UniqueFd ListenOn(uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!fd.Valid() || ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.Get(), 4) != 0) {
    return UniqueFd();
  }
  return fd;
}

struct QuitCase {
  int delayMs;       // from the ACK to the quit
  bool firstTaken;   // another program holds the port tq5 starts at
  bool secondTaken;  // ... the port it is moved to
  bool portAGone = false;  // port A's far end closes at the ACK
  int portAGoneAfterQuitMs = -1;  // ... or this long after the quit
};

// The case's name: the quit's delay and what goes with it.
std::string CaseName(const QuitCase& c) {
  std::string name = "Quit" + std::to_string(c.delayMs) + "msAfterTheAck";
  if (c.firstTaken) name += "_FirstPortTaken";
  if (c.secondTaken) name += "_NewPortTaken";
  if (c.portAGone) name += "_PortAGoneAtTheAck";
  if (c.portAGoneAfterQuitMs >= 0) name += "_PortAGone" + std::to_string(c.portAGoneAfterQuitMs) + "msAfterTheQuit";
  return name;
}

void PrintTo(const QuitCase& c, std::ostream* out) { *out << CaseName(c); }

class Tq5PortIQuitTest : public ::testing::TestWithParam<QuitCase> {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      std::cout << "---- tq5 output\n" << tq5_.Output() << "---- port A lines\n" << portA_.Channel().Seen()
                << "---- log\n" << ReadDailyLog(root_.Path());
    }
  }

  TempRoot root_;
  Process sim_;
  Process tq5_;
  PseudoTerminal portA_;
};

TEST_P(Tq5PortIQuitTest, AQuitRightAfterPortIMovedEndsInOrder) {
  const QuitCase c = GetParam();
  const uint16_t first = FreeTcpPort();
  UniqueFd firstHolder = c.firstTaken ? ListenOn(first) : UniqueFd();
  ASSERT_EQ(firstHolder.Valid(), c.firstTaken);
  std::error_code error;
  fs::create_directories(root_ / "device", error);
  ASSERT_TRUE(WriteFileText(root_ / "device/model", "2\n"));
  ASSERT_TRUE(StoreConfiguration(root_.Path(),
                                 [first] { return cfg::Set(cfg::TCP_settings::port, first) == CGNSSStatusOk; }));
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  ASSERT_TRUE(portA_.Create(root_ / "dev/GPS5"));
  ASSERT_TRUE(harness::StartReceiver(tq5_, OSTREL_TQ5, {"--root", root_.Path().string(), "-f"}, root_ / "run/tq5.out", harness::Network::kHost));
  if (c.firstTaken) {
    ASSERT_TRUE(WaitForDailyLog(root_.Path(), [&](const std::string& log) {
      return log.find("Port I: cannot listen on 127.0.0.1 port " + std::to_string(first)) != std::string::npos;
    })) << "port I never tried " << first;
  } else {
    // Port I listens at the first port before it is moved.
    UniqueFd client = ConnectWhenUp(first, tq5_);
    ASSERT_TRUE(client.Valid()) << "port I never listened at " << first;
  }

  const uint16_t second = FreeTcpPort();
  UniqueFd secondHolder = c.secondTaken ? ListenOn(second) : UniqueFd();
  ASSERT_EQ(secondHolder.Valid(), c.secondTaken);
  ASSERT_EQ(AskWhenUp(portA_.Channel(), "$PQRVS,TCP,PAR,PRT," + std::to_string(second), tq5_), "$PQRVR,ACK*32");
  if (c.portAGone) portA_.Channel().Close();
  std::this_thread::sleep_for(Millis{c.delayMs});
  ASSERT_TRUE(tq5_.Signal(SIGTERM));
  if (c.portAGoneAfterQuitMs >= 0) {
    std::this_thread::sleep_for(Millis{c.portAGoneAfterQuitMs});
    portA_.Channel().Close();
  }
  const std::optional<int> status = tq5_.WaitExit(kPortIQuitWait);
  ASSERT_TRUE(status.has_value()) << "tq5 had not ended " << kPortIQuitWait.count() << " ms after SIGTERM";
  EXPECT_EQ(ExitCode(*status), 0);
}

// The quit at the ACK and a little after, while the listener moves; port A's
// far end gone at the ACK, or half a second after the quit, as ./scripts/run's
// line goes when the person's side has closed.
INSTANTIATE_TEST_SUITE_P(AfterTheAck, Tq5PortIQuitTest,
                         ::testing::Values(QuitCase{0, false, false}, QuitCase{0, true, false},
                                           QuitCase{0, false, true}, QuitCase{0, false, false, true},
                                           QuitCase{300, false, true, true}, QuitCase{0, false, true, false, 500}),
                         [](const ::testing::TestParamInfo<QuitCase>& param) { return CaseName(param.param); });

}  // namespace
