// Port E's dial runs aside, as the modem's work: a newer command on the
// modem (the switch-off, the hang-up) and the stop (PWR,OFF, SIGTERM) end it
// within a second of service time, during an attempt and during a redial
// pause (3 s), whatever the line answers to ATD (ERROR, BUSY, NO CARRIER or
// nothing): no ATD reaches the modem after the answer, no dial error, no
// alarm 62. Ports P and Q are served meanwhile, within a second as well.
//
// tq5 runs on the real clock (service time is host time), so a second of
// service time is a second here; a redial pause that did not give way would
// hold the answer up to its end, three times that.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/caster/CasterSim.h"
#include "tests/integration/TcpPeer.h"
#include "tests/integration/Tq5ModemFixture.h"
#include "tests/integration/harness/Captures.h"

namespace dial_aside_test {

using namespace tq5test;
using Clock = std::chrono::steady_clock;

constexpr const char* kDialLine = "rx ATD0123";
constexpr const char* kRadioOffLine = "rx AT+CFUN=0";  // the radio switched off
// A check that found the attempt failed, with attempts left: the redial
// pause begins (tq5's own output).
constexpr const char* kPauseBegins = "dial failed try again";
// An attempt not refused at once: tq5 waits for its result.
constexpr const char* kDialOut = "CSD dial out, waiting for its result";
// The Gsm task's check of a dial whose attempt is out.
constexpr const char* kDialChecked = "the dial is checked, its attempt still out";
// The most service time an answer may take.
constexpr int64_t kAnswerWithinMs = 1000;
// Longer than a failed attempt's check (4 s) and its redial pause (3 s):
// the next attempt would have come.
constexpr auto kNextAttemptWithin = std::chrono::seconds(8);

// An attempt just out (its ATD received: tq5 may still wait for an at-once
// refusal), an attempt left unanswered past that wait (tq5 waits for its
// result), or a redial pause.
enum class Moment { kAttempt, kOutstanding, kPause };

struct Row {
  const char* answer;  // the modem simulator's answer to ATD
  int redials;
  Moment moment;
  const char* stopper;  // a command on port A, or "SIGTERM"
};

std::string RowName(const Row& row) {
  return std::string(row.stopper) + " / " + row.answer + " / redials " + std::to_string(row.redials) +
         (row.moment == Moment::kPause         ? " / pause"
          : row.moment == Moment::kOutstanding ? " / outstanding"
                                               : " / attempt");
}

class Tq5DialAsideTest : public Tq5ModemFixture {
 protected:
  Tq5DialAsideTest() { clockSpeed_ = 1; }

  // tq5 and the simulators, the modem registered with the number 0123 and
  // `redials` (no automatic dial).
  void StartRegistered(int redials) {
    StartAll();
    if (HasFatalFailure()) return;
    TraceOn();
    SetUpAndRegister(",PTC,0,PHN,0123,RNO," + std::to_string(redials) + ",ADL,N");
  }

  // Dials with the line answering the row's way, up to the row's moment:
  // an attempt out (its ATD just received), or a redial pause begun (after
  // an ERROR at once, or a check that took the attempt as failed).
  void DialToMoment(const Row& row) {
    ASSERT_EQ(modem_.Control(std::string("dial ") + row.answer), "ok\n");
    const size_t dialled = modem_.Count(kDialLine);
    const size_t pauses = OutputCount(kPauseBegins);
    const size_t out = OutputCount(kDialOut);
    EXPECT_EQ(Ask("$PQRVS,MDM,DAL,1"), kAck);
    // In a pause with attempts to spare, after the second attempt; else
    // after the first.
    const size_t attempt = dialled + (row.moment == Moment::kPause && row.redials > 2 ? 2 : 1);
    ASSERT_TRUE(WaitForCount(kDialLine, attempt)) << "the attempt was not dialled";
    const bool atOnce = std::string(row.answer) == "error";
    if (row.moment == Moment::kOutstanding) {
      ASSERT_TRUE(WaitForOutputCount(kDialOut, out + 1)) << "the attempt's wait for its result did not begin";
      // Just after a check of the dial, if one looks at the attempt while it
      // is out (every 4 s), else past that time: a dial that only its checks
      // ended would end a check period after the stopper.
      const size_t checked = OutputCount(kDialChecked);
      (void)WaitForOutputCount(kDialChecked, checked + 1, harness::Millis{4500 / clockSpeed_});
    }
    if (row.moment == Moment::kPause && !atOnce) {
      ASSERT_TRUE(WaitForOutputCount(kPauseBegins, pauses + (row.redials > 2 ? 2 : 1)))
          << "no redial pause began";
    }
  }

