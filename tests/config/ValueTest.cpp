/*
 * Checks CGNSSValue on its own. It covers conversions between the type letters, the Get views that
 * write only values that fit, comparison and equality, parsing one token from a text, and the
 * range texts that CheckRange accepts. A value carries a type word made of a letter and a width,
 * and most results here depend on the letter rather than the width.
 */
#include "config/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// An int payload with a failing status, to show that conversions look at the status before the
// payload.
CGNSSValue Invalid() {
  CGNSSValue v = CGNSSValue::Int(5);
  v.status = CGNSSStatusOutOfRange;
  return v;
}

TEST(Value, ConversionsFollowTheLetter) {
  // The character is signed: 0xE9 is 233, which reads as 233 - 256 = -23 and widens with ones in
  // the high bits.
  const CGNSSValue e9 = CGNSSValue::Char(static_cast<char>(0xE9));
  EXPECT_EQ(e9.AsUInt8(), 0xE9);
  EXPECT_EQ(e9.AsUInt16(), 0xFFE9);  // the character sign-extended
  EXPECT_EQ(e9.AsUInt32(), 0xFFFFFFE9u);
  EXPECT_EQ(e9.AsInt32(), -23);

  const CGNSSValue minus = CGNSSValue::Double(-2.7);
  // Reals truncate toward zero, so -2.7 gives -2, and they saturate at the unsigned limits; NaN
  // converts to 0.
  EXPECT_EQ(minus.AsInt32(), -2);
  EXPECT_EQ(minus.AsInt8(), -2);
  EXPECT_EQ(minus.AsUInt32(), 0u);  // saturates at 0
  EXPECT_EQ(CGNSSValue::Double(1e12).AsUInt32(), 0xFFFFFFFFu);
  EXPECT_EQ(CGNSSValue::Double(std::nan("")).AsInt32(), 0);

  const CGNSSValue big = CGNSSValue::UInt(0x12345678);
  // Narrowing an integer keeps its low bits: 0x12345678 gives 0x78 and 0x5678.
  EXPECT_EQ(big.AsUInt8(), 0x78);
  EXPECT_EQ(big.AsUInt16(), 0x5678);
  EXPECT_EQ(big.AsInt16(), 0x5678);
  // 0xFF80 keeps its low byte 0x80, which as a signed byte is -128.
  EXPECT_EQ(CGNSSValue::UInt(0xFF80).AsInt8(), -128);
  EXPECT_DOUBLE_EQ(CGNSSValue::UInt(0xFFFFFFFF).AsDouble(), 4294967295.0);
  EXPECT_DOUBLE_EQ(CGNSSValue::Int(-1).AsDouble(), -1.0);
  EXPECT_FLOAT_EQ(CGNSSValue::Double(0.5).AsFloat(), 0.5f);

  // Invalid values and texts convert to 0 and texts only come from 's'.
  EXPECT_EQ(Invalid().AsInt32(), 0);
  EXPECT_DOUBLE_EQ(Invalid().AsDouble(), 0.0);
  // Texts are not read as numbers.
  EXPECT_EQ(CGNSSValue::String("12").AsInt32(), 0);
  EXPECT_STREQ(CGNSSValue::UInt(3).AsString(), "");
  EXPECT_STREQ(CGNSSValue::String("ON").AsString(), "ON");
}

TEST(Value, ViewsAcceptOnlyWhatFits) {
  uint32_t u = 7;
  int32_t i = 7;
  double d = 7;
  char c = 0;
  const char* s = nullptr;
  // A view that gets a value that does not fit returns 0 and leaves its target alone, so here u
  // stays 7.
  EXPECT_EQ(CGNSSValue::Int(-1).GetUnsigned(&u), 0);
  EXPECT_EQ(u, 7u);
  EXPECT_EQ(CGNSSValue::Int(5).GetUnsigned(&u), 1);
  EXPECT_EQ(u, 5u);
  // 2147483648 is one past the largest int32.
  EXPECT_EQ(CGNSSValue::UInt(2147483648u).GetSigned(&i), 0);
  EXPECT_EQ(CGNSSValue::UInt(2147483647u).GetSigned(&i), 1);
  EXPECT_EQ(i, 2147483647);
  EXPECT_EQ(CGNSSValue::Double(std::numeric_limits<double>::infinity()).GetDouble(&d), 0);
  EXPECT_EQ(CGNSSValue::Double(std::nan("")).GetDouble(&d), 0);
  EXPECT_EQ(CGNSSValue::UInt(9).GetDouble(&d), 1);
  EXPECT_DOUBLE_EQ(d, 9.0);
  EXPECT_EQ(CGNSSValue::String("x").GetChar(&c), 0);
  EXPECT_EQ(CGNSSValue::Char('x').GetString(&s), 0);
  EXPECT_EQ(CGNSSValue::String("x").GetString(&s), 1);
  EXPECT_STREQ(s, "x");
}

