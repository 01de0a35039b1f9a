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
// A failed login leaves the connection open and gets its answer ("$PQRVR,ACK",
// then "$PQRVR,TCP,FAIL") only after a delay that doubles with the failed
// logins in a row on the port, from whatever addresses (1 s up to 30 s, kept
// across connections, forgotten at a right login or after an hour without
// one); nothing more of the client, nor of a new connection from any
// address, is read meanwhile. Guessing from many addresses is thus slowed as
// guessing from one: a few answers in the first half minute, then one every
// 30 s, while a right login is read at the latest 30 s after the last
// failure. The delay is a time the read task's wait ends at, never a sleep:
// other sockets are served meanwhile.
//
// The day's log gets port I's lines through a limit (the refusals, the
// connections, a client closed for its full send buffer, an answer the
// client did not take): of each kind the first in full, then a count at
// most once a minute, so that a client that connects without end costs the
// log a few lines a minute.
//
// Tasks: the read task waits in poll() on the listening socket, the client's
// socket and a wake event (never on a timer); it accepts, reads, and flushes
// what the client could not take at once. What a logged-in client sent is
// handed to the stream one line a round of the wait, and the client's
// socket is read again only once all of it went: between two lines the read
// task accepts (and refuses) newcomers, sees the client hang up, and ends
// when asked, so that a long backlog holds up nobody else. A client that has
// gone (reset, closed, replaced) loses what it left unread, and a listing
// running for it ends (AnswerGone); one that only stopped sending is closed
// once the answers to what it sent have left, or at once when a newcomer
// connects meanwhile: its end of input is looked for between two lines and
// during an answer that runs, also while lines it sent are still to go. The write task takes the write mailbox's mails: data,
// and the control requests that change the port or the Ethernet state, or
// report a new mode. A new mode is in force when its control is posted (the
// command's ACK): the client there then is logged in, logged out or closed
// at once, and a client accepted after meets the new mode, whenever the
// write task takes the mail. Sockets are non-blocking: a slow client never
// blocks the write task; what it has not taken waits in a bounded send
// buffer (64 KiB), and a client whose buffer would overflow is closed with a
// log line rather than fed half a sentence.
//
// Where each part lives:
//  - net/ServerIO.cpp: install and close, the listener and its port, the
//    mode, the read task's round and the write task;
//  - net/ServerSession.cpp (CGNSSServerSession in net/ServerSession.h):
//    the client of entry 0, from its acceptance or refusal to its end: its
//    bytes, its backlog of lines, its answers and its send buffer, all in
//    one session made afresh for each connection;
//  - net/LoginGate.h: the filter of the bytes before a login, and the delay
//    after failed ones (CGNSSLoginThrottle);
//  - net/ServerLog.h: port I's lines in the day's log and their limit;
//  - net/ServerEntries.h: entries 1 to 9 (CGNSSServerEntries).
//
// Threads and locks:
//  - the read task (ReadThread) opens and closes the listener, accepts,
//    closes the client and the entries' sockets, and reads them all; it
//    alone owns m_listener, m_boundPort, the bind failure logged,
//    m_throttle, the line being handed over (m_deliver...), the framing
//    kept aside per connection (m_framedConnection, m_keptInputs) and the
//    connection of the peer's identification (m_peerConnection), and it
//    alone makes and ends the session (m_client) while it runs, so it reads
//    that pointer without m_clientLock; the session's hold, backlog and gate are its
//    alone too. Commands run on it, so an answer is a write made on it while
//    it hands a line over (t_delivering);
//  - the write task (WriteThread) takes the write mailbox's mails: sends to
//    the client and the entries, applies a new port or entry, reports a
//    mode; it never waits on a socket, and opens or closes none;
//  - the event task (EventThread, model 2) opens the outgoing connections
//    of the client entries (without it, the read task does), and closes a
//    connection it made for an entry changed meanwhile;
//  - any task: Write, PostControl (SetMode), the queries; Close closes
//    what is left once the tasks have ended.
//  m_clientLock guards m_client for the other tasks and the session's
//  shared fields, and orders the stores of m_mode with them; m_writeLock
//  the write mailbox's pointer and one write's mails together;
//  m_eventTaskLock the event task's pointer; m_entries and m_log have their
//  own locks. No socket call that may wait runs under a lock. The atomics
//  carry what other tasks ask of the read task (m_wantedPort,
//  m_ethernetOff, m_ethernetOffs, m_listenRetry) and what queries read
//  (m_listeningPort, m_currentAddress, m_open, m_stopping, m_mode,
//  m_listenTries).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IO/src/PortTable.h"
#include "IO/src/StreamFramer.h"
#include "IO/src/StreamIO.h"
#include "net/LoginGate.h"
#include "net/ServerLog.h"
#include "platform/Socket.h"

