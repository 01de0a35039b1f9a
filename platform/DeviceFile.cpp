#include "platform/DeviceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Files.h"
#include "platform/RootFiles.h"

namespace platform {
namespace {

std::atomic<DeviceFileLogSink> g_deviceFileSink{nullptr};

// The refusals logged and not yet followed by a good reading, by path: the
// same refusal of a path is not logged again. The paths are few (the
// stand-ins' files, the shell's parts); the oldest goes when the list is full.
constexpr size_t kRefusedPathsKept = 64;
std::mutex g_refusedLock;
std::vector<std::pair<std::string, std::string>> g_refused;

// A file by its host path (the key of the refusals kept) and as the log line
// names it.
struct Named {
  std::string host;
  std::string shown;
};

void LogRefusal(const Named& file, const std::string& reason) {
  {
    std::lock_guard<std::mutex> guard(g_refusedLock);
    const auto it =
        std::find_if(g_refused.begin(), g_refused.end(), [&](const auto& entry) { return entry.first == file.host; });
    if (it != g_refused.end()) {
      if (it->second == reason) return;
      it->second = reason;
    } else {
      if (g_refused.size() >= kRefusedPathsKept) g_refused.erase(g_refused.begin());
      g_refused.emplace_back(file.host, reason);
    }
  }
  const std::string line = "Device file " + file.shown + ": " + reason + ", not read";
  if (DeviceFileLogSink sink = g_deviceFileSink.load(std::memory_order_acquire); sink != nullptr) {
    sink(line.c_str());
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

void ForgetRefusal(const Named& file) {
  std::lock_guard<std::mutex> guard(g_refusedLock);
  g_refused.erase(
      std::remove_if(g_refused.begin(), g_refused.end(), [&](const auto& entry) { return entry.first == file.host; }),
      g_refused.end());
}

DeviceFileRead RefusedRead(const Named& file, std::string reason) {
  LogRefusal(file, reason);
  DeviceFileRead result;
  result.outcome = DeviceFileRead::Outcome::kRefused;
  result.reason = std::move(reason);
  return result;
}

const char* NodeKindText(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

class DeviceFileFd {
 public:
  explicit DeviceFileFd(int fd) : m_fd(fd) {}
  ~DeviceFileFd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  DeviceFileFd(const DeviceFileFd&) = delete;
  DeviceFileFd& operator=(const DeviceFileFd&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// Opens `relative` below the folder `base` for reading: no link anywhere,
// nothing above `base`, never waiting for a writer.
}  // namespace

void SetDeviceFileLogSink(DeviceFileLogSink sink) { g_deviceFileSink.store(sink, std::memory_order_release); }

DeviceFileRead ReadDeviceFile(std::string_view relative, size_t bound) {
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  const std::string rootPath = DeviceRoot();
  const Named named{rootPath + "/" + std::string(relative), std::string(relative)};
  if (relative.empty()) return RefusedRead(named, "no file named");
  if (rootPath.empty()) return RefusedRead(named, "no device root");

  // From the root's handle, no link followed (platform/RootFiles.h); a link
  // is said here, in this refusal's own line.
  const DeviceFileFd file(OpenBelowRoot(named.shown, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, RootLink::kSilent));
  if (file.get() < 0) {
    const int error = errno;
    if (error == ENOENT) {
      ForgetRefusal(named);
      return DeviceFileRead{};
    }
    if (error == ELOOP) return RefusedRead(named, "a symbolic link on its path");
    if (error == EXDEV) return RefusedRead(named, "outside the device root");
    return RefusedRead(named, std::string("cannot be opened (") + std::strerror(error) + ")");
  }
  struct stat node {};
  if (::fstat(file.get(), &node) != 0) {
    return RefusedRead(named, std::string("cannot be read (") + std::strerror(errno) + ")");
  }
  if (!S_ISREG(node.st_mode)) {
    return RefusedRead(named, std::string("not a regular file (") + NodeKindText(node.st_mode) + ")");
  }
  const std::string tooLarge = "larger than " + std::to_string(bound) + " bytes";
  if (static_cast<uint64_t>(node.st_size) > bound) return RefusedRead(named, tooLarge);

  // One byte beyond the bound tells a file that grew since fstat.
  DeviceFileRead result;
  result.text.reserve(static_cast<size_t>(node.st_size));
  char chunk[4096];
  while (result.text.size() <= bound) {
    const ssize_t n = ::read(file.get(), chunk, std::min(sizeof chunk, bound + 1 - result.text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return RefusedRead(named, std::string("cannot be read (") + std::strerror(errno) + ")");
    if (n == 0) break;
    result.text.append(chunk, static_cast<size_t>(n));
  }
  if (result.text.size() > bound) return RefusedRead(named, tooLarge);
  result.outcome = DeviceFileRead::Outcome::kRead;
  ForgetRefusal(named);
  return result;
}

DeviceFileRead ReadDeviceHostFile(const std::string& hostPath, size_t bound) {
  const std::string root = DeviceRoot() + "/";
  if (root.size() == 1 || hostPath.compare(0, root.size(), root) != 0) {
    return RefusedRead(Named{hostPath, hostPath}, "outside the device root");
  }
  return ReadDeviceFile(std::string_view(hostPath).substr(root.size()), bound);
}

}  // namespace platform
