// Port I's entries 1 to 9: extra listeners and outgoing connections, stream
// and datagram, set by control mail 5; the event task's connects; the
// destination mask of a write.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/ServerIO.h"
#include "platform/Clock.h"
#include "tests/corrections/BitwiseCrc24q.h"
#include "tests/net/NetFixture.h"
#include "tests/support/WaitUntil.h"

namespace {

using nettest::Client;
using nettest::kAck;
using nettest::kGreeting;
using nettest::LogRecorder;

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sa;
}

// A socket of the test bound to 127.0.0.1:port (0: any free port).
class TestSocket {
 public:
  TestSocket(int type, uint16_t port) : m_fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
    const int on = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa = Loopback(port);
    m_bound = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
    if (type == SOCK_STREAM) m_bound = m_bound && ::listen(m_fd, 5) == 0;
    socklen_t length = sizeof sa;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &length);
    m_port = ntohs(sa.sin_port);
  }
  ~TestSocket() { ::close(m_fd); }
  TestSocket(const TestSocket&) = delete;
  TestSocket& operator=(const TestSocket&) = delete;

  bool Bound() const { return m_bound; }
  uint16_t Port() const { return m_port; }
  void SendTo(uint16_t port, const std::string& text) const {
    const sockaddr_in sa = Loopback(port);
    (void)::sendto(m_fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  }
  // One datagram within the time-out ("" when none), and its sender's port.
  std::string Receive(int timeoutMs, uint16_t* from = nullptr) const {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return "";
    char buffer[4096];
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    const ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sa), &length);
    if (from != nullptr) *from = ntohs(sa.sin_port);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
  }
  // Accepts one connection within the time-out (-1 when none).
  int Accept(int timeoutMs) const {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return -1;
    return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int m_fd;
  bool m_bound = false;
  uint16_t m_port = 0;
};

// Reads from a connected descriptor until `wanted` arrived or the time-out passed.
bool ReadUntil(int fd, const std::string& wanted, std::string* got, int timeoutMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got->find(wanted) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    got->append(buffer, static_cast<size_t>(n));
  }
  return true;
}

class ServerEntriesTest : public nettest::NetFixture {
 protected:
  // Port I in open mode, with or without the event task.
  void Open(bool eventTask) {
    ASSERT_EQ(cfg::Set(cfg::TCP_settings::mode, static_cast<uint8_t>(kTcpModeOpen)), CGNSSStatusOk);
    portI_ = std::make_unique<CGNSSPortStream>('I', CGNSSStream::kPortBufferSize, 1);
    CGNSSServerPortConfig settings;
    settings.tcpPort = 0;
    settings.withEventTask = eventTask ? 1 : 0;
    ASSERT_EQ(portI_->Open(settings), CGNSSStatusOk);
    ASSERT_TRUE(WaitListening());
  }
  void SetEntry(uint8_t index, uint8_t role, uint16_t port, const char* address = "0.0.0.0", bool udp = false) {
    CGNSSServerEntrySettings e;
    e.index = index;
    e.role = role;
    e.port = port;
    std::snprintf(e.address, sizeof e.address, "%s", address);
    e.udp = udp ? 1 : 0;
    ASSERT_EQ(portI_->Transport()->PostControl(CGNSSServerControlEntry, &e), -1);  // -1: posted
  }
  // Waits (real time, at most 5 s) until the entry's state holds.
  [[nodiscard]] bool WaitEntry(uint32_t index,
                               const std::function<bool(const CGNSSStreamIOServer::EntryState&)>& holds) const {
    return testsupport::WaitUntil([&] { return holds(Server()->Entry(index)); }, std::chrono::seconds(5));
  }
  void WriteMasked(const std::string& text, uint32_t mask) {
    portI_->Write(text.data(), static_cast<uint32_t>(text.size()), static_cast<int32_t>(mask), kServerMaskedWriteTag);
  }
};

