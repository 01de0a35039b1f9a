#include "platform/Files.h"
#include "platform/FileLinks.h"
#include "platform/FileResize.h"
#include "platform/RootFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

thread_local uint32_t t_lastError = kErrorSuccess;

// ---- errors ---------------------------------------------------------------

// The device's error number for an errno of a call on a path. `parent` marks a
// failure while reaching the folder that holds the last component.
uint32_t ErrorFromErrno(int error, bool parent = false) {
  switch (error) {
    case 0: return kErrorSuccess;
    case ENOENT: return parent ? kErrorPathNotFound : kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EXDEV:  // a link that leads out of the device root
    case ELOOP: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EROFS: return kErrorWriteProtect;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case EEXIST: return kErrorAlreadyExists;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case ENAMETOOLONG: return kErrorFilenameTooLong;
    case EINVAL:
    case ESPIPE: return kErrorInvalidParameter;
    default: return kErrorGenFailure;
  }
}

bool Fail(uint32_t error) {
  t_lastError = error;
  return false;
}

bool FailErrno(bool parent = false) { return Fail(ErrorFromErrno(errno, parent)); }

// Sets the last error and gives `result` (a failure value of another type).
template <typename T>
T FailAs(T result, uint32_t error) {
  t_lastError = error;
  return result;
}

// ---- file descriptors -----------------------------------------------------

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// ---- the root -------------------------------------------------------------

struct Root {
  std::string hostPath;
  Fd fd;  // O_PATH descriptor of the root folder
};

std::mutex g_rootLock;
std::shared_ptr<const Root> g_root;

// ---- links ----------------------------------------------------------------

std::atomic<LinkRefusedSink> g_linkSink{nullptr};

// The links reported so far, the oldest forgotten first: each is reported
// once, and a service that meets the same link on every write (its own log's
// file) cannot fill its log. A link is known by its path and its own inode
// and change time, so that one made again in its place is a new one.
struct LinkKey {
  std::string relative;
  dev_t device;
  ino_t inode;
  int64_t changed;  // ns
  bool operator==(const LinkKey&) const = default;
};
constexpr size_t kReportedLinksKept = 64;
std::mutex g_linkLock;
// Built in place and never destroyed, as the table of open files below.
alignas(std::vector<LinkKey>) unsigned char g_reportedLinksStorage[sizeof(std::vector<LinkKey>)];
std::vector<LinkKey>& g_reportedLinks = *new (g_reportedLinksStorage) std::vector<LinkKey>;
// Set while this thread runs the sink.
thread_local bool t_reportingLink = false;

// Reports the link at `relative` (below the root), whose own status is `st`.
void ReportLink(const std::string& relative, const struct stat& st) {
  if (t_reportingLink) return;
  LinkKey key{relative, st.st_dev, st.st_ino,
              static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + static_cast<int64_t>(st.st_ctim.tv_nsec)};
  {
    std::lock_guard<std::mutex> guard(g_linkLock);
    if (std::find(g_reportedLinks.begin(), g_reportedLinks.end(), key) != g_reportedLinks.end()) return;
    if (g_reportedLinks.size() == kReportedLinksKept) g_reportedLinks.erase(g_reportedLinks.begin());
    g_reportedLinks.push_back(std::move(key));
  }
  const std::string devicePath = '/' + relative;
  t_reportingLink = true;
  if (const LinkRefusedSink sink = g_linkSink.load(std::memory_order_acquire); sink != nullptr) {
    sink(devicePath.c_str());
  } else {
    std::fprintf(stderr, "Link %s refused\n", devicePath.c_str());
  }
  t_reportingLink = false;
}

