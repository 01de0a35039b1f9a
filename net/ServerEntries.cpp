// Entries 1 to 9 of port I's server (net/ServerEntries.h), and the server's
// event task that connects the client entries.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "IO/src/Stream.h"
#include "net/ServerEntries.h"
#include "net/ServerIO.h"
#include "platform/Clock.h"
#include "runtime/Hooks.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"
#include "runtime/Wait.h"

namespace {

constexpr uint32_t kConnectTimeOutMs = 15000;  // an outgoing connection's connect, SO_SNDTIMEO and SO_RCVTIMEO
// One read takes at most this many bytes; larger input arrives over several wake-ups of the read
// task.
constexpr size_t kEntryReceiveChunk = 4096;
// The all-ones IPv4 address, used as the datagram server's destination when it is not bound to
// loopback.
constexpr uint32_t kBroadcast = 0xFFFFFFFF;

// Each entry log line goes both to the runtime log and to standard output with CRLF.
void WriteEntryLogLine(const char* text) {
  runtime::LogLine(text);
  std::printf("%s\r\n", text);
}

// The address of an entry's text: "localhost" is the loopback address, any
// other text that begins with a letter a host name, else "a.b.c.d" with four
// numbers of at most 255, not all 0.
bool EntryAddress(const char* text, uint32_t* address) {
  // The cast keeps isalpha defined for negative char values. "localhost" is matched
  // case-sensitively before any name lookup. Parsed numbers that come out as 0 are rejected.
  if (std::isalpha(static_cast<unsigned char>(text[0])) != 0) {
    if (std::strcmp(text, "localhost") == 0) {
      *address = platform::kLoopbackAddress;
      return true;
    }
    return platform::ResolveIpv4(text, address);
  }
  return platform::ParseIpv4(text, address) && *address != 0;
}

}  // namespace


// Slot 0 is created so that indexes match entry numbers; the loops here start at 1. Each slot's
// index is set so that log lines can name it.
CGNSSServerEntries::CGNSSServerEntries(CGNSSStreamIOServer& server) : m_server(server) {
  m_entries.reserve(kServerEntries);
  for (uint32_t i = 0; i < kServerEntries; ++i) {
    m_entries.push_back(std::make_unique<EntryRun>());
    m_entries.back()->config.index = static_cast<uint8_t>(i);
  }
}

// ---------------------------------------------------------------------------
// Settings (install, write task)

void CGNSSServerEntries::Configure(const CGNSSServerEntrySettings (&settings)[kServerEntries]) {
  // Every entry from 1 up is marked changed, so the next ReconcileEntries reopens it even when its
  // role is the same. The stored index is always the slot number, whatever the settings carry.
  std::lock_guard<std::mutex> guard(m_entryLock);
  for (uint32_t i = 1; i < kServerEntries; ++i) {
    m_entries[i]->config = settings[i];
    m_entries[i]->config.index = static_cast<uint8_t>(i);
    m_entries[i]->changed = true;
  }
}

void CGNSSServerEntries::ApplyEntry(const CGNSSServerEntrySettings& settings) {
  // Index 0 and out-of-range indexes are ignored.
  if (settings.index == 0 || settings.index >= kServerEntries) return;
  {
    std::lock_guard<std::mutex> guard(m_entryLock);
    EntryRun& e = *m_entries[settings.index];
    CGNSSServerEntrySettings& c = e.config;
    // udp is normalised to 0 or 1, so the comparison with the stored value does not see a change
    // for two different non-zero values.
    const uint8_t udp = settings.udp != 0 ? 1 : 0;
    if (settings.role == kEntryServer) {
      if (c.role != kEntryServer || c.port != settings.port || c.udp != udp) e.changed = true;
      c.role = kEntryServer;
      c.port = settings.port;
      c.udp = udp;
      uint8_t o[4];
      // The stored address of a listening entry is the server's bind address as text, shown to
      // queries; it does not count as a change.
      platform::Ipv4Octets(m_server.m_bindAddress.load(std::memory_order_acquire), o);
      std::snprintf(c.address, sizeof c.address, "%d.%d.%d.%d", o[0], o[1], o[2], o[3]);
    } else if (settings.role == kEntryClient) {
      // The copy is terminated at its last byte, so strcmp and the stored address stay within the
      // field; a text that fills the whole field loses its last character.
      char address[sizeof c.address];
      std::memcpy(address, settings.address, sizeof address);
      address[sizeof address - 1] = '\0';
      if (c.role != kEntryClient || c.port != settings.port || c.udp != udp || std::strcmp(c.address, address) != 0) {
        e.changed = true;
      }
      c.role = kEntryClient;
      c.port = settings.port;
      c.udp = udp;
      std::memcpy(c.address, address, sizeof address);
    } else {
      // changed is left as it is; ReconcileEntries still acts whenever config.role no longer
      // matches runningRole.
      c = CGNSSServerEntrySettings{};
      c.index = settings.index;
    }
    c.index = settings.index;
  }
  // The read task is woken after the lock is released, and it does the reopening.
  m_server.WakeReadTask();
}

