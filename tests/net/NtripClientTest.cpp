// Port P as NTRIP client against the test caster: the commands on port A,
// the Gsm task on mailbox 22 and the client transport on a real socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "NetFixture.h"
#include "net/ClientIO.h"
#include "net/GsmTask.h"
#include "platform/Clock.h"
#include "platform/Socket.h"
#include "runtime/MailBox.h"
#include "sim/caster/CasterSim.h"
#include "tests/support/Files.h"
#include "tests/support/Process.h"
#include "tests/support/Skip.h"
#include "tests/support/WaitUntil.h"

namespace {

using nettest::LogRecorder;

constexpr int kWaitMs = 10000;
using nettest::kAck;

class NtripClientTest : public nettest::NetFixture {
 protected:
  void SetUp() override {
    NetFixture::SetUp();
    gsmBox_ = std::make_unique<cMailBox>(kGsmMailBoxId, 0, 15, "c_mb_gsm", 1);
    portP_ = std::make_unique<CGNSSPortStream>('P', CGNSSStream::kPortBufferSize, 1);
    // Port A's fake transport took port type 12: the client transport's again.
    RegisterClientTransport();
    ASSERT_EQ(portP_->Open(CGNSSClientPortConfig('P')), CGNSSStatusOk);
  }
  void TearDown() override {
    StopGsm();
    portQ_.reset();
    portP_.reset();
    gsmBox_.reset();
    NetFixture::TearDown();
  }
  void StartGsm() {
    gsm_ = std::make_unique<cTask_gsm>();
    ASSERT_EQ(gsm_->Start(), CGNSSStatusOk);
  }
  void StopGsm() {
    if (!gsm_) return;
    SendMailUrgent(gsmBox_.get(), gsm_mail::kStop, 0, 0, nullptr);
    gsm_->WaitForEnd(CGNSSWaitInfinite);
    gsm_.reset();
  }
  // What port A has received until it holds `wanted` (at most timeoutMs).
  std::string WaitOnA(const std::string& wanted, int timeoutMs = kWaitMs) {
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
          received_ += FakeTransport::Take('A');
          return received_.find(wanted) != std::string::npos;
        },
        std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(10)))
        << "port A never got " << testing::PrintToString(wanted);
    received_ += FakeTransport::Take('A');
    std::string all;
    all.swap(received_);
    return all;
  }
  // Sends a line on port A: everything port A got until it holds `wanted`.
  std::string Ask(const std::string& line, const std::string& wanted) {
    received_ = RunOnA(line);
    return WaitOnA(wanted);
  }
  void SetCaster(uint16_t port, const char* password) {
    const std::string line = "$PQRVS,NTR,PAR,ADD,127.0.0.1,PRT," + std::to_string(port) + ",LGN,user,PWD," +
                             password + ",TYP,0,IPP,P";
    EXPECT_EQ(Ask(line, kAck), kAck);
  }

  // The capture's first `size` bytes.
  static std::string Capture(size_t size) {
    const std::string data = testsupport::ReadFileText(std::string(OSTREL_TESTDATA) + "/rtcm3/msm7-mixed.rtcm3");
    EXPECT_GE(data.size(), size);
    return data.substr(0, size);
  }
  // An in-process writer on stream P: the bytes in writes of 1000, each
  // tried again while the port's mailbox is full (at most 10 s).
  void WriteToP(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size(); at += 1000) {
      const auto n = static_cast<uint32_t>(std::min<size_t>(1000, bytes.size() - at));
      ASSERT_TRUE(testsupport::WaitUntil([&] { return portP_->Write(bytes.data() + at, n, 0, 0) > 0; },
                                         std::chrono::seconds(10), std::chrono::milliseconds(2)))
          << "port P took no write at byte " << at;
    }
  }

  // Opens port Q, starts the Gsm task and asks from port A for a direct-IP
  // link of Q to `listener` with the login bob and `password`.
  void DipOnQ(const platform::Socket& listener, const std::string& password) {
    portQ_ = std::make_unique<CGNSSPortStream>('Q', CGNSSStream::kPortBufferSize, 1);
    ASSERT_EQ(portQ_->Open(CGNSSClientPortConfig('Q')), CGNSSStatusOk);
    StartGsm();
    EXPECT_EQ(Ask("$PQRVS,DIP,RIP,127.0.0.1,PRT," + std::to_string(platform::LocalPort(listener)) +
                      ",LGN,bob,PWD," + password + ",IPP,Q",
                  kAck),
              kAck);
  }

  std::unique_ptr<cMailBox> gsmBox_;
  std::unique_ptr<CGNSSPortStream> portP_;
  std::unique_ptr<CGNSSPortStream> portQ_;
  std::unique_ptr<cTask_gsm> gsm_;
  std::string received_;
};

