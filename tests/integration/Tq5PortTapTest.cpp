// The port taps and the relay through tq5 and the board simulator: each tap
// reaches each kind of target (a serial line, the client of port I, the
// board); no mix of taps and the relay makes bytes circle; the relay is
// acknowledged only once it runs; a line nobody reads holds only whole
// messages.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "config/ConfigKeys.h"
#include "sim/board/BoardTranscript.h"
#include "tests/integration/RecordedData.h"
#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"
#include "tests/integration/harness/StoredConfiguration.h"

namespace {

using namespace harness;
using namespace tq5test;

// What port A carries in a second and a half of its normal traffic here (a
// few answers) is far below this; a loop through the relay sends megabytes.
constexpr size_t kQuietBytes = 8192;
// The answer to port A's identity question, on every model.
constexpr std::string_view kRidAnswer = "$PQRVR,RID,";
// Far longer than anything here takes on the most loaded machine: only a
// service that lost what it should send runs into it.
constexpr Millis kFactBound{60000};

class Tq5PortTapTest : public Tq5BoardFixture {
 protected:
  // Its peers (or port I) are on the host's network.
  Tq5PortTapTest() { network_ = harness::Network::kHost; }
  // Model `model`, port F's line, and with `portI` port I at a free TCP
  // port; the board simulator, then tq5, answering on port A after its
  // configuration run.
  void Start(int model, bool portI) {
    SetModel(model);
    ASSERT_TRUE(portF_.Create(root_ / "dev/GPS4"));
    if (portI) {
      tcpPort_ = FreeTcpPort();
      ASSERT_TRUE(StoreConfiguration(root_.Path(), [this] {
        return cfg::Set(cfg::TCP_settings::port, tcpPort_) == CGNSSStatusOk;
      }));
    }
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
    StartTq5();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitForConfigurationRun(root_.Path())) << "no configuration run";
    WaitUntilPortAAnswers();
  }

  std::vector<std::string> BoardReceived() { return sim::ReceivedLines(ReadFileText(TranscriptPath())); }

  // Waits until the board has received, after its first `from` lines, a line
  // that starts with `prefix`.
  [[nodiscard]] bool BoardGets(size_t from, std::string_view prefix) {
    return WaitForFile(TranscriptPath(), [from, prefix](const std::string& text) {
      const std::vector<std::string> lines = sim::ReceivedLines(text);
      for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i].starts_with(prefix)) return true;
      }
      return false;
    });
  }

  // Port A's bytes while it is asked for its identity, until its answer and
  // 1.5 s after it: far below kQuietBytes unless bytes circle. The answer
  // shows that port A, and whatever copies what it sends, ran before the
  // quiet is measured; a loop would start with it and never end.
  size_t PortABytes() {
    EXPECT_TRUE(portA_.Channel().SendLine("$PQRVQ,RID"));
    std::string bytes;
    const auto answered = [](const std::string& all) { return all.find(kRidAnswer) != std::string::npos; };
    for (const auto& chunk : portA_.Channel().ReadTimedUntil(answered, kWait)) bytes += chunk.bytes;
    EXPECT_TRUE(answered(bytes)) << "no answer on port A in " << bytes.size() << " bytes: " << bytes;
    return bytes.size() + portA_.Channel().ReadBytesFor(Millis{1500}).size();
  }

  // Port Z's frame of the bytes that F received (F spied on Z), on port A.
  ::testing::AssertionResult RelayCarriesPortFToPortA() {
    if (Ask("$ZUDO,DEBUG,SPY,F,Z") != kZudoAck) return ::testing::AssertionFailure() << "SPY,F,Z refused";
    // Bytes that port F leaves unanswered.
    if (!portF_.Channel().SendLine("relay test")) return ::testing::AssertionFailure() << "port F";
    // "$PQRVR,VST,", the length in two bytes, the 12 bytes F received (the
    // line ends at their CR).
    const std::string frame = std::string("$PQRVR,VST,") + '\0' + '\x0C' + "relay test";
    const bool carried = portA_.Channel().WaitLine(frame).has_value();
    EXPECT_TRUE(portA_.Channel().SendLine("$ZUDO,DEBUG,SPY,F,OFF"));
    EXPECT_TRUE(portA_.Channel().WaitLine(kZudoAck).has_value());
    if (!carried) return ::testing::AssertionFailure() << "no relay frame on port A";
    return ::testing::AssertionSuccess();
  }

  uint16_t tcpPort_ = 0;
  PseudoTerminal portF_;
};

