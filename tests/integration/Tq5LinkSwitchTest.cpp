// Port P of tq5 (model 2, its clock ten times faster than real time) taken
// from one running link to another: a direct-IP link to another peer, a
// direct-IP link to a mount point, a mount point to a direct-IP link. The
// link closed for the switch is no loss: the new link stays up, with no loss
// line, no alarm and no redial, its request is answered as its peer
// answered, and its corrections reach the board. And a user's disconnect
// while a caster leaves the login unanswered ends that login, whose asker is
// told it failed there, once: nothing of it fails later, nor cuts the link
// started after it. A source table asked as
// a link comes up is refused and leaves the link as it is.
//
// The test's clock is the service's: port Q redials a direct-IP peer that
// nobody listens on every 10 s of the service's time, and the trace line of
// each redial is a tick.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "sim/caster/CasterSim.h"
#include "tests/integration/TcpPeer.h"
#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Captures.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace tq5test;
using harness::Occurrences;

// The trace line of each of port Q's redials, 10 s of service time apart.
constexpr const char* kTick = "Need Redial on Q\n";
constexpr int kTickSeconds = 10;
// What port P's log lines and alarms say of a link that failed or was lost.
const std::vector<std::string> kLossLines = {
    "Port P: DIP connection lost",         "Port P: NTRIP client connection lost", "Port P: NTRIP client MountPoint",
    "Port P: NTRIP client: No reply",      "Port P: Automatic redial programmed",  "Port P: Process automatic Redial",
    "Port P: Connection closed on caster", "Port P: Caster (IP:",                  "Port P: DIP (IP:"};
// Port P's alarms: caster inaccessible, no reply, NTRIP lost, DIP lost,
// invalid mount point, DIP inaccessible, mount point already used.
const std::vector<std::string> kLossAlarms = {"WARN,127,", "WARN,124,", "WARN,136,", "WARN,139,",
                                              "WARN,142,", "WARN,151,", "WARN,187,"};

// An address in front of a peer whose first connection waits in the accept
// queue (full from the start) until Release: a connect there stays under way.
// From Release on, every connection is forwarded to the peer at `target`,
// both ways, and ends when either side ends.
class GatedForwarder {
 public:
  explicit GatedForwarder(uint16_t target) : m_target(target) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = Loopback(0);
    socklen_t length = sizeof sa;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(m_listen, 0) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
      return;
    }
    m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_filler >= 0 && ::connect(m_filler, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      m_port = ntohs(sa.sin_port);
    }
    m_stop = ::eventfd(0, EFD_CLOEXEC);
  }
  ~GatedForwarder() {
    if (m_thread.joinable()) {
      const uint64_t one = 1;
      (void)!::write(m_stop, &one, sizeof one);
      m_thread.join();
    }
    for (const int fd : {m_filler, m_listen, m_stop}) {
      if (fd >= 0) ::close(fd);
    }
  }
  GatedForwarder(const GatedForwarder&) = delete;
  GatedForwarder& operator=(const GatedForwarder&) = delete;
  uint16_t Port() const { return m_port; }
  std::string PortText() const { return std::to_string(m_port); }
  void Release() {
    if (!m_thread.joinable()) m_thread = std::thread([this] { Forward(); });
  }

 private:
  static sockaddr_in Loopback(uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    return sa;
  }
  // Pairs of descriptors: what one reads, the other writes.
  void Forward() {
    std::vector<int> fds;
    bool fillerTaken = false;
    for (;;) {
      std::vector<pollfd> polled = {{m_stop, POLLIN, 0}, {m_listen, POLLIN, 0}};
      for (const int fd : fds) polled.push_back({fd, POLLIN, 0});
      if (::poll(polled.data(), polled.size(), -1) < 0) continue;
      if (polled[0].revents != 0) break;
      const size_t polledFds = fds.size();  // a connection accepted now is polled next time
      if ((polled[1].revents & POLLIN) != 0) {
        const int accepted = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted >= 0 && !fillerTaken) {
          fillerTaken = true;  // the queue's filler: the next SYN gets in
          ::close(accepted);
        } else if (accepted >= 0) {
          const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          const sockaddr_in target = Loopback(m_target);
          if (peer >= 0 && ::connect(peer, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
            fds.push_back(accepted);
            fds.push_back(peer);
          } else {
            ::close(accepted);
            if (peer >= 0) ::close(peer);
          }
        }
      }
      for (size_t i = 0; i < polledFds; ++i) {
        if (fds[i] < 0 || polled[2 + i].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[i], buffer, sizeof buffer);
        const size_t pair = i & ~size_t{1};
        const int other = fds[pair + 1 - (i - pair)];
        if (n <= 0 || ::send(other, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
          ::close(fds[pair]);
          ::close(fds[pair + 1]);
          fds[pair] = fds[pair + 1] = -1;
        }
      }
      std::vector<int> open;
      for (size_t i = 0; i < fds.size(); i += 2) {
        if (fds[i] >= 0) open.insert(open.end(), {fds[i], fds[i + 1]});
      }
      fds.swap(open);
    }
    for (const int fd : fds) ::close(fd);
  }

  uint16_t m_target;
  int m_listen = -1;
  int m_filler = -1;
  int m_stop = -1;
  uint16_t m_port = 0;
  std::thread m_thread;
};

