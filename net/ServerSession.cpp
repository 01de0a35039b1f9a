// The client session of port I's entry 0: its acceptance or refusal, its
// bytes through the login gate or handed to the stream one line a round,
// the hold after a failed login, the answers that reach it, and its end.
// All on the read task but the sends (the write task) and the login state
// (any task, under m_clientLock).
#include <algorithm>
#include <cstring>
#include <mutex>

#include "IO/src/Stream.h"
#include "IO/src/StreamIO.h"
#include "net/NtripRequest.h"
#include "net/ServerEntries.h"
#include "net/ServerIO.h"
#include "net/ServerSession.h"
#include "net/WriteMails.h"
#include "platform/Clock.h"
#include "runtime/MailBox.h"

using namespace server_detail;

bool CGNSSStreamIOServer::HasClient() const {
  std::lock_guard<std::mutex> guard(m_clientLock);
  return m_client != nullptr;
}

bool CGNSSStreamIOServer::ClientLoggedIn() const {
  std::lock_guard<std::mutex> guard(m_clientLock);
  return m_client != nullptr && m_client->loggedIn;
}

bool CGNSSStreamIOServer::LogInClient() {
  std::lock_guard<std::mutex> guard(m_clientLock);
  if (m_client == nullptr) return false;
  m_client->loggedIn = true;
  m_client->lastActivityMs = platform::MonotonicMs();  // its activity counts from now
  return true;
}

void CGNSSStreamIOServer::HoldAfterFailedLogin() {
  m_holdUntilMs = m_throttle.Failed(platform::MonotonicMs());
}

void CGNSSStreamIOServer::OnStreamConnect(platform::Socket socket, uint32_t address, uint16_t port) {
  const uint32_t mode = m_mode.load(std::memory_order_acquire);
  if (mode == kTcpModeDisabled && !m_web) {
    m_log.Refusal(address, m_listeningPort.load(std::memory_order_acquire), "TCP/IP mode disabled");
    return;
  }
  const int64_t now = platform::MonotonicMs();
  if (m_client) {
    int64_t last = 0;
    bool ended = false;
    {
      std::lock_guard<std::mutex> guard(m_clientLock);
      last = m_client->lastActivityMs;
      ended = m_client->inputEnded;
    }
    // Its end of input counts as soon as it shows, also while lines it sent
    // before are still to be handed over.
    if (ended || platform::PeerStoppedSending(m_client->socket)) {
      // It stopped sending (most often it has gone): it gives way at once,
      // with whatever answers it had not yet taken.
      CloseClient("disconnect");
    } else if (now - last < kReplaceSilentMs) {
      m_log.Refusal(address, m_listeningPort.load(std::memory_order_acquire), "limited to only one client");
      return;
    } else {
      m_log.InOrder("WARNING !!! Last client connected from too long time");
      CloseClient("disconnect");
    }
  }
  auto client = std::make_unique<Client>();
  client->socket = std::move(socket);
  client->connection = NewConnection();
  client->address = address;
  client->port = port;
  client->loggedIn = mode == kTcpModeOpen;
  client->lastActivityMs = now;
  char greeting[256];
  const size_t length = m_web ? 0 : BuildServerGreeting(mode, greeting, sizeof greeting);
  if (m_web) greeting[0] = '\0';
  size_t sent = 0;
  if (platform::SendSome(client->socket, greeting, length, &sent) == platform::IoResult::kClosed) {
    client->broken = true;
  } else if (sent < length) {
    std::memcpy(client->pending.get(), greeting + sent, length - sent);
    client->length = length - sent;
  }
  client->logged = m_log.NewConnection(address, greeting);
  bool loggedIn = false;
  {
    // A mode change that raced with this accept has been stored by now or
    // finds the client when it takes the lock (SetMode): either way it holds.
    // Mode 0 closes the client in the next round.
    std::lock_guard<std::mutex> guard(m_clientLock);
    const uint32_t now_mode = m_mode.load(std::memory_order_acquire);
    if (now_mode == kTcpModeSecure) client->loggedIn = false;
    if (now_mode == kTcpModeOpen) client->loggedIn = true;
    if (now_mode == kTcpModeDisabled && mode != kTcpModeDisabled) client->closeAsked = true;
    loggedIn = client->loggedIn;
    m_client = std::move(client);
  }
  m_gate.Reset();  // a new connection starts with no partial line
  // A failed login that still waits, of this address or of a client that
  // hung up meanwhile: nothing of the new connection is read before its
  // time, so that guesses come no faster from new connections or addresses.
  if (!loggedIn && m_throttle.QuietUntilMs() > now) m_holdUntilMs = m_throttle.QuietUntilMs();
}

