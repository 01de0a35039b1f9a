// The timed wait for received bytes of a serial device, for programs that
// read a line byte by byte with a time-out (the board loaders' protocol).
#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <algorithm>
#include <chrono>

#include "platform/Clock.h"
#include "platform/Serial.h"

namespace platform {

bool SerialPort::WaitReadable(uint32_t timeoutMs) {
  const auto deadline = RealDeadline(timeoutMs);
  for (;;) {
    int waiting = 0;
    if (ioctl(m_fd, FIONREAD, &waiting) == 0 && waiting > 0) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd fd{m_fd, POLLIN, 0};
    const int n = poll(&fd, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, 0x7FFFFFFF)));
    if (n < 0 && errno != EINTR) return false;
    if (n > 0) {
      // Readable with nothing to read is a hung-up line: no byte will come.
      return ioctl(m_fd, FIONREAD, &waiting) == 0 && waiting > 0;
    }
  }
}

}  // namespace platform
