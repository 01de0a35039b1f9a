#include "net/ServerIO.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "IO/src/Stream.h"
#include "IO/src/StreamIO.h"
#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "config/XData.h"
#include "net/EthernetState.h"
#include "net/NtripRequest.h"
#include "net/ServerEntries.h"
#include "net/WriteMails.h"
#include "platform/Clock.h"
#include "runtime/Hooks.h"
#include "runtime/MailBox.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"

namespace {

constexpr const char* kServerSource = "..\\src\\Server";
constexpr const char* kProductWqx800 = "990661";
// The board-type mask of the 800 variant.
// The write task never waits on a socket (what a client cannot take waits in
// its send buffer), so a full write mailbox drains within this bound.
constexpr uint32_t kWriteDrainMs = 1000;

// The kinds of port I's limited lines that are no refusal, and the count
// those carry.
constexpr const char* kSendBufferFull = "Port I: client closed, its send buffer is full";
constexpr const char* kAnswerNotTaken = "answer not taken";
constexpr const char* kCountNotLogged = "not logged";
constexpr const char* kCountRefused = "refused";

// The read task's mail to the write task after the client stopped sending:
// every answer posted before it has been handed on (param: the connection).
constexpr uint32_t kServerMailClientDrained = 6;

// The transport whose read task is handing a received line to the stream:
// what that task writes meanwhile is the answer to that line.
thread_local const CGNSSStreamIOServer* t_delivering = nullptr;

std::unique_ptr<CGNSSStreamIO> MakeServer(const CGNSSPortConfig& /*settings*/) {
  return std::make_unique<CGNSSStreamIOServer>();
}

void WriteLogLine(const char* text) {
  runtime::LogLine(text);
  std::printf("%s\r\n", text);
}

// A wait of `ms` service milliseconds in host milliseconds, rounded up.
int HostWaitMs(int64_t ms) {
  if (ms <= 0) return 0;
  const auto real = platform::RealDuration(static_cast<uint32_t>(std::min<int64_t>(ms, INT32_MAX)));
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(real).count());
}

}  // namespace

void RegisterServerTransport() { SetTransportFactory(kPortTypeTcpServer, MakeServer); }

// ---------------------------------------------------------------------------
// Settings and greeting

CGNSSServerPortConfig ServerSettingsFromConfig() {
  CGNSSServerPortConfig settings;
  settings.tcpPort = cfg::Get(cfg::TCP_settings::port, 0, 0, 8888);
  settings.tcpMode = cfg::Get(cfg::TCP_settings::mode, 0, 0, kTcpModeOpen);
  settings.ethernetOn = cfg::Is(cfg::ethernet_component::power, "OFF") ? 0 : 1;
  settings.withEventTask = config::ReceiverModelCode() == 2 ? 1 : 0;
  // Listening sockets stay on loopback unless the interface has a fixed
  // address of its own.
  settings.bindAddress = platform::kLoopbackAddress;
  if (cfg::Get(cfg::ethernet_component::mode, 0, 0, 1) == 0) {
    uint32_t address = 0;
    for (uint32_t i = 0; i < 4; ++i) address = (address << 8) | cfg::Get(cfg::ethernet_component::IPaddress, 0, i);
    if (address != 0 && address != CGNSSStreamIOServer::kNoAddress) settings.bindAddress = address;
  }
  return settings;
}

size_t BuildServerGreeting(uint32_t mode, char* out, size_t size) {
  if (size == 0) return 0;
  char serial[16];
  char product[16];
  config::ReceiverSerialNumber(serial);
  config::ReceiverProductCode(product);
  const char* model = "Vardine500";
  if (std::strcmp(product, kProductWqx800) == 0) {
    model = "WQX800";
  } else if (config::ReceiverIsBoardTypeIn(config::kBoardTypeMask800)) {
    model = "Vardine800";
  }
  int n = std::snprintf(out, size, "\r\nWelcome!\r\nYou are connected to the Corvane %s (SN:%s).\r\n%s", model,
                        serial,
                        mode == kTcpModeSecure ? "Please send the command $PQRVS,TCP,UID,<login>,<password> to "
                                                 "enter the login and the password.\r\n"
                                               : "");
  if (n < 0) n = 0;
  return std::min(static_cast<size_t>(n), size - 1);
}

// ---------------------------------------------------------------------------
// The client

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

CGNSSStreamIOServer::CGNSSStreamIOServer() {
  m_entries.reserve(kServerEntries);
  for (uint32_t i = 0; i < kServerEntries; ++i) {
    m_entries.push_back(std::make_unique<EntryRun>());
    m_entries.back()->config.index = static_cast<uint8_t>(i);
  }
}