// Looks for the first symbolic link on the way to `relative` (its last
// component included) and reports it; true when there is one. errno stays
// as it was.
bool ReportLinkOnWay(int rootFd, const std::string& relative) {
  const int error = errno;
  Fd folder;
  int at = rootFd;
  bool found = false;
  for (size_t pos = 0; pos < relative.size() && !found;) {
    size_t slash = relative.find('/', pos);
    if (slash == std::string::npos) slash = relative.size();
    const std::string part = relative.substr(pos, slash - pos);
    struct stat st {};
    if (::fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;
    if (S_ISLNK(st.st_mode)) {
      ReportLink(relative.substr(0, slash), st);
      found = true;
    } else if (!S_ISDIR(st.st_mode)) {
      break;
    } else {
      folder = Fd(::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!folder.valid()) break;
      at = folder.get();
    }
    pos = slash + 1;
  }
  errno = error;
  return found;
}

// Opens `relative` ("" is the root itself) below the root folder. No
// symbolic link is followed on the way or in the last place (one there fails
// with ELOOP, and is reported), and nothing leads out of the root.
Fd OpenBeneath(int rootFd, const std::string& relative, uint64_t flags, uint64_t mode = 0,
               bool reportLink = true) {
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  // O_NOFOLLOW with O_PATH would open a link itself.
  if ((flags & O_PATH) == 0) how.flags |= O_NOFOLLOW;
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  const char* path = relative.empty() ? "." : relative.c_str();
  for (int attempt = 0;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, rootFd, path, &how, sizeof how);
    if (fd >= 0) return Fd(static_cast<int>(fd));
    if ((errno == EINTR || errno == EAGAIN) && attempt < 16) continue;
    if (errno == ELOOP && reportLink) ReportLinkOnWay(rootFd, relative);
    return Fd();
  }
}

// Creates each missing folder of `relative` below the root.
bool CreateTreeBeneath(int rootFd, const std::string& relative) {
  size_t pos = 0;
  while (pos <= relative.size()) {
    size_t slash = relative.find('/', pos);
    if (slash == std::string::npos) slash = relative.size();
    const std::string prefix = relative.substr(0, slash);
    const size_t cut = prefix.rfind('/');
    Fd parent = OpenBeneath(rootFd, cut == std::string::npos ? "" : prefix.substr(0, cut),
                            O_PATH | O_DIRECTORY);
    if (!parent.valid()) return false;
    const std::string leaf = cut == std::string::npos ? prefix : prefix.substr(cut + 1);
    if (::mkdirat(parent.get(), leaf.c_str(), 0777) != 0 && errno != EEXIST) return false;
    pos = slash + 1;
  }
  return true;
}

// The folders that stand in every device root.
constexpr const char* kStandingFolders[] = {"Temp", "Storage Disk",
                                            "Program Files/GNSS Ostrel/Config"};

std::shared_ptr<const Root> MakeRoot(const std::string& hostDir, uint32_t* error) {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::absolute(hostDir, ec);
  if (ec) {
    *error = kErrorInvalidName;
    return nullptr;
  }
  std::filesystem::create_directories(dir, ec);
  char real[PATH_MAX];
  if (::realpath(dir.c_str(), real) == nullptr) {
    *error = ErrorFromErrno(errno, true);
    return nullptr;
  }
  auto root = std::make_shared<Root>();
  root->hostPath = real;
  root->fd = Fd(::open(real, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root->fd.valid()) {
    *error = ErrorFromErrno(errno, true);
    return nullptr;
  }
  // Resolution below the root needs openat2 (Linux 5.6); refuse a root on a
  // kernel without it rather than fail every later call.
  if (!OpenBeneath(root->fd.get(), "", O_PATH | O_DIRECTORY).valid()) {
    *error = ErrorFromErrno(errno);
    return nullptr;
  }
  for (const char* folder : kStandingFolders) {
    if (CreateTreeBeneath(root->fd.get(), folder) &&
        OpenBeneath(root->fd.get(), folder, O_PATH | O_DIRECTORY).valid()) {
      continue;
    }
    // A link where a standing folder should be is reported and left: the
    // root serves all the same, and every call through the link is refused.
    if (errno == ELOOP) continue;
    *error = ErrorFromErrno(errno);
    return nullptr;
  }
  return root;
}

std::shared_ptr<const Root> CurrentRoot() {
  {
    std::lock_guard<std::mutex> guard(g_rootLock);
    if (g_root) return g_root;
  }
  // Made outside the lock: a link it meets is reported to a sink that may
  // use the files itself.
  uint32_t error = kErrorSuccess;
  std::shared_ptr<const Root> root = MakeRoot(kDefaultDeviceRoot, &error);
  std::lock_guard<std::mutex> guard(g_rootLock);
  if (!g_root) g_root = std::move(root);
  return g_root;
}

// The device path as a path relative to the root ("a/b"; "" for the root), or
// nothing when it would leave the root.
std::optional<std::string> Relative(std::string_view devicePath) {
  std::string out;
  size_t pos = 0;
  while (pos <= devicePath.size()) {
    size_t end = devicePath.find_first_of("/\\", pos);
    if (end == std::string_view::npos) end = devicePath.size();
    const std::string_view part = devicePath.substr(pos, end - pos);
    if (part == "..") return std::nullopt;
    if (part.find('\0') != std::string_view::npos) return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out.append(part);
    }
    pos = end + 1;
  }
  return out;
}

