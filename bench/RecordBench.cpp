// The directory layer: Copy and ComputRing of 1 MiB files with the per-block
// pause set to 0 (the copy path itself) and, once, with the pause of 100 ms
// per block that a running receiver uses; FindOldestFile over 10,000 files;
// the quad buffer's Put of 2-KiB pieces from one and from three producers.
//
// The files go below OSTREL_BENCH_ROOT (default: a new folder in /dev/shm,
// a tmpfs; point it at a disk folder to include the medium).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>


#include "platform/Files.h"
#include "record/MassStorage.h"
#include "record/QuadBuffer.h"
#include "runtime/Hooks.h"
#include "runtime/Kernel.h"
#include "runtime/MailBox.h"

namespace record_bench {
namespace {

constexpr const char* kRaw = "/Storage Disk/GNSS Raw Data";
constexpr const char* kOut = "/Storage Disk/out";
constexpr size_t kFileBytes = 1 << 20;

struct BenchRoot {
  BenchRoot() {
    const char* base = std::getenv("OSTREL_BENCH_ROOT");
    std::string pattern = std::string(base != nullptr ? base : "/dev/shm") + "/ostrel-record-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr || !platform::SetDeviceRoot(pattern)) std::abort();
    path = pattern;
    std::filesystem::create_directories(path + kRaw);
    std::ofstream(path + kRaw + "/GBNCHA24.001", std::ios::binary) << std::string(kFileBytes, 'r');
    volume = std::make_unique<CGNSSMassStorage>(kVolumeInternal, kRaw, kMountStorageDisk, "ext4");
    volume->Mount();
  }
  ~BenchRoot() {
    volume.reset();
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  void FreshOut() const {
    std::filesystem::remove_all(path + kOut);
    std::filesystem::create_directories(path + kOut);
  }
  std::string path;
  std::unique_ptr<CGNSSMassStorage> volume;
};

BenchRoot& Root() {
  static BenchRoot root;
  return root;
}

void BM_Copy(benchmark::State& state) {
  BenchRoot& root = Root();
  CGNSSMassStorage::SetCopyPauseMs(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    root.FreshOut();
    state.ResumeTiming();
    if (root.volume->Copy("GBNCHA24.001", nullptr, kOut, kVolumeInternal, nullptr, false) != 0) {
      state.SkipWithError("copy failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_Copy)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ComputRing(benchmark::State& state) {
  BenchRoot& root = Root();
  CGNSSMassStorage::SetCopyPauseMs(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    root.FreshOut();
    state.ResumeTiming();
    if (root.volume->ComputRing(false, "GBNCHA24.001", nullptr, kOut, kVolumeInternal, "ring") != 0) {
      state.SkipWithError("ring failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_ComputRing)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputRing)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FindOldestFile(benchmark::State& state) {
  BenchRoot& root = Root();
  const std::string folder = root.path + "/Storage Disk/many";
  if (!std::filesystem::exists(folder)) {
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 10000; ++i) std::ofstream(folder + "/G" + std::to_string(1000000 + i) + ".bin") << 'x';
  }
  CGNSSOldestFiles* table = root.volume->GetAttachedObject();
  for (auto _ : state) {
    ClearFileSlots(table);
    if (root.volume->FindOldestFile("/Storage Disk/many") != 0) state.SkipWithError("search failed");
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_FindOldestFile)->Unit(benchmark::kMillisecond);

std::atomic<uint64_t> g_overflows{0};

// One buffer set bound to a mailbox; the producing threads themselves play
// the writer after every quarter block of pieces, handing back every posted
// block, so that the figure is Put's own and no piece is dropped.
struct QuadSet {
  QuadSet() {
    InitKernel(nullptr);
    runtime::Hooks hooks;
    hooks.raiseAlarm = [](uint32_t code, uint32_t) {
      if (code == CGNSSAlarmStorageOverflow) g_overflows.fetch_add(1, std::memory_order_relaxed);
    };
    runtime::SetHooks(hooks);
    mailbox = std::make_unique<cMailBox>(kMailBox, 0, 256, "bench", 1);
    buffer.Bind(mailbox.get(), 0, 104);
  }
  void HandBack() {
    CGNSSMail mail;
    while (mailbox->Receive(mail, 0) == 0) {
      uint32_t size = 0;
      uint32_t index = mail.param;
      if (mail.code == 101) {
        buffer.MarkBusy(index);
        benchmark::DoNotOptimize(buffer.GetData(index, &size));
      } else {
        benchmark::DoNotOptimize(buffer.TakeCurrent(&size, &index));
      }
      buffer.MarkFree(index);
    }
  }
  static constexpr uint32_t kMailBox = 60;
  std::unique_ptr<cMailBox> mailbox;
  CGNSSQuadBuffer buffer;
};

QuadSet& Quad() {
  static QuadSet set;
  return set;
}

void BM_QuadBufferPut(benchmark::State& state) {
  static constexpr uint32_t kPiece = 2048;
  static constexpr uint32_t kPieces = CGNSSQuadBuffer::kBufferSize / kPiece;
  QuadSet& set = Quad();
  const std::string piece(kPiece, 'q');
  const uint64_t overflowsBefore = g_overflows.load();
  for (auto _ : state) {
    // A quarter block between hand-backs: three producers stay within the four blocks.
    for (uint32_t i = 0; i < kPieces; ++i) {
      set.buffer.Put(piece.data(), kPiece);
      if (i % 8 == 7) set.HandBack();
    }
  }
  state.SetBytesProcessed(state.iterations() * kPieces * kPiece);
  // Puts that found no free block (their bytes dropped): the figure holds only when this is 0.
  if (state.thread_index() == 0) {
    state.counters["overflows"] = static_cast<double>(g_overflows.load() - overflowsBefore);
  }
}
BENCHMARK(BM_QuadBufferPut)->Threads(1)->Threads(3)->UseRealTime();

}  // namespace
}  // namespace record_bench
