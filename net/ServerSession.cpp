// The client session of port I's entry 0: its acceptance or refusal, its
// bytes through the login gate or handed to the stream one line a round,
// the hold after a failed login, the answers that reach it, and its end.
// All on the read task but the sends (the write task) and the login state
// (any task, under m_clientLock).
#include <algorithm>
#include <cstring>
#include <mutex>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "IO/src/StreamIO.h"
#include "net/NtripRequest.h"
#include "net/ServerEntries.h"
#include "net/ServerIO.h"
#include "net/ServerSession.h"
#include "net/WriteMails.h"
#include "platform/Clock.h"
#include "runtime/MailBox.h"
#include "runtime/Trace.h"

// ---------------------------------------------------------------------------
// The session

CGNSSServerSession::CGNSSServerSession(platform::Socket socket, uint32_t connection, uint32_t address,
                                       uint16_t port)
    : m_socket(std::move(socket)), m_connection(connection), m_address(address), m_port(port) {}

CGNSSServerSession::~CGNSSServerSession() {
  ClearSecret(m_held, sizeof m_held);
  ClearSecret(m_unread, sizeof m_unread);
  ClearSecret(m_input, sizeof m_input);
}

bool CGNSSServerSession::Send(const uint8_t* data, size_t length) {
  bool wake = false;
  if (m_length == 0) {
    size_t sent = 0;
    if (platform::SendSome(m_socket, data, length, &sent) == platform::IoResult::kClosed) {
      broken = true;
      return true;
    }
    data += sent;
    length -= std::min(sent, length);
    if (length == 0) return false;
    wake = true;  // bytes wait for the socket from now on
  }
  if (m_length + length > kSendBufferSize) {
    overflow = true;
    return true;
  }
  if (m_head + m_length + length > kSendBufferSize) {
    std::memmove(m_pending.get(), m_pending.get() + m_head, m_length);
    m_head = 0;
  }
  std::memcpy(m_pending.get() + m_head + m_length, data, length);
  m_length += length;
  return wake;
}

void CGNSSServerSession::Flush() {
  if (m_length == 0) return;
  size_t sent = 0;
  if (platform::SendSome(m_socket, m_pending.get() + m_head, m_length, &sent) == platform::IoResult::kClosed) {
    broken = true;
    return;
  }
  m_head += sent;
  m_length -= sent;
  if (m_length == 0) m_head = 0;
}

void CGNSSServerSession::Capture(const void* data, size_t length) {
  const size_t n = std::min(length, sizeof m_held - m_heldLength);
  std::memcpy(m_held + m_heldLength, data, n);
  m_heldLength += n;
}

void CGNSSServerSession::ForgetHeld() {
  ClearSecret(m_held, sizeof m_held);
  m_heldLength = 0;
}

void CGNSSServerSession::KeepUnread(const uint8_t* data, size_t length) {
  m_unreadLength = std::min(length, sizeof m_unread);
  std::memmove(m_unread, data, m_unreadLength);
}

size_t CGNSSServerSession::TakeUnread(uint8_t* out) {
  const size_t n = m_unreadLength;
  std::memcpy(out, m_unread, n);
  ClearSecret(m_unread, sizeof m_unread);
  m_unreadLength = 0;
  return n;
}

void CGNSSServerSession::QueueInput(const uint8_t* data, size_t length) {
  // What is still to go moves to the front (memmove: the bytes may come
  // from the queue itself).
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
}

size_t CGNSSServerSession::NextLine(uint8_t* out) {
  const size_t rest = m_inputLength - m_inputAt;
  const auto* from = m_input + m_inputAt;
  const auto* end = static_cast<const uint8_t*>(std::memchr(from, '\n', rest));
  const size_t n = end != nullptr ? static_cast<size_t>(end - from) + 1 : rest;
  std::memcpy(out, from, n);
  m_inputAt += n;
  if (m_inputAt == m_inputLength) {
    m_inputAt = 0;
    m_inputLength = 0;
  }
  return n;
}

size_t CGNSSServerSession::TakeInput(uint8_t* out) {
  const size_t n = m_inputLength - m_inputAt;
  std::memcpy(out, m_input + m_inputAt, n);
  ClearSecret(m_input, sizeof m_input);
  m_inputAt = 0;
  m_inputLength = 0;
  return n;
}

