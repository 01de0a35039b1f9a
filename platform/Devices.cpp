#include "platform/Devices.h"

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/DeviceFile.h"
#include "platform/Files.h"
#include "platform/RootFiles.h"

namespace platform {
namespace {

std::mutex g_devicesLock;

// The device files' folder below the root, and a file of it.
constexpr const char* kDeviceFolder = "device";
std::string DeviceFile(const char* name) { return std::string(kDeviceFolder) + "/" + name; }

// Reads up to `size` bytes of a device file of the folder: the count read,
// or -1 when it is missing or refused (DeviceFile.h).
ssize_t ReadStateFile(const char* name, void* buffer, size_t size) {
  const DeviceFileRead file = ReadDeviceFile(std::string("device/") + name);
  if (!file.Read()) return -1;
  const size_t count = std::min(size, file.text.size());
  std::memcpy(buffer, file.text.data(), count);
  return static_cast<ssize_t>(count);
}

// Replaces a file as a whole: a temporary file written out to the medium,
// then renamed over the old one, so a reader finds the old or the new
// content; no link followed (platform/RootFiles.h).
bool WriteDeviceFile(const char* name, const void* data, size_t size) {
  return ReplaceBelowRoot(DeviceFile(name), std::string_view(static_cast<const char*>(data), size), ".new", true);
}

// The block of a device that never had one written: the serial text at
// bytes 0 and 16, zeros elsewhere.
void DefaultBlock(uint8_t block[kFactoryBlockSize]) {
  std::memset(block, 0, kFactoryBlockSize);
  const size_t length = std::strlen(kDefaultDeviceSerialNumber);
  std::memcpy(block, kDefaultDeviceSerialNumber, length);
  std::memcpy(block + 16, kDefaultDeviceSerialNumber, length);
}

// Creates the device folder and any missing file with its default. Nothing
// stands at a name that holds a link: it is no missing file, and is refused
// when read.
bool EnsureDeviceFilesLocked() {
  if (!MakeFolderBelowRoot(kDeviceFolder)) return false;
  bool ok = true;
  const auto missing = [](const char* name) { return PathAttributes(DeviceFile(name)) == kInvalidFileAttributes; };
  if (missing("serial-number")) {
    const std::string line = std::string(kDefaultDeviceSerialNumber) + "\n";
    ok = WriteDeviceFile("serial-number", line.data(), line.size()) && ok;
  }
  if (missing("model")) {
    const std::string line = std::to_string(kDefaultDeviceModel) + "\n";
    ok = WriteDeviceFile("model", line.data(), line.size()) && ok;
  }
  if (missing("factory-block")) {
    uint8_t block[kFactoryBlockSize];
    DefaultBlock(block);
    ok = WriteDeviceFile("factory-block", block, sizeof block) && ok;
  }
  return ok;
}

bool ReadBlock(uint8_t block[kFactoryBlockSize]) {
  std::memset(block, 0, kFactoryBlockSize);
  // A block file shorter than the block reads as zeros beyond its end.
  return ReadStateFile("factory-block", block, kFactoryBlockSize) >= 0;
}

// The first line of a text file, without its line end.
bool ReadLine(const char* name, char* out, size_t size) {
  const ssize_t n = ReadStateFile(name, out, size - 1);
  if (n < 0) return false;
  out[n] = '\0';
  out[std::strcspn(out, "\r\n")] = '\0';
  return true;
}

}  // namespace

bool KernelIoControl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                     uint32_t* bytesReturned) {
  std::lock_guard<std::mutex> lock(g_devicesLock);
  if (bytesReturned != nullptr) *bytesReturned = 0;
  if (!EnsureDeviceFilesLocked()) return false;
  switch (code) {
    case kIoctlReadFactoryBlock: {
      if (out == nullptr || outSize < kFactoryBlockSize) return false;
      uint8_t block[kFactoryBlockSize];
      if (!ReadBlock(block)) return false;
      std::memcpy(out, block, kFactoryBlockSize);
      if (bytesReturned != nullptr) *bytesReturned = kFactoryBlockSize;
      return true;
    }
    case kIoctlWriteFactoryBlock:
    case kIoctlWriteFirstArea: {
      if (in == nullptr || inSize == 0 || inSize > kFactoryBlockSize) return false;
      uint8_t block[kFactoryBlockSize];
      if (!ReadBlock(block)) return false;
      std::memcpy(block, in, inSize);
      if (!WriteDeviceFile("factory-block", block, sizeof block)) return false;
      if (bytesReturned != nullptr) *bytesReturned = inSize;
      return true;
    }
    case kIoctlGetSerialNumber: {
      if (out == nullptr || outSize < kSerialNumberSize) return false;
      char serial[64];
      if (!ReadLine("serial-number", serial, sizeof serial)) return false;
      std::memset(out, 0, kSerialNumberSize);
      std::memcpy(out, serial, std::min<size_t>(std::strlen(serial), kSerialNumberSize - 1));
      if (bytesReturned != nullptr) *bytesReturned = kSerialNumberSize;
      return true;
    }
    default:
      return false;
  }
}

uint32_t DeviceModelCode() {
  std::lock_guard<std::mutex> lock(g_devicesLock);
  EnsureDeviceFilesLocked();
  char text[32];
  if (!ReadLine("model", text, sizeof text)) return kDefaultDeviceModel;
  char* end = nullptr;
  const unsigned long model = std::strtoul(text, &end, 10);
  if (end == text || model > 0xFFFFFFFFul) return kDefaultDeviceModel;
  return static_cast<uint32_t>(model);
}

std::string DeviceVariantName() {
  std::lock_guard<std::mutex> lock(g_devicesLock);
  char text[32];
  if (ReadLine("variant", text, sizeof text)) {
    for (const char* name : {"Tessera200", "Tessera100", "Tovrine100"}) {
      if (std::strcmp(text, name) == 0) return name;
    }
  }
  return "Tessera200";
}

}  // namespace platform
