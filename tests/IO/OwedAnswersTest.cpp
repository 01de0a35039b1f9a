// The matching of the board's answers to the sentences that owe them: a
// command is told ACK only when the answer is surely its own sentence's; a
// lost, extra or reordered answer, or an entry the list could not keep,
// leaves it untold (its wait ends as one the board never answered), never
// told another sentence's ACK.
#include "IO/src/OwedAnswers.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Result = CGNSSAnswerWaiter::Result;

constexpr const char* kAck = "$PQRVR,ACK*32";
constexpr const char* kNak = "$PQRVR,NAK*3F";

// One step of a case, in the order the line saw it:
//   "w <name> <sentence>"  a command's sentence, written with its waiter
//   "> <sentences>"        sentences written without a waiter (CR LF between)
//   "< <line>"             a line the board sent: ACK, NAK or a reply
//   "+ <ms>"               time passes
//   "* <n>"                n sets written without a waiter
//   "acks <n>"             n ACKs the board sent
//   "restart"              the board restarted (its start sentence)
//   "leave <name>"         the waiter's command ended (it timed out)
//   "? <name> <result>"    the waiter's result so far: ack, nak or waiting
struct Case {
  const char* legend;
  std::vector<std::string> steps;
};

const Case kCases[] = {
    {"alone, accepted: ACK", {"w own $PQRVS,POS,1", "< ACK", "? own ack"}},
    {"alone, refused: NAK", {"w own $PQRVS,POS,1", "< NAK", "? own nak"}},
    {"sets owed before it: their answers go to them",
     {"> $PQRVS,ELM,10", "> $PQRVS,PDP,5", "w own $PQRVS,POS,1", "< ACK", "< ACK", "< NAK", "? own nak"}},
    {"sets owed before it, the first refused",
     {"> $PQRVS,ELM,10", "> $PQRVS,PDP,5", "w own $PQRVS,POS,1", "< NAK", "< ACK", "< ACK", "? own ack"}},
    {"a query answered by its reply, a set refused",
     {"> $PQRVQ,RID", "> $PQRVS,ELM,10", "w own $PQRVS,POS,1", "< $PQRVR,RID,GNSS,G5SIM,1.0", "< NAK", "< ACK",
      "? own ack"}},
    // Lost answers: the next answers fall one entry early until the list has
    // been quiet; an ACK is never told across the gap.
    {"a set before it lost its answer, a set after it: the set's ACK is not the command's",
     {"> $PQRVS,PEM,7", "w own $PQRVS,POS,1", "> $PQRVS,ELM,14", "< NAK", "< ACK", "? own waiting", "+ 4001",
      "< ACK", "? own waiting"}},
    {"a set after it lost its answer: the command's ACK is not sure",
     {"w own $PQRVS,POS,1", "> $PQRVS,ELM,14", "< ACK", "? own waiting", "+ 4001", "< ACK", "? own waiting"}},
    {"a set owed long ago lost its answer: the command's own ACK",
     {"> $PQRVS,ELM,10", "+ 4001", "w own $PQRVS,POS,1", "< ACK", "? own ack"}},
    {"the line quiet after a loss: counting is sure again",
     {"> $PQRVS,PEM,7", "w first $PQRVS,POS,1", "< ACK", "? first waiting", "+ 4001", "w own $PQRVS,POS,2",
      "< ACK", "? own ack", "? first waiting"}},
    // What answers a query.
    {"the almanac query is answered by the almanac sentences",
     {"> $PQRVQ,ALM", "< $GPALM,1,1,01,1580,00,4000,0E,1A78,FD5D,A10D65,B6A1D4,3E4B3E,EAE91E,006,000*6B",
      "< $GPALM,1,1,02,1580,00,4000,0E,1A78,FD5D,A10D65,B6A1D4,3E4B3E,EAE91E,006,000*68", "w own $PQRVS,POS,1",
      "> $PQRVS,ELM,12", "< NAK", "< ACK", "? own nak"}},
    {"an almanac query without its sentences: the refusal and the ACK after it are not the command's",
     {"> $PQRVQ,ALM", "w own $PQRVS,POS,1", "> $PQRVS,ELM,12", "< NAK", "< ACK", "? own waiting"}},
    {"a query refused: its NAK, then the command's ACK",
     {"> $PQRVQ,ALM", "w own $PQRVS,POS,1", "< NAK", "< ACK", "? own ack"}},
    {"the IO query owes nothing: a NAK after it is the command's",
     {"> $PQRVQ,RIO", "w own $PQRVS,POS,1", "< NAK", "? own nak"}},
    {"the table queries are answered by their lists",
     {"> $PQRVQ,ANP", "> $PQRVQ,RCP", "w own $PQRVS,POS,1", "< PREDEFINED ANTENNA LIST (2)",
      "< USER ANTENNA LIST (0)", "< PREDEFINED RECEIVER LIST (1)", "< USER RECEIVER LIST (0)", "< ACK", "? own ack"}},
    {"a reply of another keyword answers nothing",
     {"> $PQRVQ,RID", "w own $PQRVS,POS,1", "< $PQRVR,ANP,0", "< NAK", "< ACK", "? own ack"}},
    // Extra answers.
    {"an ACK while nothing is owed is nobody's", {"< ACK", "w own $PQRVS,POS,1", "< NAK", "? own nak"}},
    {"a periodic reply while its query is not the oldest owed is nobody's",
     {"> $PQRVS,ELM,10", "> $PQRVQ,PTT", "w own $PQRVS,POS,1", "< $PQRVR,PTT,1580,3600.0", "< ACK",
      "< $PQRVR,PTT,1580,3600.5", "< NAK", "? own nak"}},
    // Reordered by kind: the board answers in order, a reply ahead of an ACK
    // owed before it is no answer of that order.
    {"a query passed by an ACK lost its reply: the ACK is the set's",
     {"> $PQRVQ,RID", "w own $PQRVS,POS,1", "< ACK", "< $PQRVR,RID,GNSS,G5SIM,1.0", "? own ack"}},
    {"a query passed by an ACK after the command's ACK: a reply lost, the command's ACK is not sure",
     {"w own $PQRVS,POS,1", "> $PQRVS,ELM,10", "> $PQRVQ,RID", "> $PQRVS,PDP,5", "< ACK", "< NAK", "< ACK",
      "? own waiting"}},
    {"a query's reply ahead of the command's ACK: not the order owed, the ACK is not sure",
     {"w own $PQRVS,POS,1", "> $PQRVQ,RID", "< $PQRVR,RID,GNSS,G5SIM,1.0", "< ACK", "? own waiting", "+ 4001",
      "< NAK", "? own waiting"}},
    // Each command has its own entry.
    {"two commands, both accepted: both told once both are answered",
     {"w a $PQRVS,POS,1", "w f $PQRVS,POS,2", "< ACK", "? a waiting", "? f waiting", "< ACK", "? a ack", "? f ack"}},
    {"the stop's command behind a refused one: each its own answer",
     {"w a $PQRVS,POS,1", "w stop $PQRVS,OUT,ALL,A,OFF", "< NAK", "? a nak", "< ACK", "? stop ack"}},
    {"a command that ended is told nothing; the next one its own",
     {"w gone $PQRVS,POS,1", "leave gone", "< ACK", "w own $PQRVS,POS,2", "< NAK", "? own nak"}},
    {"the board restarted: nothing owed, the ACK before is not sure",
     {"w own $PQRVS,POS,1", "> $PQRVS,ELM,10", "< ACK", "restart", "< ACK", "? own waiting", "w next $PQRVS,POS,2",
      "< ACK", "? next ack"}},
    // More owed than the list holds.
    {"more owed than the list holds, then a refused command: not told the ACK before its own NAK",
     {"* 128", "w own $PQRVS,POS,1", "acks 128", "? own waiting", "< NAK", "? own waiting"}},
    {"more owed than the list holds: counting starts again once the line was quiet",
     {"* 129", "w lost $PQRVS,POS,1", "+ 2000", "< ACK", "? lost waiting", "+ 2001", "w own $PQRVS,POS,2",
      "< ACK", "? own ack"}},
};

