// The output sentence classes: list, framing and the epoch-age tests.
#include "output/OutputMessage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// A sentence with one field: the station number of the site position it read.
class CTestSentence : public CStandardSentence {
 public:
  // The base is given kind kOutGga and the word "TST", and the tests expect the header "$GPTST".
  CTestSentence() : CStandardSentence(kOutGga, "TST") {}
  // Build writes a comma and the station number of the epoch it read, then closes the sentence
  // with EndSentence. Either append failing returns kNmeaBufferFull before the sentence is closed.
  uint32_t Build(CNmeaOutputContext& context) override {
    CNmeaBuffer& buffer = context.m_buffer;
    if (NmeaBufferAppendChar(buffer, ',') != 0) return kNmeaBufferFull;
    if (NmeaBufferAppendNumber(buffer, context.m_epoch.site.m_stationNumber, 0, 0, false) != 0) {
      return kNmeaBufferFull;
    }
    return EndSentence(context);
  }
};

class OutputMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = std::make_unique<CGNSSEpochStore>();
    context = std::make_unique<CNmeaOutputContext>();
    // The context finds its epochs through m_store, so this must be set before any Emit.
    context->m_store = store.get();
  }

  // One PVT epoch at `seconds`, its site position marked with `station`.
  void AddEpoch(double seconds, uint16_t station) {
    // The PVT and site rings are both opened before either commits, so each PVT epoch pairs with
    // the site record holding its station number.
    CGNSSPvtEpoch& pvt = store->m_pvt.BeginWrite();
    CGNSSSiteRecord& site = store->m_site.BeginWrite();
    pvt.m_time = CGNSSTime(2400, seconds);
    site.m_stationNumber = station;
    store->m_pvt.Commit();
    store->m_site.Commit();
  }

  std::string Emitted(COutputMessage& sentence, uint32_t* status = nullptr) {
    // Each call starts from an empty buffer. A null from GetOutput, when nothing was sent, becomes
    // an empty string.
    NmeaBufferReset(context->m_buffer);
    const uint32_t result = sentence.Emit(*context);
    if (status != nullptr) *status = result;
    const char* text = sentence.GetOutput(*context);
    return text != nullptr ? std::string(text) : std::string();
  }

  std::unique_ptr<CGNSSEpochStore> store;
  std::unique_ptr<CNmeaOutputContext> context;
};

TEST_F(OutputMessageTest, ListHoldsOneObjectPerKindInKindOrder) {
  COutputMessageList list;
  // The standard creator fills the kinds below kStandardKinds and the proprietary one fills the
  // rest, so index and kind match.
  CreateStandardNmeaSentences(list);
  CreateProprietaryNmeaSentences(list);
  ASSERT_EQ(list.Count(), kOutputKinds);
  for (uint32_t kind = 0; kind < kOutputKinds; ++kind) {
    ASSERT_NE(list.At(kind), nullptr);
    EXPECT_EQ(list.At(kind)->Kind(), kind);
    EXPECT_EQ(list.At(kind)->ClassKind(), kind < kStandardKinds ? COutputMessage::kStandard : COutputMessage::kProprietary);
  }
  const auto* gga = dynamic_cast<const CNmeaSentence*>(list.At(kOutGga));
  const auto* pos = dynamic_cast<const CNmeaSentence*>(list.At(kOutPos));
  const auto* lt2 = dynamic_cast<const CNmeaSentence*>(list.At(kOutLt2));
  ASSERT_TRUE(gga != nullptr && pos != nullptr && lt2 != nullptr);
  EXPECT_STREQ(gga->Header(), "$GPGGA");
  EXPECT_STREQ(pos->Header(), "$PQRVR,POS");
  EXPECT_STREQ(lt2->Header(), "$PQRVR,LTN");
  // DeleteAll empties the list, leaving Count at zero.
  list.DeleteAll();
  EXPECT_EQ(list.Count(), 0u);
}

TEST_F(OutputMessageTest, NullEntryKeepsTheFollowingIndexes) {
  COutputMessageList list;
  // Add returns 0 on success. A null entry still takes an index, so the next object lands at index
  // 1.
  ASSERT_EQ(list.Add(nullptr), 0u);
  ASSERT_EQ(list.Add(std::make_unique<CTestSentence>()), 0u);
  EXPECT_EQ(list.At(0), nullptr);
  ASSERT_NE(list.At(1), nullptr);
  // Null entries fill every slot up to kMaxObjects, so the next Add is refused with kFull.
  for (uint32_t i = 2; i < COutputMessageList::kMaxObjects; ++i) ASSERT_EQ(list.Add(nullptr), 0u);
  EXPECT_EQ(list.Add(std::make_unique<CTestSentence>()), COutputMessageList::kFull);
}

