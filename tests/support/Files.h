// Test support: file descriptors, whole-file reads and writes, and temporary
// folders that go with their owner.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

namespace fs = std::filesystem;

// A file descriptor closed with its owner.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A fresh folder "<prefix>-XXXXXX" under $TMPDIR (or /tmp), removed with its
// contents at the end. Throws std::runtime_error when it cannot be made.
class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "ostrel");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const fs::path& Path() const { return path_; }
  fs::path operator/(std::string_view relative) const { return path_ / relative; }

 private:
  fs::path path_;
};

// Another program's hold on the lock file at `path` (created when missing):
// the lock the device's programs take on such a file (a work lock, a window's
// claim), an open file description write lock over the whole file, on a
// descriptor that programs started meanwhile do not inherit. Invalid when it
// cannot be opened or locked.
UniqueFd HoldLockFile(const fs::path& path);

// The whole file, empty when it cannot be read.
std::string ReadFileText(const fs::path& path);
// Writes the file whole: open truncating, write, close.
bool WriteFileText(const fs::path& path, std::string_view text);

}  // namespace testsupport
