// The sentence buffer and its number, angle and time formats.
#include "output/NmeaBuffer.h"
#include "output/SentenceFields.h"

#include <cmath>
#include <cstdio>
#include <cstring>

using sentence::kDegreesPerRadian;

namespace {

constexpr double kPowersOfTen[10] = {1.0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
// Beyond this magnitude (in units of the last decimal) a double has no
// fraction left to round.
constexpr double kNoFraction = 4503599627370496.0;  // 2^52
// Decimals are printed up to this count; more are refused.
constexpr uint32_t kMaxDecimals = 20;
// Integers printed with %d must fit an int.
constexpr double kMaxInt = 2147483647.0;

double PowerOfTen(uint32_t decimals) { return decimals < 10 ? kPowersOfTen[decimals] : std::pow(10.0, decimals); }

constexpr uint64_t kIntPowersOfTen[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
// Below this scaled magnitude every integer is exact in a double.
constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
// How near a half the scaled fraction may come before the exact tie test of
// printf is needed: a few units in the last place of the scaled value.
constexpr double kTieMargin = 8.9e-16;  // 4 x 2^-52

// Digits of the integer part of a magnitude: 1 below 1, else the integer
// part of log10 + 1 (log10 taken where a power of ten is within reach of
// its rounding).
uint32_t IntegerDigits(double magnitude) {
  if (magnitude < 1.0) return 1;
  uint32_t digits = 1;
  double next = 10.0;
  while (digits < 22 && magnitude >= next) {
    ++digits;
    next *= 10.0;
  }
  if (digits >= 22 || magnitude >= next * (1.0 - 4e-16)) return static_cast<uint32_t>(std::log10(magnitude)) + 1;
  return digits;
}

// Writes `n` in decimal, most significant digit first, ending at `end`; the
// first digit's position.
char* WriteDigitsBackwards(char* end, uint64_t n, uint32_t minimumDigits) {
  uint32_t written = 0;
  do {
    *--end = static_cast<char>('0' + n % 10);
    n /= 10;
    ++written;
  } while (n != 0 || written < minimumDigits);
  return end;
}

// The printf fixed-point text of a value whose rounding the double product
// decides: false when printf must decide (a tie within reach of rounding,
// too many decimals or digits).
bool FastFixed(double value, uint32_t precision, char* digits, uint32_t& length) {
  if (precision > 9) return false;
  const double scaled = std::fabs(value) * kPowersOfTen[precision];
  if (!(scaled < kExactIntegers)) return false;
  const double whole = std::floor(scaled);
  const double fraction = scaled - whole;
  if (std::fabs(fraction - 0.5) <= (scaled > 1.0 ? scaled : 1.0) * kTieMargin) return false;
  const uint64_t n = static_cast<uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
  const uint64_t unit = kIntPowersOfTen[precision];
  char text[32];
  char* const end = text + sizeof text;
  char* at = end;
  if (precision > 0) {
    at = WriteDigitsBackwards(at, n % unit, precision);
    *--at = '.';
  }
  at = WriteDigitsBackwards(at, n / unit, 1);
  if (std::signbit(value)) *--at = '-';
  length = static_cast<uint32_t>(end - at);
  std::memcpy(digits, at, length);
  return true;
}

double WithSign(double magnitude, double original) {
  if (magnitude == 0.0) return 0.0;  // never "-0"
  return original < 0.0 ? -magnitude : magnitude;
}

// The buffer's state before an item, put back when the item fails.
struct Mark {
  explicit Mark(CNmeaBuffer& b) : buffer(b), used(b.m_used), binary(b.m_binary) {}
  uint32_t Fail() {
    buffer.m_used = used;
    buffer.m_left = CNmeaBuffer::kCapacity - used;
    buffer.m_binary = binary;
    buffer.m_text[used] = '\0';
    return kNmeaBufferFull;
  }
  CNmeaBuffer& buffer;
  uint32_t used;
  uint32_t binary;
};

// Appends `count` characters of `text` (no NUL inside) and a NUL.
uint32_t AppendText(CNmeaBuffer& buffer, const char* text, uint32_t count) {
  if (count > buffer.m_left) return kNmeaBufferFull;
  std::memcpy(buffer.m_text + buffer.m_used, text, count);
  buffer.m_used += count;
  buffer.m_left -= count;
  buffer.m_text[buffer.m_used] = '\0';
  return 0;
}

// One conversion of a caller's format: its letter ('d', 'f', 'c', ...).
struct Conversion {
  char letter = 0;
};

// Splits a printf format into its conversions; false for "%%", a conversion
// with anything but flags, width, precision and an optional 'l', or more
// than `maximum` conversions.
bool ScanFormat(const char* format, Conversion* out, int maximum, int& count) {
  count = 0;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '0' || *p == '#') ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    if (*p == 'l') ++p;
    if (*p != 'd' && *p != 'f' && *p != 'c') return false;
    if (count == maximum) return false;
    out[count++].letter = *p;
  }
  return true;
}

// The digit after the first '.' of the format (0 when there is none).
uint32_t FormatDecimals(const char* format) {
  const char* dot = std::strchr(format, '.');
  return dot != nullptr && dot[1] >= '0' && dot[1] <= '9' ? static_cast<uint32_t>(dot[1] - '0') : 0;
}

// Copies a printed text to the caller when it fits: its length, else 0.
size_t Deliver(char* destination, size_t capacity, const char* text, int printed) {
  if (printed <= 0 || static_cast<size_t>(printed) >= capacity) return 0;
  std::memcpy(destination, text, static_cast<size_t>(printed) + 1);
  return static_cast<size_t>(printed);
}

size_t FormatAngle(char* destination, size_t capacity, const char* format, double radians, char positive,
                   char negative) {
  if (destination == nullptr || capacity == 0 || format == nullptr || !std::isfinite(radians)) return 0;
  Conversion conv[4];
  int count = 0;
  if (!ScanFormat(format, conv, 4, count) || count < 2 || conv[count - 1].letter != 'c') return 0;
  const char letter = radians >= 0.0 ? positive : negative;
  const double degrees = std::fabs(radians * kDegreesPerRadian);
  if (degrees > kMaxInt) return 0;
  const uint32_t decimals = FormatDecimals(format);
  char text[256];
  int printed = -1;
// The caller's format is checked above: every conversion has the type that
// is passed for it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  if (count == 2) {
    // An integer conversion for the number would take a real: refused.
    if (conv[0].letter != 'f') return 0;
    printed = std::snprintf(text, sizeof text, format, NmeaHalfUnitCarry(degrees, decimals), letter);
  } else if (count == 3) {
    if (conv[0].letter != 'd' || conv[1].letter == 'c') return 0;
    int d = static_cast<int>(degrees);
    if (conv[1].letter == 'f') {
      double m = NmeaHalfUnitCarry((degrees - d) * 60.0, decimals);
      if (m >= 60.0) {
        d += 1;
        m -= 60.0;
      } else if (m < 0.0) {
        d -= 1;
        m += 60.0;
      }
      printed = std::snprintf(text, sizeof text, format, d, m, letter);
    } else {
      printed = std::snprintf(text, sizeof text, format, d, static_cast<int>((degrees - d) * 60.0), letter);
    }
  } else {
    if (conv[0].letter != 'd' || conv[1].letter != 'd' || conv[2].letter == 'c') return 0;
    const int d = static_cast<int>(degrees);
    const int minutes = static_cast<int>((degrees - d) * 60.0);
    const double seconds = degrees * 3600.0 - d * 3600.0 - minutes * 60.0;
    if (conv[2].letter == 'f') {
      printed = std::snprintf(text, sizeof text, format, d, minutes, NmeaHalfUnitCarry(seconds, decimals), letter);
    } else {
      printed = std::snprintf(text, sizeof text, format, d, minutes, static_cast<int>(seconds), letter);
    }
  }
#pragma GCC diagnostic pop
  return Deliver(destination, capacity, text, printed);
}

}  // namespace