TEST_F(ServerEntriesTest, AListeningEntryTakesClientsOnItsOwnPortAndGetsWritesByItsMaskBit) {
  Open(false);
  auto main = std::make_unique<Client>(Port());
  ASSERT_TRUE(main->WaitFor(kGreeting));
  main->Take();
  const uint16_t port = nettest::FreePort();
  SetEntry(1, kEntryServer, port);
  ASSERT_TRUE(WaitEntry(1, [](const auto& e) { return e.runningRole == kEntryServer; }));
  EXPECT_EQ(Server()->Entry(1).localPort, port);

  Client a(port);
  Client b(port);
  ASSERT_TRUE(a.Connected() && b.Connected());
  ASSERT_TRUE(WaitEntry(1, [](const auto& e) { return e.clients == 2; }));
  EXPECT_TRUE(LogRecorder::WaitFor("connect server, stream=I1, port=" + std::to_string(port) + ", IP=127.0.0.1"));
  // No greeting on an entry; its command is answered to it alone.
  a.Send("$PQRVS,WAK\r\n");
  ASSERT_TRUE(a.WaitFor(kAck));
  b.ReadFor(200);
  main->ReadFor(0);
  EXPECT_EQ(a.Take(), kAck);
  EXPECT_EQ(b.Take(), "");
  EXPECT_EQ(main->Take(), "");

  // The destination mask of a write picks the entries; a write without one
  // goes to entry 0.
  WriteMasked("$GPGGA,one\r\n", 1U << 1);
  portI_->WriteString("$GPGGA,zero\r\n", 0, 0);
  WriteMasked("$GPGGA,both\r\n", 1U | (1U << 1));
  ASSERT_TRUE(a.WaitFor("$GPGGA,both\r\n"));
  ASSERT_TRUE(b.WaitFor("$GPGGA,both\r\n"));
  ASSERT_TRUE(main->WaitFor("$GPGGA,both\r\n"));
  EXPECT_EQ(a.Take(), "$GPGGA,one\r\n$GPGGA,both\r\n");
  EXPECT_EQ(b.Take(), "$GPGGA,one\r\n$GPGGA,both\r\n");
  EXPECT_EQ(main->Take(), "$GPGGA,zero\r\n$GPGGA,both\r\n");

  // Ethernet off closes the entries too; on again, they listen again.
  portI_->PostControl(CGNSSServerControlEthernetOff, nullptr);
  EXPECT_TRUE(a.WaitClosed());
  ASSERT_TRUE(WaitEntry(1, [](const auto& e) { return e.runningRole == kEntryOff; }));
  portI_->Transport()->Wake();
  ASSERT_TRUE(WaitEntry(1, [](const auto& e) { return e.runningRole == kEntryServer; }));
  Client c(port);
  ASSERT_TRUE(WaitEntry(1, [](const auto& e) { return e.clients == 1; }));

  // Role 0 closes the entry and its clients.
  SetEntry(1, kEntryOff, 0);
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_TRUE(b.WaitClosed());
  EXPECT_TRUE(LogRecorder::WaitFor("disconnect server, stream=I1"));
  EXPECT_EQ(Server()->Entry(1).runningRole, kEntryOff);
  Client none(port);
  EXPECT_FALSE(none.Connected());
}

TEST_F(ServerEntriesTest, AListeningEntryIsNoWayAroundTheTcpMode) {
  Open(false);
  const uint16_t port = nettest::FreePort();
  SetEntry(3, kEntryServer, port);
  ASSERT_TRUE(WaitEntry(3, [](const auto& e) { return e.runningRole == kEntryServer; }));
  struct Case {
    const char* command;
    const char* error;
  };
  const Case cases[] = {{"$PQRVS,TCP,PAR,MOD,1", "ERROR: login required"},
                        {"$PQRVS,TCP,PAR,MOD,0", "ERROR: TCP/IP mode disabled"}};
  for (const Case& c : cases) {
    platform::ClockAdvance(CGNSSStreamIOServer::kRefusalLogPeriodMs);  // each refusal gets its log line
    EXPECT_EQ(RunOnA(c.command), kAck);  // in force from its ACK on
    Client refused(port);
    EXPECT_TRUE(refused.WaitClosed()) << c.command;
    EXPECT_EQ(refused.Received(), "");
    EXPECT_TRUE(LogRecorder::WaitFor(c.error)) << c.command;
  }
}

