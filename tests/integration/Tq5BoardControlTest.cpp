// Board control through tq5 and the board simulator: the configuration runs
// as the board receives them, the power-off against a board that
// acknowledges, refuses or stays silent, and the model tables kept after a
// load from the board. tq5's clock is sped up so the paced runs take little
// real time.
//
// Golden transcripts: tests/integration/golden/<name>.txt, the sentences the
// board received, in order, without times (tests/support/Golden.h says how
// they are written again).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board/BoardLists.h"
#include "sim/board/BoardResponder.h"
#include "sim/board/BoardTranscript.h"
#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"
#include "tests/support/Golden.h"

namespace {

using namespace harness;
using namespace tq5test;


// Compares the sentences with the golden, or writes it on request.
void ExpectGolden(const std::string& name, const std::vector<std::string>& sentences) {
  testsupport::ExpectGolden(testsupport::SourcePath("tests/integration/golden/" + name + ".txt"), Joined(sentences));
}

// The sentences of a unit-level golden of the configuration sequence
// ("<ms> <sentence>" lines, '#' comments, a closing "<ms> end").
std::vector<std::string> UnitGoldenSentences(const std::string& name) {
  const fs::path path = testsupport::SourcePath("tests/gnss/golden/" + name + ".txt");
  std::vector<std::string> sentences;
  std::istringstream in(ReadFileText(path));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string ms;
    std::string sentence;
    fields >> ms >> sentence;
    if (sentence != "end") sentences.push_back(sentence);
  }
  return sentences;
}

// Compares a run with the unit-level golden as told where it is called.
void ExpectLikeUnitGolden(const std::vector<std::string>& sentences, const std::string& unitName,
                          const std::vector<std::string_view>& onlyInUnit) {
  SCOPED_TRACE(unitName);
  std::vector<std::string> run;
  for (const std::string& s : sentences) {
    if (s != "$PQRVS,RST" && s != "$PQRVQ,RID" && s != "$PQRVQ,ANP" && s != "$PQRVQ,RCP") run.push_back(s);
  }
  std::vector<std::string> unit;
  for (const std::string& s : UnitGoldenSentences(unitName)) {
    const auto skipped = [&s](std::string_view head) { return s.starts_with(head); };
    if (std::none_of(onlyInUnit.begin(), onlyInUnit.end(), skipped)) unit.push_back(s);
  }
  ASSERT_FALSE(unit.empty());
  ASSERT_EQ(run.size(), unit.size()) << Joined(run);
  for (size_t i = 0; i < run.size(); ++i) {
    const auto fixtureValue = [&](std::string_view head) { return run[i].starts_with(head) && unit[i].starts_with(head); };
    if (fixtureValue("$PQRVS,RCP,OWN,") || fixtureValue("$PQRVS,KLP,PVT,A,ON,") || fixtureValue("$PQRVS,SBA,") ||
        fixtureValue("$PQRVS,ELM,")) {
      continue;
    }
    EXPECT_EQ(run[i], unit[i]) << "sentence " << i;
  }
}

// The received sentences after the `powerOn`-th power-on (1 = the first),
// up to and with the end of the configuration run; empty while it has not
// ended.
std::vector<std::string> RunAfterPowerOn(const std::string& transcript, size_t powerOn) {
  std::vector<std::string> sentences;
  size_t ons = 0;
  for (const sim::TranscriptEntry& e : Entries(transcript)) {
    if (IsPower(e, "on")) {
      ++ons;
      continue;
    }
    if (ons < powerOn || e.kind != sim::TranscriptKind::kReceived) continue;
    if (ons > powerOn) return {};
    sentences.push_back(e.text);
    if (e.text == kRunEnd) return sentences;
  }
  return {};
}

class Tq5BoardControlTest : public Tq5BoardFixture {
 protected:
  fs::path ConfigFile(const char* name) const { return root_ / "Program Files/GNSS Ostrel/Config" / name; }

