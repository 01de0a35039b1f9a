// How long a KELP PVT frame takes from the board's line to a user port
// through tq5, running in real time on a fresh device root with the board
// simulator:
//   - PvtGToA: the simulator's line is relayed to tq5's port G by this
//     program (and tq5's commands back to it), which notes when each KELP PVT
//     frame's last byte has been written on port G; tq5 forwards the frames
//     to port A ("$PQRVS,KLP,PVT,A,ON,0.1"), where their arrival is noted.
//     The hop of each frame is its arrival on port A less its write on port
//     G (port G's reading and decoding, mailbox 13, the Gnssout task's due
//     test and write, and the pseudo-terminal to the reader).
//   - BarePtyHop: 100 bytes written on a pseudo-terminal's slave until they
//     are read on its master, in the same run.
// Each reports the median and the 99th percentile in microseconds. Frames
// are matched by their epoch time, read with the message 4095 decoder.
// The simulator's root shares tq5's device folder, so that it follows the
// board power that tq5 switches.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "corrections/Crc24q.h"
#include "corrections/Msg4095Codec.h"
#include "tests/integration/harness/Harness.h"

namespace {

using namespace harness;
using SystemClock = std::chrono::system_clock;
using SteadyClock = std::chrono::steady_clock;

constexpr size_t kFrames = 300;  // 30 s of frames at 0.1 s
constexpr auto kGiveUp = std::chrono::seconds(90);

int64_t UnixMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(SystemClock::now().time_since_epoch()).count();
}

void MakeRaw(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
  }
}