TEST(Value, ComparisonsNeedEqualTypeWords) {
  // Compare returns 0 whenever the type words differ, as with u/8 against u/32 here even though 1
  // < 200, and also for NaN; otherwise it returns -1, 0 or 1.
  const CGNSSValue u8 = CGNSSValue::Typed(kTypeU8, CGNSSValue::Payload{.u = 1});
  EXPECT_EQ(CGNSSValue::Compare(u8, CGNSSValue::UInt(200)), 0);  // u/8 against u/32
  EXPECT_EQ(CGNSSValue::Compare(CGNSSValue::Int(-1), CGNSSValue::Int(1)), -1);
  EXPECT_EQ(CGNSSValue::Compare(CGNSSValue::UInt(0xFFFFFFFF), CGNSSValue::UInt(1)), 1);  // unsigned
  // Characters compare as signed, so 0xE9, read as -23, sorts below 'A'.
  EXPECT_EQ(CGNSSValue::Compare(CGNSSValue::Char(static_cast<char>(0xE9)), CGNSSValue::Char('A')), -1);
  EXPECT_EQ(CGNSSValue::Compare(CGNSSValue::String("B"), CGNSSValue::String("A")), 1);
  EXPECT_EQ(CGNSSValue::Compare(CGNSSValue::Double(std::nan("")), CGNSSValue::Double(1)), 0);

  // Equals ignores the width but not the letter, so signed 1 and unsigned 1 differ.
  EXPECT_TRUE(CGNSSValue::Equals(u8, CGNSSValue::UInt(1)));  // widths are not compared
  EXPECT_FALSE(CGNSSValue::Equals(CGNSSValue::Int(1), CGNSSValue::UInt(1)));
  EXPECT_TRUE(CGNSSValue::Equals(CGNSSValue::String("ON"), CGNSSValue::String("ON")));
  EXPECT_TRUE(CGNSSValue::Char('B').IsCharIn("ABC"));
  EXPECT_FALSE(CGNSSValue::Char('Z').IsCharIn("ABC"));
}

TEST(Value, ParseTakesOneTokenAndAdvances) {
  // Each Parse reads one token and leaves text on the delimiter, which the test steps over.
  const char* text = "+13,-4.5e1,4294967296,abc}rest";
  CGNSSValue v;
  // Any integer width parses into the 32-bit type of its letter.
  ASSERT_EQ(CGNSSValue::Parse(&v, kTypeI8, &text), CGNSSStatusOk);  // any width parses as i/32
  EXPECT_EQ(v.type, kTypeI32);
  EXPECT_EQ(v.value.i, 13);
  ASSERT_EQ(*text++, ',');
  ASSERT_EQ(CGNSSValue::Parse(&v, kTypeF64, &text), CGNSSStatusOk);
  EXPECT_DOUBLE_EQ(v.value.f, -45.0);
  ASSERT_EQ(*text++, ',');
  ASSERT_EQ(CGNSSValue::Parse(&v, kTypeU16, &text), CGNSSStatusOk);
  // 4294967296 is 2^32, one past the largest u/32.
  EXPECT_EQ(v.value.u, 0xFFFFFFFFu);  // saturates like the device's strtoul
  ASSERT_EQ(*text++, ',');
  ASSERT_EQ(CGNSSValue::Parse(&v, kTypeS8, &text), CGNSSStatusOk);
  EXPECT_STREQ(v.value.s, "abc");
  EXPECT_STREQ(text, "}rest");
  // An unknown type letter fails.
  EXPECT_EQ(CGNSSValue::Parse(&v, MakeTypeWord('x', 8), &text), CGNSSStatusFailed);

  // A character at the end of the text does not step past it.
  const char* empty = "";
  ASSERT_EQ(CGNSSValue::Parse(&v, kTypeC8, &empty), CGNSSStatusOk);
  EXPECT_EQ(*empty, '\0');
}