// The next connection on `listener` (invalid when none came within 10 s).
platform::Socket AcceptPeer(const platform::Socket& listener) {
  platform::SocketWait wait{listener.Fd(), true, false, false, false};
  if (platform::WaitSockets(&wait, 1, kWaitMs) <= 0) return {};
  return platform::Accept(listener, nullptr, nullptr, nullptr);
}

// What `peer` receives until it holds `wanted`, closes or 10 s have passed.
std::string ReceiveUntil(const platform::Socket& peer, const std::string& wanted) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < end) {
    platform::SocketWait w{peer.Fd(), true, false, false, false};
    if (platform::WaitSockets(&w, 1, 100) <= 0) continue;
    char buffer[256];
    size_t n = 0;
    if (platform::ReceiveSome(peer, buffer, sizeof buffer, &n) == platform::IoResult::kClosed) break;
    got.append(buffer, n);
  }
  return got;
}

sim::CasterOptions Options(int paceMs = 20) {
  sim::CasterOptions o;
  o.password = "s3cr3t-ntrip";
  o.dataFile = std::string(OSTREL_TESTDATA) + "/rtcm3/msm7-mixed.rtcm3";
  o.paceMs = paceMs;
  return o;
}

TEST_F(NtripClientTest, SourceTableMountPointAndCorrectionsThenARedialAfterTheCasterReturns) {
  sim::CasterSim caster(Options());
  ASSERT_TRUE(caster.Start(0));
  const uint16_t port = caster.Port();
  StartGsm();
  SetCaster(port, "s3cr3t-ntrip");

  // The table before any was received: the empty table, no ACK.
  EXPECT_EQ(RunOnA("$PQRVQ,NTR,TBL,P"),
            "SOURCETABLE 200 OK\r\nServer: NTRIP NtripCaster 0.1.5/1.0\r\nContent-Type: text/plain\r\n"
            "Content-Length: 0\r\nENDSOURCETABLE\r\n");

  EXPECT_EQ(Ask("$PQRVS,NTR,LOD,P", "$PQRVR,NTR,OK*1B\r\n"), "$PQRVR,ACK*32\r\n$PQRVR,NTR,OK*1B\r\n");
  ASSERT_FALSE(caster.Requests().empty());
  EXPECT_EQ(caster.Requests()[0], "GET / HTTP/1.0\r\nUser-Agent: NTRIP GNSSGSM/1.0\r\nAccept: */*\r\nConnection: close");
  const std::string table = RunOnA("$PQRVQ,NTR,TBL,P");
  EXPECT_EQ(table.rfind("$PQRVR,NTR,TBL\r\nSOURCETABLE 200 OK\r\n", 0), 0u) << table;
  EXPECT_NE(table.find(caster.TableBody()), std::string::npos);
  EXPECT_NE(table.find("ENDSOURCETABLE\r\n"), std::string::npos);

  EXPECT_EQ(Ask("$PQRVS,NTR,MTP,MP1,P", "$PQRVR,NTR,OK*1B\r\n"), "$PQRVR,ACK*32\r\n$PQRVR,NTR,OK*1B\r\n");
  EXPECT_EQ(RunOnA("$PQRVQ,NTR,MTP,P"), "$PQRVR,NTR,MTP,MP1*56\r\n");
  EXPECT_TRUE(LogRecorder::WaitFor("Port P: NTRIP client connected (MountPoint:MP1)"));
  // The corrections reach port P's framing.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return portP_->ReceivedTotal() >= 5000; },
                                     std::chrono::seconds(10), std::chrono::milliseconds(20)))
      << "port P got " << portP_->ReceivedTotal() << " bytes of corrections, not 5000";
  EXPECT_EQ(cfg::Get(cfg::psd_mode::saving_mode, 1), 2);
  // Closing and opening the port again (as a restart does) keeps the stored
  // connection.
  StopGsm();
  ASSERT_EQ(portP_->Close(), CGNSSStatusOk);
  EXPECT_EQ(cfg::Get(cfg::psd_mode::saving_mode, 1), 2);
  ASSERT_EQ(portP_->Open(CGNSSClientPortConfig('P')), CGNSSStatusOk);
  StartGsm();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return caster.DataClients() >= 2; },
                                     std::chrono::seconds(10), std::chrono::milliseconds(20)))
      << "no second login after the port opened again";
  EXPECT_EQ(caster.DataClients(), 2u);

  // The caster goes away after the connection has lasted (its age counts
  // from its "connected" line): the loss is logged and a new login follows
  // at once, as soon as it is back on its port.
  ASSERT_TRUE(testsupport::WaitUntil([] { return LogRecorder::Count("Port P: NTRIP client connected") == 2; },
                                     std::chrono::seconds(10), std::chrono::milliseconds(10)));
  platform::ClockAdvance(CGsmLinks::kLastingLinkMs);
  caster.Stop();
  EXPECT_TRUE(LogRecorder::WaitFor("Port P: NTRIP client connection lost"));
  sim::CasterSim again(Options());
  ASSERT_TRUE(again.Start(port));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return again.DataClients() != 0; },
                                     std::chrono::seconds(15), std::chrono::milliseconds(20)))
      << "no login on the caster that came back";
  EXPECT_EQ(again.DataClients(), 1u);
  for (const std::string& line : LogRecorder::Lines()) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
  // The password reads masked on port A.
  EXPECT_NE(RunOnA("$PQRVQ,NTR,P").find("PWD=########"), std::string::npos);
}