class cMailBox;
class CGNSSServerEntries;
class CGNSSServerSession;
class cTask_input;
class cTask_output;
class cTask_server;

// The write mailbox of port I: an id outside the registered table.
inline constexpr uint32_t kServerWriteMailBoxId = 60;

// The listening slots of the server: entry 0 is port I's own listener; the
// entries 1 to 9 are set by control mail 5.
inline constexpr uint32_t kServerEntries = 10;

// Entry roles.
inline constexpr uint8_t kEntryOff = 0;
inline constexpr uint8_t kEntryServer = 1;  // listens on its own port
inline constexpr uint8_t kEntryClient = 2;  // connects to a remote address and port

// The settings of one entry, the payload of control mail 5 (38 bytes).
struct CGNSSServerEntrySettings {
  uint8_t index = 0;  // 1..9
  uint8_t role = kEntryOff;
  uint16_t port = 0;
  char address[33] = "0.0.0.0";  // role 2: a dotted address or a host name
  uint8_t udp = 0;                // non-zero: a datagram socket
};
static_assert(sizeof(CGNSSServerEntrySettings) == 38);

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
  // The event task connects the client entries; receivers of model code 2 have one.
  CGNSSTaskSettings eventTask{0, "Eth CoServer", 170.0, 0, 30000};
  uint8_t withEventTask = 0;
  CGNSSServerEntrySettings entries[kServerEntries];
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
inline constexpr uint32_t CGNSSServerControlEntry = 5;  // a CGNSSServerEntrySettings
inline constexpr uint32_t CGNSSServerControlLatency = 254;

