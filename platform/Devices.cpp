#include "platform/Devices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/DeviceFile.h"
#include "platform/Files.h"

namespace platform {
namespace {

std::mutex g_devicesLock;

std::string DeviceFolder() { return DeviceRoot() + "/device"; }
std::string DeviceFile(const char* name) { return DeviceFolder() + "/" + name; }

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
// then renamed over the old one, so a reader finds the old or the new content.
bool WriteHostFile(const std::string& path, const void* data, size_t size) {
  const std::string temporary = path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (ok && done < size) {
    const ssize_t n = ::write(fd, static_cast<const char*>(data) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

// Creates the device folder and any missing file with its default.
bool EnsureDeviceFilesLocked() {
  const std::string folder = DeviceFolder();
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
  struct stat info;
  bool ok = true;
  if (::stat(DeviceFile("serial-number").c_str(), &info) != 0) {
    const std::string line = std::string(kDefaultDeviceSerialNumber) + "\n";
    ok = WriteHostFile(DeviceFile("serial-number"), line.data(), line.size()) && ok;
  }
  if (::stat(DeviceFile("model").c_str(), &info) != 0) {
    const std::string line = std::to_string(kDefaultDeviceModel) + "\n";
    ok = WriteHostFile(DeviceFile("model"), line.data(), line.size()) && ok;
  }
  if (::stat(DeviceFile("factory-block").c_str(), &info) != 0) {
    uint8_t block[kFactoryBlockSize] = {};
    const size_t length = std::strlen(kDefaultDeviceSerialNumber);
    std::memcpy(block, kDefaultDeviceSerialNumber, length);
    std::memcpy(block + 16, kDefaultDeviceSerialNumber, length);
    ok = WriteHostFile(DeviceFile("factory-block"), block, sizeof block) && ok;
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
      if (!WriteHostFile(DeviceFile("factory-block"), block, sizeof block)) return false;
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
