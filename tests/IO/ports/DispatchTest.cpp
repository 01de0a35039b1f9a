// Command dispatch and answers: the answer, alarm and log line of each kind
// of line, the keyword registration, and the board's ACK and NAK.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "IO/command/Dispatch.h"
#include "IO/command/KeywordTable.h"
#include "runtime/Trace.h"
#include "tests/IO/ports/PortTestSupport.h"

namespace {

using porttest::FakePort;
using Alarm = std::pair<uint32_t, uint32_t>;

// The status that both registered handlers return; each case sets it before it dispatches.
std::atomic<CommandStatus> g_handlerStatus{CGNSSStatusOk};

CommandStatus TestHandler(CGNSSPortStream& /*port*/, CommandRecord& /*record*/) { return g_handlerStatus.load(); }

class DispatchTest : public porttest::PortFixture {
 protected:
  // The handlers registered here make NME and IDENT known keywords. TearDown registers nullptr in
  // their place so no handler outlives the fixture.
  void SetUp() override {
    PortFixture::SetUp();
    ASSERT_TRUE(RegisterCommandHandler(kCommandClassProprietary, "NME", TestHandler));
    ASSERT_TRUE(RegisterCommandHandler(kCommandClassMaintenance, "IDENT", TestHandler));
  }
  void TearDown() override {
    RegisterCommandHandler(kCommandClassProprietary, "NME", nullptr);
    RegisterCommandHandler(kCommandClassMaintenance, "IDENT", nullptr);
    PortFixture::TearDown();
  }
};

// ackWanted is the second argument of ProcessCommand: 0 marks a script line, which gets no ACK.
// Alarms are (code, port letter) pairs, and log is the single expected line.
struct DispatchCase {
  const char* legend;
  uint8_t port;
  std::string line;
  uint32_t ackWanted;
  CommandStatus handler;  // what the registered NME and IDENT handlers return
  CommandStatus status;
  std::string answer;
  std::vector<Alarm> alarms;
  std::string log;  // "" for none
};

std::string WithSum(std::string sentence) {
  AppendNmeaChecksum(sentence);
  return sentence;
}

TEST_F(DispatchTest, AnswersAlarmsAndLogLines) {
  // 11 prefix characters + 390 + CR LF make the 403 in the log. The logged text is cut to its
  // first 80 characters followed by "...".
  const std::string longLine = "$PQRVS,NME," + std::string(390, 'L') + "\r\n";
  // The logged count includes CR LF but the text does not: "$PQRVS,XYZ,1\r\n" is logged as (14)
  // $PQRVS,XYZ,1. In the table, status 24 goes with alarm 1 and status 15 with alarm 3. Statuses
  // 21, 55 and 62 raise no alarm, and the other failures raise alarm 2.
  const DispatchCase cases[] = {
      {"unknown set", 'A', "$PQRVS,XYZ,1\r\n", 1, 0, 24, kAnswerPqrvrNak, {{1, 'A'}},
       "Bad Command on A (status 24): (14) $PQRVS,XYZ,1"},
      {"unknown query", 'A', "$PQRVQ,XYZ\r\n", 1, 0, 24, kAnswerPqrvrNak, {{1, 'A'}},
       "Bad Command on A (status 24): (12) $PQRVQ,XYZ"},
      {"unknown reply", 'A', "$PQRVR,XYZ\r\n", 1, 0, 24, "", {{1, 'A'}}, "Bad Command on A (status 24): (12) $PQRVR,XYZ"},
      {"unknown maintenance", 'A', "$ZUDO,FOO,1\r\n", 1, 0, 24, kAnswerZudoNak, {{1, 'A'}},
       "Bad Command on A (status 24): (13) $ZUDO,FOO,1"},
      {"maintenance without keyword", 'A', "$ZUDO\r\n", 1, 0, 6, "", {{2, 'A'}},
       "Bad Parse on A (status 6): (7) $ZUDO"},
      {"set without keyword", 'A', "$PQRVS\r\n", 1, 0, 6, kAnswerPqrvrNak, {{2, 'A'}},
       "Bad Parse on A (status 6): (8) $PQRVS"},
      {"standard sentence", 'A', "$GPGGA,123519\r\n", 1, 0, 0, "", {}, ""},
      {"standard query", 'B', "$CCGPQ,GGA\r\n", 1, 0, 0, "", {}, ""},
      {"wrong checksum", 'A', "$PQRVS,NME,GGA,A,ON*00\r\n", 1, 0, 15, kAnswerPqrvrNak, {{3, 'A'}},
       "Bad Parse on A (status 15): (24) $PQRVS,NME,GGA,A,ON*00"},
      {"maintenance wrong checksum", 'A', "$ZUDO,IDENT,1*00\r\n", 1, 0, 15, kAnswerPqrvrNak, {{3, 'A'}},
       "Bad Parse on A (status 15): (18) $ZUDO,IDENT,1*00"},
      {"accepted set", 'A', WithSum("$PQRVS,NME,GGA,A,ON"), 1, 0, 0, kAnswerPqrvrAck, {}, ""},
      {"accepted query", 'A', "$PQRVQ,NME\r\n", 1, 0, 0, "", {}, ""},
      {"accepted reply", 'A', "$PQRVR,NME,1\r\n", 1, 0, 0, "", {}, ""},
      {"script line", 'A', "$PQRVS,NME,GGA,A,ON\r\n", 0, 0, 0, "", {}, ""},
      {"refused script line", 'A', "$PQRVS,NME,1\r\n", 0, 6, 6, "", {{2, 'A'}},
       "Bad Command on A (status 6): (14) $PQRVS,NME,1"},
      {"maintenance set", 'A', "$ZUDO,IDENT,1\r\n", 1, 0, 0, kAnswerZudoAck, {}, ""},
      {"maintenance query", 'A', "$ZUDO,IDENT\r\n", 1, 0, 0, "", {}, ""},
      {"answered already", 'A', "$PQRVQ,NME\r\n", 1, 55, 55, "", {}, ""},
      {"ignored", 'A', "$PQRVS,NME,1\r\n", 1, 21, 21, "", {}, "Bad Command on A (status 21): (14) $PQRVS,NME,1"},
      {"refused without alarm", 'A', "$PQRVS,NME,1\r\n", 1, 62, 62, kAnswerPqrvrNak, {},
       "Bad Command on A (status 62): (14) $PQRVS,NME,1"},
      {"refused by the store", 'A', "$PQRVS,NME,1\r\n", 1, 33, 33, kAnswerPqrvrNak, {{2, 'A'}},
       "Bad Command on A (status 33): (14) $PQRVS,NME,1"},
      {"line over 349 characters", 'A', longLine, 1, 0, 6, "", {{2, 'A'}},
       "Bad Parse on A (status 6): (403) " + longLine.substr(0, 80) + "..."},
      {"board port logs nothing", 'G', "$PQRVS,XYZ,1\r\n", 1, 0, 24, kAnswerPqrvrNak, {{1, 'G'}}, ""},
      {"board's NAK with nothing pending", 'G', "$PQRVR,NAK\r\n", 1, 0, 6, "", {{2, 'G'}}, ""},
      {"board's ACK", 'G', "$PQRVR,ACK\r\n", 1, 0, 0, "", {}, ""},
      {"ACK as a set", 'A', "$PQRVS,ACK\r\n", 1, 0, 6, kAnswerPqrvrNak, {{2, 'A'}},
       "Bad Command on A (status 6): (12) $PQRVS,ACK"},
      {"reply-only keyword replied", 'A', "$PQRVR,BLA,1\r\n", 1, 0, 0, "", {}, ""},
      {"reply-only keyword queried", 'A', "$PQRVQ,BLA\r\n", 1, 0, 6, kAnswerPqrvrNak, {{2, 'A'}},
       "Bad Command on A (status 6): (12) $PQRVQ,BLA"},
      {"refused keyword replied", 'A', "$PQRVR,WEB,1\r\n", 1, 0, 6, "", {{2, 'A'}},
       "Bad Command on A (status 6): (14) $PQRVR,WEB,1"},
      {"login kept out of the log", 'A', "$PQRVS,TCP,UID,admin,s3cret\r\n", 1, 0, 24, kAnswerPqrvrNak, {{1, 'A'}},
       "Bad Command on A (status 24): (29) $PQRVS,TCP,..."},
      {"dynamic-DNS password kept out of the log", 'A', "$PQRVS,DDN,PAR,PWD,s3cret\r\n", 1, 0, 24, kAnswerPqrvrNak,
       {{1, 'A'}}, "Bad Command on A (status 24): (27) $PQRVS,DDN,..."},
      {"unregistered keyword of the table", 'A', "$PQRVS,PAR,1\r\n", 1, 0, 24, kAnswerPqrvrNak, {{1, 'A'}},
       "Bad Command on A (status 24): (14) $PQRVS,PAR,1"},
  };
  // Recorded alarms and lines are cleared, and a fresh port is made for each case, so every check
  // covers this case alone.
  for (const DispatchCase& c : cases) {
    ClearRecorded();
    FakePort port(c.port);
    g_handlerStatus = c.handler;
    EXPECT_EQ(port.stream->ProcessCommand(c.line.c_str(), c.ackWanted), c.status) << c.legend;
    EXPECT_EQ(port.Io().Written(), c.answer) << c.legend;
    EXPECT_EQ(Alarms(), c.alarms) << c.legend;
    const std::vector<std::string> lines = Lines();
    if (c.log.empty()) {
      EXPECT_TRUE(lines.empty()) << c.legend;
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{c.log}) << c.legend;
    }
  }
}