// ---------------------------------------------------------------------------
// The server's side of the session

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

bool CGNSSStreamIOServer::Holding() const { return m_client != nullptr && m_client->Holding(); }

void CGNSSStreamIOServer::HoldAfterFailedLogin() {
  const int64_t now = platform::MonotonicMs();
  const int64_t due = m_throttle.Failed(now);
  // When, and for how long, on the service's clock: the trace's figures do
  // not depend on how soon the client reads the answer.
  TracePrintf("Wrong login on the server at %lld ms: answered in %lld ms\n", static_cast<long long>(now),
              static_cast<long long>(due - now));
  m_client->HoldUntil(due);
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
    if (ended || platform::PeerStoppedSending(m_client->Socket())) {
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
  // A session of its own: nothing the last client left reaches this one,
  // nor what its peer announced of itself.
  ForgetGonePeer();
  auto session = std::make_unique<CGNSSServerSession>(std::move(socket), NewConnection(), address, port);
  session->loggedIn = mode == kTcpModeOpen;
  session->lastActivityMs = now;
  char greeting[256];
  const size_t length = m_web ? 0 : BuildServerGreeting(mode, greeting, sizeof greeting);
  if (m_web) greeting[0] = '\0';
  session->Send(reinterpret_cast<const uint8_t*>(greeting), length);
  session->logged = m_log.NewConnection(address, greeting);
  // A failed login that still waits, of this address or of a client that
  // hung up meanwhile: nothing of the new connection is read before its
  // time, so that guesses come no faster from new connections or addresses.
  if (m_throttle.QuietUntilMs() > now) session->HoldUntil(m_throttle.QuietUntilMs());
  {
    // A mode change that raced with this accept has been stored by now or
    // finds the client when it takes the lock (SetMode): either way it holds.
    // Mode 0 closes the client in the next round.
    std::lock_guard<std::mutex> guard(m_clientLock);
    const uint32_t now_mode = m_mode.load(std::memory_order_acquire);
    if (now_mode == kTcpModeSecure) session->loggedIn = false;
    if (now_mode == kTcpModeOpen) session->loggedIn = true;
    if (now_mode == kTcpModeDisabled && mode != kTcpModeDisabled) session->closeAsked = true;
    if (session->loggedIn) session->EndHold();
    m_client = std::move(session);
  }
}

void CGNSSStreamIOServer::CloseClient(const char* why) {
  // (On the read task, which alone makes and ends the session.)
  if (!m_client) return;
  // What it asked to be answered once (an event or a sensor reading still
  // to come) is no concern of the next client. Undone before the session
  // leaves: once HasClient() says it has gone, nothing of it touches the
  // other streams any more.
  if (CGNSSStream* owner = Owner()) {
    uint8_t letter = owner->Letter();
    ForEachStream(
        [](CGNSSStream& stream, void* context) {
          stream.DisarmAnswersTo(*static_cast<const uint8_t*>(context), OutputClientBit(0));
        },
        &letter);
  }
  // The session goes whole: a held answer, the bytes after its line and
  // those not yet handed over go with the connection.
  std::unique_ptr<CGNSSServerSession> gone;
  {
    std::lock_guard<std::mutex> guard(m_clientLock);
    gone = std::move(m_client);
  }
  if (gone->logged) m_log.Connection(why, gone->Address());
}

void CGNSSStreamIOServer::LogAnswerLoss(const char* text) {
  m_log.Limited(server_detail::kAnswerNotTaken, server_detail::kCountNotLogged, text);
  // From another task: the read task's wait learns of the count to come.
  if (server_detail::t_delivering != this) WakeReadTask();
}

void CGNSSStreamIOServer::ReceiveFromClient() {
  uint8_t buffer[kReceiveChunkSize];
  size_t received = 0;
  const platform::IoResult result = platform::ReceiveSome(m_client->Socket(), buffer, sizeof buffer, &received);
  if (result == platform::IoResult::kWouldBlock) return;
  if (result == platform::IoResult::kClosed) {
    EndClientInput();
    return;
  }
  bool loggedIn = false;
  {
    // Only a logged-in client's bytes are activity: one that has not logged
    // in is replaced 300 s after it connected, whatever it sends.
    std::lock_guard<std::mutex> guard(m_clientLock);
    loggedIn = m_client->loggedIn;
    if (loggedIn) m_client->lastActivityMs = platform::MonotonicMs();
  }
  if (loggedIn) {
    m_client->QueueInput(buffer, received);
  } else {
    GateBytes(buffer, received);
  }
}

void CGNSSStreamIOServer::EndClientInput() {
  // A client that stopped sending (or went) still gets the answers to what
  // it sent: it is closed once the write task has handed them all to its
  // buffer and that buffer has left. A reset closes it at once. The web
  // variant's write task knows no such mail: closed at once.
  const uint32_t connection = m_client->Connection();
  bool posted = false;
  if (!m_web) {
    std::lock_guard<std::mutex> guard(m_writeLock);
    posted = m_writeMailBox && IsOpen() && !m_stopping.load(std::memory_order_acquire) &&
             SendMailWithin(m_writeMailBox.get(), server_detail::kServerMailClientDrained, connection, 0, nullptr,
                            server_detail::kWriteDrainMs) == CGNSSStatusOk;
  }
  if (!posted) {
    CloseClient("disconnect");
    return;
  }
  std::lock_guard<std::mutex> guard(m_clientLock);
  m_client->inputEnded = true;
}

void CGNSSStreamIOServer::DeliverNextLine() {
  if (!m_client || !m_client->HasInput()) return;
  uint8_t piece[kReceiveChunkSize];
  if (!ClientLoggedIn()) {
    // Logged out meanwhile (the mode became secure): the rest meets the gate.
    const size_t n = m_client->TakeInput(piece);
    GateBytes(piece, n);
    ClearSecret(piece, sizeof piece);
    return;
  }
  const size_t n = m_client->NextLine(piece);
  Deliver(piece, n, m_client->Connection());
}

void CGNSSStreamIOServer::GateBytes(const uint8_t* data, size_t length) {
  CGNSSServerSession& session = *m_client;
  m_deliverConnection = session.Connection();
  const size_t taken = session.Gate().Feed(
      data, length,
      [](void* self, const char* line, size_t /*length*/) {
        auto* server = static_cast<CGNSSStreamIOServer*>(self);
        // A failed login also ends the feed: what follows waits with its answer.
        return server->HandLoginLine(line) || server->Holding();
      },
      this);
  if (taken >= length || m_client.get() != &session) return;
  if (session.Holding()) {
    session.KeepUnread(data + taken, length - taken);
    return;
  }
  // Logged in: the rest of the bytes go to the stream as they are.
  session.QueueInput(data + taken, length - taken);
}

bool CGNSSStreamIOServer::HandLoginLine(const char* line) {
  // Straight to the interpreter, past the stream's mirrors: a login line
  // reaches no other port. Its answers are kept until the outcome is known.
  CGNSSStream* owner = Owner();
  if (owner == nullptr || !m_client) return false;
  CGNSSServerSession& session = *m_client;
  session.StartCapture();
  server_detail::t_delivering = this;
  owner->ProcessCommand(line, 1);
  server_detail::t_delivering = nullptr;
  session.StopCapture();
  const bool loggedIn = ClientLoggedIn();
  if (loggedIn) {
    // A right login: the port starts afresh, and it is answered at once.
    m_throttle.Succeeded();
    PostAnswer(session.Connection(), session.Held(), session.HeldLength());
    session.ForgetHeld();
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
  PostWriteMails(*m_writeMailBox, connection, 1, data, static_cast<uint32_t>(length), server_detail::kWriteDrainMs);
}

void CGNSSStreamIOServer::ReleaseHeld() {
  if (!Holding() || platform::MonotonicMs() < m_client->HoldUntilMs()) return;
  CGNSSServerSession& session = *m_client;
  session.EndHold();
  PostAnswer(session.Connection(), session.Held(), session.HeldLength());
  session.ForgetHeld();
  uint8_t rest[kReceiveChunkSize];
  const size_t n = session.TakeUnread(rest);
  if (n == 0) return;
  if (ClientLoggedIn()) {
    session.QueueInput(rest, n);
  } else {
    GateBytes(rest, n);
  }
  ClearSecret(rest, sizeof rest);
}

void CGNSSStreamIOServer::SwitchFraming(CGNSSStream& stream, uint32_t connection) {
  // What was kept for connections gone goes (wiped): their slots are free.
  for (KeptInput& kept : m_keptInputs) {
    if (kept.connection != 0 && !ConnectionOpen(kept.connection)) {
      kept.input->Clear();
      kept.connection = 0;
    }
  }
  KeptInput* keep = nullptr;
  if (m_framedConnection != 0 && ConnectionOpen(m_framedConnection)) {
    for (KeptInput& kept : m_keptInputs) {
      if (kept.connection == 0) {
        keep = &kept;
        break;
      }
    }
    if (keep == nullptr) {
      m_keptInputs.push_back({0, std::make_unique<CGNSSFramerInput>()});
      keep = &m_keptInputs.back();
    }
    keep->connection = m_framedConnection;
  }
  KeptInput* resume = nullptr;
  for (KeptInput& kept : m_keptInputs) {
    if (kept.connection == connection) {
      resume = &kept;
      break;
    }
  }
  stream.SwitchInput(keep != nullptr ? keep->input.get() : nullptr, resume != nullptr ? resume->input.get() : nullptr);
  if (resume != nullptr) resume->connection = 0;  // fresh again: free
  m_framedConnection = connection;
}

bool CGNSSStreamIOServer::ConnectionOpen(uint32_t connection) const {
  if (m_client && m_client->Connection() == connection) return true;
  return m_entries->EntryConnectionOpen(connection);
}

void CGNSSStreamIOServer::ForgetGonePeer() {
  if (m_peerConnection == 0 || ConnectionOpen(m_peerConnection)) return;
  m_peerConnection = 0;
  if (CGNSSStream* owner = Owner()) owner->ForgetPeer();
}

void CGNSSStreamIOServer::Deliver(const uint8_t* data, size_t length, uint32_t connection) {
  CGNSSStream* owner = Owner();
  if (owner == nullptr) return;
  // The stream's framer holds one connection's bytes at a time: what
  // another left half-sent (a line without its end, a frame's header)
  // neither swallows these bytes nor is lost to them.
  if (connection != m_framedConnection) SwitchFraming(*owner, connection);
  const bool identified = owner->GetIdentificationCount() != 0;
  m_deliver = data;
  m_deliverLength = length;
  m_deliverConnection = connection;
  server_detail::t_delivering = this;
  while (m_deliverLength > 0) {
    const size_t before = m_deliverLength;
    NotifyStream(StreamNotice::kReceived);
    if (m_deliverLength == before) break;
  }
  server_detail::t_delivering = nullptr;
  m_deliver = nullptr;
  m_deliverLength = 0;
  if (!identified && owner->GetIdentificationCount() != 0) m_peerConnection = connection;
}

bool CGNSSStreamIOServer::AnswerGone() const {
  // Only the read task knows whose line it answers.
  if (server_detail::t_delivering != this) return false;
  if (m_stopping.load(std::memory_order_acquire)) return true;
  {
    std::lock_guard<std::mutex> guard(m_clientLock);
    const CGNSSServerSession* c = m_client.get();
    if (c != nullptr && c->Connection() == m_deliverConnection) {
      if (c->broken || c->overflow) return true;
      // A reset shows as an error or a hang-up, asked for or not; a client
      // that only stopped sending still reads its answers.
      platform::SocketWait wait{c->Socket().Fd(), false, false, false, false};
      if (platform::WaitSockets(&wait, 1, 0) > 0 && wait.readable) return true;
      // One that stopped sending gives way to a newcomer at once: the
      // answer that runs ends, and the next round lets the newcomer in.
      return platform::PeerStoppedSending(c->Socket()) && NewcomerWaiting();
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
  if (m_client) m_client->Flush();
}

void CGNSSStreamIOServer::SendToClient(const uint8_t* data, size_t length, uint32_t connection, bool answer) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(m_clientLock);
    CGNSSServerSession* c = m_client.get();
    if (c == nullptr || c->broken || c->overflow) return;
    if (connection != 0 && c->Connection() != connection) return;
    if (!c->loggedIn && !answer) return;
    // Before the bytes leave; answers to a client that has not logged in
    // are no activity of its.
    if (c->loggedIn) c->lastActivityMs = platform::MonotonicMs();
    wake = c->Send(data, length);
  }
  if (wake) WakeReadTask();
}
