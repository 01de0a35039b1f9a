// What the end-to-end latency benchmarks share: percentiles, tq5's own
// spans, the machine's load average, the reader's own priority, and the bare two-process
// pseudo-terminal round trip measured in the same run as the service.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/HostScheduling.h"

namespace benchsupport {

// The value at fraction p of the sorted values (-1 when there are none).
inline double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1.0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(static_cast<double>(values.size()) * p))];
}

// Median, 99th and 99.9th percentile of `micros` as counters named
// `<prefix>median_us`, `<prefix>p99_us` and `<prefix>p999_us`.
inline void ReportPercentiles(benchmark::State& state, const std::string& prefix, const std::vector<double>& micros) {
  state.counters[prefix + "median_us"] = Percentile(micros, 0.5);
  state.counters[prefix + "p99_us"] = Percentile(micros, 0.99);
  state.counters[prefix + "p999_us"] = Percentile(micros, 0.999);
}

// The one-minute load average, as a counter beside the figures it shaped.
inline void ReportLoad(benchmark::State& state) {
  double load[1] = {-1.0};
  if (::getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
}

// Runs the calling thread at the highest priority the host grants: the
// real-time class where permitted, else the normal class with a short slice.
// What it starts afterwards (tq5, the board simulator) starts in the normal
// class.
inline void RaiseReaderPriority() {
  const sched_param fifo{sched_get_priority_max(SCHED_FIFO)};
  if (::sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &fifo) == 0) return;
  platform::SetHostSlice(0, 100'000);  // the shortest slice the host takes
}

// tq5's own spans of port `letter` in microseconds, from the file that
// `tq5 --spans FILE` writes at its end (a line each: letter, nanoseconds),
// the first `skip` left out (they wait behind the start-up).
inline std::vector<double> ReadSpans(const std::string& path, char letter, size_t skip) {
  std::vector<double> micros;
  std::ifstream file(path);
  char port = 0;
  long long ns = 0;
  size_t seen = 0;
  while (file >> port >> ns) {
    if (port == letter && seen++ >= skip) micros.push_back(static_cast<double>(ns) / 1000.0);
  }
  return micros;
}

// tq5's own spans of port `letter` (`tq5_` counters), read once it has
// stopped and written them; the first one is left out, as the first frame is.
inline void ReportSpans(benchmark::State& state, const std::string& path, char letter) {
  const std::vector<double> spans = ReadSpans(path, letter, 1);
  if (spans.empty()) {
    state.SkipWithError("tq5 wrote no spans");
    return;
  }
  ReportPercentiles(state, "tq5_", spans);
  state.counters["tq5_spans"] = static_cast<double>(spans.size());
}

inline void MakeRaw(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return;
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
}

// The bare round trip of `bytes` bytes over a pseudo-terminal between two
// processes: this one writes on the master, a child echoes what it reads on
// the slave, this one reads the echo whole. Microseconds of each round.
// Rounds back to back keep both processes' cores awake; with a `gap` before
// each round, as far apart as the service's frames, each round also pays for
// waking idle cores, as the service's path does.
inline std::vector<double> BarePtyRoundTrip(int rounds, size_t bytes,
                                            std::chrono::microseconds gap = std::chrono::microseconds{0}) {
  std::vector<double> micros;
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return micros;
  MakeRaw(master);
  MakeRaw(slave);
  const pid_t child = ::fork();
  if (child == 0) {
    // The echo: async-signal-safe calls only, ended by its parent.
    ::close(master);
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(slave, buffer, sizeof buffer);
      if (n <= 0) ::_exit(0);
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(slave, buffer + done, static_cast<size_t>(n - done));
        if (w <= 0) ::_exit(0);
        done += w;
      }
    }
  }
  ::close(slave);
  if (child < 0) {
    ::close(master);
    return micros;
  }
  const std::string block(bytes, 'x');
  char buffer[4096];
  for (int i = 0; i < rounds; ++i) {
    if (gap.count() > 0) ::usleep(static_cast<useconds_t>(gap.count()));
    const auto start = std::chrono::steady_clock::now();
    if (::write(master, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
    size_t got = 0;
    while (got < block.size()) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) break;
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got < block.size()) break;
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
  ::close(master);
  return micros;
}

// The bare two-process round trip paced like the service's frames, run on a
// thread of its own beside the service's measurement (the same minutes, the
// same load): `rounds` rounds of `bytes` bytes, `gap` apart.
class PacedRoundTrip {
 public:
  PacedRoundTrip(int rounds, size_t bytes, std::chrono::microseconds gap)
      : thread_([this, rounds, bytes, gap] {
          RaiseReaderPriority();  // as the service's reader
          micros_ = BarePtyRoundTrip(rounds, bytes, gap);
        }) {}
  ~PacedRoundTrip() {
    if (thread_.joinable()) thread_.join();
  }
  PacedRoundTrip(const PacedRoundTrip&) = delete;
  PacedRoundTrip& operator=(const PacedRoundTrip&) = delete;
  // Waits for the last round.
  std::vector<double> Finish() {
    if (thread_.joinable()) thread_.join();
    return micros_;
  }

 private:
  std::vector<double> micros_;
  std::thread thread_;
};

// The bare two-process round trip of the same run: back to back, after the
// service's measurement (`bare_rt_` counters), and paced like the frames
// beside it (`bare_rt_paced_`).
inline void ReportBareRoundTrips(benchmark::State& state, size_t bytes, PacedRoundTrip& paced) {
  ReportPercentiles(state, "bare_rt_", BarePtyRoundTrip(2000, bytes));
  ReportPercentiles(state, "bare_rt_paced_", paced.Finish());
}

}  // namespace benchsupport
