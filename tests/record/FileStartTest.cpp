// The start of a raw file in a recording port's write queue: which writes
// are held for the file's begin, by whom it is begun and ended, what a later
// start, a close or a begin of another thread does meanwhile, and the held
// writes handed on in their order.
#include "record/FileStart.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

enum class StartOp { kMarkGated, kMarkOpen, kBegin, kBeginElsewhere, kEnd, kEndEarlier, kEndElsewhere, kOpen };

struct StartStep {
  StartOp op;
  uint32_t result;    // Mark, Begin: the file number; End: 1 for true
  bool waiting;       // after the step
  bool holdsHere;     // a write of this thread is held
  bool holdsElsewhere;  // a write of another thread is held
};

struct StartRow {
  const char* name;
  std::vector<StartStep> steps;
};

template <typename F>
auto OnAnotherThread(F&& f) {
  decltype(f()) result{};
  std::thread([&] { result = f(); }).join();
  return result;
}

TEST(FileStartTest, StartsBeginsEndsAndClosesAsATable) {
  const StartRow rows[] = {
      {"no start yet", {{StartOp::kBegin, 0, false, false, false}}},
      {"a start with no writer of the blocks holds nothing",
       {{StartOp::kMarkOpen, 1, false, false, false}, {StartOp::kBegin, 0, false, false, false}}},
      {"a gated start holds every write until its begin, then the others' until its end",
       {{StartOp::kMarkGated, 1, true, true, true},
        {StartOp::kBegin, 1, false, false, true},
        {StartOp::kBegin, 0, false, false, true},
        {StartOp::kEnd, 1, false, false, false},
        {StartOp::kEnd, 0, false, false, false}}},
      {"a begin ends on its own thread only",
       {{StartOp::kMarkGated, 1, true, true, true},
        {StartOp::kBegin, 1, false, false, true},
        {StartOp::kEndElsewhere, 0, false, false, true},
        {StartOp::kEnd, 1, false, false, false}}},
      {"the begin of another thread holds this thread's writes",
       {{StartOp::kMarkGated, 1, true, true, true}, {StartOp::kBeginElsewhere, 1, false, true, false}}},
      {"a start during a begin takes its place: the end of the earlier file ends nothing",
       {{StartOp::kMarkGated, 1, true, true, true},
        {StartOp::kBegin, 1, false, false, true},
        {StartOp::kMarkGated, 2, true, true, true},
        {StartOp::kEndEarlier, 0, true, true, true},
        {StartOp::kBegin, 2, false, false, true},
        {StartOp::kEnd, 1, false, false, false}}},
      {"a close lets the writes pass, waiting or begun",
       {{StartOp::kMarkGated, 1, true, true, true},
        {StartOp::kOpen, 0, false, false, false},
        {StartOp::kBegin, 0, false, false, false},
        {StartOp::kMarkGated, 2, true, true, true},
        {StartOp::kBegin, 2, false, false, true},
        {StartOp::kOpen, 0, false, false, false},
        {StartOp::kEnd, 0, false, false, false}}},
      {"a start without a writer after a gated one lets the writes pass",
       {{StartOp::kMarkGated, 1, true, true, true}, {StartOp::kMarkOpen, 2, false, false, false}}},
  };
  for (const StartRow& row : rows) {
    SCOPED_TRACE(row.name);
    CGNSSFileStart start;
    uint32_t begun = 0;
    for (size_t i = 0; i < row.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const StartStep& step = row.steps[i];
      uint32_t result = 0;
      switch (step.op) {
        case StartOp::kMarkGated: result = start.Mark(true); break;
        case StartOp::kMarkOpen: result = start.Mark(false); break;
        case StartOp::kBegin:
          result = start.Begin();
          if (result != 0) begun = result;
          break;
        case StartOp::kBeginElsewhere: result = OnAnotherThread([&] { return start.Begin(); }); break;
        case StartOp::kEnd: result = start.End(begun) ? 1 : 0; break;
        case StartOp::kEndEarlier: result = start.End(begun) ? 1 : 0; break;
        case StartOp::kEndElsewhere: result = OnAnotherThread([&] { return start.End(begun); }) ? 1 : 0; break;
        case StartOp::kOpen: start.Open(); break;
      }
      EXPECT_EQ(result, step.result);
      EXPECT_EQ(start.Waiting(), step.waiting);
      EXPECT_EQ(start.Holds(), step.holdsHere);
      EXPECT_EQ(OnAnotherThread([&] { return start.Holds(); }), step.holdsElsewhere);
      if (step.op == StartOp::kMarkGated || step.op == StartOp::kMarkOpen) {
        EXPECT_EQ(start.Number(), step.result);
      }
    }
  }
}

// The held writes go on in their order with their codes, an empty one too;
// one that does not fit is not taken, and nothing of it.
TEST(FileStartTest, HeldWritesFollowInOrderAndOneOutOfRoomIsNotTaken) {
  CGNSSFileStart start;
  start.Mark(true);
  EXPECT_FALSE(start.HasHeld());
  const std::string a = "<epoch 1>";
  const std::string big(CGNSSFileStart::kHeldBytes - 8 - 8 - a.size(), 'x');
  ASSERT_TRUE(start.Hold(7, a.data(), static_cast<uint32_t>(a.size())));
  ASSERT_TRUE(start.Hold(9, nullptr, 0));
  EXPECT_FALSE(start.Hold(7, big.data(), static_cast<uint32_t>(big.size())));
  EXPECT_FALSE(start.Hold(7, big.data(), CGNSSFileStart::kHeldBytes));
  ASSERT_TRUE(start.Hold(8, big.data(), static_cast<uint32_t>(big.size() - 8)));
  ASSERT_TRUE(start.HasHeld());
  std::vector<std::pair<uint32_t, std::string>> taken;
  start.TakeHeld([&](uint32_t code, const uint8_t* data, uint32_t length) {
    taken.emplace_back(code, std::string(reinterpret_cast<const char*>(data), length));
  });
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0], (std::pair<uint32_t, std::string>{7, a}));
  EXPECT_EQ(taken[1], (std::pair<uint32_t, std::string>{9, ""}));
  EXPECT_EQ(taken[2].first, 8u);
  EXPECT_EQ(taken[2].second, big.substr(0, big.size() - 8));
  EXPECT_FALSE(start.HasHeld());
  // The room is whole again.
  EXPECT_TRUE(start.Hold(7, big.data(), static_cast<uint32_t>(big.size())));
}

}  // namespace
