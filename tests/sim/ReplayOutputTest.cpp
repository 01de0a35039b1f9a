// The board simulator's raw outputs: the RAW commands that switch them, when
// an epoch's MPC messages and the navigation sentences go out, and their
// framing by port G's framer.
#include "sim/replay/BoardReplay.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IO/src/StreamFramer.h"
#include "tests/sim/SimTestData.h"

namespace sim {
namespace {

// The board's binary messages by name, with their whole length.
const std::map<std::string, std::size_t> kLengths = {
    {"MPC", kMpcMessageLength}, {"SNV", kSnvLength}, {"SNG", kSngLength}, {"SNW", kSnwLength},
    {"SAL", kSalLength},        {"SAG", kSagLength}, {"SAW", kSawLength}, {"ION", kIonLength}};

struct Message {
  std::string name;
  std::string bytes;
};

// Cuts the output into messages by their headers and lengths.
std::vector<Message> SplitMessages(const std::string& out) {
  std::vector<Message> messages;
  for (std::size_t at = 0; at < out.size();) {
    const std::string name = out.substr(at + 7, 3);
    const auto length = kLengths.find(name);
    if (out.compare(at, 7, "$PQRVR,") != 0 || length == kLengths.end() || at + length->second > out.size()) {
      ADD_FAILURE() << "no message at byte " << at;
      break;
    }
    messages.push_back({name, out.substr(at, length->second)});
    at += length->second;
  }
  return messages;
}

std::map<std::string, int> Count(const std::vector<Message>& messages) {
  std::map<std::string, int> n;
  for (const Message& m : messages) ++n[m.name];
  return n;
}

class ReplayOutputTest : public ::testing::Test {
 protected:
  // `seconds` after the file's first epoch, on the file's own time line.
  static CGNSSTime At(double seconds) {
    const CGNSSTime first = test::RealScenario().FileEpoch(0).fileTime;
    return ToServiceTime(GpsTime{first.m_week, first.m_seconds}.Plus(seconds));
  }
  // Produces at `from`, `from + step`, ... below `to`; returns the output.
  std::string Run(double from, double to, double step) {
    std::string out;
    for (double t = from; t < to - 1e-9; t += step) replay.Produce(At(t), out);
    return out;
  }
  void Command(const char* sentence) { ASSERT_EQ(replay.Command(sentence), ReplayCommandResult::kApplied) << sentence; }

  const Scenario& scenario = test::RealScenario();
  BoardReplay replay{test::RealScenario()};
};

TEST_F(ReplayOutputTest, Commands) {
  struct Case {
    const char* sentence;
    ReplayCommandResult result;
  };
  const Case cases[] = {
      {"$PQRVS,RAW,MPC,A,ON,0.05", ReplayCommandResult::kApplied},
      {"$PQRVS,RAW,MPC,A,ON", ReplayCommandResult::kApplied},
      {"$PQRVS,RAW,SNV,A,ON*1F", ReplayCommandResult::kApplied},
      {"$PQRVS,RAW,ION,A,ON,30.000", ReplayCommandResult::kApplied},
      {"$PQRVS,RAW,SAG,A,OFF", ReplayCommandResult::kApplied},
      {"$PQRVS,OUT,ALL,A,OFF", ReplayCommandResult::kApplied},
      {"$PQRVS,RAW,MPC,B,ON,1.0", ReplayCommandResult::kRefused},
      {"$PQRVS,RAW,MPC,A,YES", ReplayCommandResult::kRefused},
      {"$PQRVS,RAW,MPC,A,ON,0", ReplayCommandResult::kRefused},
      {"$PQRVS,RAW,MPC,A,ON,1000", ReplayCommandResult::kRefused},
      {"$PQRVS,RAW,MPC,A,ON,-1", ReplayCommandResult::kRefused},
      {"$PQRVS,RAW,SNV,A,ON,1x", ReplayCommandResult::kRefused},
      {"$PQRVS,RAW,SNV,A", ReplayCommandResult::kRefused},
      {"$PQRVS,RAW,SNV,A,ON,1,2", ReplayCommandResult::kRefused},
      {"$PQRVS,RAW,SNV,A,ON,1,2,3,4,5,6", ReplayCommandResult::kRefused},
      {"$PQRVS,OUT,ALL,B,OFF", ReplayCommandResult::kRefused},
      {"$PQRVS,RAW,DPC,A,ON,1.0", ReplayCommandResult::kNotReplay},
      {"$PQRVS,RAW,SBD,A,ON", ReplayCommandResult::kNotReplay},
      {"$PQRVS,KLP,PVT,A,ON,0.1,&COO", ReplayCommandResult::kNotReplay},
      {"$PQRVQ,RAW", ReplayCommandResult::kNotReplay},
      {"$PQRVS", ReplayCommandResult::kNotReplay},
  };
  for (const Case& c : cases) EXPECT_EQ(replay.Command(c.sentence), c.result) << c.sentence;
  // Refused commands left nothing on; the last applied one was OUT,ALL.
  EXPECT_FALSE(replay.AnyOutputOn());
}

TEST_F(ReplayOutputTest, MeasurementsOncePerEpochAtTheirPeriod) {
  EXPECT_TRUE(Run(0, 3, 0.25).empty());  // nothing before a command

  Command("$PQRVS,RAW,MPC,A,ON,0.1");
  // Called four times a second: each of the 4 epochs goes out once, whole,
  // its remaining counts running down to 0.
  std::vector<Message> messages = SplitMessages(Run(0, 4, 0.25));
  std::size_t at = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int n = scenario.FileEpoch(i).satelliteCount;
    for (int k = 0; k < n; ++k, ++at) {
      ASSERT_LT(at, messages.size());
      EXPECT_EQ(static_cast<uint8_t>(messages[at].bytes[13]), n - 1 - k) << "epoch " << i;
    }
  }
  EXPECT_EQ(at, messages.size());

