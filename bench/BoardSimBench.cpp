// Speed of the board simulator's line handling: received bytes cut into lines
// and answered, as the simulator does for every line the receiver sends.
#include <benchmark/benchmark.h>

#include <span>
#include <string>

#include "sim/board/BoardResponder.h"

namespace board_sim_bench {
namespace {

// A block of the sentences a receiver sends its board: sets with and without
// checksum, queries, and a line the board does not answer.
std::string CommandBlock() {
  std::string block;
  for (int i = 0; i < 64; ++i) {
    block += "$PQRVS,OUT,ALL,A,OFF\r\n";
    block += sim::FramedSentence("PQRVS,ELM," + std::to_string(i % 90));
    block += "$PQRVQ,RID\r\n";
    block += "$PQRVQ,XYZ\r\n";
    block += "$GPGGA,,,,,,\r\n";
  }
  return block;
}

void BM_BoardAnswersLines(benchmark::State& state) {
  const std::string block = CommandBlock();
  sim::BoardResponder board;
  sim::LineAssembler lines;
  std::string answers;
  board.PowerOn(answers);
  int64_t lineCount = 0;
  for (auto _ : state) {
    answers.clear();
    lines.Feed(std::span<const char>(block.data(), block.size()));
    while (auto line = lines.Next()) {
      board.OnLine(line->text, answers);
      ++lineCount;
    }
    benchmark::DoNotOptimize(answers.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(block.size()));
  state.SetItemsProcessed(lineCount);
}
BENCHMARK(BM_BoardAnswersLines);

}  // namespace
}  // namespace board_sim_bench
