// Network link objects: the connection of a port that reaches a remote host
// (the network client ports P and Q, and later the GSM modem port E).
//
// A link holds the port's connection settings (caster, mount point,
// direct-IP peer), its socket and the state flags through which the Gsm task,
// the client transport, the commands and the supervision share it. The
// table of links by port letter is the port table's (GetConnectionByPort);
// the link objects themselves live until the end of the program, so a
// pointer taken from the table never dangles after the port closes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "net/RepeatedLines.h"
#include "platform/Socket.h"
#include "runtime/Status.h"

// Statuses of the link operations.
inline constexpr CGNSSStatus CGNSSLinkNotOffered = 7;
inline constexpr CGNSSStatus CGNSSLinkRefused = 32;
inline constexpr CGNSSStatus CGNSSLinkOpenFailed = 37;
inline constexpr CGNSSStatus CGNSSLinkNothingYet = 63;
inline constexpr CGNSSStatus CGNSSLinkNoSocket = 64;
inline constexpr CGNSSStatus CGNSSLinkLost = 65;
// A connect given up because its request ended meanwhile (a newer command on
// the link, or the service's stop): nothing was opened, and nothing failed.
inline constexpr CGNSSStatus CGNSSLinkEnded = 66;

// Connection modes (GetPsdSocket).
inline constexpr uint32_t kLinkModeNone = 0;
inline constexpr uint32_t kLinkModeDip = 1;
inline constexpr uint32_t kLinkModeNtrip = 2;
inline constexpr uint32_t kLinkModeFtp = 3;

// The send and receive time-out of a link's socket; it bounds connect too.
inline constexpr int kLinkSocketTimeoutMs = 15000;

namespace runtime {
class cWork;
struct cOwner;
}

// The owner of a link port's long operations (runtime/Wait.h): port E's link
// is the GSM modem's, P and Q are links of their own. A newer command on a
// link supersedes the work in flight on its owner.
runtime::cOwner LinkOwner(uint8_t letter);

// The connection parameters of a link (from parameter group 34, the port's
// instance).
struct CGNSSLinkSettings {
  uint32_t socketType = 0xFFFFFFFF;  // 0 TCP, 1 UDP
  char casterAddress[33] = "0.0.0.0";
  uint16_t casterPort = 0;
  char casterLogin[33] = {};
  char casterPassword[33] = {};
  uint8_t linkType = 0;  // 0 NTRIP client, 1 NTRIP server
  char dipAddress[33] = "0.0.0.0";
  uint16_t dipPort = 0;
  char dipLogin[33] = {};
  char dipPassword[33] = {};
  char mountPoint[101] = {};
  ~CGNSSLinkSettings();
};

// The instance of group 34 that a port's link reads: 0 for E, 1 for P, 2 for
// Q, 0 for any other letter.
uint32_t LinkInstance(uint8_t letter);

class CGNSSConnection {
 public:
  explicit CGNSSConnection(uint8_t letter);
  virtual ~CGNSSConnection() = default;
  CGNSSConnection(const CGNSSConnection&) = delete;
  CGNSSConnection& operator=(const CGNSSConnection&) = delete;

  uint8_t Letter() const { return m_letter; }

  virtual uint32_t IsPSD() const { return 0; }
  virtual bool IsEventSet() const { return false; }
  // The socket descriptor the read task waits on (-1 when none).
  virtual int GetEvent() const { return -1; }
  virtual CGNSSStatus LoadSettings() { return CGNSSLinkNotOffered; }
  // Connect (0) opens the NTRIP socket to the caster, Connect (1) closes it;
  // a connect whose work ends first answers CGNSSLinkEnded.
  virtual CGNSSStatus Connect(uint32_t /*mode*/) { return CGNSSLinkNotOffered; }
  virtual CGNSSStatus ConnectDIP(uint32_t /*mode*/, const char* /*address*/, uint16_t /*port*/) {
    return CGNSSLinkNotOffered;
  }
  virtual CGNSSStatus Read(uint8_t* /*buffer*/, uint32_t /*size*/, uint32_t* /*count*/) {
    return CGNSSLinkNotOffered;
  }
  virtual CGNSSStatus Write(const void* /*data*/, uint32_t /*length*/, uint32_t* /*count*/) {
    return CGNSSLinkNotOffered;
  }
  virtual CGNSSStatus Send(const void* /*data*/, uint32_t /*length*/) { return CGNSSLinkNotOffered; }
  virtual uint32_t GetLinkState() const { return 0; }
  virtual uint32_t GetPsdSocket() const { return kLinkModeNone; }
  // The number of the link's latest packet connection (each socket opened
  // takes the next, NextLinkNumber); 0 before the first, and always for a
  // link that numbers none.
  virtual uint32_t ConnectionNumber() const { return 0; }

