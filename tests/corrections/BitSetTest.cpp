// The message bit set.
#include <gtest/gtest.h>

#include "corrections/BitSet.h"

namespace {

TEST(BitSet, WordsAndBounds) {
  // 33 bits take two 32-bit words; bit n lives in word n / 32 at bit n % 32, so bit 32 is the low
  // bit of word 1.
  BitSet set(33);
  set.Clear();
  EXPECT_EQ(set.WordCount(), 2u);
  set.Set(32);
  EXPECT_EQ(set.Word(0), 0u);
  EXPECT_EQ(set.Word(1), 1u);
  set.Set(33);  // beyond the size: nothing
  set.Set(1000);
  EXPECT_EQ(set.Word(1), 1u);
  EXPECT_FALSE(set.Test(33));
  set.Set(0);
  set.Set(31);
  // Bits 0 and 31 give 0x80000001, so counting starts at the least significant bit.
  EXPECT_EQ(set.Word(0), 0x80000001u);
  set.Reset(31);
  set.Reset(99);
  EXPECT_TRUE(set.Test(0));
  EXPECT_FALSE(set.Test(31));
  EXPECT_TRUE(set.Test(32));
  set.Clear();
  for (uint32_t n = 0; n < 33; ++n) EXPECT_FALSE(set.Test(n)) << n;

  BitSet messages(2048);
  // 2048 bits need 64 words, and setting bit 4095 beyond them changes nothing.
  EXPECT_EQ(messages.WordCount(), 64u);
  messages.Clear();
  messages.Set(1005);
  messages.Set(2047);
  messages.Set(4095);  // message 4095 has no bit
  BitSet copy(messages);
  EXPECT_TRUE(copy.Test(1005));
  EXPECT_TRUE(copy.Test(2047));
  EXPECT_FALSE(copy.Test(4095));
  BitSet small(40);
  small = messages;  // the bits both sizes have
  EXPECT_EQ(small.Word(1), 0u);
}

}  // namespace