TEST_F(NtripClientTest, PostControlAnswersMinusOneForAPostedMailAndForAClosedPort) {
  EXPECT_EQ(portP_->Transport()->PostControl(7, nullptr), -1);
  ASSERT_EQ(portP_->Close(), CGNSSStatusOk);
  EXPECT_EQ(portP_->PostControl(7, nullptr), -1);
}

TEST_F(NtripClientTest, AWrongPasswordFailsWithoutRedial) {
  sim::CasterSim caster(Options());
  ASSERT_TRUE(caster.Start(0));
  StartGsm();
  SetCaster(caster.Port(), "wrong");
  EXPECT_EQ(Ask("$PQRVS,NTR,MTP,MP1,P", "$PQRVR,NTR,FAIL*1D\r\n"), "$PQRVR,ACK*32\r\n$PQRVR,NTR,FAIL*1D\r\n");
  EXPECT_TRUE(LogRecorder::WaitFor("Port P: NTRIP client unauthorized (MountPoint:MP1, Login:user)"));
  // The Gsm task takes its requests in turn: once it has answered a second
  // one, it has ended the first one's handling, redial included.
  EXPECT_EQ(Ask("$PQRVS,NTR,MTP,MP1,P", "$PQRVR,NTR,FAIL*1D\r\n"), "$PQRVR,ACK*32\r\n$PQRVR,NTR,FAIL*1D\r\n");
  EXPECT_EQ(LogRecorder::Count("Automatic redial programmed"), 0u);
  EXPECT_EQ(caster.DataClients(), 0u);
}