// ---------------------------------------------------------------------------
// Read task

bool CGNSSServerEntries::EntriesOutOfLine() const {
  std::lock_guard<std::mutex> guard(m_entryLock);
  for (uint32_t i = 1; i < kServerEntries; ++i) {
    const EntryRun& e = *m_entries[i];
    // Only roles are compared. A changed port or address with the same role is seen through
    // `changed` in ReconcileEntries, not here.
    if (e.config.role != e.runningRole) return true;
  }
  return false;
}

void CGNSSServerEntries::ReconcileEntries() {
  // Both values are read once, before the lock, for the whole pass.
  const bool off = m_server.m_ethernetOff.load(std::memory_order_acquire);
  const bool withEventTask = m_server.EventTaskOf() != nullptr;
  // Entries to connect directly are collected here and connected after the lock is released,
  // because ConnectEntry takes the lock itself and may wait on the network.
  uint32_t connectNow[kServerEntries] = {};
  size_t connects = 0;
  bool signal = false;
  {
    std::lock_guard<std::mutex> guard(m_entryLock);
    for (uint32_t i = 1; i < kServerEntries; ++i) {
      EntryRun& e = *m_entries[i];
      // While the Ethernet is off every entry stays closed.
      if (off) {
        // Closing an entry that is already off returns at once. Since runningRole is off, the
        // entry reopens when the Ethernet is back on.
        CloseEntry(e);
        continue;
      }
      // A connection that failed a send is closed and waits for the next
      // request to connect.
      if (e.runningRole == kEntryClient && e.broken) {
        CloseEntry(e);
        // CloseEntry leaves the entry off. Setting it back to client state 1 keeps it waiting,
        // without a reopen.
        e.runningRole = kEntryClient;
        e.state = 1;
        signal = true;
      }
      // Accepted clients that the write task marked broken are logged and dropped here, so clients
      // are removed on the read task only.
      e.clients.erase(std::remove_if(e.clients.begin(), e.clients.end(),
                                     [&](const EntryRun::Client& c) {
                                       if (c.broken) LogEntry("disconnect", "server", i, e.localPort, c.address);
                                       return c.broken;
                                     }),
                      e.clients.end());
      // A waiting client (role 2, state 1) matches its configured role and is left alone.
      if (e.config.role == e.runningRole && !e.changed) continue;
      e.changed = false;
      // CloseEntry here, then again inside OpenEntry; the second call returns at once because
      // runningRole is already off.
      CloseEntry(e);
      if (e.config.role == kEntryOff) continue;
      // A failed open leaves runningRole off, so the roles still differ and every later
      // ReconcileEntries tries again.
      if (OpenEntry(i) != CGNSSStatusOk) continue;
      if (e.runningRole == kEntryClient) {
        if (withEventTask) {
          signal = true;
        } else {
          connectNow[connects++] = i;
        }
      }
    }
  }
  // One signal per pass: kEventConnectFirst makes the event task connect only the lowest-numbered
  // waiting entry.
  if (signal) m_server.SignalEventTask(CGNSSStreamIOServer::kEventConnectFirst);
  // Without an event task, each connect runs on the read task and may block it for up to
  // kConnectTimeOutMs.
  for (size_t k = 0; k < connects; ++k) ConnectEntry(connectNow[k]);
}

// The caller must hold m_entryLock. An outgoing connection is logged only if it was connected
// (state 3). The changed flag, the counters and the remote address are kept.
void CGNSSServerEntries::CloseEntry(EntryRun& e) {
  if (e.runningRole == kEntryOff) return;
  for (const EntryRun::Client& c : e.clients) LogEntry("disconnect", "server", e.config.index, e.localPort, c.address);
  e.clients.clear();
  if (e.runningRole == kEntryClient && e.state == 3) {
    LogEntry("disconnect", "client", e.config.index, e.remotePort, e.remoteAddress);
  }
  e.socket.Close();
  e.runningRole = kEntryOff;
  e.state = 0;
  e.broken = false;
  e.localPort = 0;
}

