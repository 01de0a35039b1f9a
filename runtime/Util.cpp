// Checksums, satellite numbering, parameter checks and the other small
// utilities declared in runtime/Trace.h.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/Clock.h"
#include "runtime/Directory.h"
#include "runtime/Trace.h"
#include "runtime/Wait.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// Ten tries with pauses only between them: at most nine pauses, about 1.8 s.
constexpr uint32_t kUsbReadyTries = 10;
constexpr uint32_t kUsbReadyPauseMs = 200;

std::atomic<UsbVolumePathHook> g_usbVolumePathHook{nullptr};
std::atomic<uintptr_t> g_notifyValue{0};

// Both bounds are inclusive.
bool InRange(uint32_t value, uint32_t low, uint32_t high) { return value >= low && value <= high; }

bool IsStringByte(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
         c == '-' || c == '.' || c == '@' || c == '_';
}

}  // namespace

// ---- checksums ------------------------------------------------------------

uint8_t XorBytes(const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  uint8_t x = 0;
  for (size_t i = 0; i < count; ++i) x ^= p[i];
  return x;
}

size_t AppendNmeaChecksum(char* sentence, size_t capacity) {
  if (sentence == nullptr) return 0;
  // strnlen stops at capacity, so a buffer with no terminator gives length == capacity and fails
  // the fit test.
  const size_t length = ::strnlen(sentence, capacity);
  constexpr size_t kAdded = 5;  // "*hh\r\n"
  // Needs 5 characters plus the terminator: a capacity of 20 takes a sentence of at most 14
  // characters.
  if (length + kAdded + 1 > capacity) return 0;
  // The first character is left out: for "$AB" the XOR is 0x41 ^ 0x42 = 0x03, giving "*03\r\n".
  const uint8_t x = length > 1 ? XorBytes(sentence + 1, length - 1) : 0;
  char* out = sentence + length;
  out[0] = '*';
  out[1] = kHexDigits[x >> 4];
  out[2] = kHexDigits[x & 0x0F];
  out[3] = '\r';
  out[4] = '\n';
  out[5] = '\0';
  return kAdded;
}

size_t AppendNmeaChecksum(std::string& sentence) {
  // No size limit here; the string grows to take the five characters.
  const uint8_t x = sentence.size() > 1 ? XorBytes(sentence.data() + 1, sentence.size() - 1) : 0;
  const char added[] = {'*', kHexDigits[x >> 4], kHexDigits[x & 0x0F], '\r', '\n'};
  sentence.append(added, sizeof added);
  return sizeof added;
}

uint16_t Checksum16(const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  uint32_t sum = 0;
  // The sum is truncated on return: 300 bytes of 0xFF give 76500, returned as 10964.
  for (size_t i = 0; i < count; ++i) sum += p[i];
  return static_cast<uint16_t>(sum);
}

uint16_t Checksum16BigEndian(const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  uint32_t sum = 0;
  size_t i = 0;
  // Bytes 12 34 56 give 0x1234 + 0x5600 = 0x6834.
  for (; i + 1 < count; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  if (i < count) sum += static_cast<uint32_t>(p[i]) << 8;
  return static_cast<uint16_t>(sum);
}

// ---- memory and texts -----------------------------------------------------

void* CallocZero(size_t count, size_t size) {
  // Rejects a product above SIZE_MAX before calloc; a size of 0 skips the division.
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  return std::calloc(count, size);
}

std::unique_ptr<wchar_t[]> AnsiToWide(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t length = std::strlen(text);
  std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[length + 1]);
  if (!wide) return nullptr;
  // Going through uint8_t maps bytes 0x80..0xFF to characters 0x80..0xFF, not to negative values;
  // the loop also copies the terminator.
  for (size_t i = 0; i <= length; ++i) wide[i] = static_cast<wchar_t>(static_cast<uint8_t>(text[i]));
  return wide;
}

std::unique_ptr<char[]> WideToAnsi(const wchar_t* text) {
  if (text == nullptr) return nullptr;
  const size_t length = std::wcslen(text);
  std::unique_ptr<char[]> narrow(new (std::nothrow) char[length + 1]);
  if (!narrow) return nullptr;
  for (size_t i = 0; i <= length; ++i) {
    const auto c = static_cast<uint32_t>(text[i]);
    narrow[i] = c <= 0xFF ? static_cast<char>(c) : '?';
  }
  return narrow;
}

// ---- satellites -----------------------------------------------------------

