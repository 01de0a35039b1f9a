// The modem result-line reader: a table of lines with their kind and value,
// lines cut from split reads, and the phone-state words.
#include "platform/ModemLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::ModemLine;
using platform::ModemLineKind;
using platform::ModemLineReader;

// One row of the classification table: the raw line, then the kind, numeric value and text that
// ClassifyModemLine should give for it. A value of -1 is expected wherever the line carries no
// number the reader takes, as for OK, +CREG: x or +CPIN: SIM PUK.
struct Case {
  const char* line;
  ModemLineKind kind;
  int32_t value;
  const char* text;  // the name for +COPS, else the line
};

// The cases fix exact matching: "CONNECT 9600" is a connect but "CONNECTED" is plain text, and
// lowercase "ok" is text too. For +CREG the value is the last number, so "1,5" gives 5. For +COPS
// the text is the quoted name, with any comma inside the quotes kept, and the value is the field
// after it. With no name, or a quote never closed, the text is empty and the value -1.
TEST(ModemLines, ClassifiesResultAndInformationLines) {
  const Case cases[] = {
      {"OK", ModemLineKind::kOk, -1, "OK"},
      {"ERROR", ModemLineKind::kError, -1, "ERROR"},
      {"+CME ERROR: 16", ModemLineKind::kError, -1, "+CME ERROR: 16"},
      {"CONNECT", ModemLineKind::kConnect, -1, "CONNECT"},
      {"CONNECT 9600", ModemLineKind::kConnect, -1, "CONNECT 9600"},
      {"CONNECTED", ModemLineKind::kText, -1, "CONNECTED"},
      {"BUSY", ModemLineKind::kBusy, -1, "BUSY"},
      {"NO ANSWER", ModemLineKind::kNoAnswer, -1, "NO ANSWER"},
      {"NO CARRIER", ModemLineKind::kNoCarrier, -1, "NO CARRIER"},
      {"NO DIALTONE", ModemLineKind::kNoDialtone, -1, "NO DIALTONE"},
      {"NO DIAL TONE", ModemLineKind::kNoDialtone, -1, "NO DIAL TONE"},
      {"RING", ModemLineKind::kRing, -1, "RING"},
      {"+CREG: 2", ModemLineKind::kRegistration, 2, "+CREG: 2"},
      {"+CREG: 1,5", ModemLineKind::kRegistration, 5, "+CREG: 1,5"},
      {"+CREG: x", ModemLineKind::kRegistration, -1, "+CREG: x"},
      {"+CSQ: 17,99", ModemLineKind::kSignal, 17, "+CSQ: 17,99"},
      {"+CSQ: 99,99", ModemLineKind::kSignal, 99, "+CSQ: 99,99"},
      {"+CFUN: 0", ModemLineKind::kFunction, 0, "+CFUN: 0"},
      {"+CGATT: 1", ModemLineKind::kAttach, 1, "+CGATT: 1"},
      {"+CPIN: SIM PIN", ModemLineKind::kPin, 1, "+CPIN: SIM PIN"},
      {"+CPIN: READY", ModemLineKind::kPin, 0, "+CPIN: READY"},
      {"+CPIN: SIM PUK", ModemLineKind::kPin, -1, "+CPIN: SIM PUK"},
      {"+COPS: 0,0,\"Ostrel Net\",2", ModemLineKind::kOperator, 2, "Ostrel Net"},
      {"+COPS: 0,0,\"A,B\",0", ModemLineKind::kOperator, 0, "A,B"},
      {"+COPS: 0", ModemLineKind::kOperator, -1, ""},
      {"+COPS: 0,0,\"cut", ModemLineKind::kOperator, -1, ""},
      {"SIM-FW 1.07.3", ModemLineKind::kText, -1, "SIM-FW 1.07.3"},
      {"ok", ModemLineKind::kText, -1, "ok"},
  };
  // Each field is checked on its own, with the raw line streamed into the message, so a failing
  // row names itself.
  for (const Case& c : cases) {
    const ModemLine line = platform::ClassifyModemLine(c.line);
    EXPECT_EQ(line.kind, c.kind) << c.line;
    EXPECT_EQ(line.value, c.value) << c.line;
    EXPECT_EQ(line.text, c.text) << c.line;
  }
  // The cases expect IsFinalResult to be true for NO DIALTONE and false for an unsolicited RING or
  // +CREG report.
  EXPECT_TRUE(platform::IsFinalResult(ModemLineKind::kNoDialtone));
  EXPECT_FALSE(platform::IsFinalResult(ModemLineKind::kRing));
  EXPECT_FALSE(platform::IsFinalResult(ModemLineKind::kRegistration));
}