void CGNSSServerEntries::CloseAll() {
  std::lock_guard<std::mutex> guard(m_entryLock);
  for (uint32_t i = 1; i < kServerEntries; ++i) CloseEntry(*m_entries[i]);
}

// Under m_entryLock.
CGNSSStatus CGNSSServerEntries::OpenEntry(uint32_t index) {
  EntryRun& e = *m_entries[index];
  // Closing first means a reopened entry never keeps its previous socket.
  CloseEntry(e);
  const CGNSSServerEntrySettings& c = e.config;
  if (c.role == kEntryOff) return CGNSSStatusOk;
  if (c.role == kEntryClient) {
    e.runningRole = kEntryClient;
    e.state = 1;
    // A client entry gets no socket here; it only waits in state 1 for ConnectEntry.
    e.udp = c.udp != 0;
    return CGNSSStatusOk;
  }
  // An unknown role fails and leaves the entry off.
  if (c.role != kEntryServer) return CGNSSStatusOpenFailed;
  // A listening entry binds where entry 0 does.
  const uint32_t address = m_server.m_bindAddress.load(std::memory_order_acquire);
  int error = 0;
  platform::Socket socket = c.udp != 0 ? platform::BindUdp(address, c.port, address != platform::kLoopbackAddress, &error)
                                       : platform::ListenTcp(address, c.port, CGNSSStreamIOServer::kBacklog, &error);
  if (!socket.Valid()) {
    std::printf("PHY: bind failed for %d ==> %d \r\n", static_cast<int>(c.port), error);
    return CGNSSStatusOpenFailed;
  }
  e.socket = std::move(socket);
  e.udp = c.udp != 0;
  // The port is read back from the socket, so a configured port 0 reports the port the system
  // chose.
  e.localPort = platform::LocalPort(e.socket);
  // A datagram server on an interface address sends to everybody on it; on
  // loopback it sends to its own port there, so nothing leaves the machine.
  e.remoteAddress = address == platform::kLoopbackAddress ? platform::kLoopbackAddress : kBroadcast;
  // A datagram server sends to the same port number it listens on.
  e.remotePort = e.localPort;
  e.connection = m_server.NewConnection();
  e.runningRole = kEntryServer;
  return CGNSSStatusOk;
}

// Waits are appended after `count`, and map[k] records which entry and client waits[k] belongs to.
// Once kMaxSocketWaits is reached, the remaining sockets are not watched in this round.
size_t CGNSSServerEntries::AddEntryWaits(platform::SocketWait* waits, size_t count, EntryWait* map) {
  std::lock_guard<std::mutex> guard(m_entryLock);
  for (uint32_t i = 1; i < kServerEntries; ++i) {
    const EntryRun& e = *m_entries[i];
    if (e.socket.Valid() && count < platform::kMaxSocketWaits) {
      map[count] = {static_cast<uint8_t>(i), -1};
      waits[count++] = {e.socket.Fd(), true, false, false, false};
    }
    for (size_t k = 0; k < e.clients.size() && count < platform::kMaxSocketWaits; ++k) {
      map[count] = {static_cast<uint8_t>(i), static_cast<int16_t>(k)};
      waits[count++] = {e.clients[k].socket.Fd(), true, false, false, false};
    }
  }
  return count;
}

void CGNSSServerEntries::HandleEntryWait(const EntryWait& at, int fd) {
  bool accept = false;
  {
    std::lock_guard<std::mutex> guard(m_entryLock);
    const EntryRun& e = *m_entries[at.entry];
    // Only the read task closes sockets: the descriptor is still the entry's.
    accept = at.client < 0 && e.runningRole == kEntryServer && !e.udp;
  }
  if (accept) {
    AcceptOnEntry(at.entry, fd);
  } else {
    ReceiveOnEntry(at.entry, at.client, fd);
  }
}