  // A model 3 receiver on a fresh root with its board; returns once the
  // board has received the first configuration run.
  void StartAll(const std::vector<std::string>& boardArgs = {}) {
    SetModel(3);
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path(), boardArgs)) << sim_.Output();
    StartTq5();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitForConfigurationRun(root_.Path())) << "no configuration run";
  }

  // The script file for the simulator's --script.
  std::vector<std::string> Script(const std::string& rules) {
    const fs::path path = root_ / "board.script";
    EXPECT_TRUE(WriteFileText(path, rules));
    return {"--script", path.string()};
  }

};

// ---- configuration runs ----------------------------------------------------

TEST_F(Tq5BoardControlTest, ConfigurationRunsMatchTheirGoldens) {
  StartAll();
  // The start: the board is switched on by the simulator's start and again
  // by the service's own power-on; the run follows the second.
  std::vector<std::string> first;
  ASSERT_TRUE(WaitForFile(TranscriptPath(), [&](const std::string& text) {
    first = RunAfterPowerOn(text, CountPower(text, "on"));
    return !first.empty();
  }));
  ExpectGolden("model3-start-run", first);

  // The board's lists are in before the restart, which so cuts none.
  ASSERT_TRUE(WaitForPath(ConfigFile("RECEIVERS.RAW")));

  // A board restart the service did not order: power off and on, as the
  // board's power control would. The board announces its start and is
  // identified and configured anew, every setting sent.
  const size_t ons = CountPower(ReadFileText(TranscriptPath()), "on");
  ASSERT_TRUE(SetBoardPower(root_.Path(), false));
  ASSERT_TRUE(WaitForFile(TranscriptPath(), [](const std::string& t) { return CountPower(t, "off") >= 1; }));
  ASSERT_TRUE(SetBoardPower(root_.Path(), true));
  std::vector<std::string> full;
  ASSERT_TRUE(WaitForFile(TranscriptPath(), [&](const std::string& text) {
    full = RunAfterPowerOn(text, ons + 1);
    return !full.empty();
  }));
  ExpectGolden("model3-restart-run", full);
  EXPECT_FALSE(tq5_.Exited());
  // Both table files are there and hold the board's version: the restarted
  // board is asked for neither list.
  EXPECT_EQ(std::count(full.begin(), full.end(), "$PQRVQ,ANP"), 0);
  EXPECT_EQ(std::count(full.begin(), full.end(), "$PQRVQ,RCP"), 0);

  // Both runs are the sequence's runs as the unit-level goldens have them,
  // sentence for sentence, once the board's reset and identification and the
  // table queries are left out (the unit fixture stubs the tables; here the
  // first start asks the board for both lists). Values differ only where the
  // unit fixture's settings do: the receiver and board identity in RCP,OWN,
  // the PVT period (0.05 s there), SBAS and the elevation mask; its first run
  // also sends the last two, which it changed before.
  ExpectLikeUnitGolden(first, "model3-first-run", {"$PQRVS,SBA,", "$PQRVS,ELM,"});
  ExpectLikeUnitGolden(full, "model3-full-run", {});
}

// The settings the board keeps, as the simulator writes them: key -> sentence.
std::map<std::string, std::string> BoardSettings(const fs::path& root) {
  std::map<std::string, std::string> settings;
  std::istringstream in(ReadFileText(root / "run/board-sim.settings"));
  for (std::string line; std::getline(in, line);) {
    const size_t space = line.find(' ');
    if (space != std::string::npos) settings[line.substr(0, space)] = line.substr(space + 1);
  }
  return settings;
}

