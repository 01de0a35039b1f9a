// A pseudo-terminal linked as a serial device under a temporary device root:
// the test holds the master side, the code under test opens <root>/dev/<name>.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/TempDeviceRoot.h"

namespace porttest {

inline constexpr int kReadTimeoutMs = 10000;

// One end of a serial line held by the test: send, and read with time-outs.
class LineEnd {
 public:
  explicit LineEnd(int fd = -1) : m_fd(fd) {}
  int Fd() const { return m_fd; }

  void Send(const std::string& bytes) const {
    ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads until `count` bytes have come or the time-out passes.
  std::string ReceiveCount(size_t count, int timeoutMs = kReadTimeoutMs) const {
    return ReceiveUntil([count](const std::string& got) { return got.size() >= count; }, timeoutMs);
  }
  // Reads until the bytes end with `tail`, or the time-out passes.
  std::string ReceiveUntilTail(const std::string& tail, int timeoutMs = kReadTimeoutMs) const {
    return ReceiveUntil(
        [&tail](const std::string& got) {
          return got.size() >= tail.size() && got.compare(got.size() - tail.size(), tail.size(), tail) == 0;
        },
        timeoutMs);
  }

  template <typename Done>
  std::string ReceiveUntil(Done done, int timeoutMs) const {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done(got)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd fd{m_fd, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

 protected:
  int m_fd;
};

// A pseudo-terminal linked as <root>/dev/<name>; the test holds the master.
class PtyDevice : public LineEnd {
 public:
  PtyDevice(const TempDeviceRoot& root, const std::string& name) {
    char slave[128] = {};
    EXPECT_EQ(openpty(&m_fd, &m_slave, slave, nullptr, nullptr), 0);
    m_slaveName = slave;
    // The test's own slave descriptor keeps the line alive while the code
    // under test closes and opens the device.
    termios t{};
    tcgetattr(m_slave, &t);
    cfmakeraw(&t);
    tcsetattr(m_slave, TCSANOW, &t);
    std::filesystem::create_directories(root.Host("/dev"));
    m_link = root.Host("/dev/" + name);
    std::filesystem::create_symlink(m_slaveName, m_link);
  }
  ~PtyDevice() {
    if (m_slave >= 0) ::close(m_slave);
    if (m_fd >= 0) ::close(m_fd);
    std::error_code ec;
    std::filesystem::remove(m_link, ec);
  }
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;

  int Slave() const { return m_slave; }
  void CloseMaster() {
    ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_slave = -1;
  std::string m_slaveName;
  std::string m_link;
};

}  // namespace porttest