class Tq5LinkSwitchTest : public Tq5BoardFixture {
 protected:
  // Its peers (or port I) are on the host's network.
  Tq5LinkSwitchTest() { network_ = harness::Network::kHost; }
  void Start() {
    SetModel(2);
    ASSERT_TRUE(harness::StartBoardSim(sim_, root_.Path())) << sim_.Output();
    StartTq5();
    WaitUntilPortAAnswers();
    TraceOn();
    const uint16_t nobody = harness::FreeTcpPort();
    ASSERT_NE(nobody, 0);
    ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,DIP,RIP,127.0.0.1,PRT," + std::to_string(nobody) + ",IPP,Q"));
    ASSERT_TRUE(WaitForOutputCount(kTick, 1)) << "port Q's redials do not run";
    Sync();
  }
  // Reads port A's lines up to the answer of a query sent now: every answer
  // sent before it has been read.
  void Sync() { AskFor("$PQRVQ,NTR,MTP,P", "$PQRVR,NTR,MTP"); }
  // Waits until at least `seconds` of the service's time have passed.
  void WaitServiceSeconds(int seconds) {
    const size_t ticks = OutputCount(kTick) + static_cast<size_t>(seconds / kTickSeconds) + 2;
    ASSERT_TRUE(WaitForOutputCount(kTick, ticks, harness::Millis{60000})) << "port Q's redials stopped";
  }
  std::string Log() { return harness::ReadDailyLog(root_.Path()); }
  uintmax_t CorrectionsSize() const {
    std::error_code error;
    const fs::path file = root_ / "run/board-sim.corrections";
    return fs::exists(file, error) ? fs::file_size(file, error) : 0;
  }
  [[nodiscard]] bool CorrectionsGrowBeyond(uintmax_t size) {
    return harness::WaitForFile(root_ / "run/board-sim.corrections",
                                [&](const std::string& text) { return text.size() > size; });
  }
  [[nodiscard]] bool LogHasTimes(const std::string& text, size_t count) {
    return harness::WaitForDailyLog(root_.Path(),
                                    [&](const std::string& log) { return Occurrences(log, text) >= count; });
  }
  // Port A's lines since `mark` lines of Seen(), once every answer sent
  // before now has been read (a query answered after them).
  std::string PortASince(size_t mark) {
    Sync();
    return portA_.Channel().Seen().substr(mark);
  }
  // Nothing of a loss or failure of port P in `added` (log text).
  void ExpectNoLoss(const std::string& added) {
    for (const std::string& line : kLossLines) EXPECT_EQ(Occurrences(added, line), 0u) << line << "\n" << added;
    for (const std::string& alarm : kLossAlarms) EXPECT_EQ(Occurrences(added, alarm), 0u) << alarm << "\n" << added;
  }
  // Port P connects a direct-IP peer: its line logged, the peer holds it.
  void ConnectDip(const TcpPeer& peer) {
    const std::string connected = "Port P: DIP connected (IP:127.0.0.1 PRT:" + peer.PortText() + ")";
    const size_t before = Occurrences(Log(), connected);
    const uint32_t connections = peer.Connections();
    ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,DIP,RIP,127.0.0.1,PRT," + peer.PortText() + ",IPP,P"));
    EXPECT_TRUE(LogHasTimes(connected, before + 1)) << "no DIP connection";
    EXPECT_TRUE(peer.WaitConnections(connections + 1, std::chrono::seconds(10)));
    Sync();
  }
  // A caster whose mount point serves corrections, paced.
  static sim::CasterOptions DataCaster() {
    sim::CasterOptions options;
    options.dataFile = std::string(OSTREL_TESTDATA) + "/rtcm3/msm7-mixed.rtcm3";
    options.paceMs = 20;
    return options;
  }
  // Port P's caster and login.
  void SetCaster(const sim::CasterSim& caster) { SetCasterPort(caster.Port()); }
  void SetCasterPort(uint16_t port) {
    EXPECT_EQ(AskFor("$PQRVS,NTR,PAR,ADD,127.0.0.1,PRT," + std::to_string(port) +
                         ",LGN,user,PWD,pass,TYP,0,IPP,P",
                     "$PQRVR,"),
              kAck);
  }
  // Port P logs in on the caster's mount point: NTR,OK after the ACK.
  void ConnectMountPoint(const sim::CasterSim& caster) {
    SetCaster(caster);
    Sync();
    const uint32_t clients = caster.DataClients();
    EXPECT_EQ(AskFor("$PQRVS,NTR,MTP,MP1,P", "$PQRVR,"), kAck);
    EXPECT_EQ(portA_.Channel().WaitLine("$PQRVR,NTR,", harness::Match::kPrefix).value_or("<none>"),
              "$PQRVR,NTR,OK*1B")
        << "the caster's answer";
    EXPECT_TRUE(caster.WaitDataClients(clients + 1, std::chrono::seconds(10)));
  }
};