void CGNSSServerEntries::AcceptOnEntry(uint32_t index, int fd) {
  // Accepts repeat until Accept yields no socket, taking every pending connection in one wake-up.
  for (;;) {
    uint32_t address = 0;
    uint16_t port = 0;
    int error = 0;
    platform::Socket socket;
    uint16_t localPort = 0;
    {
      std::lock_guard<std::mutex> guard(m_entryLock);
      EntryRun& e = *m_entries[index];
      // A different descriptor means the entry was reopened or closed since the wait, so this
      // descriptor is no longer its own.
      if (e.socket.Fd() != fd) return;
      socket = platform::Accept(e.socket, &address, &port, &error);
      localPort = e.localPort;
    }
    if (!socket.Valid()) return;
    // The extra listeners are no way around the TCP mode: with the mode
    // disabled nobody gets in, and in secure mode (login on entry 0 only)
    // nobody either.
    const uint32_t mode = m_server.m_mode.load(std::memory_order_acquire);
    // A refused connection is logged through the server's log, and the accepted socket is not
    // kept.
    if (mode != kTcpModeOpen) {
      m_server.m_log.Refusal(address, localPort, mode == kTcpModeDisabled ? "TCP/IP mode disabled" : "login required");
      continue;
    }
    EntryRun::Client client;
    client.socket = std::move(socket);
    client.connection = m_server.NewConnection();
    client.address = address;
    client.port = port;
    client.connectedMs = platform::MonotonicMs();
    {
      std::lock_guard<std::mutex> guard(m_entryLock);
      EntryRun& e = *m_entries[index];
      if (e.socket.Fd() != fd) return;
      // Inserting at the front shifts client indexes, so an index in an earlier EntryWait may name
      // another client; the receive path therefore checks the descriptor.
      e.clients.insert(e.clients.begin(), std::move(client));
    }
    LogEntry("connect", "server", index, localPort, address);
  }
}

void CGNSSServerEntries::ReceiveOnEntry(uint32_t index, int16_t client, int fd) {
  uint8_t buffer[kEntryReceiveChunk];
  size_t received = 0;
  uint32_t connection = 0;
  platform::IoResult result = platform::IoResult::kWouldBlock;
  {
    std::lock_guard<std::mutex> guard(m_entryLock);
    EntryRun& e = *m_entries[index];
    if (client >= 0) {
      // A stale index or a descriptor that does not match means the client list changed since the
      // wait.
      if (static_cast<size_t>(client) >= e.clients.size() || e.clients[client].socket.Fd() != fd) return;
      EntryRun::Client& c = e.clients[client];
      result = platform::ReceiveSome(c.socket, buffer, sizeof buffer, &received);
      if (result == platform::IoResult::kClosed) {
        LogEntry("disconnect", "server", index, e.localPort, c.address);
        // A client closed by its peer is removed at once, on the read task.
        e.clients.erase(e.clients.begin() + client);
        return;
      }
      connection = c.connection;
    } else {
      if (e.socket.Fd() != fd) return;
      if (e.udp) {
        uint32_t from = 0;
        uint16_t fromPort = 0;
        result = platform::ReceiveFrom(e.socket, buffer, sizeof buffer, &received, &from, &fromPort);
        // A datagram server on loopback sends to its own port: what it sent
        // itself is not input.
        if (result == platform::IoResult::kDone && e.runningRole == kEntryServer && from == e.remoteAddress &&
            fromPort == e.localPort) {
          return;
        }
        // A datagram error (an ICMP refusal) loses no connection.
        if (result == platform::IoResult::kClosed) return;
        // Datagrams on a listening entry are no way around the TCP mode.
        if (e.runningRole == kEntryServer && m_server.m_mode.load(std::memory_order_acquire) != kTcpModeOpen) {
          if (result == platform::IoResult::kDone) e.refused += received;
          return;
        }
        if (result == platform::IoResult::kDone) {
          // The sender is kept so that SendToEntryConnection can answer it.
          e.senderAddress = from;
          e.senderPort = fromPort;
        }
      } else {
        // An own stream socket that is read here belongs to an outgoing connection; listeners go
        // to AcceptOnEntry.
        result = platform::ReceiveSome(e.socket, buffer, sizeof buffer, &received);
        if (result == platform::IoResult::kClosed) {
          // Connection lost: it waits for the next request to connect.
          CloseEntry(e);
          e.runningRole = kEntryClient;
          e.state = 1;
          return;
        }
      }
      connection = e.connection;
    }
  }
  // Would-block, errors and empty reads end here, outside the lock.
  if (result != platform::IoResult::kDone || received == 0) return;
  // The login exists on entry 0 alone: what the other entries receive, on an
  // outgoing connection as on a listening one, reaches the interpreter in
  // open mode only.
  const bool refused = m_server.m_mode.load(std::memory_order_acquire) != kTcpModeOpen;
  {
    std::lock_guard<std::mutex> guard(m_entryLock);
    m_entries[index]->received += received;
    if (refused) m_entries[index]->refused += received;
  }
  if (refused) return;
  // Delivery runs without the lock. The connection id lets answers find this entry through
  // SendToEntryConnection.
  m_server.Deliver(buffer, received, connection);
}