uint32_t CGNSSStreamIOServer::NewConnection() {
  uint32_t id = m_nextConnection.fetch_add(1, std::memory_order_relaxed);
  if (id == 0) id = m_nextConnection.fetch_add(1, std::memory_order_relaxed);
  return id;
}

CGNSSStreamIOServer::~CGNSSStreamIOServer() { Close(); }

// ---------------------------------------------------------------------------
// Install and close

CGNSSStatus CGNSSStreamIOServer::Install(const CGNSSPortConfig& settings) {
  if (settings.portType != (m_web ? kPortTypeWebServer : kPortTypeTcpServer)) return CGNSSStatusOpenFailed;
  const auto* server = dynamic_cast<const CGNSSServerPortConfig*>(&settings);
  // Counted before the configuration is read: a mode command stores the
  // configuration, then sets the mode here (SetMode), possibly before this
  // server is open again.
  const uint64_t modesSet = m_modesSet.load(std::memory_order_acquire);
  const CGNSSServerPortConfig config = server != nullptr ? *server : ServerSettingsFromConfig();
  Close();
  m_addressFromConfig = server == nullptr;
  std::printf("Init Ethernet\n");
  m_settings = config;
  {
    // A mode set since the configuration was read is newer than its.
    std::lock_guard<std::mutex> guard(m_clientLock);
    if (m_modesSet.load(std::memory_order_acquire) == modesSet) m_mode.store(config.tcpMode, std::memory_order_release);
  }
  m_wantedPort.store(config.tcpPort, std::memory_order_release);
  m_ethernetOff.store(config.ethernetOn == 0, std::memory_order_release);
  m_listenRetry.store(true, std::memory_order_release);
  if (!m_wake.Valid()) {
    TracePrintf("%s:%d, install error name StreamIOServer\r\n", kServerSource, __LINE__);
    return CGNSSStatusOpenFailed;
  }
  const CGNSSTaskSettings& in = config.readTask;
  const CGNSSTaskSettings& out = config.writeTask;
  const CGNSSMailBoxSettings& mb = config.writeMailBox;
  m_readTask = std::make_unique<cTask_input>(in.id, in.name, in.priority, in.reserved, in.stackSize, this);
  m_writeTask = std::make_unique<cTask_output>(out.id, out.name, out.priority, out.reserved, out.stackSize, this);
  m_bindAddress.store(config.bindAddress, std::memory_order_release);
  if (config.withEventTask != 0 && !m_web) {
    const CGNSSTaskSettings& ev = config.eventTask;
    std::lock_guard<std::mutex> guard(m_eventTaskLock);
    m_eventTask = std::make_unique<cTask_server>(ev.id, ev.name, ev.priority, ev.reserved, ev.stackSize, this);
  }
  {
    std::lock_guard<std::mutex> guard(m_entryLock);
    for (uint32_t i = 1; i < kServerEntries; ++i) {
      m_entries[i]->config = config.entries[i];
      m_entries[i]->config.index = static_cast<uint8_t>(i);
      m_entries[i]->changed = true;
    }
  }
  {
    // One urgent slot at least: Close's stop mail always finds room.
    std::lock_guard<std::mutex> guard(m_writeLock);
    m_writeMailBox = std::make_unique<cMailBox>(
        mb.id, mb.payloadSize, static_cast<int16_t>(std::min<uint32_t>(mb.slots, 0x7FFF)), out.name,
        static_cast<uint8_t>(std::clamp<uint32_t>(mb.urgentSlots, 1, 255)));
  }
  m_open.store(true, std::memory_order_release);
  if (m_readTask->Start() != CGNSSStatusOk) {
    TracePrintf("%s:%d, install error name StreamIOServer\r\n", kServerSource, __LINE__);
    m_open.store(false, std::memory_order_release);
    DeleteTasksAndMailBox();
    return CGNSSStatusOpenFailed;
  }
  cTask* events = EventTaskOf();
  if (m_writeTask->Start() != CGNSSStatusOk || (events != nullptr && events->Start() != CGNSSStatusOk)) {
    TracePrintf("%s:%d, install error name StreamIOServer\r\n", kServerSource, __LINE__);
    m_stopping.store(true, std::memory_order_release);
    {
      std::lock_guard<std::mutex> guard(m_writeLock);
      if (m_writeMailBox) SendMailStop(m_writeMailBox.get());
    }
    m_writeTask->WaitForEnd(CGNSSWaitInfinite);
    WakeReadTask();
    m_readTask->WaitForEnd(CGNSSWaitInfinite);
    m_open.store(false, std::memory_order_release);
    m_stopping.store(false, std::memory_order_release);
    DeleteTasksAndMailBox();
    return CGNSSStatusOpenFailed;
  }
  std::printf("Check Ethernet : detected\n");
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSStreamIOServer::Close() {
  if (!m_open.load(std::memory_order_acquire)) return CGNSSStatusOk;
  m_stopping.store(true, std::memory_order_release);
  {
    std::lock_guard<std::mutex> guard(m_writeLock);
    if (m_writeMailBox) SendMailStop(m_writeMailBox.get());
  }
  if (m_writeTask) m_writeTask->WaitForEnd(CGNSSWaitInfinite);
  WakeReadTask();
  if (m_readTask) m_readTask->WaitForEnd(CGNSSWaitInfinite);
  if (cTask* events = EventTaskOf(); events != nullptr) {
    events->Signal(kEventEnd);
    events->WaitForEnd(CGNSSWaitInfinite);
  }
  {
    std::lock_guard<std::mutex> guard(m_entryLock);
    for (uint32_t i = 1; i < kServerEntries; ++i) CloseEntry(*m_entries[i]);
  }
  {
    std::lock_guard<std::mutex> guard(m_clientLock);
    m_client.reset();
  }
  CloseListener();
  DeleteTasksAndMailBox();
  m_open.store(false, std::memory_order_release);
  m_stopping.store(false, std::memory_order_release);
  return CGNSSStatusOk;
}

void CGNSSStreamIOServer::DeleteTasksAndMailBox() {
  {
    std::lock_guard<std::mutex> guard(m_writeLock);
    m_writeMailBox.reset();
  }
  m_readTask.reset();
  m_writeTask.reset();
  std::lock_guard<std::mutex> guard(m_eventTaskLock);
  m_eventTask.reset();
}

cTask* CGNSSStreamIOServer::EventTaskOf() const {
  std::lock_guard<std::mutex> guard(m_eventTaskLock);
  return m_eventTask.get();
}

cTask* CGNSSStreamIOServer::GetTask() const { return m_readTask.get(); }

cMailBox* CGNSSStreamIOServer::WriteMailBox() const {
  std::lock_guard<std::mutex> guard(m_writeLock);
  return m_writeMailBox.get();
}

void CGNSSStreamIOServer::Wake() {
  if (!IsOpen()) return;
  m_ethernetOff.store(false, std::memory_order_release);
  m_listenRetry.store(true, std::memory_order_release);
  WakeReadTask();
}

// ---------------------------------------------------------------------------
// Login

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
  // One count for the port: guesses spread over many addresses (and
  // connections) wait as long as guesses from one.
  const int64_t now = platform::MonotonicMs();
  if (m_loginFailuresInRow > 0 && now - m_loginFailedMs >= kLoginForgetMs) m_loginFailuresInRow = 0;
  if (m_loginFailuresInRow < 32) ++m_loginFailuresInRow;
  m_loginFailedMs = now;
  int64_t delay = kLoginDelayFirstMs;
  for (uint32_t i = 1; i < m_loginFailuresInRow && delay < kLoginDelayMaxMs; ++i) delay *= 2;
  delay = std::min(delay, kLoginDelayMaxMs);
  m_holdUntilMs = now + delay;
  m_loginQuietUntilMs = std::max(m_loginQuietUntilMs, m_holdUntilMs);
}

