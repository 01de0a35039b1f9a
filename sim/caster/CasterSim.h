// A test NTRIP caster, written from the NTRIP 1.0 protocol on plain POSIX
// sockets, listening on 127.0.0.1 only.
//
// "GET / HTTP/1.0" gets the source table ("SOURCETABLE 200 OK", headers, the
// table, "ENDSOURCETABLE") and the connection is closed. "GET /<mount>" with
// the right Basic authorisation gets "ICY 200 OK" and then the bytes of the
// data file, paced and repeated; a wrong login gets "HTTP/1.0 401
// Unauthorized"; an unknown mount point gets the source table. "SOURCE
// <password> /<mount>" (or without the "/") gets "ICY 200 OK" and every byte
// uploaded afterwards is recorded, or "ERROR - Bad Password". Without a data
// file, the mount point's clients get what the NTRIP server uploads from the
// moment they logged in, as a caster relays it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

enum class CasterFault : uint8_t {
  kNone,
  kSilent,      // accepts and reads, never answers
  kCutTable,    // closes in the middle of the source table
  kSplitTable,  // the source table in many small writes
  kTrickle,     // the data one byte at a time, slowly
  kCloseAfterOk,  // a mount point's client gets "ICY 200 OK", then the close
  kSilentTable,  // a source-table request is read and never answered (the mount point is)
};

struct CasterOptions {
  std::string mount = "MP1";
  std::string login = "user";
  std::string password = "pass";
  std::string dataFile;  // served to clients of the mount point (empty: the upload)
  size_t paceBytes = 1000;
  int paceMs = 50;  // 0: full speed
  CasterFault fault = CasterFault::kNone;
  bool keepOpenAfterTable = false;  // the table's connection stays open
  // Further stream lines, so that the table's body holds at least this many
  // bytes (a caster with many mount points); 0: none.
  size_t tableBytes = 0;
};

class CasterSim {
 public:
  explicit CasterSim(CasterOptions options);
  ~CasterSim();
  CasterSim(const CasterSim&) = delete;
  CasterSim& operator=(const CasterSim&) = delete;

  // Listens on 127.0.0.1:port (0 picks a free one): false on failure.
  bool Start(uint16_t port);
  void Stop();
  uint16_t Port() const { return m_port; }

  // The source table's body lines (what follows the headers).
  std::string TableBody() const;
  // Every request head received (up to the empty line), in order.
  std::vector<std::string> Requests() const;
  // The bytes an NTRIP server uploaded after its login.
  std::string Uploaded() const;
  // Clients that got the mount point's data.
  uint32_t DataClients() const { return m_dataClients.load(); }
  // Waits until at least `count` clients got the data: false after the time-out.
  bool WaitDataClients(uint32_t count, std::chrono::milliseconds timeout) const;
  // Connections accepted.
  uint32_t Connections() const { return m_connections.load(); }
  // Changes the misbehaviour for the connections that come next.
  void SetFault(CasterFault fault) { m_fault.store(fault); }
  // Data clients whose connection the client side closed.
  uint32_t DataClientsGone() const { return m_dataClientsGone.load(); }
  // NTRIP servers whose login was answered "ICY 200 OK", counted once the
  // answer is sent (it waits on the server's side then).
  uint32_t SourcesAnswered() const { return m_sourcesAnswered.load(); }

 private:
  void AcceptLoop();
  void Serve(int fd);
  void SendTable(int fd);
  void SendData(int fd);
  void RecordUpload(int fd, const std::string& already);
  void RelayUpload(int fd);
  bool Stopping() const { return m_stop.load(); }

  CasterOptions m_options;
  std::string m_data;
  int m_listener = -1;
  int m_stopPipe[2] = {-1, -1};
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<uint32_t> m_dataClients{0};
  std::atomic<uint32_t> m_connections{0};
  std::atomic<CasterFault> m_fault{CasterFault::kNone};
  std::atomic<uint32_t> m_dataClientsGone{0};
  std::atomic<uint32_t> m_sourcesAnswered{0};
  std::thread m_acceptThread;
  mutable std::mutex m_lock;
  std::condition_variable m_uploadArrived;
  mutable std::condition_variable m_dataClientCame;
  std::vector<std::thread> m_clients;
  std::vector<int> m_clientFds;
  std::vector<std::string> m_requests;
  std::string m_uploaded;
};

// Base64 decoding (RFC 4648): false on a character outside the alphabet.
bool CasterBase64Decode(const std::string& text, std::string* out);

}  // namespace sim
