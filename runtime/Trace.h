// Small shared utilities of the runtime core: the trace output with its
// installable hook, the error report of the stream modules, the NMEA XOR
// checksum and two 16-bit additive checksums, zeroed allocation, text widening
// and narrowing, the satellite index and number helpers, the listener base
// class, the checks of parameter bytes, the text of platform error codes and
// the platform notification words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/Status.h"

// ---- trace output ---------------------------------------------------------

// Receives one formatted trace line.
using TraceHook = void (*)(const char* text);

// Installs the hook, replacing any earlier one; nullptr discards the lines.
void SetTraceHook(TraceHook hook);

inline constexpr size_t kTraceLineSize = 1024;

// Formats into a 1024-byte buffer (longer lines are cut) and passes the text
// to the hook; does nothing without a hook. Returns 1.
int TracePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats like TracePrintf and writes the text to the standard output at
// once: the messages the service prints for whoever watches it (the traces
// stay with TracePrintf). Returns 1.
int ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- error reports --------------------------------------------------------

// Receives an error report: a four-letter module tag ("IORL"), the source
// (a module or file name) and the text.
using ReportErrorHook = void (*)(const char* tag, const char* source, const char* text);

// Installs the hook; reports do nothing until one is installed.
void SetReportErrorHook(ReportErrorHook hook);
void ReportError(const char* tag, const char* source, const char* text);
// Whether a hook takes reports, so that a caller can skip making one.
bool ReportErrorHooked();

// ---- checksums ------------------------------------------------------------

// XOR of the bytes (0 for count 0).
uint8_t XorBytes(const void* bytes, size_t count);

// Appends "*hh\r\n" to the sentence in buffer, hh being the XOR of every
// character after the first in two upper-case hexadecimal digits. `capacity`
// is the size of buffer; returns the number of characters appended (5), or 0
// when they would not fit (the sentence is left as it was).
size_t AppendNmeaChecksum(char* sentence, size_t capacity);
size_t AppendNmeaChecksum(std::string& sentence);

// Sum of the unsigned bytes modulo 65536.
uint16_t Checksum16(const void* bytes, size_t count);

// Sum modulo 65536 of the big-endian 16-bit words; a last odd byte is the
// high byte of a word whose low byte is 0.
uint16_t Checksum16BigEndian(const void* bytes, size_t count);

// ---- memory and texts -----------------------------------------------------

// A zeroed block of count x size bytes (free it with std::free), or nullptr
// when memory is short or the size overflows.
void* CallocZero(size_t count, size_t size);

// A wide copy of an 8-bit text (each byte one character), or nullptr when
// memory is short.
std::unique_ptr<wchar_t[]> AnsiToWide(const char* text);

// An 8-bit copy of a wide text; characters above 0xFF become '?'. nullptr
// when memory is short.
std::unique_ptr<char[]> WideToAnsi(const wchar_t* text);

// ---- satellites -----------------------------------------------------------
// Internal satellite indexes and external satellite numbers:
//   system 1 GPS      index  0 ..  31   number   1 ..  32
//   system 3 SBAS     index 32 ..  63   number 120 .. 151
//   system 2 GLONASS  index 64 ..  95   number  65 ..  96
//   system 8 (fourth) index 96 .. 127   number  97 .. 128

inline constexpr uint8_t kSvInvalidIndex = 128;
inline constexpr uint8_t kSvInvalidNumber = 255;
inline constexpr uint32_t kSvSystemGps = 1;
inline constexpr uint32_t kSvSystemGlonass = 2;
inline constexpr uint32_t kSvSystemSbas = 3;
inline constexpr uint32_t kSvSystemFourth = 8;

int SvIsGps(uint32_t index);
int SvIsSbas(uint32_t index);
int SvIsGlonass(uint32_t index);
// The system code of an index, 0 outside all ranges.
uint32_t SvSystem(uint32_t index);
int SvIsSystem(uint32_t index, uint32_t system);
int SvIsGlonassNumber(uint32_t number);
int SvIsSbasNumber(uint32_t number);
// The number of an index, 255 for an invalid index.
uint8_t SvIndexToNumber(uint32_t index);
// The index of a number, 128 for an invalid number (SBAS numbers win over
// the fourth system's 120 .. 128).
uint8_t SvNumberToIndex(uint32_t number);

// ---- listeners ------------------------------------------------------------

// Base of the objects that are told of events (data records, storage managers).
class CGNSSListener {
 public:
  CGNSSListener() = default;
  CGNSSListener(const CGNSSListener&) = default;
  CGNSSListener& operator=(const CGNSSListener&) = default;
  virtual ~CGNSSListener() = default;

  // Tells the object of an event; the base does nothing.
  virtual void OnEvent() {}

  uint32_t m_word = 0;
};

// ---- parameter checks -----------------------------------------------------

// 179 with "Param is blank !\n" on the standard output when the bytes are
// empty: no bytes, only 0xFF, or a 0 as the first byte after leading 0xFF.
// Otherwise 0.
CGNSSStatus CheckParamNotBlank(const void* bytes, size_t count);

// 180 with "Param is not a string !\n" on the standard output unless the bytes
// hold a text of letters, digits, space, '-', '.', '@' and '_' ended by a 0
// within count. Otherwise 0.
CGNSSStatus CheckParamIsString(const void* bytes, size_t count);

// ---- platform errors and notifications -------------------------------------

// Writes "NO ERROR" for 0, else "Not Implemented (Win32): Error Code: 0x%04X"
// into text (size bytes, cut to fit). Returns 0.
int GetErrorText(uint32_t code, char* text, size_t size);

// The storage volume table belongs to the recording subsystem. It installs
// this hook, which gives the device path of the USB storage volume's folder,
// or false when the table has no USB entry.
using UsbVolumePathHook = bool (*)(std::string* devicePath);
void SetUsbVolumePathHook(UsbVolumePathHook hook);

// *ready is 1 when the USB storage volume's folder opens, tested up to 10
// times 200 ms apart; 0 after the tenth failure or without a USB volume.
// Returns 0.
int IsUsbStorageReady(int* ready);

// Stores a nonzero notification value and returns 0; returns 1 for 0.
int SetNotifyValue(uintptr_t value);
// Gives the device-notification word (nothing sets it: 0). Returns 0.
int GetNotifyValue(uintptr_t* value);
// Gives 1. Returns 0.
int StubStateOne(uint32_t* value);
// Returns 8.
int GetApiCount();