TEST_F(Tq5LinkSwitchTest, ASwitchedPortKeepsItsNewLinkUpWithNoLossAndItsCorrections) {
  const std::string capture = harness::Capture("rtcm3/legacy-gps-glo.rtcm3");
  ASSERT_FALSE(capture.empty());
  TcpPeer dipA(TcpPeer::Mode::kSendAndHold, capture);
  TcpPeer dipB(TcpPeer::Mode::kSendAndHold, capture);
  sim::CasterSim caster(DataCaster());
  ASSERT_TRUE(caster.Start(0));
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(ConnectDip(dipA));

  struct Switch {
    const char* name;
    const TcpPeer* dip;  // null: the caster's mount point
  };
  const Switch switches[] = {
      {"direct IP to another direct-IP peer", &dipB}, {"direct IP to a mount point", nullptr},
      {"mount point to direct IP", &dipA},            {"direct IP to another direct-IP peer", &dipB},
      {"direct IP to a mount point", nullptr},        {"mount point to direct IP", &dipA},
  };
  for (const Switch& s : switches) {
    SCOPED_TRACE(s.name);
    const size_t logMark = Log().size();
    const size_t portAMark = portA_.Channel().Seen().size();
    const uintmax_t corrections = CorrectionsSize();
    if (s.dip != nullptr) {
      ASSERT_NO_FATAL_FAILURE(ConnectDip(*s.dip));
    } else {
      ASSERT_NO_FATAL_FAILURE(ConnectMountPoint(caster));
    }
    EXPECT_TRUE(CorrectionsGrowBeyond(corrections)) << "no corrections reached the board";
    // The peer's connections, then 15 s of service time: the link stays.
    const uint32_t peerConnections = s.dip != nullptr ? s.dip->Connections() : caster.Connections();
    ASSERT_NO_FATAL_FAILURE(WaitServiceSeconds(15));
    EXPECT_EQ(s.dip != nullptr ? s.dip->Connections() : caster.Connections(), peerConnections) << "redialled";
    const std::string log = Log();
    ASSERT_GE(log.size(), logMark);
    ExpectNoLoss(log.substr(logMark));
    EXPECT_EQ(Occurrences(PortASince(portAMark), "NTR,FAIL"), 0u);
    if (HasFailure()) return;
  }
}