// ---------------------------------------------------------------------------
// Outgoing connections (event task, or the read task without one)

CGNSSStatus CGNSSServerEntries::ConnectEntry(uint32_t index) {
  // Index 0 and out-of-range indexes fail, as does an entry that is not waiting. The move from
  // state 1 to 2 under the lock claims the entry, so a second caller cannot connect it twice.
  if (index == 0 || index >= kServerEntries) return CGNSSStatusFailed;
  CGNSSServerEntrySettings c;
  {
    std::lock_guard<std::mutex> guard(m_entryLock);
    EntryRun& e = *m_entries[index];
    if (e.runningRole != kEntryClient || e.state != 1) return CGNSSStatusFailed;
    e.state = 2;
    // Settings are copied so that the socket calls below run without the lock.
    c = e.config;
  }
  // A text that gives no address leaves the entry connecting until it is set
  // up anew.
  uint32_t address = 0;
  if (!EntryAddress(c.address, &address)) return CGNSSStatusOpenFailed;
  platform::Socket socket;
  uint16_t localPort = 0;
  if (c.udp != 0) {
    int error = 0;
    // A datagram client binds port c.port + 1, so 5000 binds 5001. The 16-bit cast wraps 65535 to
    // 0.
    socket = platform::BindUdp(m_server.m_bindAddress.load(std::memory_order_acquire), static_cast<uint16_t>(c.port + 1), false,
                               &error);
    // Connecting the datagram socket fixes its peer, so later sends need no address.
    if (socket.Valid() && !platform::ConnectUdp(socket, address, c.port)) socket.Close();
    if (!socket.Valid()) {
      std::lock_guard<std::mutex> guard(m_entryLock);
      EntryRun& e = *m_entries[index];
      // The entry goes back to waiting only if this attempt still owns it; a reconcile in the
      // meantime may have closed or reopened it.
      if (e.runningRole == kEntryClient && e.state == 2) e.state = 1;
      return CGNSSStatusOpenFailed;
    }
    localPort = platform::LocalPort(socket);
  } else {
    uint8_t o[4];
    platform::Ipv4Octets(address, o);
    char dotted[16];
    std::snprintf(dotted, sizeof dotted, "%d.%d.%d.%d", o[0], o[1], o[2], o[3]);
    int error = 0;
    // The connect runs without the lock and waits at most kConnectTimeOutMs.
    socket = runtime::Connect(runtime::StopOnlyWork(), dotted, c.port, false, kConnectTimeOutMs, &error, nullptr);
    if (!socket.Valid()) {
      {
        std::lock_guard<std::mutex> guard(m_entryLock);
        EntryRun& e = *m_entries[index];
        if (e.runningRole == kEntryClient && e.state == 2) e.state = 1;
      }
      // Only stream failures are logged; a datagram failure returns silently.
      LogEntryFailure("client", c.port, address, "remote server not found");
      return CGNSSStatusOpenFailed;
    }
  }
  {
    std::lock_guard<std::mutex> guard(m_entryLock);
    EntryRun& e = *m_entries[index];
    // Changed meanwhile: the new socket goes.
    if (e.runningRole != kEntryClient || e.state != 2 || e.changed) return CGNSSStatusOk;
    e.socket = std::move(socket);
    e.udp = c.udp != 0;
    e.localPort = localPort;
    e.remoteAddress = address;
    e.remotePort = c.port;
    e.connectedMs = platform::MonotonicMs();
    e.connection = m_server.NewConnection();
    // State 3 is set last, so the senders see only a fully recorded connection.
    e.state = 3;
  }
  LogEntry("connect", "client", index, c.port, address);
  m_server.WakeReadTask();  // the read task watches the new socket
  return CGNSSStatusOk;
}

bool CGNSSServerEntries::WaitsToConnect(uint32_t index) const {
  std::lock_guard<std::mutex> guard(m_entryLock);
  const EntryRun& e = *m_entries[index];
  // The index is not checked; callers pass 1 to kServerEntries - 1.
  return e.runningRole == kEntryClient && e.state == 1;
}

