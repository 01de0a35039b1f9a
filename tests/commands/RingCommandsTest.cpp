// RFT, RFM and RFB through the command interpreter: one table of sentences,
// answers and store contents per model; the D-file requests of RFT; and the
// RFB query, which the recording transport of the current memory answers on
// the asking port.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "CommandsFixture.h"
#include "commands/RecordCommands.h"
#include "commands/RingCommands.h"
#include "config/ConfigKeys.h"
#include "record/MassStorage.h"
#include "record/MassStorageIO.h"
#include "record/RingFiles.h"

namespace {

using commandstest::CommandsTest;
using commandstest::Sentence;
using commandstest::g_model;
using commandstest::kAck;
using commandstest::kNak;

class RingCommandsTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    RegisterRecordCommands();  // DRD
    RegisterRingCommands();
  }
};

struct Row {
  uint32_t model;
  const char* setup;  // sent first, its answer not checked ("" none)
  const char* line;
  std::string answer;
  char ring;          // group 68 state afterwards
  uint32_t minutes;   // group 68 duration afterwards
  char ringMemory;    // group 46 afterwards
  uint32_t fileType;  // group 81 afterwards
};

TEST_F(RingCommandsTest, SentencesAnswersAndStoreAsATable) {
  const Row rows[] = {
      // RFT: 0 or 1, exactly one field; not on model 3, set or query.
      {1, "", "$PQRVS,RFT,1", kAck, 'N', 5, 'N', 1},
      {2, "$PQRVS,RFT,1", "$PQRVQ,RFT", Sentence("PQRVR,RFT,1"), 'N', 5, 'N', 1},
      {2, "", "$PQRVQ,RFT,1", kNak, 'N', 5, 'N', 0},
      {2, "", "$PQRVS,RFT,2", kNak, 'N', 5, 'N', 0},
      {2, "", "$PQRVS,RFT,1,1", kNak, 'N', 5, 'N', 0},
      {2, "", "$PQRVS,RFT", kNak, 'N', 5, 'N', 0},
      {3, "", "$PQRVS,RFT,1", kNak, 'N', 5, 'N', 0},
      {3, "", "$PQRVQ,RFT", kNak, 'N', 5, 'N', 0},
      // RFM: 'Y' or 'N', exactly one field; the query ignores fields.
      {3, "", "$PQRVS,RFM,Y", kAck, 'N', 5, 'Y', 0},
      {1, "", "$PQRVS,RFM,X", kNak, 'N', 5, 'N', 0},
      {1, "", "$PQRVS,RFM,Y,Y", kNak, 'N', 5, 'N', 0},
      {3, "$PQRVS,RFM,Y", "$PQRVQ,RFM,1", Sentence("PQRVR,RFM,Y"), 'N', 5, 'Y', 0},
      // RFB set: the state, or the state and 1..120 minutes; not on model 3.
      {1, "", "$PQRVS,RFB,Y,10", kAck, 'Y', 10, 'N', 0},
      {2, "", "$PQRVS,RFB,Y", kAck, 'Y', 5, 'N', 0},
      {2, "$PQRVS,RFB,Y,10", "$PQRVS,RFB,N", kAck, 'N', 10, 'N', 0},
      {3, "", "$PQRVS,RFB,Y,10", kNak, 'N', 5, 'N', 0},
      {1, "", "$PQRVS,RFB,Y,121", kNak, 'N', 5, 'N', 0},
      {1, "", "$PQRVS,RFB,Y,0", kNak, 'N', 5, 'N', 0},
      {1, "", "$PQRVS,RFB,X,10", kNak, 'N', 5, 'N', 0},  // nothing half stored
      {1, "", "$PQRVS,RFB,Y,10,1", kNak, 'N', 5, 'N', 0},
      {1, "", "$PQRVS,RFB", kNak, 'N', 5, 'N', 0},
      // A ring and a limited recording duration exclude each other.
      {1, "$PQRVS,DRD,15", "$PQRVS,RFB,Y,10", kNak, 'N', 5, 'N', 0},
      {1, "$PQRVS,DRD,15", "$PQRVS,RFB,N,10", kAck, 'N', 10, 'N', 0},
      {1, "$PQRVS,RFB,Y,10", "$PQRVS,DRD,15", kNak, 'Y', 10, 'N', 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.setup) + " / " + row.line);
    g_model = row.model;
    ASSERT_EQ(cfg::Set(cfg::ring_file::state, 'N'), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::ring_file::duration, 5), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::ring_file_memory::state, 'N'), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::record_file_type::type, 0), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::DRDuration::duration, 0), CGNSSStatusOk);
    if (row.setup[0] != '\0') Run(row.setup);
    EXPECT_EQ(Run(row.line), row.answer);
    EXPECT_EQ(cfg::Get(cfg::ring_file::state), row.ring);
    EXPECT_EQ(cfg::Get(cfg::ring_file::duration), row.minutes);
    EXPECT_EQ(cfg::Get(cfg::ring_file_memory::state), row.ringMemory);
    EXPECT_EQ(cfg::Get(cfg::record_file_type::type), row.fileType);
  }
}

