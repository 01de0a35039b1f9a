// A simulator's line under a device root (the pseudo-terminal it links
// there), opened raw: what a test sends to the simulated peer and reads back.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

#include "tests/support/Files.h"
#include "tests/support/Process.h"
#include "tests/support/WaitUntil.h"

namespace testsupport {

class SimLine {
 public:
  // Waits (at most kWait) for the simulator to link `path`, then opens it
  // raw and without blocking: false when it cannot.
  [[nodiscard]] bool Open(const std::filesystem::path& path) {
    if (!WaitUntil([&] { return std::filesystem::exists(path); }, kWait, Millis(5))) return false;
    fd_ = UniqueFd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    termios tio{};
    if (!fd_.Valid() || ::tcgetattr(fd_.Get(), &tio) != 0) return false;
    ::cfmakeraw(&tio);
    ::tcsetattr(fd_.Get(), TCSANOW, &tio);
    pending_.clear();
    return true;
  }
  void Close() {
    fd_ = UniqueFd();
    pending_.clear();
  }

  bool Send(const std::string& bytes) const {
    return ::write(fd_.Get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // Everything read until `expected` has come (what follows is kept for the
  // next read), or everything that came until the time-out.
  [[nodiscard]] std::string ReadUntil(const std::string& expected, Millis timeout = kWait) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (pending_.find(expected) == std::string::npos) {
      const auto left = std::chrono::duration_cast<Millis>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd_.Get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buffer[4096];
      const ssize_t n = ::read(fd_.Get(), buffer, sizeof buffer);
      if (n > 0) pending_.append(buffer, static_cast<size_t>(n));
    }
    const size_t at = pending_.find(expected);
    if (at == std::string::npos) return std::exchange(pending_, {});
    std::string got = pending_.substr(0, at + expected.size());
    pending_.erase(0, at + expected.size());
    return got;
  }

 private:
  UniqueFd fd_;
  std::string pending_;
};

}  // namespace testsupport
