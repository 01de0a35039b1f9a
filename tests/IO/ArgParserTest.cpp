/*
 * Checks how ParseArgs turns a parsed command's argument fields into typed values for a format
 * string. Each table row builds a "$PQRVS,KEY,..." line, splits it with ParseSentence, and runs
 * ParseArgs into six CGNSSValue slots that all start marked kUntouched. The row's expected slots
 * are then compared in order: the status first, and for a status of 0 also the type word and the
 * value, read by the type letter. Slots past those a row lists are not checked. A second test
 * calls ConvertField directly for a null field, an empty field and codes ParseArgs rejects.
 */
#include "IO/command/ArgParser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Marks a slot ParseArgs never wrote; it differs from every status the table expects from the
// parser (0, 6 and 24).
constexpr uint8_t kUntouched = 99;

// An expected slot: status, and for a valid value its type word and value
// (a number, or the text of 's' values and of characters).
struct Slot {
  uint8_t status;
  uint32_t type = 0;
  double number = 0.0;
  const char* text = nullptr;
};

Slot U(uint32_t width, double v) { return {0, MakeTypeWord('u', width), v}; }
Slot I(uint32_t width, double v) { return {0, MakeTypeWord('i', width), v}; }
Slot F(uint32_t width, double v) { return {0, MakeTypeWord('f', width), v}; }
Slot S(const char* text) { return {0, kTypeS8, 0.0, text}; }
// Stores the character as a number; the check casts it back to char.
Slot C(char c) { return {0, kTypeC8, static_cast<double>(c)}; }
// Status 24 is what an empty field yields (see the ConvertField test).
const Slot kEmpty{24};
const Slot kNotTouched{kUntouched};

// `first` is passed to ParseArgs; in the "x,7" row, first = 1 skips "x", so 7 lands in slot 0 and
// slot 1 stays untouched.
struct ArgCase {
  const char* format;
  const char* arguments;  // argument fields of a "$PQRVS,KEY" line; null for none
  CommandStatus status;
  std::vector<Slot> slots;
  uint32_t first = 0;
};

// A failing row can still list slots: values converted before the failing field are kept
// ("DSY,A,ON" keeps DSY and A). Fields missing at the end leave their slots untouched with status
// 0 ("DSY,A").
std::vector<ArgCase> ArgCases() {
  return {
      // One conversion.
      {"%u08", "255", 0, {U(8, 255)}},
      {"%u08", "256", 6, {}},
      {"%u08", "-1", 6, {}},
      {"%u08", "12a", 6, {}},
      {"%u08", "0x10", 6, {}},
      {"%u08", "", 0, {kEmpty}},
      {"%u08d", "7", 0, {U(8, 7)}},
      {"%u16", "65535", 0, {U(16, 65535)}},
      {"%u16", "65536", 6, {}},
      {"%u32", "-1", 0, {U(32, 4294967295.0)}},
      {"%u", "4294967296", 0, {U(32, 4294967295.0)}},
      {"%u16x", "FFFF", 0, {U(16, 65535)}},
      {"%u08x", "100", 6, {}},
      {"%ux", "fffffffe", 0, {U(32, 4294967294.0)}},
      {"%i08", "-127", 0, {I(8, -127)}},
      {"%i08", "127", 0, {I(8, 127)}},
      {"%i08", "-128", 6, {}},
      {"%i08", "128", 6, {}},
      {"%i16", "32767", 0, {I(16, 32767)}},
      {"%i16", "32768", 6, {}},
      {"%i16", "-32767", 0, {I(16, -32767)}},
      {"%i08x", "-7F", 0, {I(8, -127)}},
      {"%i32", "-2147483648", 0, {I(32, -2147483648.0)}},
      {"%i", "+12", 0, {I(32, 12)}},
      {"%f64", "-1.25e2", 0, {F(64, -125.0)}},
      {"%f32", "0.1", 0, {F(32, static_cast<double>(0.1f))}},
      {"%f", "1.5x", 6, {}},
      {"%f", "nan", 6, {}},
      {"%f", "inf", 6, {}},
      {"%H", "12.5", 0, {F(64, 12.5)}},
      {"%+-10.3lf64", "2", 0, {F(64, 2.0)}},
      {"%c08", "A", 0, {C('A')}},
      {"%c08", "AB", 6, {}},
      {"%s08", "\"a,b\"", 0, {S("\"a,b\"")}},
      {"%G", "18030.5", 6, {}},
      {"%G", "17959.9", 0, {F(64, 17959.9)}},
      {"%G", "17961", 6, {}},
      {"%L", "4830.25", 0, {F(64, 4830.25)}},
      {"%L", "9100", 6, {}},
      {"%L", "-4830", 6, {}},
      {"%T", "235959.99", 0, {S("235959.99")}},
      {"%T", "236000", 6, {}},
      {"%T", "240000", 6, {}},
      {"%T", "-5", 6, {}},
      // Unsupported conversions and malformed formats.
      {"%u64", "1", 1, {}},
      {"%ud", "1", 1, {}},
      {"%u08b", "1", 1, {}},
      {"%G32", "1", 1, {}},
      {"%s16", "a", 1, {}},
      {"%f16", "1", 1, {}},
      {"%fx", "1", 1, {}},
      {"%q08", "1", 1, {}},
      {"%u0", "1", 1, {}},
      {"%u08q", "1", 1, {}},
      {"%u08*,%u08", "1,2", 1, {}},
      {"X*", "X,1", 1, {}},
      // Formats over several fields.
      {"TRACE,VIEW,%s08*", "TRACE,VIEW,A,B,C", 0, {S("TRACE"), S("VIEW"), S("A"), S("B"), S("C")}},
      {"DSY,%c08,OFF", "DSY,A,OFF", 0, {S("DSY"), C('A'), S("OFF")}},
      {"DSY,%c08,OFF", "DSY,A,ON", 6, {S("DSY"), C('A')}},
      {"DSY,%c08,OFF", "DSY,A", 0, {S("DSY"), C('A'), kNotTouched}},
      {"DSY,%c08,OFF", "DSY", 0, {S("DSY"), kNotTouched}},
      {"DSY,%c08,OFF", nullptr, 6, {kNotTouched}},
      {"DSY,%c08,OFF", ",A", 6, {}},
      {"%u08,%u08", "5", 0, {U(8, 5), kNotTouched}},
      {"%u08,%u08", "5,,7", 0, {U(8, 5), kEmpty, kNotTouched}},
      {"ALARM,%u08,%u08", "ALARM,300", 6, {S("ALARM")}},
      {"LOG,%i32*", "LOG,1,-2,,3", 0, {S("LOG"), I(32, 1), I(32, -2), kEmpty, I(32, 3)}},
      {"%s08,%u16,%c08,%c08", "COM1,9600,N,1", 0, {S("COM1"), U(16, 9600), C('N'), C('1')}},
      {"%u08", "x,7", 0, {U(8, 7), kNotTouched}, 1},
      {"%u08*", "1,2,3,4,5,6,7,8,9", 1, {}},  // more fields than slots
  };
}