TEST_F(ServerEntriesTest, TheEventTaskConnectsAClientEntryAndConnectsItAgainAfterALoss) {
  Open(true);
  TestSocket peer(SOCK_STREAM, 0);
  ASSERT_TRUE(peer.Bound());
  SetEntry(2, kEntryClient, peer.Port(), "127.0.0.1");
  int fd = peer.Accept(5000);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WaitEntry(2, [](const auto& e) { return e.connectionState == 3; }));
  EXPECT_TRUE(LogRecorder::WaitFor("connect client, stream=I2, port=" + std::to_string(peer.Port()) +
                                   ", IP=127.0.0.1"));
  // Both ways: a command from the peer is answered to it; a write with its bit reaches it.
  (void)::send(fd, "$PQRVS,WAK\r\n", 12, MSG_NOSIGNAL);
  std::string got;
  EXPECT_TRUE(ReadUntil(fd, kAck, &got));
  WriteMasked("$GPRMC,x\r\n", 1U << 2);
  EXPECT_TRUE(ReadUntil(fd, "$GPRMC,x\r\n", &got));

  // The peer goes: the entry waits, and the supervision's event 2 connects it again.
  ::close(fd);
  ASSERT_TRUE(WaitEntry(2, [](const auto& e) { return e.connectionState == 1; }));
  EXPECT_EQ(Server()->ConnectEntry(9), CGNSSStatusFailed);  // not a waiting entry: nothing happens
  ASSERT_TRUE(Server()->SignalEventTask(CGNSSStreamIOServer::kEventConnectAll));
  fd = peer.Accept(5000);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(WaitEntry(2, [](const auto& e) { return e.connectionState == 3; }));
  // Asking again while connected changes nothing.
  EXPECT_EQ(Server()->ConnectEntry(2), CGNSSStatusFailed);
  ::close(fd);
}

TEST_F(ServerEntriesTest, AClientEntryIsNoWayAroundTheTcpModeEither) {
  Open(true);
  TestSocket peer(SOCK_STREAM, 0);
  ASSERT_TRUE(peer.Bound());
  SetEntry(4, kEntryClient, peer.Port(), "127.0.0.1");
  const int fd = peer.Accept(5000);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WaitEntry(4, [](const auto& e) { return e.connectionState == 3; }));
  constexpr std::string_view kWak = "$PQRVS,WAK\r\n";  // a line an open port runs and ACKs
  for (const char* mode : {"$PQRVS,TCP,PAR,MOD,1", "$PQRVS,TCP,PAR,MOD,0"}) {
    EXPECT_EQ(RunOnA(mode), kAck);  // in force from its ACK on
    // The peer's line is counted as refused once the server has read it.
    const uint64_t before = Server()->Entry(4).refused;
    (void)::send(fd, kWak.data(), kWak.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(WaitEntry(4, [want = before + kWak.size()](const auto& e) { return e.refused == want; })) << mode;
  }
  // In open mode the peer's line is run and answered. The answers of one
  // connection come in order, so the first one the peer receives is this
  // ACK alone: a refused line that had been run would have been answered
  // before it.
  EXPECT_EQ(RunOnA("$PQRVS,TCP,PAR,MOD,2"), kAck);
  (void)::send(fd, kWak.data(), kWak.size(), MSG_NOSIGNAL);
  std::string got;
  EXPECT_TRUE(ReadUntil(fd, kAck, &got));
  EXPECT_EQ(got, kAck);
  ::close(fd);
}

TEST_F(ServerEntriesTest, ClientEntryFailures) {
  // Without the event task the read task connects at once.
  Open(false);
  struct Case {
    const char* address;
    uint8_t stateAfter;  // 1: waits for the next request; 2: stays connecting until set up anew
    const char* log;
  };
  const uint16_t nobody = nettest::FreePort();
  const Case cases[] = {
      {"127.0.0.1", 1, "connect client failed, stream=I, port=" },
      {"0.0.0.0", 2, nullptr},
      {"192.168.1.300", 2, nullptr},
      {"no-such-host.invalid", 2, nullptr},
  };
  uint8_t index = 1;
  for (const Case& c : cases) {
    SetEntry(index, kEntryClient, nobody, c.address);
    const uint8_t wanted = c.stateAfter;
    EXPECT_TRUE(WaitEntry(index, [wanted](const auto& e) { return e.connectionState == wanted; })) << c.address;
    if (c.log != nullptr) {
      EXPECT_TRUE(LogRecorder::WaitFor(std::string(c.log) + std::to_string(nobody) +
                                       ", IP=127.0.0.1, ERROR: remote server not found"));
    }
    ++index;
  }
}

