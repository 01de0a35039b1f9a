// Port I on loopback: the write path (stream I's Write to one logged-in
// client in 2 KiB writes) and the command round trip of a logged-in client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "IO/command/KeywordTable.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "net/LoginGate.h"
#include "net/ServerIO.h"
#include "runtime/Kernel.h"

namespace net_bench {
namespace {

// The WAK handler accepts and does nothing else, so the round trip measures only the command path
// and its acknowledgement.
CommandStatus OnWak(CGNSSPortStream& /*port*/, CommandRecord& /*record*/) { return CGNSSStatusOk; }

// Port I in open mode on a free port, and one connected client that has
// read its greeting.
class ServerSetup {
 public:
  ServerSetup() {
    InitKernel(nullptr);
    CreateStreamTables();
    RegisterServerTransport();
    RegisterCommandHandler(kCommandClassProprietary, "WAK", OnWak);
    port_ = std::make_unique<CGNSSPortStream>('I', CGNSSStream::kPortBufferSize, 1);
    CGNSSServerPortConfig settings;
    settings.tcpPort = 0;
    settings.tcpMode = kTcpModeOpen;
    port_->Open(settings);
    auto* server = dynamic_cast<CGNSSStreamIOServer*>(port_->Transport().get());
    // ListeningPort stays 0 until the server listens. It is polled up to 500 times, 10 ms apart,
    // which is at most 5 s.
    for (int i = 0; i < 500 && server->ListeningPort() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(server->ListeningPort());
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // ok_ needs the connect and then both greeting markers in order, each within ReadUntil's 5 s
    // limit.
    ok_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 && ReadUntil("SN:") &&
          ReadUntil(").\r\n");
    // Waits up to 500 ms for the server to count the client as logged in. A timeout here leaves
    // ok_ as it is.
    for (int i = 0; i < 500 && !server->ClientLoggedIn(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Teardown runs in reverse order: the socket, then the port, and then the handler and server
  // transport factory are unregistered so that the next setup starts from fresh tables.
  ~ServerSetup() {
    ::close(fd_);
    port_.reset();
    RegisterCommandHandler(kCommandClassProprietary, "WAK", nullptr);
    SetTransportFactory(kPortTypeTcpServer, nullptr);
    DeleteStreamTables();
    ExitKernel();
  }
  ServerSetup(const ServerSetup&) = delete;
  ServerSetup& operator=(const ServerSetup&) = delete;

  bool Ok() const { return ok_; }
  int Fd() const { return fd_; }
  CGNSSPortStream& Port() { return *port_; }

  // Reads until `text` has come (at most 5 s).
  bool ReadUntil(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Text already buffered by an earlier call counts, so a marker that arrived with a previous
    // read is found without waiting.
    while (received_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p{fd_, POLLIN, 0};
      // The 100 ms poll timeout lets the deadline be checked even when nothing arrives.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      received_.append(buffer, static_cast<size_t>(n));
    }
    // Drops everything up to and including the first match and keeps any later bytes for the next
    // call.
    received_.erase(0, received_.find(text) + text.size());
    return true;
  }

 private:
  std::unique_ptr<CGNSSPortStream> port_;
  int fd_ = -1;
  bool ok_ = false;
  std::string received_;
};

// A reader thread drains the client socket throughout. After the timed loop, up to 10 s more is
// allowed for every written byte to arrive, and any shortfall is reported as lost bytes.
void BM_PortIWrite2K(benchmark::State& state) {
  ServerSetup setup;
  if (!setup.Ok()) {
    state.SkipWithError("no client");
    return;
  }
  std::atomic<uint64_t> received{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::vector<char> buffer(1 << 16);
    while (!stop.load()) {
      pollfd p{setup.Fd(), POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(setup.Fd(), buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      received.fetch_add(static_cast<uint64_t>(n));
    }
  });
  const std::string chunk(2048, 'x');
  uint64_t written = 0;
  for (auto _ : state) {
    // A full write mailbox refuses the write: the writer tries again.
    while (setup.Port().Write(chunk.data(), static_cast<uint32_t>(chunk.size()), 0, 0) == 0) {
      std::this_thread::yield();
    }
    written += chunk.size();
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (received.load() < written && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (received.load() < written) state.SkipWithError("bytes lost");
  // The reader is stopped only after the count has been checked, so it keeps draining during the
  // wait.
  stop.store(true);
  reader.join();
  state.SetBytesProcessed(static_cast<int64_t>(written));
}
// Real time is used because the sending and receiving happen on other threads and on the socket.
BENCHMARK(BM_PortIWrite2K)->UseRealTime();

// Times each WAK send until its ACK line has been read. The samples are sorted afterwards for the
// median and the 99th percentile.
void BM_PortICommandRoundTrip(benchmark::State& state) {
  ServerSetup setup;
  if (!setup.Ok()) {
    state.SkipWithError("no client");
    return;
  }
  const std::string line = "$PQRVS,WAK\r\n";
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    (void)::send(setup.Fd(), line.data(), line.size(), MSG_NOSIGNAL);
    if (!setup.ReadUntil("$PQRVR,ACK*32\r\n")) {
      state.SkipWithError("no answer");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  if (!micros.empty()) {
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    // The index is capped at size - 1. With 50 samples, 50 * 99 / 100 = 49, the last one; with a
    // single sample, the index is 0.
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}
BENCHMARK(BM_PortICommandRoundTrip)->UseRealTime();

// 200 connections at once to a port I that has a client: the time until the
// server has closed every one (the backlog of 5 makes the others retry their
// connection: seconds), and whether the client still gets its data.
void BM_PortIRefusalStorm(benchmark::State& state) {
  ServerSetup setup;
  if (!setup.Ok()) {
    state.SkipWithError("no client");
    return;
  }
  // The server object is needed only for its listening port.
  auto* server = dynamic_cast<CGNSSStreamIOServer*>(setup.Port().Transport().get());
  constexpr int kConnections = 200;
  int closedAll = 0;
  for (auto _ : state) {
    std::vector<pollfd> fds;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kConnections; ++i) {
      // Non-blocking sockets, so all 200 connects go out at once instead of each waiting on the
      // backlog.
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(server->ListeningPort());
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      (void)::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
      // Each client sends a line once connected, as a client does.
      fds.push_back({fd, POLLOUT, 0});
    }
    int closed = 0;
    const auto end = start + std::chrono::seconds(30);
    while (closed < kConnections && std::chrono::steady_clock::now() < end) {
      // Each socket first waits for POLLOUT, which means it is connected. It then sends one query
      // line and switches to POLLIN.
      if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
      for (pollfd& p : fds) {
        if (p.fd < 0 || p.revents == 0) continue;
        if (p.events == POLLOUT && (p.revents & POLLOUT) != 0) {
          (void)::send(p.fd, "$PQRVQ,RID\r\n", 12, MSG_NOSIGNAL);
          p.events = POLLIN;
          continue;
        }
        char byte = 0;
        // A byte that is read leaves the socket open to be polled again. Only end of stream or an
        // error counts as closed by the server.
        if (::recv(p.fd, &byte, 1, 0) <= 0) {
          ::close(p.fd);
          p.fd = -1;
          ++closed;
        }
      }
    }
    // The manual time runs from the first connect until every socket is closed or the 30 s
    // deadline passes.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // Sockets the server never closed are closed here and do not count in closed.
    for (const pollfd& p : fds) {
      if (p.fd >= 0) ::close(p.fd);
    }
    if (closed == kConnections) ++closedAll;
    state.counters["closed"] = closed;
  }
  // The client kept its place and its data.
  const std::string line = "$GPGGA,after the storm\r\n";
  // ReadUntil searches the first client's buffered text, so this line must reach that
  // still-connected client within 5 s.
  setup.Port().Write(line.data(), static_cast<uint32_t>(line.size()), 0, 0);
  if (!setup.ReadUntil(line)) state.SkipWithError("the client lost its data");
  state.counters["all_closed"] = closedAll;
}
// Each round opens 200 connections and can take seconds, so a single iteration is reported with
// its measured time.
BENCHMARK(BM_PortIRefusalStorm)->UseManualTime()->Iterations(1);

}  // namespace
}  // namespace net_bench

namespace net_bench {
namespace {

// The callback for each line the gate hands on. It counts the line in the uint64_t behind context
// and returns false for every line.
bool CountLine(void* context, const char* /*line*/, size_t /*length*/) {
  ++*static_cast<uint64_t*>(context);
  return false;
}

// The filter before login: lines of a client that has not logged in, one in
// eight a login line.
void BM_LoginGate(benchmark::State& state) {
  std::string input;
  // 64 lines, 8 of them (i = 0, 8, ..., 56) login lines with a wrong password and the rest GGA
  // lines.
  for (int i = 0; i < 64; ++i) input += i % 8 == 0 ? "$PQRVS,TCP,UID,iekdzpc,wrong\r\n" : "$GPGGA,123519,4807.038,N\r\n";
  CGNSSLoginGate gate;
  uint64_t lines = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        gate.Feed(reinterpret_cast<const uint8_t*>(input.data()), input.size(), CountLine, &lines));
  }
  // The bytes per iteration are the whole 64-line input.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_LoginGate);

}  // namespace
}  // namespace net_bench