// A handler can be registered only for a keyword in the class's table, and only within length.
// Registering nullptr removes it again, so VERSION is unbound before and after.
TEST_F(DispatchTest, RegistrationOnlyForTableKeywords) {
  EXPECT_FALSE(RegisterCommandHandler(kCommandClassProprietary, "XYZ", TestHandler));
  EXPECT_FALSE(RegisterCommandHandler(kCommandClassProprietary, "TOOLONGWORD", TestHandler));
  EXPECT_FALSE(RegisterCommandHandler(kCommandClassNmea, "NME", TestHandler));
  EXPECT_FALSE(RegisterCommandHandler(kCommandClassNone, "NME", TestHandler));
  EXPECT_EQ(FindCommandHandler(kCommandClassProprietary, "VERSION"), nullptr);
  ASSERT_TRUE(RegisterCommandHandler(kCommandClassProprietary, "VERSION", TestHandler));
  EXPECT_EQ(FindCommandHandler(kCommandClassProprietary, "VERSION"), &TestHandler);
  RegisterCommandHandler(kCommandClassProprietary, "VERSION", nullptr);
  EXPECT_NE(FindCommandHandler(kCommandClassNmea, "GGA"), nullptr);
  EXPECT_EQ(FindCommandHandler(kCommandClassNmea, "ALM"), nullptr);
}

