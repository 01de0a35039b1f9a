// The sentence buffer of the position outputs and its append operations with
// the receiver's number, angle and time formats, and the free-standing angle
// text formatters that command lines and listings use.
//
// Every append answers 0, or kNmeaBufferFull when the item does not fit in
// the bytes left (or cannot be printed: a value that is not finite); on a
// failure nothing of the item stays in the buffer. Nothing here allocates or
// locks: a buffer is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kNmeaBufferFull = 2;

struct CNmeaBuffer {
  static constexpr uint32_t kCapacity = 20480;

  char m_text[kCapacity + 1] = {};  // always NUL-terminated after a text append
  uint32_t m_used = 0;              // bytes written (the write pointer's offset)
  uint32_t m_left = kCapacity;      // kCapacity - m_used
  uint32_t m_checksumStart = 0;     // offset of the first character the checksum covers
  uint32_t m_binary = 0;            // 1 once raw bytes were appended

  char* WritePointer() { return m_text + m_used; }
  // The bytes written: the write pointer's offset after a binary append, else
  // the text length.
  uint32_t Length() const;
};

// Write pointer to the start, kCapacity bytes left, binary flag 0.
void NmeaBufferReset(CNmeaBuffer& buffer);
uint32_t NmeaBufferAppendString(CNmeaBuffer& buffer, const char* text);
uint32_t NmeaBufferAppendBytes(CNmeaBuffer& buffer, const void* bytes, uint32_t count);
uint32_t NmeaBufferAppendChar(CNmeaBuffer& buffer, char c);
// A fixed-point number rounded half away from zero to `decimals`, at least
// `width` characters, with at most 15 significant digits (missing decimals
// are written as zeros).
uint32_t NmeaBufferAppendNumber(CNmeaBuffer& buffer, double value, uint32_t decimals, uint32_t width, bool zeroPad);
// "*" and the two upper-case hex digits of the XOR of the characters from the
// checksum start to the write pointer (no CR LF).
uint32_t NmeaBufferAppendChecksum(CNmeaBuffer& buffer);
// Packed degrees and minutes (degrees x 100 + minutes), or with mode 'S'
// packed degrees, minutes and seconds; a negative input prints negative.
uint32_t NmeaBufferAppendAngle(CNmeaBuffer& buffer, double degrees, uint32_t width, uint32_t decimals, char mode,
                               bool zeroPad);
// A time of day (seconds, negative allowed): mode 0 "hh:mm:ss.ss", mode 1
// "hhmmss.ss"; any other mode writes only the "-" of a negative time.
uint32_t NmeaBufferAppendTime(CNmeaBuffer& buffer, double seconds, uint32_t mode, uint32_t decimals,
                              uint32_t totalWidth, bool zeroPadHours);

inline constexpr uint32_t kNmeaLatitude = 1;
inline constexpr uint32_t kNmeaLongitude = 2;
// A latitude (kind 1) or longitude (kind 2) in radians as a full-width NMEA
// field, a comma and the hemisphere letter: 4830.0000,N; 00200.000000,W.
uint32_t NmeaBufferAppendLatLon(CNmeaBuffer& buffer, uint32_t kind, double radians, uint32_t decimals);
// The same without padding to the full width.
uint32_t NmeaBufferAppendLatLonRad(CNmeaBuffer& buffer, uint32_t kind, double radians, uint32_t decimals);

// printf's "%*.*f" (or "%0*.*f" with `zeroPad`) of `value` with `precision`
// decimals and at least `width` characters, byte for byte, into
// `destination` of `capacity` bytes (NUL-terminated): like snprintf, the
// length of the whole text, written only when it fits; negative for a value
// that is not finite. Common values are written without printf; the rest
// (exact ties, very large values, many decimals) go through it.
int NmeaFormatFixed(char* destination, size_t capacity, double value, uint32_t precision, uint32_t width,
                    bool zeroPad);

// The three rounding rules, symmetric about zero.
double NmeaRound(double value, uint32_t decimals);
double NmeaRoundUpCarry(double value, uint32_t decimals);
double NmeaHalfUnitCarry(double value, uint32_t decimals);

// An angle in radians written with a printf-style format of two to four
// conversions, the last one "%c" for the hemisphere letter ("%02d%09.6f,%c,"),
// into `destination` of `capacity` bytes: the characters written, or 0 (and
// nothing written) for a format it does not take, a value that is not finite
// or a text that does not fit.
size_t FormatLatitude(char* destination, size_t capacity, const char* format, double radians);
size_t FormatLongitude(char* destination, size_t capacity, const char* format, double radians);
// A value in seconds (of arc or of time) as whole units, minutes and seconds
// with a format of one to three conversions ("%02d%02d%02d"); as above.
size_t FormatAngleText(char* destination, size_t capacity, const char* format, double seconds);