// ---------------------------------------------------------------------------
// Fixed-point text

int NmeaFormatFixed(char* destination, size_t capacity, double value, uint32_t precision, uint32_t width,
                    bool zeroPad) {
  if (!std::isfinite(value)) return -1;
  char digits[32];
  uint32_t length = 0;
  if (!FastFixed(value, precision, digits, length)) {
    return std::snprintf(destination, capacity, zeroPad ? "%0*.*f" : "%*.*f", static_cast<int>(width),
                         static_cast<int>(precision), value);
  }
  const uint32_t padding = width > length ? width - length : 0;
  const size_t total = static_cast<size_t>(length) + padding;
  if (total < capacity) {
    char* out = destination;
    const bool sign = digits[0] == '-';
    if (zeroPad) {
      // The zeros go between the sign and the digits.
      if (sign) *out++ = '-';
      std::memset(out, '0', padding);
      out += padding;
      std::memcpy(out, digits + (sign ? 1 : 0), length - (sign ? 1 : 0));
      out += length - (sign ? 1 : 0);
    } else {
      std::memset(out, ' ', padding);
      out += padding;
      std::memcpy(out, digits, length);
      out += length;
    }
    *out = '\0';
  } else if (capacity > 0) {
    destination[0] = '\0';
  }
  return total > static_cast<size_t>(INT32_MAX) ? -1 : static_cast<int>(total);
}

