// Harlin's image check over a 16 MiB generated image held in memory, and the
// framing of flash records of 2048 words.
#include <benchmark/benchmark.h>

#include <vector>

#include "sim/loader/ImageGenerator.h"
#include "tools/upgrade/ImageCheck.h"
#include "tools/upgrade/LoaderFrames.h"

namespace upgrade_bench {
namespace {

// Eight images of 2 MiB each make the 16 MiB. The image is generated once, outside the timed loop.
void BM_ImageCheck16MiB(benchmark::State& state) {
  loadersim::ImageSpec spec;
  spec.slaveImages = 8;
  spec.slaveDataBytes = 2 * 1024 * 1024;
  const loadersim::GeneratedImage image = loadersim::GenerateImage(spec);
  for (auto _ : state) {
    // The empty callback drops the check's messages, so only the check itself is timed.
    const upgrade::ImageCheckResult result = upgrade::CheckImage(image.bytes, [](const std::string&) {});
    benchmark::DoNotOptimize(result);
    if (!result.Passed()) state.SkipWithError("the generated image failed its check");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(image.bytes.size()));
}
BENCHMARK(BM_ImageCheck16MiB)->Unit(benchmark::kMillisecond);

void BM_FlashRecordFrame(benchmark::State& state) {
  const size_t words = upgrade::kDefaultBlockWords;
  // The data holds 2 bytes per word, 4096 bytes for 2048 words. The frame buffer is sized once and
  // reused.
  std::vector<uint8_t> data(2 * words, 0x5A);
  std::vector<uint8_t> frame(upgrade::RecordFrameSize(words));
  uint32_t address = 0x10000000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(upgrade::BuildDataRecord(address, data.data(), words, frame));
    // The address moves by the record's byte count each time. With 2048 words it goes 0x10000000,
    // 0x10001000, and so on.
    address += 2 * words;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(2 * words));
}
BENCHMARK(BM_FlashRecordFrame);

}  // namespace
}  // namespace upgrade_bench
