/*
 * Implements the file helpers for tests. UniqueFd owns a descriptor, and Reset closes the old one
 * before taking a new one. HoldLockFile opens a file and write-locks all of it. TempFolder makes a
 * folder with mkdtemp and removes it, with its contents, at scope end. ReadFileText and
 * WriteFileText read or write a whole file, and WriteFileText goes through UniqueFd.
 */
#include "tests/support/Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

UniqueFd HoldLockFile(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  // The zeroed l_start and l_len make the lock span the whole file, however far it grows.
  // F_OFD_SETLK does not wait: a lock already held elsewhere gives an invalid result at once.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (!fd.Valid() || ::fcntl(fd.Get(), F_OFD_SETLK, &whole) != 0) return UniqueFd();
  return fd;
}

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

TempFolder::TempFolder(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + std::string(prefix) +
                        "-XXXXXX";
  // mkdtemp fills in the XXXXXX inside pattern's own buffer, so pattern then names the folder it
  // made.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder from " + pattern);
  }
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

std::string ReadFileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteFileText(const fs::path& path, std::string_view text) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.Valid()) return false;
  while (!text.empty()) {
    const ssize_t n = ::write(fd.Get(), text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes also ends with false, so the loop cannot spin without progress.
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  // Release hands the descriptor to this close, so it is closed once and a failing close is
  // reported.
  return ::close(fd.Release()) == 0;
}

}  // namespace testsupport
