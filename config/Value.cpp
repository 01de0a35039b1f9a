/*
 * Implements the tagged value that store items and range checks use. Factories set a type word and
 * payload with an Ok status. The As* conversions turn an Ok numeric or char payload into the
 * requested width, and give 0 or an empty text otherwise. The Get* views succeed only when the
 * payload fits the target unchanged. Parse reads one value of a type word from text and advances
 * the cursor, and CheckRange reads a range text with Parse and Compare, so both accept the same
 * syntax.
 */
#include "config/Value.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Saturating truncation of a real toward zero (the device's conversion
// saturates; a plain cast would be undefined outside the target's range).
uint32_t TruncToU32(double d) {
  // The test !(d > 0.0) also catches NaN, which d <= 0.0 would miss; e.g. -3.7 gives 0, 3.9 gives
  // 3 and 5e9 gives 0xFFFFFFFF.
  if (!(d > 0.0)) return 0;  // negatives and NaN
  if (d >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(d);
}

int32_t TruncToI32(double d) {
  if (std::isnan(d)) return 0;
  // The limits are tested before the cast because converting an out-of-range double to int32 is
  // undefined; e.g. -3e9 gives INT32_MIN and -2.9 truncates to -2.
  if (d <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  if (d >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(d);
}

// Reads the char as signed whatever the platform's char signedness, so byte 0xFF counts as -1
// below.
int32_t SignedChar(char c) { return static_cast<signed char>(c); }

// Ends an unquoted text token at the terminator or at a range text's separators and closers, so a
// text in "{ab,cd}" stops at the comma.
bool IsTextEnd(char c) { return c == '\0' || c == ',' || c == '}' || c == ']' || c == ')'; }

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The ring of parse buffers, one per thread so that tasks parsing at the same
// time never write into each other's tokens.
struct ParseRing {
  std::array<std::array<char, kParseTextMax + 1>, 10> buffers{};
  // Wraps at 10, so a text value from Parse stays intact only until ten more texts are parsed on
  // the same thread.
  unsigned next = 0;
};
thread_local ParseRing t_parseRing;

template <typename T>
int Sign(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// A base-10 number as strtol reads it in the "C" locale: leading spaces, an
// optional sign, then digits. False (cursor untouched) when no digit follows;
// the magnitude saturates above 2^32.
bool ScanDecimal(const char** cursor, bool* negative, uint64_t* magnitude) {
  const char* p = *cursor;
  while (IsSpace(*p)) ++p;
  *negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  // A sign or spaces with no digit after them leave the cursor where it was.
  if (*p < '0' || *p > '9') return false;
  uint64_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Accumulation stops once n passes 0xFFFFFFFF, keeping n clear of uint64 overflow, while the
    // loop still consumes every remaining digit.
    if (n <= 0xFFFFFFFFull) n = n * 10 + static_cast<uint64_t>(*p - '0');
  }
  *magnitude = n;
  *cursor = p;
  return true;
}

// The device's 32-bit strtoul: saturates at 0xFFFFFFFF and negates a leading
// minus modulo 2^32.
uint32_t ParseUnsigned(const char** cursor) {
  bool negative = false;
  uint64_t n = 0;
  if (!ScanDecimal(cursor, &negative, &n)) return 0;
  if (n > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  // Unsigned negation wraps modulo 2^32: "-5" gives 0xFFFFFFFB.
  return negative ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
}

// The device's 32-bit strtol: saturates at the limits of int32.
int32_t ParseSigned(const char** cursor) {
  bool negative = false;
  uint64_t n = 0;
  if (!ScanDecimal(cursor, &negative, &n)) return 0;
  // A magnitude of 2^31 or more saturates; e.g. "-3000000000" gives INT32_MIN and "4000000000"
  // gives INT32_MAX.
  if (negative) return n >= 0x80000000ull ? std::numeric_limits<int32_t>::min() : -static_cast<int32_t>(n);
  return n >= 0x7FFFFFFFull ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(n);
}

}  // namespace

CGNSSValue CGNSSValue::Typed(uint32_t typeWord, Payload payload) {
  CGNSSValue v;
  // Every factory goes through here, so a newly built value passes the status checks of the As*
  // conversions.
  v.status = static_cast<uint8_t>(CGNSSStatusOk);
  v.type = typeWord;
  v.value = payload;
  return v;
}

CGNSSValue CGNSSValue::Char(char c) { return Typed(kTypeC8, Payload{.c = c}); }
CGNSSValue CGNSSValue::Int(int32_t i) { return Typed(kTypeI32, Payload{.i = i}); }
CGNSSValue CGNSSValue::UInt(uint32_t u) { return Typed(kTypeU32, Payload{.u = u}); }
CGNSSValue CGNSSValue::Double(double f) { return Typed(kTypeF64, Payload{.f = f}); }
CGNSSValue CGNSSValue::String(const char* s) { return Typed(kTypeS8, Payload{.s = s}); }

// ---- conversions --------------------------------------------------------

uint8_t CGNSSValue::AsUInt8() const {
  // A non-Ok status or a text payload yields 0; the other As* conversions keep the same rule.
  if (status != 0) return 0;
  switch (Letter()) {
    case 'c': return static_cast<uint8_t>(value.c);
    case 'f': return static_cast<uint8_t>(TruncToU32(value.f) & 0xFFu);
    case 'i':
    // i and u share the payload's bits and keep only the low byte: UInt(0x1FF) gives 0xFF.
    case 'u': return static_cast<uint8_t>(value.u & 0xFFu);
    default: return 0;
  }
}

uint16_t CGNSSValue::AsUInt16() const {
  if (status != 0) return 0;
  switch (Letter()) {
    // The char is sign-extended before masking, so char 0xFF gives 0xFFFF.
    case 'c': return static_cast<uint16_t>(static_cast<uint32_t>(SignedChar(value.c)) & 0xFFFFu);
    case 'f': return static_cast<uint16_t>(TruncToU32(value.f) & 0xFFFFu);
    case 'i':
    case 'u': return static_cast<uint16_t>(value.u & 0xFFFFu);
    default: return 0;
  }
}

uint32_t CGNSSValue::AsUInt32() const {
  if (status != 0) return 0;
  switch (Letter()) {
    case 'c': return static_cast<uint32_t>(SignedChar(value.c));
    case 'f': return TruncToU32(value.f);
    case 'i':
    case 'u': return value.u;
    default: return 0;
  }
}

int8_t CGNSSValue::AsInt8() const {
  if (status != 0) return 0;
  switch (Letter()) {
    case 'c': return static_cast<int8_t>(value.c);
    // Reals saturate to int32 first and then keep the low byte: 300.0 becomes 0x12C, then 0x2C,
    // which is 44.
    case 'f': return static_cast<int8_t>(TruncToI32(value.f) & 0xFF);
    case 'i':
    case 'u': return static_cast<int8_t>(value.u & 0xFFu);
    default: return 0;
  }
}

int16_t CGNSSValue::AsInt16() const {
  if (status != 0) return 0;
  switch (Letter()) {
    case 'c': return static_cast<int16_t>(SignedChar(value.c));
    case 'f': return static_cast<int16_t>(TruncToI32(value.f) & 0xFFFF);
    case 'i':
    case 'u': return static_cast<int16_t>(value.u & 0xFFFFu);
    default: return 0;
  }
}

int32_t CGNSSValue::AsInt32() const {
  if (status != 0) return 0;
  switch (Letter()) {
    case 'c': return SignedChar(value.c);
    case 'f': return TruncToI32(value.f);
    case 'i':
    // For u the bits are reinterpreted, so UInt(0xFFFFFFFF) reads as -1.
    case 'u': return value.i;
    default: return 0;
  }
}

float CGNSSValue::AsFloat() const { return static_cast<float>(AsDouble()); }

double CGNSSValue::AsDouble() const {
  if (status != 0) return 0.0;
  switch (Letter()) {
    case 'c': return SignedChar(value.c);
    case 'f': return value.f;
    case 'i': return value.i;
    case 'u': return value.u;
    default: return 0.0;
  }
}

const char* CGNSSValue::AsString() const {
  // Never returns null, so the result can go straight to strcmp.
  if (status != 0 || Letter() != 's' || value.s == nullptr) return "";
  return value.s;
}

// ---- views --------------------------------------------------------------

int CGNSSValue::GetUnsigned(uint32_t* out) const {
  // Succeeds only when the number is unchanged as unsigned: Int(-1) is refused, Int(7) gives 7.
  if (Letter() == 'u' || (Letter() == 'i' && value.i >= 0)) {
    *out = value.u;
    return 1;
  }
  return 0;
}

int CGNSSValue::GetSigned(int32_t* out) const {
  // UInt values above 0x7FFFFFFF are refused, as their bits would read negative.
  if (Letter() == 'i' || (Letter() == 'u' && value.u <= 0x7FFFFFFFu)) {
    *out = value.i;
    return 1;
  }
  return 0;
}

int CGNSSValue::GetDouble(double* out) const {
  switch (Letter()) {
    case 'f':
      // NaN and infinities are refused, so a successful view holds a finite number.
      if (!std::isfinite(value.f)) return 0;
      *out = value.f;
      return 1;
    case 'i': *out = value.i; return 1;
    case 'u': *out = value.u; return 1;
    default: return 0;
  }
}

int CGNSSValue::GetChar(char* out) const {
  if (Letter() != 'c') return 0;
  *out = value.c;
  return 1;
}

int CGNSSValue::GetString(const char** out) const {
  if (Letter() != 's') return 0;
  *out = value.s;
  return 1;
}

// ---- comparisons --------------------------------------------------------

bool CGNSSValue::Equals(const CGNSSValue& a, const CGNSSValue& b) {
  // Values of different letters are never equal: Int(5) and UInt(5) give false.
  if (a.Letter() != b.Letter()) return false;
  switch (a.Letter()) {
    case 'c': return a.value.c == b.value.c;
    case 'f': return a.value.f == b.value.f;
    case 'i':
    case 'u': return a.value.u == b.value.u;
    case 's':
      // A null text counts as empty, so String(nullptr) equals String("").
      return std::strcmp(a.value.s != nullptr ? a.value.s : "", b.value.s != nullptr ? b.value.s : "") == 0;
    default: return false;
  }
}

bool CGNSSValue::IsCharIn(const char* set) const {
  // strchr finds the terminator of any set, so without this check char 0 would be a member of
  // every set.
  if (set == nullptr || value.c == '\0') return false;
  return std::strchr(set, value.c) != nullptr;
}

int CGNSSValue::Compare(const CGNSSValue& a, const CGNSSValue& b) {
  // Differing type words give 0, which CheckRange reads as equal to a bound or set member.
  if (a.type != b.type) return 0;
  switch (a.Letter()) {
    case 'c': return Sign(SignedChar(a.value.c), SignedChar(b.value.c));
    case 'i': return Sign(a.value.i, b.value.i);
    case 'u': return Sign(a.value.u, b.value.u);
    case 'f': return Sign(a.value.f, b.value.f);  // NaN: neither less nor greater
    case 's': {
      const int r = std::strcmp(a.AsString(), b.AsString());
      return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    default: return 0;
  }
}

// ---- parsing ------------------------------------------------------------

CGNSSStatus CGNSSValue::Parse(CGNSSValue* out, uint32_t typeWord, const char** cursor) {
  const char* p = *cursor;
  switch (TypeLetter(typeWord)) {
    case 'c':
      *out = Char(*p);
      if (*p != '\0') ++p;  // never step over the end of the text
      break;
    case 'f': {
      char* end = nullptr;
      *out = Double(std::strtod(p, &end));
      // strtod sets end to p when nothing converts, so a non-numeric field yields 0.0 with Ok and
      // an unmoved cursor.
      p = end;
      break;
    }
    case 'i': *out = Int(ParseSigned(&p)); break;
    case 'u': *out = UInt(ParseUnsigned(&p)); break;
    case 's': {
      ParseRing& ring = t_parseRing;
      // The value points into this thread's ring, not into the source text.
      char* buffer = ring.buffers[ring.next].data();
      ring.next = (ring.next + 1) % ring.buffers.size();
      int n = 0;
      // A text longer than kParseTextMax is cut there, and the cursor stops inside the token.
      while (n < kParseTextMax && !IsTextEnd(p[n])) {
        buffer[n] = p[n];
        ++n;
      }
      buffer[n] = '\0';
      p += n;
      *out = String(buffer);
      break;
    }
    default:
      return CGNSSStatusFailed;
  }
  *cursor = p;
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSValue::CheckRange(const char** cursor) const {
  const char* p = *cursor;
  CGNSSStatus result = CGNSSStatusFailed;
  // An empty range text accepts every value.
  if (*p == '\0') {
    result = CGNSSStatusOk;
  } else if (*p == '[') {
    ++p;
    CGNSSValue min;
    CGNSSValue max;
    // Bounds parse with this value's type word and are inclusive: "[1,10]" accepts 5, since
    // Compare(1,5) and Compare(5,10) are both -1, and it also accepts 1 and 10.
    if (Parse(&min, type, &p) == CGNSSStatusOk && *p == ',') {
      ++p;
      if (Parse(&max, type, &p) == CGNSSStatusOk && *p == ']') {
        ++p;
        if (Compare(min, *this) <= 0 && Compare(*this, max) <= 0) result = CGNSSStatusOk;
      }
    }
  } else if (*p == '{') {
    ++p;
    for (;;) {
      CGNSSValue member;
      if (Parse(&member, type, &p) != CGNSSStatusOk) break;
      if (Compare(member, *this) == 0) {
        while (*p != '\0' && *p != '}') ++p;
        if (*p == '}') {
          ++p;
          result = CGNSSStatusOk;
        }
        break;
      }
      if (*p != ',') {
        if (*p == '}') ++p;  // a refused set leaves the cursor after it
        break;
      }
      ++p;
    }
  } else if (p[0] == '|' && p[1] == '(') {
    p += 2;
    if (CheckRange(&p) == CGNSSStatusOk) {
      result = CGNSSStatusOk;
    } else if (*p == ',') {
      ++p;
      if (CheckRange(&p) == CGNSSStatusOk) result = CGNSSStatusOk;
    }
  }
  *cursor = p;
  return result;
}

CGNSSStatus CGNSSValue::CheckRange(const char* rangeText) const {
  // Items with no range text carry a null range, which accepts every value.
  if (rangeText == nullptr) return CGNSSStatusOk;
  return CheckRange(&rangeText);
}
