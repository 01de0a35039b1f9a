// The Ethernet TCP server of port I (port type 10).
//
// A remote client connects, is greeted and then uses the port as it would a
// serial port. One client at a time: a second one is refused unless the first
// has been silent for 300 s, when it replaces it. The TCP mode decides who
// gets in: 0 nobody, 1 clients that log in with "$PQRVS,TCP,UID,<login>,
// <password>", 2 everybody.
//
// The login gate is the server's own and is kept per connection (the
// logged-in flag of port I). The daisy-chain state of the stream
// (CGNSSStream::DecodeEnabled) has nothing to do with it: the secure mode's
// "login required" hold and the TCP command's "end of the hold" map onto this
// flag, never onto the chain, so that DSY OFF cannot unlock the port. Until
// the client is logged in:
//  - of its bytes only whole lines that begin "$PQRVS,TCP,UID" reach the
//    interpreter (the stream's command operation, past its mirrors); every
//    other byte is dropped here, so it reaches no other port either (no SPY,
//    copy or relay of port I);
//  - of the writes to port I only the answers to those lines (writes made on
//    the read task while it hands such a line over) go to the client.
//
// Tasks: the read task waits in poll() on the listening socket, the client's
// socket and a wake event (never on a timer); it accepts, reads, and flushes
// what the client could not take at once. The write task takes the write
// mailbox's mails: data, and the control requests that change the mode, the
// port or the Ethernet state. Sockets are non-blocking: a slow client never
// blocks the write task; what it has not taken waits in a bounded send buffer
// (64 KiB), and a client whose buffer would overflow is closed with a log
// line rather than fed half a sentence.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "IO/src/PortTable.h"
#include "IO/src/StreamIO.h"
#include "net/LoginGate.h"
#include "platform/Socket.h"

class cMailBox;
class cTask_input;
class cTask_output;

// The write mailbox of port I: an id outside the registered table.
inline constexpr uint32_t kServerWriteMailBoxId = 60;

// Settings of port I's transport.
struct CGNSSServerPortConfig : CGNSSPortConfig {
  CGNSSServerPortConfig() { portType = kPortTypeTcpServer; }

  uint16_t tcpPort = 8888;                            // TCP_settings port
  uint32_t tcpMode = 2;                               // TCP_settings mode
  uint32_t bindAddress = platform::kLoopbackAddress;  // where entry 0 listens
  uint8_t ethernetOn = 1;                             // ethernet_component power "ON"
  CGNSSMailBoxSettings writeMailBox{kServerWriteMailBoxId, 2048, 64, 1};
  CGNSSTaskSettings readTask{44, "Eth InServer", 180.0, 0, 80000};
  CGNSSTaskSettings writeTask{45, "Eth OutServer", 175.0, 0, 30000};
};

// Port I's settings from the configuration: the TCP port and mode, the
// Ethernet power, and the address to listen on: 127.0.0.1, or the interface's
// fixed address when the Ethernet settings name one (address mode 0, fixed
// address neither 0.0.0.0 nor 255.255.255.255).
CGNSSServerPortConfig ServerSettingsFromConfig();

// Control codes of PostControl (payload: a uint32_t for 3 and 4, a
// CGNSSLatencyRequest for 254).
inline constexpr uint32_t CGNSSServerControlEthernetOff = 1;
inline constexpr uint32_t CGNSSServerControlConnectionLost = 2;
inline constexpr uint32_t CGNSSServerControlMode = 3;
inline constexpr uint32_t CGNSSServerControlPort = 4;
inline constexpr uint32_t CGNSSServerControlLatency = 254;

// TCP modes.
inline constexpr uint32_t kTcpModeDisabled = 0;
inline constexpr uint32_t kTcpModeSecure = 1;
inline constexpr uint32_t kTcpModeOpen = 2;

// The greeting a new client gets in `mode`, for the receiver's model name
// and serial number: "\r\nWelcome!\r\nYou are connected to the Corvane ...".
// Its length (cut to size - 1).
size_t BuildServerGreeting(uint32_t mode, char* out, size_t size);

class CGNSSStreamIOServer : public CGNSSStreamIO {
 public:
  static constexpr size_t kSendBufferSize = 65536;
  static constexpr int64_t kReplaceSilentMs = 300000;
  static constexpr int64_t kRefusalLogPeriodMs = 60000;
  static constexpr int kBacklog = 5;

  CGNSSStreamIOServer();
  ~CGNSSStreamIOServer() override;