// With 1, the answer gets its checksum and line end, matching kAnswerPqrvrAck; with 0 it is
// written as given. A stream that was never opened refuses.
TEST_F(DispatchTest, SendAnswerAddsChecksumAndLineEnd) {
  FakePort a('A');
  EXPECT_EQ(a.stream->SendAnswer("$PQRVR,ACK", 1), CGNSSStatusOk);
  EXPECT_EQ(a.stream->SendAnswer("plain", 0), CGNSSStatusOk);
  EXPECT_EQ(a.Io().Written(), std::string(kAnswerPqrvrAck) + "plain");
  CGNSSPortStream closed('B', 4096, 1);
  EXPECT_EQ(closed.SendAnswer("$PQRVR,ACK", 1), CGNSSStatusRefused);
}

// The board's answers reach the command that waits for its own sentence's
// answer: the result, and its task's event bit.
TEST_F(DispatchTest, BoardAnswersReachTheWaitingCommand) {
  struct Case {
    const char* line;
    uint32_t bit;
    CGNSSAnswerWaiter::Result result;
  };
  const Case cases[] = {{"$PQRVR,ACK\r\n", CGNSSEventAck, CGNSSAnswerWaiter::Result::kAck},
                        {"$PQRVR,NAK\r\n", CGNSSEventNak, CGNSSAnswerWaiter::Result::kNak}};
  // For each reply, a new parked task to receive the event bit and a new board port, so no owed
  // answer carries over between cases.
  for (const Case& c : cases) {
    kerneltest::ParkedTask task(40);
    ASSERT_EQ(task.Start(), CGNSSStatusOk);
    FakePort board('G');
    {
      // The waiter is bound to the task. The awaited set is written and then answered inside this
      // scope, before the task's event is checked.
      CGNSSAnswerWaiter waiter(&task);
      board.stream->WriteAwaitedString("$PQRVS,POS,1\r\n", waiter, 0, 0);
      board.Receive(c.line);
      EXPECT_EQ(waiter.Answer(), c.result) << c.line;
    }
    CGNSSEventMask events;
    ASSERT_EQ(task.WaitEvents(CGNSSEventMask::FromBit(c.bit), kerneltest::LongWaitMs(), events), CGNSSStatusOk);
    EXPECT_TRUE(events.Has(c.bit)) << c.line;
    EXPECT_EQ(board.Io().Written(), "$PQRVS,POS,1\r\n") << c.line;
  }
}

