/*
 * Turns the text fields of a parsed command into typed values, steered by a format string of "%"
 * conversion items, literal fields, comma separators and an optional closing "*". ParseArgs walks
 * the format and the record's fields in step from `first`. It reads each "%" item with
 * ReadConversion into a type code, and ConvertField takes that code apart (letter in the top byte,
 * radix in the next, width in the low 16 bits) and dispatches to the integer, real, character,
 * text, angle or time-of-day conversion. A literal item must match its field exactly, and "*"
 * repeats the last conversion over every remaining field.
 */
#include "IO/command/ArgParser.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kRadixDecimal = 'd';
constexpr char kRadixHex = 'x';
constexpr char kRadixBinary = 'b';
constexpr char kTypeLetters[] = "uifcsGLHT";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Integer conversions with the results of the platform's 32-bit strtoul and
// strtol: out-of-range texts saturate, an unsigned text with a minus sign
// wraps. `end` is where the conversion stopped.
uint32_t ToUnsigned32(const char* text, const char** end, int base) {
  char* stop = nullptr;
  errno = 0;
  // strtoull negates a minus-signed text in unsigned arithmetic, so negating again gives the
  // magnitude: "-1" gives raw ULLONG_MAX and magnitude 1, returned as 0xFFFFFFFF, while
  // "4294967296" has magnitude above UINT32_MAX and saturates to UINT32_MAX.
  const unsigned long long raw = std::strtoull(text, &stop, base);
  *end = stop;
  // The sign is found by skipping the same leading white space that strtoull skips.
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const bool negative = *p == '-';
  const unsigned long long magnitude = negative ? 0ull - raw : raw;
  if (errno == ERANGE || magnitude > UINT32_MAX) return UINT32_MAX;
  return negative ? static_cast<uint32_t>(0ull - magnitude) : static_cast<uint32_t>(magnitude);
}

