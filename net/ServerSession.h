// The session of port I's entry 0: one client from its acceptance to its
// end (net/ServerSession.cpp), and what the server's files share
// (net/ServerIO.cpp, the listener, the mode and the tasks).
//
// A session is made afresh for each connection and goes with it: its login
// state, the partial login line, the answer held after a failed login and
// the bytes read after that line, the lines not yet handed to the stream,
// and what the client has not taken. So nothing one client leaves reaches
// the next. The stream's framer is the port's, not the session's: the
// server starts it afresh whenever the bytes it hands over come from
// another connection than the last ones (CGNSSStreamIOServer::Deliver).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/LoginGate.h"
#include "net/ServerIO.h"
#include "platform/Socket.h"

class CGNSSServerSession {
 public:
  static constexpr size_t kSendBufferSize = CGNSSStreamIOServer::kSendBufferSize;
  static constexpr size_t kReceiveChunkSize = CGNSSStreamIOServer::kReceiveChunkSize;
  static constexpr size_t kHeldAnswerSize = 512;

  CGNSSServerSession(platform::Socket socket, uint32_t connection, uint32_t address, uint16_t port);
  // Wipes what may hold a password: the partial login line, the held
  // answer, the bytes kept after a login line and those not handed over.
  ~CGNSSServerSession();
  CGNSSServerSession(const CGNSSServerSession&) = delete;
  CGNSSServerSession& operator=(const CGNSSServerSession&) = delete;

  // ---- fixed from its acceptance on --------------------------------------
  const platform::Socket& Socket() const { return m_socket; }
  uint32_t Connection() const { return m_connection; }
  uint32_t Address() const { return m_address; }
  uint16_t Port() const { return m_port; }

  // ---- under the server's m_clientLock (read, write and any task) ----------
  bool loggedIn = false;
  bool logged = false;      // its connect line was written in full: its disconnect is too
  bool broken = false;      // a send found the connection gone
  bool overflow = false;    // the send buffer would have overflowed
  bool inputEnded = false;  // it stopped sending: not read any more
  bool closeAsked = false;  // mode 0 came while it was there: the read task closes it
  bool drained = false;     // ... and what was written for it before has reached its buffer
  int64_t lastActivityMs = 0;

  // Sends `data` after what the client has not taken yet, and keeps what
  // its socket cannot take now; a send that finds the connection gone
  // sets `broken`, one that would overflow the send buffer sets `overflow`
  // and keeps nothing. True when the read task has to look again (bytes
  // wait for the socket, or the client is broken or overflowed).
  bool Send(const uint8_t* data, size_t length);
  // What the client has not taken yet, as far as its socket takes it now.
  void Flush();
  bool HasUnsent() const { return m_length > 0; }

  // ---- the read task's alone -----------------------------------------------
  // The bytes before login.
  CGNSSLoginGate& Gate() { return m_gate; }

  // The hold after a failed login: until then the client's socket is not
  // read, the answer to its login waits here and the bytes read after that
  // line too.
  void HoldUntil(int64_t ms) { m_holdUntilMs = ms; }
  void EndHold() { m_holdUntilMs = -1; }
  bool Holding() const { return m_holdUntilMs >= 0; }
  int64_t HoldUntilMs() const { return m_holdUntilMs; }
  // The answers to a login line are kept here until its outcome is known.
  void StartCapture() {
    ForgetHeld();
    m_capturing = true;
  }
  void StopCapture() { m_capturing = false; }
  bool Capturing() const { return m_capturing; }
  void Capture(const void* data, size_t length);
  const char* Held() const { return m_held; }
  size_t HeldLength() const { return m_heldLength; }
  void ForgetHeld();
  // The bytes read after a login line that failed (those that fit).
  void KeepUnread(const uint8_t* data, size_t length);
  // Moves them to `out` (kReceiveChunkSize bytes): their count.
  size_t TakeUnread(uint8_t* out);

  // The bytes of the logged-in client not yet handed to the stream, one line
  // a round of the read task.
  bool HasInput() const { return m_inputAt < m_inputLength; }
  // Keeps bytes after those still to go (those that fit).
  void QueueInput(const uint8_t* data, size_t length);
  // Moves the next line (through its LF, or the rest) to `out`
  // (kReceiveChunkSize bytes): its length.
  size_t NextLine(uint8_t* out);
  // Moves all that is left to `out`: its length.
  size_t TakeInput(uint8_t* out);

 private:
  platform::Socket m_socket;
  const uint32_t m_connection;
  const uint32_t m_address;
  const uint16_t m_port;

  // What the client has not taken yet: bytes [head, head + length).
  std::unique_ptr<uint8_t[]> m_pending{new uint8_t[kSendBufferSize]};
  size_t m_head = 0;
  size_t m_length = 0;

  CGNSSLoginGate m_gate;
  bool m_capturing = false;
  char m_held[kHeldAnswerSize] = {};
  size_t m_heldLength = 0;
  int64_t m_holdUntilMs = -1;  // -1: no hold
  uint8_t m_unread[kReceiveChunkSize] = {};
  size_t m_unreadLength = 0;
  uint8_t m_input[kReceiveChunkSize] = {};
  size_t m_inputAt = 0;
  size_t m_inputLength = 0;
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