TEST_F(ServerEntriesTest, DatagramEntries) {
  Open(false);
  // A datagram server on loopback sends to its own port there and takes what
  // it sent itself for no input.
  const uint16_t port = nettest::FreePort();
  SetEntry(4, kEntryServer, port, "", true);
  ASSERT_TRUE(WaitEntry(4, [](const auto& e) { return e.runningRole == kEntryServer; }));
  EXPECT_EQ(Server()->Entry(4).sendAddress, platform::kLoopbackAddress);
  EXPECT_EQ(Server()->Entry(4).sendPort, port);
  // What another sender sends is input, answered to that sender, in open mode only.
  TestSocket sender(SOCK_DGRAM, 0);
  sender.SendTo(port, "$PQRVS,WAK\r\n");
  EXPECT_EQ(sender.Receive(5000), kAck);
  // Its own command coming back would be answered to that sender.
  WriteMasked("$PQRVS,WAK\r\n", 1U << 4);
  EXPECT_EQ(sender.Receive(300), "");
  EXPECT_EQ(RunOnA("$PQRVS,TCP,PAR,MOD,1"), kAck);
  sender.SendTo(port, "$PQRVS,WAK\r\n");
  EXPECT_EQ(sender.Receive(300), "");

  // A datagram client of port P binds P + 1 and sends to P; its peer's
  // datagrams are input and their answers go back (in open mode, as on a
  // listening entry).
  EXPECT_EQ(RunOnA("$PQRVS,TCP,PAR,MOD,2"), kAck);
  std::unique_ptr<TestSocket> peer;
  for (int i = 0; i < 20 && peer == nullptr; ++i) {
    auto candidate = std::make_unique<TestSocket>(SOCK_DGRAM, nettest::FreePort());
    TestSocket next(SOCK_DGRAM, static_cast<uint16_t>(candidate->Port() + 1));
    if (candidate->Bound() && next.Bound()) peer = std::move(candidate);
  }
  ASSERT_NE(peer, nullptr);
  SetEntry(5, kEntryClient, peer->Port(), "127.0.0.1", true);
  ASSERT_TRUE(WaitEntry(5, [](const auto& e) { return e.connectionState == 3; }));
  EXPECT_EQ(Server()->Entry(5).localPort, peer->Port() + 1);
  WriteMasked("$GPGGA,udp\r\n", 1U << 5);
  uint16_t from = 0;
  EXPECT_EQ(peer->Receive(5000, &from), "$GPGGA,udp\r\n");
  EXPECT_EQ(from, peer->Port() + 1);
  peer->SendTo(static_cast<uint16_t>(peer->Port() + 1), "$PQRVS,WAK\r\n");
  EXPECT_EQ(peer->Receive(5000), kAck);
}

