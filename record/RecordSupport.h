// Constants and small helpers shared by the recording files: the commands
// they feed port A to stop a recording, the mail that asks the raw outputs
// for the station blocks, the medium test of a recording port and the
// normal form of a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Files.h"
#include "record/StorageManager.h"
#include "runtime/Directory.h"

namespace record_support {

inline constexpr char kStopRecording[] = "$PQRVS,REC,S\r\n";
inline constexpr char kStopAtl[] = "$PQRVS,ATL,OFF\r\n";
inline constexpr char kNrcOff[] = "$PQRVS,NRC,OFF\r\n";

// The raw outputs' mailbox and its "station blocks" mail.
inline constexpr uint32_t kMailBoxGnssOut = 13;
inline constexpr uint32_t kMailStationBlocks = 4;

// 100 ns ticks from 1601-01-01 to 1970-01-01 (the file times' origin).
inline constexpr uint64_t kUnixEpochTicks = 116444736000000000ULL;

// How long a write waits for room in the writer's mailbox.
inline constexpr uint32_t kWriteDrainMs = 5000;

// The medium of a recording port is there: 'S' the SD card, 'U' the USB
// memory; any other port records to the internal disk, always there.
inline bool MediumPresent(uint8_t port) {
  if (port == 'S') return GetSdCardManager()->IsPresent();
  if (port == 'U') return GetUsbManager()->IsPresent();
  return true;
}

// True when `path` names a plain file.
inline bool FileExists(const std::string& path) { return GetPathKind(path.c_str()) == kPathKindFile; }

// The device path in its normal form, or as given when it has none (it
// would leave the root): one spelling for each file, for comparisons.
inline std::string NormalPath(std::string_view path) {
  const std::optional<std::string> normal = platform::NormalizeDevicePath(path);
  return normal ? *normal : std::string(path);
}

// A list of device paths in a text file of a medium, one a line (the kept
// files, the running copies). The read gives at most `maxPaths` distinct
// paths in their normal form, the last ones of a longer list, in bounded
// memory whatever the file holds; none when it cannot be read. The write
// replaces the file whole (a new file moved over it), an empty list removing
// it; false when it could not be written.
std::vector<std::string> ReadPathList(const std::string& file, size_t maxPaths);
bool WritePathList(const std::string& file, const std::vector<std::string>& paths);

}  // namespace record_support