// RFT switches the D file of each recording stream there is among M, U and R.
TEST_F(RingCommandsTest, RecordFileTypeAsksTheRecordingStreamsForTheDFile) {
  g_model = 1;
  CGNSSPortStream internal('M', CGNSSStream::kPortBufferSize, 1);
  CGNSSPortStream usb('U', CGNSSStream::kPortBufferSize, 1);
  FakeTransport::OpenOn(internal);
  FakeTransport::OpenOn(usb);
  FakeTransport::TakeControls('M');
  FakeTransport::TakeControls('U');
  ASSERT_EQ(Run("$PQRVS,RFT,1"), kAck);
  EXPECT_EQ(FakeTransport::TakeControls('M'), std::vector<uint32_t>{110});
  EXPECT_EQ(FakeTransport::TakeControls('U'), std::vector<uint32_t>{110});
  ASSERT_EQ(Run("$PQRVS,RFT,0"), kAck);
  EXPECT_EQ(FakeTransport::TakeControls('M'), std::vector<uint32_t>{111});
  EXPECT_EQ(FakeTransport::TakeControls('U'), std::vector<uint32_t>{111});
  ASSERT_EQ(Run("$PQRVS,RFT,2"), kNak);
  EXPECT_TRUE(FakeTransport::TakeControls('M').empty());
}

// The RFB query: port M's transport answers on port A with the ring's
// letter, duration and, while a "*.current" file is there, the ring files'
// size in KiB. Without the current memory's stream the query is refused.
TEST_F(RingCommandsTest, TheRingStatusQueryIsAnsweredByTheRecordingTransport) {
  g_model = 1;
  RegisterMassStorageTransport();
  CGNSSPortStream internal('M', CGNSSStream::kPortBufferSize, 1);
  ASSERT_EQ(internal.Open(MassStoragePortSettings('M')), CGNSSStatusOk);
  auto* io = dynamic_cast<CGNSSStreamIOMassStorage*>(internal.Transport().get());
  ASSERT_NE(io, nullptr);
  ASSERT_EQ(io->Volume()->CreateDirectory(), CGNSSStatusOk);
  ASSERT_EQ(Run("$PQRVS,RFB,Y,10"), kAck);
  // The transport's file thread answers, on its own time: the answer may
  // come before the command's handling has returned, or after.
  const auto transportAnswer = [this](const std::string& query) {
    std::string answer = Run(query);
    if (answer.empty() && FakeTransport::WaitWritten('A', "\r\n")) answer = FakeTransport::Take('A');
    return answer;
  };

  EXPECT_EQ(transportAnswer("$PQRVQ,RFB"), "$PQRVR,RFB,Y,10*75\r\n");

  const std::string folder = m_root + "/Storage Disk/GNSS Raw Data/";
  std::ofstream(folder + "GRing.current", std::ios::binary) << std::string(2000, 'c');
  std::ofstream(folder + "GRing.last", std::ios::binary) << std::string(3000, 'l');
  std::ofstream(folder + "DRing.last", std::ios::binary) << std::string(1200, 'd');
  std::ofstream(folder + "G____A24.123", std::ios::binary) << std::string(9000, 'g');
  EXPECT_EQ(transportAnswer("$PQRVQ,RFB,1,2"), "$PQRVR,RFB,Y,10,6*6F\r\n");  // fields ignored

  ASSERT_EQ(Run("$PQRVS,MEM,2"), kAck);  // port U: no stream
  EXPECT_EQ(Run("$PQRVQ,RFB"), kNak);
  internal.Close();
}

}  // namespace
