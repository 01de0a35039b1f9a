/*
 * Runs a loopback NTRIP caster for tests. Start binds a listener and starts an accept thread,
 * which starts one thread per connection to serve it. Serve reads the request head, records it and
 * answers, according to the current fault, with the source table, the mount point's data, or a
 * recording of an upload. Bytes from a SOURCE login collect in m_uploaded under m_lock and wake
 * m_uploadArrived, which relaying data clients wait on when no data file was given. Stop sets the
 * stop flag, wakes the accept poll through a pipe, shuts down open client sockets and joins every
 * thread; the destructor calls it.
 */
#include "sim/caster/CasterSim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

// send may write fewer bytes than asked, so the loop continues until all are out. MSG_NOSIGNAL
// makes a closed peer give an error instead of SIGPIPE, EINTR retries, and a result of 0 or
// another error returns false.
bool SendBytes(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool SendText(int fd, const std::string& text) { return SendBytes(fd, text.data(), text.size()); }

void Pause(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Strips trailing spaces, CR and LF, and leading spaces only.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
  size_t start = 0;
  while (start < s.size() && s[start] == ' ') ++start;
  return s.substr(start);
}

}  // namespace

// Each character adds 6 bits, and a byte is emitted whenever 8 or more are held; four characters
// give 24 bits and three bytes. Leftover bits under 8 are dropped, decoding stops at the first
// '=', and empty text gives empty output and true.
bool CasterBase64Decode(const std::string& text, std::string* out) {
  out->clear();
  uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    if (c >= '0' && c <= '9') v = c - '0' + 52;
    if (c == '+') v = 62;
    if (c == '/') v = 63;
    if (c == '=') break;
    if (v < 0) return false;
    // held never exceeds 13 after this step, so the bits shifted out of the 32-bit value have
    // already been emitted.
    bits = (bits << 6) | static_cast<uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out->push_back(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  return true;
}

// m_fault is declared after m_options, so it reads the moved-in options. A data file that yields
// no bytes leaves m_data empty, and data clients then get the relayed upload.
CasterSim::CasterSim(CasterOptions options) : m_options(std::move(options)), m_fault(m_options.fault) {
  if (!m_options.dataFile.empty()) {
    std::ifstream in(m_options.dataFile, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    m_data = all.str();
  }
}

CasterSim::~CasterSim() { Stop(); }

bool CasterSim::Start(uint16_t port) {
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listener < 0) return false;
  const int on = 1;
  ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The pipe is made only after bind and listen succeed. On any failure the listener is closed and
  // m_listener reset, so Stop returns at once.
  if (::bind(m_listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(m_listener, 16) != 0 ||
      ::pipe2(m_stopPipe, O_CLOEXEC) != 0) {
    ::close(m_listener);
    m_listener = -1;
    return false;
  }
  // With port 0 the system picks the port, and getsockname reads back the one actually bound.
  socklen_t length = sizeof sa;
  ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&sa), &length);
  m_port = ntohs(sa.sin_port);
  // The accept thread starts last, after the listener and the stop pipe exist.
  m_acceptThread = std::thread([this] { AcceptLoop(); });
  return true;
}

void CasterSim::Stop() {
  // Stop does nothing before a successful Start or after an earlier Stop, since m_listener is -1
  // then.
  if (m_listener < 0) return;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The flag is set under m_lock so that a RelayUpload waiter, which checks Stopping while
    // holding the lock, cannot miss the notify that follows.
    m_stop.store(true);
  }
  m_uploadArrived.notify_all();
  const char b = 1;
  // One byte makes the pipe readable and wakes the accept thread's poll; the write's result is
  // ignored.
  if (::write(m_stopPipe[1], &b, 1) < 0) {
  }
  // The accept thread is joined first, so no client thread can be added after the swap below.
  if (m_acceptThread.joinable()) m_acceptThread.join();
  std::vector<std::thread> clients;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // shutdown unblocks the recv and send calls in the client threads; each descriptor is still
    // closed by its own Serve.
    for (int fd : m_clientFds) ::shutdown(fd, SHUT_RDWR);
    clients.swap(m_clients);
  }
  // Joined outside the lock because each Serve takes m_lock before it returns.
  for (auto& t : clients) t.join();
  ::close(m_listener);
  ::close(m_stopPipe[0]);
  ::close(m_stopPipe[1]);
  m_listener = -1;
}

