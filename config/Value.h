// The typed value that the configuration store, the typed argument parser and
// the command handlers exchange, and the range-text grammar the store checks
// values against.
#pragma once

#include <cstdint>

#include "runtime/Status.h"

// Type word: the type letter in bits 24-31, the width in bits in bits 0-7.
// Bits 16-23 are left to the argument parser; the store always writes 0 there.
constexpr uint32_t MakeTypeWord(char letter, uint32_t width) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(letter)) << 24) | (width & 0xFFu);
}
constexpr char TypeLetter(uint32_t typeWord) { return static_cast<char>(typeWord >> 24); }
constexpr uint32_t TypeWidth(uint32_t typeWord) { return typeWord & 0xFFu; }

inline constexpr uint32_t kTypeC8 = MakeTypeWord('c', 8);
inline constexpr uint32_t kTypeI8 = MakeTypeWord('i', 8);
inline constexpr uint32_t kTypeI16 = MakeTypeWord('i', 16);
inline constexpr uint32_t kTypeI32 = MakeTypeWord('i', 32);
inline constexpr uint32_t kTypeU8 = MakeTypeWord('u', 8);
inline constexpr uint32_t kTypeU16 = MakeTypeWord('u', 16);
inline constexpr uint32_t kTypeU32 = MakeTypeWord('u', 32);
inline constexpr uint32_t kTypeF64 = MakeTypeWord('f', 64);
inline constexpr uint32_t kTypeS8 = MakeTypeWord('s', 8);

// A plain 16-byte record, copied by value. A text value does not own its
// characters: it points into the store's read buffers or into the parse ring.
struct CGNSSValue {
  // 0 valid; 3 wrong type; 6 not set; 24 no such group, instance, item or element.
  uint8_t status = static_cast<uint8_t>(CGNSSStatusRefused);
  uint32_t type = 0;
  union Payload {
    char c;
    int32_t i;
    uint32_t u;
    double f;
    const char* s;
  } value{.f = 0.0};

  // ---- makers: valid values with the canonical type word of their letter --
  static CGNSSValue Char(char c);
  static CGNSSValue Int(int32_t i);
  static CGNSSValue UInt(uint32_t u);
  static CGNSSValue Double(double f);
  static CGNSSValue String(const char* s);
  // A value with an explicit type word (the store's reads keep the item's width).
  static CGNSSValue Typed(uint32_t typeWord, Payload payload);

  char Letter() const { return TypeLetter(type); }

  // ---- conversions: 0 (the empty text) when the status is not 0 or the
  // letter is not one of c, f, i, u (s for AsString). Reals are truncated
  // toward zero and saturate at the limits of the target.
  uint8_t AsUInt8() const;
  uint16_t AsUInt16() const;
  uint32_t AsUInt32() const;
  int8_t AsInt8() const;
  int16_t AsInt16() const;
  int32_t AsInt32() const;
  float AsFloat() const;
  double AsDouble() const;
  const char* AsString() const;

  // ---- views: 1 and the out value when the view exists, else 0. They look
  // at the letter only, not at the status.
  int GetUnsigned(uint32_t* out) const;  // 'u'; 'i' when not negative
  int GetSigned(int32_t* out) const;     // 'i'; 'u' up to 2147483647
  int GetDouble(double* out) const;      // finite 'f'; 'i' and 'u' converted
  int GetChar(char* out) const;          // 'c'
  int GetString(const char** out) const; // 's' (the pointer, not a copy)

  // ---- comparisons
  // False when the letters differ; widths and statuses are not compared.
  static bool Equals(const CGNSSValue& a, const CGNSSValue& b);
  // True when the value's character occurs in the NUL-terminated set.
  bool IsCharIn(const char* set) const;
  // -1, 0 or 1 (texts: the sign of the byte-wise comparison); 0 whenever the
  // whole type words differ or the letter is not c, f, i, s, u.
  static int Compare(const CGNSSValue& a, const CGNSSValue& b);

  // ---- parsing and range checks
  // Parses one token at *cursor as the letter of `typeWord` (c/8, f/64, i/32,
  // u/32 or s/8) and advances the cursor past what was used; answers 0, or 33
  // for any other letter. A text token ends at NUL, ',', '}', ']' or ')' and
  // lands in a per-thread ring of ten 80-byte buffers: it stays valid until
  // ten further text tokens are parsed on the same thread, and at most 79
  // characters are taken (the cursor stops at the first one left over).
  static CGNSSStatus Parse(CGNSSValue* out, uint32_t typeWord, const char** cursor);
  // Checks the value against a range text ("", "[min,max]", "{a,b,...}",
  // "|(r1,r2)"), advancing the cursor; answers 0 (accepted) or 33 (refused).
  // The value must carry the canonical type word of its letter.
  CGNSSStatus CheckRange(const char** cursor) const;
  // The same on a whole range text; a null text accepts everything.
  CGNSSStatus CheckRange(const char* rangeText) const;
};

static_assert(sizeof(CGNSSValue) == 16);

// Longest text a parse buffer holds (without its NUL).
inline constexpr int kParseTextMax = 79;