  // The work of the request the Gsm task handles on this link (null: none,
  // and a connect waits for the stop alone): a connect waits under it, so a
  // newer command on the link or the stop ends the connect at once. The Gsm
  // task's alone, set for the length of one mail (cLinkWorkScope).
  void SetWork(const runtime::cWork* work) { m_work.store(work, std::memory_order_release); }
  // SetWork answering the work set before.
  const runtime::cWork* SwapWork(const runtime::cWork* work) {
    return m_work.exchange(work, std::memory_order_acq_rel);
  }
  const runtime::cWork& Work() const;

  // The settings (Gsm task and commands: one thread at a time).
  CGNSSLinkSettings& Settings() { return m_settings; }
  const CGNSSLinkSettings& Settings() const { return m_settings; }
  // The snapshot of the last connection's parameters.
  CGNSSLinkSettings& Snapshot() { return m_snapshot; }
  void TakeSnapshot() { m_snapshot = m_settings; }

  // ---- flags shared by the Gsm task, the transport's tasks and the commands
  std::atomic<uint8_t> sourceTablePending{0};
  std::atomic<uint8_t> disconnecting{0};
  std::atomic<uint8_t> mountPointPending{0};
  std::atomic<uint8_t> dipPending{0};
  std::atomic<uint8_t> redialPending{0};
  std::atomic<uint8_t> raiseAlarms{0};
  std::atomic<uint8_t> userDisconnect{0};
  // The latest connection (ConnectionNumber) and data call (port E's call
  // number) whose end the Gsm task has taken: closed on purpose, or its loss
  // handled. A report of it that comes later is not acted on again.
  std::atomic<uint32_t> endedConnection{0};
  std::atomic<uint32_t> endedCall{0};
  std::atomic<uint8_t> keepRestore{1};
  std::atomic<uint8_t> mountPointRefused{0};
  std::atomic<uint8_t> mountPointInvalid{0};
  std::atomic<uint8_t> sourceTableReceived{0};
  std::atomic<uint8_t> tableReplyPort{'A'};  // 'N': nobody
  // The caster a source-table request was sent to (the Gsm task's alone):
  // a newer request that ends it names it.
  char tableAddress[33] = "0.0.0.0";
  uint16_t tablePort = 0;
  std::atomic<uint8_t> mountReplyPort{'A'};
  std::atomic<uint8_t> requester{'A'};
  // Request times, tick-clock milliseconds (0: none).
  std::atomic<int64_t> tableRequestMs{0};
  std::atomic<int64_t> mountRequestMs{0};
  std::atomic<uint32_t> receiveCount{0};
  std::atomic<uint32_t> sendCount{0};
  std::atomic<int64_t> connectedAtMs{0};

 protected:
  const uint8_t m_letter;
  CGNSSLinkSettings m_settings;
  CGNSSLinkSettings m_snapshot;
  // Read by a close on another thread (a pause of its hang-up): atomic.
  std::atomic<const runtime::cWork*> m_work{nullptr};
};

// Gives a link the work of the request being handled, for the scope's life.
class cLinkWorkScope {
 public:
  cLinkWorkScope(CGNSSConnection& link, const runtime::cWork& work) : m_link(link) { link.SetWork(&work); }
  ~cLinkWorkScope() { m_link.SetWork(nullptr); }
  cLinkWorkScope(const cLinkWorkScope&) = delete;
  cLinkWorkScope& operator=(const cLinkWorkScope&) = delete;

 private:
  CGNSSConnection& m_link;
};

// The leaders of a link's printed connection lines: the Ethernet link's are
// all "ETH : "; the GSM link's packet data prints its own.
struct CGNSSLinkTraceNames {
  const char* ntrip;         // "<ntrip>OpenSocketByIP NTRIP %s/%d  Mode:%s"
  const char* ntripFailed;   // "<ntripFailed>CGNSSStatusOpenFailed" of an NTRIP connect
  const char* disconnect;    // "<disconnect>DISCONNECT"
  const char* dip;           // "<dip>OpenSocketByIP DIP %s/%d" and its "CGNSSStatusOpenFailed"
  const char* socket;        // "<socket>gethostbyname failed", "<socket>port <= 0"
  bool connectFailed;        // also "<socket>connect failed" when a connect fails
  bool writeError;           // "ETH Write data error : %d" when a send fails
};