// The first line is for the configured mount. Lines SIM1, SIM2 and so on are added until the body
// reaches tableBytes (with 0 there are none, since the first line already exceeds it), and the NET
// line comes after, so the body ends up longer than tableBytes.
std::string CasterSim::TableBody() const {
  std::string body = "STR;" + m_options.mount + ";" + m_options.mount +
                     ";RTCM 3.2;1077(1),1087(1);2;GPS+GLO;SIM;DEU;48.10;11.60;0;0;ntrip-caster-sim;none;B;N;9600;\r\n";
  for (size_t n = 1; body.size() < m_options.tableBytes; ++n) {
    const std::string mount = "SIM" + std::to_string(n);
    body += "STR;" + mount + ";" + mount +
            ";RTCM 3.2;1077(1),1087(1);2;GPS+GLO;SIM;DEU;48.10;11.60;0;0;ntrip-caster-sim;none;B;N;9600;\r\n";
  }
  return body + "NET;SIM;Ostrel;B;N;none;none;none;\r\n";
}

std::vector<std::string> CasterSim::Requests() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_requests;
}

std::string CasterSim::Uploaded() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_uploaded;
}

bool CasterSim::WaitDataClients(uint32_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(m_lock);
  // Returns the predicate's value at the end. Serve increments m_dataClients under m_lock, so a
  // wake-up cannot slip between check and wait.
  return m_dataClientCame.wait_for(guard, timeout, [&] { return m_dataClients.load() >= count; });
}

void CasterSim::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
    // Waits with no time-out; an error other than EINTR ends the loop.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (Stopping() || (fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is skipped and the loop polls again.
    if (fd < 0) continue;
    m_connections.fetch_add(1);
    // One lock covers both pushes, so Stop always finds a client's descriptor together with its
    // thread.
    std::lock_guard<std::mutex> guard(m_lock);
    m_clientFds.push_back(fd);
    m_clients.emplace_back([this, fd] { Serve(fd); });
  }
}

void CasterSim::Serve(int fd) {
  std::string head;
  char buffer[2048];
  // The request head, up to its empty line (at most 8 KiB).
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192 && !Stopping()) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    head.append(buffer, static_cast<size_t>(n));
  }
  // Without an empty line (the peer closed, 8 KiB reached or stopping), everything received counts
  // as the head and rest is empty.
  const size_t end = head.find("\r\n\r\n");
  // Bytes read past the empty line are the start of a SOURCE upload and are handed to
  // RecordUpload.
  const std::string rest = end == std::string::npos ? std::string() : head.substr(end + 4);
  if (end != std::string::npos) head.resize(end);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests.push_back(head);
  }
  // Only heads beginning exactly with "GET / " count as table requests for the silent-table fault.
  const bool tableAsked = head.rfind("GET / ", 0) == 0;
  if (m_fault.load() == CasterFault::kSilent || (tableAsked && m_fault.load() == CasterFault::kSilentTable)) {
    // Reads and discards until the peer closes, an error occurs, or Stop shuts the socket down.
    while (!Stopping() && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
  } else if (head.rfind("GET ", 0) == 0) {
    const size_t space = head.find(' ', 4);
    std::string path = head.substr(4, space == std::string::npos ? std::string::npos : space - 4);
    // The path is the text between "GET " and the next space. "/", an empty path or any path other
    // than "/" plus the mount gets the table; with defaults, "GET /MP1 HTTP/1.0" gets the data.
    if (path == "/" || path.empty() || path.substr(1) != m_options.mount) {
      SendTable(fd);
    } else {
      std::string user;
      const std::string key = "Authorization: Basic ";
      const size_t at = head.find(key);
      bool ok = false;
      if (at != std::string::npos) {
        const size_t lineEnd = head.find("\r\n", at);
        const std::string coded = Trim(head.substr(at + key.size(), lineEnd == std::string::npos ? std::string::npos
                                                                                                : lineEnd - at - key.size()));
        // The header name is matched exactly and case-sensitively, and the decoded text must equal
        // login:password exactly.
        ok = CasterBase64Decode(coded, &user) && user == m_options.login + ":" + m_options.password;
      }
      if (ok) {
        {
          std::lock_guard<std::mutex> guard(m_lock);
          m_dataClients.fetch_add(1);  // counted before the client can see its answer
        }
        m_dataClientCame.notify_all();
        SendText(fd, "ICY 200 OK\r\n");
        // With close-after-ok, only the OK line is sent before the close below.
        if (m_fault.load() != CasterFault::kCloseAfterOk) {
          SendData(fd);
          // SendData returns on a failed send or on stop; only a failed send outside stopping
          // counts as the client gone.
          if (!Stopping()) m_dataClientsGone.fetch_add(1);
        }
      } else {
        SendText(fd, "HTTP/1.0 401 Unauthorized\r\n\r\n");
      }
    }
  } else if (head.rfind("SOURCE ", 0) == 0) {
    std::istringstream words(head.substr(0, head.find("\r\n")));
    std::string word, password, mount;
    // Whitespace splits the first line: "SOURCE pass /MP1" gives password "pass" and mount "/MP1",
    // made "MP1" below.
    words >> word >> password >> mount;
    if (!mount.empty() && mount[0] == '/') mount.erase(0, 1);
    if (password == m_options.password && mount == m_options.mount) {
      SendText(fd, "ICY 200 OK\r\n");
      m_sourcesAnswered.fetch_add(1);
      RecordUpload(fd, rest);
    } else {
      SendText(fd, "ERROR - Bad Password\r\n");
    }
  }
  {
    // Any request that is neither GET nor SOURCE gets no answer and is only closed. The descriptor
    // leaves the list before close, so Stop never shuts down a closed or reused number.
    std::lock_guard<std::mutex> guard(m_lock);
    m_clientFds.erase(std::remove(m_clientFds.begin(), m_clientFds.end(), fd), m_clientFds.end());
  }
  ::close(fd);
}

