#include "net/ServerIO.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "IO/src/Stream.h"
#include "IO/src/StreamIO.h"
#include "config/ConfigKeys.h"
#include "config/ReceiverHooks.h"
#include "config/XData.h"
#include "net/EthernetState.h"
#include "net/ServerEntries.h"
#include "net/ServerSession.h"
#include "net/WriteMails.h"
#include "platform/Clock.h"
#include "platform/Devices.h"
#include "runtime/Hooks.h"
#include "runtime/MailBox.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"

namespace {

constexpr const char* kServerSource = "..\\src\\Server";
constexpr const char* kProductWqx800 = "990661";

std::unique_ptr<CGNSSStreamIO> MakeServer(const CGNSSPortConfig& /*settings*/) {
  return std::make_unique<CGNSSStreamIOServer>();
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
  // The receiver's name as its configuration listing gives it: a Tessera or
  // a handheld does not call itself a Vardine.
  const bool is800 = config::ReceiverIsBoardTypeIn(config::kBoardTypeMask800);
  const uint32_t modelCode = config::ReceiverModelCode();
  std::string model = is800 ? "Vardine800" : "Vardine500";
  if (std::strcmp(product, kProductWqx800) == 0) {
    model = "WQX800";
  } else if (modelCode == 3) {
    model = platform::DeviceVariantName();
  } else if (modelCode == 1) {
    model = is800 ? "Tessera800" : "Tessera500";
  }
  int n = std::snprintf(out, size, "\r\nWelcome!\r\nYou are connected to the Corvane %s (SN:%s).\r\n%s", model.c_str(),
                        serial,
                        mode == kTcpModeSecure ? "Please send the command $PQRVS,TCP,UID,<login>,<password> to "
                                                 "enter the login and the password.\r\n"
                                               : "");
  if (n < 0) n = 0;
  return std::min(static_cast<size_t>(n), size - 1);
}

CGNSSStreamIOServer::CGNSSStreamIOServer() {
  m_entries = std::make_unique<CGNSSServerEntries>(*this);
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
  m_entries->Configure(config.entries);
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
  m_entries->CloseAll();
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
    CGNSSServerLog::Write(text);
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
  CGNSSServerEntries::EntryWait entryAt[platform::kMaxSocketWaits];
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
    m_entries->ReconcileEntries();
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
        wantWrite = m_client->HasUnsent();
        inputEnded = m_client->inputEnded;
        done = m_client->drained && !m_client->HasUnsent();
      }
    }
    if (overflow) {
      m_log.Limited(server_detail::kSendBufferFull, server_detail::kCountNotLogged, server_detail::kSendBufferFull);
      CloseClient("disconnect");
    } else if (closeAsked || broken || done) {
      CloseClient("disconnect");
    }
    ForgetGonePeer();

    size_t count = 0;
    waits[count++] = {m_wake.Fd(), true, false, false, false};
    const size_t listenerAt = m_listener.Valid() ? count : SIZE_MAX;
    if (listenerAt != SIZE_MAX) waits[count++] = {m_listener.Fd(), true, false, false, false};
    // A client held after a failed login is not read until its time, nor
    // one whose bytes are still being handed over, nor one that stopped
    // sending; a hang-up or a reset shows all the same.
    const size_t clientAt = m_client ? count : SIZE_MAX;
    if (clientAt != SIZE_MAX) {
      const bool read = !m_client->Holding() && !m_client->HasInput() && !inputEnded;
      waits[count++] = {m_client->Socket().Fd(), read, wantWrite && !broken, false, false};
    }
    const size_t entriesFrom = count;
    count = m_entries->AddEntryWaits(waits, count, entryAt);
    // Only a listening entry whose set-up failed is tried again on a timer.
    int timeoutMs = m_entries->EntriesOutOfLine() ? kEntryRetryMs : -1;
    // The next count of the log, or the held answer of a failed login.
    int64_t flushAt = m_log.NextDueMs();
    if (Holding() && (flushAt < 0 || m_client->HoldUntilMs() < flushAt)) flushAt = m_client->HoldUntilMs();
    if (flushAt >= 0) {
      const int in = HostWaitMs(flushAt - platform::MonotonicMs());
      if (timeoutMs < 0 || in < timeoutMs) timeoutMs = in;
    }
    // Lines still to hand over: a look at the sockets, no wait.
    if (m_client && m_client->HasInput()) timeoutMs = 0;
    const int ready = platform::WaitSockets(waits, count, timeoutMs);
    m_log.Flush(true);
    ReleaseHeld();
    if (ready > 0) {
      if (waits[0].readable) m_wake.Drain();
      if (m_stopping.load(std::memory_order_acquire)) break;
      // The client first: one that has closed is gone before the next is judged.
      if (clientAt != SIZE_MAX && m_client != nullptr && waits[clientAt].fd == m_client->Socket().Fd()) {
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
        if (waits[k].readable) m_entries->HandleEntryWait(entryAt[k], waits[k].fd);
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

// ---------------------------------------------------------------------------
// Write task

int32_t CGNSSStreamIOServer::Write(const void* data, uint32_t length, int32_t a, int32_t b) {
  // Closing: the write task takes no more mails, a writer waits for none.
  if (length == 0 || m_stopping.load(std::memory_order_acquire)) return 0;
  // An answer goes to the connection whose line it answers, also before
  // login; anything else only to a logged-in client.
  // Other writes go where their destination mask says, entry 0 without one.
  const bool answer = server_detail::t_delivering == this;
  // (On the read task, which alone makes and ends the session.)
  if (answer && m_client && m_client->Capturing()) {
    // The answer to a login line: held until its outcome is known.
    m_client->Capture(data, length);
    return static_cast<int32_t>(length);
  }
  uint32_t mask = 1;
  if (!answer) {
    // A mask of 0 names no destination: the mirror copies of the taps and
    // the relay write with (0, 20), and go to entry 0 as any other write.
    if (b == kServerMaskedWriteTag && a != 0) mask = static_cast<uint32_t>(a) & kServerAllEntries;
    // Nobody to take them: the write task is not woken for bytes it would drop.
    if ((mask & 1U) != 0 && !ClientLoggedIn()) mask &= ~1U;
    if ((mask & ~1U) != 0) mask = (mask & 1U) | m_entries->ReachableEntries(mask & ~1U);
    if (mask == 0) return static_cast<int32_t>(length);
  }
  // Mail param: the connection of an answer (aux 1), else the mask (aux 0).
  std::lock_guard<std::mutex> guard(m_writeLock);
  if (!m_writeMailBox || !IsOpen()) return 0;
  return static_cast<int32_t>(PostWriteMails(*m_writeMailBox, answer ? m_deliverConnection : mask, answer ? 1 : 0, data,
                                             length, server_detail::kWriteDrainMs));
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
          if (!m_entries->SendToEntryConnection(mail->param, mail->data, length)) SendToClient(mail->data, length, mail->param, true);
        } else {
          if ((mail->param & 1U) != 0) SendToClient(mail->data, length, 0, false);
          if ((mail->param & ~1U) != 0) m_entries->SendToEntries(mail->param, mail->data, length);
        }
        break;
      case CGNSSServerControlEntry:
        if (length >= sizeof(CGNSSServerEntrySettings)) {
          CGNSSServerEntrySettings settings;
          std::memcpy(&settings, mail->data, sizeof settings);
          m_entries->ApplyEntry(settings);
        }
        break;
      case CGNSSServerControlEthernetOff:
        WakeReadTask();  // the flag was set when the control was posted
        break;
      case server_detail::kServerMailClientDrained: {
        std::lock_guard<std::mutex> guard(m_clientLock);
        if (m_client && m_client->Connection() == mail->param) m_client->drained = true;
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
