// What the end-to-end latency benchmarks share: percentiles, the machine's
// load average, the reader's own priority, and the bare two-process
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
#include <string>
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
inline void RaiseReaderPriority() {
  const sched_param fifo{sched_get_priority_max(SCHED_FIFO)};
  if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &fifo) == 0) return;
  platform::SetHostSlice(0, 100'000);  // the shortest slice the host takes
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
inline std::vector<double> BarePtyRoundTrip(int rounds, size_t bytes) {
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

}  // namespace benchsupport