// A board that lost its settings to a reset is configured in full; a board
// that kept them over the service's restart gets only what changed, and
// still holds the rest.
TEST_F(Tq5BoardControlTest, BoardThatLostItsSettingsGetsThemAllAndOneThatKeptThemOnlyTheChanges) {
  StartAll();
  const fs::path settingsFile = root_ / "run/board-sim.settings";
  // The first run after the start sends what changed since: the dynamics
  // model was not among it.
  EXPECT_EQ(BoardSettings(root_.Path()).count("DYN"), 0u);

  // A reset the service did not order, written on the board's line beside
  // the service: the board forgets its settings and announces its start.
  const size_t ons = CountPower(ReadFileText(TranscriptPath()), "on");
  const auto receivedBefore = static_cast<std::ptrdiff_t>(sim::ReceivedLines(ReadFileText(TranscriptPath())).size());
  {
    UniqueFd line(::open(BoardLinePath(root_.Path()).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(line.Valid());
    constexpr std::string_view kReset = "$PQRVS,RST\r\n";
    ASSERT_EQ(::write(line.Get(), kReset.data(), kReset.size()), static_cast<ssize_t>(kReset.size()));
  }
  std::vector<std::string> full;
  ASSERT_TRUE(WaitForFile(TranscriptPath(), [&](const std::string& text) {
    const std::vector<std::string> received = sim::ReceivedLines(text);
    if (static_cast<std::ptrdiff_t>(received.size()) <= receivedBefore) return false;
    const auto reset = std::find(received.begin() + receivedBefore, received.end(), "$PQRVS,RST");
    if (reset == received.end()) return false;
    full.clear();
    for (auto at = reset + 1; at != received.end(); ++at) {
      full.push_back(*at);
      if (*at == kRunEnd) return true;
    }
    return false;
  }));
  EXPECT_EQ(CountPower(ReadFileText(TranscriptPath()), "on"), ons);  // a reset, no power cycle
  // Identified anew, then every setting sent: the run of a board restart.
  ExpectGolden("model3-restart-run", full);
  std::map<std::string, std::string> kept;
  ASSERT_TRUE(WaitForFile(settingsFile, [&](const std::string&) {
    kept = BoardSettings(root_.Path());
    return kept.count("ATL") == 1 && kept.count("DYN") == 1;
  })) << ReadFileText(settingsFile);
  EXPECT_EQ(kept["DYN"], "$PQRVS,DYN,8");
  EXPECT_EQ(kept["KLP,PVT"], "$PQRVS,KLP,PVT,A,ON,0.1,&COO,ERR,VEL,CLK,LCY,HPR,BLN,MIS,PRR,SVS");

  // The service ends and starts again; its power-on restarts the board,
  // which keeps its settings. The first run after the start sends only what
  // changed, and the board still holds everything else.
  ASSERT_TRUE(tq5_.Signal(SIGTERM));
  ASSERT_TRUE(tq5_.WaitExit().has_value()) << "tq5 did not end after SIGTERM";
  const size_t onsBefore = CountPower(ReadFileText(TranscriptPath()), "on");
  StartTq5();
  std::vector<std::string> first;
  ASSERT_TRUE(WaitForFile(TranscriptPath(), [&](const std::string& text) {
    first = RunAfterPowerOn(text, CountPower(text, "on"));
    return CountPower(text, "on") > onsBefore && !first.empty();
  }));
  EXPECT_EQ(std::count(first.begin(), first.end(), "$PQRVS,RST"), 0) << Joined(first);
  EXPECT_EQ(std::count(first.begin(), first.end(), "$PQRVS,DYN,8"), 0) << Joined(first);
  EXPECT_EQ(std::count_if(first.begin(), first.end(), [](const std::string& l) { return l.starts_with("$PQRVS,KLP,PVT"); }),
            0)
      << Joined(first);
  // (The service's shutdown switched the outputs off, "$PQRVS,OUT,ALL,A,OFF",
  // which lasted only until the power went: the board's outputs run again.)
  EXPECT_TRUE(WaitForFile(settingsFile, [&](const std::string&) {
    const std::map<std::string, std::string> now = BoardSettings(root_.Path());
    return std::all_of(kept.begin(), kept.end(), [&](const auto& k) { return now.count(k.first) == 1; }) &&
           now.at("DYN") == kept["DYN"] && now.count("OUT,ALL") == 0;
  })) << ReadFileText(settingsFile);
}

// ---- power-off ---------------------------------------------------------------

struct PowerOffCase {
  const char* name;
  const char* script;  // simulator rules, empty for a board that acknowledges
};

class Tq5BoardPowerOffTest : public Tq5BoardControlTest, public ::testing::WithParamInterface<PowerOffCase> {};

TEST_P(Tq5BoardPowerOffTest, ServicePowersOffWhateverTheBoardAnswers) {
  const PowerOffCase& c = GetParam();
  StartAll(*c.script != '\0' ? Script(c.script) : std::vector<std::string>{});
  EXPECT_EQ(Ask("$PQRVS,PWR,OFF"), kAck);

  const auto status = tq5_.WaitExit(kPowerOffWait);
  ASSERT_TRUE(status.has_value()) << "tq5 did not power off";
  EXPECT_EQ(ExitCode(*status), 0);

  std::vector<std::string> log;
  std::istringstream in(ReadDailyLog(root_.Path()));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    log.push_back(line.size() >= 10 ? line.substr(10) : line);  // without "hh:mm:ss: "
  }
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Receiver Power Off");

  const std::vector<std::string> received = sim::ReceivedLines(ReadFileText(TranscriptPath()));
  const auto outputsOff = std::find(received.begin(), received.end(), "$PQRVS,OUT,ALL,A,OFF");
  ASSERT_NE(outputsOff, received.end());
  EXPECT_NE(std::find(outputsOff, received.end(), "$PQRVS,PWR,OFF"), received.end());
  EXPECT_EQ(ReadFileText(BoardPowerPath(root_.Path())).substr(0, 1), "0");
}

INSTANTIATE_TEST_SUITE_P(Answers, Tq5BoardPowerOffTest,
                         ::testing::Values(PowerOffCase{"Ack", ""},
                                           PowerOffCase{"Nak", "$PQRVS,OUT nak\n$PQRVS,PWR nak\n"},
                                           PowerOffCase{"Silent", "$PQRVS,OUT silent\n$PQRVS,PWR silent\n"}),
                         [](const ::testing::TestParamInfo<PowerOffCase>& param) { return param.param.name; });

// ---- model tables --------------------------------------------------------------

void PutLe32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}
void PutInt(std::string& out, double value, double scale) {
  PutLe32(out, static_cast<uint32_t>(static_cast<int32_t>(std::lround(value * scale))));
}
void PutName(std::string& out, std::string_view name, size_t size) {
  std::string field(name);
  field.resize(size, '\0');
  out += field;
}