// ---------------------------------------------------------------------------
// Read task

void CGNSSStreamIOServer::OpenListener() {
  // A change of the interface's address takes effect here, at the next listen.
  if (m_addressFromConfig) {
    m_settings.bindAddress = ServerSettingsFromConfig().bindAddress;
    m_bindAddress.store(m_settings.bindAddress, std::memory_order_release);
  }
  const uint16_t port = m_wantedPort.load(std::memory_order_acquire);
  int error = 0;
  platform::Socket listener = platform::ListenTcp(m_settings.bindAddress, port, kBacklog, &error);
  if (!listener.Valid()) {
    std::printf("PHY: bind failed for %d ==> %d \r\n", port, error);
    // Nobody can reach port I now: the day's log says why, once for the same
    // failure. "$PQRVS,ETH,OFF" then "ON" (or a new port) tries again.
    if (error == m_bindErrorLogged && port == m_bindPortLogged && m_settings.bindAddress == m_bindAddressLogged) {
      return;
    }
    m_bindErrorLogged = error;
    m_bindPortLogged = port;
    m_bindAddressLogged = m_settings.bindAddress;
    uint8_t o[4];
    platform::Ipv4Octets(m_settings.bindAddress, o);
    char text[160];
    std::snprintf(text, sizeof text, "Port I: cannot listen on %d.%d.%d.%d port %d: %s", o[0], o[1], o[2], o[3],
                  static_cast<int>(port), std::strerror(error));
    WriteLogLine(text);
    return;
  }
  m_listener = std::move(listener);
  m_bindErrorLogged = 0;
  m_boundPort = port;
  m_listeningPort.store(platform::LocalPort(m_listener), std::memory_order_release);
  m_currentAddress.store(m_settings.bindAddress, std::memory_order_release);
  // The receiver's address is known again, unless the link is down: its
  // state callback gives the address back when the link comes up.
  if (CGNSSFactoryCache* cache = FactoryCache(); cache != nullptr && !m_web && GetEthernetLinkState() == 1) {
    uint8_t octets[4];
    platform::Ipv4Octets(m_settings.bindAddress, octets);
    cache->SetIpAddress(octets);
  }
  std::printf("PHY::ReadThread ==> wait for connection\n");
}

