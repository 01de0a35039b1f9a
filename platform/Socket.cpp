/*
 * Wraps IPv4 TCP and UDP sockets in the Socket handle, whose descriptor Close ends and Release
 * hands out. Every socket made here is non-blocking and close-on-exec, so the I/O calls map EAGAIN
 * to kWouldBlock and leave waiting to the caller. A connect runs in two steps: StartConnect, then
 * a wait for writability, then FinishConnect. WaitSockets polls a set of descriptors, and
 * WakeEvent's eventfd can be among them, so Signal breaks a wait and Drain re-arms it. Addresses
 * and ports cross the interface in host byte order and are converted at each system call.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(address);
  return sa;
}

}  // namespace

// Closes the descriptor held here before taking the other's, which is left at -1; a self-move
// changes nothing.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    m_fd = other.Release();
  }
  return *this;
}

void Socket::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

int Socket::Release() {
  const int fd = m_fd;
  m_fd = -1;
  return fd;
}

bool ParseIpv4(const char* text, uint32_t* address) {
  if (text == nullptr) return false;
  unsigned octets[4] = {};
  char tail = 0;
  // Digits only: sscanf's %u would take signs and spaces.
  for (const char* p = text; *p != '\0'; ++p) {
    if ((*p < '0' || *p > '9') && *p != '.') return false;
  }
  if (std::sscanf(text, "%u.%u.%u.%u%c", &octets[0], &octets[1], &octets[2], &octets[3], &tail) != 4) return false;
  uint32_t value = 0;
  for (unsigned octet : octets) {
    if (octet > 255) return false;
    value = (value << 8) | octet;
  }
  if (address != nullptr) *address = value;
  return true;
}

// Most significant octet first: 0x0A000001 gives {10, 0, 0, 1}.
void Ipv4Octets(uint32_t address, uint8_t out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(address >> (24 - 8 * i));
}

Socket ListenTcp(uint32_t address, uint16_t port, int backlog, int* error) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.Valid()) {
    if (error != nullptr) *error = errno;
    return {};
  }
  const int on = 1;
  ::setsockopt(socket.Fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in sa = MakeAddress(address, port);
  if (::bind(socket.Fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(socket.Fd(), backlog) != 0) {
    if (error != nullptr) *error = errno;
    return {};
  }
  return socket;
}

// Gives the port the kernel chose after a bind to port 0; 0 when getsockname fails.
uint16_t LocalPort(const Socket& socket) {
  sockaddr_in sa{};
  socklen_t length = sizeof sa;
  if (::getsockname(socket.Fd(), reinterpret_cast<sockaddr*>(&sa), &length) != 0) return 0;
  return ntohs(sa.sin_port);
}

Socket Accept(const Socket& listener, uint32_t* peerAddress, uint16_t* peerPort, int* error) {
  sockaddr_in sa{};
  socklen_t length = sizeof sa;
  // accept4 sets the flags on the new socket, so it is non-blocking from the start like the
  // listener.
  Socket socket(::accept4(listener.Fd(), reinterpret_cast<sockaddr*>(&sa), &length, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!socket.Valid()) {
    if (error != nullptr) *error = errno;
    return {};
  }
  if (peerAddress != nullptr) *peerAddress = ntohl(sa.sin_addr.s_addr);
  if (peerPort != nullptr) *peerPort = ntohs(sa.sin_port);
  return socket;
}

IoResult SendSome(const Socket& socket, const void* data, size_t length, size_t* sent) {
  *sent = 0;
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE, and so kClosed, rather than SIGPIPE.
    const ssize_t n = ::send(socket.Fd(), data, length, MSG_NOSIGNAL);
    if (n >= 0) {
      *sent = static_cast<size_t>(n);
      // Nothing sent for a non-empty buffer counts as kWouldBlock; an empty buffer is kDone.
      return n > 0 || length == 0 ? IoResult::kDone : IoResult::kWouldBlock;
    }
    if (errno == EINTR) continue;
    return errno == EAGAIN ? IoResult::kWouldBlock : IoResult::kClosed;  // EWOULDBLOCK is EAGAIN on Linux
  }
}

IoResult ReceiveSome(const Socket& socket, void* buffer, size_t size, size_t* received) {
  *received = 0;
  for (;;) {
    const ssize_t n = ::recv(socket.Fd(), buffer, size, 0);
    if (n > 0) {
      *received = static_cast<size_t>(n);
      return IoResult::kDone;
    }
    // A zero-byte read is the peer's orderly end of stream.
    if (n == 0) return IoResult::kClosed;
    if (errno == EINTR) continue;
    return errno == EAGAIN ? IoResult::kWouldBlock : IoResult::kClosed;  // EWOULDBLOCK is EAGAIN on Linux
  }
}

Socket StartConnect(const char* host, uint16_t port, bool udp, int timeoutMs, bool* inProgress, int* error) {
  // The lookup failure below stores 1, not an errno value.
  int dummy = 0;
  if (error == nullptr) error = &dummy;
  *inProgress = false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = udp ? SOCK_DGRAM : SOCK_STREAM;
  char service[8];
  std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, service, &hints, &found) != 0 || found == nullptr) {
    *error = 1;
    return {};
  }
  Socket socket(::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.Valid()) {
    *error = errno;
    ::freeaddrinfo(found);
    return {};
  }
  timeval tv{};
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = (timeoutMs % 1000) * 1000;
  ::setsockopt(socket.Fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(socket.Fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // Only the first address the lookup returns is tried. A UDP connect only records the peer and
  // finishes here.
  const int result = ::connect(socket.Fd(), found->ai_addr, found->ai_addrlen);
  // errno is saved before freeaddrinfo, which may change it.
  const int connectError = errno;
  ::freeaddrinfo(found);
  if (result == 0) return socket;
  // Interrupted, a non-blocking connect goes on by itself.
  if (connectError == EINPROGRESS || connectError == EINTR) {
    *inProgress = true;
    return socket;
  }
  *error = connectError;
  return {};
}

bool FinishConnect(const Socket& socket, int* error) {
  int result = 0;
  socklen_t length = sizeof result;
  // Reading SO_ERROR also clears it; a failing getsockopt reports its own errno.
  if (::getsockopt(socket.Fd(), SOL_SOCKET, SO_ERROR, &result, &length) != 0) result = errno;
  if (result == 0) return true;
  if (error != nullptr) *error = result;
  return false;
}

bool ResolveIpv4(const char* name, uint32_t* address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Takes the first IPv4 address found; no port is involved.
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  *address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
  ::freeaddrinfo(found);
  return true;
}

Socket BindUdp(uint32_t address, uint16_t port, bool broadcast, int* error) {
  Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.Valid()) {
    *error = errno;
    return {};
  }
  const int on = 1;
  ::setsockopt(socket.Fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // SO_BROADCAST is what allows sending to a broadcast address.
  if (broadcast) ::setsockopt(socket.Fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  const sockaddr_in sa = MakeAddress(address, port);
  if (::bind(socket.Fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    *error = errno;
    return {};
  }
  return socket;
}

bool ConnectUdp(const Socket& socket, uint32_t address, uint16_t port) {
  const sockaddr_in sa = MakeAddress(address, port);
  // Sets the default peer, and the kernel then delivers only that peer's datagrams.
  return ::connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

IoResult SendTo(const Socket& socket, uint32_t address, uint16_t port, const void* data, size_t length) {
  const sockaddr_in sa = MakeAddress(address, port);
  for (;;) {
    // A datagram goes out whole or not at all, so any non-negative return is kDone.
    if (::sendto(socket.Fd(), data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) >= 0) {
      return IoResult::kDone;
    }
    if (errno == EINTR) continue;
    return errno == EAGAIN ? IoResult::kWouldBlock : IoResult::kClosed;
  }
}

IoResult ReceiveFrom(const Socket& socket, void* buffer, size_t size, size_t* received, uint32_t* address,
                     uint16_t* port) {
  *received = 0;
  for (;;) {
    sockaddr_in sa{};
    socklen_t length = sizeof sa;
    const ssize_t n = ::recvfrom(socket.Fd(), buffer, size, 0, reinterpret_cast<sockaddr*>(&sa), &length);
    // Unlike ReceiveSome, zero bytes is an empty datagram and counts as kDone.
    if (n >= 0) {
      *received = static_cast<size_t>(n);
      *address = ntohl(sa.sin_addr.s_addr);
      *port = ntohs(sa.sin_port);
      return IoResult::kDone;
    }
    if (errno == EINTR) continue;
    return errno == EAGAIN ? IoResult::kWouldBlock : IoResult::kClosed;
  }
}

// timeoutMs bounds the whole transfer, not each send. Running out of time returns kClosed, the
// same as a closed peer, with part of the data possibly sent.
IoResult SendAll(const Socket& socket, const void* data, size_t length, int timeoutMs) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (length > 0) {
    size_t sent = 0;
    const IoResult result = SendSome(socket, bytes, length, &sent);
    if (result == IoResult::kClosed) return IoResult::kClosed;
    bytes += sent;
    length -= sent;
    if (length == 0) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return IoResult::kClosed;
    pollfd fd{socket.Fd(), POLLOUT, 0};
    // Waits for room to send; a poll that times out or is interrupted loops back, and the deadline
    // check then decides.
    if (::poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return IoResult::kClosed;
  }
  return IoResult::kDone;
}

void Shutdown(const Socket& socket) {
  // Ends both directions, so the peer sees end of input and any reader of this socket wakes.
  if (socket.Valid()) ::shutdown(socket.Fd(), SHUT_RDWR);
}

WakeEvent::WakeEvent() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
  if (m_fd >= 0) ::close(m_fd);
}

// Adds 1 to the eventfd counter, which makes its descriptor readable until Drain.
void WakeEvent::Signal() {
  const uint64_t one = 1;
  while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// One read resets the counter to zero; on a zero counter the non-blocking read fails with EAGAIN
// and returns.
void WakeEvent::Drain() {
  uint64_t count = 0;
  while (::read(m_fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

int WaitSockets(SocketWait* waits, size_t count, int timeoutMs) {
  pollfd fds[kMaxSocketWaits];
  // Entries past kMaxSocketWaits are not polled and keep their old flags.
  if (count > kMaxSocketWaits) count = kMaxSocketWaits;
  for (size_t i = 0; i < count; ++i) {
    fds[i].fd = waits[i].fd;
    fds[i].events = static_cast<short>((waits[i].wantRead ? POLLIN : 0) | (waits[i].wantWrite ? POLLOUT : 0));
    fds[i].revents = 0;
  }
  const int ready = ::poll(fds, count, timeoutMs);
  for (size_t i = 0; i < count; ++i) {
    const short r = fds[i].revents;
    // Hang-up, error and invalid descriptor count as readable so the caller's next read meets the
    // condition; error and hang-up also count as writable. After a failed poll every revents stays
    // 0, so every flag is false.
    waits[i].readable = (r & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
    waits[i].writable = (r & (POLLOUT | POLLERR | POLLHUP)) != 0;
  }
  return ready;
}

bool PeerStoppedSending(const Socket& socket) {
  if (!socket.Valid()) return true;
  // The peer's end of input shows as POLLRDHUP even while what came before
  // it is unread.
  pollfd p{socket.Fd(), POLLRDHUP, 0};
  // A zero time-out makes this a check that never blocks.
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace platform
