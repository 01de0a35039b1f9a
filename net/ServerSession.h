// The client of port I's entry 0 (its socket, login, what it has not taken,
// its end) and what the server's files share (net/ServerIO.cpp, the
// listener, the mode and the tasks; net/ServerSession.cpp, the client
// session).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/ServerIO.h"
#include "platform/Socket.h"

struct CGNSSStreamIOServer::Client {
  platform::Socket socket;
  uint32_t connection = 0;
  uint32_t address = 0;
  uint16_t port = 0;
  bool loggedIn = false;
  bool logged = false;    // its connect line was written in full: its disconnect is too
  bool broken = false;    // a send found the connection gone
  bool overflow = false;  // the send buffer would have overflowed
  bool inputEnded = false;  // it stopped sending: not read any more
  bool closeAsked = false;  // mode 0 came while it was there: the read task closes it
  bool drained = false;     // ... and what was written for it before has reached its buffer
  int64_t lastActivityMs = 0;
  // What the client has not taken yet: bytes [head, head + length).
  std::unique_ptr<uint8_t[]> pending{new uint8_t[kSendBufferSize]};
  size_t head = 0;
  size_t length = 0;
};

namespace server_detail {

// The write task never waits on a socket (what a client cannot take waits in
// its send buffer), so a full write mailbox drains within this bound.
inline constexpr uint32_t kWriteDrainMs = 1000;

// The kinds of port I's limited lines that are no refusal, and the count
// those carry.
inline constexpr const char* kSendBufferFull = "Port I: client closed, its send buffer is full";
inline constexpr const char* kAnswerNotTaken = "answer not taken";
inline constexpr const char* kCountNotLogged = "not logged";

// The read task's mail to the write task after the client stopped sending:
// every answer posted before it has been handed on (param: the connection).
inline constexpr uint32_t kServerMailClientDrained = 6;

// The transport whose read task is handing a received line to the stream:
// what that task writes meanwhile is the answer to that line.
inline thread_local const CGNSSStreamIOServer* t_delivering = nullptr;

}  // namespace server_detail