void CasterSim::SendTable(int fd) {
  const std::string body = TableBody();
  // Content-Length counts only the body; ENDSOURCETABLE follows outside it.
  const std::string table = "SOURCETABLE 200 OK\r\nServer: ntrip-caster-sim/1.0\r\nContent-Type: text/plain\r\n"
                            "Content-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body + "ENDSOURCETABLE\r\n";
  if (m_fault.load() == CasterFault::kCutTable) {
    // Sends half the table plus 5 bytes, then returns so Serve closes; a 200-byte table sends 105.
    SendBytes(fd, table.data(), table.size() / 2 + 5);
    return;
  }
  if (m_fault.load() == CasterFault::kSplitTable) {
    // Writes 7 bytes at a time with a 3 ms pause; 100 bytes take 15 writes, the last of 2 bytes.
    for (size_t at = 0; at < table.size() && !Stopping(); at += 7) {
      if (!SendBytes(fd, table.data() + at, std::min<size_t>(7, table.size() - at))) return;
      Pause(3);
    }
  } else {
    SendText(fd, table);
  }
  // Holds the connection until the peer closes or Stop shuts it down.
  if (m_options.keepOpenAfterTable) {
    char b[256];
    while (!Stopping() && ::recv(fd, b, sizeof b, 0) > 0) {
    }
  }
}

void CasterSim::SendData(int fd) {
  if (m_data.empty()) {
    RelayUpload(fd);
    return;
  }
  const bool trickle = m_fault.load() == CasterFault::kTrickle;
  // Trickle forces 1-byte pieces with at least 2 ms between them; otherwise paceBytes (at least 1)
  // and paceMs apply.
  const size_t piece = trickle ? 1 : std::max<size_t>(1, m_options.paceBytes);
  const int pause = trickle ? std::max(m_options.paceMs, 2) : m_options.paceMs;
  size_t at = 0;
  while (!Stopping()) {
    const size_t n = std::min(piece, m_data.size() - at);
    if (!SendBytes(fd, m_data.data() + at, n)) return;
    // The data repeats: 2500 bytes in pieces of 1000 go 1000, 1000, 500, then restart at 0.
    at = (at + n) % m_data.size();
    Pause(pause);
  }
}

void CasterSim::RecordUpload(int fd, const std::string& already) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Bytes that came with the head are stored first, so relaying clients see them in order.
    m_uploaded += already;
  }
  m_uploadArrived.notify_all();
  char buffer[4096];
  while (!Stopping()) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_uploaded.append(buffer, static_cast<size_t>(n));
    }
    m_uploadArrived.notify_all();
  }
}

void CasterSim::RelayUpload(int fd) {
  std::unique_lock<std::mutex> lock(m_lock);
  // Starts at the current size, so a client gets only what is uploaded after it joined.
  size_t sent = m_uploaded.size();
  std::string piece;
  while (!Stopping()) {
    m_uploadArrived.wait(lock, [&] { return Stopping() || m_uploaded.size() > sent; });
    if (Stopping()) return;
    // The new tail is copied under the lock and sent with it released, so a slow client does not
    // hold up the recording thread.
    piece.assign(m_uploaded, sent, std::string::npos);
    sent = m_uploaded.size();
    lock.unlock();
    const bool ok = SendBytes(fd, piece.data(), piece.size());
    lock.lock();
    if (!ok) return;
  }
}

}  // namespace sim
