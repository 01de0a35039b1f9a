#include "platform/FirmwareLoad.h"

#include <sys/stat.h>

#include <optional>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/HostFile.h"

namespace platform {
namespace {

// What shows that the report changed: its size and its time of change.
struct ReportMark {
  off_t size = -1;
  timespec changed{};
  bool operator==(const ReportMark& other) const {
    return size == other.size && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

ReportMark MarkOf(const std::optional<std::string>& report) {
  ReportMark mark;
  struct stat info {};
  if (report && ::stat(report->c_str(), &info) == 0) {
    mark.size = info.st_size;
    mark.changed = info.st_mtim;
  }
  return mark;
}

}  // namespace

std::string FirmwareLoadLockPath() { return RootFolder("run") + "/firmware-load.lock"; }

FirmwareLoadWait WaitForFirmwareLoadEnd(const std::function<void()>& onWait, const FirmwareLoadStopWait& stopWait) {
  const std::string lock = FirmwareLoadLockPath();
  if (!WorkLockHeld(lock)) return FirmwareLoadWait::kNone;
  if (onWait) onWait();
  const std::optional<std::string> report = MapDevicePath(kFirmwareLoadReport);
  ReportMark seen = MarkOf(report);
  int64_t lastChange = MonotonicMs();
  while (WorkLockHeld(lock)) {
    const ReportMark now = MarkOf(report);
    if (!(now == seen)) {
      seen = now;
      lastChange = MonotonicMs();
    } else if (MonotonicMs() - lastChange > kFirmwareLoadSilenceMs) {
      return FirmwareLoadWait::kSilent;
    }
    if (!stopWait) {
      SleepMs(kFirmwareLoadLookMs);
    } else if (stopWait(kFirmwareLoadLookMs)) {
      return FirmwareLoadWait::kStopped;
    }
  }
  return FirmwareLoadWait::kEnded;
}

}  // namespace platform