TEST_F(NtripClientTest, TablesCutSplitOrLeftOpenArePublishedOnce) {
  const struct {
    const char* name;
    sim::CasterFault fault;
    bool keepOpen;
  } cases[] = {{"split", sim::CasterFault::kSplitTable, false},
               {"cut by a close", sim::CasterFault::kCutTable, false},
               {"caster keeps the socket open", sim::CasterFault::kNone, true}};
  StartGsm();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::CasterOptions o = Options();
    o.fault = c.fault;
    o.keepOpenAfterTable = c.keepOpen;
    sim::CasterSim caster(o);
    ASSERT_TRUE(caster.Start(0));
    SetCaster(caster.Port(), "s3cr3t-ntrip");
    const std::string answers = Ask("$PQRVS,NTR,LOD,P", "$PQRVR,NTR,OK*1B\r\n");
    EXPECT_EQ(answers, "$PQRVR,ACK*32\r\n$PQRVR,NTR,OK*1B\r\n");
    const std::string table = RunOnA("$PQRVQ,NTR,TBL,P");
    EXPECT_EQ(table.rfind("$PQRVR,NTR,TBL\r\nSOURCETABLE 200 OK\r\n", 0), 0u) << table;
    const size_t end = table.find("ENDSOURCETABLE\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(table.find("ENDSOURCETABLE", end + 1), std::string::npos);
    // The link is free again for the next request.
    EXPECT_TRUE(LogRecorder::WaitFor("Port P: Connection closed on caster"));
    LogRecorder::Clear();
    // The same line within a minute would only be counted.
    platform::ClockAdvance(CRepeatedLines::kPeriodMs);
  }
}

TEST_F(NtripClientTest, AStoredConnectionComesBackAfterARestart) {
  sim::CasterSim caster(Options());
  ASSERT_TRUE(caster.Start(0));
  ASSERT_EQ(cfg::Set(cfg::psd_mode::ip_address, "127.0.0.1", 1), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::psd_mode::port, caster.Port(), 1), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::psd_mode::login, "user", 1), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::psd_mode::password, "s3cr3t-ntrip", 1), CGNSSStatusOk);
  ASSERT_EQ(cfg::Set(cfg::psd_mode::mountpoint, "MP1", 1), CGNSSStatusOk);
  // ipp_port keeps its default 'E' (its pair exists on model VD only).
  ASSERT_EQ(cfg::Set(cfg::psd_mode::saving_mode, 2, 1), CGNSSStatusOk);
  StartGsm();
  EXPECT_TRUE(LogRecorder::WaitFor("Port P: NTRIP client connected (MountPoint:MP1)", 10000));
  EXPECT_EQ(caster.DataClients(), 1u);
}

TEST_F(NtripClientTest, AsNtripServerPUploadsWhatIsWrittenToItsStreamInOrder) {
  sim::CasterSim caster(Options());
  ASSERT_TRUE(caster.Start(0));
  StartGsm();
  const std::string line = "$PQRVS,NTR,PAR,ADD,127.0.0.1,PRT," + std::to_string(caster.Port()) +
                           ",LGN,user,PWD,s3cr3t-ntrip,TYP,1,IPP,P";
  EXPECT_EQ(Ask(line, kAck), kAck);
  EXPECT_EQ(Ask("$PQRVS,NTR,MTP,MP1,P", "$PQRVR,NTR,OK*1B\r\n"), "$PQRVR,ACK*32\r\n$PQRVR,NTR,OK*1B\r\n");
  ASSERT_FALSE(caster.Requests().empty());
  EXPECT_EQ(caster.Requests()[0], "SOURCE s3cr3t-ntrip /MP1\r\nSource-Agent: NTRIP Server TQ500/1.0");
  EXPECT_TRUE(LogRecorder::WaitFor("Port P: NTRIP server connected (MountPoint:MP1)"));
  const std::string sent = Capture(250000);
  WriteToP(sent);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return caster.Uploaded().size() >= sent.size(); },
                                     std::chrono::seconds(10), std::chrono::milliseconds(10)))
      << "the caster got " << caster.Uploaded().size() << " of " << sent.size() << " bytes";
  EXPECT_EQ(caster.Uploaded().size(), sent.size());
  EXPECT_TRUE(caster.Uploaded() == sent);
  for (const std::string& l : LogRecorder::Lines()) EXPECT_EQ(l.find("s3cr3t"), std::string::npos) << l;
}

