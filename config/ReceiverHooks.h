// What the configuration store needs of the receiver object, reached through
// a narrow hook that the receiver application installs when it creates the
// receiver. Until then the store works with the receiver's start-up identity:
// model 3, the default serial number "020010010000" (board code "0200") and
// board-type byte 0xF0, not started.
#pragma once

#include <cstddef>
#include <cstdint>

namespace config {

struct ReceiverHooks {
  // True once the receiver exists and its board-started flag is set.
  bool (*isStarted)() = nullptr;
  // Model code: 1 Tessera500/800, 2 Vardine500/800, 3 handheld receivers.
  uint32_t (*modelCode)() = nullptr;
  // Copies the serial number text (at most 15 characters and a NUL).
  void (*serialNumber)(char* out, size_t size) = nullptr;
  // The receiver's board-type test (true when the board-type byte is not 0
  // and all its bits lie within mask).
  bool (*isBoardTypeIn)(uint8_t mask) = nullptr;
  // Copies the product code text (empty when the receiver has none).
  void (*productCode)(char* out, size_t size) = nullptr;
};

// Installs the hooks; a null member keeps its default. Install before tasks
// use the store.
void SetReceiverHooks(const ReceiverHooks& hooks);

inline constexpr const char* kDefaultSerialNumber = "020010010000";
inline constexpr uint8_t kDefaultBoardType = 0xF0;
// Mask of the board-type test that marks the 800 variant.
inline constexpr uint8_t kBoardTypeMask800 = 0xE0;

bool ReceiverIsStarted();
uint32_t ReceiverModelCode();
// The serial number text, at most 15 characters.
void ReceiverSerialNumber(char out[16]);
// The first four characters of the serial number.
void ReceiverBoardCode(char out[5]);
bool ReceiverIsBoardTypeIn(uint8_t mask);
// The product code text, at most 15 characters; empty by default.
void ReceiverProductCode(char out[16]);

}  // namespace config
