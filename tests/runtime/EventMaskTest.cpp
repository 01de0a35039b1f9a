/*
 * Checks a two-word event mask: where each bit number lands, and how masks combine with each other
 * and compare with a single word.
 */
#include "runtime/EventMask.h"

#include <gtest/gtest.h>

namespace {

TEST(EventMaskTest, BitsLieInTwoWords) {
  const struct {
    uint32_t bit, low, high;
  } cases[] = {{0, 1, 0}, {31, 0x80000000, 0}, {32, 0, 1}, {63, 0, 0x80000000}, {64, 0, 0}, {1000, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bit);
    CGNSSEventMask set;
    set.Set(c.bit);
    const CGNSSEventMask from = CGNSSEventMask::FromBit(c.bit);
    EXPECT_EQ(set.Low(), c.low);
    EXPECT_EQ(set.High(), c.high);
    EXPECT_TRUE(from.Equals(set));
    // Has follows the two words, so bits 64 and 1000, which set nothing, also report as absent.
    EXPECT_EQ(set.Has(c.bit), c.low != 0 || c.high != 0);
  }
}

TEST(EventMaskTest, CombinationsAndComparisons) {
  CGNSSEventMask empty;
  EXPECT_FALSE(empty.Differs(0));
  EXPECT_TRUE(CGNSSEventMask::FromBit(40).Differs(0));
  // Differs tests both words against the one value: a mask filled with it matches, while one
  // holding it in a single word does not.
  EXPECT_FALSE(CGNSSEventMask().Fill(0xF0F0F0F0).Differs(0xF0F0F0F0));
  EXPECT_TRUE(CGNSSEventMask(0xF0F0F0F0, 0).Differs(0xF0F0F0F0));

  const CGNSSEventMask a(0x0000FFFF, 0x1);
  const CGNSSEventMask b(0x00FF00FF, 0x3);
  CGNSSEventMask result;
  // Or and And leave a untouched and return result, so each line starts from the same a and b.
  EXPECT_TRUE(a.Or(result, b).Equals(CGNSSEventMask(0x00FFFFFF, 0x3)));
  EXPECT_TRUE(a.And(result, b).Equals(CGNSSEventMask(0x000000FF, 0x1)));
  CGNSSEventMask acc = a;
  EXPECT_TRUE(acc.OrAssign(b).Equals(CGNSSEventMask(0x00FFFFFF, 0x3)));
  EXPECT_TRUE(acc.Copy(5, 6).Equals(CGNSSEventMask(5, 6)));
  EXPECT_FALSE(acc.Clear().Differs(0));
}

}  // namespace
