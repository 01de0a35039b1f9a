// Port streams: the port table, open and close, mirrors (TEE, SPY, copies)
// and their loop refusal, the read path's buffer and filter rules, and the
// peer identification.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IO/command/Dispatch.h"
#include "IO/src/Stream.h"
#include "platform/Clock.h"
#include "platform/Sync.h"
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

  // A target that refuses writes gets nothing; the refusal is printed on
  // the standard output, not traced.
  b.Io().ClearWrites();
  b.stream->SetWriteAllowed(false);
  TraceRecorder trace;
  ::testing::internal::CaptureStdout();
  a.stream->Write("abc", 3, 0, 20);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "TEE forbidden on B\n\n");
  EXPECT_TRUE(trace.Take().empty());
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
// of writes: TEE links and the relay port's target (what is written to the
// relay port is written, framed, to its target). Received data reach a SPY
// or copy target and leave through its device, so other cycles are allowed
// (a two-way daisy chain).
struct LoopCase {
  const char* legend;
  std::vector<std::pair<std::string, std::string>> links;  // kind ("tee", "spy", "copy", "relay"), "XY" = X to Y
  bool lastRefused;
};

TEST_F(StreamTest, OnlyLinksThatCloseAWriteLoopAreRefused) {
  const LoopCase cases[] = {
      {"tee onto itself", {{"tee", "AA"}}, true},
      {"two tees", {{"tee", "AB"}, {"tee", "BA"}}, true},
      {"three tees", {{"tee", "AB"}, {"tee", "BC"}, {"tee", "CA"}}, true},
      {"spy then tee back", {{"spy", "AB"}, {"tee", "BA"}}, false},
      {"spies both ways", {{"spy", "AB"}, {"spy", "BA"}}, false},
      {"spy onto itself", {{"spy", "AA"}}, false},
      {"three ports", {{"tee", "AB"}, {"copy", "BC"}, {"spy", "CA"}}, false},
      {"tee behind copies", {{"copy", "AB"}, {"tee", "BC"}, {"tee", "CB"}}, true},
      {"relay onto itself", {{"relay", "CC"}}, true},
      {"tee into the relay after it", {{"relay", "CA"}, {"tee", "AC"}}, true},
      {"relay after a tee into it", {{"tee", "AC"}, {"relay", "CA"}}, true},
      {"relay behind two tees", {{"relay", "CA"}, {"tee", "AB"}, {"tee", "BC"}}, true},
      {"relay and a spy back", {{"relay", "CA"}, {"spy", "AC"}, {"copy", "BC"}}, false},
      {"relay and a tee elsewhere", {{"relay", "CA"}, {"tee", "AB"}, {"tee", "CB"}}, false},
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
      if (kind == "relay") return from->SetRelayTarget(to);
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

// Another peer's bytes start afresh (a new connection of a server port):
// what the last one left, a line without its end, the header of an RTCM 3
// frame that announces 1023 bytes, RTCM 2 bits on their way to a word, or a
// discard asked for the next arrival, swallows nothing of the new peer's.
TEST_F(StreamTest, ResetInputLeavesTheNextPeerNothingOfTheLast) {
  struct Case {
    const char* legend;
    std::string left;  // empty: a discard instead
  };
  const Case cases[] = {
      {"a line without its end", "$PQRVS,XY"},
      {"an RTCM 3 header", std::string("\xD3\x03\xFF", 3)},
      {"RTCM 2 bits", "@@@@@"},
      {"a discard", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    FakePort a('A');
    if (c.left.empty()) {
      a.stream->DiscardInput();
    } else {
      a.Receive(c.left);
    }
    a.stream->ResetInput();
    EXPECT_EQ(a.stream->HeldBytes(), 0U);
    EXPECT_EQ(a.stream->FramingState(), CGNSSStreamFramer::kStateNone);
    EXPECT_EQ(a.stream->Rtcm2().bitCount, 0U);
    a.Receive("$PQRVQ,XYZ\r\n");
    EXPECT_EQ(a.Io().Written(), kAnswerPqrvrNak);
  }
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
    const CGNSSIdentName name = stream.GetIdentName(0);
    EXPECT_STREQ(name.c_str(), c.name);
    stream.ResetIdentification();
    EXPECT_EQ(stream.GetIdentificationCount(), 0U);
    EXPECT_EQ(stream.AddIdentification("CAN", "other", "9"), 1U);
  }
}

// Another task (Gnssout's station description, an answer to RID) reads port
// G's identification while port G's read task resets it and stores the
// restarted board's: what the reader took stays whole and unchanged under it
// (the reader takes its fields, then waits at a gate while the read task
// stores the new identification), and the next read finds the new one.
TEST_F(StreamTest, AnIdentificationReadStaysWholeWhileThePeerIsIdentifiedAgain) {
  CGNSSPortStream board('G', 4096, 1);
  ASSERT_EQ(board.AddIdentification("GNSS", "G5SIM", "1.0"), 1U);
  platform::Semaphore taken(0, 1);
  platform::Semaphore stored(0, 1);
  std::thread readTask([&] {
    taken.Wait(platform::kWaitForever);
    board.ResetIdentification();
    EXPECT_EQ(board.AddIdentification("GNSS", "HLONGERNAME", "22.7"), 1U);
    stored.Release();
  });
  const CGNSSIdentType type = board.GetIdentType(0);
  const CGNSSIdentName name = board.GetIdentName(0);
  const CGNSSIdentVersion version = board.GetIdentVersion(0);
  taken.Release();
  stored.Wait(platform::kWaitForever);
  readTask.join();
  EXPECT_TRUE(type && name && version);
  EXPECT_STREQ(type.c_str(), "GNSS");
  EXPECT_STREQ(name.c_str(), "G5SIM");
  EXPECT_STREQ(version.c_str(), "1.0");
  const CGNSSIdentName now = board.GetIdentName(0);
  EXPECT_STREQ(now.c_str(), "HLONGERNAME");
  // None once reset, until the peer identifies itself again.
  board.ResetIdentification();
  const CGNSSIdentName none = board.GetIdentName(0);
  EXPECT_FALSE(none);
  EXPECT_STREQ(none.c_str(), "");
}

// ---------------------------------------------------------------------------
// Output held while the port's radio is asked

class StreamHoldTest : public porttest::PortFixture {
 protected:
  void SetUp() override {
    PortFixture::SetUp();
    radioPort = std::make_unique<FakePort>('A');
  }
  void TearDown() override {
    radioPort.reset();
    PortFixture::TearDown();
  }
  void Pause() { radioPort->stream->Link().SetRadioLinkIdle(false); }
  void Resume() { radioPort->stream->Link().SetRadioLinkIdle(true); }
  std::unique_ptr<FakePort> radioPort;
};

// Normal writes and the taps into the port wait, in order and with their
// words; answers and the radio's own bytes go at once; after the request
// writes go straight again.
TEST_F(StreamHoldTest, NormalOutputWaitsForTheRadioAndKeepsItsOrder) {
  FakePort tapped('B');
  ASSERT_EQ(tapped.stream->SetTeeTarget(radioPort->stream.get()), CGNSSStatusOk);
  Pause();
  radioPort->stream->Write("RT3-1", 5, 1, 20);
  tapped.stream->Write("tap", 3, 0, 20);
  const std::string big(5000, 'x');  // kept in pieces
  radioPort->stream->Write(big.data(), static_cast<uint32_t>(big.size()), 4, 20);
  EXPECT_EQ(radioPort->stream->WriteString("$PQRVR,ACK*32\r\n", CGNSSStream::kAnswerWord, 20), 15);
  EXPECT_EQ(radioPort->stream->WriteRadioBytes("+++", 3), 3);
  EXPECT_EQ(radioPort->Io().Writes(), (std::vector<std::string>{"$PQRVR,ACK*32\r\n", "+++"}));
  EXPECT_EQ(tapped.Io().Written(), "tap");
  radioPort->Io().ClearWrites();

  Resume();
  EXPECT_EQ(radioPort->Io().Written(), "RT3-1tap" + big);
  EXPECT_EQ(radioPort->Io().Selections(), (std::vector<int32_t>{1, 0, 4, 4, 4}));
  radioPort->stream->Write("next", 4, 1, 20);
  EXPECT_EQ(radioPort->Io().Writes().back(), "next");
  EXPECT_TRUE(Lines().empty());
}

// What waited longer than a correction may be late is dropped when the
// radio is done; a full hold drops its oldest bytes. One log line each time.
TEST_F(StreamHoldTest, StaleAndOverflowingOutputIsDroppedAndLogged) {
  Pause();
  radioPort->stream->Write("old", 3, 1, 20);
  platform::ClockAdvance(CGNSSOutputHold::kMaxAgeMs);
  radioPort->stream->Write("new", 3, 1, 20);
  Resume();
  EXPECT_EQ(radioPort->Io().Written(), "new");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Port A: 3 bytes of output held during a radio request dropped"}));

  ClearRecorded();
  radioPort->Io().ClearWrites();
  Pause();
  constexpr uint32_t kWrites = 2 * CGNSSOutputHold::kCapacity / CGNSSOutputHold::kPiece;
  for (uint32_t i = 0; i < kWrites; ++i) {
    const std::string piece(CGNSSOutputHold::kPiece, static_cast<char>('a' + i % 26));
    radioPort->stream->Write(piece.data(), CGNSSOutputHold::kPiece, 1, 20);
  }
  Resume();
  const std::vector<std::string> writes = radioPort->Io().Writes();
  ASSERT_FALSE(writes.empty());
  ASSERT_LT(writes.size(), kWrites);
  // The newest pieces, whole and in order.
  for (size_t k = 0; k < writes.size(); ++k) {
    const uint32_t i = kWrites - static_cast<uint32_t>(writes.size()) + static_cast<uint32_t>(k);
    EXPECT_EQ(writes[k], std::string(CGNSSOutputHold::kPiece, static_cast<char>('a' + i % 26))) << k;
  }
  const std::string dropped = std::to_string((kWrites - writes.size()) * CGNSSOutputHold::kPiece);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Port A: " + dropped + " bytes of output held during a radio request dropped"}));
}

// A driver replaced in the middle of its request leaves the port's output
// going on.
TEST_F(StreamHoldTest, ARadioThatGoesMidRequestReleasesTheOutput) {
  Pause();
  radioPort->stream->Write("held", 4, 1, 20);
  radioPort->stream->DeleteRadioLink();
  EXPECT_EQ(radioPort->Io().Written(), "held");
  EXPECT_TRUE(radioPort->stream->Link().RadioLinkIdle());
}

}  // namespace