int32_t ToSigned32(const char* text, const char** end, int base) {
  char* stop = nullptr;
  errno = 0;
  const long long raw = std::strtoll(text, &stop, base);
  *end = stop;
  // Values beyond 32 bits clamp, e.g. "3000000000" gives INT32_MAX; an ERANGE result of strtoll is
  // LLONG_MAX or LLONG_MIN and clamps the same way.
  if (raw > INT32_MAX) return INT32_MAX;
  if (raw < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(raw);
}

// A real that takes the whole text; infinities and NaN are not accepted.
bool ToReal(const char* text, double& x) {
  char* stop = nullptr;
  x = std::strtod(text, &stop);
  // At least one character must be consumed and none left over, so "" and "1.5x" are refused, and
  // "inf" parses but fails isfinite.
  return stop != text && *stop == '\0' && std::isfinite(x);
}

bool WholeText(const char* text, const char* end) { return end != text && *end == '\0'; }

void SetUnsigned(CGNSSValue& value, uint32_t u, uint32_t width) {
  value.value.f = 0.0;
  value.value.u = u;
  value.type = MakeTypeWord('u', width);
  value.status = CGNSSStatusOk;
}

void SetSigned(CGNSSValue& value, int32_t i, uint32_t width) {
  value.value.f = 0.0;
  value.value.i = i;
  value.type = MakeTypeWord('i', width);
  value.status = CGNSSStatusOk;
}

void SetReal(CGNSSValue& value, double x, uint32_t width) {
  value.value.f = x;
  value.type = MakeTypeWord('f', width);
  value.status = CGNSSStatusOk;
}

void SetText(CGNSSValue& value, const char* text) {
  value.value.f = 0.0;
  value.value.s = text;
  value.type = kTypeS8;
  value.status = CGNSSStatusOk;
}

CommandStatus ConvertInteger(char letter, uint32_t width, char radix, const char* text, CGNSSValue& value) {
  const int base = radix == kRadixHex ? 16 : 10;
  const char* end = nullptr;
  if (letter == 'u') {
    const uint32_t u = ToUnsigned32(text, &end, base);
    if (!WholeText(text, end)) return CGNSSStatusRefused;
    // Widths 8 and 16 bound the value to 255 and 65535; width 0 and width 32 accept any 32-bit
    // value and are both stored as width 32.
    if ((width == 8 && u > 0xFFu) || (width == 16 && u > 0xFFFFu)) return CGNSSStatusRefused;
    SetUnsigned(value, u, width == 0 ? 32 : width);
    return CGNSSStatusOk;
  }
  const int32_t i = ToSigned32(text, &end, base);
  if (!WholeText(text, end)) return CGNSSStatusRefused;
  // The signed bounds are symmetric, so -128 is refused at width 8 and -32768 at width 16.
  if ((width == 8 && (i < -127 || i > 127)) || (width == 16 && (i < -32767 || i > 32767))) {
    return CGNSSStatusRefused;
  }
  SetSigned(value, i, width == 0 ? 32 : width);
  return CGNSSStatusOk;
}

// Longitude ("G", dddmm.mmm) and latitude ("L", ddmm.mmm): the value stays as
// written once degrees and minutes check.
CommandStatus ConvertAngle(bool longitude, const char* text, CGNSSValue& value) {
  double x = 0.0;
  if (!ToReal(text, x)) return CGNSSStatusRefused;
  const double limit = longitude ? 180.0 : 90.0;
  // Example for latitude 4807.038: degrees 48, minutes 7.038, angle about 48.117, which passes.
  // For -50, degrees is -0 and minutes is -50, so any negative text is refused through the minutes
  // or angle check.
  const double degrees = std::trunc(x / 100.0);
  const double minutes = x - 100.0 * degrees;
  const double angle = degrees + minutes / 60.0;
  if (degrees > limit || minutes < 0.0 || minutes > 60.0 || angle < 0.0 || angle > limit) {
    return CGNSSStatusRefused;
  }
  SetReal(value, x, 64);
  return CGNSSStatusOk;
}

// Time of day hhmmss.ss; the value points at the text.
CommandStatus ConvertTimeOfDay(const char* text, CGNSSValue& value) {
  double x = 0.0;
  if (!ToReal(text, x) || x < 0.0) return CGNSSStatusRefused;
  // Example 123456.78: hours 12, rest 3456.78, minutes 34, seconds 56.78 and whole seconds 56, all
  // within their limits.
  const double hours = std::trunc(x / 10000.0);
  const double rest = x - 10000.0 * hours;
  const double minutes = std::trunc(rest / 100.0);
  const double seconds = rest - 100.0 * minutes;
  const double whole = std::trunc(seconds);
  const double hundredths = std::trunc((seconds - whole) * 100.0);
  if (hours > 23.0 || minutes > 59.0 || whole > 59.0 || hundredths > 99.0) return CGNSSStatusRefused;
  // The value holds the text itself, not the number that was checked.
  SetText(value, text);
  return CGNSSStatusOk;
}

// Reads one conversion item after its "%"; the format cursor ends on the
// character after it. False for a malformed item.
bool ReadConversion(const char*& f, uint32_t& code) {
  while (*f == '+' || *f == '-') ++f;
  while (IsDigit(*f) || *f == '.') ++f;
  // Sign flags, a width and precision, and an 'l' are skipped as in printf. Only the type letter,
  // a width written after it and a radix letter are kept, so "%u16x" gives letter u, width 16 and
  // radix x.
  if (*f == 'l') ++f;
  const char letter = *f;
  if (letter == '\0' || std::strchr(kTypeLetters, letter) == nullptr) return false;
  ++f;
  uint32_t width = 0;
  bool hasWidth = false;
  while (IsDigit(*f)) {
    width = width * 10 + static_cast<uint32_t>(*f - '0');
    // The width must fit the low 16 bits of the type code.
    if (width > 0xFFFF) return false;
    hasWidth = true;
    ++f;
  }
  // An explicit zero width is refused, while an absent width stays 0 and means the default.
  if (hasWidth && width == 0) return false;
  char radix = 0;
  if (*f == kRadixDecimal || *f == kRadixHex || *f == kRadixBinary) radix = *f++;
  // An item must end at a separator, the repeat mark or the end of the format.
  if (*f != ',' && *f != '*' && *f != '\0') return false;
  code = ArgTypeCode(letter, width, radix);
  return true;
}

}  // namespace

