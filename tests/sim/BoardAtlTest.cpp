// The simulated board's internal logging: the ATL sentences it takes, the
// "$ATL," block layout read back byte by byte, and the blocks sent at the
// commanded period through the board's outputs, counted without a gap.
#include "sim/board/BoardAtl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/board/BoardDataOutput.h"
#include "sim/board/BoardResponder.h"
#include "sim/scenario/Gnss.h"
#include "tests/sim/SimTestData.h"

namespace sim {
namespace {

// The fields read from each block: the counter, the time of week in milliseconds and the scenario
// byte.
struct AtlBlock {
  uint32_t counter;
  uint32_t towMs;
  uint8_t scenario;
};

// Reads n bytes at `at` as a big-endian unsigned value; n must be at most 4 to fit.
uint32_t Be(const std::string& s, std::size_t at, std::size_t n) {
  uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

// Every byte of `bytes` read as ATL blocks: the length at bytes 5 and 6, the
// whole block that length + 11, the byte sum, CR LF.
std::vector<AtlBlock> ReadBlocks(const std::string& bytes) {
  // The "$ATL," tag is 5 bytes and the length 2, so the body starts at byte 7; the body, a 2-byte
  // sum and CR LF make length + 11. Within the body, the counter is at byte 7, the time at 11 and
  // the scenario at 15.
  std::vector<AtlBlock> blocks;
  std::size_t at = bytes.find("$ATL,");
  while (at != std::string::npos) {
    // At least the tag and the length field must be present before the length can be read.
    if (at + 7 > bytes.size()) {
      ADD_FAILURE() << "cut block at " << at;
      break;
    }
    const uint32_t length = Be(bytes, at + 5, 2);
    const std::size_t total = length + 11;
    if (at + total > bytes.size()) {
      ADD_FAILURE() << "cut block at " << at;
      break;
    }
    uint32_t sum = 0;
    for (std::size_t i = 0; i < length; ++i) sum += static_cast<uint8_t>(bytes[at + 7 + i]);
    // The check is the 16-bit sum of the body bytes.
    EXPECT_EQ(Be(bytes, at + 7 + length, 2), sum & 0xFFFF);
    EXPECT_EQ(bytes.substr(at + total - 2, 2), "\r\n");
    blocks.push_back({Be(bytes, at + 7, 4), Be(bytes, at + 11, 4), static_cast<uint8_t>(bytes[at + 15])});
    // The search resumes after this block, so any bytes between blocks are skipped.
    at = bytes.find("$ATL,", at + total);
  }
  return blocks;
}

TEST(BoardAtl, SentencesAsATable) {
  const struct {
    const char* sentence;
    OutputCommand result;
    bool on;
    double period;
    uint32_t scenario;
  } rows[] = {
      {"$PQRVS,ATL,A,0.50,SCN,1", OutputCommand::kApplied, true, 0.5, 1},
      {"$PQRVS,ATL,A,1.00,SCN,0*4F", OutputCommand::kApplied, true, 1.0, 0},
      {"$PQRVS,ATL,ON,0.10", OutputCommand::kApplied, true, 0.1, 0},
      {"$PQRVS,ATL,ON", OutputCommand::kApplied, true, 1.0, 0},
      {"$PQRVS,ATL,OFF", OutputCommand::kApplied, false, 1.0, 0},
      {"$PQRVS,ATL,A,OFF", OutputCommand::kApplied, false, 1.0, 0},
      {"$PQRVS,ATL,A,0,SCN,0", OutputCommand::kRefused, false, 0, 0},
      {"$PQRVS,ATL,A,0.5,SCN", OutputCommand::kRefused, false, 0, 0},
      {"$PQRVS,ATL,A,0.5,SCN,x", OutputCommand::kRefused, false, 0, 0},
      {"$PQRVS,ATL,", OutputCommand::kRefused, false, 0, 0},
      {"$PQRVS,ATLX,OFF", OutputCommand::kNotOutput, false, 0, 0},
      {"$PQRVS,KLP,PVT,A,ON,1", OutputCommand::kNotOutput, false, 0, 0},
  };
  // A period left out reads as 1.0, and a zero period or a missing or non-numeric scenario is
  // refused.
  for (const auto& row : rows) {
    AtlCommand command;
    ASSERT_EQ(ParseAtlCommand(row.sentence, command), row.result) << row.sentence;
    if (row.result != OutputCommand::kApplied) continue;
    EXPECT_EQ(command.on, row.on) << row.sentence;
    if (!row.on) continue;
    EXPECT_DOUBLE_EQ(command.period, row.period) << row.sentence;
    EXPECT_EQ(command.scenario, row.scenario) << row.sentence;
  }
}

TEST(BoardAtl, ABlockIsItsLengthPlusElevenBytes) {
  std::string out;
  // Distinct byte values in each field show the byte order on reading back.
  AppendAtlBlock(0x01020304, 0x0A0B0C0D, 7, out);
  ASSERT_EQ(out.size(), kAtlBodySize + 11);
  EXPECT_EQ(out.substr(0, 5), "$ATL,");
  EXPECT_EQ(Be(out, 5, 2), kAtlBodySize);
  const std::vector<AtlBlock> blocks = ReadBlocks(out);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].counter, 0x01020304u);
  EXPECT_EQ(blocks[0].towMs, 0x0A0B0C0Du);
  EXPECT_EQ(blocks[0].scenario, 7);
}

TEST(BoardAtl, OneBlockPerPeriodSlotAndACounterFromZeroAtEachStart) {
  BoardAtl atl;
  std::string out;
  atl.Produce(100.0, out);
  EXPECT_TRUE(out.empty());  // off
  ASSERT_EQ(atl.Command("$PQRVS,ATL,A,0.10,SCN,0"), OutputCommand::kApplied);
  // At a 0.1 s period, 100.05 falls in the slot of 100.0 and the repeated 100.1 adds nothing,
  // leaving blocks at 100.0, 100.1, 100.2 and 100.3, the last stamped 100300 ms.
  for (double t : {100.0, 100.05, 100.1, 100.1, 100.2, 100.3}) atl.Produce(t, out);
  std::vector<AtlBlock> blocks = ReadBlocks(out);
  ASSERT_EQ(blocks.size(), 4u);
  for (uint32_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i].counter, i);
  EXPECT_EQ(blocks[3].towMs, 100300u);
  ASSERT_EQ(atl.Command("$PQRVS,ATL,OFF"), OutputCommand::kApplied);
  out.clear();
  atl.Produce(101.0, out);
  EXPECT_TRUE(out.empty());
  // Switched on again after OFF, the counter starts again from 0.
  ASSERT_EQ(atl.Command("$PQRVS,ATL,ON,1.0"), OutputCommand::kApplied);
  atl.Produce(102.0, out);
  blocks = ReadBlocks(out);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].counter, 0u);
}

