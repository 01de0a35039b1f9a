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
//   - PvtGToRawFile: the same relay, with the full 20 Hz output of a model 2
//     asked for the internal disk (POP 20; KELP PVT, KELP RNX and MPC at
//     0.05 s on port M) and "$PQRVS,REC,Y": each KELP PVT frame's arrival in
//     the raw file (written through, mailbox mode; noted on the folder's
//     inotify event) less its write on port G. Also tq5's CPU share of one
//     core while it records, and over the seconds before the recording began
//     with the same outputs asked (the board sends port M's data only while
//     a raw file is open).
//   - BarePtyHop: 100 bytes written on a pseudo-terminal's slave until they
//     are read on its master, in the same run.
// Each reports the median, the 99th and the 99.9th percentile in
// microseconds over at least 1,000 frames, leaving out the first frame (it
// waits for the start-up's paced board sentences), with beside them:
//   - tq5's own span of the same frames (`tq5_`): from port G's read-task
//     wake to the write on port A's line or into the raw file, from the
//     service's own timestamps (tq5 --spans);
//   - the bare two-process pseudo-terminal round trip of the same run, back
//     to back after it (`bare_rt_`) and paced like the frames, beside it
//     (`bare_rt_paced_`: on a virtual machine, waking an idle core costs more
//     than the hop itself);
//   - the load average;
//   - for the raw file, the bare write-through append of the same size in
//     the same folder, paced like the frames (`bare_dsync_`).
// The reader runs at the highest priority the host grants. Frames are
// matched by their epoch time, read with the message 4095 decoder.
// The simulator's root shares tq5's device folder, so that it follows the
// board power that tq5 switches.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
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

#include "bench/LatencySupport.h"
#include "bench/ProcessCpu.h"
#include "corrections/Crc24q.h"
#include "corrections/Msg4095Codec.h"
#include "tests/integration/harness/Harness.h"

