/*
 * Checks how ParseSentence splits a line into a command class, mode, keyword, talker, listener and
 * argument fields, with empty fields stored as null pointers. A table covers checksums, quoting,
 * length and field-count limits, keyword lengths, and the $PQRV, $ZUDO and NMEA forms. Class and
 * mode are checked even when parsing fails, and the rest only on success. Further tests check that
 * a copied record's fields point into its own line, and that the board start sentence logs and
 * calls its handler only when it arrives on port 'G'.
 */
#include "IO/command/CommandRecord.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/Hooks.h"
#include "runtime/Trace.h"

namespace {

// A line of n fields: the head and n - 1 numbered arguments.
std::string Fields(const std::string& head, int n) {
  std::string line = head;
  // Fields("$PQRVS,KEY", 50) appends ",2" through ",49": 48 arguments, which with the head's two
  // fields make 50.
  for (int i = 2; i < n; ++i) line.append(",").append(std::to_string(i));
  return line;
}

std::string WithChecksum(const std::string& sentence) {
  std::string s = sentence;
  AppendNmeaChecksum(s);
  return s;
}

// talker and listener default to empty, since only NMEA rows set them.
struct ParseCase {
  const char* legend;
  std::string text;
  CommandStatus status;
  int32_t commandClass;
  int32_t mode;
  const char* keyword;
  std::vector<std::optional<std::string>> args;  // expected argument fields, nullopt for an empty one
  const char* talker = "";
  const char* listener = "";
};

std::vector<ParseCase> ParseCases() {
  const std::string set = "$PQRVS,NME,GGA,A,ON";
  std::string lower = WithChecksum(set);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Keeps the sentence part as sent and lower-cases only what AppendNmeaChecksum added.
  lower = set + lower.substr(set.size());  // the sentence as sent, its checksum in lower case
  std::string wrong = WithChecksum(set);
  // Sets the character three from the end, inside the appended checksum, to whichever of '0' and
  // '1' it is not, so the checksum no longer matches.
  wrong[wrong.size() - 3] = wrong[wrong.size() - 3] == '0' ? '1' : '0';
  std::vector<std::optional<std::string>> fortyEight;
  // The arguments expected of the 50-field line: "2" through "49".
  for (int i = 2; i < 50; ++i) fortyEight.emplace_back(std::to_string(i));
  // "$PQRVS,LOG," is 11 characters, so this line is 349 long; one more 'x' makes the 350-character
  // row that fails with 6.
  const std::string long349 = "$PQRVS,LOG," + std::string(349 - 11, 'x');

  // In this table, class 3 goes with $PQRV lines, 1 with $ZUDO and 2 with NMEA sentences; mode 1
  // goes with sets, 2 with queries and 3 with the reply.
  return {
      {"set with arguments", set + "\r\n", 0, 3, 1, "NME", {"GGA", "A", "ON"}},
      {"query without arguments", "$PQRVQ,PAR", 0, 3, 2, "PAR", {}},
      {"reply", "$PQRVR,ACK*32\r\n", 0, 3, 3, "ACK", {}},
      {"checksum in lower case", lower, 0, 3, 1, "NME", {"GGA", "A", "ON"}},
      {"wrong checksum", wrong, 15, 0, 0, "", {}},
      {"'*G1' is no checksum", "$PQRVS,ANT,X*G1", 0, 3, 1, "ANT", {"X*G1"}},
      {"stray asterisk stays", "$PQRVS,ANT,*", 0, 3, 1, "ANT", {"*"}},
      {"quoted comma does not split", "$PQRVS,EML,\"a,b\",2", 0, 3, 1, "EML", {"\"a,b\"", "2"}},
      {"empty field", "$PQRVS,FOO,,5", 0, 3, 1, "FOO", {std::nullopt, "5"}},
      {"trailing empty field", "$PQRVS,FOO,5,", 0, 3, 1, "FOO", {"5", std::nullopt}},
      {"349 characters", long349, 0, 3, 1, "LOG", {long349.substr(11)}},
      {"350 characters", long349 + "x", 6, 0, 0, "", {}},
      {"50 fields", Fields("$PQRVS,KEY", 50), 0, 3, 1, "KEY", fortyEight},
      {"51 fields", Fields("$PQRVS,KEY", 51), 6, 0, 0, "", {}},
      {"51 fields of a reply", Fields("$PQRVR,KEY", 51), 21, 0, 0, "", {}},
      {"line of commas", ",,,", 6, 0, 0, "", {}},
      {"leading comma", ",$PQRVS,NME", 6, 0, 0, "", {}},
      {"keyword missing", "$PQRVS", 6, 3, 1, "", {}},
      {"keyword empty", "$PQRVQ,,1", 6, 3, 2, "", {}},
      {"keyword of 8 letters", "$PQRVS,ABCDEFGH,1", 6, 3, 1, "", {}},
      {"keyword of 7 letters", "$PQRVS,VERSION", 0, 3, 1, "VERSION", {}},
      {"$ZUDO query", "$ZUDO,IDENT", 0, 1, 2, "IDENT", {}},
      {"$ZUDO set", "$ZUDO,IDENT,1", 0, 1, 1, "IDENT", {"1"}},
      {"$ZUDO with an empty argument is a set", "$ZUDO,DEBUG,", 0, 1, 1, "DEBUG", {std::nullopt}},
      {"$ZUDO keyword of 7 letters", "$ZUDO,ABCDEFG", 6, 0, 0, "", {}},
      {"$ZUDO without keyword", "$ZUDO", 6, 0, 0, "", {}},
      {"NMEA sentence", "$GPGGA,123519", 0, 2, 1, "GGA", {"123519"}, "GP"},
      {"NMEA sentence alone", "$GPGGA", 0, 2, 1, "GGA", {}, "GP"},
      {"NMEA query", "$CCGPQ,GGA", 0, 2, 2, "GGA", {}, "CC", "GP"},
      {"NMEA query of four letters", "$CCGPQ,GGAA", 6, 0, 0, "", {}},
      {"NMEA query without sentence", "$CCGPQ", 6, 0, 0, "", {}},
      {"NMEA identifier of 5 characters", "$GPGG,1", 6, 0, 0, "", {}},
      {"NMEA with checksum", WithChecksum("$GPGGA,1,2"), 0, 2, 1, "GGA", {"1", "2"}, "GP"},
      {"board start-up on port A", "$PWTLGO", 21, 0, 0, "", {}},
  };
}

TEST(ParseSentence, CasesTable) {
  for (const ParseCase& c : ParseCases()) {
    SCOPED_TRACE(c.legend);
    CommandRecord record;
    // Rows that fail expect class and mode 0, except those whose head was read before the failure
    // ("keyword missing" keeps 3 and 1).
    InitCommandRecord(record);
    ASSERT_EQ(ParseSentence(record, c.text.c_str(), 'A'), c.status);
    EXPECT_EQ(record.commandClass, c.commandClass);
    EXPECT_EQ(record.mode, c.mode);
    if (c.status != 0) continue;
    EXPECT_STREQ(record.keyword, c.keyword);
    EXPECT_STREQ(record.talker, c.talker);
    EXPECT_STREQ(record.listener, c.listener);
    ASSERT_EQ(record.fieldCount, c.args.size());
    // Walks every field slot, not only the counted ones: empty fields and slots past fieldCount
    // must both be null.
    for (size_t i = 0; i < kCommandFieldsMax; ++i) {
      if (i < c.args.size() && c.args[i]) {
        EXPECT_STREQ(record.fields[i], c.args[i]->c_str()) << "field " << i;
      } else {
        EXPECT_EQ(record.fields[i], nullptr) << "field " << i;
      }
    }
  }
}

// A copy of a record has its fields in its own line.
TEST(ParseSentence, CopiedRecordOwnsItsFields) {
  // The original is freed right after the copy, so the copy's fields must point into copy.line,
  // which the last check confirms.
  auto record = std::make_unique<CommandRecord>();
  ASSERT_EQ(ParseSentence(*record, "$PQRVS,NME,GGA,,ON", 'A'), 0);
  const CommandRecord copy = *record;
  record.reset();
  ASSERT_EQ(copy.fieldCount, 3);
  EXPECT_STREQ(copy.fields[0], "GGA");
  EXPECT_EQ(copy.fields[1], nullptr);
  EXPECT_STREQ(copy.fields[2], "ON");
  EXPECT_TRUE(copy.fields[0] >= copy.line && copy.fields[0] < copy.line + sizeof copy.line);
}

// The hook and handler lambdas capture nothing, so they record into these globals, which the test
// resets first.
std::vector<std::string> g_log;
int g_boardStarts = 0;

TEST(ParseSentence, BoardStartOnlyOnPortG) {
  g_log.clear();
  g_boardStarts = 0;
  runtime::Hooks hooks;
  hooks.logLine = [](std::string_view text) { g_log.emplace_back(text); };
  runtime::SetHooks(hooks);
  SetBoardStartHandler([] { ++g_boardStarts; });

  CommandRecord record;
  // On port 'A' the start sentence still returns 21 but neither logs nor calls the handler.
  EXPECT_EQ(ParseSentence(record, "$PWTLGO\r\n", 'A'), 21);
  EXPECT_TRUE(g_log.empty());
  EXPECT_EQ(g_boardStarts, 0);
  EXPECT_EQ(ParseSentence(record, "$PWTLGO,1\r\n", 'G'), 21);
  EXPECT_EQ(g_log, std::vector<std::string>{"GNSS Started"});
  EXPECT_EQ(g_boardStarts, 1);

  // Clears the handler and hooks so later tests run without them.
  SetBoardStartHandler(nullptr);
  runtime::SetHooks(runtime::Hooks{});
}

}  // namespace
