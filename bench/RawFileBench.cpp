// The raw-file write path of the recording ports: the mass-storage transport
// in mailbox mode, writing through, takes pieces of 2 KiB and 64 KiB until
// its write thread has written them all; in quad-buffer mode it takes 2-KiB
// pieces into 64-KiB blocks until the file is closed with the last of them;
// beside it, a plain loop of write calls of the same sizes with O_DSYNC on
// the same folder. The write path's figure is to reach 80 % of the loop's.
//
// The files go below OSTREL_BENCH_ROOT (default: a new folder in the current
// directory, so that the figure is the disk's; /dev/shm gives the tmpfs).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/Files.h"
#include "record/MassStorage.h"
#include "record/MassStorageIO.h"
#include "record/QuadBuffer.h"
#include "runtime/Kernel.h"

namespace raw_file_bench {
namespace {

constexpr const char* kRaw = "/Storage Disk/GNSS Raw Data";
constexpr size_t kBytesPerRun = 1u << 20;

struct BenchRoot {
  BenchRoot() {
    const char* base = std::getenv("OSTREL_BENCH_ROOT");
    std::string pattern = std::string(base != nullptr ? base : ".") + "/ostrel-rawfile-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr || !platform::SetDeviceRoot(pattern)) std::abort();
    path = pattern;
    std::filesystem::create_directories(path + kRaw);
    InitKernel(nullptr);
  }
  ~BenchRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

BenchRoot& Root() {
  static BenchRoot root;
  return root;
}

// Opens the next raw file and waits until the file thread has opened it.
void OpenRawFile(CGNSSStreamIOMassStorage& io) {
  CGNSSStorageOpenRequest request;
  request.openFlags = 10;
  io.PostControl(kStorageRequestOpen, &request);
  while (!io.IsMainFileOpen()) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void BM_TransportWriteThrough(benchmark::State& state) {
  Root();
  const auto piece = static_cast<size_t>(state.range(0));
  const std::string data(piece, 'r');
  CGNSSStreamIOMassStorage io;
  if (io.Install(MassStoragePortSettings('M')) != CGNSSStatusOk) {
    state.SkipWithError("install failed");
    return;
  }
  // Each file is opened while the timing is paused: the file thread takes an
  // open only after the pause that ends the previous close (2 s).
  OpenRawFile(io);
  for (auto _ : state) {
    size_t queued = 0;
    while (queued < kBytesPerRun &&
           io.Write(data.data(), static_cast<uint32_t>(piece), 0, 0) == static_cast<int32_t>(piece)) {
      queued += piece;
    }
    if (queued < kBytesPerRun) {
      state.SkipWithError("write refused");
      break;
    }
    // Timed until the write thread has written the last byte (or given up).
    while (io.RawBytes() < kBytesPerRun && !io.WritingPaused()) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    if (io.WritingPaused()) {
      state.SkipWithError("the volume ran full");
      break;
    }
    state.PauseTiming();
    const uint32_t taskId = 0;
    io.PostControl(kStorageRequestClose, &taskId);
    while (io.IsMainFileOpen()) std::this_thread::sleep_for(std::chrono::microseconds(50));
    io.Volume()->Remove("*.*");
    OpenRawFile(io);
    state.ResumeTiming();
  }
  io.Close();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytesPerRun));
}
BENCHMARK(BM_TransportWriteThrough)->Arg(2048)->Arg(65536)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TransportQuadBuffer(benchmark::State& state) {
  Root();
  constexpr size_t kPiece = 2048;
  const std::string data(kPiece, 'q');
  CGNSSMassStoragePortConfig settings = MassStoragePortSettings('M');
  settings.quadBufferMode = 1;
  CGNSSStreamIOMassStorage io;
  if (io.Install(settings) != CGNSSStatusOk || !io.QuadBufferMode()) {
    state.SkipWithError("install failed");
    return;
  }
  OpenRawFile(io);  // and each next one with the timing paused, as above
  for (auto _ : state) {
    for (size_t queued = 0; queued < kBytesPerRun; queued += kPiece) {
      // The producer keeps at most two blocks ahead of the writer, so
      // that no piece is dropped for want of a free block.
      while (queued > io.RawBytes() + 2 * CGNSSQuadBuffer::kBufferSize) {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
      io.Write(data.data(), kPiece, 0, 0);
    }
    // Timed until the file is closed with every byte.
    io.CloseFiles(CGNSSStreamIOMassStorage::kFlushWaitMs);
    if (io.IsMainFileOpen()) {
      state.SkipWithError("close not done");
      break;
    }
    state.PauseTiming();
    const std::string file = Root().path + kRaw;
    uint64_t size = 0;
    for (const auto& entry : std::filesystem::directory_iterator(file)) size += entry.file_size();
    io.Volume()->Remove("*.*");
    OpenRawFile(io);
    state.ResumeTiming();
    if (size != kBytesPerRun) {
      state.SkipWithError("bytes lost");
      break;
    }
  }
  io.Close();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytesPerRun));
}
BENCHMARK(BM_TransportQuadBuffer)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlainDsyncLoop(benchmark::State& state) {
  const std::string file = Root().path + kRaw + "/plain.bin";
  const auto piece = static_cast<size_t>(state.range(0));
  const std::string data(piece, 'r');
  for (auto _ : state) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_DSYNC, 0644);
    if (fd < 0) {
      state.SkipWithError("open failed");
      break;
    }
    for (size_t done = 0; done < kBytesPerRun; done += piece) {
      if (::write(fd, data.data(), piece) != static_cast<ssize_t>(piece)) state.SkipWithError("write failed");
    }
    ::close(fd);
  }
  ::unlink(file.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytesPerRun));
}
BENCHMARK(BM_PlainDsyncLoop)->Arg(2048)->Arg(65536)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace raw_file_bench