CommandStatus ConvertField(uint32_t typeCode, const char* text, CGNSSValue& value) {
  // ParseArgs does not count this status as an error, so a missing field leaves its slot marked
  // and parsing goes on.
  if (text == nullptr) {
    value.status = CGNSSStatusOutOfRange;
    return CGNSSStatusOutOfRange;
  }
  // The slot is marked refused first and only a successful conversion overwrites it; an
  // unsupported letter, width or radix returns BadFormat and leaves the slot refused.
  value.status = CGNSSStatusRefused;
  const char letter = static_cast<char>(typeCode >> 24);
  const char radix = static_cast<char>((typeCode >> 16) & 0xFF);
  const uint32_t width = typeCode & 0xFFFFu;
  CommandStatus result = CGNSSStatusBadFormat;
  switch (letter) {
    case 'u':
    case 'i': {
      const bool widthOk = width == 0 || width == 8 || width == 16 || width == 32;
      // Integers take no binary radix, and the decimal radix only with an explicit width.
      const bool radixOk = radix == 0 || radix == kRadixHex || (radix == kRadixDecimal && width != 0);
      if (widthOk && radixOk) result = ConvertInteger(letter, width, radix, text, value);
      break;
    }
    case 'f':
    case 'H': {
      double x = 0.0;
      // 'H' takes no width; width 32 rounds the value to float precision but stores it as a
      // double.
      const bool supported = radix == 0 && (width == 0 || (letter == 'f' && (width == 32 || width == 64)));
      if (!supported) break;
      if (!ToReal(text, x)) {
        result = CGNSSStatusRefused;
        break;
      }
      if (width == 32) {
        SetReal(value, static_cast<double>(static_cast<float>(x)), 32);
      } else {
        SetReal(value, x, 64);
      }
      result = CGNSSStatusOk;
      break;
    }
    case 'c':
      if (radix != 0 || (width != 0 && width != 8)) break;
      result = CGNSSStatusRefused;
      // Exactly one character is accepted.
      if (text[0] != '\0' && text[1] == '\0') {
        value.value.f = 0.0;
        value.value.c = text[0];
        value.type = kTypeC8;
        value.status = CGNSSStatusOk;
        result = CGNSSStatusOk;
      }
      break;
    case 's':
      if (radix != 0 || (width != 0 && width != 8)) break;
      SetText(value, text);
      result = CGNSSStatusOk;
      break;
    case 'G':
    case 'L':
      if (radix == 0 && width == 0) result = ConvertAngle(letter == 'G', text, value);
      break;
    case 'T':
      if (radix == 0 && width == 0) result = ConvertTimeOfDay(text, value);
      break;
    default:
      break;
  }
  return result;
}

CommandStatus ParseArgs(const CommandRecord& record, CommandArgFormat format, std::span<CGNSSValue> values,
                        uint32_t first) {
  if (format == nullptr) return CGNSSStatusBadFormat;
  const uint32_t count = record.fieldCount;
  uint32_t field = first;
  size_t slot = 0;
  uint32_t lastCode = 0;
  const char* f = format;
  while (*f != '\0') {
    // Format items left once the record's fields run out are not required.
    if (field >= count) break;
    if (*f == ',') {
      ++f;
      continue;
    }
    if (*f == '*') break;
    if (slot >= values.size()) return CGNSSStatusBadFormat;
    // Fields past kCommandFieldsMax read as null, which ConvertField reports as out of range.
    const char* text = field < kCommandFieldsMax ? record.fields[field] : nullptr;
    if (*f == '%') {
      ++f;
      if (!ReadConversion(f, lastCode)) return CGNSSStatusBadFormat;
      const CommandStatus result = ConvertField(lastCode, text, values[slot]);
      if (result != CGNSSStatusOk && result != CGNSSStatusOutOfRange) return result;
    } else {
      const char* start = f;
      while (*f != '\0' && *f != ',' && *f != '*') ++f;
      const size_t length = static_cast<size_t>(f - start);
      // A literal item must equal its field in full length and bytes; the field is then stored as
      // a text value.
      if (text == nullptr || std::strlen(text) != length || std::memcmp(text, start, length) != 0) {
        return CGNSSStatusRefused;
      }
      SetText(values[slot], text);
    }
    ++field;
    ++slot;
  }
  if (*f == '*') {
    // "*" must be the format's last character and must follow at least one conversion item, whose
    // code it repeats.
    if (f[1] != '\0' || lastCode == 0) return CGNSSStatusBadFormat;
    for (; field < count; ++field, ++slot) {
      if (slot >= values.size()) return CGNSSStatusBadFormat;
      const char* text = field < kCommandFieldsMax ? record.fields[field] : nullptr;
      const CommandStatus result = ConvertField(lastCode, text, values[slot]);
      if (result != CGNSSStatusOk && result != CGNSSStatusOutOfRange) return result;
    }
  }
  // Parsing can only stop on a letter or digit when no field is left at `first` and the format
  // opens with a literal, and that is refused. Stopping on a separator, "%", "*" or the end counts
  // as success.
  return std::isalnum(static_cast<unsigned char>(*f)) ? CGNSSStatusRefused : CGNSSStatusOk;
}
