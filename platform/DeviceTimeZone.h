// The device's own time-zone setting, kept in <root>/device/time-zone as the
// minutes to add to UTC, so that it survives a restart as it does on the
// device. Loading it sets the service clock's zone (platform/Clock.h).
#pragma once

#include <cstdint>

namespace platform {

// Reads the file into the service clock's zone; a missing or unreadable file
// leaves the zone as it is. False when there was nothing to load.
bool LoadDeviceTimeZone();

// Sets the service clock's zone and keeps it in the file: false when the file
// could not be written (the zone is set all the same).
bool SaveDeviceTimeZone(int32_t minutes);

}  // namespace platform