  // Sends the row's stopper; the service milliseconds (host ones here)
  // until its answer: the ACK of a command on the modem; for the stop, the
  // dial's end in tq5's output (PWR,OFF is ACKed first; the radio goes off
  // later, in the stop's order).
  int64_t Stop(const Row& row) {
    const std::string stopper = row.stopper;
    const bool stop = stopper == "SIGTERM" || stopper == "$PQRVS,PWR,OFF";
    const size_t ended = OutputCount(kDialEndedByStop);
    const auto sent = Clock::now();
    if (stopper == "SIGTERM") {
      EXPECT_TRUE(tq5_.Signal(SIGTERM));
    } else {
      EXPECT_EQ(Ask(stopper), kAck);
    }
    if (stop) {
      EXPECT_TRUE(WaitForOutputCount(kDialEndedByStop, ended + 1)) << "the dial did not end";
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count() * clockSpeed_;
  }
  static constexpr const char* kDialEndedByStop = "CSD dial ended (stopped)";

  void ExpectNoDialError(const std::string& log) {
    EXPECT_EQ(log.find("Dial Error"), std::string::npos) << log;
    EXPECT_EQ(log.find("WARN,62,"), std::string::npos) << log;
  }
};

// The newer commands on the modem, each met during an attempt or a pause,
// on one tq5.
TEST_F(Tq5DialAsideTest, ANewerModemCommandEndsTheDialWithinASecond) {
  const std::vector<Row> rows = {
      {"error", 9, Moment::kPause, "$PQRVS,MDM,OFF"},
      {"error", 2, Moment::kPause, "$PQRVS,MDM,DAL,0"},
      {"busy", 2, Moment::kAttempt, "$PQRVS,MDM,DAL,0"},
      {"busy", 9, Moment::kPause, "$PQRVS,MDM,OFF"},
      {"no-carrier", 9, Moment::kPause, "$PQRVS,MDM,DAL,0"},
      {"no-carrier", 2, Moment::kAttempt, "$PQRVS,MDM,OFF"},
      {"silent", 9, Moment::kAttempt, "$PQRVS,MDM,OFF"},
      {"silent", 2, Moment::kOutstanding, "$PQRVS,MDM,DAL,0"},
  };
  ASSERT_NO_FATAL_FAILURE(StartRegistered(2));
  for (const Row& row : rows) {
    SCOPED_TRACE(RowName(row));
    EXPECT_EQ(Set("$PQRVS,MDM,PAR,RNO," + std::to_string(row.redials)), kAck);
    if (modem_.Count(kRadioOffLine) > 0) {
      SwitchOn();
      const std::string on = StateWhen("ON,");
      ASSERT_NE(on.find(",ON,"), std::string::npos) << on;
    }
    ASSERT_NO_FATAL_FAILURE(DialToMoment(row));
    const int64_t answeredMs = Stop(row);
    const size_t atAnswer = modem_.Count(kDialLine);
    EXPECT_LE(answeredMs, kAnswerWithinMs) << "answered after " << answeredMs << " ms of service time";
    std::this_thread::sleep_for(kNextAttemptWithin);
    EXPECT_EQ(modem_.Count(kDialLine), atAnswer) << "dialled after the answer";
    // tq5 still serves the modem.
    EXPECT_EQ(Ask("$PQRVQ,MDM").rfind("$PQRVR,MDM,", 0), 0u);
  }
  ExpectNoDialError(harness::ReadDailyLog(root_.Path()));
}

// The stops, each met during an attempt or a pause: tq5 ends with status 0.
TEST_F(Tq5DialAsideTest, TheStopEndsTheDialWithinASecond) {
  const std::vector<Row> rows = {
      {"error", 9, Moment::kPause, "SIGTERM"},
      {"no-carrier", 2, Moment::kPause, "$PQRVS,PWR,OFF"},
      {"busy", 9, Moment::kPause, "SIGTERM"},
      {"error", 2, Moment::kAttempt, "$PQRVS,PWR,OFF"},
      // An unanswered ATD met while tq5 still waits for an at-once refusal,
      // and after that wait.
      {"silent", 9, Moment::kAttempt, "SIGTERM"},
      {"silent", 9, Moment::kOutstanding, "SIGTERM"},
      {"silent", 2, Moment::kOutstanding, "$PQRVS,PWR,OFF"},
  };
  ASSERT_NO_FATAL_FAILURE(StartSimulators());
  for (const Row& row : rows) {
    SCOPED_TRACE(RowName(row));
    StartTq5();
    ASSERT_NO_FATAL_FAILURE(WaitForPortE());
    TraceOn();
    ASSERT_NO_FATAL_FAILURE(
        SetUpAndRegister(",PTC,0,PHN,0123,RNO," + std::to_string(row.redials) + ",ADL,N"));
    ASSERT_NO_FATAL_FAILURE(DialToMoment(row));
    const int64_t answeredMs = Stop(row);
    const size_t atAnswer = modem_.Count(kDialLine);
    EXPECT_LE(answeredMs, kAnswerWithinMs) << "answered after " << answeredMs << " ms of service time";
    const std::optional<int> status = tq5_.WaitExit(harness::Millis{30000});
    ASSERT_TRUE(status.has_value()) << "tq5 did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(modem_.Count(kDialLine), atAnswer) << "dialled after the answer";
    ExpectNoDialError(harness::ReadDailyLog(root_.Path()));
  }
}

// Ports P and Q during a dial whose line refuses every attempt at once: a
// DIP on P and a source table on Q, each asked in a redial pause, are
// answered within a second of service time, the dial going on meanwhile.
TEST_F(Tq5DialAsideTest, PortsPAndQAreServedDuringTheDial) {
  TcpPeer dip(TcpPeer::Mode::kSendAndHold, "$GPZDA\r\n");
  sim::CasterSim caster(sim::CasterOptions{});
  ASSERT_TRUE(caster.Start(0));
  ASSERT_NO_FATAL_FAILURE(StartRegistered(9));
  EXPECT_EQ(AskFor("$PQRVS,NTR,PAR,ADD,127.0.0.1,PRT," + std::to_string(caster.Port()) +
                       ",LGN,user,PWD,pass,TYP,0,IPP,Q",
                   "$PQRVR,"),
            kAck);
  const Row row{"error", 9, Moment::kPause, ""};
  ASSERT_NO_FATAL_FAILURE(DialToMoment(row));
  struct Request {
    std::string command;
    std::string last;  // its last answer on port A
  };
  const std::vector<Request> requests = {
      {"$PQRVS,DIP,RIP,127.0.0.1,PRT," + dip.PortText() + ",IPP,P", std::string(kAck)},
      {"$PQRVS,NTR,LOD,Q", harness::WithChecksum("PQRVR,NTR,OK")},
  };
  for (const Request& request : requests) {
    SCOPED_TRACE(request.command);
    const size_t dialled = modem_.Count(kDialLine);
    const auto sent = Clock::now();
    ASSERT_TRUE(portA_.Channel().SendLine(request.command));
    ASSERT_TRUE(portA_.Channel().WaitLine(request.last).has_value()) << "not answered";
    const int64_t answeredMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count() * clockSpeed_;
    EXPECT_LE(answeredMs, kAnswerWithinMs) << "answered after " << answeredMs << " ms of service time";
    // The dial went on meanwhile: its next attempt comes after the answer.
    EXPECT_TRUE(WaitForCount(kDialLine, dialled + 1)) << "the dial did not go on";
  }
  EXPECT_EQ(dip.Connections(), 1u);
  EXPECT_EQ(Ask("$PQRVS,MDM,DAL,0"), kAck);
}

}  // namespace dial_aside_test