void CGNSSStreamIOServer::CloseClient(const char* why) {
  std::unique_ptr<Client> gone;
  {
    std::lock_guard<std::mutex> guard(m_clientLock);
    gone = std::move(m_client);
  }
  if (!gone) return;
  if (gone->logged) m_log.Connection(why, gone->address);
  m_gate.Reset();
  // A held answer, the bytes after its line and those not yet handed over
  // go with the connection.
  m_holdUntilMs = -1;
  m_inputAt = 0;
  m_inputLength = 0;
  ClearSecret(m_held, sizeof m_held);
  m_heldLength = 0;
  ClearSecret(m_unread, sizeof m_unread);
  m_unreadLength = 0;
}

void CGNSSStreamIOServer::LogAnswerLoss(const char* text) {
  m_log.Limited(kAnswerNotTaken, kCountNotLogged, text);
  // From another task: the read task's wait learns of the count to come.
  if (t_delivering != this) WakeReadTask();
}

void CGNSSStreamIOServer::ReceiveFromClient() {
  uint8_t buffer[kReceiveChunkSize];
  size_t received = 0;
  const platform::IoResult result = platform::ReceiveSome(m_client->socket, buffer, sizeof buffer, &received);
  if (result == platform::IoResult::kWouldBlock) return;
  if (result == platform::IoResult::kClosed) {
    EndClientInput();
    return;
  }
  bool loggedIn = false;
  const uint32_t connection = m_client->connection;
  {
    // Only a logged-in client's bytes are activity: one that has not logged
    // in is replaced 300 s after it connected, whatever it sends.
    std::lock_guard<std::mutex> guard(m_clientLock);
    loggedIn = m_client->loggedIn;
    if (loggedIn) m_client->lastActivityMs = platform::MonotonicMs();
  }
  if (loggedIn) {
    QueueInput(buffer, received, connection);
  } else {
    GateBytes(buffer, received, connection);
  }
}

void CGNSSStreamIOServer::EndClientInput() {
  // A client that stopped sending (or went) still gets the answers to what
  // it sent: it is closed once the write task has handed them all to its
  // buffer and that buffer has left. A reset closes it at once. The web
  // variant's write task knows no such mail: closed at once.
  const uint32_t connection = m_client->connection;
  bool posted = false;
  if (!m_web) {
    std::lock_guard<std::mutex> guard(m_writeLock);
    posted = m_writeMailBox && IsOpen() && !m_stopping.load(std::memory_order_acquire) &&
             SendMailWithin(m_writeMailBox.get(), kServerMailClientDrained, connection, 0, nullptr, kWriteDrainMs) ==
                 CGNSSStatusOk;
  }
  if (!posted) {
    CloseClient("disconnect");
    return;
  }
  std::lock_guard<std::mutex> guard(m_clientLock);
  m_client->inputEnded = true;
}

void CGNSSStreamIOServer::QueueInput(const uint8_t* data, size_t length, uint32_t connection) {
  // Only an empty queue is read into: the bytes fit. (memmove: the gate may
  // hand back the rest of the queue itself.)
  if (HasInput() && connection != m_inputConnection) return;
  if (HasInput()) {
    std::memmove(m_input, m_input + m_inputAt, m_inputLength - m_inputAt);
    m_inputLength -= m_inputAt;
  } else {
    m_inputLength = 0;
  }
  m_inputAt = 0;
  const size_t n = std::min(length, sizeof m_input - m_inputLength);
  std::memmove(m_input + m_inputLength, data, n);
  m_inputLength += n;
  m_inputConnection = connection;
}

