/*
 * Answers each receiver query through its installed hook, or from the start-up identity when that
 * hook is null; the board code is cut from whichever serial number results.
 */
#include "config/ReceiverHooks.h"

#include <cstring>

namespace config {
namespace {
ReceiverHooks g_hooks;
}

void SetReceiverHooks(const ReceiverHooks& hooks) { g_hooks = hooks; }

bool ReceiverIsStarted() { return g_hooks.isStarted != nullptr && g_hooks.isStarted(); }

uint32_t ReceiverModelCode() { return g_hooks.modelCode != nullptr ? g_hooks.modelCode() : 3; }

void ReceiverSerialNumber(char out[16]) {
  std::memset(out, 0, 16);
  if (g_hooks.serialNumber != nullptr) {
    g_hooks.serialNumber(out, 16);
    // Terminates the text even when the hook fills all 16 bytes.
    out[15] = '\0';
  } else {
    std::strncpy(out, kDefaultSerialNumber, 15);
  }
}

void ReceiverBoardCode(char out[5]) {
  char serial[16];
  ReceiverSerialNumber(serial);
  std::memcpy(out, serial, 4);
  out[4] = '\0';
}

bool ReceiverIsBoardTypeIn(uint8_t mask) {
  if (g_hooks.isBoardTypeIn != nullptr) return g_hooks.isBoardTypeIn(mask);
  // With the default 0xF0, mask 0xE0 leaves bit 0x10 outside, so the 800 test is false.
  return (kDefaultBoardType & ~mask) == 0;
}

void ReceiverProductCode(char out[16]) {
  std::memset(out, 0, 16);
  if (g_hooks.productCode != nullptr) {
    g_hooks.productCode(out, 16);
    out[15] = '\0';
  }
}

}  // namespace config