namespace kelp_latency_bench {
namespace {

using namespace harness;
using SystemClock = std::chrono::system_clock;
using SteadyClock = std::chrono::steady_clock;

constexpr size_t kFrames = 1000;  // 100 s of frames at 0.1 s
constexpr auto kGiveUp = std::chrono::seconds(180);

int64_t UnixMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(SystemClock::now().time_since_epoch()).count();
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
    benchsupport::MakeRaw(slave_.Get());
    benchsupport::MakeRaw(fd_.Get());
    std::error_code error;
    fs::create_directories(link.parent_path(), error);
    fs::remove(link, error);
    fs::create_symlink(name, link, error);
    return !error;
  }
  bool Open(const fs::path& device) {
    fd_ = UniqueFd(::open(device.c_str(), O_RDWR | O_NOCTTY));
    if (fd_.Valid()) benchsupport::MakeRaw(fd_.Get());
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

void Report(benchmark::State& state, std::vector<double> micros, size_t wanted, benchsupport::PacedRoundTrip& paced) {
  if (micros.size() < wanted) {
    state.SkipWithError("too few frames");
    return;
  }
  benchsupport::ReportPercentiles(state, "", micros);
  state.counters["frames"] = static_cast<double>(micros.size());
  benchsupport::ReportBareRoundTrips(state, 100, paced);
  benchsupport::ReportLoad(state);
}

// tq5 and the simulator on fresh roots, the simulator's line relayed to
// tq5's port G by this program, which notes when the last byte of each KELP
// PVT frame has been written on port G.
class RelayedReceiver {
 public:
  // Starts both, tq5 as receiver model `model` (0: the default).
  bool Start(int model = 0) {
    std::error_code error;
    fs::create_directories(root / "device", error);
    fs::create_symlink(root / "device", simRoot_ / "device", error);
    if (error || (model != 0 && !WriteFileText(root / "device/model", std::to_string(model) + "\n"))) return false;
    return StartBoardSim(sim_, simRoot_.Path()) && board_.Open(BoardLinePath(simRoot_.Path())) &&
           portG_.CreatePty(BoardLinePath(root.Path())) && portA.CreatePty(root / "dev/GPS5") &&
           tq5.Start(OSTREL_TQ5, {"--root", root.Path().string(), "--spans", SpansPath().string()},
                     root / "run/tq5.out");
  }
  // The two relayed lines, for poll, and the relay of what they hold.
  pollfd BoardPoll() const { return {board_.Fd(), POLLIN, 0}; }
  pollfd PortGPoll() const { return {portG_.Fd(), POLLIN, 0}; }
  void Pump(const pollfd& board, const pollfd& portG) {
    if ((board.revents & POLLIN) != 0) {
      const int64_t at = Relay(board_.Fd(), portG_.Fd(), &fromBoard_);
      // A KELP frame's body is a whole RTCM 3 frame.
      TakeRtcmFrames(fromBoard_, [&](const uint8_t* frame, size_t size) {
        const int64_t ms = PvtEpochMs(frame, size, *record_);
        if (ms >= 0) written_[ms] = at;
      });
    }
    if ((portG.revents & POLLIN) != 0) Relay(portG_.Fd(), board_.Fd(), nullptr);
  }
  // Takes the whole frames out of `bytes`, which arrived at `at`: the hop of
  // each PVT frame noted on port G goes into `micros`.
  void Arrived(std::vector<uint8_t>& bytes, int64_t at, std::vector<double>& micros) {
    TakeRtcmFrames(bytes, [&](const uint8_t* frame, size_t size) {
      const int64_t ms = PvtEpochMs(frame, size, *record_);
      const auto it = written_.find(ms);
      if (ms < 0 || it == written_.end() || at == 0) return;
      if (firstSeen_) micros.push_back(static_cast<double>(at - it->second));
      firstSeen_ = true;
      written_.erase(written_.begin(), std::next(it));
    });
  }
  void Stop() {
    tq5.Stop();
    sim_.Stop();
  }
  // Where tq5 writes its spans when it stops.
  fs::path SpansPath() const { return root / "run/spans.txt"; }

  TempRoot root;
  Process tq5;
  RawLine portA;

 private:
  TempRoot simRoot_;
  Process sim_;
  RawLine board_;
  RawLine portG_;
  std::vector<uint8_t> fromBoard_;
  std::map<int64_t, int64_t> written_;  // epoch ms within the hour -> write time on port G
  bool firstSeen_ = false;              // the first frame waits behind the start-up: left out
  std::unique_ptr<CGNSSMsg4095Record> record_ = std::make_unique<CGNSSMsg4095Record>();
};

void PvtGToA(benchmark::State& state) {
  benchsupport::RaiseReaderPriority();
  for (auto _ : state) {
    RelayedReceiver receiver;
    if (!receiver.Start()) {
      state.SkipWithError("tq5 or the simulator did not start");
      return;
    }
    RawLine& portA = receiver.portA;
    benchsupport::PacedRoundTrip paced(static_cast<int>(kFrames), 100, std::chrono::milliseconds(100));
    std::vector<double> micros;
    int64_t lastAsk = 0;
    bool asked = false;
    const auto end = SteadyClock::now() + kGiveUp;
    while (micros.size() < kFrames && SteadyClock::now() < end) {
      pollfd p[3] = {receiver.BoardPoll(), receiver.PortGPoll(), {portA.Fd(), POLLIN, 0}};
      if (::poll(p, 3, 100) < 0) break;
      receiver.Pump(p[0], p[1]);
      if ((p[2].revents & POLLIN) != 0) {
        const int64_t at = portA.Read(0);
        const std::string_view text(reinterpret_cast<const char*>(portA.buffer.data()), portA.buffer.size());
        if (!asked && text.find("$PQRVR,ACK") != std::string_view::npos) asked = true;
        receiver.Arrived(portA.buffer, at, micros);
      }
      // Until it is taken, ask for the KELP PVT output every second.
      const int64_t now = UnixMicros();
      if (!asked && now - lastAsk > 1000000) {
        portA.Send("$PQRVS,KLP,PVT,A,ON,0.1");
        lastAsk = now;
      }
    }
    Report(state, micros, kFrames, paced);
    receiver.Stop();
    benchsupport::ReportSpans(state, receiver.SpansPath().string(), 'A');
  }
}
BENCHMARK(PvtGToA)->Iterations(1)->Unit(benchmark::kSecond);

// The raw file that tq5 records into, read as it grows.
class GrowingFile {
 public:
  explicit GrowingFile(fs::path folder) : folder_(std::move(folder)) {}
  // Appends the bytes written since the last call to `out`; false while no
  // raw file is there.
  bool ReadNew(std::vector<uint8_t>& out) {
    if (!fd_.Valid()) {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(folder_, error)) {
        if (entry.path().filename().string().starts_with("G")) {
          fd_ = UniqueFd(::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC));
          break;
        }
      }
      if (!fd_.Valid()) return false;
    }
    uint8_t chunk[65536];
    ssize_t n = 0;
    while ((n = ::read(fd_.Get(), chunk, sizeof chunk)) > 0) {
      out.insert(out.end(), chunk, chunk + n);
      bytes_ += static_cast<size_t>(n);
    }
    return true;
  }
  // The bytes read so far.
  size_t Bytes() const { return bytes_; }

