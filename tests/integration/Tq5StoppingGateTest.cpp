// After an acknowledged power-off nothing starts again, through tq5 (model 2)
// with the board and modem simulators: every command that would start a
// link, a dial, the modem, a recording, a script, a board or radio operation,
// a power switch or a reboot is refused with NAK and its line in the day's
// log; settings and queries of stored values are still taken; the modem, the
// board and the storage see none of it, and the next start without -f keeps
// the board off and records nothing.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/integration/Tq5ModemFixture.h"
#include "tests/integration/harness/Harness.h"

namespace {

using namespace harness;
using namespace tq5test;

constexpr std::string_view kZudoNak = "$ZUDO,NAK*6C";

struct StartRow {
  const char* line;  // sent on port A after the power-off's ACK
  const char* what;  // how the refusal's log line names it
};

// Every command that starts work, by what it starts.
constexpr StartRow kStartsWork[] = {
    // links
    {"$PQRVS,NTR,MTP,MP1", "NTR,MTP"},
    {"$PQRVS,NTR,LOD", "NTR,LOD"},
    {"$PQRVQ,NTR,TBL", "NTR,TBL"},
    {"$PQRVS,DIP,ON,P", "DIP,ON"},
    {"$PQRVS,DDN,SET", "DDN,SET"},
    {"$PQRVS,ETH,ON", "ETH,ON"},
    // the modem and its dial
    {"$PQRVS,MDM,ON", "MDM,ON"},
    {"$PQRVS,MDM,INI", "MDM,INI"},
    {"$PQRVS,MDM,DAL,1", "MDM,DAL,1"},
    // recordings and scripts
    {"$PQRVS,REC,Y", "REC,Y"},
    {"$PQRVS,REC,R", "REC,R"},
    {"$PQRVS,ATL,ON", "ATL,ON"},
    {"$PQRVS,NRC,ON", "NRC,ON"},
    {"$PQRVS,CMD,LOD", "CMD,LOD"},
    // power switches that would outlast the power-off
    {"$PQRVS,PWR,SLP,60", "PWR,SLP"},
    {"$PQRVS,HDB,ON", "HDB,ON"},
    {"$PQRVS,ECP,ON", "ECP,ON"},
    {"$PQRVS,CAN,ON", "CAN,ON"},
    // radios
    {"$PQRVS,RDP,ON", "RDP,ON"},
    {"$PQRVS,RDP,TYP,B,PDL", "RDP,TYP"},
    {"$PQRVS,RDP,CMD,B,ATI", "RDP,CMD"},
    // the board, and the reboots
    {"$PQRVS,RST", "RST"},
    {"$PQRVS,INI,0", "INI,0"},
    {"$PQRVS,INI,1", "INI,1"},
    {"$PQRVS,INI,2", "INI,2"},
    {"$PQRVS,INI,3", "INI,3"},
    {"$PQRVS,PAR,LOD,0,GNSS.par", "PAR,LOD"},
    {"$ZUDO,DEBUG,CONFIG,DEL", "DEBUG,CONFIG,DEL"},
    {"$ZUDO,DEBUG,PART,ABC1234", "DEBUG,PART"},
    {"$ZUDO,DEBUG,EVT,34,7", "DEBUG,EVT"},
    {"$ZUDO,DEBUG,MAIL,34,7", "DEBUG,MAIL"},
    {"$ZUDO,DEBUG,GNSS,RESET,LOW", "DEBUG,GNSS,RESET"},
    {"$ZUDO,DEBUG,GNSS,POWER,ON", "DEBUG,GNSS,POWER"},
    {"$ZUDO,DEBUG,CPDRST,ON,10", "DEBUG,CPDRST"},
    {"$ZUDO,DEBUG,GNSSINI0,ON,10", "DEBUG,GNSSINI0"},
    {"$ZUDO,DEBUG,GSM,IPCONFIG,1,1", "DEBUG,GSM,IPCONFIG"},
    {"$ZUDO,DEBUG,ETH,INIT", "DEBUG,ETH,INIT"},
    {"$ZUDO,DEBUG,SPI,1,2,1", "DEBUG,SPI"},
};

class Tq5StoppingGateTest : public Tq5ModemFixture {
 protected:
  void ExpectEndedWithZero() {
    const std::optional<int> status = tq5_.WaitExit(kPowerOffWait);
    ASSERT_TRUE(status.has_value()) << "tq5 did not end";
    EXPECT_TRUE(WIFEXITED(*status) && ExitCode(*status) == 0) << "status " << *status;
  }
};

TEST_F(Tq5StoppingGateTest, EveryCommandThatStartsWorkIsRefusedOnceThePowerOffIsAcknowledged) {
  StartAll();
  if (HasFatalFailure()) return;
  // A modem that can register and dial: what a refused command would start
  // shows on the modem's line.
  ASSERT_EQ(Set(std::string("$PQRVS,MDM,PAR,PIN,") + kModemPin + ",PHN,0123"), kAck);
  ASSERT_TRUE(RawFiles().empty());
  const size_t radioOns = modem_.Count("rx AT+CFUN=1");
  const size_t dials = modem_.Count("rx ATD");
  const size_t boardPowerOns = CountPower(ReadFileText(TranscriptPath()), "on");

  ASSERT_EQ(AskFor("$PQRVS,PWR,OFF", "$PQRVR,"), std::string(kAck));
  // The whole table in one burst, while the stop runs: then a setting, kept
  // for the next start, and a query of a stored value, both taken as before.
  std::string burst;
  std::vector<std::string> expected;
  for (const StartRow& row : kStartsWork) {
    const std::string line = row.line;
    burst += line + "\r\n";
    expected.emplace_back(line.starts_with("$ZUDO,") ? kZudoNak : kNak);
  }
  burst += "$PQRVS,MDM,PAR,PHN,0456\r\n$PQRVQ,REC\r\n";
  expected.emplace_back(kAck);
  expected.emplace_back("$PQRVR,REC,N");
  ASSERT_TRUE(portA_.Channel().Send(burst));
  std::vector<std::string> answers;
  while (answers.size() < expected.size()) {
    const std::optional<std::string> line = portA_.Channel().ReadLine();
    if (!line) break;
    if (line->starts_with("$PQRVR,ACK") || line->starts_with("$PQRVR,NAK") || line->starts_with("$ZUDO,") ||
        line->starts_with("$PQRVR,REC,")) {
      answers.push_back(line->starts_with("$PQRVR,REC,") ? line->substr(0, 12) : *line);
    }
  }
  answers.resize(expected.size(), "<no answer>");
  // The modem's settings are answered by its own task: maybe after the query.
  std::sort(answers.end() - 2, answers.end());
  std::sort(expected.end() - 2, expected.end());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(answers[i], expected[i]) << (i < std::size(kStartsWork) ? kStartsWork[i].line : "a setting or query");
  }
  ExpectEndedWithZero();