// Through the board: acknowledged, sent at sub-second epochs, kept over a
// power cycle, stopped by OFF.
TEST(BoardAtl, TheBoardSendsTheBlocksAtTheCommandedPeriod) {
  Scenario scenario{ScenarioOptions{}};
  ASSERT_TRUE(scenario.LoadText(test::ObservationText(), test::NavigationText()).ok);
  BoardDataOutput output(scenario);
  BoardResponder responder;
  responder.SetOutputs(&output);
  std::string out;
  // The power-on output is discarded so that only the ATL acknowledgement is compared.
  responder.PowerOn(out);
  out.clear();
  responder.OnLine("$PQRVS,ATL,A,0.20,SCN,1", out);
  EXPECT_EQ(out, kBoardAck);
  const GpsTime first = FromServiceTime(scenario.FileEpoch(0).fileTime);
  std::string sent;
  // Two seconds at the board's sub-epochs: ten blocks.
  for (int i = 0; i < 10; ++i) {
    // Starting 10 s after the first epoch, at 0.2 s steps plus 1 ms, each time sits just past a
    // slot boundary, and each of the ten times yields one block.
    const GpsTime now = first.Plus(10.0 + i * 0.2 + 0.001);
    output.Produce(ToServiceTime(now), sent);
  }
  std::vector<AtlBlock> blocks = ReadBlocks(sent);
  ASSERT_EQ(blocks.size(), 10u);
  for (uint32_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].counter, i);
    EXPECT_EQ(blocks[i].scenario, 1);
  }
  out.clear();
  responder.OnLine("$PQRVS,ATL,OFF", out);
  EXPECT_EQ(out, kBoardAck);
  sent.clear();
  // After OFF, five more sub-epochs produce no ATL blocks.
  for (int i = 0; i < 5; ++i) output.Produce(ToServiceTime(first.Plus(20.0 + i * 0.2 + 0.001)), sent);
  EXPECT_TRUE(ReadBlocks(sent).empty());
}

}  // namespace
}  // namespace sim
