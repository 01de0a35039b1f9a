// What the programs of a device share about a GNSS firmware load: the lock
// that says a load runs and the wait of a program that must keep off the
// board's line until it has ended.
//
// A load holds the lock for as long as any of its programs runs: Kavlo takes
// it and the Harlin it starts inherits it; a Harlin started by itself takes
// it. A program that finds it held keeps off the board's line until the load
// ends, or until the load has written nothing to its report for longer than
// its own longest wait allows: a loader that silent is stuck, not loading.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// The report a load keeps writing (Harlin's log), as a device path.
inline constexpr const char* kFirmwareLoadReport = "/Loading.txt";

// The longest a running load leaves its report unchanged: the loader's
// longest wait without a line (the 120 reads of a second for the flash
// write's last OK_CODE) with room to spare.
inline constexpr uint32_t kFirmwareLoadSilenceMs = 150000;

// How often the wait looks at the lock and the report.
inline constexpr uint32_t kFirmwareLoadLookMs = 100;

// The host path of the lock: <root>/run/firmware-load.lock.
std::string FirmwareLoadLockPath();

// Waits while a load holds the lock and its report keeps changing, in the
// platform clock's time; `onWait` runs once, when there is something to wait
// for. kNone: no load ran; kEnded: the load ended; kSilent: the wait gave up
// on a load whose report stayed unchanged for kFirmwareLoadSilenceMs.
enum class FirmwareLoadWait { kNone, kEnded, kSilent };
FirmwareLoadWait WaitForFirmwareLoadEnd(const std::function<void()>& onWait);

}  // namespace platform
