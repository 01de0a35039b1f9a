// Ports P and E against peers that misbehave, on tq5 (model 2) with its
// clock ten times faster than real time: a caster that closes after its
// status line and a direct-IP peer that closes at once get a few connections
// in five minutes of the service's time, not a storm, the day's log stays
// small, and the link comes up once the peer behaves. And the order of the
// answers: the ACK of a request comes before the Gsm task's result, every
// time. The spans of service time are counted in the service's own minute
// checks (their trace lines), not in the test's clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "sim/caster/CasterSim.h"
#include "tests/integration/TcpPeer.h"
#include "tests/integration/Tq5ModemFixture.h"

namespace {

using namespace tq5test;
using harness::CountNewlines;
using harness::Occurrences;
// The storm window and the long window, in minute checks of the service:
// waiting for n more of them spans between n - 1 and n minutes.
constexpr size_t kStormMinutes = 5;
constexpr size_t kLongMinutes = 10;
// At most the connections of a redial that waits 10 s, 20 s, 40 s ... of
// service time after each quick loss (five in 300 s), with some slack.
constexpr uint32_t kMostConnections = 8;
constexpr size_t kMostLogLines = 120;

// A direct-IP peer on 127.0.0.1: closes every connection at once (or
// `closeAfter` after it accepted it), or, once told to behave, keeps it open.
class DipPeer : public TcpPeer {
 public:
  explicit DipPeer(std::chrono::milliseconds closeAfter = {}) : TcpPeer(Mode::kCloseAtOnce, {}, closeAfter) {}
  void Behave() { SetMode(Mode::kSendAndHold); }
};

class Tq5LinkPeerTest : public Tq5ModemFixture {
 protected:
  // The log lines counted from the start include those of a first start's
  // configuration run: the root stays fresh, so port I listens at its
  // default 8888 from the start. The test, its peers and the receiver run on
  // a network of the test's own, where that port is nobody else's; where
  // the system gives none, port I moves off 8888 by command once the
  // receiver answers.
  Tq5LinkPeerTest() { ownPortI_ = false; }
  void SetUp() override {
    onOwnNetwork_ = testsupport::TakeOwnNetworkForThisProcess();
    if (!onOwnNetwork_) std::cout << "no network of its own: the test runs on the host's\n";
  }
  void StartWithoutModem() {
    SetModel(2);
    ASSERT_TRUE(harness::StartBoardSim(sim_, root_.Path())) << sim_.Output();
    StartTq5();
    WaitUntilPortAAnswers();
    if (HasFatalFailure()) return;
    if (!onOwnNetwork_) MovePortIByCommand();
  }
  void StartAllOwningPortI(const std::vector<std::string>& extra = {}) {
    StartAll(extra);
    if (HasFatalFailure()) return;
    if (!onOwnNetwork_) MovePortIByCommand();
  }
  size_t LogLines() { return CountNewlines(harness::ReadDailyLog(root_.Path())); }
  // Turns the trace on and returns the count of minute checks so far.
  size_t MinuteMark() { return MinuteCheckMark(); }
  // Waits until `minutes` more minute checks than `mark` have run.
  void WaitMinutes(size_t mark, size_t minutes) {
    ASSERT_TRUE(WaitMinuteChecks(mark, minutes)) << "the service's minute checks did not come";
  }
  // The storm window's figures: a few connections, still redialled, and a
  // day's log that grew by little.
  void ExpectNoStorm(const char* peer, uint32_t connections, size_t linesBefore) {
    const size_t lines = LogLines() - linesBefore;
    std::cout << peer << ": " << connections << " connections, " << lines << " log lines in " << kStormMinutes
              << " minutes of service time\n";
    EXPECT_GE(connections, 3u) << "the link is still redialled";
    EXPECT_LE(connections, kMostConnections);
    EXPECT_LE(lines, kMostLogLines);
  }
  // Sends `line` and expects the ACK first, then `result`.
  void ExpectAckThen(const std::string& line, const std::string& result, int round) {
    ASSERT_TRUE(portA_.Channel().SendLine(line));
    EXPECT_EQ(portA_.Channel().ReadLine().value_or("<none>"), kAck) << line << " round " << round;
    EXPECT_EQ(portA_.Channel().ReadLine().value_or("<none>"), result) << line << " round " << round;
  }