// Every kind of reply the board gives reaches the owed answers through the
// board port's read path, whatever the port does with it then (decodes it,
// takes it as an event, drops it): a query answered by it no longer owes, so
// the refusal after it is the waiting command's own, at once.
TEST_F(DispatchTest, EveryReplyKindTheBoardGivesAnswersItsQuery) {
  struct Case {
    const char* query;
    std::string reply;
  };
  const Case cases[] = {
      {"$PQRVQ,RID", "$PQRVR,RID,GNSS,G5SIM,1.0\r\n"},
      {"$PQRVQ,PTT", "$PQRVR,PTT,1580,3600.0\r\n"},                        // an event
      {"$PQRVQ,TTT", "$PQRVR,TTT,1580,3600.0\r\n"},                        // an event
      {"$PQRVQ,POS", "$PQRVR,POS,4807.038,N,01131.000,E,100.0\r\n"},       // dropped by the board port
      {"$PQRVQ,SAT", "$PQRVR,SAT,12,5\r\n"},                               // dropped by the board port
      {"$PQRVQ,SNV", "$PQRVR,SNV," + std::string(132, '\x01') + "\r\n"},   // binary, fixed length
      {"$PQRVQ,ANP", "PREDEFINED ANTENNA LIST (0)\r\n"},                   // a list's announcement
      {"$PQRVQ,ALM", "$GPALM,1,1,01,1580,00*6B\r\n"},                       // the almanac sentences
  };
  // The query is written first and the awaited POS set second. Once the reply has answered the
  // query, one owed answer remains, and the NAK that follows resolves the waiter.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    FakePort board('G');
    CGNSSAnswerWaiter waiter(nullptr);
    board.stream->WriteString((std::string(c.query) + "\r\n").c_str(), 0, 0);
    board.stream->WriteAwaitedString("$PQRVS,POS,1\r\n", waiter, 0, 0);
    board.Receive(c.reply);
    EXPECT_EQ(board.stream->OwedAnswers()->OwedCount(), 1U) << "the reply did not answer its query";
    board.Receive("$PQRVR,NAK*3F\r\n");
    EXPECT_EQ(waiter.Answer(), CGNSSAnswerWaiter::Result::kNak);
  }
}

}  // namespace