  // A CGNSSServerPortConfig, or any port record of type 10 (then the
  // settings come from the configuration): 0, or 37.
  CGNSSStatus Install(const CGNSSPortConfig& settings) override;
  CGNSSStatus Close() override;
  uint32_t Read(uint8_t* buffer, uint32_t maximum, uint32_t flags) override;
  // Queues the bytes for the client, as several mails when longer than one.
  // Returns the count taken (also when the login gate drops them), 0 when
  // the mailbox refused them.
  int32_t Write(const void* data, uint32_t length, int32_t a, int32_t b) override;
  int32_t PostControl(uint32_t code, const void* payload) override;
  bool IsOpen() const override { return m_open.load(std::memory_order_acquire); }
  uint32_t ReadThread() override;
  uint32_t WriteThread() override;
  cTask* GetTask() const override;
  // Ethernet on again: listens when it does not.
  void Wake() override;

  // ---- login (port I's logged-in flag, per connection) ---------------------
  bool HasClient() const;
  bool ClientLoggedIn() const;
  // Logs the current client in (a correct UID); false without client.
  bool LogInClient();
  uint32_t TcpMode() const { return m_mode.load(std::memory_order_acquire); }

  // ---- state for queries and tests ------------------------------------------
  // The port entry 0 listens on (0 while it does not listen).
  uint16_t ListeningPort() const { return m_listeningPort.load(std::memory_order_acquire); }
  // The address entry 0 is bound to; 255.255.255.255 while it does not listen.
  uint32_t CurrentAddress() const { return m_currentAddress.load(std::memory_order_acquire); }
  uint32_t RefusedCount() const { return m_refused.load(std::memory_order_relaxed); }

 private:
  struct Client;

  // Read task.
  void OpenListener();
  void CloseListener();
  void AcceptPending();
  void OnStreamConnect(platform::Socket socket, uint32_t address, uint16_t port);
  void ReceiveFromClient();
  void Deliver(const uint8_t* data, size_t length, uint32_t connection);
  void GateBytes(const uint8_t* data, size_t length, uint32_t connection);
  void HandLoginLine(const char* line);
  void FlushClient();
  void CloseClient(const char* why);
  void LogRefusal(uint32_t address, uint16_t port, const char* error);
  void LogConnection(const char* what, uint32_t address);

  // Write task.
  void SendToClient(const uint8_t* data, size_t length, uint32_t connection, bool answer);
  void ApplyMode(uint32_t mode);
  void ApplyPort(uint32_t port);

  void DeleteTasksAndMailBox();
  void WakeReadTask() { m_wake.Signal(); }

  CGNSSServerPortConfig m_settings;  // set at install; its address is the read task's afterwards

  std::mutex m_writeLock;  // the write mailbox's pointer, and one write's mails together
  std::unique_ptr<cMailBox> m_writeMailBox;
  std::unique_ptr<cTask_input> m_readTask;
  std::unique_ptr<cTask_output> m_writeTask;

  platform::WakeEvent m_wake;
  platform::Socket m_listener;  // read task only

  mutable std::mutex m_clientLock;  // the client record
  std::unique_ptr<Client> m_client;
  uint32_t m_nextConnection = 1;  // read task only

  CGNSSLoginGate m_gate;  // the bytes before login (read task only)

  // Bytes handed to the stream, read back through Read (read task only).
  const uint8_t* m_deliver = nullptr;
  size_t m_deliverLength = 0;
  uint32_t m_deliverConnection = 0;  // the connection whose line is being answered

  // Refusal log: the first line, then a count at most once a minute.
  int64_t m_lastRefusalLogMs = 0;
  uint32_t m_refusalsUnlogged = 0;
  std::atomic<uint32_t> m_refused{0};

  std::atomic<uint32_t> m_mode{kTcpModeOpen};
  std::atomic<uint16_t> m_wantedPort{8888};
  std::atomic<uint16_t> m_listeningPort{0};
  std::atomic<uint32_t> m_currentAddress{0xFFFFFFFF};
  std::atomic<bool> m_open{false};
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_ethernetOff{false};  // the closing flag: nothing listens
  std::atomic<bool> m_closeClient{false};  // asked by the write task
  std::atomic<bool> m_listenRetry{true};   // try to listen (again)
  bool m_addressFromConfig = false;        // the listening address follows the Ethernet settings
  uint16_t m_boundPort = 0;                // the port asked for when the listener was made (read task)
};

// Makes port type 10 open the TCP server.
void RegisterServerTransport();