void CGNSSStreamIOServer::DeliverNextLine() {
  if (!HasInput()) return;
  if (!m_client || m_client->connection != m_inputConnection) {
    m_inputAt = 0;
    m_inputLength = 0;
    return;
  }
  uint8_t piece[kReceiveChunkSize];
  const size_t rest = m_inputLength - m_inputAt;
  if (!ClientLoggedIn()) {
    // Logged out meanwhile (the mode became secure): the rest meets the gate.
    std::memcpy(piece, m_input + m_inputAt, rest);
    m_inputAt = 0;
    m_inputLength = 0;
    GateBytes(piece, rest, m_inputConnection);
    ClearSecret(piece, sizeof piece);
    return;
  }
  const auto* from = m_input + m_inputAt;
  const auto* end = static_cast<const uint8_t*>(std::memchr(from, '\n', rest));
  const size_t n = end != nullptr ? static_cast<size_t>(end - from) + 1 : rest;
  std::memcpy(piece, from, n);
  m_inputAt += n;
  if (m_inputAt == m_inputLength) {
    m_inputAt = 0;
    m_inputLength = 0;
  }
  Deliver(piece, n, m_inputConnection);
}

void CGNSSStreamIOServer::GateBytes(const uint8_t* data, size_t length, uint32_t connection) {
  m_deliverConnection = connection;
  const size_t taken = m_gate.Feed(
      data, length,
      [](void* self, const char* line, size_t /*length*/) {
        auto* server = static_cast<CGNSSStreamIOServer*>(self);
        // A failed login also ends the feed: what follows waits with its answer.
        return server->HandLoginLine(line) || server->Holding();
      },
      this);
  if (taken >= length) return;
  if (Holding()) {
    std::memcpy(m_unread, data + taken, length - taken);
    m_unreadLength = length - taken;
    return;
  }
  // Logged in: the rest of the bytes go to the stream as they are.
  QueueInput(data + taken, length - taken, connection);
}

bool CGNSSStreamIOServer::HandLoginLine(const char* line) {
  // Straight to the interpreter, past the stream's mirrors: a login line
  // reaches no other port. Its answers are kept until the outcome is known.
  CGNSSStream* owner = Owner();
  if (owner == nullptr || !m_client) return false;
  m_heldLength = 0;
  m_capturing = true;
  t_delivering = this;
  owner->ProcessCommand(line, 1);
  t_delivering = nullptr;
  m_capturing = false;
  const bool loggedIn = ClientLoggedIn();
  if (loggedIn) {
    // A right login: the port starts afresh, and it is answered at once.
    m_throttle.Succeeded();
    PostAnswer(m_deliverConnection, m_held, m_heldLength);
    ClearSecret(m_held, sizeof m_held);
    m_heldLength = 0;
  } else {
    // Guessing is slowed: the answer (and the client's next line) wait,
    // longer with each failure in a row.
    HoldAfterFailedLogin();
  }
  return loggedIn;
}