int SvIsGps(uint32_t index) { return InRange(index, 0, 31) ? 1 : 0; }
int SvIsSbas(uint32_t index) { return InRange(index, 32, 63) ? 1 : 0; }
int SvIsGlonass(uint32_t index) { return InRange(index, 64, 95) ? 1 : 0; }

uint32_t SvSystem(uint32_t index) {
  if (SvIsGps(index)) return kSvSystemGps;
  if (SvIsSbas(index)) return kSvSystemSbas;
  if (SvIsGlonass(index)) return kSvSystemGlonass;
  if (InRange(index, 96, 127)) return kSvSystemFourth;
  return 0;
}

int SvIsSystem(uint32_t index, uint32_t system) { return SvSystem(index) == system ? 1 : 0; }
int SvIsGlonassNumber(uint32_t number) { return InRange(number, 65, 96) ? 1 : 0; }
int SvIsSbasNumber(uint32_t number) { return InRange(number, 120, 151) ? 1 : 0; }

uint8_t SvIndexToNumber(uint32_t index) {
  // SBAS indexes 32..63 become 120..151; every other valid index adds 1, so GLONASS 64 becomes 65.
  if (SvIsSbas(index)) return static_cast<uint8_t>(index + 88);
  if (InRange(index, 0, 127)) return static_cast<uint8_t>(index + 1);
  return kSvInvalidNumber;
}

uint8_t SvNumberToIndex(uint32_t number) {
  // SBAS is tested first, so the round trip breaks for the fourth system's top: index 119 gives
  // number 120, which maps back to index 32.
  if (SvIsSbasNumber(number)) return static_cast<uint8_t>(number - 88);
  // Numbers 0, 33..64 and above 151 give kSvInvalidIndex.
  if (InRange(number, 1, 32) || InRange(number, 65, 128)) return static_cast<uint8_t>(number - 1);
  return kSvInvalidIndex;
}

// ---- parameter checks -----------------------------------------------------

CGNSSStatus CheckParamNotBlank(const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  size_t i = 0;
  while (i < count && p[i] == 0xFF) ++i;
  if (i == count || p[i] == 0) {
    std::fputs("Param is blank !\n", stdout);
    return CGNSSStatusParamBlank;
  }
  return CGNSSStatusOk;
}

CGNSSStatus CheckParamIsString(const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  // The 0 must come within count after allowed bytes only: "ab\0" passes, "a!\0" and an
  // unterminated "abc" fail, and a leading 0 passes as an empty text.
  for (size_t i = 0; i < count; ++i) {
    if (p[i] == 0) return CGNSSStatusOk;
    if (!IsStringByte(p[i])) break;
  }
  std::fputs("Param is not a string !\n", stdout);
  return CGNSSStatusParamNotString;
}

// ---- platform errors and notifications -------------------------------------

int GetErrorText(uint32_t code, char* text, size_t size) {
  // Null text or size 0 writes nothing and still returns 0.
  if (text == nullptr || size == 0) return 0;
  if (code == 0) {
    std::snprintf(text, size, "NO ERROR");
  } else {
    std::snprintf(text, size, "Not Implemented (Win32): Error Code: 0x%04X", code);
  }
  return 0;
}

void SetUsbVolumePathHook(UsbVolumePathHook hook) {
  g_usbVolumePathHook.store(hook, std::memory_order_release);
}

int IsUsbStorageReady(int* ready) {
  *ready = 0;
  const UsbVolumePathHook hook = g_usbVolumePathHook.load(std::memory_order_acquire);
  std::string path;
  // With no hook, or a hook that finds no USB entry, the answer stays 0 at once.
  if (hook == nullptr || !hook(&path)) return 0;
  for (uint32_t attempt = 1; attempt <= kUsbReadyTries; ++attempt) {
    if (MediumInserted(path.c_str()) == 0) {
      *ready = 1;
      return 0;
    }
    // No pause after the tenth try, and any end of Pause other than a time-out stops the tries.
    if (attempt < kUsbReadyTries && runtime::Pause(runtime::StopOnlyWork(), kUsbReadyPauseMs) != runtime::cWaitEnd::kTimeout) {
      return 0;  // the stop: the stick is not waited for
    }
  }
  return 0;
}

int SetNotifyValue(uintptr_t value) {
  // 0 is refused with 1 and the stored value stays as it was.
  if (value == 0) return 1;
  g_notifyValue.store(value, std::memory_order_relaxed);
  return 0;
}

int GetNotifyValue(uintptr_t* value) {
  *value = 0;  // the device-notification word: nothing sets it
  return 0;
}

int StubStateOne(uint32_t* value) {
  *value = 1;
  return 0;
}

int GetApiCount() { return 8; }