std::string Line(const std::string& text) { return text + "\r\n"; }

Result ResultOf(const std::string& word) {
  if (word == "ack") return Result::kAck;
  if (word == "nak") return Result::kNak;
  return Result::kWaiting;
}

const char* Name(Result result) {
  switch (result) {
    case Result::kAck: return "ack";
    case Result::kNak: return "nak";
    case Result::kWaiting: return "waiting";
  }
  return "?";
}

void RunCase(const Case& c) {
  SCOPED_TRACE(c.legend);
  CGNSSOwedAnswers owed;
  std::map<std::string, std::unique_ptr<CGNSSAnswerWaiter>> waiters;
  int64_t now = 1000;
  for (const std::string& step : c.steps) {
    SCOPED_TRACE(step);
    const size_t space = step.find(' ');
    const std::string op = step.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : step.substr(space + 1);
    if (op == "w") {
      const std::string name = rest.substr(0, rest.find(' '));
      auto& waiter = waiters[name];
      waiter = std::make_unique<CGNSSAnswerWaiter>(nullptr);
      owed.Record(Line(rest.substr(name.size() + 1)), now, nullptr, waiter.get());
    } else if (op == ">") {
      owed.Record(Line(rest), now);
    } else if (op == "*") {
      for (int i = std::stoi(rest); i > 0; --i) owed.Record("$PQRVS,ELM,10\r\n", now);
    } else if (op == "acks") {
      for (int i = std::stoi(rest); i > 0; --i) owed.TakeAnswer(CGNSSOwedAnswers::Answer::kAck, now);
    } else if (op == "<") {
      const std::string line = rest == "ACK" ? kAck : rest == "NAK" ? kNak : rest;
      if (line == kAck || line == kNak) {
        owed.TakeAnswer(line == kAck ? CGNSSOwedAnswers::Answer::kAck : CGNSSOwedAnswers::Answer::kNak, now);
      } else {
        owed.TakeReply(CGNSSOwedAnswers::QueryAnsweredBy(line), now);
      }
    } else if (op == "+") {
      now += std::stoi(rest);
    } else if (op == "restart") {
      owed.Forget();
    } else if (op == "leave") {
      waiters.erase(rest);
    } else if (op == "?") {
      const std::string name = rest.substr(0, rest.find(' '));
      ASSERT_TRUE(waiters.count(name) != 0) << "no waiter " << name;
      EXPECT_STREQ(Name(waiters[name]->Answer()), Name(ResultOf(rest.substr(name.size() + 1))));
    } else {
      FAIL() << "bad step";
    }
  }
}