 private:
  fs::path folder_;
  UniqueFd fd_;
  size_t bytes_ = 0;
};

// Microseconds of each of `rounds` appends of `bytes` bytes, `gap` apart, to a
// new file opened write-through (O_DSYNC), as tq5 opens its raw file.
std::vector<double> WriteThroughAppends(const fs::path& path, size_t bytes, int rounds, std::chrono::microseconds gap) {
  std::vector<double> micros;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_DSYNC | O_CLOEXEC, 0644));
  if (!fd.Valid()) return micros;
  const std::string block(bytes, 'x');
  for (int i = 0; i < rounds; ++i) {
    ::usleep(static_cast<useconds_t>(gap.count()));
    const auto start = SteadyClock::now();
    if (::write(fd.Get(), block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
    micros.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
  }
  std::error_code error;
  fs::remove(path, error);
  return micros;
}

void PvtGToRawFile(benchmark::State& state) {
  // The settings, each sent once the one before it was acknowledged.
  static constexpr const char* kCommands[] = {"$PQRVS,POP,20", "$PQRVS,KLP,PVT,M,ON,0.05",
                                              "$PQRVS,KLP,RNX,M,ON,0.05", "$PQRVS,RAW,MPC,M,ON,0.05",
                                              "$PQRVS,REC,Y"};
  constexpr size_t kCommandCount = std::size(kCommands);
  constexpr size_t kFileFrames = 1000;  // 50 s of frames at 0.05 s
  constexpr auto kBaseline = std::chrono::seconds(5);
  benchsupport::RaiseReaderPriority();
  for (auto _ : state) {
    RelayedReceiver receiver;
    if (!receiver.Start(2)) {
      state.SkipWithError("tq5 or the simulator did not start");
      return;
    }
    RawLine& portA = receiver.portA;
    const fs::path folder = receiver.root / "Storage Disk/GNSS Raw Data";
    std::error_code error;
    fs::create_directories(folder, error);
    UniqueFd notify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (error || !notify.Valid() || ::inotify_add_watch(notify.Get(), folder.c_str(), IN_MODIFY | IN_CREATE) < 0) {
      state.SkipWithError("the raw-data folder cannot be watched");
      return;
    }
    const pid_t pid = receiver.tq5.Pid();
    benchsupport::PacedRoundTrip paced(static_cast<int>(kFileFrames), 100, std::chrono::milliseconds(50));
    std::vector<uint8_t> inFile;
    GrowingFile file(folder);
    std::vector<double> micros;
    size_t done = 0;       // commands acknowledged
    bool waiting = false;  // for the answer to command `done`
    int64_t lastSend = 0;
    double baselineCpu = 0.0;
    double baselineSeconds = 0.0;
    SteadyClock::time_point baselineStart{};
    double recordCpu = 0.0;
    SteadyClock::time_point recordStart{};
    const auto end = SteadyClock::now() + kGiveUp + kGiveUp;
    while (micros.size() < kFileFrames && SteadyClock::now() < end) {
      pollfd p[4] = {receiver.BoardPoll(), receiver.PortGPoll(), {portA.Fd(), POLLIN, 0}, {notify.Get(), POLLIN, 0}};
      if (::poll(p, 4, 100) < 0) break;
      receiver.Pump(p[0], p[1]);
      if ((p[2].revents & POLLIN) != 0 && portA.Read(0) != 0) {
        const std::string_view text(reinterpret_cast<const char*>(portA.buffer.data()), portA.buffer.size());
        if (waiting && text.find("$PQRVR,NAK") != std::string_view::npos) {
          const std::string refused = std::string("refused: ") + kCommands[done];
          state.SkipWithError(refused.c_str());
          break;
        }
        if (waiting && text.find("$PQRVR,ACK") != std::string_view::npos) {
          waiting = false;
          ++done;
        }
        portA.buffer.clear();  // the PVT frames on port A are not looked at
      }
      if ((p[3].revents & POLLIN) != 0) {
        char events[4096];
        while (::read(notify.Get(), events, sizeof events) > 0) {
        }
        const int64_t at = UnixMicros();
        if (file.ReadNew(inFile)) {
          if (recordStart == SteadyClock::time_point{}) {
            recordStart = SteadyClock::now();
            recordCpu = benchsupport::CpuSeconds(pid);
          }
          receiver.Arrived(inFile, at, micros);
        }
      }
      // The settings one after the other. The first is sent again every
      // second until tq5, starting up, answers it; the baseline runs for a
      // few seconds before the last, the recording.
      const int64_t now = UnixMicros();
      if (waiting && done == 0 && now - lastSend > 1000000) {
        portA.Send(kCommands[0]);
        lastSend = now;
      }
      if (!waiting && done < kCommandCount) {
        if (done == kCommandCount - 1) {
          if (baselineStart == SteadyClock::time_point{}) {
            baselineStart = SteadyClock::now();
            baselineCpu = benchsupport::CpuSeconds(pid);
          }
          if (SteadyClock::now() - baselineStart < kBaseline) continue;
          baselineSeconds = std::chrono::duration<double>(SteadyClock::now() - baselineStart).count();
          baselineCpu = benchsupport::CpuSeconds(pid) - baselineCpu;
        }
        portA.Send(kCommands[done]);
        waiting = true;
        lastSend = now;
      }
    }
    if (recordStart != SteadyClock::time_point{}) {
      const double wall = std::chrono::duration<double>(SteadyClock::now() - recordStart).count();
      state.counters["record_cpu_percent"] = 100.0 * (benchsupport::CpuSeconds(pid) - recordCpu) / wall;
    }
    if (baselineSeconds > 0.0) state.counters["before_cpu_percent"] = 100.0 * baselineCpu / baselineSeconds;
    Report(state, micros, kFileFrames, paced);
    const size_t fileBytes = file.Bytes();
    receiver.Stop();
    benchsupport::ReportSpans(state, receiver.SpansPath().string(), 'M');
    // The bare write-through append in the same folder, paced like the
    // frames, of the mean size of the file's writes (about one epoch's
    // blocks): what the medium alone takes for each.
    const size_t writes = std::max<size_t>(1, micros.size());
    benchsupport::ReportPercentiles(
        state, "bare_dsync_",
        WriteThroughAppends(folder / "bare.bin", std::max<size_t>(1, fileBytes / writes), 300, std::chrono::milliseconds(50)));
  }
}
BENCHMARK(PvtGToRawFile)->Iterations(1)->Unit(benchmark::kSecond);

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
  benchsupport::PacedRoundTrip paced(300, 100, std::chrono::milliseconds(100));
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
  Report(state, micros, micros.size(), paced);
}
BENCHMARK(BarePtyHop)->Iterations(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelp_latency_bench
