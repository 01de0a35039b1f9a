// Small host-file helpers of the platform stand-ins that keep their state in
// files below the device root (device/, run/): atomic whole-file
// replacement, and a lock file that keeps the changes of two processes apart.
// Those files are read through DeviceFile.h.
#pragma once

#include <string>
#include <utility>

namespace platform {

// The host folder <root>/<name> ("device", "run"), created when missing
// (through the one opener, platform/RootFiles.h: a link there is refused).
std::string RootFolder(const char* name);

// Replaces a file below the root (`path` relative to it: "device/time-zone")
// as a whole: a temporary file beside it ("<name>.new"), written out, then
// renamed over it, so a reader (or a watcher of the folder) sees the old or
// the new content, never a part. False when any step fails (a link at either
// name among them, refused and reported).
bool ReplaceRootText(const std::string& path, const std::string& text);

// The lock files below take host paths inside the device root
// (RootFolder("run") + "/shell.lock") and open them from the root's handle,
// no link followed (platform/RootFiles.h); a path outside the root fails.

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
// until the last of them has ended, whichever ends first (an open file
// description lock, which a look can see without taking it). A program started
// under the lock takes it up as its own: the descriptor it inherited is the
// one it locks, so the lock is its own too (a Harlin under Kavlo), while a
// program that inherited nothing must wait for the holder.
class WorkLock {
 public:
  explicit WorkLock(std::string path) : m_path(std::move(path)) {}
  ~WorkLock();
  WorkLock(const WorkLock&) = delete;
  WorkLock& operator=(const WorkLock&) = delete;

  enum class Outcome { kTaken, kHeld, kFailed };
  // Takes it when no one holds it; kHeld at once when another program
  // does; kFailed when the lock file cannot be opened or locked (Failure()
  // says why).
  Outcome TryTake();
  // Waits until no one holds it, then takes it; false when that fails.
  bool Take();
  // What failed, as "<what> <path>: <system's text>"; empty after a success.
  const std::string& Failure() const { return m_failure; }

 private:
  Outcome Lock(bool wait);
  std::string m_path;
  std::string m_failure;
  int m_fd = -1;
};

// Whether another program holds the work lock at `path` now. The look takes
// no lock, not even for an instant: a program that takes the lock meanwhile
// (a load started by hand) finds it free.
bool WorkLockHeld(const std::string& path);

// The claim of a program on a lock file that only it may hold (a window's
// name): an open file description lock on the whole file behind `fd`, as a
// work lock's, so that ClaimHeld sees it without taking it. False when
// another program holds it, or the lock fails.
bool TryClaim(int fd);
// Whether a program holds a claim (or a work lock) on the lock file at
// `path`, asked without taking it: a program claiming it meanwhile never
// finds it held by the look.
bool ClaimHeld(const std::string& path);

}  // namespace platform
