// Helpers of the network tests: a TCP client on 127.0.0.1 with bounded
// waits, and a recorder of the daily log's lines.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace nettest {

// The bound of a wait for an event that comes (a connection's answer, its
// close, a log line, a listener): it ends as the event comes, and a loaded
// machine that holds the service up for seconds does not reach it.
inline constexpr int kEventWaitMs = 30000;

// A client socket of the test; closed with the object.
class Client {
 public:
  // Connects to 127.0.0.1:port; `receiveBuffer` > 0 shrinks its receive buffer first.
  explicit Client(uint16_t port, int receiveBuffer = 0) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~Client() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connected() const { return m_connected; }
  void Send(std::string_view text) const { (void)::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL); }

  // Reads until the text received so far holds `wanted` or the time-out
  // passes; true when it does.
  bool WaitFor(const std::string& wanted, int timeoutMs = kEventWaitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_received.find(wanted) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadOnce(static_cast<int>(left.count()))) return false;
    }
    return true;
  }
  // Reads what arrives within ms (or until the peer closes).
  void ReadFor(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadOnce(static_cast<int>(left.count()))) return;
    }
  }
  // True when the server closes the connection within the time-out.
  bool WaitClosed(int timeoutMs = kEventWaitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_closed) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || (!ReadOnce(static_cast<int>(left.count())) && !m_closed)) return m_closed;
    }
    return true;
  }
  std::string Take() {
    std::string text;
    text.swap(m_received);
    return text;
  }
  const std::string& Received() const { return m_received; }

 private:
  bool ReadOnce(int timeoutMs) {
    if (m_closed) return false;
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[65536];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      m_closed = true;
      return false;
    }
    m_received.append(buffer, static_cast<size_t>(n));
    return true;
  }

  int m_fd = -1;
  bool m_connected = false;
  bool m_closed = false;
  std::string m_received;
};

// The daily log's lines, as the runtime's log hook receives them.
class LogRecorder {
 public:
  static void Line(std::string_view text) {
    {
      std::lock_guard<std::mutex> guard(s_lock);
      s_lines.emplace_back(text);
    }
    s_changed.notify_all();
  }
  static void Clear() {
    std::lock_guard<std::mutex> guard(s_lock);
    s_lines.clear();
  }
  static std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(s_lock);
    return s_lines;
  }
  static size_t Count(const std::string& part) {
    size_t n = 0;
    for (const std::string& line : Lines()) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
  // Waits (real time, at most timeoutMs) for a line holding `part`.
  static bool WaitFor(const std::string& part, int timeoutMs = kEventWaitMs) {
    std::unique_lock<std::mutex> guard(s_lock);
    return s_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
      for (const std::string& line : s_lines) {
        if (line.find(part) != std::string::npos) return true;
      }
      return false;
    });
  }

 private:
  static inline std::mutex s_lock;
  static inline std::condition_variable s_changed;
  static inline std::vector<std::string> s_lines;
};

// A port that nobody listens on now (bound and released at once).
inline uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  socklen_t length = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length);
  ::close(fd);
  return ntohs(sa.sin_port);
}

}  // namespace nettest