// ---------------------------------------------------------------------------
// The server's event task, and its entries' state for queries

CGNSSStatus CGNSSStreamIOServer::ConnectEntry(uint32_t index) { return m_entries->ConnectEntry(index); }

CGNSSStreamIOServer::EntryState CGNSSStreamIOServer::Entry(uint32_t index) const { return m_entries->Entry(index); }

bool CGNSSStreamIOServer::SignalEventTask(uint32_t bit) {
  std::lock_guard<std::mutex> guard(m_eventTaskLock);
  // Returns false when there is no event task or the signal fails; m_eventTaskLock guards
  // m_eventTask while the signal is sent.
  return m_eventTask && m_eventTask->Signal(bit) == CGNSSStatusOk;
}

uint32_t CGNSSStreamIOServer::EventThread() {
  cTask* self = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_eventTaskLock);
    self = m_eventTask.get();  // this task: it lives until this loop has ended
  }
  if (self == nullptr) return 0;
  CGNSSEventMask wanted;
  wanted.Set(kEventEnd).Set(kEventConnectFirst).Set(kEventConnectAll);
  while (!m_stopping.load(std::memory_order_acquire)) {
    CGNSSEventMask events;
    // A failed wait is retried at once; the stop flag is checked on each round.
    if (self->WaitEvents(wanted, CGNSSWaitInfinite, events) != CGNSSStatusOk) continue;
    if (events.Has(kEventEnd) || m_stopping.load(std::memory_order_acquire)) break;
    const bool all = events.Has(kEventConnectAll);
    for (uint32_t i = 1; i < kServerEntries; ++i) {
      if (!m_entries->WaitsToConnect(i)) continue;
      m_entries->ConnectEntry(i);
      // With kEventConnectFirst, the loop stops after the first waiting entry, whether or not it
      // connected.
      if (!all) break;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Writes (write task)

// The entries of `mask` that a write would reach now: a datagram server, an
// outgoing connection that is up, or a listener with a client.
uint32_t CGNSSServerEntries::ReachableEntries(uint32_t mask) const {
  // Bit i of the result stands for entry i; bit 0 of the mask is ignored. For example, mask 0x6
  // asks about entries 1 and 2.
  uint32_t reachable = 0;
  std::lock_guard<std::mutex> guard(m_entryLock);
  for (uint32_t i = 1; i < kServerEntries; ++i) {
    if ((mask & (1U << i)) == 0) continue;
    const EntryRun& e = *m_entries[i];
    // A datagram server counts as reachable whenever it is bound, whether or not anyone listens.
    const bool server = e.runningRole == kEntryServer && e.udp && e.socket.Valid();
    const bool client = e.runningRole == kEntryClient && e.state == 3 && !e.broken;
    const bool accepted =
        std::any_of(e.clients.begin(), e.clients.end(), [](const EntryRun::Client& c) { return !c.broken; });
    if (server || client || accepted) reachable |= 1U << i;
  }
  return reachable;
}

// All sends run under the lock. A stream failure only marks the socket broken, and a single wake
// after the loop lets the read task close it. Other entries and clients are still sent to.
void CGNSSServerEntries::SendToEntries(uint32_t mask, const uint8_t* data, size_t length) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(m_entryLock);
    for (uint32_t i = 1; i < kServerEntries; ++i) {
      if ((mask & (1U << i)) == 0) continue;
      EntryRun& e = *m_entries[i];
      if (e.runningRole == kEntryServer && e.udp && e.socket.Valid()) {
        (void)platform::SendTo(e.socket, e.remoteAddress, e.remotePort, data, length);
      } else if (e.runningRole == kEntryClient && e.state == 3 && !e.broken) {
        size_t sent = 0;
        // A connection that cannot take a whole write is closed rather than
        // fed half a sentence.
        if (e.udp) {
          (void)platform::SendSome(e.socket, data, length, &sent);
        } else if (platform::SendSome(e.socket, data, length, &sent) != platform::IoResult::kDone || sent < length) {
          // The printed number is the count of bytes that went out before the failure.
          std::printf("PHY::WriteThread %d Write Error =>%d \n", static_cast<int>(i), static_cast<int>(sent));
          e.broken = true;
          wake = true;
        }
      }
      for (EntryRun::Client& c : e.clients) {
        if (c.broken) continue;
        size_t sent = 0;
        if (platform::SendSome(c.socket, data, length, &sent) != platform::IoResult::kDone || sent < length) {
          std::printf("PHY::WriteThread %d Write Error =>%d \n", static_cast<int>(i), static_cast<int>(sent));
          c.broken = true;
          wake = true;
        }
      }
    }
  }
  // The read task is woken outside the lock.
  if (wake) m_server.WakeReadTask();
}

