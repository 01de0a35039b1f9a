// The harness pieces that the receiver's tests stand on beyond the board
// simulator's own tests: a port's pseudo-terminal, seen from both ends, the
// first question asked of a program that is starting, and a folder wait on a
// machine whose inotify instances are all taken.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/harness/Harness.h"
#include "tests/support/Skip.h"

namespace {

using namespace harness;

TEST(HarnessTest, PortPseudoTerminalCarriesLinesBothWays) {
  TempRoot root;
  const auto link = root / "dev/GPS5";
  {
    PseudoTerminal port;
    ASSERT_TRUE(port.Create(link));
    LineChannel program;  // the program's end, opened by path as the receiver opens its ports
    ASSERT_TRUE(program.Open(link));
    ASSERT_TRUE(port.Channel().SendLine("$PQRVQ,WARN"));
    EXPECT_EQ(program.ReadLine(), "$PQRVQ,WARN");
    ASSERT_TRUE(program.Send("$PQRVR,WARN,NONE*57\r\n\r\n$PQRVR,ACK*32\n"));
    EXPECT_EQ(port.Channel().WaitLine("$PQRVR,ACK", Match::kPrefix), "$PQRVR,ACK*32");
    EXPECT_EQ(port.Channel().Seen(), "$PQRVR,WARN,NONE*57\n$PQRVR,ACK*32\n");
    // Closing and reopening the program's end keeps the line up.
    program.Close();
    ASSERT_TRUE(program.Open(link));
    ASSERT_TRUE(port.Channel().SendLine("again"));
    EXPECT_EQ(program.ReadLine(), "again");
    EXPECT_FALSE(program.ReadLine(Millis(0)).has_value());
  }
  EXPECT_FALSE(std::filesystem::is_symlink(link));
}

// Receivers on networks of their own (harness::Network::kOwn) each listen at
// port I's default TCP port, 8888, while 8888 is taken on the network they
// are started from: two tests, or two runs of the suite, never take each
// other's ports. That network is the test's own, so that the test itself
// takes no port of the host: the 8888 it holds there is nobody else's.
TEST(HarnessTest, ReceiversOnNetworksOfTheirOwnEachListenAtTheDefaultPortI) {
  if (!testsupport::TakeOwnNetworkForThisProcess()) {
    OSTREL_SKIP_UNLESS_CI() << "no network of its own for the test (no user namespace here)";
  }
  constexpr uint16_t kDefaultPortI = 8888;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kDefaultPortI);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The starting network's 8888 is held here, and nobody else's can be.
  UniqueFd held(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(held.Valid());
  ASSERT_EQ(::bind(held.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << "port " << kDefaultPortI << " is taken on the test's own network: " << std::strerror(errno);
  ASSERT_EQ(::listen(held.Get(), 1), 0);

  struct Receiver {
    TempRoot root;
    Process sim;
    PseudoTerminal portA;
    Process tq5;
  };
  std::array<Receiver, 2> receivers;
  for (Receiver& r : receivers) {
    ASSERT_TRUE(StartBoardSim(r.sim, r.root.Path())) << r.sim.Output();
    ASSERT_TRUE(r.portA.Create(r.root / "dev/GPS5"));
    ASSERT_TRUE(StartReceiver(r.tq5, OSTREL_TQ5, {"--root", r.root.Path().string(), "--clock-speed", "10"},
                              r.root / "run/tq5.out"));
  }
  // Port I says it waits for a connection once it listens.
  constexpr std::string_view kListening = "PHY::ReadThread ==> wait for connection";
  for (Receiver& r : receivers) {
    EXPECT_TRUE(WaitForFile(r.root / "run/tq5.out",
                            [&](const std::string& out) { return out.find(kListening) != std::string::npos; },
                            Millis{30000}))
        << "port I never listened:\n" << r.tq5.Output();
  }
}

// A program that reads its port late, as a loaded machine runs it: the first
// question is lost (the port was not open yet), the next copies are all read
// and answered, late. The line itself is sent once, its answer is what
// AskWhenUp returns, and no answer of an earlier copy is left to read.
TEST(HarnessTest, AskWhenUpSendsTheLineOnceAndLeavesNoEarlierAnswerToRead) {
  TempRoot root;
  const auto link = root / "dev/GPS5";
  PseudoTerminal port;
  ASSERT_TRUE(port.Create(link));
  Process running;  // stands for the program while it runs
  ASSERT_TRUE(running.Start("/bin/sleep", {"60"}));
  std::vector<std::string> read;
  std::thread program([&] {
    LineChannel end;
    if (!end.Open(link)) return;
    // Lost: the port was not open yet.
    if (!end.ReadLine()) return;
    // Then read, and answered only once two more copies have come.
    for (int copies = 0; copies < 2;) {
      const auto line = end.ReadLine();
      if (!line) return;
      read.push_back(*line);
      copies += *line == "$PQRVQ,WARN" ? 1 : 0;
    }
    const auto answer = [&end](const std::string& line) {
      if (line == "$PQRVQ,WARN") end.Send("$PQRVR,WARN,NONE*57\r\n");
      if (line == "$PQRVQ,RID") end.Send("$PQRVR,RID,TQ,30,S*00\r\n");
      if (line == "$PQRVQ,LTZ") end.Send("$PQRVR,LTZ,1,0*00\r\n");
    };
    for (const std::string& line : read) answer(line);
    while (read.empty() || read.back() != "$PQRVQ,LTZ") {
      const auto line = end.ReadLine();
      if (!line) return;
      read.push_back(*line);
      answer(*line);
    }
  });
  EXPECT_EQ(AskWhenUp(port.Channel(), "$PQRVQ,LTZ", running), "$PQRVR,LTZ,1,0*00");
  program.join();
  EXPECT_FALSE(port.Channel().ReadLine(Millis{200}).has_value()) << port.Channel().Seen();
  // Questions until the port read, one fence, and the line once.
  ASSERT_GE(read.size(), 4u);
  EXPECT_EQ(read.back(), "$PQRVQ,LTZ");
  EXPECT_EQ(read[read.size() - 2], "$PQRVQ,RID");
  for (size_t i = 0; i + 2 < read.size(); ++i) EXPECT_EQ(read[i], "$PQRVQ,WARN") << i;
}

// A busy machine's tests share the user's few inotify instances. A folder
// wait that finds none left still looks at its file: a board power file that
// holds "0" when the wait begins is seen, not given up on at once.
TEST(HarnessTest, AFolderWaitWithoutAnInotifyInstanceStillSeesItsFile) {
  TempRoot root;
  const fs::path power = root / "device/board-power";
  fs::create_directories(power.parent_path());
  ASSERT_TRUE(WriteFileText(power, "0\n"));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A user namespace of its own, whose inotify instances are none: what
    // the machine's other users hold is theirs.
    constexpr int kNoNamespace = 2;
    if (::unshare(CLONE_NEWUSER) != 0) ::_exit(kNoNamespace);
    const int limit = ::open("/proc/sys/user/max_inotify_instances", O_WRONLY | O_CLOEXEC);
    if (limit < 0 || ::write(limit, "0", 1) != 1) ::_exit(kNoNamespace);
    ::close(limit);
    if (::inotify_init1(IN_CLOEXEC) >= 0) ::_exit(kNoNamespace);
    const bool seen = WaitForFile(power, [](const std::string& t) { return t.starts_with("0"); }, Millis{5000});
    ::_exit(seen ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  if (WEXITSTATUS(status) == 2) {
    OSTREL_SKIP_UNLESS_CI() << "no user namespace here to take the inotify instances away in";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the wait gave up on a file that held its text";
}

}  // namespace