TEST_F(Tq5LinkSwitchTest, ADisconnectDuringAnUnansweredLoginEndsItAndALinkStartedAfterStaysUp) {
  const std::string capture = harness::Capture("rtcm3/legacy-gps-glo.rtcm3");
  ASSERT_FALSE(capture.empty());
  TcpPeer dip(TcpPeer::Mode::kSendAndHold, capture);
  sim::CasterOptions options;
  options.fault = sim::CasterFault::kSilent;
  sim::CasterSim caster(options);
  ASSERT_TRUE(caster.Start(0));
  ASSERT_NO_FATAL_FAILURE(Start());
  const size_t portAMark = portA_.Channel().Seen().size();
  const size_t logMark = Log().size();
  SetCaster(caster);
  Sync();
  EXPECT_EQ(AskFor("$PQRVS,NTR,MTP,MP1,P", "$PQRVR,"), kAck);
  // The caster holds the login unanswered; the user disconnects.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return !caster.Requests().empty(); }, std::chrono::seconds(10)))
      << "no login reached the caster";
  // The login ended unanswered gets its answer before the disconnect's ACK.
  EXPECT_EQ(AskFor("$PQRVS,NTR,MTP,OFF,P", "$PQRVR,"), harness::WithChecksum("PQRVR,NTR,FAIL"));
  EXPECT_EQ(portA_.Channel().ReadLine().value_or("<none>"), kAck);
  EXPECT_TRUE(LogHasTimes("Port P: Disconnected", 1));
  const uintmax_t corrections = CorrectionsSize();
  ASSERT_NO_FATAL_FAILURE(ConnectDip(dip));
  EXPECT_TRUE(CorrectionsGrowBeyond(corrections)) << "no corrections reached the board";
  // Past the login's 30 s answer time: nothing of it, and the link stays.
  ASSERT_NO_FATAL_FAILURE(WaitServiceSeconds(45));
  EXPECT_EQ(dip.Connections(), 1u) << "the link was cut and redialled";
  const std::string log = Log();
  ASSERT_GE(log.size(), logMark);
  ExpectNoLoss(log.substr(logMark));
  EXPECT_EQ(Occurrences(PortASince(portAMark), "NTR,FAIL"), 1u) << "the login's answer came again";
}