// Looks for the entry whose own socket or accepted client carries the connection id. A datagram
// server answers the last sender, and an accepted client is sent to directly. An outgoing
// connection goes through SendToEntries. Returns false when no entry carries the id.
bool CGNSSServerEntries::SendToEntryConnection(uint32_t connection, const uint8_t* data, size_t length) {
  uint32_t mask = 0;
  {
    std::lock_guard<std::mutex> guard(m_entryLock);
    for (uint32_t i = 1; i < kServerEntries && mask == 0; ++i) {
      EntryRun& e = *m_entries[i];
      // Ids survive CloseEntry, so only an entry with a valid socket can match.
      if (e.connection == connection && e.socket.Valid()) {
        // A datagram server answers the sender of the line.
        if (e.runningRole == kEntryServer && e.udp) {
          (void)platform::SendTo(e.socket, e.senderAddress, e.senderPort, data, length);
          return true;
        }
        mask = 1U << i;
        break;
      }
      for (EntryRun::Client& c : e.clients) {
        // A broken client is skipped, and the search continues past it.
        if (c.connection != connection || c.broken) continue;
        size_t sent = 0;
        if (platform::SendSome(c.socket, data, length, &sent) != platform::IoResult::kDone || sent < length) {
          c.broken = true;
          m_server.WakeReadTask();
        }
        return true;
      }
    }
  }
  // The entry's own socket (a datagram server or an outgoing connection).
  if (mask != 0) SendToEntries(mask, data, length);
  return mask != 0;
}

// True while the matching own socket is valid and not broken, or while a matching client is still
// listed and not broken; a removed client gives false.
bool CGNSSServerEntries::EntryConnectionOpen(uint32_t connection) const {
  std::lock_guard<std::mutex> guard(m_entryLock);
  for (uint32_t i = 1; i < kServerEntries; ++i) {
    const EntryRun& e = *m_entries[i];
    if (e.connection == connection && e.socket.Valid()) return !e.broken;
    for (const EntryRun::Client& c : e.clients) {
      if (c.connection == connection) return !c.broken;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// State and log

CGNSSStreamIOServer::EntryState CGNSSServerEntries::Entry(uint32_t index) const {
  CGNSSStreamIOServer::EntryState state;
  // An out-of-range index returns a default-constructed state.
  if (index == 0 || index >= kServerEntries) return state;
  std::lock_guard<std::mutex> guard(m_entryLock);
  const EntryRun& e = *m_entries[index];
  state.runningRole = e.runningRole;
  state.connectionState = e.state;
  // The count is capped for the 8-bit field: 300 clients report 255.
  state.clients = static_cast<uint8_t>(std::min<size_t>(e.clients.size(), 255));
  state.localPort = e.localPort;
  state.sendAddress = e.remoteAddress;
  state.sendPort = e.remotePort;
  state.received = e.received;
  state.refused = e.refused;
  return state;
}

void CGNSSServerEntries::LogEntry(const char* what, const char* role, uint32_t index, uint16_t port,
                                   uint32_t address) {
  uint8_t o[4];
  platform::Ipv4Octets(address, o);
  // snprintf truncates a line longer than 127 characters.
  char text[128];
  std::snprintf(text, sizeof text, "%s %s, stream=I%d, port=%d, IP=%d.%d.%d.%d", what, role, static_cast<int>(index),
                static_cast<int>(port), o[0], o[1], o[2], o[3]);
  WriteEntryLogLine(text);
}

void CGNSSServerEntries::LogEntryFailure(const char* role, uint16_t port, uint32_t address, const char* error) {
  uint8_t o[4];
  platform::Ipv4Octets(address, o);
  char text[200];
  // The failure line carries no entry number, only the role, port, address and error.
  std::snprintf(text, sizeof text, "connect %s failed, stream=I, port=%d, IP=%d.%d.%d.%d, ERROR: %s", role,
                static_cast<int>(port), o[0], o[1], o[2], o[3], error);
  WriteEntryLogLine(text);
}