// The numbers after the label ("L1 N:" -> "L1 N:<n> E:<e> U:<u>" or
// "L1 PAE: <values>"), as the board list writes them.
std::vector<double> Numbers(std::string_view line) {
  std::vector<double> values;
  std::string text(line.substr(line.find(':') + 1));
  for (char& ch : text) {
    if (ch == ':' || std::isalpha(static_cast<unsigned char>(ch))) ch = ' ';
  }
  std::istringstream in(text);
  for (double v = 0; in >> v;) values.push_back(v);
  return values;
}

struct ListBlock {
  uint32_t origin;              // 1 predefined, 2 user
  std::vector<std::string> lines;  // between BEGIN and END
};

// The blocks of a board list answer, with the lists' announced sizes.
std::vector<ListBlock> Blocks(const std::string& text, uint32_t announced[2]) {
  std::vector<ListBlock> blocks;
  std::istringstream in(text);
  uint32_t origin = 0;
  ListBlock* open = nullptr;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("PREDEFINED ") || line.starts_with("USER ")) {
      origin = line.starts_with("USER ") ? 2 : 1;
      announced[origin - 1] = static_cast<uint32_t>(std::stoul(line.substr(line.find('(') + 1)));
    } else if (line.starts_with("BEGIN ")) {
      open = &blocks.emplace_back(ListBlock{origin, {}});
    } else if (line.starts_with("END ")) {
      open = nullptr;
    } else if (open != nullptr) {
      open->lines.push_back(line);
    }
  }
  return blocks;
}

std::string Header(uint32_t boardCount, uint32_t userCount, const uint32_t announced[2]) {
  std::string out;
  // The version the tables were loaded for: the third field of the board's
  // RID reply.
  PutName(out, sim::BoardIdentity{}.version, 16);
  PutLe32(out, boardCount);
  PutLe32(out, userCount);
  PutLe32(out, announced[0]);
  PutLe32(out, announced[1]);
  return out;
}

