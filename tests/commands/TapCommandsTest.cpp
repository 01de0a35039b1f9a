// SPY and DSY: the letter sets of each model, the OFF forms, the queries, the
// loop refusal and the state of fresh streams.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CommandsFixture.h"
#include "commands/PortCommands.h"
#include "runtime/Trace.h"

namespace {

using commandstest::g_model;
using commandstest::kAck;
using commandstest::kNak;

using commandstest::Sentence;

// The shared fixture with a stream on every letter the taps name but A and G
// (the fixture's own).
class TapCommandsTest : public commandstest::CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    for (char letter : std::string("BCDEFHIJMPQSUW")) {
      ports_.push_back(std::make_unique<CGNSSPortStream>(letter, CGNSSStream::kPortBufferSize, 1));
      FakeTransport::OpenOn(*ports_.back());
    }
  }
  void TearDown() override {
    ports_.clear();
    CommandsTest::TearDown();
  }
  static CGNSSStream& Port(char letter) { return *GetStreamByPort(static_cast<uint8_t>(letter)); }
  std::vector<std::unique_ptr<CGNSSPortStream>> ports_;
};

// Every source and target letter of each model: only the model's sets are
// accepted (the taps are undone after each case).
TEST_F(TapCommandsTest, LetterSetsPerModel) {
  struct Model {
    uint32_t model;
    std::string chain;
    std::string spySources;
    std::string spyTargets;
  };
  const Model models[] = {
      {1, "ACDEG", "ACDEG", "ACDEGMU"},
      {2, "ABCDEFGHIJPQ", "ABCDEFGHIJPQW", "ABCDEFGHIJPQMU"},
      {3, "ABCEFGI", "ABCEFGI", "ABCEFGIMSU"},
  };
  const std::string all = "ABCDEFGHIJMPQSUW";
  for (const Model& m : models) {
    g_model = m.model;
    for (char from : all) {
      for (char to : all) {
        const std::string pair = std::string(1, from) + "," + to;
        const bool spy = m.spySources.find(from) != std::string::npos &&
                         m.spyTargets.find(to) != std::string::npos && from != to;
        const bool dsy = m.chain.find(from) != std::string::npos && m.chain.find(to) != std::string::npos;
        EXPECT_EQ(Run("$PQRVS,SPY," + pair), spy ? kAck : kNak) << "SPY " << pair << " model " << m.model;
        EXPECT_EQ(Run("$PQRVS,SPY,OFF"), kAck);
        EXPECT_EQ(Run("$PQRVS,DSY," + pair), dsy ? kAck : kNak) << "DSY " << pair << " model " << m.model;
        EXPECT_EQ(Run("$PQRVS,DSY,OFF"), kAck);
      }
    }
    for (char from : all) {
      EXPECT_EQ(Port(from).SpyTarget(), nullptr) << from;
      EXPECT_EQ(Port(from).TeeTarget(), nullptr) << from;
      EXPECT_TRUE(Port(from).DecodeEnabled()) << from;
    }
  }
}