TEST(Value, TextTokensHoldAtMost79Characters) {
  // kParseTextMax characters fit, and tooLong has two more.
  const std::string longest(kParseTextMax, 'x');
  const std::string tooLong = longest + "yz";
  const char* p = longest.c_str();
  CGNSSValue v;
  CGNSSValue::Parse(&v, kTypeS8, &p);
  EXPECT_EQ(std::string(v.value.s), longest);
  EXPECT_EQ(*p, '\0');
  p = tooLong.c_str();
  CGNSSValue::Parse(&v, kTypeS8, &p);
  EXPECT_EQ(std::string(v.value.s), longest);
  EXPECT_STREQ(p, "yz");  // what did not fit stays for the caller to see
}

// Parsed texts point into a ring of ten buffers. first takes one buffer and the nine other parses
// take the rest, so the tenth parse wraps back onto first's buffer and first then reads "tenth".
TEST(Value, TextTokensLiveInARingOfTen) {
  CGNSSValue first;
  const char* p = "first";
  CGNSSValue::Parse(&first, kTypeS8, &p);
  for (int i = 0; i < 9; ++i) {
    CGNSSValue other;
    const char* q = "other";
    CGNSSValue::Parse(&other, kTypeS8, &q);
  }
  EXPECT_STREQ(first.value.s, "first");
  CGNSSValue tenth;
  const char* q = "tenth";
  CGNSSValue::Parse(&tenth, kTypeS8, &q);
  EXPECT_STREQ(first.value.s, "tenth");
}

struct RangeCase {
  const char* range;
  CGNSSValue value;
  bool accepted;
};

// An empty range text accepts anything. [a,b] is inclusive, {..} lists the allowed characters,
// texts or numbers, and |(..,..) accepts a value that either part accepts. Unclosed brackets and
// parentheses are rejected.
TEST(Value, RangeTexts) {
  const RangeCase cases[] = {
      {"", CGNSSValue::UInt(12345), true},
      {"[0,15]", CGNSSValue::UInt(0), true},
      {"[0,15]", CGNSSValue::UInt(15), true},
      {"[0,15]", CGNSSValue::UInt(16), false},
      {"[-13,+13]", CGNSSValue::Int(-13), true},
      {"[-13,+13]", CGNSSValue::Int(14), false},
      {"[0.05,999]", CGNSSValue::Double(0.05), true},
      {"[0.05,999]", CGNSSValue::Double(0.04), false},
      {"[-6.5535,6.5535]", CGNSSValue::Double(-6.5535), true},
      {"{V,S}", CGNSSValue::Char('S'), true},
      {"{V,S}", CGNSSValue::Char('Z'), false},
      {"{ON,OFF}", CGNSSValue::String("OFF"), true},
      {"{ON,OFF}", CGNSSValue::String("OF"), false},
      {"{0,95.0,99.0,99.9}", CGNSSValue::Double(99.0), true},
      {"{0,95.0,99.0,99.9}", CGNSSValue::Double(98.0), false},
      {"{4800,7600,8000,9600,16000,19200}", CGNSSValue::UInt(19200), true},
      {"|([0,5],{9})", CGNSSValue::UInt(9), true},
      {"|([0,5],{9})", CGNSSValue::UInt(3), true},
      {"|([0,5],{9})", CGNSSValue::UInt(7), false},
      {"|({1,2},[5,6])", CGNSSValue::UInt(6), true},
      {"[0,15", CGNSSValue::UInt(3), false},
      {"{A,B", CGNSSValue::String("A"), false},
      {"(0,15)", CGNSSValue::UInt(3), false},
  };
  for (const RangeCase& c : cases) {
    // The failure message prints every value as a double.
    EXPECT_EQ(c.value.CheckRange(c.range) == CGNSSStatusOk, c.accepted) << c.range << " with " << c.value.AsDouble();
  }
}

}  // namespace