void CGNSSStreamIOServer::CloseListener() {
  m_listener.Close();
  m_listeningPort.store(0, std::memory_order_release);
  m_currentAddress.store(CGNSSStreamIOServer::kNoAddress, std::memory_order_release);
}

uint32_t CGNSSStreamIOServer::ReadThread() {
  platform::SocketWait waits[platform::kMaxSocketWaits];
  EntryWait entryAt[platform::kMaxSocketWaits];
  while (!m_stopping.load(std::memory_order_acquire)) {
    // Bring the listening socket and the client in line with the settings.
    // An off that an on followed before this task saw it still closes
    // everything, so that the on listens afresh (a new address, a port freed).
    const uint64_t offs = m_ethernetOffs.load(std::memory_order_acquire);
    const bool offSeen = offs != m_ethernetOffsSeen;
    m_ethernetOffsSeen = offs;
    if (m_ethernetOff.load(std::memory_order_acquire) || offSeen) {
      if (m_listener.Valid()) std::printf("PHY: ETH,OFF Close all streaming\n");
      CloseClient("disconnect");
      CloseListener();
    } else if (m_listener.Valid() && m_boundPort != m_wantedPort.load(std::memory_order_acquire)) {
      CloseClient("disconnect");
      CloseListener();
    }
    if (!m_ethernetOff.load(std::memory_order_acquire) && !m_listener.Valid() &&
        m_listenRetry.exchange(false, std::memory_order_acq_rel)) {
      OpenListener();
      m_listenTries.fetch_add(1, std::memory_order_acq_rel);
    }
    ReconcileEntries();
    bool closeAsked = false;
    bool broken = false;
    bool overflow = false;
    bool wantWrite = false;
    bool done = false;
    bool inputEnded = false;
    {
      std::lock_guard<std::mutex> guard(m_clientLock);
      if (m_client) {
        closeAsked = m_client->closeAsked;
        broken = m_client->broken;
        overflow = m_client->overflow;
        wantWrite = m_client->length > 0;
        inputEnded = m_client->inputEnded;
        done = m_client->drained && m_client->length == 0;
      }
    }
    if (overflow) {
      LogLimited(kSendBufferFull, kCountNotLogged, kSendBufferFull);
      CloseClient("disconnect");
    } else if (closeAsked || broken || done) {
      CloseClient("disconnect");
    }

    size_t count = 0;
    waits[count++] = {m_wake.Fd(), true, false, false, false};
    const size_t listenerAt = m_listener.Valid() ? count : SIZE_MAX;
    if (listenerAt != SIZE_MAX) waits[count++] = {m_listener.Fd(), true, false, false, false};
    // A client held after a failed login is not read until its time, nor
    // one whose bytes are still being handed over, nor one that stopped
    // sending; a hang-up or a reset shows all the same.
    const size_t clientAt = m_client ? count : SIZE_MAX;
    if (clientAt != SIZE_MAX) {
      const bool read = !Holding() && !HasInput() && !inputEnded;
      waits[count++] = {m_client->socket.Fd(), read, wantWrite && !broken, false, false};
    }
    const size_t entriesFrom = count;
    count = AddEntryWaits(waits, count, entryAt);
    // Only a listening entry whose set-up failed is tried again on a timer.
    int timeoutMs = EntriesOutOfLine() ? kEntryRetryMs : -1;
    if (const int64_t flushAt = NextRefusalFlushMs(); flushAt >= 0) {
      const int in = HostWaitMs(flushAt - platform::MonotonicMs());
      if (timeoutMs < 0 || in < timeoutMs) timeoutMs = in;
    }
    // Lines still to hand over: a look at the sockets, no wait.
    if (HasInput()) timeoutMs = 0;
    const int ready = platform::WaitSockets(waits, count, timeoutMs);
    FlushRefusals(true);
    ReleaseHeld();
    if (ready > 0) {
      if (waits[0].readable) m_wake.Drain();
      if (m_stopping.load(std::memory_order_acquire)) break;
      // The client first: one that has closed is gone before the next is judged.
      if (clientAt != SIZE_MAX && m_client != nullptr && waits[clientAt].fd == m_client->socket.Fd()) {
        if (waits[clientAt].writable) FlushClient();
        if (waits[clientAt].readable) {
          // Not asked to read: a hang-up or an error. What it left unread goes
          // with it.
          if (!waits[clientAt].wantRead) {
            CloseClient("disconnect");
          } else if (!Holding()) {
            ReceiveFromClient();
          }
        }
      }
      if (listenerAt != SIZE_MAX && waits[listenerAt].readable) AcceptPending();
      for (size_t k = entriesFrom; k < count && !m_stopping.load(std::memory_order_acquire); ++k) {
        if (waits[k].readable) HandleEntryWait(entryAt[k], waits[k].fd);
      }
    }
    if (m_stopping.load(std::memory_order_acquire)) break;
    DeliverNextLine();
  }
  CloseClient("disconnect");
  return 0;
}