TEST(ParseArgs, CasesTable) {
  for (const ArgCase& c : ArgCases()) {
    // A null argument list leaves out the trailing comma so the record has no fields, while ""
    // gives one empty field (the kEmpty row).
    const std::string line = c.arguments ? std::string("$PQRVS,KEY,") + c.arguments : "$PQRVS,KEY";
    SCOPED_TRACE(std::string(c.format) + " over " + line);
    CommandRecord record;
    ASSERT_EQ(ParseSentence(record, line.c_str(), 'A'), 0);
    // The widest row checks five slots; the row with nine fields expects status 1.
    CGNSSValue values[6];
    for (CGNSSValue& v : values) v.status = kUntouched;
    ASSERT_EQ(ParseArgs(record, c.format, values, c.first), c.status);
    for (size_t i = 0; i < c.slots.size(); ++i) {
      const Slot& want = c.slots[i];
      const CGNSSValue& got = values[i];
      SCOPED_TRACE("slot " + std::to_string(i));
      ASSERT_EQ(got.status, want.status);
      // A slot with a non-zero status carries no type or value to compare.
      if (want.status != 0) continue;
      EXPECT_EQ(got.type, want.type);
      switch (TypeLetter(want.type)) {
        case 'u': EXPECT_EQ(got.value.u, static_cast<uint32_t>(want.number)); break;
        case 'i': EXPECT_EQ(got.value.i, static_cast<int32_t>(want.number)); break;
        // Exact equality holds because the expected value is built the same way: %f32 of "0.1"
        // must give 0.1f widened to double, not 0.1.
        case 'f': EXPECT_EQ(got.value.f, want.number); break;
        case 'c': EXPECT_EQ(got.value.c, static_cast<char>(want.number)); break;
        case 's':
          EXPECT_STREQ(got.value.s, want.text);
          // Texts point into the record, not into a copy.
          EXPECT_TRUE(got.value.s >= record.line && got.value.s < record.line + sizeof record.line);
          break;
        default: FAIL() << "bad expectation";
      }
    }
  }
}

TEST(ConvertField, NullTextAndUnsupportedCodes) {
  CGNSSValue v;
  // A null field gives 24 both as the return value and in v.status.
  EXPECT_EQ(ConvertField(ArgTypeCode('u', 8), nullptr, v), 24);
  EXPECT_EQ(v.status, 24);
  // An empty field is not given, whatever the conversion.
  EXPECT_EQ(ConvertField(ArgTypeCode('u', 64), nullptr, v), 24);
  // Here the return value (1) and the status left in v (6) differ.
  EXPECT_EQ(ConvertField(ArgTypeCode('u', 64), "1", v), 1);
  EXPECT_EQ(v.status, 6);
  // An empty string, unlike a null pointer, is not treated as an absent field and gives 6.
  EXPECT_EQ(ConvertField(ArgTypeCode('u', 8), "", v), 6);
  EXPECT_EQ(ConvertField(ArgTypeCode('u', 16, 'x'), "ff", v), 0);
  EXPECT_EQ(v.type, kTypeU16);  // no radix in the value's type word
}

}  // namespace
