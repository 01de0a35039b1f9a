// The matching of the board's answers to the sentences that owe them: the
// bytes written are read as the board reads them (a sentence at each '$',
// across writes); a command is told the answer its own sentence takes, in
// order, whatever is written after it; where the line cannot tell (an answer
// past its time-out, a sentence the board may or may not answer) the entries
// owed then stay untold, and the count is sure again after them.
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
//   "> <sentences>"        sentences written without a waiter (CR LF after)
//   "raw <bytes>"          bytes written as they are (\r, \n, \0 escaped)
//   "< <line>"             a line the board sent: ACK, NAK or a reply
//   "+ <ms>"               time passes
//   "* <n>"                n sets written without a waiter, one write each
//   "? <n>"                n queries of keys of their own written
//   "acks <n>", "naks <n>" n ACKs or NAKs the board sent
//   "restart"              the board restarted (its start sentence)
//   "leave <name>"         the waiter's command ended (it timed out)
//   "= <name> <result>"    the waiter's result so far: ack, nak or waiting
//   "owed <n>"             sentences owed
struct Case {
  const char* legend;
  std::vector<std::string> steps;
};

const Case kCases[] = {
    {"alone, accepted: ACK", {"w own $PQRVS,POS,1", "< ACK", "= own ack"}},
    {"alone, refused: NAK", {"w own $PQRVS,POS,1", "< NAK", "= own nak"}},
    {"sets owed before it: their answers go to them",
     {"> $PQRVS,ELM,10", "> $PQRVS,PDP,5", "w own $PQRVS,POS,1", "< ACK", "< ACK", "< NAK", "= own nak"}},
    {"sets owed before it, the first refused",
     {"> $PQRVS,ELM,10", "> $PQRVS,PDP,5", "w own $PQRVS,POS,1", "< NAK", "< ACK", "< ACK", "= own ack"}},
    {"a query answered by its reply, a set refused",
     {"> $PQRVQ,RID", "> $PQRVS,ELM,10", "w own $PQRVS,POS,1", "< $PQRVR,RID,GNSS,G5SIM,1.0", "< NAK", "< ACK",
      "= own ack"}},
    // What is written after a command's sentence never changes its answer.
    {"sets written after it, still owed: its own ACK at once",
     {"w own $PQRVS,POS,1", "> $PQRVS,ELM,14", "> $PQRVS,PDP,5", "< ACK", "= own ack", "< NAK", "+ 4001", "< ACK",
      "= own ack"}},
    {"sets written after it, still owed: its own NAK at once",
     {"w own $PQRVS,POS,1", "> $PQRVS,ELM,14", "< NAK", "= own nak", "< ACK", "= own nak"}},
    {"sentences owed when its ACK came, answered: the ACK is told, whatever was written after it came",
     {"> $PQRVS,ELM,10", "w own $PQRVS,POS,1", "> $PQRVS,PDP,5", "< ACK", "< ACK", "= own waiting",
      "> $PQRVS,ELM,11", "< ACK", "= own ack"}},
    // A lost answer (never coming) shifts the later ones onto the entry
    // before their own: it shows only as the last entry left unanswered.
    {"a set before it lost its answer, a set after it: the set's ACK is not the command's",
     {"> $PQRVS,PEM,7", "w own $PQRVS,POS,1", "> $PQRVS,ELM,14", "< NAK", "< ACK", "= own waiting", "+ 4001",
      "< ACK", "= own waiting", "w next $PQRVS,POS,2", "< ACK", "= next ack"}},
    {"two commands, both accepted: each told its own",
     {"w a $PQRVS,POS,1", "w f $PQRVS,POS,2", "< ACK", "= a ack", "= f waiting", "< ACK", "= f ack"}},
    // Past its time-out: the answer may come late, onto the entries owed then.
    {"a set before it past its time-out: the entries owed then are not told, the next ones are",
     {"> $PQRVS,PEM,7", "+ 3000", "w own $PQRVS,POS,1", "> $PQRVS,ELM,14", "+ 1001", "< ACK", "= own waiting",
      "< ACK", "w next $PQRVS,POS,2", "< NAK", "= next nak"}},
    {"a set long ago lost its answer, nothing owed after it: the command's own ACK",
     {"> $PQRVS,ELM,10", "+ 4001", "w own $PQRVS,POS,1", "< ACK", "= own ack"}},
    // What answers a query.
    {"the almanac query is answered by the almanac sentences",
     {"> $PQRVQ,ALM", "< $GPALM,1,1,01,1580,00,4000,0E,1A78,FD5D,A10D65,B6A1D4,3E4B3E,EAE91E,006,000*6B",
      "< $GPALM,1,1,02,1580,00,4000,0E,1A78,FD5D,A10D65,B6A1D4,3E4B3E,EAE91E,006,000*68", "w own $PQRVS,POS,1",
      "> $PQRVS,ELM,12", "< NAK", "< ACK", "= own nak"}},
    {"a query refused: its NAK, then the command's ACK",
     {"> $PQRVQ,ALM", "w own $PQRVS,POS,1", "< NAK", "< ACK", "= own ack"}},
    {"the time tag query's reply, the position query's reply (both dropped on the board port) answer them",
     {"> $PQRVQ,PTT", "> $PQRVQ,POS", "w own $PQRVS,POS,1", "< $PQRVR,PTT,1580,3600.0",
      "< $PQRVR,POS,4807.038,N,01131.000,E,100.0", "< NAK", "= own nak"}},
    {"the table queries are answered by their lists",
     {"> $PQRVQ,ANP", "> $PQRVQ,RCP", "w own $PQRVS,POS,1", "< PREDEFINED ANTENNA LIST (2)",
      "< USER ANTENNA LIST (0)", "< PREDEFINED RECEIVER LIST (1)", "< USER RECEIVER LIST (0)", "< ACK", "= own ack"}},
    {"a reply of another keyword answers nothing",
     {"> $PQRVQ,RID", "w own $PQRVS,POS,1", "< $PQRVR,ANP,0", "< NAK", "< ACK", "= own ack"}},
    {"a query passed by an ACK lost its reply: the ACK is the set's",
     {"> $PQRVQ,RID", "w own $PQRVS,POS,1", "< ACK", "< $PQRVR,RID,GNSS,G5SIM,1.0", "= own ack"}},
    // The IO query may be answered or not.
    {"the IO query, then an ACK: it was answered by nothing, the ACK is the command's",
     {"> $PQRVQ,RIO", "w own $PQRVS,POS,1", "< ACK", "= own ack"}},
    {"the IO query answered by its reply: the NAK after is the command's",
     {"> $PQRVQ,RIO", "w own $PQRVS,POS,1", "< $PQRVR,RIO,0", "< NAK", "= own nak"}},
    {"the IO query, then a NAK: its own or the command's, not told; the next command is",
     {"> $PQRVQ,RIO", "w own $PQRVS,POS,1", "< NAK", "= own waiting", "w next $PQRVS,POS,2", "< ACK",
      "= next ack"}},
    {"a sentence longer than the board reads, then an ACK: not told; the next command is",
     {"> $PQRVS,ANH," + std::string(600, '1'), "w own $PQRVS,POS,1", "< ACK", "= own waiting",
      "w next $PQRVS,POS,2", "< NAK", "= next nak"}},
    // Extra answers.
    {"an ACK while nothing is owed is nobody's", {"< ACK", "w own $PQRVS,POS,1", "< NAK", "= own nak"}},
    {"a periodic reply while its query is not the oldest owed is nobody's",
     {"> $PQRVS,ELM,10", "> $PQRVQ,PTT", "w own $PQRVS,POS,1", "< $PQRVR,PTT,1580,3600.0", "< ACK",
      "< $PQRVR,PTT,1580,3600.5", "< NAK", "= own nak"}},
    // Each command has its own entry.
    {"the stop's command behind a refused one: each its own answer",
     {"w a $PQRVS,POS,1", "w stop $PQRVS,OUT,ALL,A,OFF", "< NAK", "= a nak", "< ACK", "= stop ack"}},
    {"a command that ended is told nothing; the next one its own",
     {"w gone $PQRVS,POS,1", "leave gone", "< ACK", "w own $PQRVS,POS,2", "< NAK", "= own nak"}},
    {"the board restarted: nothing owed, the answers after are nobody's",
     {"w own $PQRVS,POS,1", "> $PQRVS,ELM,10", "restart", "< ACK", "= own waiting", "w next $PQRVS,POS,2", "< NAK",
      "= next nak"}},
    // The board reads a sentence at each '$', across writes.
    {"junk, a space or a NUL before a '$': the sentence owes its answer",
     {"raw x$PQRVS,ELM,12\r\n", "raw  $PQRVS,ELM,13\r\n", "raw \\0$PQRVS,ELM,14\r\n", "w own $PQRVS,POS,1",
      "owed 4", "acks 3", "= own waiting", "< NAK", "= own nak"}},
    {"sentences split across writes",
     {"raw $PQRVS,EL", "raw M,12\r\n$PQRVS,P", "raw DP,5\r", "raw \n", "w own $PQRVS,POS,1", "owed 3", "acks 2",
      "= own waiting", "< NAK", "= own nak"}},
    {"a sentence cut short by a '$' owes nothing",
     {"raw $PQRVS,ELM,1", "w own $PQRVS,POS,1", "owed 1", "< NAK", "= own nak"}},
    {"a wrong checksum owes the refusal; other sentences and the board's own kind owe nothing",
     {"raw $GPGGA,1*00\r\n", "raw $GPGGA,1*4B\r\n$PQRVR,ACK\r\n##\r\n", "w own $PQRVS,POS,1", "owed 2", "< NAK",
      "= own waiting", "< ACK", "= own ack"}},
    {"corrections between sentences are taken whole: a sentence inside one is none",
     {"raw \\xD3\\x00\\x0E$PQRVS,ELM,1\r\nabc\r\n", "raw \\x02\\x00\\x93\\x0E$PQRVS,ELM,2\r\nzz",
      "raw \\x02T\\x00\\x00\\x14$PQRVS,ELM,3\r\nz", "raw $PQRVR,RPC,\\x00\\x0E$PQRVS,ELM,4\r\nzzzz", "owed 0",
      "w own $PQRVS,POS,1", "owed 1", "< NAK", "= own nak"}},
    {"a byte of no meaning begins a line in which a frame is not read, a '$' is",
     {"raw  \\xD3\\x00\\x06$PQRVS,ELM,1\r\n", "owed 1", "w own $PQRVS,POS,1", "< ACK", "= own waiting", "< NAK",
      "= own nak"}},
    // A long paste: runs of sentences share entries.
    {"more sets owed than the list has entries: counted one by one",
     {"* 300", "acks 150", "w own $PQRVS,POS,1", "owed 151", "acks 150", "= own waiting", "< NAK", "= own nak",
      "* 200", "w after $PQRVS,POS,2", "acks 200", "< ACK", "= after ack"}},
    {"more entries than the list holds: the last takes any answer, untold; the count goes on",
     {"? 130", "w own $PQRVS,POS,1", "owed 131", "naks 131", "= own waiting", "owed 0", "w next $PQRVS,POS,2",
      "< ACK", "= next ack"}},
};

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '0') {
      out += '\0';
      ++i;
    } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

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
    } else if (op == "raw") {
      owed.Record(Unescape(rest), now);
    } else if (op == "*") {
      for (int i = std::stoi(rest); i > 0; --i) owed.Record("$PQRVS,ELM,10\r\n", now);
    } else if (op == "?") {
      for (int i = std::stoi(rest); i > 0; --i) owed.Record("$PQRVQ,Q" + std::to_string(i) + "\r\n", now);
    } else if (op == "acks" || op == "naks") {
      for (int i = std::stoi(rest); i > 0; --i) owed.TakeLine(op == "acks" ? kAck : kNak, now);
    } else if (op == "<") {
      owed.TakeLine(rest == "ACK" ? kAck : rest == "NAK" ? kNak : rest, now);
    } else if (op == "+") {
      now += std::stoi(rest);
    } else if (op == "restart") {
      owed.Forget();
    } else if (op == "leave") {
      waiters.erase(rest);
    } else if (op == "owed") {
      EXPECT_EQ(owed.OwedCount(), static_cast<uint32_t>(std::stoi(rest)));
    } else if (op == "=") {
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
  const std::pair<std::string, const char*> rows[] = {
      {"$PQRVR,RID,GNSS,G5SIM,1.0*00", "RID"},
      {"$PQRVR,PTT,1580,3600.0", "PTT"},
      {"$PQRVR,TTT,1580,3600.0", "TTT"},
      {"$PQRVR,POS,4807.038,N,01131.000,E", "POS"},
      {"$PQRVR,DIF,NTV,12,", "DIF"},
      {std::string("$PQRVR,PVT,\x00\x10", 13), "PVT"},
      {std::string("$PQRVR,SNVA1\xFF", 14), "SNV"},
      {"$PQRVR,ACK*32", ""},
      {"$PQRVR,NAK", ""},
      {"$GPALM,1,1,01,1580*00", "ALM"},
      {"$GLALM,1,1,65*00", "ALM"},
      {"$GPALMX,1", ""},
      {"$GPGGA,123519", ""},
      {"PREDEFINED ANTENNA LIST (12)", "ANP"},
      {"PREDEFINED RECEIVER LIST (3)", "RCP"},
      {"USER ANTENNA LIST (0)", ""},
      {"$PQRVS,ELM,10", ""},
  };
  for (const auto& [line, query] : rows) EXPECT_EQ(CGNSSOwedAnswers::QueryAnsweredBy(line), query) << line;
  // What owes (or may owe) an answer: sets, queries, the IO query, a wrong
  // checksum; not the board's own kind, nor other sentences.
  EXPECT_EQ(CGNSSOwedAnswers::CountSentences(
                "$PQRVS,ELM,10\r\n$PQRVQ,RID\r\n$PQRVQ,RIO\r\n$PQRVQ,RIOX\r\n$PQRVR,ACK\r\n$GPGGA,1\r\n$GPGGA,1*00\r\n"),
            5U);
}

}  // namespace