  // Each refusal's line: in the day's log, or after its last line (the
  // power-off's) on tq5's output.
  const std::string log = ReadDailyLog(root_.Path()) + tq5_.Output();
  for (const StartRow& row : kStartsWork) {
    const std::string refused = std::string(row.what) + " refused on port A: the receiver is stopping";
    EXPECT_NE(log.find(refused), std::string::npos) << "no line \"" << refused << "\"";
  }
  EXPECT_EQ(modem_.Count("rx AT+CFUN=1"), radioOns) << "the modem was switched on";
  EXPECT_EQ(modem_.Count("rx ATD"), dials) << "a dial began";
  EXPECT_TRUE(RawFiles().empty()) << "a raw file was begun";
  EXPECT_EQ(ReadFileText(BoardPowerPath(root_.Path())).substr(0, 1), "0");
  EXPECT_NE(ReadFileText(root_ / "device/radio-power").substr(0, 1), "1") << "the radio was switched on";

  // The next start, without -f: the board stays off, nothing records, the
  // receiver goes off again.
  StartTq5();
  if (HasFatalFailure()) return;
  ExpectEndedWithZero();
  EXPECT_EQ(ReadFileText(BoardPowerPath(root_.Path())).substr(0, 1), "0");
  EXPECT_EQ(CountPower(ReadFileText(TranscriptPath()), "on"), boardPowerOns) << "the board was switched on";
  EXPECT_TRUE(RawFiles().empty()) << "the next start recorded";
  EXPECT_EQ(modem_.Count("rx AT+CFUN=1"), radioOns) << "the next start switched the modem on";
}

}  // namespace
