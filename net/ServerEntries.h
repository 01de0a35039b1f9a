// Entries 1 to 9 of port I's server (net/ServerEntries.cpp): extra
// listening sockets (role 1) and outgoing connections (role 2), stream or
// datagram, set by control mail 5. Their sockets, settings and state are
// this class's, under its lock; what they receive goes to the server's
// stream, in open mode only, and their refusals to the server's log.
//
// Threads: the write task stores an entry's new settings (ApplyEntry) and
// sends to the entries; the read task brings the running entries in line
// with the settings (it closes their sockets), accepts, and reads; the
// event task (or, without one, the read task) opens the outgoing
// connections, and closes one it made for an entry changed meanwhile. No
// socket call that may wait runs under m_entryLock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "net/ServerIO.h"
#include "platform/Socket.h"

class CGNSSServerEntries {
 public:
  explicit CGNSSServerEntries(CGNSSStreamIOServer& server);

  // Where a descriptor of the read task's wait belongs.
  struct EntryWait {
    uint8_t entry;
    int16_t client;  // -1: the entry's own socket
  };

  // Install: the entries' settings, each to be opened anew.
  void Configure(const CGNSSServerEntrySettings (&settings)[kServerEntries]);
  // Write task: an entry's new settings (control mail 5).
  void ApplyEntry(const CGNSSServerEntrySettings& settings);

  // Read task.
  void ReconcileEntries();
  bool EntriesOutOfLine() const;
  size_t AddEntryWaits(platform::SocketWait* waits, size_t count, EntryWait* map);
  void HandleEntryWait(const EntryWait& at, int fd);
  void CloseAll();

  // Event task (or read task): opens the outgoing connection of a client
  // entry that waits for one: 0, 6 when the entry is not waiting, 37 when
  // it fails.
  CGNSSStatus ConnectEntry(uint32_t index);
  bool WaitsToConnect(uint32_t index) const;

  // Writes (write task).
  uint32_t ReachableEntries(uint32_t mask) const;
  void SendToEntries(uint32_t mask, const uint8_t* data, size_t length);
  bool SendToEntryConnection(uint32_t connection, const uint8_t* data, size_t length);
  // A connection of entries 1 to 9 that is still there.
  bool EntryConnectionOpen(uint32_t connection) const;

  CGNSSStreamIOServer::EntryState Entry(uint32_t index) const;

 private:
  struct EntryRun {
    struct Client {
      platform::Socket socket;
      uint32_t connection = 0;
      uint32_t address = 0;
      uint16_t port = 0;
      int64_t connectedMs = 0;
      bool broken = false;  // a send failed: the read task closes it
    };
    CGNSSServerEntrySettings config;  // what the write task last applied
    bool changed = false;
    uint8_t runningRole = kEntryOff;
    uint8_t state = 0;  // role 2: 1 waiting, 2 connecting, 3 connected
    bool udp = false;
    bool broken = false;  // role 2: the connection failed a send
    platform::Socket socket;  // role 1: listening or datagram socket; role 2: the connection
    uint32_t connection = 0;  // the datagram socket's or the outgoing connection's id
    uint16_t localPort = 0;
    uint32_t remoteAddress = 0;  // role 2: the peer; role 1 datagram: where it sends
    uint16_t remotePort = 0;
    uint32_t senderAddress = 0;  // role 1 datagram: the sender of the last datagram taken
    uint16_t senderPort = 0;
    int64_t connectedMs = 0;
    uint64_t received = 0;  // bytes read from its sockets, whatever became of them
    uint64_t refused = 0;   // of them, those refused for the TCP mode
    std::vector<Client> clients;  // role 1 stream: newest first
  };

  CGNSSStatus OpenEntry(uint32_t index);
  void CloseEntry(EntryRun& entry);
  void ReceiveOnEntry(uint32_t index, int16_t client, int fd);
  void AcceptOnEntry(uint32_t index, int fd);
  static void LogEntry(const char* what, const char* role, uint32_t index, uint16_t port, uint32_t address);
  static void LogEntryFailure(const char* role, uint16_t port, uint32_t address, const char* error);

  CGNSSStreamIOServer& m_server;
  mutable std::mutex m_entryLock;  // the entries
  std::vector<std::unique_ptr<EntryRun>> m_entries;
};
