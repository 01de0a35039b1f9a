#include "platform/DeviceTimeZone.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/Clock.h"
#include "platform/DeviceFile.h"
#include "platform/HostFile.h"

namespace platform {
namespace {

constexpr long kMaximumMinutes = 24 * 60 - 1;

std::string ZoneFile() { return RootFolder("device") + "/time-zone"; }

}  // namespace

bool LoadDeviceTimeZone() {
  const DeviceFileRead file = ReadDeviceFile("device/time-zone");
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
  return ReplaceHostText(ZoneFile(), std::to_string(minutes) + "\n");
}

}  // namespace platform