// "ANTENNAS.RAW" as it must be after the simulator's list: a 32-byte header,
// then 212-byte records: name[32], origin, L1 offsets (1e-5 m), 19 L1 phase
// values (tenths), L2 offsets, 19 L2 phase values.
std::string ExpectedAntennaFile(uint32_t& records) {
  uint32_t announced[2] = {};
  const auto blocks = Blocks(sim::AntennaListText(), announced);
  std::string body;
  uint32_t counts[2] = {};
  for (const ListBlock& b : blocks) {
    ++counts[b.origin - 1];
    PutName(body, b.lines.at(0), 32);
    PutLe32(body, b.origin);
    for (size_t i = 1; i <= 4; ++i) {
      for (double v : Numbers(b.lines.at(i))) PutInt(body, v, i % 2 == 1 ? 100.0 : 10.0);
    }
  }
  records = counts[0] + counts[1];
  return Header(counts[0], counts[1], announced) + body;
}

// "RECEIVERS.RAW": a 32-byte header, then 164-byte records: origin,
// name[32], 16 L1 biases and 16 L2 biases (mm; the board sends 15, the
// predefined entries none).
std::string ExpectedReceiverFile(uint32_t& records) {
  uint32_t announced[2] = {};
  const auto blocks = Blocks(sim::ReceiverListText(), announced);
  std::string body;
  uint32_t counts[2] = {};
  for (const ListBlock& b : blocks) {
    ++counts[b.origin - 1];
    PutLe32(body, b.origin);
    std::string name = b.lines.at(0);
    name.pop_back();  // its ':'
    PutName(body, name, 32);
    for (size_t i = 1; i <= 2; ++i) {
      std::vector<double> biases = i < b.lines.size() ? Numbers(b.lines[i]) : std::vector<double>{};
      biases.resize(16, 0.0);
      for (double v : biases) PutInt(body, v, 1000.0);
    }
  }
  records = counts[0] + counts[1];
  return Header(counts[0], counts[1], announced) + body;
}

// Where a file's bytes first differ from the expected ones, for failure messages.
std::string Difference(const std::string& actual, const std::string& expected) {
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  const auto offset = static_cast<size_t>(a - actual.begin());
  std::ostringstream out;
  out << actual.size() << " bytes, expected " << expected.size() << "; first difference at byte " << offset;
  if (a != actual.end() && e != expected.end()) {
    out << ": " << static_cast<int>(static_cast<uint8_t>(*a)) << " for " << static_cast<int>(static_cast<uint8_t>(*e));
  }
  return out.str();
}

TEST_F(Tq5BoardControlTest, TablesHoldTheBoardsLists) {
  uint32_t antennas = 0;
  uint32_t receivers = 0;
  const std::string antennaFile = ExpectedAntennaFile(antennas);
  const std::string receiverFile = ExpectedReceiverFile(receivers);
  // The simulator's lists: both kinds of entry, sizes as the records say.
  ASSERT_EQ(antennaFile.size(), 32u + 212u * antennas);
  ASSERT_EQ(receiverFile.size(), 32u + 164u * receivers);
  ASSERT_GE(antennas, 2u);
  ASSERT_GE(receivers, 2u);

  StartAll();
  const auto holds = [](const std::string& expected) {
    return [&expected](const std::string& text) { return text == expected; };
  };
  EXPECT_TRUE(WaitForFile(ConfigFile("ANTENNAS.RAW"), holds(antennaFile)))
      << Difference(ReadFileText(ConfigFile("ANTENNAS.RAW")), antennaFile);
  EXPECT_TRUE(WaitForFile(ConfigFile("RECEIVERS.RAW"), holds(receiverFile)))
      << Difference(ReadFileText(ConfigFile("RECEIVERS.RAW")), receiverFile);
  const std::vector<std::string> received = sim::ReceivedLines(ReadFileText(TranscriptPath()));
  EXPECT_EQ(std::count(received.begin(), received.end(), "$PQRVQ,ANP"), 1);
  EXPECT_EQ(std::count(received.begin(), received.end(), "$PQRVQ,RCP"), 1);

  // The storage check (every 20 s) records the board's version in the registry.
  const std::string versionLine = "\"GNSSVersion\"=sz:\"" + std::string(sim::BoardIdentity{}.version) + "\"";
  EXPECT_TRUE(WaitForFileLine(root_ / "registry/registry.txt", versionLine, Match::kExact, Millis{20000}))
      << ReadFileText(root_ / "registry/registry.txt");
}

}  // namespace
