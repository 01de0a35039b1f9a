// End to end through a tq5 base: the board simulator runs on a root of its
// own and the benchmark relays its line to tq5's port G, so that it sees the
// moment each "$PQRVR,RT3," block has wholly reached tq5's line; port B is a
// pseudo-terminal the benchmark reads. The figure is the time from a block's
// last byte written to port G to the last byte of its frame read on port B
// (median, 99th and 99.9th percentile over at least 1,000 blocks of 1002,
// 1004, 1010 and 1012 every second and the others at their rates, the first
// left out; the reader at the highest priority the host grants). In the same
// run, tq5's own span of each block (`tq5_`: port G's read-task wake to the
// write on port B's line, from tq5 --spans), the bare hop (200 bytes written
// to a pseudo-terminal and read on its other side), the bare two-process
// round trip back to back after it and paced like the blocks beside it, and
// the load average.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/LatencySupport.h"
#include "tests/integration/harness/Harness.h"

namespace base_latency_bench {
namespace {

using namespace harness;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kBlock = "$PQRVR,RT3,";
constexpr size_t kEnvelope = 17;

// A raw pseudo-terminal whose slave is linked at `link`: its master, non-blocking.
struct Pty {
  int master = -1;
  int slave = -1;
  bool Create(const fs::path& link) {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
    for (int fd : {master, slave}) {
      benchsupport::MakeRaw(fd);
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    if (link.empty()) return true;
    std::error_code ec;
    fs::create_directories(link.parent_path(), ec);
    fs::remove(link, ec);
    fs::create_symlink(::ptsname(master), link, ec);
    return !ec;
  }
  ~Pty() {
    for (int fd : {master, slave}) {
      if (fd >= 0) ::close(fd);
    }
  }
};

void WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n > 0) {
      data += n;
      length -= static_cast<size_t>(n);
    } else {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    }
  }
}

class BaseRun {
 public:
  ~BaseRun() {
    stop_ = true;
    if (relay_.joinable()) relay_.join();
    if (reader_.joinable()) reader_.join();
    if (simFd_ >= 0) ::close(simFd_);
  }

