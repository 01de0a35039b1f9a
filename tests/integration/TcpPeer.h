// A TCP peer of the network links on 127.0.0.1 (a free port): a caster that
// closes every connection at once (or a while after it accepted it), one
// that refuses every login with 401 and keeps the socket open, or a
// direct-IP peer that sends its bytes and keeps the connection until told to
// close it. The mode may change for the connections that come next (a peer
// that closes, then behaves). Connections are served one after the other on
// the peer's own thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tq5test {

class TcpPeer {
 public:
  enum class Mode : uint8_t {
    kCloseAtOnce,   // accepts and closes (after `closeAfter`, when given)
    kCloseUnanswered,  // reads the request head, closes without an answer
    kRefuseLogin,   // reads the request head, answers "HTTP/1.0 401 Unauthorized", holds
    kSendAndHold,   // sends `data`, holds
  };

  explicit TcpPeer(Mode mode, std::string data = {}, std::chrono::milliseconds closeAfter = {})
      : m_mode(mode), m_data(std::move(data)), m_closeAfter(closeAfter) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sa;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(m_fd, 16) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
      return;
    }
    m_port = ntohs(sa.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~TcpPeer() {
    m_stop.store(true);
    if (m_thread.joinable()) m_thread.join();
    CloseHeld();
    if (m_fd >= 0) ::close(m_fd);
  }
  TcpPeer(const TcpPeer&) = delete;
  TcpPeer& operator=(const TcpPeer&) = delete;

  uint16_t Port() const { return m_port; }
  std::string PortText() const { return std::to_string(m_port); }
  uint32_t Connections() const { return m_connections.load(); }
  // The mode of the connections that come next.
  void SetMode(Mode mode) { m_mode.store(mode); }
  // Waits until at least `count` connections were served: false after `timeout`.
  bool WaitConnections(uint32_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, timeout, [&] { return m_connections.load() >= count; });
  }
  // Closes the connections held open: a connection counts as held once the
  // peer has answered it (in kSendAndHold, sent `data` whole), which
  // WaitConnections shows.
  void CloseHeld() {
    std::lock_guard<std::mutex> guard(m_lock);
    for (int fd : m_held) ::close(fd);
    m_held.clear();
  }
  // Sends `bytes` on every connection held open (more of a direct-IP
  // peer's data): false when a send fails.
  bool SendToHeld(const std::string& bytes) {
    std::lock_guard<std::mutex> guard(m_lock);
    bool sent = true;
    for (int fd : m_held) sent = SendAll(fd, bytes) && sent;
    return sent;
  }
  // The bytes the far end has written to the connections held open since
  // the last call (read without waiting).
  std::string ReceivedByHeld() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::string got;
    char buffer[4096];
    for (int fd : m_held) {
      ssize_t n = 0;
      while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
  // The connections held open that the far end has not closed.
  size_t OpenHeld() const {
    std::lock_guard<std::mutex> guard(m_lock);
    size_t open = 0;
    for (int fd : m_held) {
      pollfd p{fd, POLLIN, 0};
      char byte = 0;
      const bool closed = ::poll(&p, 1, 0) > 0 && ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
      open += closed ? 0 : 1;
    }
    return open;
  }

 private:
  void Serve() {
    while (!m_stop.load()) {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      bool hold = true;
      const Mode mode = m_mode.load();
      if (mode == Mode::kCloseAtOnce) {
        if (m_closeAfter.count() > 0) {
          pollfd held{fd, 0, 0};  // until the time passes or the far end hangs up
          ::poll(&held, 1, static_cast<int>(m_closeAfter.count()));
        }
        hold = false;
      } else if (mode == Mode::kCloseUnanswered) {
        ReadHead(fd);
        hold = false;
      } else if (mode == Mode::kRefuseLogin) {
        hold = ReadHead(fd) && SendAll(fd, "HTTP/1.0 401 Unauthorized\r\n\r\n");
      } else {
        hold = SendAll(fd, m_data);
      }
      {
        std::lock_guard<std::mutex> guard(m_lock);
        if (hold) m_held.push_back(fd);
        m_connections.fetch_add(1);
      }
      if (!hold) ::close(fd);
      m_changed.notify_all();
    }
  }
  // The request head up to its empty line (at most 10 s).
  bool ReadHead(int fd) const {
    std::string head;
    char buffer[1024];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (head.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end && !m_stop.load()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      head.append(buffer, static_cast<size_t>(n));
    }
    return head.find("\r\n\r\n") != std::string::npos;
  }
  static bool SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  std::atomic<Mode> m_mode;
  const std::string m_data;
  const std::chrono::milliseconds m_closeAfter;
  int m_fd = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<uint32_t> m_connections{0};
  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  std::vector<int> m_held;
  std::thread m_thread;
};

// A listener whose accept queue is full: a connection to it waits in its
// connect (the SYN dropped and sent again) until Release makes room, and so
// does the task that opens it. Close ends every connection to it.
class FullListener {
 public:
  FullListener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sa;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(m_fd, 0) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
      return;
    }
    m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_filler >= 0 && ::connect(m_filler, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      m_port = ntohs(sa.sin_port);
    }
  }
  ~FullListener() { Close(); }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  uint16_t Port() const { return m_port; }
  std::string PortText() const { return std::to_string(m_port); }
  // Takes the connection that fills the queue: the next SYN gets in.
  void Release() { m_accepted = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); }
  void Close() {
    for (int* fd : {&m_accepted, &m_filler, &m_fd}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

 private:
  int m_fd = -1;
  int m_filler = -1;
  int m_accepted = -1;
  uint16_t m_port = 0;
};

}  // namespace tq5test