// ---------------------------------------------------------------------------
// Rounding

double NmeaRound(double value, uint32_t decimals) {
  const double p = PowerOfTen(decimals);
  const double y = std::fabs(value) * p;
  if (!std::isfinite(y) || y >= kNoFraction) return value;
  double r = std::floor(y);
  if (y - r >= 0.5) r += 1.0;
  return WithSign(r / p, value);
}

double NmeaRoundUpCarry(double value, uint32_t decimals) {
  const double p = PowerOfTen(decimals);
  const double y = std::fabs(value) * p;
  if (!std::isfinite(y) || y >= kNoFraction) return value;
  if (y - std::floor(y) >= 0.5) return WithSign(std::floor(y + 0.5) / p, value);
  return value;
}

double NmeaHalfUnitCarry(double value, uint32_t decimals) {
  if (decimals >= 10) return value;
  const double p = kPowersOfTen[decimals];
  const double y = std::fabs(value) * p;
  if (!std::isfinite(y) || y >= kNoFraction) return value;
  if (y - std::floor(y) >= 0.5) return WithSign((y + 0.5) / p, value);
  return value;
}

// ---------------------------------------------------------------------------
// Buffer

uint32_t CNmeaBuffer::Length() const {
  return m_binary != 0 ? m_used : static_cast<uint32_t>(std::strlen(m_text));
}

void NmeaBufferReset(CNmeaBuffer& buffer) {
  buffer.m_used = 0;
  buffer.m_left = CNmeaBuffer::kCapacity;
  buffer.m_binary = 0;
  buffer.m_checksumStart = 0;
}

uint32_t NmeaBufferAppendString(CNmeaBuffer& buffer, const char* text) {
  const size_t length = std::strlen(text);
  if (length > buffer.m_left) return kNmeaBufferFull;
  return AppendText(buffer, text, static_cast<uint32_t>(length));
}

uint32_t NmeaBufferAppendBytes(CNmeaBuffer& buffer, const void* bytes, uint32_t count) {
  if (count > buffer.m_left) return kNmeaBufferFull;
  std::memcpy(buffer.m_text + buffer.m_used, bytes, count);
  buffer.m_used += count;
  buffer.m_left -= count;
  buffer.m_binary = 1;
  return 0;
}

uint32_t NmeaBufferAppendChar(CNmeaBuffer& buffer, char c) { return AppendText(buffer, &c, 1); }

