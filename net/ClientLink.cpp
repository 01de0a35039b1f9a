/*
 * Implements the Ethernet link of a network client port. LoadSettings fills the settings from the
 * configuration instance chosen by the port letter. Connect and ConnectDIP open a TCP or UDP
 * socket to the caster or to the direct-IP peer, waiting under the request's work. Read, Write and
 * Send then use that socket under one mutex. Each socket opened takes a new connection number, so
 * reads, send losses and the read task's watched socket stay tied to one connection; once a newer
 * connection replaces it, ReadOf answers "nothing yet" and CloseAfterSendLoss does nothing. Links
 * are made on first use, one per letter, and are kept until the program ends.
 */
#include "net/ClientLink.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "IO/src/PortTable.h"
#include "config/ConfigKeys.h"
#include "net/NtripRequest.h"
#include "platform/Clock.h"
#include "runtime/Hooks.h"
#include "runtime/Wait.h"

namespace {

// snprintf truncates to size - 1 characters and always terminates, so a 40-character address
// stored in a 33-byte field keeps its first 32 characters.
void CopyText(char* out, size_t size, const std::string& text) {
  std::snprintf(out, size, "%s", text.c_str());
}

}  // namespace

// Both password buffers are passed to ClearSecret with their full sizes; this also runs for the
// snapshot copy that TakeSnapshot makes.
CGNSSLinkSettings::~CGNSSLinkSettings() {
  ClearSecret(casterPassword, sizeof casterPassword);
  ClearSecret(dipPassword, sizeof dipPassword);
}

uint32_t LinkInstance(uint8_t letter) {
  if (letter == 'P') return 1;
  if (letter == 'Q') return 2;
  return 0;
}

runtime::cOwner LinkOwner(uint8_t letter) {
  return letter == 'E' ? runtime::cOwner::Modem() : runtime::cOwner::Link(letter);
}

CGNSSConnection::CGNSSConnection(uint8_t letter) : m_letter(letter) {}

// The acquire load pairs with the release store in SetWork. With no work set, a connect still
// waits under StopOnlyWork, so the service's stop can end it.
const runtime::cWork& CGNSSConnection::Work() const {
  const runtime::cWork* work = m_work.load(std::memory_order_acquire);
  return work != nullptr ? *work : runtime::StopOnlyWork();
}

// ---------------------------------------------------------------------------

CGNSSConnectionETH::CGNSSConnectionETH(uint8_t letter) : CGNSSConnection(letter) {}

// Closing under the lock keeps a read or send on another thread from using the descriptor while it
// is being closed.
CGNSSConnectionETH::~CGNSSConnectionETH() {
  std::lock_guard<std::mutex> guard(m_socketLock);
  m_socket.Close();
}

// Opened copies the callback under this same lock and calls the copy after releasing it, so the
// callback can take the lock itself without deadlocking.
void CGNSSConnectionETH::SetOnConnected(std::function<void()> onConnected) {
  std::lock_guard<std::mutex> guard(m_socketLock);
  m_onConnected = std::move(onConnected);
}

bool CGNSSConnectionETH::IsEventSet() const {
  std::lock_guard<std::mutex> guard(m_socketLock);
  return m_socket.Valid();
}

int CGNSSConnectionETH::GetEvent() const {
  std::lock_guard<std::mutex> guard(m_socketLock);
  return m_socket.Fd();
}

// The descriptor and the number are read under the one lock that OpenSocketByIP holds while it
// swaps the socket and advances the number, so the two values always belong to the same
// connection.
int CGNSSConnectionETH::WatchedSocket(uint32_t* number) const {
  std::lock_guard<std::mutex> guard(m_socketLock);
  *number = m_number.load(std::memory_order_acquire);
  return m_socket.Fd();
}