// A raw byte line: a pseudo-terminal's master (its slave linked where the
// program looks for a port), or a device opened by path.
class RawLine {
 public:
  bool CreatePty(const fs::path& link) {
    fd_ = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY));
    if (!fd_.Valid() || ::grantpt(fd_.Get()) != 0 || ::unlockpt(fd_.Get()) != 0) return false;
    const char* name = ::ptsname(fd_.Get());
    if (name == nullptr) return false;
    slave_ = UniqueFd(::open(name, O_RDWR | O_NOCTTY));
    if (!slave_.Valid()) return false;
    MakeRaw(slave_.Get());
    MakeRaw(fd_.Get());
    std::error_code error;
    fs::create_directories(link.parent_path(), error);
    fs::remove(link, error);
    fs::create_symlink(name, link, error);
    return !error;
  }
  bool Open(const fs::path& device) {
    fd_ = UniqueFd(::open(device.c_str(), O_RDWR | O_NOCTTY));
    if (fd_.Valid()) MakeRaw(fd_.Get());
    return fd_.Valid();
  }
  int Fd() const { return fd_.Get(); }
  int Slave() const { return slave_.Get(); }
  bool Send(std::string_view line) {
    const std::string bytes = std::string(line) + "\r\n";
    return ::write(fd_.Get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // Appends what arrives within `ms` to the buffer; the arrival time in
  // microseconds since 1970, or 0 when nothing came.
  int64_t Read(int ms) {
    pollfd p{fd_.Get(), POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return 0;
    const int64_t at = UnixMicros();
    uint8_t chunk[4096];
    const ssize_t n = ::read(fd_.Get(), chunk, sizeof chunk);
    if (n <= 0) return 0;
    buffer.insert(buffer.end(), chunk, chunk + n);
    return at;
  }
  std::vector<uint8_t> buffer;

 private:
  UniqueFd fd_;
  UniqueFd slave_;
};

// The within-hour epoch time in milliseconds of a message 4095 PVT frame
// (sub-type 3), or -1.
int64_t PvtEpochMs(const uint8_t* frame, size_t size, CGNSSMsg4095Record& record) {
  CGNSSBitStream stream;
  CGNSSMsg4095Codec codec;
  codec.Connect(&stream);
  if (codec.Decode(record, frame, static_cast<uint32_t>(size)) == 0 || record.subType != 3) return -1;
  const CGNSSMsg4095SplitTime& t = record.body.blockList.Time;
  return int64_t{t.seconds} * 1000 + std::llround(t.fraction * 1000.0);
}

// Takes the whole RTCM 3 frames with a good CRC out of `bytes` (and what
// lies before them), calling `take` with each; bytes of a frame not yet
// whole stay.
template <class F>
void TakeRtcmFrames(std::vector<uint8_t>& bytes, F&& take) {
  size_t used = 0;
  for (size_t at = 0; at + 6 <= bytes.size(); ++at) {
    if (bytes[at] != 0xD3 || (bytes[at + 1] & 0xFC) != 0) continue;
    const size_t length = (size_t{bytes[at + 1]} & 3u) << 8 | bytes[at + 2];
    if (at + length + 6 > bytes.size()) break;
    const uint8_t* frame = bytes.data() + at;
    const uint32_t crc = uint32_t{frame[length + 3]} << 16 | uint32_t{frame[length + 4]} << 8 | frame[length + 5];
    if (Crc24q(frame, length + 3) != crc) continue;
    take(frame, length + 6);
    at += length + 5;
    used = at + 1;
  }
  // Keep a possible frame start; drop text that can hold none.
  if (used == 0 && bytes.size() > 4096) used = bytes.size() - 1024;
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(used));
}

// Copies what is waiting on `from` to `to`; the time after the write, or 0
// when nothing was waiting.
int64_t Relay(int from, int to, std::vector<uint8_t>* seen) {
  uint8_t chunk[4096];
  const ssize_t n = ::read(from, chunk, sizeof chunk);
  if (n <= 0) return 0;
  for (ssize_t done = 0; done < n;) {
    const ssize_t w = ::write(to, chunk + done, static_cast<size_t>(n - done));
    if (w <= 0) return 0;
    done += w;
  }
  const int64_t at = UnixMicros();
  if (seen != nullptr) seen->insert(seen->end(), chunk, chunk + n);
  return at;
}

void Report(benchmark::State& state, std::vector<double> micros, size_t wanted) {
  if (micros.size() < wanted) {
    state.SkipWithError("too few frames");
    return;
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["frames"] = static_cast<double>(micros.size());
}

void PvtGToA(benchmark::State& state) {
  for (auto _ : state) {
    TempRoot root;
    TempRoot simRoot;
    std::error_code error;
    fs::create_directories(root / "device", error);
    fs::create_symlink(root / "device", simRoot / "device", error);
    Process sim;
    Process tq5;
    RawLine board;
    RawLine portG;
    RawLine portA;
    if (error || !StartBoardSim(sim, simRoot.Path()) || !board.Open(BoardLinePath(simRoot.Path())) ||
        !portG.CreatePty(BoardLinePath(root.Path())) || !portA.CreatePty(root / "dev/GPS5") ||
        !tq5.Start(OSTREL_TQ5, {"--root", root.Path().string()}, root / "run/tq5.out")) {
      state.SkipWithError("tq5 or the simulator did not start");
      return;
    }
    auto record = std::make_unique<CGNSSMsg4095Record>();
    std::vector<uint8_t> fromBoard;
    std::vector<double> micros;
    std::map<int64_t, int64_t> written;  // epoch ms within the hour -> write time
    int64_t lastAsk = 0;
    bool asked = false;
    const auto end = SteadyClock::now() + kGiveUp;
    while (micros.size() < kFrames && SteadyClock::now() < end) {
      pollfd p[3] = {{board.Fd(), POLLIN, 0}, {portG.Fd(), POLLIN, 0}, {portA.Fd(), POLLIN, 0}};
      if (::poll(p, 3, 100) < 0) break;
      if ((p[0].revents & POLLIN) != 0) {
        const int64_t at = Relay(board.Fd(), portG.Fd(), &fromBoard);
        // A KELP frame's body is a whole RTCM 3 frame.
        TakeRtcmFrames(fromBoard, [&](const uint8_t* frame, size_t size) {
          const int64_t ms = PvtEpochMs(frame, size, *record);
          if (ms >= 0) written[ms] = at;
        });
      }
      if ((p[1].revents & POLLIN) != 0) Relay(portG.Fd(), board.Fd(), nullptr);
      if ((p[2].revents & POLLIN) != 0) {
        const int64_t at = portA.Read(0);
        const std::string_view text(reinterpret_cast<const char*>(portA.buffer.data()), portA.buffer.size());
        if (!asked && text.find("$PQRVR,ACK") != std::string_view::npos) asked = true;
        TakeRtcmFrames(portA.buffer, [&](const uint8_t* frame, size_t size) {
          const int64_t ms = PvtEpochMs(frame, size, *record);
          const auto it = written.find(ms);
          if (ms < 0 || it == written.end() || at == 0) return;
          micros.push_back(static_cast<double>(at - it->second));
          written.erase(written.begin(), std::next(it));
        });
      }
      // Until it is taken, ask for the KELP PVT output every second.
      const int64_t now = UnixMicros();
      if (!asked && now - lastAsk > 1000000) {
        portA.Send("$PQRVS,KLP,PVT,A,ON,0.1");
        lastAsk = now;
      }
    }
    Report(state, micros, kFrames);
    tq5.Stop();
    sim.Stop();
  }
}
BENCHMARK(PvtGToA)->Iterations(1)->Unit(benchmark::kSecond);

void BarePtyHop(benchmark::State& state) {
  TempRoot root;
  RawLine line;
  if (!line.CreatePty(root / "dev/hop")) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  const std::string frame(100, 'x');
  std::vector<double> micros;
  micros.reserve(10000);
  for (auto _ : state) {
    line.buffer.clear();
    const auto sent = SteadyClock::now();
    if (::write(line.Slave(), frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
      state.SkipWithError("write failed");
      return;
    }
    while (line.buffer.size() < frame.size()) {
      if (line.Read(1000) == 0) {
        state.SkipWithError("nothing arrived");
        return;
      }
    }
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - sent).count();
    state.SetIterationTime(seconds);
    micros.push_back(seconds * 1e6);
  }
  Report(state, micros, micros.size());
}
BENCHMARK(BarePtyHop)->Iterations(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