uint32_t NmeaBufferAppendNumber(CNmeaBuffer& buffer, double value, uint32_t decimals, uint32_t width, bool zeroPad) {
  if (!std::isfinite(value) || decimals > kMaxDecimals) return kNmeaBufferFull;
  const double v = NmeaRound(value, decimals);
  const double magnitude = std::fabs(v);
  const uint32_t digits = IntegerDigits(magnitude);
  const uint32_t length = digits + (v < 0.0 ? 1 : 0);
  uint32_t needed = decimals > 0 ? length + decimals + 1 : length;
  if (needed < width) needed = width;
  if (needed > buffer.m_left) return kNmeaBufferFull;
  const uint32_t precision = digits + decimals < 16 ? decimals : (digits < 15 ? 15 - digits : 0);
  const int printed = NmeaFormatFixed(buffer.m_text + buffer.m_used, buffer.m_left + 1, v, precision, width, zeroPad);
  // Decimals cut by the 15-digit limit are written as zeros (with the point
  // when none was printed), so that the number shows every decimal asked.
  const uint32_t cut = decimals - precision + (precision == 0 && decimals > 0 ? 1 : 0);
  if (printed < 0 || static_cast<uint32_t>(printed) + cut > buffer.m_left) {
    buffer.m_text[buffer.m_used] = '\0';
    return kNmeaBufferFull;
  }
  buffer.m_used += static_cast<uint32_t>(printed);
  buffer.m_left -= static_cast<uint32_t>(printed);
  if (precision == 0 && decimals > 0) (void)AppendText(buffer, ".", 1);
  for (uint32_t i = precision; i < decimals; ++i) (void)AppendText(buffer, "0", 1);
  buffer.m_text[buffer.m_used] = '\0';
  return 0;
}

uint32_t NmeaBufferAppendChecksum(CNmeaBuffer& buffer) {
  if (buffer.m_left < 3) return kNmeaBufferFull;
  uint8_t sum = 0;
  for (uint32_t i = buffer.m_checksumStart; i < buffer.m_used; ++i) sum ^= static_cast<uint8_t>(buffer.m_text[i]);
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char text[3] = {'*', kHex[sum >> 4], kHex[sum & 15]};
  return AppendText(buffer, text, 3);
}

uint32_t NmeaBufferAppendAngle(CNmeaBuffer& buffer, double degrees, uint32_t width, uint32_t decimals, char mode,
                               bool zeroPad) {
  if (!std::isfinite(degrees) || decimals > kMaxDecimals || width > 64) return kNmeaBufferFull;
  const double a = std::fabs(degrees);
  double value = 0.0;
  if (mode != 'S') {
    const double m = NmeaHalfUnitCarry(a * 60.0, decimals);
    const double d = std::trunc(m / 60.0);
    value = d * 100.0 + (m - d * 60.0);
  } else {
    const double s = NmeaHalfUnitCarry(a * 3600.0, decimals);
    const double d = std::trunc(s / 3600.0);
    const double r = s - d * 3600.0;
    const double mi = std::trunc(r / 60.0);
    value = (d * 100.0 + mi) * 100.0 + (r - mi * 60.0);
  }
  if (degrees < 0.0) value = -value;
  char text[128];
  const int printed = NmeaFormatFixed(text, sizeof text, value, decimals, width, zeroPad);
  if (printed < 0 || static_cast<size_t>(printed) >= sizeof text) return kNmeaBufferFull;
  // Unlike the board's original, a coordinate that does not fit fails the
  // sentence instead of leaving it without its digits.
  return AppendText(buffer, text, static_cast<uint32_t>(printed));
}

uint32_t NmeaBufferAppendTime(CNmeaBuffer& buffer, double seconds, uint32_t mode, uint32_t decimals,
                              uint32_t totalWidth, bool zeroPadHours) {
  if (!std::isfinite(seconds) || decimals > kMaxDecimals) return kNmeaBufferFull;
  Mark mark(buffer);
  const double t = NmeaRoundUpCarry(std::fabs(seconds), decimals);
  const double h = std::trunc(t / 3600.0);
  const double r = NmeaRound(t - h * 3600.0, decimals);
  const double mi = std::trunc(r / 60.0);
  const double s = NmeaRoundUpCarry(NmeaRound(r - mi * 60.0, decimals), decimals);
  const uint32_t secondsWidth = decimals > 0 ? decimals + 3 : 2;
  const uint32_t hoursWidth = totalWidth > secondsWidth + 2 ? totalWidth - secondsWidth - 2 : 0;
  if (seconds < 0.0 && NmeaBufferAppendChar(buffer, '-') != 0) return mark.Fail();
  if (mode != 0 && mode != 1) return 0;
  if (NmeaBufferAppendNumber(buffer, h, 0, hoursWidth, zeroPadHours) != 0) return mark.Fail();
  if (mode == 0 && NmeaBufferAppendChar(buffer, ':') != 0) return mark.Fail();
  if (NmeaBufferAppendNumber(buffer, mi, 0, 2, true) != 0) return mark.Fail();
  if (mode == 0 && NmeaBufferAppendChar(buffer, ':') != 0) return mark.Fail();
  if (NmeaBufferAppendNumber(buffer, s, decimals, secondsWidth, true) != 0) return mark.Fail();
  return 0;
}