// RTKLIB's str2str, an NTRIP client of the caster's mount point, reads back
// what port P uploads: the same bytes, in order.
TEST_F(NtripClientTest, AsNtripServerStr2strReadsTheUploadBackFromTheCaster) {
  const std::string str2str =
      std::filesystem::exists("/usr/bin/str2str") ? "/usr/bin/str2str" : "/usr/local/bin/str2str";
  if (!std::filesystem::exists(str2str)) OSTREL_SKIP_UNLESS_CI() << "str2str (Debian package rtklib) is not installed";
  sim::CasterOptions options = Options();
  options.dataFile.clear();  // the mount point relays the upload
  sim::CasterSim caster(options);
  ASSERT_TRUE(caster.Start(0));
  testsupport::TempFolder dir("ntrip-server");
  const std::filesystem::path got = dir.Path() / "got.rtcm3";
  testsupport::Process reader;
  ASSERT_TRUE(reader.Start(str2str,
                           {"-in", "ntrip://user:s3cr3t-ntrip@127.0.0.1:" + std::to_string(caster.Port()) + "/MP1",
                            "-out", "file://" + got.string()},
                           dir.Path() / "str2str.log"));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return caster.DataClients() != 0; },
                                     std::chrono::seconds(10), std::chrono::milliseconds(10)))
      << "str2str never logged in to the caster";
  ASSERT_EQ(caster.DataClients(), 1u);
  StartGsm();
  const std::string line = "$PQRVS,NTR,PAR,ADD,127.0.0.1,PRT," + std::to_string(caster.Port()) +
                           ",LGN,user,PWD,s3cr3t-ntrip,TYP,1,IPP,P";
  EXPECT_EQ(Ask(line, kAck), kAck);
  EXPECT_EQ(Ask("$PQRVS,NTR,MTP,MP1,P", "$PQRVR,NTR,OK*1B\r\n"), "$PQRVR,ACK*32\r\n$PQRVR,NTR,OK*1B\r\n");
  const std::string sent = Capture(200000);
  WriteToP(sent);
  std::error_code error;
  const bool whole = testsupport::WaitUntil(
      [&] { return std::filesystem::exists(got) && std::filesystem::file_size(got, error) >= sent.size(); },
      std::chrono::seconds(15), std::chrono::milliseconds(20));
  reader.Stop();
  EXPECT_TRUE(whole) << "str2str never wrote " << sent.size() << " bytes to " << got;
  const std::string back = testsupport::ReadFileText(got);
  EXPECT_EQ(back.size(), sent.size());
  EXPECT_TRUE(back == sent);
}

TEST_F(NtripClientTest, AsNtripServerAWrongPasswordFails) {
  sim::CasterSim caster(Options());
  ASSERT_TRUE(caster.Start(0));
  StartGsm();
  const std::string line =
      "$PQRVS,NTR,PAR,ADD,127.0.0.1,PRT," + std::to_string(caster.Port()) + ",LGN,user,PWD,wrong,TYP,1,IPP,P";
  EXPECT_EQ(Ask(line, kAck), kAck);
  EXPECT_EQ(Ask("$PQRVS,NTR,MTP,MP1,P", "$PQRVR,NTR,FAIL*1D\r\n"), "$PQRVR,ACK*32\r\n$PQRVR,NTR,FAIL*1D\r\n");
  EXPECT_TRUE(caster.Uploaded().empty());
}