TEST(OwedAnswers, AnswersReachOnlyTheCommandWhoseSentenceTheyAnswer) {
  for (const Case& c : kCases) RunCase(c);
}

// Which lines answer a query, and which query.
TEST(OwedAnswers, RepliesNameTheQueryTheyAnswer) {
  const std::pair<const char*, const char*> rows[] = {
      {"$PQRVR,RID,GNSS,G5SIM,1.0*00", "RID"}, {"$PQRVR,PTT,1580,3600.0", "PTT"},
      {"$PQRVR,ACK*32", ""},                   {"$PQRVR,NAK", ""},
      {"$GPALM,1,1,01,1580*00", "ALM"},        {"$GLALM,1,1,65*00", "ALM"},
      {"$GPALMX,1", ""},                       {"$GPGGA,123519", ""},
      {"PREDEFINED ANTENNA LIST (12)", "ANP"},  {"PREDEFINED RECEIVER LIST (3)", "RCP"},
      {"USER ANTENNA LIST (0)", ""},           {"$PQRVS,ELM,10", ""},
  };
  for (const auto& [line, query] : rows) EXPECT_EQ(CGNSSOwedAnswers::QueryAnsweredBy(line), query) << line;
  // What owes an answer: sets and queries, but the IO query.
  EXPECT_EQ(CGNSSOwedAnswers::CountSentences("$PQRVS,ELM,10\r\n$PQRVQ,RID\r\n$PQRVQ,RIO\r\n$PQRVQ,RIOX\r\n"), 3U);
}

}  // namespace