namespace {

uint32_t AppendLatLon(CNmeaBuffer& buffer, uint32_t kind, double radians, uint32_t decimals, uint32_t width,
                      bool zeroPad) {
  Mark mark(buffer);
  const double degrees = std::fabs(radians * kDegreesPerRadian);
  if (NmeaBufferAppendAngle(buffer, degrees, width, decimals, 'M', zeroPad) != 0) return mark.Fail();
  const bool negative = radians < 0.0;
  const char letter = kind == kNmeaLatitude ? (negative ? 'S' : 'N') : (negative ? 'W' : 'E');
  const char tail[2] = {',', letter};
  if (AppendText(buffer, tail, 2) != 0) return mark.Fail();
  return 0;
}

}  // namespace

uint32_t NmeaBufferAppendLatLon(CNmeaBuffer& buffer, uint32_t kind, double radians, uint32_t decimals) {
  uint32_t width = decimals + (kind == kNmeaLatitude ? 5 : 6);
  if (decimals == 0) --width;
  return AppendLatLon(buffer, kind, radians, decimals, width, true);
}

uint32_t NmeaBufferAppendLatLonRad(CNmeaBuffer& buffer, uint32_t kind, double radians, uint32_t decimals) {
  return AppendLatLon(buffer, kind, radians, decimals, decimals == 0 ? 1 : decimals + 2, false);
}

// ---------------------------------------------------------------------------
// Angle texts

size_t FormatLatitude(char* destination, size_t capacity, const char* format, double radians) {
  return FormatAngle(destination, capacity, format, radians, 'N', 'S');
}

size_t FormatLongitude(char* destination, size_t capacity, const char* format, double radians) {
  return FormatAngle(destination, capacity, format, radians, 'E', 'W');
}

size_t FormatAngleText(char* destination, size_t capacity, const char* format, double seconds) {
  if (destination == nullptr || capacity == 0 || format == nullptr || !std::isfinite(seconds)) return 0;
  if (std::fabs(seconds / 3600.0) > kMaxInt) return 0;
  Conversion conv[3];
  int count = 0;
  if (!ScanFormat(format, conv, 3, count) || count < 1) return 0;
  if (conv[0].letter != 'd' || (count >= 2 && conv[1].letter != 'd')) return 0;
  if (count == 3 && conv[2].letter == 'c') return 0;
  char text[256];
  int printed = -1;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  if (count == 1) {
    printed = std::snprintf(text, sizeof text, format, static_cast<int>(seconds / 3600.0));
  } else if (count == 2) {
    const int h = static_cast<int>(seconds / 3600.0);
    printed = std::snprintf(text, sizeof text, format, h, static_cast<int>((seconds - h * 3600.0) / 60.0));
  } else if (conv[2].letter == 'f') {
    const double v = NmeaHalfUnitCarry(seconds, FormatDecimals(format));
    const int h = static_cast<int>(v / 3600.0);
    const int m = static_cast<int>((v - h * 3600.0) / 60.0);
    printed = std::snprintf(text, sizeof text, format, h, m, v - h * 3600.0 - m * 60.0);
  } else {
    const int h = static_cast<int>(seconds / 3600.0);
    const int m = static_cast<int>((seconds - h * 3600.0) / 60.0);
    printed = std::snprintf(text, sizeof text, format, h, m, static_cast<int>(seconds - h * 3600.0 - m * 60.0));
  }
#pragma GCC diagnostic pop
  return Deliver(destination, capacity, text, printed);
}
