/*
 * Loads and saves the service clock's time-zone offset in device/time-zone as decimal minutes with
 * a line end: loading parses the text with strtol and sets the clock only for a valid offset,
 * while saving sets the clock first and then writes the file.
 */
#include "platform/DeviceTimeZone.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/Clock.h"
#include "platform/DeviceFile.h"
#include "platform/HostFile.h"
#include "platform/RootFiles.h"

namespace platform {
namespace {

// Keeps an offset under a full day: 1439 and -1439 load, 1440 does not.
constexpr long kMaximumMinutes = 24 * 60 - 1;

constexpr const char* kZoneFile = "device/time-zone";

}  // namespace

bool LoadDeviceTimeZone() {
  const DeviceFileRead file = ReadDeviceFile(kZoneFile);
  if (!file.Read()) return false;
  const char* text = file.text.c_str();
  char* end = nullptr;
  errno = 0;
  const long minutes = std::strtol(text, &end, 10);
  if (end == text || errno != 0 || minutes < -kMaximumMinutes || minutes > kMaximumMinutes) return false;
  SetTimeZoneOffsetMinutes(static_cast<int32_t>(minutes));
  return true;
}

bool SaveDeviceTimeZone(int32_t minutes) {
  SetTimeZoneOffsetMinutes(minutes);
  return MakeFolderBelowRoot("device") && ReplaceRootText(kZoneFile, std::to_string(minutes) + "\n");
}

}  // namespace platform
