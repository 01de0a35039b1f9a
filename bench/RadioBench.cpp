// Radio codecs: PCC frames with their checksum, the channel frequency block,
// the AT answer lines, and the channel table file.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "net/radio/RadioAtAnswer.h"
#include "net/radio/RadioChannelTable.h"
#include "net/radio/RadioPcc.h"
#include "platform/Files.h"

namespace radio_bench {
namespace {

// The fixed query frames and the write frames of a PDL write.
void BM_PccFrames(benchmark::State& state) {
  static constexpr uint8_t kCommands[] = {0x02, 0x04, 0x06, 0x08, 0x0A, 0x0C, 0x2A, 0x2C, 0x1E};
  uint8_t value = 0;
  for (auto _ : state) {
    for (uint8_t command : kCommands) benchmark::DoNotOptimize(pcc::Build(command));
    benchmark::DoNotOptimize(pcc::Build(0x03, value++));
  }
  state.SetItemsProcessed(state.iterations() * (std::size(kCommands) + 1));
}
BENCHMARK(BM_PccFrames);

void BM_FrequencyBlock(benchmark::State& state) {
  uint8_t block[pcc::kFrequencyBlockSize] = {};
  for (int i = 0; i < 6; ++i) block[2 + 4 * i] = static_cast<uint8_t>(0x11 * (i + 1));
  for (auto _ : state) {
    benchmark::DoNotOptimize(block);
    benchmark::DoNotOptimize(pcc::DecodeFrequencyBlock(block));
    ++block[22];
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrequencyBlock);

// AT answer lines to values: a register, a 16-frequency list, a level.
void BM_AtAnswerLines(benchmark::State& state) {
  static constexpr std::string_view kLines[] = {
      "S254=1\r\n",
      "S200=434.5250 434.5500 434.5750 434.6000 434.6250 434.6500 434.6750 434.7000 434.7250 434.7500 "
      "434.7750 434.8000 434.8250 434.8500 434.8750 434.9000\r\n",
      "S230=-87dBm\r\n",
  };
  at::Answer answer;
  for (auto _ : state) {
    for (const std::string_view line : kLines) {
      benchmark::DoNotOptimize(at::ParseAnswer(line.data(), static_cast<uint32_t>(line.size()), answer));
      benchmark::DoNotOptimize(answer);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(kLines)));
}
BENCHMARK(BM_AtAnswerLines);

// The file's bytes built in place (checksum and layout).
void BM_ChannelTableBuild(benchmark::State& state) {
  CRadioChannelTable table;
  uint8_t bytes[CRadioChannelTable::kFileSize];
  const CGNSSTime time(2300, 1234.5);
  for (auto _ : state) {
    table.BuildFile("READ FROM KVL", time, bytes);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChannelTableBuild);

// Load of a 232-byte file that sits in the page cache.
void BM_ChannelTableLoad(benchmark::State& state) {
  const std::string root = std::filesystem::temp_directory_path() / "ostrel-radio-bench";
  std::filesystem::create_directories(root);
  platform::SetDeviceRoot(root);
  CRadioChannelTable table;
  table.WriteDefault("/KVL_FREQ.CHN");
  for (auto _ : state) benchmark::DoNotOptimize(table.Load("/KVL_FREQ.CHN"));
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_ChannelTableLoad);

}  // namespace
}  // namespace radio_bench