// An RTCM 3 frame (message number 0) whose body holds the bytes of another
// frame's header announcing 1023 bytes: whole, it is one frame; cut before
// those bytes and framed as a fresh start, its rest holds back what follows.
std::string FrameWithAHeaderInside() {
  const uint8_t payload[] = {0x00, 0x00, 0xD3, 0x03, 0xFF, 0x00, 0x00, 0x00};
  std::string frame = {'\xD3', '\x00', static_cast<char>(sizeof payload)};
  frame.append(reinterpret_cast<const char*>(payload), sizeof payload);
  const uint32_t crc = BitwiseCrc24q(reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
  for (int shift : {16, 8, 0}) frame += static_cast<char>((crc >> shift) & 0xFF);
  return frame;
}

// Two peers of entry 1 whose bytes arrive interleaved, each cut in the
// middle of a line or a frame: each peer's bytes are framed on their own,
// so each one's command is answered to it, once. Each piece is read by the
// server before the next is sent.
TEST_F(ServerEntriesTest, InterleavedPeersHalfLinesAndHalfFramesAreFramedEachOnTheirOwn) {
  Open(false);
  const uint16_t port = nettest::FreePort();
  SetEntry(1, kEntryServer, port);
  ASSERT_TRUE(WaitEntry(1, [](const auto& e) { return e.runningRole == kEntryServer; }));
  const std::string frame = FrameWithAHeaderInside();
  struct PeerStep {
    int peer;  // 0 or 1
    std::string bytes;
  };
  struct Case {
    const char* legend;
    std::vector<PeerStep> steps;
  };
  const Case cases[] = {
      {"a half line between the halves of another",
       {{0, "$PQRVS,W"}, {1, "$PQRVS,WAK\r\n"}, {0, "AK\r\n"}}},
      {"two half lines crossed", {{0, "$PQRVS,W"}, {1, "$PQRVS,W"}, {0, "AK\r\n"}, {1, "AK\r\n"}}},
      {"a line between the halves of a frame",
       {{0, frame.substr(0, 5)}, {1, "$PQRVS,WAK\r\n"}, {0, frame.substr(5) + "$PQRVS,WAK\r\n"}}},
      {"a half frame between the halves of a line",
       {{1, "$PQRVS,W"}, {0, frame.substr(0, 5)}, {1, "AK\r\n"}, {0, frame.substr(5) + "$PQRVS,WAK\r\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    Client peers[2] = {Client(port), Client(port)};
    ASSERT_TRUE(peers[0].Connected() && peers[1].Connected());
    ASSERT_TRUE(WaitEntry(1, [](const auto& e) { return e.clients == 2; }));
    for (const PeerStep& step : c.steps) {
      const uint64_t before = Server()->Entry(1).received;
      peers[step.peer].Send(step.bytes);
      ASSERT_TRUE(WaitEntry(1, [&](const auto& e) { return e.received == before + step.bytes.size(); }));
    }
    for (Client& peer : peers) {
      EXPECT_TRUE(peer.WaitFor(kAck)) << peer.Received();
      peer.ReadFor(200);
      EXPECT_EQ(peer.Take(), kAck);
    }
  }
}

// What a peer announced of itself ("$PQRVR,RID,...": a power unit here)
// belongs to its connection: once it goes, port I forgets it, and the next
// client, of entry 0 or of a listening entry, starts without it.
TEST_F(ServerEntriesTest, APeersIdentificationEndsWithItsConnection) {
  Open(false);
  const uint16_t entryPort = nettest::FreePort();
  SetEntry(1, kEntryServer, entryPort);
  ASSERT_TRUE(WaitEntry(1, [](const auto& e) { return e.runningRole == kEntryServer; }));
  struct Case {
    const char* legend;
    uint16_t port;
    std::function<bool()> gone;
  };
  const Case cases[] = {
      {"entry 0", Port(), [this] { return !Server()->HasClient(); }},
      {"entry 1", entryPort, [this] { return Server()->Entry(1).clients == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    {
      Client last(c.port);
      ASSERT_TRUE(last.Connected());
      last.Send("$PQRVR,RID,VD_PMU,PMU1,V1\r\n");
      ASSERT_TRUE(testsupport::WaitUntil([&] { return portI_->GetPeerKind() == kPeerPmu; }, std::chrono::seconds(5)));
      EXPECT_EQ(portI_->GetIdentificationCount(), 1u);
    }
    ASSERT_TRUE(testsupport::WaitUntil(c.gone, std::chrono::seconds(5)));
    Client next(c.port);
    ASSERT_TRUE(next.Connected());
    next.Send("$PQRVS,WAK\r\n");
    ASSERT_TRUE(next.WaitFor(kAck));
    EXPECT_EQ(portI_->GetPeerKind(), kPeerNone);
    EXPECT_EQ(portI_->GetIdentificationCount(), 0u);
    EXPECT_FALSE(portI_->GetIdentName(0));
  }
}

// "$PQRVQ,PTT" asks for the board's next event sentence once: it goes to the
// client that asked; once that client has gone, the next one does not get
// it. The ACK of a line sent after the event came is the proof of silence:
// both leave through port I's write task in that order.
TEST_F(ServerEntriesTest, AnAnswerAClientAskedForOnceGoesNoFurtherThanItsConnection) {
  Open(false);
  CGNSSPortStream board('G', CGNSSStream::kPortBufferSize, 1);
  FakeTransport::OpenOn(board);
  std::string event = "PQRVR,PTT,1,120000.00";
  uint8_t sum = 0;
  for (char ch : event) sum ^= static_cast<uint8_t>(ch);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  event = "$" + event + tail;
  for (const bool leaves : {false, true}) {
    SCOPED_TRACE(leaves ? "the asking client has gone" : "the asking client stays");
    auto asking = std::make_unique<Client>(Port());
    ASSERT_TRUE(asking->WaitFor(kGreeting));
    std::string toBoard = FakeTransport::Take('G');
    asking->Send("$PQRVQ,PTT\r\n");
    // Armed once the query has gone to the board.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return (toBoard += FakeTransport::Take('G')).find("$PQRVQ,PTT\r\n") != std::string::npos; },
        std::chrono::seconds(5)));
    std::unique_ptr<Client> next;
    if (leaves) {
      asking.reset();
      ASSERT_TRUE(testsupport::WaitUntil([this] { return !Server()->HasClient(); }, std::chrono::seconds(5)));
      next = std::make_unique<Client>(Port());
      ASSERT_TRUE(next->WaitFor(kGreeting));
    }
    Client& client = leaves ? *next : *asking;
    client.Take();
    FakeTransport::Feed('G', event);
    board.ProcessReceived();
    client.Send("$PQRVS,WAK\r\n");
    ASSERT_TRUE(client.WaitFor(kAck));
    EXPECT_EQ(client.Take(), leaves ? kAck : event + kAck);
    // Gone before the next case, and before the board's stream ends.
    asking.reset();
    next.reset();
    ASSERT_TRUE(testsupport::WaitUntil([this] { return !Server()->HasClient(); }, std::chrono::seconds(5)));
  }
}

}  // namespace