TEST_F(TapCommandsTest, SpyAndChainSetTheLinksAndTheQueriesListThem) {
  g_model = 2;
  EXPECT_EQ(Run("$PQRVQ,SPY"), Sentence("PQRVR,SPY,OFF"));
  EXPECT_EQ(Run("$PQRVQ,DSY"), Sentence("PQRVR,DSY,OFF"));
  EXPECT_EQ(Run("$PQRVS,SPY,A,B,1"), kAck);
  EXPECT_EQ(Port('A').SpyTarget(), &Port('B'));
  EXPECT_EQ(Port('A').TeeTarget(), &Port('B'));
  EXPECT_TRUE(Port('A').DecodeEnabled());
  EXPECT_FALSE(Port('A').SpyRawMode());
  EXPECT_EQ(Run("$PQRVS,DSY,F,G"), kAck);
  EXPECT_EQ(Port('F').SpyTarget(), &Port('G'));
  EXPECT_FALSE(Port('F').DecodeEnabled());
  EXPECT_TRUE(Port('F').SpyRawMode());
  EXPECT_EQ(Port('F').TeeTarget(), nullptr);
  EXPECT_EQ(Run("$PQRVS,SPY,W,M,0"), kAck);
  // One line per tapped port, A to the last letter; the mode is the inverse
  // of the tap mode flag.
  EXPECT_EQ(Run("$PQRVQ,SPY"), Sentence("PQRVR,SPY,A,B,1") + Sentence("PQRVR,SPY,W,M,0"));
  EXPECT_EQ(Run("$PQRVQ,DSY"), Sentence("PQRVR,DSY,F,G,0"));
  // B spies on A: a spy of B onto A is refused with 33 (NAK), nothing changes.
  EXPECT_EQ(Run("$PQRVS,SPY,B,A"), kNak);
  EXPECT_EQ(Port('B').SpyTarget(), nullptr);
  EXPECT_EQ(Run("$PQRVS,DSY,G,F"), kAck);  // the two-way chain is allowed
  EXPECT_EQ(Run("$PQRVS,SPY,G,F"), kNak);  // F is chained to G
  // The mode field: 0 or 1 only.
  for (const char* line : {"$PQRVS,DSY,A,B,2", "$PQRVS,SPY,C,D,2", "$PQRVS,SPY,C,D,X", "$PQRVS,DSY,A,B,1,1"}) {
    EXPECT_EQ(Run(line), kNak) << line;
  }
  // DSY's own OFF leaves a spy alone; SPY's ends a chain too.
  EXPECT_EQ(Run("$PQRVS,DSY,A,OFF"), kAck);
  EXPECT_EQ(Port('A').SpyTarget(), &Port('B'));
  EXPECT_EQ(Run("$PQRVS,SPY,F,OFF"), kAck);
  EXPECT_EQ(Port('F').SpyTarget(), nullptr);
  EXPECT_TRUE(Port('F').DecodeEnabled());
  EXPECT_EQ(Run("$PQRVQ,DSY"), Sentence("PQRVR,DSY,G,F,0"));
  EXPECT_EQ(Run("$PQRVS,DSY,OFF"), kAck);
  EXPECT_EQ(Run("$PQRVQ,DSY"), Sentence("PQRVR,DSY,OFF"));
  EXPECT_EQ(Run("$PQRVQ,SPY"), Sentence("PQRVR,SPY,A,B,1") + Sentence("PQRVR,SPY,W,M,0"));
  EXPECT_EQ(Run("$PQRVS,SPY,OFF"), kAck);
  EXPECT_EQ(Run("$PQRVQ,SPY"), Sentence("PQRVR,SPY,OFF"));
  EXPECT_EQ(Port('A').TeeTarget(), nullptr);
  // A chain of a port to itself is allowed, a spy is not.
  EXPECT_EQ(Run("$PQRVS,DSY,B,B"), kAck);
  EXPECT_EQ(Run("$PQRVS,SPY,B,B"), kNak);
  EXPECT_EQ(Run("$PQRVS,DSY,Z,OFF"), kNak);
  EXPECT_EQ(Run("$PQRVS,SPY,W,OFF"), kAck);
  EXPECT_EQ(Run("$PQRVR,SPY,A,B"), "");  // a reply: nothing done, no answer
}

// Nothing is stored: fresh streams (a restart) are idle and both queries
// answer OFF.
TEST_F(TapCommandsTest, FreshStreamsAreIdle) {
  EXPECT_EQ(Run("$PQRVS,SPY,A,B"), kAck);
  ports_.clear();
  portA_.reset();
  portA_ = std::make_unique<CGNSSPortStream>('A', CGNSSStream::kPortBufferSize, 1);
  FakeTransport::OpenOn(*portA_);
  EXPECT_EQ(Run("$PQRVQ,SPY"), Sentence("PQRVR,SPY,OFF"));
  EXPECT_EQ(Run("$PQRVQ,DSY"), Sentence("PQRVR,DSY,OFF"));
}

}  // namespace
