#include "platform/FirmwareLoad.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/HostFile.h"
#include "platform/Sync.h"

namespace platform {
namespace {

// The longest wait given to a stop wait: kWaitForever would be no limit.
constexpr int64_t kLongestLoadWaitMs = kWaitForever - 1;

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

// The events that end the wait between two looks at the lock: a holder's
// close of the lock file (the last close of an open file description is
// what lets its lock go) and a change of the report, followed through its
// folder, as the report may not exist yet.
class LoadEvents {
 public:
  LoadEvents(const std::string& lock, const std::optional<std::string>& report);
  ~LoadEvents() { Drop(); }
  LoadEvents(const LoadEvents&) = delete;
  LoadEvents& operator=(const LoadEvents&) = delete;

  // The inotify descriptor to wait on; -1 when the lock and the report
  // cannot be followed (no instance left, a watch refused or gone).
  int Fd() const { return m_fd; }
  // Reads the events that came, without waiting: true when one of them was
  // a change of the report.
  bool TakeReportChange();

 private:
  void Drop();

  int m_fd = -1;
  int m_reportWatch = -1;
  std::string m_reportName;
};

LoadEvents::LoadEvents(const std::string& lock, const std::optional<std::string>& report) {
  m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (m_fd < 0) return;
  // A holder opened the lock file for writing (a write lock needs it), so
  // its close is IN_CLOSE_WRITE; the wait's own looks open it read-only and
  // never wake it.
  if (::inotify_add_watch(m_fd, lock.c_str(), IN_CLOSE_WRITE) < 0) {
    Drop();
    return;
  }
  if (!report) return;
  const size_t slash = report->rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : report->substr(0, slash);
  m_reportName = slash == std::string::npos ? *report : report->substr(slash + 1);
  constexpr uint32_t kReportChanges =
      IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
  m_reportWatch = ::inotify_add_watch(m_fd, folder.c_str(), kReportChanges);
  if (m_reportWatch < 0) Drop();
}

void LoadEvents::Drop() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

bool LoadEvents::TakeReportChange() {
  bool changed = false;
  alignas(inotify_event) char buffer[4096];
  while (m_fd >= 0) {
    const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bool gone = false;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->wd == m_reportWatch && event->len > 0 && m_reportName == event->name) changed = true;
      // A lock file or folder removed takes its watch: the looks go on.
      if ((event->mask & IN_IGNORED) != 0) gone = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    if (gone) Drop();
  }
  return changed;
}

// Waits up to `ms` service milliseconds for `fd` (-1: none) to become
// readable.
void WaitForReadable(int fd, uint32_t ms) {
  const auto deadline = RealDeadline(ms);
  pollfd watched{fd, POLLIN, 0};
  while (::poll(&watched, 1, PollTimeoutMs(deadline)) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string FirmwareLoadLockPath() { return RootFolder("run") + "/firmware-load.lock"; }

FirmwareLoadWait WaitForFirmwareLoadEnd(const std::function<void()>& onWait, const FirmwareLoadStopWait& stopWait,
                                        uint32_t silenceMs) {
  const std::string lock = FirmwareLoadLockPath();
  const std::optional<std::string> report = MapDevicePath(kFirmwareLoadReport);
  // Followed before the first look: a release just after it still wakes the
  // wait.
  LoadEvents events(lock, report);
  if (!WorkLockHeld(lock)) return FirmwareLoadWait::kNone;
  if (onWait) onWait();
  ReportMark seen = MarkOf(report);
  int64_t lastChange = MonotonicMs();
  for (;;) {
    const bool written = events.TakeReportChange();
    const ReportMark now = MarkOf(report);
    if (written || !(now == seen)) {
      seen = now;
      lastChange = MonotonicMs();
    }
    if (!WorkLockHeld(lock)) return FirmwareLoadWait::kEnded;
    const int64_t quiet = MonotonicMs() - lastChange;
    if (quiet > silenceMs) return FirmwareLoadWait::kSilent;
    // Up to the first moment past the silence limit.
    int64_t waitMs = std::min<int64_t>(silenceMs - quiet + 1, kLongestLoadWaitMs);
    if (events.Fd() < 0) waitMs = std::min<int64_t>(waitMs, kFirmwareLoadLookMs);
    if (!stopWait) {
      WaitForReadable(events.Fd(), static_cast<uint32_t>(waitMs));
    } else if (stopWait(events.Fd(), static_cast<uint32_t>(waitMs))) {
      return FirmwareLoadWait::kStopped;
    }
  }
}

}  // namespace platform