// A path resolved to the folder that holds its last component.
struct Resolved {
  std::shared_ptr<const Root> root;
  Fd parent;
  std::string relative;  // the whole path below the root
  std::string leaf;      // empty for the root itself
};

// Resolves the folder of the last component; false with the last error set.
bool ResolveParent(std::string_view devicePath, Resolved* out) {
  const std::optional<std::string> relative = Relative(devicePath);
  if (!relative) return Fail(kErrorInvalidName);
  out->root = CurrentRoot();
  if (!out->root) return Fail(kErrorPathNotFound);
  const size_t cut = relative->rfind('/');
  const std::string folder = cut == std::string::npos ? std::string() : relative->substr(0, cut);
  out->leaf = cut == std::string::npos ? *relative : relative->substr(cut + 1);
  out->relative = *relative;
  out->parent = OpenBeneath(out->root->fd.get(), folder, O_PATH | O_DIRECTORY);
  if (!out->parent.valid()) return FailErrno(true);
  return true;
}

// True when the last component is a symbolic link, which is then reported;
// `st` receives its own status when it exists.
bool LeafIsLink(const Resolved& path, struct stat* st) {
  if (path.leaf.empty() || ::fstatat(path.parent.get(), path.leaf.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  if (!S_ISLNK(st->st_mode)) return false;
  ReportLink(path.relative, *st);
  return true;
}

// ---- open files -----------------------------------------------------------

// Files open in this process, by descriptor; a second open of one file is
// refused, as the device opens every file without sharing.
struct FileKey {
  dev_t device;
  ino_t inode;
  bool operator==(const FileKey&) const = default;
};

std::mutex g_openLock;
// Built in place and never destroyed: a file object that a static destructor
// closes at exit still finds its entry (and nothing is left on the heap for a
// library unloaded with no file open).
alignas(std::map<int, FileKey>) unsigned char g_openFilesStorage[sizeof(std::map<int, FileKey>)];
std::map<int, FileKey>& g_openFiles = *new (g_openFilesStorage) std::map<int, FileKey>;

bool IsOpenLocked(const FileKey& key) {
  for (const auto& entry : g_openFiles) {
    if (entry.second == key) return true;
  }
  return false;
}

uint64_t FileTimeOf(const struct stat& st) {
  constexpr uint64_t kSecondsFrom1601To1970 = 11644473600ULL;
  const auto seconds = static_cast<uint64_t>(static_cast<int64_t>(st.st_mtim.tv_sec) +
                                             static_cast<int64_t>(kSecondsFrom1601To1970));
  return seconds * 10000000ULL + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100U;
}

PathInfo InfoOf(const struct stat& st) {
  PathInfo info;
  if (S_ISDIR(st.st_mode)) {
    info.attributes = kFileAttributeDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    info.attributes = kFileAttributeLink;
  } else {
    info.attributes = kFileAttributeNormal;
    info.size = static_cast<uint64_t>(st.st_size);
  }
  info.lastWriteTime = FileTimeOf(st);
  return info;
}

bool StatNoFollow(const Resolved& path, struct stat* st) {
  const int rc = path.leaf.empty() ? ::fstat(path.parent.get(), st)
                                   : ::fstatat(path.parent.get(), path.leaf.c_str(), st,
                                               AT_SYMLINK_NOFOLLOW);
  return rc == 0 || FailErrno();
}

// Device wildcards: '*' any run, '?' one character, letter case ignored.
bool WildcardMatch(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*") pattern = "*";
  size_t p = 0;
  size_t n = 0;
  size_t starP = std::string_view::npos;
  size_t starN = 0;
  auto lower = [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  };
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

struct FindState {
  DIR* dir = nullptr;
  std::string pattern;
};

// ---- root -----------------------------------------------------------------

bool SetDeviceRoot(const std::string& hostDir) {
  uint32_t error = kErrorSuccess;
  std::shared_ptr<const Root> root = MakeRoot(hostDir, &error);
  if (!root) return Fail(error);
  std::lock_guard<std::mutex> guard(g_rootLock);
  g_root = std::move(root);
  return true;
}

std::string DeviceRoot() {
  const std::shared_ptr<const Root> root = CurrentRoot();
  return root ? root->hostPath : std::string();
}

std::optional<std::string> MapDevicePath(std::string_view devicePath) {
  const std::optional<std::string> relative = Relative(devicePath);
  const std::shared_ptr<const Root> root = CurrentRoot();
  if (!relative || !root) return std::nullopt;
  std::string host = root->hostPath;
  if (!relative->empty()) host += '/' + *relative;
  return host;
}

std::optional<std::string> NormalizeDevicePath(std::string_view devicePath) {
  const std::optional<std::string> relative = Relative(devicePath);
  if (!relative) return std::nullopt;
  return '/' + *relative;
}

uint32_t LastError() { return t_lastError; }
void SetLastError(uint32_t error) { t_lastError = error; }

void SetLinkRefusedSink(LinkRefusedSink sink) { g_linkSink.store(sink, std::memory_order_release); }

// ---- files ----------------------------------------------------------------

FileHandle FileOpen(std::string_view devicePath, uint32_t access, FileCreation creation,
                    uint32_t flagsAndAttributes) {
  const std::optional<std::string> relative = Relative(devicePath);
  if (!relative) return FailAs(kInvalidFileHandle, kErrorInvalidName);
  if (relative->empty()) return FailAs(kInvalidFileHandle, kErrorAccessDenied);
  const bool read = (access & kFileAccessRead) != 0;
  const bool write = (access & kFileAccessWrite) != 0;
  if (!read && !write) return FailAs(kInvalidFileHandle, kErrorInvalidParameter);
  if (creation == FileCreation::kTruncateExisting && !write) {
    return FailAs(kInvalidFileHandle, kErrorInvalidParameter);
  }
  const std::shared_ptr<const Root> root = CurrentRoot();
  if (!root) return FailAs(kInvalidFileHandle, kErrorPathNotFound);

  // Opened non-blocking so that a FIFO cannot hang the call; anything but a
  // regular file is refused below.
  uint64_t flags = (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY) | O_NONBLOCK | O_NOCTTY;
  switch (creation) {
    case FileCreation::kCreateNew: flags |= O_CREAT | O_EXCL; break;
    case FileCreation::kCreateAlways:
    case FileCreation::kOpenAlways: flags |= O_CREAT; break;
    case FileCreation::kOpenExisting:
    case FileCreation::kTruncateExisting: break;
  }
  if ((flagsAndAttributes & (kFileFlagWriteThrough | kFileFlagNoBuffering)) != 0) flags |= O_DSYNC;

  Fd fd = OpenBeneath(root->fd.get(), *relative, flags, 0666);
  if (!fd.valid()) {
    // A new file's create finds a link in its place as a name taken.
    if (errno == EEXIST && ReportLinkOnWay(root->fd.get(), *relative)) {
      return FailAs(kInvalidFileHandle, kErrorAccessDenied);
    }
    // ENOENT of a create means a missing folder on the way.
    const bool creating = (flags & O_CREAT) != 0;
    return FailAs(kInvalidFileHandle, ErrorFromErrno(errno, creating && errno == ENOENT));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return FailAs(kInvalidFileHandle, ErrorFromErrno(errno));
  if (!S_ISREG(st.st_mode)) return FailAs(kInvalidFileHandle, kErrorAccessDenied);
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    return FailAs(kInvalidFileHandle, ErrorFromErrno(errno));
  }
  {
    std::lock_guard<std::mutex> guard(g_openLock);
    const FileKey key{st.st_dev, st.st_ino};
    if (IsOpenLocked(key)) return FailAs(kInvalidFileHandle, kErrorSharingViolation);
    g_openFiles.emplace(fd.get(), key);
  }
  // Truncate only once the file is known not to be open elsewhere.
  const bool truncate =
      creation == FileCreation::kCreateAlways || creation == FileCreation::kTruncateExisting;
  if (truncate && st.st_size != 0 && ::ftruncate(fd.get(), 0) != 0) {
    const int error = errno;
    FileClose(fd.release());
    errno = error;
    return FailAs(kInvalidFileHandle, ErrorFromErrno(errno));
  }
  return fd.release();
}

bool FileClose(FileHandle file) {
  {
    std::lock_guard<std::mutex> guard(g_openLock);
    if (g_openFiles.erase(file) == 0) return Fail(kErrorInvalidHandle);
  }
  return ::close(file) == 0 || FailErrno();
}

bool FileRead(FileHandle file, void* buffer, size_t count, size_t* done) {
  *done = 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (*done < count) {
    const ssize_t n = ::read(file, bytes + *done, count - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno();
    }
    if (n == 0) break;
    *done += static_cast<size_t>(n);
  }
  return true;
}

bool FileWrite(FileHandle file, const void* data, size_t count, size_t* done) {
  *done = 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (*done < count) {
    const ssize_t n = ::write(file, bytes + *done, count - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // What reached the file before the medium filled up stays counted.
      if (*done > 0 && (errno == ENOSPC || errno == EDQUOT)) {
        t_lastError = kErrorDiskFull;
        return true;
      }
      return FailErrno();
    }
    *done += static_cast<size_t>(n);
  }
  return true;
}

int64_t FileSeek(FileHandle file, int64_t offset, int origin) {
  int whence = SEEK_SET;
  switch (origin) {
    case kSeekBegin: whence = SEEK_SET; break;
    case kSeekCurrent: whence = SEEK_CUR; break;
    case kSeekEnd: whence = SEEK_END; break;
    default: return FailAs(int64_t{-1}, kErrorInvalidParameter);
  }
  const off_t pos = ::lseek(file, offset, whence);
  if (pos < 0) return FailAs(int64_t{-1}, ErrorFromErrno(errno));
  return static_cast<int64_t>(pos);
}

std::optional<uint64_t> FileSize(FileHandle file) {
  struct stat st {};
  if (::fstat(file, &st) != 0) return FailAs<std::optional<uint64_t>>(std::nullopt, ErrorFromErrno(errno));
  return static_cast<uint64_t>(st.st_size);
}

bool FileTruncate(FileHandle file, uint64_t size) {
  if (size > static_cast<uint64_t>(INT64_MAX)) return FailAs(false, kErrorInvalidParameter);
  int result = 0;
  do {
    result = ::ftruncate(file, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  if (result != 0) return FailErrno();
  return ::lseek(file, 0, SEEK_END) >= 0 || FailErrno();
}

bool FileFlush(FileHandle file) { return ::fsync(file) == 0 || FailErrno(); }

// ---- paths ----------------------------------------------------------------

// A rename neither moves a link nor takes a link's place.
bool EitherIsLink(const Resolved& from, const Resolved& to) {
  struct stat st {};
  return LeafIsLink(from, &st) || LeafIsLink(to, &st);
}

bool PathReplace(std::string_view fromDevicePath, std::string_view toDevicePath) {
  Resolved from;
  Resolved to;
  if (!ResolveParent(fromDevicePath, &from) || !ResolveParent(toDevicePath, &to)) return false;
  if (from.leaf.empty() || to.leaf.empty()) return Fail(kErrorAccessDenied);
  if (EitherIsLink(from, to)) return Fail(kErrorAccessDenied);
  if (::renameat(from.parent.get(), from.leaf.c_str(), to.parent.get(), to.leaf.c_str()) == 0) return true;
  if (errno == EXDEV) return Fail(kErrorNotSameDevice);
  return FailErrno();
}

bool PathMove(std::string_view fromDevicePath, std::string_view toDevicePath) {
  Resolved from;
  Resolved to;
  if (!ResolveParent(fromDevicePath, &from) || !ResolveParent(toDevicePath, &to)) return false;
  if (from.leaf.empty() || to.leaf.empty()) return Fail(kErrorAccessDenied);
  if (EitherIsLink(from, to)) return Fail(kErrorAccessDenied);
  if (::renameat2(from.parent.get(), from.leaf.c_str(), to.parent.get(), to.leaf.c_str(),
                  RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EXDEV) return Fail(kErrorNotSameDevice);
  if (errno != EINVAL) return FailErrno();
  // A file system without RENAME_NOREPLACE: a file moves as link and unlink,
  // which refuses an existing target just the same.
  struct stat st {};
  if (!StatNoFollow(from, &st)) return false;
  if (S_ISDIR(st.st_mode)) return Fail(kErrorInvalidParameter);
  if (::linkat(from.parent.get(), from.leaf.c_str(), to.parent.get(), to.leaf.c_str(), 0) != 0) {
    return FailErrno();
  }
  if (::unlinkat(from.parent.get(), from.leaf.c_str(), 0) != 0) {
    const int error = errno;
    ::unlinkat(to.parent.get(), to.leaf.c_str(), 0);
    errno = error;
    return FailErrno();
  }
  return true;
}

bool FileDelete(std::string_view devicePath) {
  Resolved path;
  if (!ResolveParent(devicePath, &path)) return false;
  if (path.leaf.empty()) return Fail(kErrorAccessDenied);
  struct stat st {};
  if (!StatNoFollow(path, &st)) return false;
  if (S_ISDIR(st.st_mode)) return Fail(kErrorAccessDenied);
  if (S_ISLNK(st.st_mode)) {
    ReportLink(path.relative, st);
    return Fail(kErrorAccessDenied);
  }
  {
    // A file that is open here is not deleted, as on the device.
    std::lock_guard<std::mutex> guard(g_openLock);
    if (IsOpenLocked(FileKey{st.st_dev, st.st_ino})) return Fail(kErrorSharingViolation);
  }
  return ::unlinkat(path.parent.get(), path.leaf.c_str(), 0) == 0 || FailErrno();
}

bool DirectoryCreate(std::string_view devicePath) {
  Resolved path;
  if (!ResolveParent(devicePath, &path)) return false;
  if (path.leaf.empty()) return Fail(kErrorAlreadyExists);
  if (::mkdirat(path.parent.get(), path.leaf.c_str(), 0777) == 0) return true;
  const int error = errno;
  struct stat st {};
  if (error == EEXIST && LeafIsLink(path, &st)) return Fail(kErrorAccessDenied);
  return Fail(ErrorFromErrno(error));
}

bool DirectoryRemove(std::string_view devicePath) {
  Resolved path;
  if (!ResolveParent(devicePath, &path)) return false;
  if (path.leaf.empty()) return Fail(kErrorAccessDenied);
  if (::unlinkat(path.parent.get(), path.leaf.c_str(), AT_REMOVEDIR) == 0) return true;
  const int error = errno;
  struct stat st {};
  if (error == ENOTDIR) LeafIsLink(path, &st);
  return Fail(error == ENOTDIR ? kErrorAccessDenied : ErrorFromErrno(error));
}

uint32_t PathAttributes(std::string_view devicePath) {
  PathInfo info;
  return PathGetInfo(devicePath, &info) ? info.attributes : kInvalidFileAttributes;
}

bool PathGetInfo(std::string_view devicePath, PathInfo* info) {
  Resolved path;
  struct stat st {};
  if (!ResolveParent(devicePath, &path) || !StatNoFollow(path, &st)) return false;
  *info = InfoOf(st);
  return true;
}

// ---- folder listings ------------------------------------------------------

FindHandle FindFirst(std::string_view devicePattern, FindData* data) {
  Resolved path;
  if (!ResolveParent(devicePattern, &path)) return nullptr;
  if (path.leaf.empty()) return FailAs<FindHandle>(nullptr, kErrorInvalidName);
  Fd folder(::openat(path.parent.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return FailAs<FindHandle>(nullptr, ErrorFromErrno(errno, true));
  DIR* dir = ::fdopendir(folder.get());
  if (dir == nullptr) return FailAs<FindHandle>(nullptr, ErrorFromErrno(errno, true));
  folder.release();
  auto* find = new FindState{dir, path.leaf};
  if (!FindNext(find, data)) {
    const uint32_t error = t_lastError;
    FindClose(find);
    t_lastError = error;
    return nullptr;
  }
  return find;
}

bool FindNext(FindHandle find, FindData* data) {
  if (find == nullptr || find->dir == nullptr) return Fail(kErrorInvalidHandle);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(find->dir);
    if (entry == nullptr) return Fail(errno == 0 ? kErrorNoMoreFiles : ErrorFromErrno(errno));
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !WildcardMatch(find->pattern, name)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(find->dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;  // removed since it was listed
    }
    data->info = InfoOf(st);
    data->name.assign(name);
    return true;
  }
}

void FindClose(FindHandle find) {
  if (find == nullptr) return;
  if (find->dir != nullptr) ::closedir(find->dir);
  delete find;
}

// ---- volumes --------------------------------------------------------------

bool DiskFreeSpace(std::string_view devicePath, DiskSpace* space) {
  const std::optional<std::string> relative = Relative(devicePath);
  if (!relative) return Fail(kErrorInvalidName);
  const std::shared_ptr<const Root> root = CurrentRoot();
  if (!root) return Fail(kErrorPathNotFound);
  const Fd fd = OpenBeneath(root->fd.get(), *relative, O_PATH);
  if (!fd.valid()) return FailErrno(true);
  struct statvfs vfs {};
  if (::fstatvfs(fd.get(), &vfs) != 0) return FailErrno();
  const uint64_t blockSize = vfs.f_frsize;
  space->freeBytesToCaller = blockSize * vfs.f_bavail;
  space->totalBytes = blockSize * vfs.f_blocks;
  space->totalFreeBytes = blockSize * vfs.f_bfree;
  return true;
}

// ---- the platform's own files below the root ---------------------------------

int OpenBelowRoot(std::string_view path, int flags, unsigned mode, RootLink link) {
  const std::optional<std::string> relative = Relative(path);
  if (!relative) {
    errno = EXDEV;
    return -1;
  }
  const std::shared_ptr<const Root> root = CurrentRoot();
  if (!root) {
    errno = ENOENT;
    return -1;
  }
  Fd fd = OpenBeneath(root->fd.get(), *relative, static_cast<uint64_t>(flags), mode, link == RootLink::kReport);
  if (!fd.valid() && errno == EEXIST && link == RootLink::kReport && ReportLinkOnWay(root->fd.get(), *relative)) {
    errno = ELOOP;
  }
  return fd.release();
}

bool MakeFolderBelowRoot(std::string_view path) {
  const std::optional<std::string> relative = Relative(path);
  if (!relative) return Fail(kErrorInvalidName);
  std::string made;
  for (size_t pos = 0; pos <= relative->size();) {
    size_t slash = relative->find('/', pos);
    if (slash == std::string::npos) slash = relative->size();
    made = relative->substr(0, slash);
    // A folder there already is fine; a link there is refused (and reported).
    if (!DirectoryCreate(made) && (LastError() != kErrorAlreadyExists || PathAttributes(made) != kFileAttributeDirectory)) {
      return false;
    }
    pos = slash + 1;
  }
  return true;
}

bool ReplaceBelowRoot(std::string_view path, std::string_view bytes, const char* temporarySuffix, bool sync,
                      const char* asideSuffix) {
  const std::string target(path);
  const std::string temporary = target + temporarySuffix;
  Fd fd(OpenBelowRoot(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0644));
  if (!fd.valid()) return false;
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  if (ok && sync) ok = ::fsync(fd.get()) == 0;
  ok = ::close(fd.release()) == 0 && ok;
  // A link at either name is refused by the rename, and stays.
  if (ok && asideSuffix != nullptr && !PathReplace(target, target + asideSuffix)) {
    ok = LastError() == kErrorFileNotFound;
  }
  if (ok) ok = PathReplace(temporary, target);
  if (!ok) FileDelete(temporary);
  return ok;
}

bool LinkBelowRoot(std::string_view path) {
  Resolved resolved;
  if (!ResolveParent(path, &resolved)) return LastError() == kErrorAccessDenied && errno == ELOOP;
  struct stat st {};
  return LeafIsLink(resolved, &st);
}

std::optional<std::string> BelowRoot(const std::string& hostPath) {
  const std::shared_ptr<const Root> root = CurrentRoot();
  if (!root) return std::nullopt;
  if (hostPath == root->hostPath) return std::string();
  const std::string prefix = root->hostPath + '/';
  if (hostPath.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return hostPath.substr(prefix.size());
}

}  // namespace platform