  // Every 2 s: the epochs of even seconds (the file starts on one); the GPS
  // time tags tell them.
  Command("$PQRVS,RAW,MPC,A,ON,2");
  messages = SplitMessages(Run(10, 16, 1.0));
  std::vector<uint32_t> tags;
  for (const Message& m : messages) {
    if (static_cast<uint8_t>(m.bytes[14]) > 32) continue;
    const uint32_t tag = (uint32_t{static_cast<uint8_t>(m.bytes[11])} << 8) | static_cast<uint8_t>(m.bytes[12]);
    if (tags.empty() || tags.back() != tag) tags.push_back(tag);
  }
  const uint32_t first = (static_cast<uint32_t>(At(10).m_seconds) % 1800) * 20;
  EXPECT_EQ(tags, (std::vector<uint32_t>{first, first + 40, first + 80}));

  Command("$PQRVS,RAW,MPC,A,OFF");
  EXPECT_TRUE(Run(20, 25, 1.0).empty());
  // Where the caller waits until the next epoch.
  EXPECT_NEAR(replay.SecondsToNextEpoch(At(30.25)), 0.75, 1e-6);
}

// On change: every current record at the first epoch, then a record again
// when it changes: the SBAS records with their reference-time grids (120 s,
// 300 s), ION with its 4096 s grid, the others when the loop starts over (the
// orbits move on). Commanded again: every record at the next epoch. Periodic:
// every record each period.
TEST_F(ReplayOutputTest, NavigationOnChangeAndPeriodic) {
  struct Case {
    const char* name;
    int records;     // satellites with data at the file's time (ION: 1)
    int restOfPass;  // sent again during the pass (23:07:00 to 23:10:05)
    int nextPass;    // sent again at the start of the next pass (23:10:06)
  };
  // G25 is unhealthy: no ephemeris, but in the almanac.
  const Case cases[] = {{"SNV", 14, 0, 14}, {"SAL", 15, 0, 15}, {"SNG", 6, 0, 6}, {"SAG", 6, 0, 6},
                        {"SNW", 1, 2, 0},   {"SAW", 1, 1, 0},   {"ION", 1, 0, 0}};
  const double loop = scenario.LoopLength();
  const auto sent = [&](const char* name, double from, double to) {
    const std::map<std::string, int> n = Count(SplitMessages(Run(from, to, 1)));
    EXPECT_LE(n.size(), 1u);
    return n.contains(name) ? n.at(name) : 0;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    replay.Reset();
    const std::string on = std::string("$PQRVS,RAW,") + c.name + ",A,ON";
    Command(on.c_str());
    EXPECT_EQ(sent(c.name, 0, 1), c.records);
    EXPECT_EQ(sent(c.name, 1, loop), c.restOfPass);
    EXPECT_EQ(sent(c.name, loop, loop + 3), c.nextPass);
    Command(on.c_str());
    EXPECT_EQ(sent(c.name, loop + 3, loop + 4), c.records) << "commanded again";
    Command((on + ",5.000").c_str());
    EXPECT_EQ(sent(c.name, 20, 30), 2 * c.records) << "every 5 s";
  }
}

TEST_F(ReplayOutputTest, AllOffStopsEveryOutput) {
  for (const char* name : {"MPC", "SNV", "SNG", "SNW", "SAL", "SAG", "SAW", "ION"}) {
    Command((std::string("$PQRVS,RAW,") + name + ",A,ON,1").c_str());
  }
  EXPECT_EQ(Count(SplitMessages(Run(0, 1, 1))).size(), 8u);
  Command("$PQRVS,OUT,ALL,A,OFF");
  EXPECT_TRUE(Run(1, 10, 1).empty());
}

// Everything the replay sends frames on port G as board messages of their
// own length, whatever the pieces the line delivers.
TEST_F(ReplayOutputTest, FramedAsBoardMessagesOnPortG) {
  Command("$PQRVS,RAW,MPC,A,ON,1.0");
  for (const char* name : {"SNV", "SNG", "SNW", "SAL", "SAG", "SAW", "ION"}) {
    Command((std::string("$PQRVS,RAW,") + name + ",A,ON").c_str());
  }
  const std::string out = Run(0, 3, 1);
  const std::vector<Message> sent = SplitMessages(out);
  ASSERT_EQ(Count(sent).size(), 8u);

  for (std::size_t piece : {1u, 7u, 108u, 4000u}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    CGNSSStreamFramer framer('G', 4096);
    auto msg = std::make_unique<DecodedMessage>();
    std::size_t next = 0;
    for (std::size_t at = 0; at < out.size(); at += piece) {
      const std::string part = out.substr(at, piece);
      ASSERT_EQ(framer.Feed(reinterpret_cast<const uint8_t*>(part.data()), static_cast<uint32_t>(part.size())),
                part.size());
      for (;;) {
        msg->length = kDecodedPayloadSize;
        const MessageKind kind = framer.GetMessage(*msg);
        if (kind == MessageKind::None || kind == MessageKind::Incomplete || kind == MessageKind::IncompleteLine) break;
        ASSERT_LT(next, sent.size());
        EXPECT_EQ(kind, MessageKind::Board) << sent[next].name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(msg->payload), msg->length), sent[next].bytes)
            << sent[next].name;
        ++next;
      }
    }
    EXPECT_EQ(next, sent.size());
    EXPECT_EQ(framer.HeldBytes(), 0u);
  }
}

}  // namespace
}  // namespace sim