void CGNSSStreamIOServer::PostAnswer(uint32_t connection, const void* data, size_t length) {
  if (length == 0 || m_stopping.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(m_writeLock);
  if (!m_writeMailBox || !IsOpen()) return;
  PostWriteMails(*m_writeMailBox, connection, 1, data, static_cast<uint32_t>(length), kWriteDrainMs);
}

void CGNSSStreamIOServer::ReleaseHeld() {
  if (!Holding() || platform::MonotonicMs() < m_holdUntilMs) return;
  m_holdUntilMs = -1;
  if (!m_client) return;
  const uint32_t connection = m_client->connection;
  PostAnswer(connection, m_held, m_heldLength);
  ClearSecret(m_held, sizeof m_held);
  m_heldLength = 0;
  if (m_unreadLength == 0) return;
  uint8_t rest[kReceiveChunkSize];
  const size_t n = m_unreadLength;
  std::memcpy(rest, m_unread, n);
  ClearSecret(m_unread, sizeof m_unread);
  m_unreadLength = 0;
  if (ClientLoggedIn()) {
    QueueInput(rest, n, connection);
  } else {
    GateBytes(rest, n, connection);
  }
  ClearSecret(rest, sizeof rest);
}

void CGNSSStreamIOServer::Deliver(const uint8_t* data, size_t length, uint32_t connection) {
  m_deliver = data;
  m_deliverLength = length;
  m_deliverConnection = connection;
  t_delivering = this;
  while (m_deliverLength > 0) {
    const size_t before = m_deliverLength;
    NotifyStream(StreamNotice::kReceived);
    if (m_deliverLength == before) break;
  }
  t_delivering = nullptr;
  m_deliver = nullptr;
  m_deliverLength = 0;
}

bool CGNSSStreamIOServer::AnswerGone() const {
  // Only the read task knows whose line it answers.
  if (t_delivering != this) return false;
  if (m_stopping.load(std::memory_order_acquire)) return true;
  {
    std::lock_guard<std::mutex> guard(m_clientLock);
    const Client* c = m_client.get();
    if (c != nullptr && c->connection == m_deliverConnection) {
      if (c->broken || c->overflow) return true;
      // A reset shows as an error or a hang-up, asked for or not; a client
      // that only stopped sending still reads its answers.
      platform::SocketWait wait{c->socket.Fd(), false, false, false, false};
      if (platform::WaitSockets(&wait, 1, 0) > 0 && wait.readable) return true;
      // One that stopped sending gives way to a newcomer at once: the
      // answer that runs ends, and the next round lets the newcomer in.
      return platform::PeerStoppedSending(c->socket) && NewcomerWaiting();
    }
  }
  return !m_entries->EntryConnectionOpen(m_deliverConnection);
}

bool CGNSSStreamIOServer::NewcomerWaiting() const {
  if (!m_listener.Valid()) return false;
  platform::SocketWait wait{m_listener.Fd(), true, false, false, false};
  return platform::WaitSockets(&wait, 1, 0) > 0 && wait.readable;
}

uint32_t CGNSSStreamIOServer::Read(uint8_t* buffer, uint32_t maximum, uint32_t /*flags*/) {
  const size_t n = std::min<size_t>(maximum, m_deliverLength);
  if (n == 0) return 0;
  std::memcpy(buffer, m_deliver, n);
  m_deliver += n;
  m_deliverLength -= n;
  return static_cast<uint32_t>(n);
}

void CGNSSStreamIOServer::FlushClient() {
  std::lock_guard<std::mutex> guard(m_clientLock);
  Client* c = m_client.get();
  if (c == nullptr || c->length == 0) return;
  size_t sent = 0;
  if (platform::SendSome(c->socket, c->pending.get() + c->head, c->length, &sent) == platform::IoResult::kClosed) {
    c->broken = true;
    return;
  }
  c->head += sent;
  c->length -= sent;
  if (c->length == 0) c->head = 0;
}

void CGNSSStreamIOServer::SendToClient(const uint8_t* data, size_t length, uint32_t connection, bool answer) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(m_clientLock);
    Client* c = m_client.get();
    if (c == nullptr || c->broken || c->overflow) return;
    if (connection != 0 && c->connection != connection) return;
    if (!c->loggedIn && !answer) return;
    // Before the bytes leave; answers to a client that has not logged in
    // are no activity of its.
    if (c->loggedIn) c->lastActivityMs = platform::MonotonicMs();
    if (c->length == 0) {
      size_t sent = 0;
      if (platform::SendSome(c->socket, data, length, &sent) == platform::IoResult::kClosed) {
        c->broken = true;
        wake = true;
        length = 0;
      }
      data += sent;
      length -= std::min(sent, length);
      wake = wake || length > 0;
    }
    if (length > 0) {
      if (c->length + length > kSendBufferSize) {
        c->overflow = true;
        wake = true;
      } else {
        if (c->head + c->length + length > kSendBufferSize) {
          std::memmove(c->pending.get(), c->pending.get() + c->head, c->length);
          c->head = 0;
        }
        std::memcpy(c->pending.get() + c->head + c->length, data, length);
        c->length += length;
      }
    }
  }
  if (wake) WakeReadTask();
}
