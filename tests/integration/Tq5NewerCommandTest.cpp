// Work in flight ended by a newer command on its owner, or by the stop: the
// newer command is answered while the old work still hangs, the old work's
// asker gets one answer (before the newer command's, as they were asked),
// no alarm is raised for work the user ended, and nothing of it reaches the
// peer afterwards.
//
// Links: port P's connect to a peer whose accept queue is full (it never
// completes), and a source table or a login the caster leaves unanswered,
// each met by a newer request of the port; port Q served meanwhile. Modem: a dial whose line refuses
// every attempt at once (its attempts 3 s apart on the service's clock) met
// by the switch-off and the hang-up. The stop: SIGTERM during a connect that
// never completes and a source-table listing paced half a second a piece,
// and during a dial's attempts: tq5 ends with status 0 and neither runs on.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "sim/caster/CasterSim.h"
#include "tests/integration/TcpPeer.h"
#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/Tq5ModemFixture.h"
#include "tests/integration/harness/Captures.h"
#include "tests/support/WaitUntil.h"

namespace newer_command_test {

using namespace tq5test;
using harness::Occurrences;
using harness::WithChecksum;

const std::string kFail = WithChecksum("PQRVR,NTR,FAIL");
const std::string kOk = WithChecksum("PQRVR,NTR,OK");
const std::string kAckAnswer{kAck};
const std::string kNakAnswer{kNak};

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

class Tq5NewerCommandTest : public Tq5BoardFixture {
 protected:
  // The peers are on the host's network.
  Tq5NewerCommandTest() { network_ = harness::Network::kHost; }
  // Model 2 (IPP names the port), the board simulator, tq5 on the real clock:
  // a connect's 15 s would show as its failure, never as its end.
  void Start() {
    clockSpeed_ = 1;
    SetModel(2);
    ASSERT_TRUE(harness::StartBoardSim(sim_, root_.Path())) << sim_.Output();
    StartTq5();
    WaitUntilPortAAnswers();
    TraceOn();
  }
  std::string Log() { return harness::ReadDailyLog(root_.Path()); }
  // The day's log past `mark` once it holds `text` (the log's own task writes
  // it after the answers, and on a loaded machine the log's volume may come
  // up meanwhile), or what it holds after the harness's wait.
  std::string LogPastOnceItHas(size_t mark, const std::string& text) {
    std::string added;
    if (!harness::WaitForDailyLog(root_.Path(), [&](const std::string& log) {
          added = log.size() > mark ? log.substr(mark) : std::string();
          return added.find(text) != std::string::npos;
        })) {
      ADD_FAILURE() << "the day's log never held \"" << text << "\" past its mark";
    }
    return added;
  }
  [[nodiscard]] bool LogHas(const std::string& text) {
    return harness::WaitForDailyLog(root_.Path(),
                                    [&](const std::string& log) { return log.find(text) != std::string::npos; });
  }
  // Port A's lines up to and with `last` (at most the harness's wait each).
  std::vector<std::string> LinesUntil(const std::string& last) {
    std::vector<std::string> lines;
    while (std::optional<std::string> line = portA_.Channel().ReadLine()) {
      lines.push_back(*line);
      if (*line == last) break;
    }
    return lines;
  }
  // Port P's caster (its address and port) and login.
  void SetCaster(uint16_t port) {
    EXPECT_EQ(AskFor("$PQRVS,NTR,PAR,ADD,127.0.0.1,PRT," + std::to_string(port) + ",LGN,user,PWD,pass,TYP,0,IPP,P",
                     "$PQRVR,"),
              kAck);
  }
};

// Port P's work in flight, each met by a newer request of the port. Each row
// begins the work, waits until tq5 is in it (its connect traced, or the
// caster holding its request), sends the newer request and reads port A up
// to that request's last answer: the ended work's answer comes first, once,
// then the newer one's; no WARN comes; the day's log says the work stopped
// and has no failure of it.
TEST_F(Tq5NewerCommandTest, AWorkOfPortPEndsAtANewerRequestOfThePort) {
  const std::string capture = harness::Capture("rtcm3/legacy-gps-glo.rtcm3");
  ASSERT_FALSE(capture.empty());
  TcpPeer dip(TcpPeer::Mode::kSendAndHold, capture);
  sim::CasterSim caster(sim::CasterOptions{});
  ASSERT_TRUE(caster.Start(0));
  sim::CasterOptions silentOptions;
  silentOptions.fault = sim::CasterFault::kSilent;
  sim::CasterSim silent(silentOptions);
  ASSERT_TRUE(silent.Start(0));
  ASSERT_NO_FATAL_FAILURE(Start());

  enum class Work { kDipConnect, kTableConnect, kTableAnswer, kLoginAnswer };
  struct Row {
    const char* legend;
    Work work;
    std::string newer;
    std::vector<std::string> answers;  // on port A, from the newer request on
    std::string stopped;               // the day's log line of the ended work ("" none)
  };
  const std::string dipTo = "$PQRVS,DIP,RIP,127.0.0.1,PRT," + dip.PortText() + ",IPP,P";
  const std::vector<Row> rows = {
      {"DIP connect x DIP,OFF", Work::kDipConnect, "$PQRVS,DIP,OFF,P", {kNakAnswer, kAckAnswer}, "Connection to DIP"},
      {"DIP connect x a mount point", Work::kDipConnect, "$PQRVS,NTR,MTP,MP1,P", {kNakAnswer, kAckAnswer, kOk},
       "Connection to DIP"},
      {"DIP connect x another DIP", Work::kDipConnect, dipTo, {kNakAnswer, kAckAnswer}, "Connection to DIP"},
      {"table's connect x MTP,OFF", Work::kTableConnect, "$PQRVS,NTR,MTP,OFF,P", {kFail, kAckAnswer},
       "Connection to caster"},
      {"table's connect x a DIP", Work::kTableConnect, dipTo, {kFail, kAckAnswer}, "Connection to caster"},
      {"table unanswered x new caster settings", Work::kTableAnswer, "", {kFail, kAckAnswer},
       "not received : Disconnect First"},
      {"login unanswered x new caster settings", Work::kLoginAnswer, "", {kFail, kAckAnswer},
       "login not answered (MountPoint:MP1) : Disconnect First"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.legend);
    FullListener full;
    ASSERT_NE(full.Port(), 0);
    const size_t logMark = Log().size();
    const std::string seenMark = portA_.Channel().Seen();
    std::string newer = row.newer;
    switch (row.work) {
      case Work::kDipConnect:
        SetCaster(caster.Port());
        ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,DIP,RIP,127.0.0.1,PRT," + full.PortText() + ",IPP,P"));
        ASSERT_TRUE(WaitForOutputCount("OpenSocketByIP DIP 127.0.0.1/" + full.PortText(), 1))
            << "the connect did not begin";
        break;
      case Work::kTableConnect:
        SetCaster(full.Port());
        EXPECT_EQ(AskFor("$PQRVS,NTR,LOD,P", "$PQRVR,"), kAck);
        ASSERT_TRUE(WaitForOutputCount("OpenSocketByIP NTRIP 127.0.0.1/" + full.PortText(), 1))
            << "the connect did not begin";
        break;
      case Work::kTableAnswer:
      case Work::kLoginAnswer: {
        SetCaster(silent.Port());
        const size_t asked = silent.Requests().size();
        const bool table = row.work == Work::kTableAnswer;
        EXPECT_EQ(AskFor(table ? "$PQRVS,NTR,LOD,P" : "$PQRVS,NTR,MTP,MP1,P", "$PQRVR,"), kAck);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return silent.Requests().size() > asked; }, std::chrono::seconds(10)))
            << "the request never reached the caster";
        newer = "$PQRVS,NTR,PAR,ADD,127.0.0.1,PRT," + std::to_string(caster.Port()) + ",IPP,P";
        break;
      }
    }
    ASSERT_TRUE(portA_.Channel().SendLine(newer));
    const std::vector<std::string> lines = LinesUntil(row.answers.back());
    std::vector<std::string> answers;
    for (const std::string& line : lines) {
      if (line.rfind("$PQRVR,", 0) == 0) answers.push_back(line);
    }
    EXPECT_EQ(answers, row.answers) << Joined(lines);
    // The connect still hangs: the peer has taken nothing.
    const std::string added = LogPastOnceItHas(logMark, row.stopped);
    EXPECT_NE(added.find(row.stopped), std::string::npos) << added;
    for (const char* failure : {"inaccessible", "No reply from caster", "WARN,"}) {
      EXPECT_EQ(added.find(failure), std::string::npos) << failure << "\n" << added;
    }
    EXPECT_EQ(Occurrences(portA_.Channel().Seen().substr(seenMark.size()), "$PQRVR,WARN"), 0u);
    // The link off again for the next row.
    for (const char* off : {"$PQRVS,DIP,OFF,P", "$PQRVS,NTR,MTP,OFF,P"}) EXPECT_EQ(AskFor(off, "$PQRVR,"), kAck);
    if (HasFailure()) return;
  }
}

