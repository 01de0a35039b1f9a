#include "platform/HostFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Files.h"
#include "platform/RootFiles.h"

namespace platform {

std::string RootFolder(const char* name) {
  // A folder that cannot be made (a link in its place, refused) shows in the
  // caller's own file operations.
  (void)MakeFolderBelowRoot(name);
  return DeviceRoot() + "/" + name;
}

bool ReplaceRootText(const std::string& path, const std::string& text) {
  return ReplaceBelowRoot(path, text, ".new", false);
}

namespace {

// Opens a lock file at a host path inside the device root, from the root's
// handle; -1 with errno for one outside it.
int OpenLockFile(const std::string& path, int flags) {
  const std::optional<std::string> below = BelowRoot(path);
  if (!below) {
    errno = EXDEV;
    return -1;
  }
  return OpenBelowRoot(*below, flags, 0644);
}

}  // namespace

HostFileLock::HostFileLock(const std::string& path) {
  m_fd = OpenLockFile(path, O_RDWR | O_CREAT);
  if (m_fd < 0) return;
  while (::flock(m_fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(m_fd);
      m_fd = -1;
      return;
    }
  }
}

HostFileLock::~HostFileLock() {
  if (m_fd >= 0) ::close(m_fd);  // closing lets the lock go
}

namespace {

// The descriptors that this program's own work locks opened: every other
// open descriptor of a lock file was inherited.
std::mutex g_ownLock;
std::vector<int> g_own;

bool IsOwn(int fd) {
  std::lock_guard<std::mutex> guard(g_ownLock);
  return std::find(g_own.begin(), g_own.end(), fd) != g_own.end();
}

}  // namespace

WorkLock::~WorkLock() {
  if (m_fd < 0) return;
  {
    std::lock_guard<std::mutex> guard(g_ownLock);
    g_own.erase(std::remove(g_own.begin(), g_own.end(), m_fd), g_own.end());
  }
  ::close(m_fd);  // the lock goes once the children have closed it too
}

WorkLock::Outcome WorkLock::TryTake() { return Lock(false); }
bool WorkLock::Take() { return Lock(true) == Outcome::kTaken; }

namespace {

// A work lock is an open file description lock on the whole lock file: it
// belongs to the open file, as a flock does, so that the programs started
// with its descriptor hold it too; unlike a flock, whether one is held can be
// asked without taking it (F_OFD_GETLK).
struct flock WholeFileLock(short type) {
  struct flock whole {};
  whole.l_type = type;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  whole.l_len = 0;  // to the end, however long the file grows
  return whole;
}

std::string SystemText(const char* what, const std::string& path, int error) {
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

// The descriptor of the lock file that this program inherited open (its
// starter held the lock when it started it), or -1.
int InheritedDescriptor(const std::string& path) {
  struct stat file {};
  const int named = OpenLockFile(path, O_PATH);
  if (named < 0) return -1;
  const bool known = ::fstat(named, &file) == 0;
  ::close(named);
  if (!known) return -1;
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  const int own = ::dirfd(fds);
  int found = -1;
  while (const dirent* entry = ::readdir(fds)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == own || IsOwn(static_cast<int>(fd))) continue;
    struct stat open {};
    if (::fstat(static_cast<int>(fd), &open) == 0 && open.st_dev == file.st_dev && open.st_ino == file.st_ino &&
        S_ISREG(open.st_mode)) {
      found = static_cast<int>(fd);
      break;
    }
  }
  ::closedir(fds);
  return found;
}

}  // namespace

WorkLock::Outcome WorkLock::Lock(bool wait) {
  m_failure.clear();
  if (m_fd < 0) m_fd = InheritedDescriptor(m_path);
  if (m_fd < 0) {
    // Not close-on-exec: the programs started while it is held hold it too.
    m_fd = OpenLockFile(m_path, O_RDWR | O_CREAT);
    if (m_fd >= 0) ::fcntl(m_fd, F_SETFD, 0);
    if (m_fd < 0) {
      m_failure = SystemText("cannot open the lock file", m_path, errno);
      return Outcome::kFailed;
    }
  }
  {
    std::lock_guard<std::mutex> guard(g_ownLock);
    if (std::find(g_own.begin(), g_own.end(), m_fd) == g_own.end()) g_own.push_back(m_fd);
  }
  struct flock whole = WholeFileLock(F_WRLCK);
  while (::fcntl(m_fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &whole) != 0) {
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EACCES) && !wait) return Outcome::kHeld;
    m_failure = SystemText("cannot lock the lock file", m_path, errno);
    return Outcome::kFailed;
  }
  return Outcome::kTaken;
}

bool ClaimHeld(const std::string& path) {
  // A look writes nothing: a lock file outside the device root (another
  // root's, asked by a program of this one) is looked at by its name.
  const int fd = BelowRoot(path) ? OpenLockFile(path, O_RDONLY)
                                 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;  // never made: no one has held it
  // Asked, not taken: a program taking the lock meanwhile never finds it
  // held by this look.
  struct flock whole = WholeFileLock(F_WRLCK);
  const bool held = ::fcntl(fd, F_OFD_GETLK, &whole) == 0 && whole.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

bool WorkLockHeld(const std::string& path) { return ClaimHeld(path); }

bool TryClaim(int fd) {
  struct flock whole = WholeFileLock(F_WRLCK);
  while (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace platform