CGNSSStatus CGNSSConnectionETH::LoadSettings() {
  const uint32_t inst = LinkInstance(m_letter);
  CGNSSLinkSettings& s = m_settings;
  s.socketType = cfg::Get(cfg::gsm_param::type) != 0 ? 1 : 0;  // UDP when set, else TCP
  CopyText(s.casterAddress, sizeof s.casterAddress, cfg::Get(cfg::psd_mode::ip_address, inst, 0, "0.0.0.0"));
  s.casterPort = cfg::Get(cfg::psd_mode::port, inst);
  CopyText(s.casterLogin, sizeof s.casterLogin, cfg::Get(cfg::psd_mode::login, inst));
  CopyText(s.casterPassword, sizeof s.casterPassword, cfg::Get(cfg::psd_mode::password, inst));
  s.linkType = cfg::Get(cfg::psd_mode::type, inst);
  CopyText(s.dipAddress, sizeof s.dipAddress, cfg::Get(cfg::psd_mode::dip_address, inst, 0, "0.0.0.0"));
  s.dipPort = cfg::Get(cfg::psd_mode::dip_port, inst);
  CopyText(s.dipLogin, sizeof s.dipLogin, cfg::Get(cfg::psd_mode::dip_login, inst));
  CopyText(s.dipPassword, sizeof s.dipPassword, cfg::Get(cfg::psd_mode::dip_password, inst));
  CopyText(s.mountPoint, sizeof s.mountPoint, cfg::Get(cfg::psd_mode::mountpoint, inst));
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSConnectionETH::OpenSocketByIP(const char* address, uint16_t port, uint32_t socketType) {
  const bool name = std::isalpha(static_cast<unsigned char>(address[0])) != 0;
  if (port == 0) {
    // A port of 0 is refused for names too: nothing listens there.
    if (!name) runtime::RaiseAlarm(kAlarmInvalidCasterPort, 0);
    std::printf("%sport <= 0\n", TraceNames().socket);
    m_connected.store(0, std::memory_order_release);
    return CGNSSLinkOpenFailed;
  }
  if (!name) {
    // The unset address never reaches connect: there is no peer to reach.
    uint32_t ip = 0;
    // Text that ParseIpv4 rejects also ends here, and it is logged with the same line as a failed
    // connect.
    if (!platform::ParseIpv4(address, &ip) || ip == 0) {
      LogLinkLine(CRepeatedLines::Kind::kStep, "Connect failed: remote server not found");
      return CGNSSLinkOpenFailed;
    }
  }
  int error = 0;
  runtime::cWaitEnd end = runtime::cWaitEnd::kEvent;
  // The connect waits under Work(), bounded by kLinkSocketTimeoutMs. socketType 1 selects UDP.
  // error and end report why no socket came back.
  platform::Socket socket =
      runtime::Connect(Work(), address, port, socketType == 1, kLinkSocketTimeoutMs, &error, &end);
  if (!socket.Valid() && (end == runtime::cWaitEnd::kSuperseded || end == runtime::cWaitEnd::kStopped)) {
    // Given up for a newer request or the stop: no failure to report.
    std::printf("%sconnect to %s/%d given up (%s)\n", TraceNames().socket, address, port, runtime::WaitEndName(end));
    return CGNSSLinkEnded;
  }
  if (!socket.Valid()) {
    // With a host name, error 1 prints the name-lookup line. Other failures print "connect failed"
    // only when the trace flag allows it, and the Ethernet names keep that flag false.
    if (name && error == 1) {
      std::printf("%sgethostbyname failed\n", TraceNames().socket);
    } else if (TraceNames().connectFailed) {
      std::printf("%sconnect failed\n", TraceNames().socket);
    }
    // A step of the attempt: the Gsm task's line that follows names the
    // failure and carries the count of a link that stays down.
    LogLinkLine(CRepeatedLines::Kind::kStep, "Connect failed: remote server not found");
    return CGNSSLinkOpenFailed;
  }
  // The new socket takes the place of m_socket, and AdvanceLinkNumber gives it a fresh number
  // under the same lock. A reader or writer still holding the old number then sees a mismatch.
  std::lock_guard<std::mutex> guard(m_socketLock);
  m_socket = std::move(socket);
  m_udp = socketType == 1;
  AdvanceLinkNumber(m_number);
  return CGNSSStatusOk;
}

// The connected flag is set before the callback runs, so the read task it starts sees the link up.
// A savingMode of 0 leaves both the configuration and connectedAtMs untouched.
void CGNSSConnectionETH::Opened(uint32_t savingMode) {
  m_connected.store(1, std::memory_order_release);
  if (savingMode != 0) {
    cfg::Set(cfg::psd_mode::saving_mode, savingMode, LinkInstance(m_letter));
    connectedAtMs.store(platform::MonotonicMs(), std::memory_order_release);
  }
  std::function<void()> notify;
  {
    std::lock_guard<std::mutex> guard(m_socketLock);
    notify = m_onConnected;
  }
  if (notify && !m_closing.load(std::memory_order_acquire)) notify();
}

// Mode 0 opens, mode 1 closes, and any other mode answers Ok with no effect.
CGNSSStatus CGNSSConnectionETH::Connect(uint32_t mode) {
  if (mode == 0) {
    // A connection that is up stays what it is: a direct-IP link is never
    // taken for an NTRIP one (nor redialled as one).
    if (GetLinkState() != 0) return CGNSSStatusOk;
    // The mode is stored before the port check, so GetPsdSocket reports NTRIP even when this
    // attempt fails.
    m_mode.store(kLinkModeNtrip, std::memory_order_release);
    if (m_settings.casterPort == 0) {
      // No port means no connection: the caller takes its "inaccessible" path.
      LogLinkLine(CRepeatedLines::Kind::kFailure, "Connect Error (No port entered)");
      return CGNSSLinkOpenFailed;
    }
    std::printf("%sOpenSocketByIP NTRIP %s/%d  Mode:%s\n", TraceNames().ntrip, m_settings.casterAddress,
                m_settings.casterPort, m_settings.socketType == 1 ? "UDP" : "TCP");
    const CGNSSStatus opened = OpenSocketByIP(m_settings.casterAddress, m_settings.casterPort, m_settings.socketType);
    if (opened != CGNSSStatusOk) {
      m_connected.store(0, std::memory_order_release);
      // CGNSSLinkEnded is passed up without the failure trace, so the caller can tell a connect
      // that was given up from one that failed.
      if (opened == CGNSSLinkEnded) return opened;
      std::printf("%sCGNSSStatusOpenFailed\n", TraceNames().ntripFailed);
      return CGNSSLinkOpenFailed;
    }
    // Saving mode 2 is stored only when no source-table request is pending; otherwise 0 leaves it
    // as it was.
    Opened(sourceTablePending.load(std::memory_order_acquire) != 0 ? 0 : 2);
    return CGNSSStatusOk;
  }
  if (mode == 1) {
    // The disconnecting flag makes Write refuse new data during the close. Shutdown and Close run
    // under the lock so no other thread uses the descriptor halfway through.
    disconnecting.store(1, std::memory_order_release);
    {
      std::lock_guard<std::mutex> guard(m_socketLock);
      if (m_socket.Valid()) std::printf("%sDISCONNECT\n", TraceNames().disconnect);
      platform::Shutdown(m_socket);
      m_socket.Close();
    }
    m_connected.store(0, std::memory_order_release);
    disconnecting.store(0, std::memory_order_release);
    // Saving mode is reset only when all three flags agree. ReadLocked clears userDisconnect on
    // every successful read, so data received after a user's disconnect keeps the stored mode.
    if (keepRestore.load() == 1 && sourceTablePending.load() == 0 && userDisconnect.load() != 0) {
      cfg::Set(cfg::psd_mode::saving_mode, 0, LinkInstance(m_letter));
    }
    return CGNSSStatusOk;
  }
  return CGNSSStatusOk;
}

// m_sendLost holds the number of the connection whose send failed. For example, if a send fails on
// connection 4 and a reconnect has since made connection 5, the numbers differ and connection 5
// stays open.
void CGNSSConnectionETH::CloseAfterSendLoss() {
  std::lock_guard<std::mutex> guard(m_socketLock);
  if (m_sendLost != m_number.load(std::memory_order_acquire)) return;
  platform::Shutdown(m_socket);
  m_socket.Close();
  m_connected.store(0, std::memory_order_release);
}

void CGNSSConnectionETH::LogLinkLine(CRepeatedLines::Kind kind, const char* text) const {
  WriteLinkLine(m_letter, kind, text);
}

const CGNSSLinkTraceNames& CGNSSConnectionETH::TraceNames() const {
  // All five leaders are "ETH : ", connectFailed is false and writeError is true.
  static constexpr CGNSSLinkTraceNames kEthernet{"ETH : ", "ETH : ", "ETH : ", "ETH : ", "ETH : ", false, true};
  return kEthernet;
}

void CGNSSConnectionETH::LogPeerClosed() const {
  LogLinkLine(CRepeatedLines::Kind::kFailure, "ETH: the connection has been gracefully closed by host");
}

void CGNSSConnectionETH::LogDipLine(const char* text, CRepeatedLines::Kind kind) const {
  // Text that would overflow the 160-byte line is cut off by snprintf. The base link's
  // DipLogPrefix is empty.
  char line[160];
  std::snprintf(line, sizeof line, "%sDIP: %s", DipLogPrefix(), text);
  LogLinkLine(kind, line);
}

CGNSSStatus CGNSSConnectionETH::ConnectDIP(uint32_t mode, const char* address, uint16_t port) {
  if (mode != 0) return CGNSSStatusOk;
  if (GetLinkState() != 0) return CGNSSStatusOk;  // as in Connect: the link up keeps its mode
  m_mode.store(kLinkModeDip, std::memory_order_release);
  if (address == nullptr || std::strcmp(address, "0.0.0.0") == 0 || address[0] == '\0' || port == 0) {
    LogDipLine("Fail to Connect (no Address or port entered)", CRepeatedLines::Kind::kFailure);
    return CGNSSLinkOpenFailed;
  }
  std::printf("%sOpenSocketByIP DIP %s/%d\n", TraceNames().dip, address, port);
  const CGNSSStatus opened = OpenSocketByIP(address, port, m_settings.socketType);
  if (opened != CGNSSStatusOk) {
    m_connected.store(0, std::memory_order_release);
    if (opened == CGNSSLinkEnded) return opened;
    std::printf("%sCGNSSStatusOpenFailed\n", TraceNames().dip);
    return CGNSSLinkOpenFailed;
  }
  // A direct-IP connection always stores saving mode 1 and its connect time.
  Opened(1);
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSConnectionETH::Read(uint8_t* buffer, uint32_t size, uint32_t* count) {
  std::lock_guard<std::mutex> guard(m_socketLock);
  return ReadLocked(buffer, size, count);
}

CGNSSStatus CGNSSConnectionETH::ReadOf(uint32_t number, uint8_t* buffer, uint32_t size, uint32_t* count) {
  std::lock_guard<std::mutex> guard(m_socketLock);
  // A number from an older connection reads as quiet (count 0, 63) rather than as a loss, so the
  // read task of a replaced connection never reports the current one as lost.
  if (number != m_number.load(std::memory_order_acquire)) {
    if (count != nullptr) *count = 0;
    return CGNSSLinkNothingYet;
  }
  return ReadLocked(buffer, size, count);
}

CGNSSStatus CGNSSConnectionETH::ReadLocked(uint8_t* buffer, uint32_t size, uint32_t* count) {
  // count is zeroed first, so every failed call leaves it at 0.
  if (count != nullptr) *count = 0;
  if (!m_socket.Valid() || buffer == nullptr || size == 0) return CGNSSLinkNoSocket;
  size_t received = 0;
  const platform::IoResult result = platform::ReceiveSome(m_socket, buffer, size, &received);
  if (result == platform::IoResult::kWouldBlock) return CGNSSLinkNothingYet;
  if (result == platform::IoResult::kClosed) {
    LogPeerClosed();
    m_connected.store(0, std::memory_order_release);
    return CGNSSLinkLost;
  }
  if (count != nullptr) *count = static_cast<uint32_t>(received);
  // Each successful read clears userDisconnect and increments receiveCount; the counter counts
  // reads, not bytes.
  userDisconnect.store(0, std::memory_order_release);
  receiveCount.fetch_add(1, std::memory_order_relaxed);
  return CGNSSStatusOk;
}

// The caller holds m_socketLock. On failure the socket stays open here, and only the connection
// number is recorded for CloseAfterSendLoss to act on.
CGNSSStatus CGNSSConnectionETH::SendLocked(const void* data, uint32_t length) {
  if (platform::SendAll(m_socket, data, length, kLinkSocketTimeoutMs) != platform::IoResult::kDone) {
    if (TraceNames().writeError) std::printf("ETH Write data error : %d\n", 0);
    m_connected.store(0, std::memory_order_release);
    m_sendLost = m_number.load(std::memory_order_acquire);
    return CGNSSLinkLost;
  }
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSConnectionETH::Write(const void* data, uint32_t length, uint32_t* count) {
  if (count != nullptr) *count = 0;
  // These flags are checked before the lock is taken: Write refuses while a source-table or
  // mount-point request is pending, during a disconnect, or while the link is down.
  if (data == nullptr || sourceTablePending.load() != 0 || disconnecting.load() != 0 ||
      mountPointPending.load() != 0 || GetLinkState() == 0) {
    return CGNSSLinkRefused;
  }
  std::lock_guard<std::mutex> guard(m_socketLock);
  if (!m_socket.Valid()) return CGNSSLinkRefused;
  const CGNSSStatus status = SendLocked(data, length);
  if (status != CGNSSStatusOk) return status;
  // count becomes the full length only after SendAll completes. sendCount counts successful calls.
  if (count != nullptr) *count = length;
  sendCount.fetch_add(1, std::memory_order_relaxed);
  return CGNSSStatusOk;
}

// Unlike Write, Send ignores the pending and disconnecting flags, so it still goes out while those
// flags make Write refuse.
CGNSSStatus CGNSSConnectionETH::Send(const void* data, uint32_t length) {
  std::lock_guard<std::mutex> guard(m_socketLock);
  if (!m_socket.Valid() || data == nullptr || GetLinkState() == 0) return CGNSSLinkRefused;
  return SendLocked(data, length);
}

CGNSSConnectionETH* EthernetLinkOf(uint8_t letter) {
  // Slots are indexed by letter - 'A', so 'P' maps to slot 15. Each link is made under the static
  // mutex and is never freed before the program exits, so a returned pointer stays valid.
  static std::array<std::unique_ptr<CGNSSConnectionETH>, 26> links;
  static std::mutex lock;
  if (letter < 'A' || letter > 'Z') return nullptr;
  std::lock_guard<std::mutex> guard(lock);
  auto& slot = links[letter - 'A'];
  if (!slot) slot = std::make_unique<CGNSSConnectionETH>(letter);
  return slot.get();
}

uint32_t FindActiveGsmConnection(uint32_t modemOn, uint8_t* letter) {
  // The links are scanned in the order E, P, Q. For example, if E has no request pending and P has
  // a mount-point request pending, the result is letter 'P' and the value 1.
  for (const uint8_t port : {uint8_t{'E'}, uint8_t{'P'}, uint8_t{'Q'}}) {
    const CGNSSConnection* link = GetConnectionByPort(port);
    if (link == nullptr || (link->sourceTablePending.load() == 0 && link->mountPointPending.load() == 0)) continue;
    *letter = port;
    return port == 'E' ? modemOn : 1;
  }
  *letter = 'E';
  return GetConnectionByPort('E') != nullptr ? modemOn : 0;
}
