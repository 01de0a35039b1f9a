// The Ethernet link's socket operations against a peer of the test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "NetFixture.h"
#include "net/ClientLink.h"
#include "platform/Socket.h"

namespace {

using nettest::LogRecorder;

// A listener of the test on 127.0.0.1 that accepts one peer.
class LinkPeer {
 public:
  LinkPeer() {
    int error = 0;
    m_listener = platform::ListenTcp(platform::kLoopbackAddress, 0, 4, &error);
  }
  uint16_t Port() const { return platform::LocalPort(m_listener); }
  // Waits (at most 5 s) for the link's connection.
  bool Accept() {
    platform::SocketWait wait{m_listener.Fd(), true, false, false, false};
    if (platform::WaitSockets(&wait, 1, 5000) <= 0) return false;
    m_peer = platform::Accept(m_listener, nullptr, nullptr, nullptr);
    return m_peer.Valid();
  }
  void Send(const std::string& text) { ::send(m_peer.Fd(), text.data(), text.size(), MSG_NOSIGNAL); }
  void Close() { m_peer.Close(); }
  // Reads up to `count` bytes within 5 s.
  std::string Receive(size_t count) {
    std::string got;
    char buffer[65536];
    while (got.size() < count) {
      platform::SocketWait wait{m_peer.Fd(), true, false, false, false};
      if (platform::WaitSockets(&wait, 1, 5000) <= 0) break;
      const ssize_t n = ::recv(m_peer.Fd(), buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  platform::Socket m_listener;
  platform::Socket m_peer;
};

class ClientLinkTest : public nettest::NetFixture {
 protected:
  void Caster(const char* address, uint16_t port) {
    std::snprintf(link_.Settings().casterAddress, 33, "%s", address);
    link_.Settings().casterPort = port;
    link_.Settings().socketType = 0;
  }
  CGNSSConnectionETH link_{'P'};
};

TEST_F(ClientLinkTest, ConnectsOnlyWhereTheSettingsPointAndRefusesTheRest) {
  const uint16_t closedPort = nettest::FreePort();
  const struct {
    const char* name;
    const char* address;
    uint16_t port;
    const char* logged;
  } refused[] = {
      {"caster port 0", "127.0.0.1", 0, "Connect Error (No port entered)"},
      {"unset address", "0.0.0.0", 2101, "Connect failed: remote server not found"},
      {"name that does not resolve", "no-such-host.invalid", 2101, "Connect failed: remote server not found"},
      {"connect refused", "127.0.0.1", closedPort, "Connect failed: remote server not found"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    LogRecorder::Clear();
    LinkLines().Clear();  // each case is the link's first failure
    Caster(c.address, c.port);
    EXPECT_EQ(link_.Connect(0), CGNSSLinkOpenFailed);
    EXPECT_EQ(link_.GetLinkState(), 0u);
    EXPECT_FALSE(link_.IsEventSet());
    EXPECT_EQ(LogRecorder::Count(c.logged), 1u);
  }
  // Direct IP: "0.0.0.0" or port 0 is no peer; the same failure again
  // within the minute is counted, not written.
  EXPECT_EQ(link_.ConnectDIP(0, "0.0.0.0", 7000), CGNSSLinkOpenFailed);
  EXPECT_EQ(link_.ConnectDIP(0, "127.0.0.1", 0), CGNSSLinkOpenFailed);
  EXPECT_EQ(LogRecorder::Count("DIP: Fail to Connect (no Address or port entered)"), 1u);
  EXPECT_EQ(link_.GetPsdSocket(), kLinkModeDip);
}

TEST_F(ClientLinkTest, TheGsmTransportSettingChoosesUdpForTheClientPortsToo) {
  for (uint8_t type : {uint8_t{1}, uint8_t{0}}) {
    ASSERT_EQ(cfg::Set(cfg::gsm_param::type, type), CGNSSStatusOk);
    ASSERT_EQ(link_.LoadSettings(), CGNSSStatusOk);
    EXPECT_EQ(link_.Settings().socketType, type) << int{type};
  }
  // UDP: a direct-IP write goes out as a datagram.
  const int peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(peer, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof sa;
  ASSERT_EQ(::bind(peer, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::getsockname(peer, reinterpret_cast<sockaddr*>(&sa), &length), 0);
  ASSERT_EQ(cfg::Set(cfg::gsm_param::type, uint8_t{1}), CGNSSStatusOk);
  ASSERT_EQ(link_.LoadSettings(), CGNSSStatusOk);
  ASSERT_EQ(link_.ConnectDIP(0, "127.0.0.1", ntohs(sa.sin_port)), CGNSSStatusOk);
  uint32_t count = 0;
  EXPECT_EQ(link_.Write("abc", 3, &count), CGNSSStatusOk);
  platform::SocketWait wait{peer, true, false, false, false};
  ASSERT_GT(platform::WaitSockets(&wait, 1, 5000), 0);
  char got[8] = {};
  EXPECT_EQ(::recv(peer, got, sizeof got, MSG_DONTWAIT), 3);
  EXPECT_EQ(std::string(got, 3), "abc");
  link_.Connect(1);
  ::close(peer);
}

TEST_F(ClientLinkTest, ReadsWhatIsThereAndTellsALostPeer) {
  LinkPeer peer;
  Caster("127.0.0.1", peer.Port());
  link_.sourceTablePending.store(1);  // no saving_mode change for a table
  ASSERT_EQ(link_.Connect(0), CGNSSStatusOk);
  ASSERT_TRUE(peer.Accept());
  EXPECT_EQ(link_.GetLinkState(), 1u);
  EXPECT_EQ(link_.GetPsdSocket(), kLinkModeNtrip);

  uint8_t buffer[64];
  uint32_t count = 99;
  // Nothing pending: not an error.
  EXPECT_EQ(link_.Read(buffer, sizeof buffer, &count), CGNSSLinkNothingYet);
  EXPECT_EQ(count, 0u);
  // Exactly one byte pending is read as such.
  peer.Send("x");
  platform::SocketWait wait{link_.GetEvent(), true, false, false, false};
  ASSERT_GT(platform::WaitSockets(&wait, 1, 5000), 0);
  EXPECT_EQ(link_.Read(buffer, sizeof buffer, &count), CGNSSStatusOk);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(link_.GetLinkState(), 1u);
  EXPECT_EQ(link_.Read(nullptr, 10, &count), CGNSSLinkNoSocket);

  // Writes wait while a request of the Gsm task runs.
  EXPECT_EQ(link_.Write("abc", 3, &count), CGNSSLinkRefused);
  link_.sourceTablePending.store(0);
  EXPECT_EQ(link_.Write("abc", 3, &count), CGNSSStatusOk);
  EXPECT_EQ(peer.Receive(3), "abc");

  peer.Close();
  ASSERT_GT(platform::WaitSockets(&wait, 1, 5000), 0);
  EXPECT_EQ(link_.Read(buffer, sizeof buffer, &count), CGNSSLinkLost);
  EXPECT_EQ(link_.GetLinkState(), 0u);
  EXPECT_EQ(LogRecorder::Count("ETH: the connection has been gracefully closed by host"), 1u);
  link_.Connect(1);
  EXPECT_FALSE(link_.IsEventSet());
  EXPECT_EQ(link_.Read(buffer, sizeof buffer, &count), CGNSSLinkNoSocket);
}

// A connect of the other kind on a link that is up leaves the connection and
// its kind as they are: a direct-IP link is never taken for (nor redialled
// as) an NTRIP one, nor the other way round.
TEST_F(ClientLinkTest, AConnectOnALinkThatIsUpKeepsItsConnectionAndItsMode) {
  LinkPeer caster;
  LinkPeer dip;
  Caster("127.0.0.1", caster.Port());
  ASSERT_EQ(link_.ConnectDIP(0, "127.0.0.1", dip.Port()), CGNSSStatusOk);
  ASSERT_TRUE(dip.Accept());
  const uint32_t number = link_.ConnectionNumber();
  EXPECT_EQ(link_.Connect(0), CGNSSStatusOk);
  EXPECT_EQ(link_.GetPsdSocket(), kLinkModeDip);
  EXPECT_EQ(link_.ConnectionNumber(), number) << "a second connection was made";
  link_.Connect(1);

  link_.sourceTablePending.store(1);  // no saving_mode change
  ASSERT_EQ(link_.Connect(0), CGNSSStatusOk);
  ASSERT_TRUE(caster.Accept());
  const uint32_t table = link_.ConnectionNumber();
  EXPECT_EQ(link_.ConnectDIP(0, "127.0.0.1", dip.Port()), CGNSSStatusOk);
  EXPECT_EQ(link_.GetPsdSocket(), kLinkModeNtrip);
  EXPECT_EQ(link_.ConnectionNumber(), table) << "a second connection was made";
  link_.Connect(1);
  link_.sourceTablePending.store(0);
}

TEST_F(ClientLinkTest, ASendLargerThanTheSocketTakesGoesOutWhole) {
  LinkPeer peer;
  ASSERT_EQ(link_.ConnectDIP(0, "127.0.0.1", peer.Port()), CGNSSStatusOk);
  ASSERT_TRUE(peer.Accept());
  EXPECT_EQ(cfg::Get(cfg::psd_mode::saving_mode, 1), 1);
  std::string big(4 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  std::string got;
  std::thread reader([&] { got = peer.Receive(big.size()); });
  uint32_t count = 0;
  EXPECT_EQ(link_.Write(big.data(), static_cast<uint32_t>(big.size()), &count), CGNSSStatusOk);
  reader.join();
  EXPECT_EQ(count, big.size());
  EXPECT_TRUE(got == big);
  // A user disconnect forgets the stored connection.
  link_.userDisconnect.store(1);
  link_.Connect(1);
  EXPECT_EQ(cfg::Get(cfg::psd_mode::saving_mode, 1), 0);
}

TEST_F(ClientLinkTest, LinksByLetter) {
  const struct {
    uint8_t letter;
    uint32_t instance;
  } cases[] = {{'E', 0}, {'P', 1}, {'Q', 2}, {'R', 0}, {'A', 0}};
  for (const auto& c : cases) EXPECT_EQ(LinkInstance(c.letter), c.instance) << c.letter;
  EXPECT_EQ(GetConnectionByPort('@'), nullptr);
  EXPECT_EQ(GetConnectionByPort('['), nullptr);
  EXPECT_EQ(EthernetLinkOf('@'), nullptr);
  EXPECT_EQ(EthernetLinkOf('R'), EthernetLinkOf('R'));
  // A link on R reads the settings of instance 0.
  ASSERT_EQ(cfg::Set(cfg::psd_mode::mountpoint, "ZERO", 0), CGNSSStatusOk);
  CGNSSConnectionETH r('R');
  r.LoadSettings();
  EXPECT_STREQ(r.Settings().mountPoint, "ZERO");
}

}  // namespace
