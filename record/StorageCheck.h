// One pass of the background loop's storage check over the volume of the
// recording memory: while less than kStorageCheckFreeBytes are free it
// removes the oldest files of the volume, at most kStorageCheckFilesPerPass
// a pass. A file that the volume's port is recording is never removed: the
// recordings are stopped (the stop commands fed into port A without an
// acknowledgement), and the files they were writing are kept out of every
// later pass, also after a restart (the volume's medium keeps their paths,
// CGNSSMassStorage::KeepFromOldest). When nothing but those files is left to
// remove, memory is full (alarm 38) and the data stays.
#pragma once

#include <cstdint>

inline constexpr double kStorageCheckFreeBytes = 15000000.0;
inline constexpr uint32_t kStorageCheckFilesPerPass = 10;

// `memory` is the recording memory setting (0 and 9 the internal disk, 1 the
// SD card, 2 the USB stick); the caller runs a pass only while task 34
// records. True when space is still short and another pass is due.
bool RunStoragePass(uint32_t memory);
