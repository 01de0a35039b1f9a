// Port P of tq5 (model 2, its clock ten times faster than real time) taken
// from one running link to another: a direct-IP link to another peer, a
// direct-IP link to a mount point, a mount point to a direct-IP link. The
// link closed for the switch is no loss: the new link stays up, with no loss
// line, no alarm and no redial, its request is answered as its peer
// answered, and its corrections reach the board. And a user's disconnect
// while a caster leaves the login unanswered ends that login: nothing of it
// fails later, nor cuts the link started after it.
//
// The test's clock is the service's: port Q redials a direct-IP peer that
// nobody listens on every 10 s of the service's time, and the trace line of
// each redial is a tick.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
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

class Tq5LinkSwitchTest : public Tq5BoardFixture {
 protected:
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
  bool CorrectionsGrowBeyond(uintmax_t size) {
    return harness::WaitForFile(root_ / "run/board-sim.corrections",
                                [&](const std::string& text) { return text.size() > size; });
  }
  bool LogHasTimes(const std::string& text, size_t count) {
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
  // Port P logs in on the caster's mount point: NTR,OK after the ACK.
  void ConnectMountPoint(const sim::CasterSim& caster) {
    EXPECT_EQ(AskFor("$PQRVS,NTR,PAR,ADD,127.0.0.1,PRT," + std::to_string(caster.Port()) +
                         ",LGN,user,PWD,pass,TYP,0,IPP,P",
                     "$PQRVR,"),
              kAck);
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
  sim::CasterOptions options;
  options.dataFile = std::string(OSTREL_TESTDATA) + "/rtcm3/msm7-mixed.rtcm3";
  options.paceMs = 20;
  sim::CasterSim caster(options);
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
  EXPECT_EQ(AskFor("$PQRVS,NTR,PAR,ADD,127.0.0.1,PRT," + std::to_string(caster.Port()) +
                       ",LGN,user,PWD,pass,TYP,0,IPP,P",
                   "$PQRVR,"),
            kAck);
  Sync();
  EXPECT_EQ(AskFor("$PQRVS,NTR,MTP,MP1,P", "$PQRVR,"), kAck);
  // The caster holds the login unanswered; the user disconnects.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return !caster.Requests().empty(); }, std::chrono::seconds(10)))
      << "no login reached the caster";
  EXPECT_EQ(AskFor("$PQRVS,NTR,MTP,OFF,P", "$PQRVR,"), kAck);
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
  EXPECT_EQ(Occurrences(PortASince(portAMark), "NTR,FAIL"), 0u);
}

}  // namespace
