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

// How often the wait looks at the lock and the report where it cannot follow
// them with inotify (no instance left for this user).
inline constexpr uint32_t kFirmwareLoadLookMs = 100;

// The host path of the lock: <root>/run/firmware-load.lock.
std::string FirmwareLoadLockPath();

// Waits up to `ms` of the platform clock's time for a stop of the waiting
// program (its quit request) or for the descriptor `fd` to become readable
// (-1: none), and tells whether a stop came; it wakes when either comes, not
// after the time.
using FirmwareLoadStopWait = std::function<bool(int fd, uint32_t ms)>;

// Waits while a load holds the lock and its report keeps changing, in the
// platform clock's time; `onWait` runs once, when there is something to wait
// for. The wait sleeps until a holder closes the lock file, the report
// changes, the report's silence reaches `silenceMs` or a stop comes: one
// wait through `stopWait` (a wait on the descriptor alone when it is empty)
// on an inotify descriptor, and with a look every kFirmwareLoadLookMs where
// no inotify instance is left. It gives way to a stop at once. kNone: no load
// ran; kEnded: the load ended; kSilent: the wait gave up on a load whose
// report stayed unchanged for longer than `silenceMs`; kStopped: a stop came
// while the load ran (it runs on, untouched).
enum class FirmwareLoadWait { kNone, kEnded, kSilent, kStopped };
FirmwareLoadWait WaitForFirmwareLoadEnd(const std::function<void()>& onWait,
                                        const FirmwareLoadStopWait& stopWait = {},
                                        uint32_t silenceMs = kFirmwareLoadSilenceMs);

}  // namespace platform
