/*
 * Tests the alarm history, a ring of up to 900 alarm states. Appends fill slots from index 1 and
 * wrap to 0, Head names the newest slot, First and Next walk from oldest to newest, and Sum keeps
 * a 16-bit byte sum of the entries held. Update moves an entry with the same code and sub-code to
 * the newest slot, CloseCode clears the active bit of one code's entries, and SendAll prints the
 * entries as answer lines, newest first.
 */
#include "app/AlarmHistory.h"

#include <gtest/gtest.h>

#include <vector>

#include "AppTestSupport.h"
#include "runtime/Trace.h"

namespace {

using apptest::AppTest;

// Builds an active entry that keeps history, on day 10 with first time 0; lastTime lets a test
// pick out the entry that was rewritten.
CGNSSAlarmState Entry(uint8_t code, uint16_t subCode, int32_t lastTime = 0) {
  CGNSSAlarmState e;
  e.m_flags = CGNSSAlarmState::kFlagActive | CGNSSAlarmState::kFlagHistory;
  e.m_code = code;
  e.m_subCode = subCode;
  e.m_day = 10;
  e.m_firstTime = 0;
  e.m_lastTime = lastTime;
  return e;
}

// (code, sub-code) of each entry, oldest first, walked with First and Next.
std::vector<std::pair<int, int>> OldestFirst(const CGNSSAlarmHistory& h) {
  std::vector<std::pair<int, int>> out;
  CGNSSAlarmState e;
  uint16_t index = 0;
  if (!h.First(&e, &index)) return out;
  out.emplace_back(+e.m_code, +e.m_subCode);
  // First has already given one entry, so Next runs Count minus one times; on an empty history
  // First fails and the list stays empty.
  for (uint16_t n = 1; n < h.Count(); ++n) {
    h.Next(&e, &index);
    out.emplace_back(+e.m_code, +e.m_subCode);
  }
  return out;
}

TEST(AlarmHistoryTest, EmptyHistory) {
  CGNSSAlarmHistory h;
  EXPECT_EQ(h.Count(), 0);
  EXPECT_EQ(h.Sum(), 0);
  EXPECT_EQ(h.Find(Entry(1, 1)), CGNSSAlarmHistory::kNotFound);
  CGNSSAlarmState e;
  uint16_t index = 0;
  EXPECT_FALSE(h.First(&e, &index));
}

TEST(AlarmHistoryTest, RingWrapsPast900KeepingOrderAndSum) {
  CGNSSAlarmHistory h;
  std::vector<CGNSSAlarmState> appended;
  for (uint16_t i = 0; i < 901; ++i) {
    appended.push_back(Entry(static_cast<uint8_t>(i % 213), i, i));
    h.Append(appended.back());
  }
  EXPECT_EQ(h.Count(), 900);
  // The first append lands in slot 1, so the 901st lands in slot 901 % 900 = 1, over appended[0].
  EXPECT_EQ(h.Head(), 901 % 900);
  EXPECT_EQ(h.Find(appended[0]), CGNSSAlarmHistory::kNotFound);  // overwritten
  EXPECT_EQ(h.Find(appended[900]), h.Head());

  const std::vector<std::pair<int, int>> order = OldestFirst(h);
  ASSERT_EQ(order.size(), 900U);
  for (size_t n = 0; n < order.size(); ++n) {
    // After the wrap the oldest entry held is appended[1], so position n holds code (n + 1) % 213
    // and sub-code n + 1.
    EXPECT_EQ(order[n], std::make_pair(static_cast<int>((n + 1) % 213), static_cast<int>(n + 1)));
  }
  // The sum is the byte sum of the 900 entries now held.
  EXPECT_EQ(h.Sum(), Checksum16(&appended[1], 900 * sizeof(CGNSSAlarmState)));

  h.Reset();
  EXPECT_EQ(h.Count(), 0);
  EXPECT_EQ(h.Sum(), 0);
}

TEST(AlarmHistoryTest, UpdateRewritesAsTheNewestKeepingTheOthersInOrder) {
  struct Case {
    const char* name;
    uint8_t code;
    uint16_t subCode;
    std::vector<std::pair<int, int>> expected;
  };
  const Case cases[] = {
      {"newest in place", 3, 0, {{1, 0}, {2, 0}, {3, 0}}},
      {"oldest moves up", 1, 0, {{2, 0}, {3, 0}, {1, 0}}},
      {"middle moves up", 2, 0, {{1, 0}, {3, 0}, {2, 0}}},
      {"missing appends", 4, 0, {{1, 0}, {2, 0}, {3, 0}, {4, 0}}},
      {"same code, other sub-code appends", 2, 9, {{1, 0}, {2, 0}, {3, 0}, {2, 9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGNSSAlarmHistory h;
    for (uint8_t code = 1; code <= 3; ++code) h.Append(Entry(code, 0));
    h.Update(Entry(c.code, c.subCode, 777));
    EXPECT_EQ(OldestFirst(h), c.expected);
    // In each case the updated entry, whether moved, rewritten in place or appended, is the head
    // and carries the new last time.
    EXPECT_EQ(+h.At(h.Head()).m_lastTime, 777);
  }
}

TEST(AlarmHistoryTest, UpdateAcrossTheWrapOfTheRing) {
  CGNSSAlarmHistory h;
  for (uint16_t i = 0; i < 899; ++i) h.Append(Entry(100, i));
  h.Append(Entry(1, 0));  // head 899... then the ring wraps
  h.Append(Entry(2, 0));
  h.Append(Entry(3, 0));
  ASSERT_LT(h.Head(), 5);
  // Slot 0 holds (1, 0), and (2, 0) and (3, 0) overwrote (100, 0) and (100, 1), so the oldest left
  // is (100, 2); moving (1, 0) to the newest slot keeps the count at 900.
  h.Update(Entry(1, 0, 55));
  const std::vector<std::pair<int, int>> order = OldestFirst(h);
  ASSERT_EQ(order.size(), 900U);
  EXPECT_EQ(order[order.size() - 3], std::make_pair(2, 0));
  EXPECT_EQ(order[order.size() - 2], std::make_pair(3, 0));
  EXPECT_EQ(order.back(), std::make_pair(1, 0));
  EXPECT_EQ(order.front(), std::make_pair(100, 2));
}

TEST(AlarmHistoryTest, CloseCodeMarksOnlyThatCodeInactive) {
  CGNSSAlarmHistory h;
  h.Append(Entry(4, 1));
  h.Append(Entry(5, 1));
  h.Append(Entry(4, 2));
  const uint16_t before = h.Sum();
  // Slots 1 and 3 hold code 4; slot 2 holds code 5 and keeps its flag.
  h.CloseCode(4);
  EXPECT_FALSE(h.At(1).IsActive());
  EXPECT_TRUE(h.At(2).IsActive());
  EXPECT_FALSE(h.At(3).IsActive());
  EXPECT_EQ(h.Sum(), before - 2);  // two flag bytes lost bit 0
}

class AlarmHistoryListTest : public AppTest {};

TEST_F(AlarmHistoryListTest, SendAllListsNewestFirst) {
  gl_AlarmHistory->SendAll('A');
  ASSERT_EQ(Answers().size(), 1U);
  EXPECT_EQ(Answers()[0].text, "$PQRVR,WARN,NONE");

  ClearPortOutput();
  gl_AlarmHistory->Append(Entry(4, 'A', 3600));
  gl_AlarmHistory->Append(Entry(30, 0, 7322));
  gl_AlarmHistory->SendAll('A');
  const std::vector<apptest::Answer> answers = Answers();
  ASSERT_EQ(answers.size(), 2U);
  // After WARN come code, sub-code (65 is 'A'), class, day, then the first and last time as
  // hhmmss; 7322 s gives 020202 and first time 0 gives 000000.
  EXPECT_EQ(answers[0].text, "$PQRVR,WARN,30,0,SYSTM,10,000000,020202");
  EXPECT_EQ(answers[1].text, "$PQRVR,WARN,4,65,INTRF,10,000000,010000");
  EXPECT_EQ(answers[1].addChecksum, 1);
}

}  // namespace