// Lines end in CR, LF or both; blank lines vanish; a read may end anywhere;
// an overlong line is cut at the buffer.
TEST(ModemLines, ReaderCutsLinesFromSplitReads) {
  // The stream mixes line endings. "ATE0\r\r\n" is one line followed by empty ends, "\r\n\r\n"
  // after OK gives a blank line that must vanish, "RING\n" ends in LF alone, and 300 x's end in a
  // bare CR. Six lines survive.
  const std::string stream = "ATE0\r\r\nOK\r\n\r\n+CREG: 1\r\nRING\n" + std::string(300, 'x') + "\rBUSY\r\n";
  // Chunks of 1, 8, 15 and so on up to the stream's length end reads at many offsets, including
  // between CR and LF and inside the long line.
  for (size_t chunk = 1; chunk <= stream.size(); chunk += 7) {
    ModemLineReader reader;
    std::vector<std::string> lines;
    std::vector<ModemLineKind> kinds;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      const std::string piece = stream.substr(at, chunk);
      size_t used = 0;
      while (used < piece.size()) {
        ModemLine line;
        bool complete = false;
        // Feed returns how many bytes it took, and the loop feeds the rest of the piece until
        // every byte is used. A line is collected only when complete is set.
        used += reader.Feed(piece.data() + used, piece.size() - used, &line, &complete);
        if (complete) {
          lines.emplace_back(line.text);
          kinds.push_back(line.kind);
        }
      }
    }
    ASSERT_EQ(lines.size(), 6U) << chunk;
    EXPECT_EQ(lines[0], "ATE0");
    EXPECT_EQ(kinds[1], ModemLineKind::kOk);
    EXPECT_EQ(kinds[2], ModemLineKind::kRegistration);
    EXPECT_EQ(kinds[3], ModemLineKind::kRing);
    // With 300 x's given, the line comes back as exactly kMaxLine of them. The excess starts no
    // line of its own, as the count of six above confirms.
    EXPECT_EQ(lines[4], std::string(ModemLineReader::kMaxLine, 'x'));
    EXPECT_EQ(kinds[5], ModemLineKind::kBusy);
  }
}

TEST(ModemLines, PhoneStatusWordsAndDisconnectReasons) {
  struct Row {
    bool radio;
    int32_t registration;
    uint32_t word;
  };
  // Radio on with registration 1 or 5 gives 0x800000, and with 2 gives 0x400000. Registration 0, 3
  // or -1 gives 0x200000, and radio off gives 0x200010 for both registrations tried.
  const Row rows[] = {{true, 1, 0x800000},  {true, 5, 0x800000},  {true, 2, 0x400000},  {true, 0, 0x200000},
                      {true, 3, 0x200000},  {true, -1, 0x200000}, {false, 1, 0x200010}, {false, 0, 0x200010}};
  for (const Row& r : rows) EXPECT_EQ(platform::PhoneStatusWord(r.radio, r.registration), r.word) << r.registration;
  // Each failed call result has its own reason value. Setting the second argument turns NO
  // CARRIER's 0x100 into 0x1, while ERROR and OK give 0.
  EXPECT_EQ(platform::DisconnectReason(ModemLineKind::kBusy, false), 0x20U);
  EXPECT_EQ(platform::DisconnectReason(ModemLineKind::kNoAnswer, false), 0x40U);
  EXPECT_EQ(platform::DisconnectReason(ModemLineKind::kNoCarrier, false), 0x100U);
  EXPECT_EQ(platform::DisconnectReason(ModemLineKind::kNoCarrier, true), 0x1U);
  EXPECT_EQ(platform::DisconnectReason(ModemLineKind::kNoDialtone, false), 0x1000U);
  EXPECT_EQ(platform::DisconnectReason(ModemLineKind::kError, false), 0U);
  EXPECT_EQ(platform::DisconnectReason(ModemLineKind::kOk, false), 0U);
}

}  // namespace
