// The device's own I/O control codes (KernelIoControl), stood in for by files
// below the device root's device/ folder:
//
//   device/factory-block   the 182-byte factory data block (binary)
//   device/serial-number   the serial number text, one line
//   device/model           the receiver model code, one line (1, 2 or 3)
//
// They are read as device files (DeviceFile.h): one that is no plain file
// reached without a link, or longer than its bound, counts as unreadable.
// Missing files are created with defaults on first use: serial number
// "020021150001" (board code "0200", year 21, week 15, unit 0001), model 3,
// and a block holding that serial number at position 0 and position 16.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Control codes.
inline constexpr uint32_t kIoctlReadFactoryBlock = 0x222FD0;   // out: the 182-byte block
inline constexpr uint32_t kIoctlWriteFactoryBlock = 0x222FD4;  // in: the block from its start
inline constexpr uint32_t kIoctlWriteFirstArea = 0x222004;     // in: the block from its start
inline constexpr uint32_t kIoctlGetSerialNumber = 0x1012000;   // out: 16-byte serial text

inline constexpr uint32_t kFactoryBlockSize = 182;
inline constexpr uint32_t kSerialNumberSize = 16;
inline constexpr const char* kDefaultDeviceSerialNumber = "020021150001";
inline constexpr uint32_t kDefaultDeviceModel = 3;

// Runs one control code: true on success with *bytesReturned set (when not
// null). The write codes take the block from its start in `in` (1 to 182
// bytes: the bytes given replace the block's first bytes); the read codes
// fill `out`, which must hold 182 (block) or 16 (serial number) bytes.
// An unknown code, a short buffer or a failing file answers false.
bool KernelIoControl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                     uint32_t* bytesReturned);

// The model code of device/model (created with the default when missing); the
// default when the file holds no number.
uint32_t DeviceModelCode();

// The handheld's variant name from device/variant ("Tessera200", "Tessera100"
// or "Tovrine100"); "Tessera200" when the file is missing or holds another text.
std::string DeviceVariantName();

}  // namespace platform