// Port Q is served while port P's connect never completes: Q's source
// table, login and DIP are each answered in turn before anything of P's
// connect, which still hangs; P's DIP,OFF then ends it with its one answer.
TEST_F(Tq5NewerCommandTest, PortQIsServedWhilePortPsConnectHangs) {
  TcpPeer dip(TcpPeer::Mode::kSendAndHold, "$GPZDA\r\n");
  sim::CasterSim caster(sim::CasterOptions{});
  ASSERT_TRUE(caster.Start(0));
  FullListener full;
  ASSERT_NE(full.Port(), 0);
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(AskFor("$PQRVS,NTR,PAR,ADD,127.0.0.1,PRT," + std::to_string(caster.Port()) +
                       ",LGN,user,PWD,pass,TYP,0,IPP,Q",
                   "$PQRVR,"),
            kAck);
  const size_t logMark = Log().size();
  const std::string seenMark = portA_.Channel().Seen();
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,DIP,RIP,127.0.0.1,PRT," + full.PortText() + ",IPP,P"));
  ASSERT_TRUE(WaitForOutputCount("OpenSocketByIP DIP 127.0.0.1/" + full.PortText(), 1))
      << "the connect did not begin";
  struct Step {
    std::string command;
    std::vector<std::string> answers;  // on port A, in order
  };
  const std::vector<Step> steps = {
      {"$PQRVS,NTR,LOD,Q", {kAckAnswer, kOk}},
      {"$PQRVS,NTR,MTP,MP1,Q", {kAckAnswer, kOk}},
      {"$PQRVS,NTR,MTP,OFF,Q", {kAckAnswer}},
      {"$PQRVS,DIP,RIP,127.0.0.1,PRT," + dip.PortText() + ",IPP,Q", {kAckAnswer}},
      {"$PQRVS,DIP,OFF,Q", {kAckAnswer}},
      // P's connect, which still hangs, ends now: its asker's NAK, then the ACK.
      {"$PQRVS,DIP,OFF,P", {kNakAnswer, kAckAnswer}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    ASSERT_TRUE(portA_.Channel().SendLine(step.command));
    const std::vector<std::string> lines = LinesUntil(step.answers.back());
    std::vector<std::string> answers;
    for (const std::string& line : lines) {
      if (line.rfind("$PQRVR,", 0) == 0) answers.push_back(line);
    }
    ASSERT_EQ(answers, step.answers) << Joined(lines);
  }
  EXPECT_EQ(dip.Connections(), 1u);
  // P's stop is the last of these lines.
  const std::string stopped = "Port P: Connection to DIP (IP:127.0.0.1 PRT:" + full.PortText() + ") stopped";
  const std::string added = LogPastOnceItHas(logMark, stopped);
  EXPECT_NE(added.find("Port Q: NTRIP"), std::string::npos) << added;
  EXPECT_NE(added.find("Port Q: DIP connected"), std::string::npos) << added;
  EXPECT_NE(added.find(stopped), std::string::npos) << added;
  for (const char* failure : {"inaccessible", "WARN,"}) {
    EXPECT_EQ(added.find(failure), std::string::npos) << failure << "\n" << added;
  }
  EXPECT_EQ(Occurrences(portA_.Channel().Seen().substr(seenMark.size()), "$PQRVR,WARN"), 0u);
}

// SIGTERM while port P's connect never completes and port A's source-table
// listing goes out half a second a piece: tq5 ends with status 0 before the
// listing's end, the connect's asker is answered and nothing of either fails.
TEST_F(Tq5NewerCommandTest, SigtermEndsAConnectAndAListingUnderWay) {
  sim::CasterOptions options;
  options.tableBytes = 100000;  // a hundred pieces: fifty seconds of listing
  sim::CasterSim caster(options);
  ASSERT_TRUE(caster.Start(0));
  ASSERT_NO_FATAL_FAILURE(Start());
  SetCaster(caster.Port());
  EXPECT_EQ(AskFor("$PQRVS,NTR,LOD,P", "$PQRVR,"), kAck);
  EXPECT_EQ(portA_.Channel().WaitLine("$PQRVR,NTR,", harness::Match::kPrefix).value_or("<none>"), kOk);
  FullListener full;
  ASSERT_NE(full.Port(), 0);
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVS,DIP,RIP,127.0.0.1,PRT," + full.PortText() + ",IPP,P"));
  ASSERT_TRUE(WaitForOutputCount("OpenSocketByIP DIP 127.0.0.1/" + full.PortText(), 1))
      << "the connect did not begin";
  ASSERT_TRUE(portA_.Channel().SendLine("$PQRVQ,NTR,TBL,P"));
  ASSERT_TRUE(portA_.Channel().WaitLine("$PQRVR,NTR,TBL").has_value());
  ASSERT_TRUE(portA_.Channel().WaitLine("STR;SIM1;", harness::Match::kPrefix).has_value()) << "no piece came";
  ASSERT_TRUE(tq5_.Signal(SIGTERM));
  const std::optional<int> status = tq5_.WaitExit(harness::Millis{30000});
  ASSERT_TRUE(status.has_value()) << "tq5 did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  std::string rest;
  while (std::optional<std::string> line = portA_.Channel().ReadLine(harness::Millis{200})) rest += *line + "\n";
  const std::string seen = portA_.Channel().Seen();
  EXPECT_EQ(seen.find("ENDSOURCETABLE"), std::string::npos) << "the listing ran to its end";
  EXPECT_EQ(Occurrences(seen, "STR;SIM99;"), 0u) << "the listing ran to its end";
  EXPECT_EQ(Occurrences(seen, kNakAnswer), 1u) << "the connect's asker\n" << rest;
  const std::string log = Log();
  EXPECT_NE(log.find("Port P: Connection to DIP (IP:127.0.0.1 PRT:" + full.PortText() + ") stopped"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("inaccessible"), std::string::npos) << log;
  EXPECT_EQ(log.find("WARN,151,"), std::string::npos) << log;
}

// Port E's dial met by a newer command on the modem and by the stop. The
// line refuses each attempt at once (ERROR): the attempts follow each other
// 3 s apart on the service's clock, inside one request, up to the number of
// redials (15, the most). The switch-off and the hang-up are answered while the dial
// still has attempts left, and none follows them; the dial ends quietly (no
// dial error, no alarm 62). SIGTERM during the attempts ends tq5 with
// status 0, the dial's attempts left unmade; so does `PWR,OFF`, and no
// attempt follows its ACK.
using Tq5NewerModemCommandTest = Tq5ModemFixture;

TEST_F(Tq5NewerModemCommandTest, ADialEndsAtTheSwitchOffTheHangUpAndTheStop) {
  constexpr size_t kAttempts = 15;
  StartAll();
  SetUpAndRegister(",PTC,0,PHN,0123,RNO,15,ADL,N");
  ASSERT_EQ(modem_.Control("dial error"), "ok\n");
  // The radio switched on again and registered: its state line.
  const auto switchOnAgain = [&] {
    SwitchOn();
    return StateWhen("ON,");
  };
  const std::vector<std::string> newer = {"$PQRVS,MDM,OFF", "$PQRVS,MDM,DAL,0"};
  for (const std::string& command : newer) {
    SCOPED_TRACE(command);
    if (modem_.Count("rx AT+CFUN=0") > 0) {
      const std::string on = switchOnAgain();
      ASSERT_NE(on.find(",ON,"), std::string::npos) << on;
    }
    const size_t before = modem_.Count("rx ATD0123");
    EXPECT_EQ(Ask("$PQRVS,MDM,DAL,1"), kAck);
    ASSERT_TRUE(WaitForCount("rx ATD0123", before + 2)) << "the attempts do not run";
    EXPECT_EQ(Ask(command), kAck);
    const size_t atAck = modem_.Count("rx ATD0123");
    EXPECT_LT(atAck, before + kAttempts) << "the dial ran all its attempts before the answer";
    // Over a minute of the service's time: every attempt left would have come.
    ASSERT_TRUE(WaitMinuteChecks(MinuteCheckMark(), 2)) << "no two minute checks ran";
    EXPECT_EQ(modem_.Count("rx ATD0123"), atAck) << "dialled after the answer";
  }
  const std::string log = harness::ReadDailyLog(root_.Path());
  EXPECT_EQ(log.find("Dial Error"), std::string::npos) << log;
  EXPECT_EQ(log.find("WARN,62,"), std::string::npos) << log;
  EXPECT_GE(Occurrences(log, "Port E: Dial stopped"), 2u) << log;

  // The stops during the attempts: SIGTERM, then (tq5 started again) the
  // power-off, whose ACK no attempt follows.
  for (const std::string stop : {"SIGTERM", "$PQRVS,PWR,OFF"}) {
    SCOPED_TRACE(stop);
    const bool signal = stop == "SIGTERM";
    if (!signal) {
      StartTq5();
      ASSERT_NO_FATAL_FAILURE(WaitForPortE());
      const std::string on = switchOnAgain();
      ASSERT_NE(on.find(",ON,"), std::string::npos) << on;
    }
    const size_t before = modem_.Count("rx ATD0123");
    EXPECT_EQ(Ask("$PQRVS,MDM,DAL,1"), kAck);
    ASSERT_TRUE(WaitForCount("rx ATD0123", before + 2)) << "the attempts do not run";
    if (signal) {
      ASSERT_TRUE(tq5_.Signal(SIGTERM));
    } else {
      EXPECT_EQ(Ask(stop), kAck);
    }
    const size_t atStop = modem_.Count("rx ATD0123");
    const std::optional<int> status = tq5_.WaitExit(harness::Millis{30000});
    ASSERT_TRUE(status.has_value()) << "tq5 did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_LT(atStop, before + kAttempts) << "the dial ran all its attempts";
    if (!signal) {
      EXPECT_EQ(modem_.Count("rx ATD0123"), atStop) << "dialled after the power-off's ACK";
    }
    const std::string last = harness::ReadDailyLog(root_.Path());
    EXPECT_EQ(last.find("Dial Error"), std::string::npos) << last;
    EXPECT_EQ(last.find("WARN,62,"), std::string::npos) << last;
  }
}

}  // namespace newer_command_test