// Each tap of port A, to each kind of target: what A receives (SPY in both
// modes, DSY, SPYMES) and what A sends (SPY, TEE) reach a serial line (F),
// the client of port I and the board (G); OFF gives port A back.
TEST_F(Tq5PortTapTest, EveryTapReachesEachKindOfTarget) {
  Start(2, true);
  if (HasFatalFailure()) return;
  LineChannel client;
  UniqueFd socket = ConnectWhenUp(tcpPort_, tq5_);
  ASSERT_TRUE(socket.Valid()) << "port I never listened";
  client.Adopt(std::move(socket));
  ASSERT_TRUE(client.WaitLine("Welcome!").has_value());

  struct Tap {
    const char* start;  // with the target's letter and `mode` after it
    const char* mode;
    const char* stop;
    std::string_view ack;
    bool input;   // A's received line reaches the target
    bool answer;  // A's answer reaches the target
  };
  const Tap taps[] = {
      {"$PQRVS,SPY,A,", "", "$PQRVS,SPY,OFF", kAck, true, true},
      {"$PQRVS,SPY,A,", ",1", "$PQRVS,SPY,OFF", kAck, true, true},  // each message framed
      {"$PQRVS,DSY,A,", "", "$PQRVS,DSY,OFF", kAck, true, false},
      {"$ZUDO,DEBUG,TEE,A,", "", "$ZUDO,DEBUG,TEE,A,OFF", kZudoAck, false, true},
      {"$ZUDO,DEBUG,SPYMES,A,", ",1", "$ZUDO,DEBUG,SPYMES,A,OFF", kZudoAck, true, false},
  };
  for (const char target : {'F', 'I', 'G'}) {
    for (const Tap& tap : taps) {
      const std::string start = tap.start + std::string(1, target) + tap.mode;
      SCOPED_TRACE(start);
      const size_t boardLines = BoardReceived().size();
      ASSERT_TRUE(portA_.Channel().SendLine(start));
      ASSERT_TRUE(portA_.Channel().WaitLine(tap.ack).has_value()) << portA_.Channel().Seen();
      ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,RID"));
      const auto reaches = [&](std::string_view prefix) {
        if (target == 'F') return portF_.Channel().WaitLine(prefix, Match::kPrefix).has_value();
        if (target == 'I') return client.WaitLine(prefix, Match::kPrefix).has_value();
        return BoardGets(boardLines, prefix);
      };
      if (tap.input) {
        EXPECT_TRUE(reaches("$PQRVQ,RID")) << "A's input";
      }
      if (tap.answer) {
        EXPECT_TRUE(reaches("$PQRVR,RID,VD,")) << "A's answer";
      }
      // A daisy chain obeys its OFF, and forwards it: read past the
      // board's own answer to it.
      ASSERT_TRUE(portA_.Channel().SendLine(tap.stop));
      ASSERT_TRUE(portA_.Channel().WaitLine(tap.ack).has_value()) << portA_.Channel().Seen();
      ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,RID"));
      EXPECT_TRUE(portA_.Channel().WaitLine("$PQRVR,RID,VD,", Match::kPrefix).has_value()) << "A not given back";
    }
  }
}

// VST,E,A sends the relay's frames to port A; SPY,A,Z would copy what A
// sends back into the relay, without end. Whichever of the two comes second
// is refused and changes nothing: the first still works, port A keeps its
// normal traffic, and the other order goes the same way.
TEST_F(Tq5PortTapTest, TheRelayAndATapNeverMakeALoop) {
  Start(3, false);
  if (HasFatalFailure()) return;
  EXPECT_EQ(Ask("$ZUDO,DEBUG,VST,E,A"), kZudoAck);
  EXPECT_EQ(Ask("$ZUDO,DEBUG,SPY,A,Z"), kZudoNak);
  EXPECT_EQ(Ask("$PQRVQ,SPY"), WithChecksum("PQRVR,SPY,OFF"));
  EXPECT_LT(PortABytes(), kQuietBytes);
  EXPECT_TRUE(RelayCarriesPortFToPortA());
  EXPECT_EQ(Ask("$ZUDO,DEBUG,VST,E,OFF"), kZudoAck);

  EXPECT_EQ(Ask("$ZUDO,DEBUG,SPY,A,Z"), kZudoAck);
  EXPECT_EQ(Ask("$ZUDO,DEBUG,VST,E,A"), kZudoNak);
  EXPECT_LT(PortABytes(), kQuietBytes);
  EXPECT_EQ(Ask("$ZUDO,DEBUG,SPY,A,OFF"), kZudoAck);
  // A longer loop: the relay's frames to A, A's writes to F, F's back to
  // the relay.
  EXPECT_EQ(Ask("$ZUDO,DEBUG,VST,E,A"), kZudoAck);
  EXPECT_EQ(Ask("$ZUDO,DEBUG,TEE,A,F"), kZudoAck);
  EXPECT_EQ(Ask("$ZUDO,DEBUG,SPY,F,Z"), kZudoNak);
  EXPECT_LT(PortABytes(), kQuietBytes);
}

