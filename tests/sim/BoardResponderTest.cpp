// The simulated board's answers: kept settings, the model lists, the line
// speed, scripted answers and the data outputs' say over the commands.
#include "sim/board/BoardResponder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gnss/AntennaTable.h"
#include "gnss/ReceiverTable.h"
#include "sim/board/BoardLists.h"
#include "sim/board/BoardScript.h"
#include "sim/board/BoardTranscript.h"
#include "tests/gnss/AntennaTableTestSupport.h"
#include "tests/sim/BoardOutputFixture.h"

namespace sim {
namespace {

using test::kAck;
using test::kNak;

// A powered board and what it said to each line.
class Board {
 public:
  // The board is powered on as soon as it is built, so each test starts from a powered board; the
  // start sentence it sends is thrown away.
  explicit Board(BoardAnswerMode mode = BoardAnswerMode::kNormal) : responder(mode) {
    std::string start;
    responder.PowerOn(start);
  }
  // OnLine returns the delay in ms to hold the answer back (1500 for a "late 1500" rule). The
  // delay is written out only when the caller asks for it.
  std::string Say(std::string_view line, uint32_t* delayMs = nullptr) {
    std::string out;
    const uint32_t delay = responder.OnLine(line, out);
    if (delayMs != nullptr) *delayMs = delay;
    return out;
  }
  BoardResponder responder;
};

TEST(BoardResponder, KeepsTheLastSettingPerKeyUntilItIsReset) {
  Board board;
  // Checks the rules in one run: ELM,8 then ELM,10 keeps 10 for key ELM; the "*13" checksum is
  // accepted and stripped from the kept sentence; RAW,MPC ON then OFF keeps OFF.
  for (const char* line : {"$PQRVS,RAW,MPC,A,ON,1.0", "$PQRVS,RAW,SNV,A,ON", "$PQRVS,ELM,8", "$PQRVS,ELM,10*13",
                           "$PQRVS,RAW,MPC,A,OFF", "$PQRVS,KLP,PVT,A,ON,0.1,&COO,ERR", "$PQRVS,CTS,A,ON"}) {
    EXPECT_EQ(board.Say(line), kAck) << line;
  }
  // A wrong checksum is refused and not kept.
  EXPECT_EQ(board.Say("$PQRVS,ELM,15*00"), kNak);
  // Keyed by setting key, each value is the last accepted sentence without its checksum.
  // std::less<> makes the map transparent, so contains() can take a string literal without
  // building a string.
  const std::map<std::string, std::string, std::less<>> expected = {
      {"CTS", "$PQRVS,CTS,A,ON"},
      {"ELM", "$PQRVS,ELM,10"},
      {"KLP,PVT", "$PQRVS,KLP,PVT,A,ON,0.1,&COO,ERR"},
      {"RAW,MPC", "$PQRVS,RAW,MPC,A,OFF"},
      {"RAW,SNV", "$PQRVS,RAW,SNV,A,ON"},
  };
  EXPECT_EQ(board.responder.Settings(), expected);

  // Queries and actions are not settings; a power cycle, also through a
  // power-off by command, keeps them all.
  const uint64_t version = board.responder.SettingsVersion();
  // rfind with position 0 is a prefix test: the answer to RID must begin with "$PQRVR,RID,".
  EXPECT_EQ(board.Say("$PQRVQ,RID").rfind("$PQRVR,RID,", 0), 0u);
  EXPECT_EQ(board.responder.SettingsVersion(), version);
  std::string start;
  // Two power-ons follow, one after PowerOff and one after the PWR,OFF command. PowerOn appends
  // its start sentence to `start`, so two copies are expected.
  board.responder.PowerOff();
  board.responder.PowerOn(start);
  EXPECT_EQ(board.Say("$PQRVS,PWR,OFF"), kAck);
  board.responder.PowerOn(start);
  EXPECT_EQ(start, std::string(kBoardStartSentence) + std::string(kBoardStartSentence));
  EXPECT_EQ(board.responder.Settings(), expected);
  EXPECT_EQ(board.responder.SettingsVersion(), version);

  // RST and INI restore the factory state.
  for (const char* reset : {"$PQRVS,RST", "$PQRVS,INI,ALL"}) {
    // ELM,12 is set before each reset, so the empty check below shows that the reset itself
    // cleared the table. A reset's answer is the ACK followed by a fresh start sentence.
    EXPECT_EQ(board.Say("$PQRVS,ELM,12"), kAck);
    EXPECT_EQ(board.Say(reset), kAck + std::string(kBoardStartSentence)) << reset;
    EXPECT_TRUE(board.responder.Settings().empty()) << reset;
  }
  // Two resets and two ELM settings happened since `version` was read, so the settings version
  // must have changed.
  EXPECT_NE(board.responder.SettingsVersion(), version);
}

TEST(BoardResponder, SettingKeys) {
  const struct {
    const char* sentence;
    const char* key;
  } cases[] = {
      {"$PQRVS,RAW,MPC,A,ON", "RAW,MPC"}, {"$PQRVS,RT3,ALL,A,OFF", "RT3,ALL"}, {"$PQRVS,KLP,VER,2", "KLP,VER"},
      {"$PQRVS,SBA,OFF", "SBA"},          {"$PQRVS,GAL,ON", "GAL"},            {"$PQRVS,SPD,A,12", "SPD"},
      {"$PQRVS,POP,120", "POP"},          {"$PQRVS,CFG,GPSL1L2", "CFG"},       {"$PQRVS,CRR,S", "CRR"},
      {"$PQRVS,WAK", "WAK"},              {"$PQRVS,RT2,1004,A", "RT2"},        {"$PQRVS,SIT,site", "SIT"},
  };
  // The key is the first field after the talker, plus the second field for RAW, RT3 and KLP. So
  // "$PQRVS,RAW,MPC,A,ON" gives "RAW,MPC", "$PQRVS,SPD,A,12" gives "SPD" and "$PQRVS,RT2,1004,A"
  // gives "RT2".
  for (const auto& c : cases) EXPECT_EQ(BoardResponder::SettingKey(c.sentence), c.key) << c.sentence;
}

TEST(BoardResponder, SettingsTableIsBounded) {
  Board board;
  // Fills the table with kMaxSettings distinct keys K0, K1, and so on, each answered with an ACK.
  for (std::size_t i = 0; i < BoardResponder::kMaxSettings; ++i) {
    ASSERT_EQ(board.Say("$PQRVS,K" + std::to_string(i) + ",1"), kAck);
  }
  // A new key beyond the limit is refused. Replacing a key already held does not grow the table,
  // so K7 is still accepted and the size stays at the limit.
  EXPECT_EQ(board.Say("$PQRVS,ONEMORE,1"), kNak);
  EXPECT_EQ(board.Say("$PQRVS,K7,2"), kAck);  // a kept key still changes
  EXPECT_EQ(board.responder.Settings().size(), BoardResponder::kMaxSettings);
}

TEST(BoardResponder, LineSpeedFollowsAnAcceptedSpd) {
  const struct {
    const char* sentence;
    bool accepted;
    // The line speed is reported only for port A: SPD,B,5 is accepted but leaves no speed to take.
    std::optional<uint32_t> baud;  // for port A
  } cases[] = {
      {"$PQRVS,SPD,A,12", true, 921600}, {"$PQRVS,SPD,A,13", true, 1428571}, {"$PQRVS,SPD,A,9", true, 115200},
      {"$PQRVS,SPD,B,5", true, std::nullopt}, {"$PQRVS,SPD,A,16", false, std::nullopt},
      {"$PQRVS,SPD,A,", false, std::nullopt}, {"$PQRVS,SPD,A,1x", false, std::nullopt},
      {"$PQRVS,SPD,12", false, std::nullopt}, {"$PQRVS,SPD", false, std::nullopt},
  };
  for (const auto& c : cases) {
    Board board;
    // A fresh board per case, so a speed left over from an earlier case cannot leak in. Refused
    // cases are an out-of-range code (16), an empty or non-numeric code, and a missing port or
    // code.
    EXPECT_EQ(board.Say(c.sentence), c.accepted ? kAck : kNak) << c.sentence;
    EXPECT_EQ(board.responder.TakeLineSpeed(), c.baud) << c.sentence;
    // TakeLineSpeed hands out a pending speed once; a second call finds none.
    EXPECT_EQ(board.responder.TakeLineSpeed(), std::nullopt) << "taken once: " << c.sentence;
    EXPECT_EQ(board.responder.Settings().contains("SPD"), c.accepted) << c.sentence;
  }
}

// The board starts a sentence at every '$', wherever it falls in its line
// and across reads: what came before it is a cut line, never answered.
TEST(BoardResponder, ASentenceStartsAtEveryDollar) {
  // The pieces split sentences mid-field, as serial reads do. "x$PQRVS,EL" yields the cut line "x"
  // at its '$'. "$PQRVS,EL" is then cut when the next read starts with '$'.
  LineAssembler lines;
  std::vector<std::string> seen;
  for (const std::string_view piece : {std::string_view("x$PQRVS,EL"), std::string_view("$PQRVS,PO"),
                                       std::string_view("S,1\r\n $PQRVQ,RID\r\n")}) {
    lines.Feed(std::span<const char>(piece.data(), piece.size()));
    while (auto line = lines.Next()) seen.push_back(std::string(line->text) + (line->cut ? " (cut)" : ""));
  }
  // The fourth entry is the lone space before "$PQRVQ,RID" plus the " (cut)" tag. Line texts never
  // include the CR LF.
  const std::vector<std::string> expected = {"x (cut)", "$PQRVS,EL (cut)", "$PQRVS,POS,1", "  (cut)", "$PQRVQ,RID"};
  EXPECT_EQ(seen, expected);
}

TEST(BoardResponder, RioGetsNoAnswer) {
  Board board;
  // Only the exact query RIO is left unanswered; "RIOX" is an unknown query and gets a NAK.
  EXPECT_EQ(board.Say("$PQRVQ,RIO"), "");
  EXPECT_EQ(board.Say("$PQRVQ,RIOX"), kNak);
}

TEST(BoardResponder, ScriptedAnswers) {
  std::vector<ScriptRule> rules;
  std::string error;
  // A script holds one rule per line: a sentence prefix, then an action. Lines starting with '#',
  // blank lines, leading spaces and CR LF endings are all accepted.
  ASSERT_TRUE(ParseBoardScript("# power-off tests\n"
                               "$PQRVS,PWR,OFF silent\n"
                               "  $PQRVS,OUT,ALL nak\r\n"
                               "\n"
                               "$PQRVQ,RID late 1500\n"
                               "$PQRVS,ELM late 0\n",
                               rules, error))
      << error;
  Board board;
  board.responder.SetScript(rules);
  // Preset to a nonzero value so the check below shows that Say wrote 0.
  uint32_t delay = 99;

  // nak: refused, not applied.
  EXPECT_EQ(board.Say("$PQRVS,OUT,ALL,A,OFF", &delay), kNak);
  EXPECT_EQ(delay, 0u);
  EXPECT_FALSE(board.responder.Settings().contains("OUT,ALL"));
  // A prefix matches whole fields only.
  EXPECT_EQ(board.Say("$PQRVS,OUT,ALLX"), kAck);
  // late: the usual answer, held back; late 0 is at once.
  EXPECT_EQ(board.Say("$PQRVQ,RID", &delay).rfind("$PQRVR,RID,", 0), 0u);
  EXPECT_EQ(delay, 1500u);
  EXPECT_EQ(board.Say("$PQRVS,ELM,5", &delay), kAck);
  EXPECT_EQ(delay, 0u);
  // silent: applied without an answer, so the board sleeps.
  EXPECT_EQ(board.Say("$PQRVS,PWR,OFF"), "");
  EXPECT_TRUE(board.responder.Asleep());
  EXPECT_EQ(board.Say("$PQRVQ,RID"), "");
}

// hold: from the matching sentence on, the answers wait, in order, for the
// releasing sentence, whose own answer (as its rule says) comes last; a power
// cut forgets them.
TEST(BoardResponder, ScriptedHoldKeepsTheAnswersInOrderUntilItsRelease) {
  std::vector<ScriptRule> rules;
  std::string error;
  ASSERT_TRUE(ParseBoardScript("$PQRVS,CPD,VRS hold $PQRVS,POS\n$PQRVS,POS nak\n$PQRVS,ELM late 500\n", rules, error))
      << error;
  Board board;
  board.responder.SetScript(rules);
  uint32_t delay = 99;
  // The POS rule's NAK applies on its own; POS acts as the release only while a hold is running.
  EXPECT_EQ(board.Say("$PQRVS,POS,1"), kNak);  // no hold running: answered at once
  // VRS starts the hold, and its own ACK is held back too, which is why it comes first in the
  // release below.
  EXPECT_EQ(board.Say("$PQRVS,CPD,VRS,1"), "");
  EXPECT_TRUE(board.responder.Holding());
  EXPECT_EQ(board.Say("$PQRVQ,RID"), "");
  // While holding, ELM's late rule gives no delay; its answer simply joins the held queue.
  EXPECT_EQ(board.Say("$PQRVS,ELM,5", &delay), "");
  EXPECT_EQ(delay, 0u);
  // The releasing POS returns every held answer in the order received: VRS's ACK, the RID answer,
  // ELM's ACK, then POS's own NAK from its rule.
  const std::string released = board.Say("$PQRVS,POS,2", &delay);
  EXPECT_FALSE(board.responder.Holding());
  const size_t rid = released.find("$PQRVR,RID,");
  ASSERT_EQ(released.rfind(kAck, 0), 0u) << released;  // VRS first
  ASSERT_EQ(rid, std::string_view(kAck).size()) << released;
  const size_t elm = released.find(kAck, rid);
  ASSERT_NE(elm, std::string::npos) << released;
  EXPECT_EQ(released.substr(elm), std::string(kAck) + kNak) << released;  // ELM, then the releasing POS's NAK
  EXPECT_EQ(board.Say("$PQRVS,ELM,6", &delay), kAck);  // no hold any more: ELM is late again
  EXPECT_EQ(delay, 500u);

  // A new hold is started and then cut by a power cycle. Afterwards no hold remains, and POS is
  // again NAKed at once.
  EXPECT_EQ(board.Say("$PQRVS,CPD,VRS,0"), "");
  board.responder.PowerOff();
  std::string start;
  board.responder.PowerOn(start);
  EXPECT_FALSE(board.responder.Holding());
  EXPECT_EQ(board.Say("$PQRVS,POS,3"), kNak);

}

TEST(BoardResponder, ScriptLoaderLinesSetTheLoadersFaults) {
  std::vector<ScriptRule> rules;
  std::string error;
  loadersim::LoaderFaults faults;
  // Loader lines are not answer rules, so one rule is parsed. A switch with a number,
  // refuse-records 3, sets a count; switches not named stay false.
  ASSERT_TRUE(ParseBoardScript("$PQRVS,ELM nak\nloader refuse-rate\n  loader refuse-records 3\n", rules, error, &faults))
      << error;
  EXPECT_EQ(rules.size(), 1u);
  EXPECT_TRUE(faults.refuseRate);
  EXPECT_EQ(faults.refuseRecords, 3);
  EXPECT_FALSE(faults.neverAnswerD);

  const struct {
    const char* text;
    bool withLoader;
    const char* error;
  } bad[] = {
      {"loader refuse-rate\n", false, "line 1: no loader here"},
      {"\nloader answer-twice\n", true, "line 2: bad loader switch: answer-twice"},
      {"loader refuse-records many\n", true, "line 1: bad loader switch: refuse-records many"},
  };
  for (const auto& c : bad) {
    loadersim::LoaderFaults unused;
    EXPECT_FALSE(ParseBoardScript(c.text, rules, error, c.withLoader ? &unused : nullptr)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    // A failed parse empties the rules, even though the first case has no rules of its own.
    EXPECT_TRUE(rules.empty());
  }
}

// The output faults: crc and cut for any KELP output, noattitude for PVT only.
TEST(BoardResponder, ScriptOutputLinesSetTheOutputFaults) {
  std::vector<ScriptRule> rules;
  std::string error;
  std::vector<OutputFault> outputs;
  // Output faults go into the vector in script order; crc and cut are allowed for any of these
  // outputs, noattitude only for PVT.
  ASSERT_TRUE(ParseBoardScript("output STA crc\noutput PVT noattitude\noutput MES cut\n", rules, error, nullptr,
                               &outputs))
      << error;
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_TRUE(outputs[0].name == "STA" && outputs[0].wrongCrc && !outputs[0].cutShort && !outputs[0].noAttitude);
  EXPECT_TRUE(outputs[1].name == "PVT" && !outputs[1].wrongCrc && !outputs[1].cutShort && outputs[1].noAttitude);
  EXPECT_TRUE(outputs[2].name == "MES" && outputs[2].cutShort && !outputs[2].noAttitude);
  // Refused: noattitude on a non-PVT output, an unknown fault and an unknown output name. Each
  // failure also empties `outputs`.
  for (const char* bad : {"output STA noattitude\n", "output PVT none\n", "output XYZ crc\n"}) {
    EXPECT_FALSE(ParseBoardScript(bad, rules, error, nullptr, &outputs)) << bad;
    // The error quotes the script line without its trailing newline.
    EXPECT_EQ(error, std::string("line 1: bad output fault: ") + std::string(bad, std::strlen(bad) - 1)) << bad;
    EXPECT_TRUE(outputs.empty()) << bad;
  }
}

TEST(BoardResponder, BadScriptsAreRefusedWithTheirLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"PQRVS,ELM nak\n", "line 1: the prefix must be a sentence starting with '$'"},
      {"\n$PQRVS,ELM never\n", "line 2: the action must be nak, silent, nostart, badstart, late <ms> or hold <prefix>"},
      {"$PQRVS,CPD hold\n", "line 1: hold needs the prefix of the sentence that releases the answers"},
      {"$PQRVS,CPD hold POS\n", "line 1: hold needs the prefix of the sentence that releases the answers"},
      {"$PQRVS,ELM late\n", "line 1: late needs a delay of 0 to 60000 ms"},
      {"$PQRVS,ELM late 60001\n", "line 1: late needs a delay of 0 to 60000 ms"},
      {"$PQRVS,ELM late -5\n", "line 1: late needs a delay of 0 to 60000 ms"},
      {"$PQRVS,ELM nak now\n", "line 1: text after the rule"},
      {"$PQRVS, nak\n", "line 1: the prefix ends inside a field separator"},
  };
  for (const auto& c : cases) {
    // Rules are seeded with one entry, so the empty check shows that a failed parse clears earlier
    // rules, not just that nothing was added.
    std::vector<ScriptRule> rules{{"$X", ScriptAction::kNak, 0, {}}};
    std::string error;
    EXPECT_FALSE(ParseBoardScript(c.text, rules, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_TRUE(rules.empty());
  }
}

// Data outputs that refuse one command, count resets and note what they
// were switched to since the last one.
class FakeOutputs : public BoardOutputs {
 public:
  // Only RAW sentences count as output commands here, and RAW,BAD is always refused; every applied
  // one is noted in order.
  OutputCommand Command(std::string_view sentence) override {
    if (sentence.starts_with("$PQRVS,RAW,BAD")) return OutputCommand::kRefused;
    if (!sentence.starts_with("$PQRVS,RAW")) return OutputCommand::kNotOutput;
    applied.emplace_back(sentence);
    return OutputCommand::kApplied;
  }
  // Clearing on each reset leaves `applied` holding only what came after the latest reset.
  void Reset() override {
    ++resets;
    applied.clear();
  }
  void Defaults() override { applied.emplace_back("factory"); }
  int resets = 0;
  std::vector<std::string> applied;
};

TEST(BoardResponder, OutputsRefuseTheirCommandsAndResetWithTheBoard) {
  FakeOutputs outputs;
  BoardResponder responder;
  responder.SetOutputs(&outputs);
  std::string out;
  responder.PowerOn(out);
  // PowerOn resets the outputs once before the board starts.
  EXPECT_EQ(outputs.resets, 1);
  out.clear();
  responder.OnLine("$PQRVS,RAW,BAD,A,ON", out);
  responder.OnLine("$PQRVS,RAW,MPC,A,ON", out);
  // A refused output command gives a NAK and is not kept; the next one is applied and gets an ACK.
  EXPECT_EQ(out, kNak + kAck);
  EXPECT_FALSE(responder.Settings().contains("RAW,BAD"));
  // A PWR,OFF by command resets the outputs, and PowerOff resets them again, which gives the count
  // of three.
  responder.OnLine("$PQRVS,PWR,OFF", out);  // asleep: outputs off
  EXPECT_EQ(outputs.resets, 2);
  responder.PowerOff();
  EXPECT_EQ(outputs.resets, 3);
}

TEST(BoardResponder, PowerCycleRestoresTheKeptOutputsAndResetTheFactoryOnes) {
  FakeOutputs outputs;
  BoardResponder responder;
  responder.SetOutputs(&outputs);
  std::string out;
  responder.PowerOn(out);
  // PowerOn resets the outputs and then applies the factory defaults, noted as "factory".
  EXPECT_EQ(outputs.applied, std::vector<std::string>{"factory"});
  for (const char* line : {"$PQRVS,RAW,SNV,A,ON", "$PQRVS,RAW,MPC,A,ON,1.0", "$PQRVS,ELM,10", "$PQRVS,RAW,SNV,A,OFF"}) {
    responder.OnLine(line, out);
  }
  // Again in force after a power cycle, in the order last sent.
  responder.PowerOff();
  responder.PowerOn(out);
  // SNV was sent first but sent again as OFF after MPC, so it is replayed after MPC. ELM is not an
  // output command in the fake, so it is never noted.
  const std::vector<std::string> kept = {"factory", "$PQRVS,RAW,MPC,A,ON,1.0", "$PQRVS,RAW,SNV,A,OFF"};
  EXPECT_EQ(outputs.applied, kept);
  responder.OnLine("$PQRVS,RST", out);
  // RST resets the outputs and applies only the factory defaults; the kept RAW settings are gone.
  EXPECT_EQ(outputs.applied, std::vector<std::string>{"factory"});
}

// The receiver's power-off sequence stops every output before it cuts the
// power; powered on again, the board starts the outputs it keeps.
TEST(BoardResponder, StoppingEveryOutputLastsUntilThePowerGoes) {
  FakeOutputs outputs;
  BoardResponder responder;
  responder.SetOutputs(&outputs);
  std::string out;
  responder.PowerOn(out);
  for (const char* line : {"$PQRVS,RAW,MPC,A,ON,0.1", "$PQRVS,OUT,ALL,A,OFF", "$PQRVS,PWR,OFF"}) {
    responder.OnLine(line, out);
  }
  // OUT,ALL is kept as a setting while the power stays on.
  EXPECT_TRUE(responder.Settings().contains("OUT,ALL"));
  responder.PowerOff();
  // PowerOff drops OUT,ALL, so the next power-on does not stop the outputs it restores.
  EXPECT_FALSE(responder.Settings().contains("OUT,ALL"));
  out.clear();
  responder.PowerOn(out);
  // `out` was cleared, so the only text is the one start sentence; the MPC output is applied again
  // after the factory defaults.
  EXPECT_EQ(out, kBoardStartSentence);
  EXPECT_EQ(outputs.applied, (std::vector<std::string>{"factory", "$PQRVS,RAW,MPC,A,ON,0.1"}));
}

// Cuts a list answer as the board port's framer does: header lines and
// BEGIN .. END blocks.
std::vector<std::string> ListPieces(std::string_view text, std::string_view end) {
  std::vector<std::string> pieces;
  while (!text.empty()) {
    const bool block = text.starts_with("BEGIN ");
    // A block runs up to and including `end`, a header line up to its CR LF. "BEGIN ...END
    // ANTENNA\r\n" gives a length of find(end) plus end.size().
    const std::size_t stop = block ? text.find(end) : text.find("\r\n");
    if (stop == std::string_view::npos) {
      // Stops on a piece with no terminator, so the loop cannot spin on text it can never consume.
      ADD_FAILURE() << "unterminated piece: " << text;
      break;
    }
    const std::size_t length = stop + (block ? end.size() : 2);
    pieces.emplace_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return pieces;
}

class BoardListsTest : public tabletest::TableFixture {
 protected:
  void SetUp() override {
    TableFixture::SetUp();
    m_board.Identify("1.00");
  }
  // Hands the pieces to a table as the port's decoding does.
  template <class Table>
  void Receive(Table& table, std::string_view text, std::string_view end) {
    for (const std::string& piece : ListPieces(text, end)) {
      // Each piece must stay under 450 bytes to pass the check.
      ASSERT_LT(piece.size(), 450u) << "longer than a receiver waits for:\n" << piece;
      if (piece.starts_with("BEGIN ")) {
        table.AddGnssRecord(piece.c_str(), static_cast<uint32_t>(piece.size()));
      } else {
        const std::size_t open = piece.find('(');
        ASSERT_NE(open, std::string::npos) << piece;
        // The header's table size is the number after '('; std::stoi stops at the first non-digit.
        // A header that mentions USER sets the user table's size (flag 1), any other header the
        // board table's (flag 0).
        table.SetTableMax(std::stoi(piece.substr(open + 1)), piece.find("USER") != std::string::npos ? 1 : 0);
      }
    }
  }
};

TEST_F(BoardListsTest, AntennaListLoadsIntoTheTable) {
  Board board;
  const std::string answer = board.Say("$PQRVQ,ANP");
  // The ANP answer is exactly the fixed antenna list text, so the counts and values below come
  // from that list.
  EXPECT_EQ(answer, AntennaListText());
  CGNSSAntennaManager& table = *GetAntennaTable();
  Receive(table, answer, "END ANTENNA\r\n");

  std::vector<std::string> board_names;
  std::vector<std::string> user_names;
  CGNSSAntennaRecord record;
  for (int found = table.FindFirstGnss(&record); found != 0; found = table.FindNextGnss(&record)) {
    board_names.emplace_back(record.name);
  }
  for (int found = table.FindFirstUser(&record); found != 0; found = table.FindNextUser(&record)) {
    user_names.emplace_back(record.name);
  }
  EXPECT_EQ(board_names, (std::vector<std::string>{"ASH701945C_M", "TRM57971.00", "LEIAR25.R3"}));
  EXPECT_EQ(user_names, (std::vector<std::string>{"OSTREL_ROOF_1"}));
  ASSERT_EQ(table.FindAntenna("TRM57971.00", &record), 1);
  EXPECT_EQ(record.l1Offset[0], 110);  // 1.1 mm in 1e-5 m
  EXPECT_EQ(record.l1Offset[2], 6690);
  EXPECT_EQ(record.l2Offset[1], -60);
  EXPECT_EQ(record.l1Phase[1], -4);  // tenths
  EXPECT_EQ(record.l2Phase[16], 3);
  EXPECT_FALSE(Logged("refused")) << "an entry was refused";
  // Three board entries and one user entry, matching the names found above.
  EXPECT_EQ(table.Header().boardCount, 3u);
  EXPECT_EQ(table.Header().userCount, 1u);
}

TEST_F(BoardListsTest, ReceiverListLoadsIntoTheTable) {
  Board board;
  const std::string answer = board.Say("$PQRVQ,RCP");
  EXPECT_EQ(answer, ReceiverListText());
  CGNSSReceiverManager& table = *GetReceiverTable();
  Receive(table, answer, "END RECEIVER\r\n");

  std::vector<std::string> names;
  CGNSSReceiverRecord record;
  for (int found = table.FindFirstGnss(&record); found != 0; found = table.FindNextGnss(&record)) {
    names.emplace_back(record.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"ASHTECH Z-XII3", "TRIMBLE NETR9", "LEICA GR25", "SEPT POLARX5"}));
  EXPECT_FALSE(Logged("refused")) << "an entry was refused";
  ASSERT_EQ(table.FindReceiver("OSTREL LAB RX", &record), 1);
  EXPECT_EQ(record.origin, 2u);
  EXPECT_EQ(record.l1Bias[2], 25);
  EXPECT_EQ(record.l2Bias[13], 35);
  // Checks a user receiver entry, "OSTREL LAB RX", read back with origin 2.
  EXPECT_EQ(record.l1Bias[15], 0);  // the board fills 15 of 16
}

// User entries change the lists the board sends, survive its reset and are
// refused for predefined or unknown names.
TEST_F(BoardListsTest, UserEntriesChangeTheListsAndOutliveAReset) {
  Board board;
  const std::string ack(kBoardAck);
  const std::string nak(kBoardNak);
  struct Step {
    const char* line;
    const std::string& answer;
  };
  // A PCO line takes six offsets. "+001.25" becomes l1Offset[0] = 125 and the fourth value,
  // "-004.00", becomes l2Offset[0] = -400. A line with five values is refused.
  const Step steps[] = {
      {"$PQRVS,ANP,PCO,MYANT,+001.25,+002.00,+003.00,-004.00,+005.00,+006.00", ack},
      {"$PQRVS,ANP,ED1,MYANT,0.0,0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9,1.0,1.1,1.2,1.3,1.4,1.5,1.6,1.7,1.8", ack},
      {"$PQRVS,ANP,PCO,TRM57971.00,1,2,3,4,5,6", nak},    // predefined
      {"$PQRVS,ANP,PCO,MYANT,1,2,3,4,5", nak},            // a value missing
      {"$PQRVS,ANP,DEL,NOSUCH", nak},
      {"$PQRVS,ANP,DEL,OSTREL_ROOF_1", ack},
      {"$PQRVS,RCP,GB1,MY RX,0.5,0,0,0,0,0,0,0,0,0,0,0,0,0,0.125,2",
       ack},
      {"$PQRVS,RCP,GB2,MY RX,1,2,3", nak},
      {"$PQRVS,RCP,DEL,OSTREL LAB RX", ack},
      {"$PQRVS,RST", ack + std::string(kBoardStartSentence)},
  };
  // The final RST answers ACK plus the start sentence, and the user entries set before it must
  // survive it.
  for (const Step& step : steps) EXPECT_EQ(board.Say(step.line), step.answer) << step.line;

  CGNSSAntennaManager& antennas = *GetAntennaTable();
  Receive(antennas, board.Say("$PQRVQ,ANP"), "END ANTENNA\r\n");
  // One user antenna is left: MYANT was added and OSTREL_ROOF_1 deleted.
  EXPECT_EQ(antennas.Header().userCount, 1u);
  CGNSSAntennaRecord antenna;
  ASSERT_EQ(antennas.FindAntenna("MYANT", &antenna), 1);
  EXPECT_EQ(antenna.origin, 2u);
  EXPECT_EQ(antenna.l1Offset[0], 125);
  EXPECT_EQ(antenna.l2Offset[0], -400);
  // ED1 gives the 19 L1 phase values from 0.0 to 1.8, so l1Phase[18] is 18 tenths. The L2 phase
  // values were never set and stay 0.
  EXPECT_EQ(antenna.l1Phase[18], 18);
  EXPECT_EQ(antenna.l2Phase[18], 0);
  EXPECT_EQ(antennas.FindAntenna("OSTREL_ROOF_1", nullptr), 0);

  CGNSSReceiverManager& receivers = *GetReceiverTable();
  Receive(receivers, board.Say("$PQRVQ,RCP"), "END RECEIVER\r\n");
  EXPECT_EQ(receivers.Header().userCount, 1u);
  CGNSSReceiverRecord receiver;
  ASSERT_EQ(receivers.FindReceiver("MY RX", &receiver), 1);
  // GB1 sends 16 values: 0.5 becomes l1Bias[0] = 500 and the 15th value, 0.125, becomes l1Bias[14]
  // = 125. The 16th value, 2, is read but not listed.
  EXPECT_EQ(receiver.l1Bias[0], 500);
  EXPECT_EQ(receiver.l1Bias[14], 125);
  EXPECT_EQ(receiver.l1Bias[15], 0);  // the 16th value is not listed
  EXPECT_FALSE(Logged("refused")) << "an entry was refused";
}

TEST(BoardTranscript, LinesRoundTrip) {
  const std::string text = TranscriptLine(0, TranscriptKind::kPower, "on") +
                           TranscriptLine(100, TranscriptKind::kSaid, "$PWTLGO") +
                           TranscriptLine(312, TranscriptKind::kReceived, EscapeLine("$PQRVQ,RID\x01\\")) +
                           "garbage\n" + TranscriptLine(365, TranscriptKind::kReceived, "$PQRVS,SPD,A,12");
  // Each entry is "<ms> <kind> <text>\n". EscapeLine writes the 0x01 byte and the backslash as
  // \x01 and \x5c, so every entry stays on one line.
  EXPECT_EQ(text, "0 power on\n100 said $PWTLGO\n312 rx $PQRVQ,RID\\x01\\x5c\ngarbage\n365 rx $PQRVS,SPD,A,12\n");
  // Only rx entries are returned, still escaped; "power", "said" and the garbage line are skipped.
  EXPECT_EQ(ReceivedLines(text), (std::vector<std::string>{"$PQRVQ,RID\\x01\\x5c", "$PQRVS,SPD,A,12"}));
  const auto entry = ParseTranscriptLine("312 rx a b");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->ms, 312);
  // The text is everything after the kind, spaces included.
  EXPECT_EQ(entry->text, "a b");
  const auto said = ParseTranscriptLine("100 said $PWTLGO");
  ASSERT_TRUE(said.has_value());
  EXPECT_EQ(said->kind, TranscriptKind::kSaid);
  EXPECT_EQ(said->text, "$PWTLGO");
  // Refused: an empty line, a time that is not a number or is negative, an unknown kind, no text,
  // and no space between the time and the kind.
  for (const char* bad : {"", "x rx a", "-1 rx a", "12 tx a", "12 rx", "12rx a"}) {
    EXPECT_FALSE(ParseTranscriptLine(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace sim