// A write to port I whose fourth argument is this tag carries its destination
// mask in the third: bit 0 entry 0 (the logged-in client), bits 1 to 9 the
// entries 1 to 9. Any other write, and one whose mask is 0 (the mirror
// copies of the port taps), goes to entry 0.
inline constexpr int32_t kServerMaskedWriteTag = 20;
inline constexpr uint32_t kServerAllEntries = (1U << kServerEntries) - 1;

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
  static constexpr size_t kReceiveChunkSize = 4096;
  static constexpr int64_t kReplaceSilentMs = 300000;
  static constexpr int64_t kRefusalLogPeriodMs = CGNSSServerLog::kPeriodMs;
  // A failed login is answered after a delay that doubles with the failed
  // logins in a row on the port (kept across connections and addresses,
  // forgotten at a right login), from 1 s up to 30 s; until then nothing
  // more of a client that has not logged in is read.
  static constexpr int64_t kLoginDelayFirstMs = CGNSSLoginThrottle::kDelayFirstMs;
  static constexpr int64_t kLoginDelayMaxMs = CGNSSLoginThrottle::kDelayMaxMs;
  static constexpr int64_t kLoginForgetMs = CGNSSLoginThrottle::kForgetMs;
  // Connections logged in full: CGNSSServerLog.
  static constexpr uint32_t kConnectionsInFull = CGNSSServerLog::kConnectionsInFull;
  static constexpr int64_t kConnectionRefillMs = CGNSSServerLog::kConnectionRefillMs;
  static constexpr size_t kCountedAddresses = CGNSSServerLog::kCountedAddresses;
  static constexpr int kBacklog = 5;
  // A listening entry whose set-up failed is tried again after this long.
  static constexpr int kEntryRetryMs = 3000;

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
  uint32_t EventThread() override;
  cTask* GetTask() const override;
  // On the read task while it hands a line over: the connection that sent
  // it has gone (reset, closed, replaced) or the server is closing.
  bool AnswerGone() const override;
  // Through the limit of port I's lines.
  void LogAnswerLoss(const char* text) override;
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
  // The address entry 0 is bound to; kNoAddress while it does not listen.
  static constexpr uint32_t kNoAddress = 0xFFFFFFFF;
  uint32_t CurrentAddress() const { return m_currentAddress.load(std::memory_order_acquire); }
  uint32_t RefusedCount() const { return m_log.Refused(); }
  // The tries to listen on entry 0 so far (one a Wake, a new port, a start).
  uint64_t ListenTries() const { return m_listenTries.load(std::memory_order_acquire); }

  // ---- entries 1 to 9 ------------------------------------------------------
  // Event bits of the event task: 0 end, 1 connect the first waiting client
  // entry, 2 connect every waiting one (the supervision's 10 s step).
  static constexpr uint32_t kEventEnd = 0;
  static constexpr uint32_t kEventConnectFirst = 1;
  static constexpr uint32_t kEventConnectAll = 2;
  // Signals the event task; false without one.
  bool SignalEventTask(uint32_t bit);
  // Opens the outgoing connection of a client entry that waits for one: 0,
  // 6 when the entry is not waiting, 37 when it fails.
  CGNSSStatus ConnectEntry(uint32_t index);
  struct EntryState {
    uint8_t runningRole = 0;
    uint8_t connectionState = 0;  // role 2: 1 waiting, 2 connecting, 3 connected
    uint8_t clients = 0;
    uint16_t localPort = 0;    // the port its socket is bound to
    uint32_t sendAddress = 0;  // where a datagram entry sends
    uint16_t sendPort = 0;
    uint64_t received = 0;  // bytes read from its connections so far
    uint64_t refused = 0;   // of them, those refused for the TCP mode (not open)
  };
  EntryState Entry(uint32_t index) const;

 protected:
  // The web variant (port type 11): no greeting, no log line for a
  // connection of entry 0, and a disabled mode refuses nobody.
  explicit CGNSSStreamIOServer(bool web) : CGNSSStreamIOServer() { m_web = web; }
  // Sends to the current client (write task): `answer` passes the login gate.
  void SendToClient(const uint8_t* data, size_t length, uint32_t connection, bool answer);
  cMailBox* WriteMailBox() const;
  bool m_web = false;

 private:
  friend class CGNSSServerEntries;  // delivers what the entries receive, logs their refusals

  // Read task.
  void OpenListener();
  void CloseListener();
  void AcceptPending();
  // A connection waits on the listener (read task, a look).
  bool NewcomerWaiting() const;
  void OnStreamConnect(platform::Socket socket, uint32_t address, uint16_t port);
  void ReceiveFromClient();
  // The client stopped sending: closed once its answers have left.
  void EndClientInput();
  // The next line of the session's backlog to the stream (read task, one a round).
  void DeliverNextLine();
  // Hands bytes of `connection` to the stream (read task), framed on their
  // own: see SwitchFraming.
  void Deliver(const uint8_t* data, size_t length, uint32_t connection);
  // The stream's framer goes on with `connection`'s bytes: what it holds of
  // the connection framed last is kept aside for that connection's next
  // bytes while the connection is open (dropped once it is gone), and what
  // was kept aside for `connection` comes back; a new connection starts
  // afresh (read task).
  void SwitchFraming(CGNSSStream& stream, uint32_t connection);
  // Whether `connection` is entry 0's client or an entry's open connection
  // (read task).
  bool ConnectionOpen(uint32_t connection) const;
  // The identification of the peer at the other end (what it announced
  // with "$PQRVR,RID,...") belongs to the connection it came on: once that
  // connection is gone the stream forgets it, so the next client starts
  // without it (read task).
  void ForgetGonePeer();
  // The session's bytes before its login, through its gate.
  void GateBytes(const uint8_t* data, size_t length);
  // Hands a login line to the interpreter; its answer is held when the
  // login fails. True when the client is logged in now.
  bool HandLoginLine(const char* line);
  // A failed login of the current client: its answer waits, and so does
  // everything the client sends after it, and every other client that has
  // not logged in.
  void HoldAfterFailedLogin();
  // The held answer out once it is due, and the bytes read after its line
  // fed on (read task).
  void ReleaseHeld();
  // The session holds after a failed login (read task).
  bool Holding() const;
  void PostAnswer(uint32_t connection, const void* data, size_t length);
  void FlushClient();
  void CloseClient(const char* why);

  // A new TCP mode, in force from here (PostControl, on the commanding
  // task): the client there now is logged out (1), logged in (2) or closed
  // by the read task (0); a client accepted after meets the new mode. Never
  // a later client: one that connected after the command and logged in
  // stays logged in.
  void SetMode(uint32_t mode);

  // Write task.
  // The mode control's lines; the mode was set when it was posted.
  void ReportMode(uint32_t mode);
  void ApplyPort(uint32_t port);

  void DeleteTasksAndMailBox();
  cTask* EventTaskOf() const;
  void WakeReadTask() { m_wake.Signal(); }

  CGNSSServerPortConfig m_settings;  // set at install; its address is the read task's afterwards

  mutable std::mutex m_writeLock;  // the write mailbox's pointer, and one write's mails together
  std::unique_ptr<cMailBox> m_writeMailBox;
  std::unique_ptr<cTask_input> m_readTask;
  std::unique_ptr<cTask_output> m_writeTask;
  std::unique_ptr<cTask_server> m_eventTask;
  mutable std::mutex m_eventTaskLock;  // the event task's pointer, for signals from other tasks
  std::atomic<uint32_t> m_bindAddress{platform::kLoopbackAddress};  // where entry 0 listens (or will)

  std::unique_ptr<CGNSSServerEntries> m_entries;  // entries 1 to 9 (their own lock)

  platform::WakeEvent m_wake;
  platform::Socket m_listener;  // read task only

  // The session of entry 0's client, made afresh for each connection. While
  // the read task runs it alone makes and ends it (assigns m_client), so it
  // reads the pointer without the lock; every other task takes m_clientLock,
  // which guards the pointer and the session's shared fields. Close ends
  // the one left once the read task has ended.
  mutable std::mutex m_clientLock;
  std::unique_ptr<CGNSSServerSession> m_client;
  std::atomic<uint32_t> m_nextConnection{1};  // connection ids (never 0)
  uint32_t NewConnection();

  CGNSSLoginThrottle m_throttle;  // failed logins in a row on the port (read task only)

  // Bytes handed to the stream, read back through Read (read task only):
  // a line of the session's backlog, its bytes after a held login, or what
  // an entry received.
  const uint8_t* m_deliver = nullptr;
  size_t m_deliverLength = 0;
  uint32_t m_deliverConnection = 0;  // the connection whose line is being answered
  // The connection whose bytes the stream's framer holds (read task; 0:
  // none yet).
  uint32_t m_framedConnection = 0;
  // The framing of other connections' bytes, kept aside while their
  // connections are open (read task only). A slot whose connection is 0 is
  // free and fresh; slots are reused, so switching makes no allocation once
  // each open connection has had one.
  struct KeptInput {
    uint32_t connection = 0;
    std::unique_ptr<CGNSSFramerInput> input;
  };
  std::vector<KeptInput> m_keptInputs;
  // The connection whose peer identified itself on the stream (read task;
  // 0: none).
  uint32_t m_peerConnection = 0;

  // The bind failure last logged (the same one is logged once).
  int m_bindErrorLogged = 0;
  uint16_t m_bindPortLogged = 0;
  uint32_t m_bindAddressLogged = 0;

  std::atomic<uint32_t> m_mode{kTcpModeOpen};  // stored under m_clientLock
  std::atomic<uint64_t> m_modesSet{0};          // SetMode's count (Install reads the configuration's mode)
  std::atomic<uint16_t> m_wantedPort{8888};
  std::atomic<uint16_t> m_listeningPort{0};
  std::atomic<uint32_t> m_currentAddress{0xFFFFFFFF};
  std::atomic<bool> m_open{false};
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_ethernetOff{false};  // the closing flag: nothing listens
  std::atomic<uint64_t> m_ethernetOffs{0};  // the offs asked for
  uint64_t m_ethernetOffsSeen = 0;          // read task: the offs it has acted on
  std::atomic<bool> m_listenRetry{true};   // try to listen (again)
  std::atomic<uint64_t> m_listenTries{0};  // OpenListener's count, once it is done
  bool m_addressFromConfig = false;        // the listening address follows the Ethernet settings
  uint16_t m_boundPort = 0;                // the port asked for when the listener was made (read task)

  // Port I's lines in the day's log, through their limit (any task; its own lock).
  CGNSSServerLog m_log{m_listeningPort, m_web};
};

// Makes port type 10 open the TCP server.
void RegisterServerTransport();