TEST_F(NtripClientTest, DirectIpOnQLogsInAndCarriesTheBytesBothWays) {
  int error = 0;
  platform::Socket listener = platform::ListenTcp(platform::kLoopbackAddress, 0, 2, &error);
  ASSERT_TRUE(listener.Valid());
  DipOnQ(listener, "s3cr3t-dip");
  platform::Socket peer = AcceptPeer(listener);
  ASSERT_TRUE(peer.Valid());
  const std::string login = "$GPUID,bob,s3cr3t-dip\r\n";
  EXPECT_EQ(ReceiveUntil(peer, login), login);
  EXPECT_TRUE(LogRecorder::WaitFor("Port Q: DIP connected (IP:127.0.0.1 PRT:"));
  // The peer's bytes reach port Q.
  const std::string data = "hello from the peer\r\n";
  ASSERT_EQ(platform::SendAll(peer, data.data(), data.size(), 1000), platform::IoResult::kDone);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return portQ_->ReceivedTotal() >= data.size(); },
                                     std::chrono::seconds(10), std::chrono::milliseconds(10)))
      << "port Q never got the peer's " << data.size() << " bytes";
  EXPECT_EQ(portQ_->ReceivedTotal(), data.size());
  for (const std::string& l : LogRecorder::Lines()) EXPECT_EQ(l.find("s3cr3t"), std::string::npos) << l;
  EXPECT_NE(RunOnA("$PQRVQ,DIP,Q").find(",PWD,########"), std::string::npos);
}

// What a direct-IP peer that closed left half-sent on port Q (a line without
// its end, an RTCM 3 header announcing 1023 bytes) stays with its
// connection: the first command line of the peer of the connection redialled
// next is framed as its own, and, a correction link's, logged once as
// ignored, never answered.
TEST_F(NtripClientTest, WhatALostPeerLeftHalfSentStaysWithItsConnection) {
  int error = 0;
  platform::Socket listener = platform::ListenTcp(platform::kLoopbackAddress, 0, 2, &error);
  ASSERT_TRUE(listener.Valid());
  DipOnQ(listener, "pw");
  const std::string login = "$GPUID,bob,pw\r\n";
  platform::Socket peer = AcceptPeer(listener);
  ASSERT_TRUE(peer.Valid());
  ASSERT_EQ(ReceiveUntil(peer, login), login);
  // Each connection's age counts from its "DIP connected" line, which comes
  // after the login: the clock is moved on only once the line is there.
  size_t connections = 1;
  const auto connected = [&connections] {
    return testsupport::WaitUntil([&] { return LogRecorder::Count("Port Q: DIP connected") == connections; },
                                  std::chrono::seconds(10), std::chrono::milliseconds(10));
  };
  struct Case {
    const char* legend;
    std::string left;
  };
  const Case cases[] = {
      {"a line without its end", "$PQRVS,W"},
      {"an RTCM 3 header announcing 1023 bytes", std::string("\xD3\x03\xFF", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    ASSERT_TRUE(connected()) << "no line for connection " << connections;
    // The link has lasted: its loss is redialled at once.
    platform::ClockAdvance(CGsmLinks::kLastingLinkMs);
    const uint32_t before = portQ_->ReceivedTotal();
    ASSERT_EQ(platform::SendAll(peer, c.left.data(), c.left.size(), 1000), platform::IoResult::kDone);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return portQ_->ReceivedTotal() == before + c.left.size(); },
                                       std::chrono::seconds(10), std::chrono::milliseconds(10)));
    peer.Close();
    peer = AcceptPeer(listener);
    ASSERT_TRUE(peer.Valid());
    ASSERT_EQ(ReceiveUntil(peer, login), login);
    ++connections;
    const std::string wak = "$PQRVS,WAK\r\n";
    ASSERT_EQ(platform::SendAll(peer, wak.data(), wak.size(), 1000), platform::IoResult::kDone);
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return LogRecorder::Count("Port Q: command line from the correction link ignored") == connections - 1; },
        std::chrono::seconds(10), std::chrono::milliseconds(10)))
        << "the line was not framed as the new connection's own";
  }
  char byte = 0;
  size_t got = 0;
  platform::ReceiveSome(peer, &byte, 1, &got);
  EXPECT_EQ(got, 0u) << "the peer was answered";
}

}  // namespace