  bool Start() {
    fs::create_directories(root_ / "device");
    fs::create_directories(simRoot_ / "run");
    std::error_code ec;
    fs::create_directory_symlink(root_ / "device", simRoot_ / "device", ec);  // the board's power file
    if (ec || !WriteFileText(root_ / "device/model", "2\n")) return false;
    if (!StartBoardSim(sim_, simRoot_.Path(), {"--recording-time"})) return false;
    simFd_ = ::open((simRoot_ / "dev/COM4").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (simFd_ < 0 || !portG_.Create(root_ / "dev/COM4") || !portB_.Create(root_ / "dev/COM5")) return false;
    benchsupport::MakeRaw(simFd_);
    relay_ = std::thread([this] { Relay(); });
    reader_ = std::thread([this] { ReadPortB(); });
    if (!portA_.Create(root_ / "dev/GPS5")) return false;
    if (!tq5_.Start(OSTREL_TQ5, {"--root", root_.Path().string(), "-f", "--spans", SpansPath().string()},
                    root_ / "run/tq5.out")) {
      return false;
    }
    if (!AskWhenUp(portA_.Channel(), "$PQRVQ,WARN", tq5_).starts_with("$PQRVR,WARN")) return false;
    if (!WaitForFileLine(BoardLogPath(simRoot_.Path()), "$PQRVS,ATL,OFF", Match::kExact, Millis{90000})) return false;
    // 1002 and 1010 every second beside 1004 and 1012: four blocks a second,
    // so that 1,000 blocks come within the benchmark's limit.
    for (const char* line : {"$PQRVS,RTC,TYP,1002,1", "$PQRVS,RTC,TYP,1010,1",
                             "$PQRVS,POS,3552.379331,N,13823.379928,E,1003.8599", "$PQRVS,BAS,B,RT3",
                             "$PQRVS,CPD,MOD,BAS"}) {
      portA_.Channel().SendLine(line);
      if (!portA_.Channel().WaitLine("$PQRVR,ACK*32", Match::kExact, Millis{10000})) return false;
    }
    return true;
  }

  // Latencies in microseconds of the blocks that arrived until `count` had
  // come or `limit` passed; the first block after the start is left out.
  std::vector<double> Collect(size_t count, std::chrono::seconds limit) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      blocks_.clear();
      frames_.clear();
    }
    const auto end = Clock::now() + limit;
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (std::min(blocks_.size(), frames_.size()) > count) break;
      }
      if (Clock::now() > end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (!blocks_.empty() && !frames_.empty()) {
      blocks_.erase(blocks_.begin());
      frames_.erase(frames_.begin());
    }
    std::vector<double> micros;
    // The k-th block and the k-th frame (a late block would shift them:
    // counted apart).
    const size_t n = std::min(blocks_.size(), frames_.size());
    lost_ = blocks_.size() - n;
    for (size_t k = 0; k < n; ++k) {
      micros.push_back(std::chrono::duration<double, std::micro>(frames_[k] - blocks_[k]).count());
    }
    return micros;
  }
  size_t Lost() const { return lost_; }
  // Where tq5 writes its spans when it stops.
  fs::path SpansPath() const { return root_ / "run/spans.txt"; }
  // Stops tq5, which writes its spans.
  void StopService() { tq5_.Stop(); }

 private:
  // The simulator's line to tq5's port G and back; the time each whole
  // block has been written on.
  void Relay() {
    benchsupport::RaiseReaderPriority();
    std::string pending;
    char buffer[4096];
    while (!stop_) {
      pollfd fds[2] = {{simFd_, POLLIN, 0}, {portG_.master, POLLIN, 0}};
      if (::poll(fds, 2, 100) <= 0) continue;
      if (fds[1].revents & POLLIN) {
        const ssize_t n = ::read(portG_.master, buffer, sizeof buffer);
        if (n > 0) WriteAll(simFd_, buffer, static_cast<size_t>(n));
      }
      if (!(fds[0].revents & POLLIN)) continue;
      const ssize_t n = ::read(simFd_, buffer, sizeof buffer);
      if (n <= 0) continue;
      WriteAll(portG_.master, buffer, static_cast<size_t>(n));
      const auto written = Clock::now();
      pending.append(buffer, static_cast<size_t>(n));
      for (;;) {
        const size_t at = pending.find(kBlock);
        if (at == std::string::npos) {
          if (pending.size() > kBlock.size()) pending.erase(0, pending.size() - kBlock.size());
          break;
        }
        if (pending.size() < at + 13) {
          pending.erase(0, at);
          break;
        }
        const size_t length = (static_cast<uint8_t>(pending[at + 11]) << 8) | static_cast<uint8_t>(pending[at + 12]);
        if (pending.size() < at + length + kEnvelope) {
          pending.erase(0, at);
          break;
        }
        {
          std::lock_guard<std::mutex> guard(lock_);
          blocks_.push_back(written);
        }
        pending.erase(0, at + length + kEnvelope);
      }
    }
  }

  // Port B: the time each whole RTCM 3 frame has been read.
  void ReadPortB() {
    benchsupport::RaiseReaderPriority();
    std::string pending;
    char buffer[4096];
    while (!stop_) {
      pollfd p{portB_.master, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(portB_.master, buffer, sizeof buffer);
      if (n <= 0) continue;
      const auto read = Clock::now();
      pending.append(buffer, static_cast<size_t>(n));
      while (pending.size() >= 3) {
        if (static_cast<uint8_t>(pending[0]) != 0xD3) {
          pending.erase(0, 1);
          continue;
        }
        const size_t length = ((static_cast<uint8_t>(pending[1]) & 0x03u) << 8) | static_cast<uint8_t>(pending[2]);
        if (pending.size() < length + 6) break;
        {
          std::lock_guard<std::mutex> guard(lock_);
          frames_.push_back(read);
        }
        pending.erase(0, length + 6);
      }
    }
  }

  TempRoot root_;
  TempRoot simRoot_;
  Process sim_;
  Process tq5_;
  PseudoTerminal portA_;
  Pty portG_;
  Pty portB_;
  int simFd_ = -1;
  std::thread relay_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<Clock::time_point> blocks_;
  std::vector<Clock::time_point> frames_;
  size_t lost_ = 0;
};

// The bare hop: 200 bytes written on a master, read whole on its slave.
std::vector<double> BarePtyHop(int rounds) {
  Pty pty;
  std::vector<double> micros;
  if (!pty.Create({})) return micros;
  const std::string block(200, 'x');
  char buffer[512];
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    WriteAll(pty.master, block.data(), block.size());
    size_t got = 0;
    while (got < block.size()) {
      pollfd p{pty.slave, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) return micros;
      const ssize_t n = ::read(pty.slave, buffer, sizeof buffer);
      if (n > 0) got += static_cast<size_t>(n);
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return micros;
}

void Rt3BlockPortGToPortB(benchmark::State& state) {
  BaseRun run;
  if (!run.Start()) {
    state.SkipWithError("the base did not start");
    return;
  }
  std::vector<double> micros;
  benchsupport::PacedRoundTrip paced(1000, 200, std::chrono::milliseconds(250));
  for (auto _ : state) {
    const auto begin = Clock::now();
    micros = run.Collect(1000, std::chrono::seconds(400));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
  }
  state.counters["blocks"] = static_cast<double>(micros.size());
  state.counters["unpaired"] = static_cast<double>(run.Lost());
  benchsupport::ReportPercentiles(state, "", micros);
  benchsupport::ReportPercentiles(state, "bare_", BarePtyHop(2000));
  benchsupport::ReportBareRoundTrips(state, 200, paced);
  benchsupport::ReportLoad(state);
  run.StopService();
  benchsupport::ReportSpans(state, run.SpansPath().string(), 'B');
}
BENCHMARK(Rt3BlockPortGToPortB)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace base_latency_bench
