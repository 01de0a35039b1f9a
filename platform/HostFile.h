// Small host-file helpers of the platform stand-ins that keep their state in
// files below the device root (device/, run/): whole-file reads, atomic
// whole-file replacement, and a lock file that keeps the changes of two
// processes apart.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace platform {

// The host folder <root>/<name> ("device", "run"), created when missing.
std::string RootFolder(const char* name);

// The whole content of a host file, or nothing when it cannot be read.
std::optional<std::string> ReadHostText(const std::string& path);

// Replaces a host file as a whole: a temporary file beside it, written out,
// then renamed over it, so a reader (or a watcher of the folder) sees the old
// or the new content, never a part. False when any step fails.
bool ReplaceHostText(const std::string& path, const std::string& text);

// Holds an exclusive lock (flock) on the lock file at `path`, created when
// missing, from construction to destruction; it waits while another process
// holds it. Held() is false when the file cannot be opened or locked.
class HostFileLock {
 public:
  explicit HostFileLock(const std::string& path);
  ~HostFileLock();
  HostFileLock(const HostFileLock&) = delete;
  HostFileLock& operator=(const HostFileLock&) = delete;
  bool Held() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

// The lock of a work that may outlive the program that began it (a firmware
// load: Kavlo, then Harlin): an exclusive lock on the lock file at `path`,
// whose file stays open in the programs this one starts, so that it lasts
// until the last of them has ended, whichever ends first.
class WorkLock {
 public:
  explicit WorkLock(std::string path) : m_path(std::move(path)) {}
  ~WorkLock();
  WorkLock(const WorkLock&) = delete;
  WorkLock& operator=(const WorkLock&) = delete;
  // Takes it when no one holds it; false at once otherwise (or when the
  // file cannot be opened).
  bool TryTake();
  // Waits until no one holds it, then takes it; false when that fails.
  bool Take();

 private:
  bool Lock(bool wait);
  std::string m_path;
  int m_fd = -1;
};

}  // namespace platform