// The Ethernet link of a network client port.
class CGNSSConnectionETH : public CGNSSConnection {
 public:
  explicit CGNSSConnectionETH(uint8_t letter);
  ~CGNSSConnectionETH() override;

  uint32_t IsPSD() const override { return 1; }
  bool IsEventSet() const override;
  int GetEvent() const override;
  CGNSSStatus LoadSettings() override;
  CGNSSStatus Connect(uint32_t mode) override;
  CGNSSStatus ConnectDIP(uint32_t mode, const char* address, uint16_t port) override;
  // 0 with data (count > 0), 63 nothing now, 64 no socket or buffer, 65 an
  // error or the peer closed.
  CGNSSStatus Read(uint8_t* buffer, uint32_t size, uint32_t* count) override;
  // As Read, from connection `number` only: 63 (nothing now) once another
  // has taken its place.
  CGNSSStatus ReadOf(uint32_t number, uint8_t* buffer, uint32_t size, uint32_t* count);
  CGNSSStatus Write(const void* data, uint32_t length, uint32_t* count) override;
  CGNSSStatus Send(const void* data, uint32_t length) override;
  uint32_t GetLinkState() const override { return m_connected.load(std::memory_order_acquire); }
  uint32_t GetPsdSocket() const override { return m_mode.load(std::memory_order_acquire); }
  uint32_t ConnectionNumber() const override { return m_number.load(std::memory_order_acquire); }
  // The socket the read task waits on (-1 when none) and the number of the
  // connection it is (or was) of, taken together: a loss the read task
  // finds on it is that connection's.
  int WatchedSocket(uint32_t* number) const;

  // The write task's send failed: closes the connection it failed on,
  // unless another has taken its place meanwhile.
  void CloseAfterSendLoss();

  // Told (on the connecting thread) when a connection has been opened: the
  // client transport's read task starts reading. Set before the link is used.
  void SetOnConnected(std::function<void()> onConnected);
  // True while the port's transport is closing (no read task to start).
  void SetClosing(bool closing) { m_closing.store(closing, std::memory_order_release); }

  // Sends an e-mail notice through the mail agent (net/Email.cpp): 0 sent, 8
  // not sent (notices off, not configured, or a CR or LF in an address or
  // the site name), 37 the message file could not be made, 33 the agent
  // failed or did not answer within 5 s (alarm 101). Waits up to 5 s.
  CGNSSStatus SendEmail(const char* text, bool important, const char* attachmentName, const char* attachmentPath);

 protected:
  CGNSSStatus OpenSocketByIP(const char* address, uint16_t port, uint32_t socketType);
  // The day's log line "<prefix>DIP: <text>" of a direct-IP connection.
  void LogDipLine(const char* text, CRepeatedLines::Kind kind) const;
  virtual const char* DipLogPrefix() const { return ""; }
  // A line of this link to the day's log, through the links' repeated-line limit.
  void LogLinkLine(CRepeatedLines::Kind kind, const char* text) const;
  // The peer closed the connection: the Ethernet link's line; the GSM
  // link's packet data has its own.
  virtual void LogPeerClosed() const;
  // The leaders of the printed connection lines.
  virtual const CGNSSLinkTraceNames& TraceNames() const;

 private:
  CGNSSStatus SendLocked(const void* data, uint32_t length);
  CGNSSStatus ReadLocked(uint8_t* buffer, uint32_t size, uint32_t* count);
  void Opened(uint32_t savingMode);

  mutable std::mutex m_socketLock;
  platform::Socket m_socket;
  bool m_udp = false;
  std::atomic<uint8_t> m_connected{0};
  std::atomic<uint32_t> m_mode{kLinkModeNone};
  std::atomic<uint32_t> m_number{0};  // of the latest socket opened; changed under m_socketLock
  uint32_t m_sendLost = 0;  // the connection whose send failed last (under m_socketLock)
  std::atomic<bool> m_closing{false};
  std::function<void()> m_onConnected;
};

// The Ethernet link of a port letter, made on first use and kept for the
// program's life ('A'..'Z'; null for other letters). Not entered in the port
// table: the transport does that while it is installed.
CGNSSConnectionETH* EthernetLinkOf(uint8_t letter);

// The network link in use, for the supervision's periodic mail 59: the first
// of the links of E, P and Q with a source table or mount point request
// pending gives its letter; the result is then `modemOn` for E, and 1 for
// P and Q, whose Ethernet links need no modem. With none pending: 'E', and
// `modemOn` when E has a link, else 0.
uint32_t FindActiveGsmConnection(uint32_t modemOn, uint8_t* letter);