TEST_F(OutputMessageTest, ScheduledOutputReadsTheEpochOfItsTimeAmongTheThreeNewest) {
  // This gives times 101 to 104 with stations 1 to 4. A scheduled time finds 104, 103 and 102.
  // Time 101, the fourth-newest, and time 105, never stored, both give kOutputEpochGone and no
  // text.
  for (uint16_t i = 1; i <= 4; ++i) AddEpoch(100.0 + i, i);  // station i at 100 + i
  CTestSentence sentence;
  const struct {
    double time;
    const char* expected;  // "" when the epoch is gone
  } cases[] = {
      {104.0, "$GPTST,4*"}, {103.0, "$GPTST,3*"}, {102.0, "$GPTST,2*"},
      {101.0, ""},  // the oldest of the four is never used
      {105.0, ""},
  };
  for (const auto& c : cases) {
    context->m_state = kOutputScheduled;
    context->m_epochTime = c.time;
    uint32_t status = 0;
    const std::string text = Emitted(sentence, &status);
    if (c.expected[0] == '\0') {
      EXPECT_EQ(status, kOutputEpochGone) << c.time;
      EXPECT_EQ(text, "");
    } else {
      EXPECT_EQ(status, 0u);
      // Only the text through '*' is compared, plus the closing CRLF.
      EXPECT_EQ(text.substr(0, text.find('*') + 1), c.expected);
      EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    }
  }
  // On demand, the newest epoch whatever the time.
  context->m_state = kOutputOnDemand;
  // In kOutputOnDemand the time 1.0 is ignored and the newest epoch, station 4, is read.
  context->m_epochTime = 1.0;
  EXPECT_EQ(Emitted(sentence).substr(0, 9), "$GPTST,4*");
}

TEST_F(OutputMessageTest, AgeTestsAnswerTheirRingAndFlagUnwrittenSlots) {
  AddEpoch(200.0, 1);
  context->m_epochTime = 200.0;
  // After one PVT at 200, the PVT age is 0. The attitude and station ages give 3 for a scheduled
  // time that their rings don't hold.
  EXPECT_EQ(GetPvtEpochAge(*context), 0u);
  EXPECT_TRUE(context->m_epoch.hasPvt);
  EXPECT_EQ(GetAttitudeEpochAge(*context), 3u);
  EXPECT_EQ(GetStaEpochAge(*context), 3u);
  context->m_state = kOutputOnDemand;
  // On demand, the age is 0, but hasAttitude stays false because the slot was never written.
  EXPECT_EQ(GetAttitudeEpochAge(*context), 0u);
  EXPECT_FALSE(context->m_epoch.hasAttitude);  // never written since the reset
  // A summary record at 200 makes the scheduled attitude age 0 with hasAttitude set, so the
  // attitude test reads the summary ring.
  CGNSSEpochSummary& summary = store->m_summary.BeginWrite();
  summary.m_time = CGNSSTime(2400, 200.0);
  store->m_summary.Commit();
  context->m_state = kOutputScheduled;
  EXPECT_EQ(GetAttitudeEpochAge(*context), 0u);
  EXPECT_TRUE(context->m_epoch.hasAttitude);
}

TEST_F(OutputMessageTest, HeaderWithoutFieldsAndFailedSentencesAreNotSent) {
  AddEpoch(300.0, 7);
  context->m_epochTime = 300.0;
  CStandardSentence bare(kOutXdr, "XDR");
  uint32_t status = 1;
  // A standard sentence with no fields sends nothing, yet Emit reports 0. The proprietary one
  // likewise sends nothing.
  EXPECT_EQ(Emitted(bare, &status), "");
  EXPECT_EQ(status, 0u);
  CProprietarySentence msg(kOutMsg, "MSG");
  EXPECT_EQ(Emitted(msg), "");

  // A buffer too full for the fields: nothing of the sentence stays.
  CTestSentence sentence;
  NmeaBufferReset(context->m_buffer);
  // This leaves 10 bytes, fewer than the 13 that "$GPTST,7*" with checksum and CRLF needs. Emit
  // still returns 0, nothing is output, and m_left is back at kCapacity.
  const std::string filler(CNmeaBuffer::kCapacity - 10, 'x');
  ASSERT_EQ(NmeaBufferAppendString(context->m_buffer, filler.c_str()), 0u);
  EXPECT_EQ(sentence.Emit(*context), 0u);
  EXPECT_EQ(sentence.GetOutput(*context), nullptr);
  EXPECT_EQ(context->m_buffer.m_left, CNmeaBuffer::kCapacity);
}

TEST_F(OutputMessageTest, ChecksumWordSwitchesTheChecksum) {
  AddEpoch(400.0, 12);
  context->m_epochTime = 400.0;
  CTestSentence sentence;
  EXPECT_EQ(Emitted(sentence), "$GPTST,12*6B\r\n");
  // With m_checksum at 0, the "*6B" is dropped and the sentence ends straight after its fields.
  context->m_checksum = 0;
  EXPECT_EQ(Emitted(sentence), "$GPTST,12\r\n");
}

}  // namespace