void CGNSSStreamIOServer::AcceptPending() {
  // One a round: the listener stays readable, and the next round sees a
  // client that has gone meanwhile before it judges the next connection.
  uint32_t address = 0;
  uint16_t port = 0;
  int error = 0;
  platform::Socket socket = platform::Accept(m_listener, &address, &port, &error);
  if (socket.Valid()) OnStreamConnect(std::move(socket), address, port);
}

void CGNSSStreamIOServer::OnStreamConnect(platform::Socket socket, uint32_t address, uint16_t port) {
  const uint32_t mode = m_mode.load(std::memory_order_acquire);
  if (mode == kTcpModeDisabled && !m_web) {
    LogRefusal(address, m_listeningPort.load(std::memory_order_acquire), "TCP/IP mode disabled");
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
      LogRefusal(address, m_listeningPort.load(std::memory_order_acquire), "limited to only one client");
      return;
    } else {
      LogInOrder("WARNING !!! Last client connected from too long time");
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
  client->logged = LogNewConnection(address, greeting);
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
  if (!loggedIn && m_loginQuietUntilMs > now) m_holdUntilMs = m_loginQuietUntilMs;
}

void CGNSSStreamIOServer::CloseClient(const char* why) {
  std::unique_ptr<Client> gone;
  {
    std::lock_guard<std::mutex> guard(m_clientLock);
    gone = std::move(m_client);
  }
  if (!gone) return;
  if (gone->logged) LogConnection(why, gone->address);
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

bool CGNSSStreamIOServer::LogNewConnection(uint32_t address, const char* greeting) {
  // A client that connects and closes without end must not fill the day's
  // log: a few connections are written in full, then one more every few
  // minutes; the others are counted, the count written once a minute.
  std::lock_guard<std::mutex> guard(m_logLock);
  ConnectionLog& c = m_connections;
  const int64_t now = platform::MonotonicMs();
  if (c.refilledMs < 0 || c.tokens >= kConnectionsInFull) {
    c.refilledMs = now;
  } else if (const int64_t back = (now - c.refilledMs) / kConnectionRefillMs; back > 0) {
    c.tokens = static_cast<uint32_t>(std::min<int64_t>(kConnectionsInFull, c.tokens + back));
    c.refilledMs += back * kConnectionRefillMs;
  }
  if (c.tokens > 0) {
    --c.tokens;
    // The web variant writes no line for a connection, only for its end.
    if (!m_web) {
      FlushLocked(false, now);  // the counts so far come before it
      WriteLogLine(ConnectionText("connect", address).c_str());
      std::printf("OnStreamConnect: %s\r\n", greeting);
    }
    return true;
  }
  if (c.held == 0 && now - c.countedMs >= kRefusalLogPeriodMs) c.countedMs = now;
  ++c.held;
  c.address = address;
  if (std::find(c.addresses, c.addresses + c.distinct, address) == c.addresses + c.distinct) {
    if (c.distinct < kCountedAddresses) {
      c.addresses[c.distinct++] = address;
    } else {
      c.moreAddresses = true;
    }
  }
  return false;
}

void CGNSSStreamIOServer::WriteConnectionCountLocked(int64_t nowMs) {
  ConnectionLog& c = m_connections;
  if (c.held == 0) return;
  // The last one's address, and how many sent them: a client that connects
  // from many addresses shows as such.
  char addresses[48];
  if (c.moreAddresses) {
    std::snprintf(addresses, sizeof addresses, "more than %u addresses", static_cast<unsigned>(kCountedAddresses));
  } else {
    std::snprintf(addresses, sizeof addresses, "%u address%s", c.distinct, c.distinct == 1 ? "" : "es");
  }
  char text[200];
  std::snprintf(text, sizeof text, "%s (connections not logged: %u from %s)", ConnectionText("connect", c.address).c_str(),
                c.held, addresses);
  WriteLogLine(text);
  c.held = 0;
  c.distinct = 0;
  c.moreAddresses = false;
  c.countedMs = nowMs;
}

std::string CGNSSStreamIOServer::ConnectionText(const char* what, uint32_t address) const {
  uint8_t o[4];
  platform::Ipv4Octets(address, o);
  char text[128];
  std::snprintf(text, sizeof text, "%s server, stream=I, port=%d, IP=%d.%d.%d.%d", what,
                static_cast<int>(m_listeningPort.load(std::memory_order_acquire)), o[0], o[1], o[2], o[3]);
  return text;
}

void CGNSSStreamIOServer::LogConnection(const char* what, uint32_t address) {
  LogInOrder(ConnectionText(what, address).c_str());
}

void CGNSSStreamIOServer::LogInOrder(const char* text) {
  std::lock_guard<std::mutex> guard(m_logLock);
  FlushLocked(false, platform::MonotonicMs());  // the counts so far come before it
  WriteLogLine(text);
}

void CGNSSStreamIOServer::LogRefusal(uint32_t address, uint16_t localPort, const char* error) {
  m_refused.fetch_add(1, std::memory_order_relaxed);
  // A storm of connections must not fill the daily log: each reason is a
  // kind of its own.
  uint8_t o[4];
  platform::Ipv4Octets(address, o);
  char text[200];
  std::snprintf(text, sizeof text, "connect server failed, stream=I, port=%d, IP=%d.%d.%d.%d, ERROR: %s",
                static_cast<int>(localPort), o[0], o[1], o[2], o[3], error);
  LogLimited(error, kCountRefused, text);
}

void CGNSSStreamIOServer::LogAnswerLoss(const char* text) {
  LogLimited(kAnswerNotTaken, kCountNotLogged, text);
  // From another task: the read task's wait learns of the count to come.
  if (t_delivering != this) WakeReadTask();
}

void CGNSSStreamIOServer::LogLimited(const char* kind, const char* countWord, const char* text) {
  // The first line of a kind is written, then at most one line a minute
  // with the count of the others. Each kind keeps its own count.
  std::lock_guard<std::mutex> guard(m_logLock);
  const int64_t now = platform::MonotonicMs();
  LimitedLine* line = nullptr;
  for (LimitedLine& l : m_lines) {
    if (l.kind != nullptr && std::strcmp(l.kind, kind) == 0) {
      line = &l;
      break;
    }
  }
  if (line == nullptr) {
    for (LimitedLine& l : m_lines) {
      if (l.kind == nullptr) {
        line = &l;
        break;
      }
    }
    if (line == nullptr) line = &m_lines[kLimitedKinds - 1];  // no more than the fixed kinds
    *line = LimitedLine{};
    line->kind = kind;
  }
  line->countWord = countWord;
  std::snprintf(line->text, sizeof line->text, "%s", text);
  if (line->loggedMs != 0 && now - line->loggedMs < kRefusalLogPeriodMs) {
    ++line->unlogged;
    return;
  }
  // The other kinds' counts first: the log keeps its order.
  for (LimitedLine& l : m_lines) {
    if (&l != line && l.unlogged > 0) {
      WriteLimited(l, l.unlogged);
      l.unlogged = 0;
      l.loggedMs = now;
    }
  }
  WriteLimited(*line, line->unlogged);
  line->unlogged = 0;
  line->loggedMs = now;
}

void CGNSSStreamIOServer::WriteLimited(const LimitedLine& line, uint32_t more) {
  char text[sizeof line.text + 48];
  int n = std::snprintf(text, sizeof text, "%s", line.text);
  if (more > 0 && n > 0 && static_cast<size_t>(n) < sizeof text) {
    std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " (%u more %s)", more, line.countWord);
  }
  WriteLogLine(text);
}

void CGNSSStreamIOServer::FlushRefusals(bool dueOnly) {
  std::lock_guard<std::mutex> guard(m_logLock);
  FlushLocked(dueOnly, platform::MonotonicMs());
}

void CGNSSStreamIOServer::FlushLocked(bool dueOnly, int64_t nowMs) {
  if (m_connections.held > 0 && (!dueOnly || nowMs - m_connections.countedMs >= kRefusalLogPeriodMs)) {
    WriteConnectionCountLocked(nowMs);
  }
  for (LimitedLine& l : m_lines) {
    if (l.unlogged == 0 || (dueOnly && nowMs - l.loggedMs < kRefusalLogPeriodMs)) continue;
    // The last one, with the count of those before it.
    WriteLimited(l, l.unlogged);
    l.unlogged = 0;
    l.loggedMs = nowMs;
  }
}

int64_t CGNSSStreamIOServer::NextRefusalFlushMs() const {
  int64_t due = -1;
  const auto take = [&due](int64_t at) {
    if (due < 0 || at < due) due = at;
  };
  {
    std::lock_guard<std::mutex> guard(m_logLock);
    for (const LimitedLine& l : m_lines) {
      if (l.unlogged > 0) take(l.loggedMs + kRefusalLogPeriodMs);
    }
    if (m_connections.held > 0) take(m_connections.countedMs + kRefusalLogPeriodMs);
  }
  if (Holding()) take(m_holdUntilMs);
  return due;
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
    m_loginFailuresInRow = 0;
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
  return !EntryConnectionOpen(m_deliverConnection);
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

// ---------------------------------------------------------------------------
// Write task

int32_t CGNSSStreamIOServer::Write(const void* data, uint32_t length, int32_t a, int32_t b) {
  // Closing: the write task takes no more mails, a writer waits for none.
  if (length == 0 || m_stopping.load(std::memory_order_acquire)) return 0;
  // An answer goes to the connection whose line it answers, also before
  // login; anything else only to a logged-in client.
  // Other writes go where their destination mask says, entry 0 without one.
  const bool answer = t_delivering == this;
  if (answer && m_capturing) {
    // The answer to a login line: held until its outcome is known.
    const size_t n = std::min<size_t>(length, sizeof m_held - m_heldLength);
    std::memcpy(m_held + m_heldLength, data, n);
    m_heldLength += n;
    return static_cast<int32_t>(length);
  }
  uint32_t mask = 1;
  if (!answer) {
    // A mask of 0 names no destination: the mirror copies of the taps and
    // the relay write with (0, 20), and go to entry 0 as any other write.
    if (b == kServerMaskedWriteTag && a != 0) mask = static_cast<uint32_t>(a) & kServerAllEntries;
    // Nobody to take them: the write task is not woken for bytes it would drop.
    if ((mask & 1U) != 0 && !ClientLoggedIn()) mask &= ~1U;
    if ((mask & ~1U) != 0) mask = (mask & 1U) | ReachableEntries(mask & ~1U);
    if (mask == 0) return static_cast<int32_t>(length);
  }
  // Mail param: the connection of an answer (aux 1), else the mask (aux 0).
  std::lock_guard<std::mutex> guard(m_writeLock);
  if (!m_writeMailBox || !IsOpen()) return 0;
  return static_cast<int32_t>(PostWriteMails(*m_writeMailBox, answer ? m_deliverConnection : mask, answer ? 1 : 0, data,
                                             length, kWriteDrainMs));
}

int32_t CGNSSStreamIOServer::PostControl(uint32_t code, const void* payload) {
  uint32_t length = 0;
  if (code == CGNSSServerControlMode || code == CGNSSServerControlPort) length = sizeof(uint32_t);
  if (code == CGNSSServerControlLatency) length = sizeof(CGNSSLatencyRequest);
  if (code == CGNSSServerControlEntry) length = sizeof(CGNSSServerEntrySettings);
  if (payload == nullptr) length = 0;
  if (code == CGNSSServerControlMode && length == sizeof(uint32_t)) {
    uint32_t mode = 0;
    std::memcpy(&mode, payload, sizeof mode);
    SetMode(mode);
  }
  std::lock_guard<std::mutex> guard(m_writeLock);
  if (!m_writeMailBox || !IsOpen()) return -1;
  if (code == CGNSSServerControlEthernetOff) {
    // Set here, in the order of the commands: an "ON" after it (Wake) wins.
    m_ethernetOff.store(true, std::memory_order_release);
    m_ethernetOffs.fetch_add(1, std::memory_order_acq_rel);
  }
  return SendMail(m_writeMailBox.get(), code, 0, length, payload) == CGNSSStatusOk ? -1 : 0;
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

void CGNSSStreamIOServer::SetMode(uint32_t mode) {
  bool closing = false;
  {
    // With the client's lock: a client accepted before finds its login state
    // set here, one accepted after reads the new mode (OnStreamConnect).
    std::lock_guard<std::mutex> guard(m_clientLock);
    m_mode.store(mode, std::memory_order_release);
    m_modesSet.fetch_add(1, std::memory_order_acq_rel);
    if (m_client) {
      if (mode == kTcpModeSecure) m_client->loggedIn = false;  // logged out at once
      if (mode == kTcpModeOpen) m_client->loggedIn = true;
      if (mode == kTcpModeDisabled) closing = m_client->closeAsked = true;
    }
  }
  if (closing) WakeReadTask();
}

void CGNSSStreamIOServer::ReportMode(uint32_t mode) {
  std::printf("Etherner Server: Received TCP mode %d\r\n", static_cast<int>(mode));
  if (mode == kTcpModeDisabled) {
    std::printf("TCP Mode Disabled => close comm socket\n");
  } else if (mode == kTcpModeSecure) {
    std::printf("TCP Mode Secure on stream %c\n", 'I');
  } else if (mode == kTcpModeOpen) {
    std::printf("TCP Mode  Not Secure %c\n", 'I');
  }
}

void CGNSSStreamIOServer::ApplyPort(uint32_t port) {
  if (port > 0xFFFF || port == m_wantedPort.load(std::memory_order_acquire)) return;
  if (m_listeningPort.load(std::memory_order_acquire) != 0) {
    std::printf("PHY: Close socket %d and client socket\n", static_cast<int>(port));
  }
  m_wantedPort.store(static_cast<uint16_t>(port), std::memory_order_release);
  m_listenRetry.store(true, std::memory_order_release);
  WakeReadTask();
}

uint32_t CGNSSStreamIOServer::WriteThread() {
  if (!IsOpen()) return 0;
  cMailBox* mailbox = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_writeLock);
    mailbox = m_writeMailBox.get();  // lives until this task has ended
  }
  if (mailbox == nullptr) return 0;
  auto mail = std::make_unique<CGNSSMail>();
  for (;;) {
    if (mailbox->Receive(*mail, CGNSSWaitInfinite) != CGNSSStatusOk) continue;
    const uint32_t length = std::min(mail->length, mailbox->PayloadSize());
    uint32_t word = 0;
    if (length >= sizeof word) std::memcpy(&word, mail->data, sizeof word);
    switch (mail->code) {
      case CGNSSMailStreamWrite:
        if (length == 0) break;
        if (mail->aux != 0) {
          // An answer: to the connection whose line it answers.
          if (!SendToEntryConnection(mail->param, mail->data, length)) SendToClient(mail->data, length, mail->param, true);
        } else {
          if ((mail->param & 1U) != 0) SendToClient(mail->data, length, 0, false);
          if ((mail->param & ~1U) != 0) SendToEntries(mail->param, mail->data, length);
        }
        break;
      case CGNSSServerControlEntry:
        if (length >= sizeof(CGNSSServerEntrySettings)) {
          CGNSSServerEntrySettings settings;
          std::memcpy(&settings, mail->data, sizeof settings);
          ApplyEntry(settings);
        }
        break;
      case CGNSSServerControlEthernetOff:
        WakeReadTask();  // the flag was set when the control was posted
        break;
      case kServerMailClientDrained: {
        std::lock_guard<std::mutex> guard(m_clientLock);
        if (m_client && m_client->connection == mail->param) m_client->drained = true;
        WakeReadTask();
        break;
      }
      case CGNSSServerControlConnectionLost:
        std::printf("PHY: Connexion Lost: %s\n", HasClient() ? " BUT client(s) always connected !!!" : "");
        break;
      case CGNSSServerControlMode:
        if (length >= sizeof word) ReportMode(word);
        break;
      case CGNSSServerControlPort:
        if (length >= sizeof word) ApplyPort(word);
        break;
      case CGNSSServerControlLatency:
        if (length >= sizeof(CGNSSLatencyRequest)) {
          CGNSSLatencyRequest request;
          std::memcpy(&request, mail->data, sizeof request);
          char text[96];
          const uint32_t n = FormatLatencyReply(request, text, sizeof text);
          if (n > 0) SendToClient(reinterpret_cast<const uint8_t*>(text), n, 0, false);
        }
        break;
      default:
        break;
    }
    if (mail->code == CGNSSMailStop) break;
  }
  return 0;
}