  bool onOwnNetwork_ = false;
};

TEST_F(Tq5LinkPeerTest, ACasterThatClosesAfterItsStatusLineIsRedialledLaterEachTimeUntilItBehaves) {
  sim::CasterOptions options;
  options.dataFile = std::string(OSTREL_TESTDATA) + "/rtcm3/msm7-mixed.rtcm3";
  options.paceMs = 20;
  options.fault = sim::CasterFault::kCloseAfterOk;
  sim::CasterSim caster(options);
  ASSERT_TRUE(caster.Start(0));
  StartWithoutModem();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(Ask("$PQRVS,NTR,PAR,ADD,127.0.0.1,PRT," + std::to_string(caster.Port()) +
                ",LGN,user,PWD,pass,TYP,0,IPP,P"),
            kAck);
  const size_t linesBefore = LogLines();
  const size_t mark = MinuteMark();
  ExpectAckThen("$PQRVS,NTR,MTP,MP1,P", "$PQRVR,NTR,OK*1B", 0);

  WaitMinutes(mark, kStormMinutes);
  if (HasFatalFailure()) return;
  ExpectNoStorm("caster closing after its status line", caster.Connections(), linesBefore);

  // The caster behaves: the next redial brings the data (within the five
  // minutes of service time that a redial waits at most).
  caster.SetFault(sim::CasterFault::kNone);
  const uint32_t served = caster.DataClients();
  EXPECT_TRUE(caster.WaitDataClients(served + 1, std::chrono::seconds(45))) << "no data client came";
  // Every connection that came up is a change of state: its line is never
  // swallowed as a repeat.
  const std::string log = harness::ReadDailyLog(root_.Path());
  EXPECT_GE(Occurrences(log, "Port P: NTRIP client connected (MountPoint:MP1)"), 3u);
}

TEST_F(Tq5LinkPeerTest, ADirectIpPeerThatClosesAtOnceIsRedialledLaterEachTimeUntilItBehaves) {
  DipPeer peer;
  ASSERT_NE(peer.Port(), 0);
  StartWithoutModem();
  ASSERT_FALSE(HasFatalFailure());
  const size_t linesBefore = LogLines();
  const size_t mark = MinuteMark();
  EXPECT_EQ(Ask("$PQRVS,DIP,RIP,127.0.0.1,PRT," + std::to_string(peer.Port()) + ",IPP,Q"), kAck);

  WaitMinutes(mark, kStormMinutes);
  if (HasFatalFailure()) return;
  ExpectNoStorm("direct-IP peer closing at once", peer.Connections(), linesBefore);

  // The peer behaves: the next redial's connection stays up, and no other
  // follows it for more than a minute of service time (two minute checks).
  peer.Behave();
  const uint32_t before = peer.Connections();
  ASSERT_TRUE(peer.WaitConnections(before + 1, std::chrono::seconds(45))) << "no connection came";
  WaitMinutes(OutputCount(kMinuteCheckLine), 2);
  EXPECT_EQ(peer.Connections(), before + 1);
  EXPECT_EQ(peer.OpenHeld(), 1u);
  const std::string log = harness::ReadDailyLog(root_.Path());
  EXPECT_GE(Occurrences(log, "Port Q: DIP connected (IP:127.0.0.1"), 3u);
}

// A caster nobody listens on, for ten minutes of service time: the redial
// runs every 10 s, the day's log gets the first failure and then a count and
// its alarm a minute; once a caster listens the link comes up at the next
// redial.
TEST_F(Tq5LinkPeerTest, ACasterThatStaysUnreachableAddsAFewLinesAMinuteAndIsReachedOnceItListens) {
  const uint16_t port = harness::FreeTcpPort();
  ASSERT_NE(port, 0);
  StartWithoutModem();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(Ask("$PQRVS,NTR,PAR,ADD,127.0.0.1,PRT," + std::to_string(port) + ",LGN,user,PWD,pass,TYP,0,IPP,P"),
            kAck);
  const std::string before = harness::ReadDailyLog(root_.Path());
  const size_t mark = MinuteMark();
  ExpectAckThen("$PQRVS,NTR,MTP,MP1,P", "$PQRVR,NTR,FAIL*1D", 0);
  // Ten minutes of service time.
  WaitMinutes(mark, kLongMinutes);
  if (HasFatalFailure()) return;
  const std::string log = harness::ReadDailyLog(root_.Path());
  ASSERT_GE(log.size(), before.size());
  const std::string added = log.substr(before.size());
  std::cout << CountNewlines(added) << " log lines in 10 minutes of service time:\n" << added;
  EXPECT_LE(CountNewlines(added), 30u);
  const std::string inaccessible = "Port P: Caster (IP:127.0.0.1 PRT:" + std::to_string(port) + ") inaccessible";
  EXPECT_EQ(Occurrences(added, "Connect failed: remote server not found"), 1u) << "the first failure, once";
  const size_t counts = Occurrences(added, inaccessible + " (repeated ");
  EXPECT_EQ(Occurrences(added, inaccessible), counts + 1) << "the first failure, then its counts";
  EXPECT_GE(counts, 8u) << "a count a minute: still redialled";
  EXPECT_GE(Occurrences(added, "WARN,127,0,"), 2u);
  EXPECT_LE(Occurrences(added, "WARN,127,0,"), 12u);

  // A caster listens on the port now: the next redial (10 s of service
  // time) reaches it.
  sim::CasterOptions options;
  options.dataFile = std::string(OSTREL_TESTDATA) + "/rtcm3/msm7-mixed.rtcm3";
  options.paceMs = 20;
  sim::CasterSim caster(options);
  // Each attempt prints its open before it connects (the ten minutes
  // printed many): the one printed after the caster listens reaches it, so
  // at most one attempt comes between. The caster's own count: the first
  // connection it accepts is the one that gets the data.
  const std::string attempt = "OpenSocketByIP NTRIP 127.0.0.1/" + std::to_string(port) + " ";
  const size_t attemptsBefore = OutputCount(attempt);
  EXPECT_GE(attemptsBefore, counts) << "no attempt printed its open: \"" << attempt << "\" counts nothing";
  ASSERT_TRUE(caster.Start(port));
  EXPECT_TRUE(caster.WaitDataClients(1, std::chrono::seconds(30))) << "the caster was never reached";
  const size_t attempts = OutputCount(attempt) - attemptsBefore;
  std::cout << "reached at the " << attempts << ". attempt after the caster listened\n";
  EXPECT_EQ(caster.DataClients(), 1u);
  EXPECT_EQ(caster.Connections(), 1u) << "the caster accepted connections that did not take the data";
  EXPECT_LE(attempts, 1u) << "the caster was not reached at the next redial";
  EXPECT_TRUE(LogHas("Port P: NTRIP client connected (MountPoint:MP1)"));
}

// Port E's data call to a far end that takes the call and drops it 1.5 s
// later (15 s of service time), for ten minutes of service time: the call is
// dialled again 50 s, 100 s, 200 s ... later, not at once; its lines and the
// dial's own go through the link's limit and alarm 12 comes at most once a
// minute.
TEST_F(Tq5LinkPeerTest, ADataCallThatConnectsAndDropsIsRedialledLaterEachTimeWithAFewLogLines) {
  DipPeer farEnd(std::chrono::milliseconds(1500));
  ASSERT_NE(farEnd.Port(), 0);
  StartAllOwningPortI({"--far-end", "tcp:127.0.0.1:" + std::to_string(farEnd.Port())});
  SetUpAndRegister(",PTC,0,PHN,0123,RNO,3,ADL,N");
  ASSERT_FALSE(HasFatalFailure());
  const std::string before = harness::ReadDailyLog(root_.Path());
  const size_t mark = MinuteMark();
  EXPECT_EQ(Ask("$PQRVS,MDM,DAL,1"), kAck);
  EXPECT_TRUE(LogHas("Port E: CSD Lost"));
  WaitMinutes(mark, kLongMinutes);
  if (HasFatalFailure()) return;
  const std::string log = harness::ReadDailyLog(root_.Path());
  ASSERT_GE(log.size(), before.size());
  const std::string added = log.substr(before.size());
  const size_t dials = modem_.Count("rx ATD0123");
  std::cout << dials << " dials, " << farEnd.Connections() << " calls taken, " << CountNewlines(added)
            << " log lines in 10 minutes of service time:\n" << added;
  EXPECT_GE(farEnd.Connections(), 3u) << "the call is still dialled again";
  EXPECT_LE(dials, 8u);
  EXPECT_LE(CountNewlines(added), 30u);
  EXPECT_GE(Occurrences(added, "Port E: Automatic redial programmed in "), 2u);
  EXPECT_EQ(Occurrences(added, "GSM CSD: Try to Connect to 0123"), 1u) << "the dial's line, then its count";
  // Alarm 12 at most once a minute of service time, and once a loss at most
  // (the minute itself is the unit test's; the log's time stamps follow the
  // board's clock, not the service's).
  const size_t raised = Occurrences(added, "WARN,12,109,");
  EXPECT_GE(raised, 1u);
  EXPECT_LE(raised, 11u);
  EXPECT_LE(raised, static_cast<size_t>(farEnd.Connections()));
}

// A caster that accepts the connection and closes it before any answer: the
// request gets its ACK, then one FAIL. And MDM,INI on a receiver without a
// modem device fails as an initialisation that failed.
TEST_F(Tq5LinkPeerTest, AMountPointRequestToACasterThatClosesAtOnceAnswersAckThenFailOnce) {
  DipPeer caster;  // accepts and closes every connection
  ASSERT_NE(caster.Port(), 0);
  StartWithoutModem();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(Ask("$PQRVS,NTR,PAR,ADD,127.0.0.1,PRT," + std::to_string(caster.Port()) +
                ",LGN,user,PWD,pass,TYP,0,IPP,P"),
            kAck);
  ExpectAckThen("$PQRVS,NTR,MTP,MP1,P", "$PQRVR,NTR,FAIL*1D", 0);
  EXPECT_GE(caster.Connections(), 1u);
  // Nothing more for this request, though the redial tries again.
  const uint32_t connections = caster.Connections();
  const auto more = portA_.Channel().ReadLine(harness::Millis{3000});
  EXPECT_FALSE(more.has_value()) << *more;
  EXPECT_GT(caster.Connections(), connections) << "redialled";

  ExpectAckThen("$PQRVS,MDM,INI", harness::WithChecksum("PQRVR,MDM,INI,FAIL"), 0);
}

TEST_F(Tq5LinkPeerTest, TheAckComesBeforeTheGsmTasksAnswerEveryTime) {
  StartAllOwningPortI();
  ASSERT_FALSE(HasFatalFailure());
  SetUpAndRegister("");
  ASSERT_FALSE(HasFatalFailure());
  // No caster port: the Gsm task answers FAIL at once.
  for (int round = 0; round < 100 && !HasFailure(); ++round) {
    ExpectAckThen("$PQRVS,NTR,LOD,P", "$PQRVR,NTR,FAIL*1D", round);
  }
  for (int round = 0; round < 100 && !HasFailure(); ++round) {
    ExpectAckThen("$PQRVS,NTR,MTP,MP1,P", "$PQRVR,NTR,FAIL*1D", round);
  }
  // A registered modem: the initialisation answers OK at once.
  for (int round = 0; round < 100 && !HasFailure(); ++round) {
    ExpectAckThen("$PQRVS,MDM,INI", harness::WithChecksum("PQRVR,MDM,INI,OK"), round);
  }
}

}  // namespace
