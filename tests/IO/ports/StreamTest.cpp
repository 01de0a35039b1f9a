// Port streams: the port table, open and close, mirrors (TEE, SPY, copies)
// and their loop refusal, and the read path's buffer and filter rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "IO/command/Dispatch.h"
#include "IO/src/Stream.h"
#include "platform/Clock.h"
#include "runtime/Trace.h"
#include "tests/IO/ports/PortTestSupport.h"
#include "tests/runtime/TraceRecorder.h"

namespace {

using porttest::FakePort;
using porttest::FakeTransport;

class StreamTest : public porttest::PortFixture {};

TEST_F(StreamTest, PortTableFindsOnlyLettersWithAStream) {
  auto a = std::make_unique<FakePort>('A');
  auto g = std::make_unique<FakePort>('G');
  EXPECT_EQ(GetStreamByPort('A'), a->stream.get());
  EXPECT_EQ(GetStreamByPort('G'), g->stream.get());
  for (uint8_t letter : {uint8_t{'@'}, uint8_t{'['}, uint8_t{'a'}, uint8_t{'D'}, uint8_t{0}}) {
    EXPECT_EQ(GetStreamByPort(letter), nullptr) << letter;
  }
  EXPECT_EQ(GetConnectionByPort('A'), nullptr);
  a.reset();
  EXPECT_EQ(GetStreamByPort('A'), nullptr);
  EXPECT_EQ(GetStreamByPort('G'), g->stream.get());
}

TEST_F(StreamTest, ClosedStreamAndRefusedPortTypes) {
  CGNSSPortStream stream('B', 4096, 1);
  EXPECT_FALSE(stream.IsOpen());
  EXPECT_EQ(stream.Write("x", 1, 0, 20), 0);
  EXPECT_EQ(stream.UpdatePort(CGNSSPortUpdate{}), CGNSSStatusFailed);
  EXPECT_EQ(stream.PostControl(4, nullptr), -1);
  EXPECT_EQ(stream.Query(0, 0), 0);
  // Not port types, and a port type whose transport does not exist yet.
  for (uint32_t type : {0U, 4U, 5U, 6U, 14U, uint32_t{kPortTypeTcpServer}}) {
    CGNSSPortConfig settings;
    settings.portType = type;
    EXPECT_EQ(stream.Open(settings), CGNSSStatusOpenFailed) << type;
    EXPECT_FALSE(stream.IsOpen());
  }
}

TEST_F(StreamTest, TwoOpensNeedTwoCloses) {
  FakePort port('A');
  CGNSSPortConfig settings;
  settings.portType = porttest::kFakePortType;
  port.stream->Close();
  ASSERT_EQ(port.stream->Open(settings), CGNSSStatusOk);
  ASSERT_EQ(port.stream->Open(settings), CGNSSStatusOk);
  EXPECT_EQ(port.stream->Close(), CGNSSStatusOk);
  EXPECT_TRUE(port.stream->IsOpen());
  EXPECT_EQ(port.stream->Close(), CGNSSStatusOk);
  EXPECT_FALSE(port.stream->IsOpen());
}

TEST_F(StreamTest, TeeCopySplitsAfter2048BytesWithOneAlarm) {
  FakePort a('A');
  FakePort b('B');
  ASSERT_EQ(a.stream->SetTeeTarget(b.stream.get()), CGNSSStatusOk);
  const std::string data(3000, 'x');
  EXPECT_EQ(a.stream->Write(data.data(), 3000, 0, 20), 3000);
  const std::vector<std::string> copies = b.Io().Writes();
  ASSERT_EQ(copies.size(), 2U);
  EXPECT_EQ(copies[0].size(), 2048U);
  EXPECT_EQ(copies[1].size(), 952U);
  EXPECT_EQ(a.Io().Written(), data);
  EXPECT_EQ(Alarms(), (std::vector<std::pair<uint32_t, uint32_t>>{{CGNSSAlarmSpyTooLong, 0}}));

  // A target that refuses writes gets nothing.
  b.Io().ClearWrites();
  b.stream->SetWriteAllowed(false);
  TraceRecorder trace;
  a.stream->Write("abc", 3, 0, 20);
  EXPECT_EQ(trace.Take(), std::vector<std::string>{"TEE forbidden on B\n\n"});
  EXPECT_TRUE(b.Io().Writes().empty());
}

TEST_F(StreamTest, PortWIsNeverATeeSource) {
  FakePort w('W');
  FakePort b('B');
  ASSERT_EQ(w.stream->SetTeeTarget(b.stream.get()), CGNSSStatusOk);
  w.stream->Write("abc", 3, 0, 20);
  EXPECT_TRUE(b.Io().Writes().empty());
  EXPECT_EQ(w.Io().Written(), "abc");
}

// Links are applied in order; the last one is refused when it closes a loop
// of TEE links. Received data reach a SPY or copy target and leave through
// its device, so other cycles are allowed (a two-way daisy chain).
struct LoopCase {
  const char* legend;
  std::vector<std::pair<std::string, std::string>> links;  // kind ("tee", "spy", "copy"), "XY" = X to Y
  bool lastRefused;
};

TEST_F(StreamTest, OnlyLinksThatCloseATeeLoopAreRefused) {
  const LoopCase cases[] = {
      {"tee onto itself", {{"tee", "AA"}}, true},
      {"two tees", {{"tee", "AB"}, {"tee", "BA"}}, true},
      {"three tees", {{"tee", "AB"}, {"tee", "BC"}, {"tee", "CA"}}, true},
      {"spy then tee back", {{"spy", "AB"}, {"tee", "BA"}}, false},
      {"spies both ways", {{"spy", "AB"}, {"spy", "BA"}}, false},
      {"spy onto itself", {{"spy", "AA"}}, false},
      {"three ports", {{"tee", "AB"}, {"copy", "BC"}, {"spy", "CA"}}, false},
      {"tee behind copies", {{"copy", "AB"}, {"tee", "BC"}, {"tee", "CB"}}, true},
  };
  for (const LoopCase& c : cases) {
    FakePort a('A');
    FakePort b('B');
    FakePort cport('C');
    auto stream = [&](char letter) {
      return letter == 'A' ? a.stream.get() : letter == 'B' ? b.stream.get() : cport.stream.get();
    };
    auto link = [&](const std::string& kind, const std::string& ends) {
      CGNSSStream* from = stream(ends[0]);
      CGNSSStream* to = stream(ends[1]);
      if (kind == "tee") return from->SetTeeTarget(to);
      if (kind == "spy") return from->SetSpyTarget(to);
      return from->SetCopyTarget(0, to);
    };
    for (size_t i = 0; i + 1 < c.links.size(); ++i) {
      EXPECT_EQ(link(c.links[i].first, c.links[i].second), CGNSSStatusOk) << c.legend;
    }
    EXPECT_EQ(link(c.links.back().first, c.links.back().second), c.lastRefused ? CGNSSStatusFailed : CGNSSStatusOk)
        << c.legend;
    // Nothing loops: a write and an arrival on every port end.
    for (FakePort* p : {&a, &b, &cport}) {
      p->stream->Write("$X\r\n", 4, 0, 20);
      p->Receive("zz");
    }
  }
}

// A two-way daisy chain (received data of each port copied to the other,
// decoding off): bytes pass both ways once, unchanged and in order.
TEST_F(StreamTest, TwoWayChainPassesBytesBothWaysOnce) {
  FakePort a('A');
  FakePort g('G');
  ASSERT_EQ(a.stream->SetSpyTarget(g.stream.get()), CGNSSStatusOk);
  ASSERT_EQ(g.stream->SetSpyTarget(a.stream.get()), CGNSSStatusOk);
  a.stream->SetDecodeEnabled(false);
  g.stream->SetDecodeEnabled(false);
  a.Receive("$PQRVQ,RID\r\n");
  g.Receive("$PQRVR,RID,GNSS,SIM,1.0*00\r\n");
  a.Receive(std::string("\x00\xff\x01", 3));
  EXPECT_EQ(g.Io().Written(), std::string("$PQRVQ,RID\r\n\x00\xff\x01", 15));
  EXPECT_EQ(a.Io().Written(), "$PQRVR,RID,GNSS,SIM,1.0*00\r\n");
}

TEST_F(StreamTest, RemovedLinkAllowsTheReverseLink) {
  FakePort a('A');
  FakePort b('B');
  ASSERT_EQ(a.stream->SetTeeTarget(b.stream.get()), CGNSSStatusOk);
  ASSERT_EQ(b.stream->SetTeeTarget(a.stream.get()), CGNSSStatusFailed);
  ASSERT_EQ(a.stream->SetTeeTarget(nullptr), CGNSSStatusOk);
  EXPECT_EQ(b.stream->SetTeeTarget(a.stream.get()), CGNSSStatusOk);
}

TEST_F(StreamTest, SpyAndCopiesMirrorWhatArrives) {
  FakePort a('A');
  FakePort spy('B');
  FakePort copy('C');
  ASSERT_EQ(a.stream->SetSpyTarget(spy.stream.get()), CGNSSStatusOk);
  ASSERT_EQ(a.stream->SetCopyTarget(1, copy.stream.get()), CGNSSStatusOk);
  const std::string bytes = std::string("\x01\x05junk") + "$GPGGA,1\r\n";
  a.Receive(bytes);
  EXPECT_EQ(spy.Io().Written(), bytes);
  EXPECT_EQ(copy.Io().Written(), bytes);

  // Block mode: each framed message of a mirrored kind, not the junk.
  spy.Io().ClearWrites();
  a.stream->SetSpyRawMode(false);
  a.Receive(bytes);
  EXPECT_EQ(spy.Io().Writes(), std::vector<std::string>{"$GPGGA,1\r\n"});
}

TEST_F(StreamTest, DecodingOffPassesOnlyTheTapAndLoginLines) {
  FakePort a('A');
  a.stream->SetDecodeEnabled(false);
  // Unknown keywords: a line that passes is refused with NAK, one that is
  // dropped gets nothing.
  a.Receive("$PQRVS,XYZ,1\r\n$PQRVQ,SPY\r\n$PQRVS,NME,GGA,A,ON\r\n$PQRVS,TCP,UID,a,b\r\n");
  EXPECT_EQ(a.Io().Written(), std::string(kAnswerPqrvrNak) + kAnswerPqrvrNak);
}

TEST_F(StreamTest, FullBufferIsDroppedWithAlarmAndThePortGoesOn) {
  FakePort a('A');
  // A line that never ends fills the buffer (one byte stays for the NUL).
  a.Receive("$" + std::string(4094, 'A'));
  EXPECT_TRUE(Alarms().empty());
  a.Receive("$PQRVS,XYZ,1\r\n");
  const auto alarms = Alarms();
  ASSERT_FALSE(alarms.empty());
  EXPECT_EQ(alarms.front(), (std::pair<uint32_t, uint32_t>{CGNSSAlarmInputBufferFull, 'A'}));
  EXPECT_EQ(a.Io().Written(), kAnswerPqrvrNak);
}

TEST_F(StreamTest, DiscardDropsHeldAndNewBytes) {
  FakePort a('A');
  a.Receive("$PQRVS,XY");
  a.stream->DiscardInput();
  a.Receive("Z,1\r\n");
  a.Receive("$PQRVQ,XYZ\r\n");
  EXPECT_EQ(a.Io().Written(), kAnswerPqrvrNak);
  EXPECT_EQ(a.stream->HeldBytes(), 0U);
}

TEST_F(StreamTest, AfterGarbageAGoodCommandIsAnswered) {
  const std::string garbage[] = {
      std::string("\x00\xFF\x13\x80", 4),
      std::string("\xD3\x00\x13", 3) + "not a frame",
      std::string("$PQ\x01", 4),
      std::string("\x02\x94\x00\x10junk", 8),
      "$" + std::string(400, 'Q') + "\r\n",
      "$\r\n",
      std::string(5000, '\xAA'),
  };
  for (const std::string& g : garbage) {
    FakePort a('A');
    for (size_t at = 0; at < g.size(); at += 1000) a.Receive(g.substr(at, 1000));
    // A false frame leader holds the bytes up to the length it claims; then
    // they are scanned again and every command is found.
    std::string commands;
    std::string answers;
    for (int i = 0; i < 30; ++i) {
      commands += "$PQRVQ,XYZ\r\n";
      answers += kAnswerPqrvrNak;
    }
    a.Receive(commands);
    EXPECT_EQ(a.Io().Written(), answers) << g.substr(0, 20);
  }
}

TEST_F(StreamTest, LatencyReply) {
  platform::SetUtcNowMs(1699999980000 + 12345);  // 12.345 s into its minute
  FakePort a('A');
  char text[64];
  const CGNSSLatencyRequest ltn{0, 7, 12000};
  ASSERT_GT(a.stream->FormatLatencyReply(ltn, text, sizeof text), 0U);
  std::string expected = "$PQRVR,LTN,";
  const std::string value = std::string(text).substr(expected.size(), std::string(text).find('*') - expected.size());
  EXPECT_GE(std::stoi(value), 352);  // 345 ms elapsed + 7 ms offset, and the test's own time
  EXPECT_EQ(std::string(text).substr(0, expected.size()), expected);
  EXPECT_EQ(std::string(text).substr(std::string(text).size() - 2), "\r\n");

  char lt2[64];
  ASSERT_GT(a.stream->FormatLatencyReply({1, 5, 12345}, lt2, sizeof lt2), 0U);
  int total = 0;
  int offset = 0;
  int elapsed = 0;
  ASSERT_EQ(std::sscanf(lt2, "$PQRVR,LT2,%d,%d,%d*", &total, &offset, &elapsed), 3);
  EXPECT_EQ(offset, 5);
  EXPECT_EQ(total, elapsed + 5);
}

// A reception stamped late in one minute and answered early in the next.
TEST_F(StreamTest, LatencyReplyAcrossTheMinuteWrap) {
  platform::SetUtcNowMs(1699999980000 + 200);  // 0.2 s into its minute
  FakePort a('A');
  char text[64];
  ASSERT_GT(a.stream->FormatLatencyReply({1, 0, 59900}, text, sizeof text), 0U);
  int total = -1, offset = -1, elapsed = -1;
  ASSERT_EQ(std::sscanf(text, "$PQRVR,LT2,%d,%d,%d*", &total, &offset, &elapsed), 3);
  EXPECT_GE(elapsed, 300);
  EXPECT_LT(elapsed, 5000);
}

TEST_F(StreamTest, IdentificationClassifiesThePeerOnce) {
  struct Case {
    const char* type;
    const char* name;
    uint8_t kind;
  };
  const Case cases[] = {{"GNSS", "Gx", kPeerGnssG}, {"GNSS", "Hx", kPeerGnssH}, {"GNSS", "Kx", kPeerGnssK},
                        {"GNSS", "Zx", kPeerGnss},  {"CAN", "c", kPeerCan},     {"VD_PMU", "p", kPeerPmu},
                        {"XYZ", "x", kPeerNone}};
  for (const Case& c : cases) {
    CGNSSPortStream stream('A', 4096, 1);
    EXPECT_EQ(stream.AddIdentification(c.type, c.name, "1.2.3"), 1U);
    EXPECT_EQ(stream.GetPeerKind(), c.kind) << c.type << c.name;
    EXPECT_EQ(stream.AddIdentification("CAN", "other", "9"), 0U);
    EXPECT_STREQ(stream.GetIdentName(0), c.name);
    stream.ResetIdentification();
    EXPECT_EQ(stream.GetIdentificationCount(), 0U);
    EXPECT_EQ(stream.AddIdentification("CAN", "other", "9"), 1U);
  }
}

}  // namespace

