// Sockets of the device platform: a thin layer over POSIX sockets.
//
// Addresses are IPv4 in host order (127.0.0.1 is 0x7F000001). Every socket is
// created close-on-exec; connected and listening sockets are switched to
// non-blocking mode by their users. Waits never poll: a socket user sleeps in
// WaitSockets (poll()) on its sockets and on a WakeEvent (an eventfd) through
// which other threads wake it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The loopback address, where listening sockets bind unless a setting names
// another address.
inline constexpr uint32_t kLoopbackAddress = 0x7F000001;

// An owned socket descriptor (closed with the object).
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : m_fd(fd) {}
  ~Socket() { Close(); }
  Socket(Socket&& other) noexcept : m_fd(other.Release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int Fd() const { return m_fd; }
  bool Valid() const { return m_fd >= 0; }
  void Close();
  int Release();

 private:
  int m_fd = -1;
};

// "a.b.c.d" with four decimal numbers of at most 255: true and the address.
bool ParseIpv4(const char* text, uint32_t* address);
// The four octets of an address, first octet first.
void Ipv4Octets(uint32_t address, uint8_t out[4]);

// A TCP socket bound to address:port (SO_REUSEADDR) and listening with the
// backlog, non-blocking; invalid on failure with *error set to errno.
Socket ListenTcp(uint32_t address, uint16_t port, int backlog, int* error);
// The port a bound socket has (0 on failure); for tests that bind port 0.
uint16_t LocalPort(const Socket& socket);

// Accepts one pending connection as a non-blocking socket, without any name
// look-up; invalid when none is pending or on failure (*error set).
Socket Accept(const Socket& listener, uint32_t* peerAddress, uint16_t* peerPort, int* error);

// Result of a send or receive on a non-blocking socket.
enum class IoResult : uint8_t {
  kDone,        // some bytes moved (count > 0)
  kWouldBlock,  // nothing now; not an error
  kClosed,      // the peer closed (receive) or the connection is gone
};
IoResult SendSome(const Socket& socket, const void* data, size_t length, size_t* sent);
IoResult ReceiveSome(const Socket& socket, void* buffer, size_t size, size_t* received);

// Begins a connection to host:port (a dotted address or a name, resolved
// with getaddrinfo; IPv4 only), TCP or UDP, on a non-blocking socket whose
// send and receive time-outs are set to timeoutMs. Valid with *inProgress
// false when the connection is made already (UDP, or a TCP peer that took
// it at once), valid with *inProgress true while a TCP connect goes on: the
// socket turns writable when it ends, and FinishConnect tells how. Invalid
// on failure, with *error 1 when the name does not resolve, else the errno.
// The name look-up itself blocks (the resolver's own time-out bounds it).
Socket StartConnect(const char* host, uint16_t port, bool udp, int timeoutMs, bool* inProgress, int* error);
// The outcome of a connect that StartConnect left in progress, once its
// socket is writable: true when connected, else false with *error the errno.
bool FinishConnect(const Socket& socket, int* error);

// The IPv4 address of a host name (getaddrinfo, first answer): false when
// it does not resolve.
bool ResolveIpv4(const char* name, uint32_t* address);

// A datagram socket bound to address:port (SO_REUSEADDR; SO_BROADCAST when
// `broadcast`), non-blocking; invalid on failure with *error set to errno.
Socket BindUdp(uint32_t address, uint16_t port, bool broadcast, int* error);
// Makes a datagram socket send to, and receive only from, address:port.
bool ConnectUdp(const Socket& socket, uint32_t address, uint16_t port);
// One datagram to address:port: kDone, kWouldBlock, or kClosed on an error.
IoResult SendTo(const Socket& socket, uint32_t address, uint16_t port, const void* data, size_t length);
// One datagram and its sender (non-blocking).
IoResult ReceiveFrom(const Socket& socket, void* buffer, size_t size, size_t* received, uint32_t* address,
                     uint16_t* port);

// Sends every byte, waiting at most timeoutMs for the socket to take the rest
// after a partial send: kDone, or kClosed when the connection is gone or the
// wait ran out (the rest unsent).
IoResult SendAll(const Socket& socket, const void* data, size_t length, int timeoutMs);

// Shuts both directions down (a blocked poll on the socket wakes).
void Shutdown(const Socket& socket);

// Wakes a thread that waits in WaitSockets.
class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  bool Valid() const { return m_fd >= 0; }
  int Fd() const { return m_fd; }
  void Signal();
  // Takes every pending signal.
  void Drain();

 private:
  int m_fd = -1;
};

// One descriptor of a wait and what it is waited for / became.
struct SocketWait {
  int fd = -1;
  bool wantRead = false;
  bool wantWrite = false;
  bool readable = false;  // also set on hang-up and error
  bool writable = false;
};
inline constexpr size_t kMaxSocketWaits = 64;
// Waits (on at most kMaxSocketWaits descriptors) at most timeoutMs host milliseconds (-1: no limit) until one of the
// descriptors is ready: the number ready, 0 on time-out, -1 on error (EINTR
// included, as a spurious wake).
int WaitSockets(SocketWait* waits, size_t count, int timeoutMs);
// A look, without waiting: the peer of a connected socket has stopped
// sending (shut its sending side, or closed) or the connection is gone,
// whether or not bytes it sent before still wait to be read.
bool PeerStoppedSending(const Socket& socket);

}  // namespace platform