// A source table asked while port P's data link comes up before it (a mount
// point, then a direct-IP link): the command finds P idle and accepts it (on
// a link that is up it refuses it itself); the Gsm task, held in port Q's
// connect, serves the link first and then the table. The table is refused:
// no request goes into the link, no second connection is made, and past the
// request's 30 s answer time the link is still up with no loss and no
// redial, its corrections reaching the board. The direct-IP link stays
// direct IP: lost later, it is redialled to its peer, not to the caster.
TEST_F(Tq5LinkSwitchTest, ASourceTableAskedAsTheDataLinkComesUpIsRefusedAndTheLinkStaysAsItWas) {
  const std::string capture = harness::Capture("rtcm3/legacy-gps-glo.rtcm3");
  ASSERT_FALSE(capture.empty());
  TcpPeer dip(TcpPeer::Mode::kSendAndHold, capture);
  sim::CasterSim caster(DataCaster());
  ASSERT_TRUE(caster.Start(0));
  ASSERT_NO_FATAL_FAILURE(Start());
  SetCaster(caster);
  Sync();
  // Port P reaches each peer through a gate, which stays for the test's end.
  GatedForwarder casterGate(caster.Port());
  GatedForwarder dipGate(dip.Port());
  for (const bool mountPoint : {true, false}) {
    SCOPED_TRACE(mountPoint ? "mount point" : "direct IP");
    const size_t logMark = Log().size();
    const size_t portAMark = portA_.Channel().Seen().size();
    const uint32_t dipConnections = dip.Connections();
    const uint32_t dataClients = caster.DataClients();
    // P's data link waits in its connect; the table, asked meanwhile, waits
    // behind it.
    GatedForwarder& gate = mountPoint ? casterGate : dipGate;
    ASSERT_NE(gate.Port(), 0);
    const std::string opening = std::string(mountPoint ? "OpenSocketByIP NTRIP" : "OpenSocketByIP DIP") +
                                " 127.0.0.1/" + gate.PortText();
    const size_t openings = OutputCount(opening);
    if (mountPoint) {
      SetCasterPort(gate.Port());
      Sync();
      EXPECT_EQ(AskFor("$PQRVS,NTR,MTP,MP1,P", "$PQRVR,"), kAck);
    } else {
      ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,DIP,RIP,127.0.0.1,PRT," + gate.PortText() + ",IPP,P"));
    }
    ASSERT_TRUE(WaitForOutputCount(opening, openings + 1)) << "port P's connect did not start";
    EXPECT_EQ(AskFor("$PQRVS,NTR,LOD,P", "$PQRVR,"), kAck);
    gate.Release();
    EXPECT_TRUE(LogHasTimes(": Source table refused", mountPoint ? 1 : 2)) << "not refused";
    if (mountPoint) {
      EXPECT_TRUE(caster.WaitDataClients(dataClients + 1, std::chrono::seconds(10)));
    } else {
      EXPECT_TRUE(dip.WaitConnections(dipConnections + 1, std::chrono::seconds(10)));
    }
    const uint32_t casterConnections = caster.Connections();
    const size_t casterRequests = caster.Requests().size();
    ASSERT_NO_FATAL_FAILURE(WaitServiceSeconds(45));
    const uintmax_t corrections = CorrectionsSize();
    if (!mountPoint) {
      EXPECT_TRUE(dip.SendToHeld(capture)) << "the direct-IP link is gone";
    }
    EXPECT_TRUE(CorrectionsGrowBeyond(corrections)) << "no corrections reached the board";
    EXPECT_EQ(caster.Connections(), casterConnections) << "a connection to the caster";
    EXPECT_EQ(caster.Requests().size(), casterRequests);
    EXPECT_EQ(dip.Connections(), dipConnections + (mountPoint ? 0 : 1)) << "the direct-IP peer redialled";
    EXPECT_EQ(dip.ReceivedByHeld().find("GET /"), std::string::npos) << "the request went to the direct-IP peer";
    const std::string log = Log();
    ASSERT_GE(log.size(), logMark);
    ExpectNoLoss(log.substr(logMark));
    const std::string answers = PortASince(portAMark);
    EXPECT_EQ(Occurrences(answers, "$PQRVR,NTR,FAIL*1D"), 1u) << answers;
    EXPECT_EQ(Occurrences(answers, "$PQRVR,NTR,OK*1B"), mountPoint ? 1u : 0u) << answers;
    if (HasFailure()) return;
    if (mountPoint) {
      // P idle again: a table asked on a link that is up is the command's to refuse.
      EXPECT_EQ(AskFor("$PQRVS,NTR,MTP,OFF,P", "$PQRVR,"), kAck);
      EXPECT_TRUE(LogHasTimes("Port P: Disconnected", 1));
    }
  }
  // The direct-IP peer drops the link: it is redialled as direct IP.
  const uint32_t casterConnections = caster.Connections();
  const uint32_t dipConnections = dip.Connections();
  dip.CloseHeld();
  EXPECT_TRUE(LogHasTimes("Port P: DIP connection lost", 1));
  EXPECT_TRUE(dip.WaitConnections(dipConnections + 1, std::chrono::seconds(20))) << "not redialled to its peer";
  EXPECT_EQ(caster.Connections(), casterConnections) << "redialled to the caster";
}

}  // namespace