// A caster's answer on a network port is taken out of the received bytes
// before framing, however the bytes are split; the command after it is
// answered, the lines before the status line are dropped, and a port without
// a link step frames everything.
TEST_F(StreamTest, CasterAnswerIsTakenOutBeforeFraming) {
  SetTransportFactory(kPortTypeGsm, porttest::MakeFakeTransport);
  struct Case {
    const char* legend;
    uint32_t portType;
    std::string bytes;
    uint32_t mail;  // to the Gsm mailbox, 0 for none
    int naks;
    uint32_t state;
  };
  const Case cases[] = {
      {"accepted", kPortTypeGsm, "ICY 200 OK\r\n$PQRVQ,XYZ\r\n", CGNSSMailCasterAccepted, 1,
       CGNSSLinkProtocol::kPassThrough},
      {"refused", kPortTypeGsm, "$PQRVQ,XYZ\r\nHTTP/1.1 401 Unauthorized\r\n$PQRVQ,XYZ\r\n", CGNSSMailCasterRefused,
       1, CGNSSLinkProtocol::kPassThrough},
      {"no status yet", kPortTypeGsm, "$PQRVQ,XYZ\r\nserver busy\r\n", 0, 0, CGNSSLinkProtocol::kWaiting},
      {"no link step", porttest::kFakePortType, "ICY 200 OK\r\n$PQRVQ,XYZ\r\n", 0, 1, CGNSSLinkProtocol::kWaiting},
  };
  cMailBox gsm(CGNSSMailBoxGsm, 0, 20, "gsm", 1);
  for (const Case& c : cases) {
    for (size_t split : {size_t{1}, size_t{5}, c.bytes.size()}) {
      CGNSSPortStream stream('E', 4096, 1);
      CGNSSPortConfig settings;
      settings.portType = c.portType;
      ASSERT_EQ(stream.Open(settings), CGNSSStatusOk);
      auto& io = static_cast<FakeTransport&>(*stream.Transport());
      stream.Link().SetState(CGNSSLinkProtocol::kWaiting);
      for (size_t at = 0; at < c.bytes.size(); at += split) {
        io.Feed(c.bytes.substr(at, split));
        stream.ProcessReceived();
      }
      std::string naks;
      for (int i = 0; i < c.naks; ++i) naks += kAnswerPqrvrNak;
      EXPECT_EQ(io.Written(), naks) << c.legend << " split " << split;
      EXPECT_EQ(stream.Link().State(), c.state) << c.legend;
      const auto mails = porttest::TakeMails(gsm);
      ASSERT_EQ(mails.size(), c.mail != 0 ? 1U : 0U) << c.legend << " split " << split;
      if (c.mail != 0) {
        EXPECT_EQ(mails[0]->code, c.mail);
        EXPECT_EQ(mails[0]->param, uint32_t{'E'});
      }
    }
  }
  SetTransportFactory(kPortTypeGsm, nullptr);
}