// VST sent from the first moment port A answers: each answer is ACK or NAK,
// and the first ACK means the relay runs.
TEST_F(Tq5PortTapTest, TheRelayIsAcknowledgedOnlyOnceItRuns) {
  SetModel(3);
  ASSERT_TRUE(portF_.Create(root_ / "dev/GPS4"));
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  StartTq5();
  ASSERT_FALSE(HasFatalFailure());
  bool acknowledged = false;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!acknowledged && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(portA_.Channel().SendLine("$ZUDO,DEBUG,VST,E,A"));
    const auto answer = portA_.Channel().WaitLine("$ZUDO,", Match::kPrefix, Millis{200});
    if (answer) {
      EXPECT_TRUE(*answer == kZudoAck || *answer == kZudoNak) << *answer;
    }
    acknowledged = answer == kZudoAck;
    ASSERT_FALSE(tq5_.Exited());
  }
  ASSERT_TRUE(acknowledged) << portA_.Channel().Seen();
  // The answers to the sentences still on their way come before this one.
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,WARN"));
  ASSERT_TRUE(portA_.Channel().WaitLine("$PQRVR,WARN", Match::kPrefix).has_value());
  EXPECT_TRUE(RelayCarriesPortFToPortA());
}

// Port B unread while MPC runs at 0.1 s: the line fills and loses output.
// Read afterwards, with MPC running again, it holds nothing but whole
// messages: a message the line took in part is finished before the next.
TEST_F(Tq5PortTapTest, AnUnreadLineHoldsOnlyWholeMessages) {
  PseudoTerminal portB;
  ASSERT_TRUE(portB.Create(root_ / "dev/COM5"));
  Start(2, false);
  if (HasFatalFailure()) return;
  ASSERT_EQ(AskFor("$PQRVS,PRT,B,9", "$PQRVR,"), std::string(kAck));
  // Rounds of MPC until the line has lost output (it holds some 18 KiB);
  // a burst's log line comes once the output has stopped for 2 s.
  bool lost = false;
  for (int round = 0; round < 8 && !lost; ++round) {
    ASSERT_EQ(AskFor("$PQRVS,RAW,MPC,B,ON,0.1", "$PQRVR,"), std::string(kAck));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_EQ(AskFor("$PQRVS,RAW,MPC,B,OFF", "$PQRVR,"), std::string(kAck));
    lost = WaitForDailyLog(
        root_.Path(), [](const std::string& text) { return CountLinesWith(text, "Port B: output lost") != 0; },
        Millis{6000});
  }
  ASSERT_TRUE(lost) << "port B lost nothing";
  // The output has stopped: what the line holds is all there is to read.
  std::string bytes = portB.Channel().ReadBytesFor(Millis{2000});
  const size_t held = bytes.size();
  const size_t first = bytes.find("$PQRVR,MPC,");
  ASSERT_NE(first, std::string::npos) << held << " bytes held by the line";
  ASSERT_EQ(AskFor("$PQRVS,RAW,MPC,B,ON,0.1", "$PQRVR,"), std::string(kAck));
  // Read until a few messages came after what the line held and the capture
  // ends with a whole one. A message torn by the full line stays torn
  // whatever comes after it, so only a service that broke one reads on to
  // the bound.
  constexpr size_t kNewMessages = 3;
  const auto wholeAfterMore = [&](const std::string& more) {
    size_t count = 0;
    return Occurrences(more, "$PQRVR,MPC,") >= kNewMessages && OnlyWholeMessages(bytes.substr(first) + more, &count);
  };
  for (const auto& chunk : portB.Channel().ReadTimedUntil(wholeAfterMore, kFactBound)) bytes += chunk.bytes;
  ASSERT_EQ(AskFor("$PQRVS,RAW,MPC,B,OFF", "$PQRVR,"), std::string(kAck));

  size_t count = 0;
  EXPECT_TRUE(OnlyWholeMessages(bytes.substr(first), &count))
      << "of " << bytes.size() << " bytes, " << held << " held by the line";
  EXPECT_GT(bytes.size(), held) << "nothing after the line was read";
}

}  // namespace
