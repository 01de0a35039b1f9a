// Speed of the proprietary sentences: SAT for 32 satellites, DDS with three
// streams of 64 items each (about 4 KB of text), and every other proprietary
// formatter for one epoch with a position, an attitude record and residuals.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/SentenceBench.h"
#include "output/OutputMessage.h"
#include "output/Sentences.h"

namespace proprietary_sentences_bench {
namespace {

using benchsupport::FillFullEpoch;

using Bench = benchsupport::SentenceBench;

void BM_Sentence(benchmark::State& state, uint32_t kind, int32_t diffFlags) {
  Bench b(FillFullEpoch);
  b.context->m_diffFlags = diffFlags;
  std::unique_ptr<COutputMessage> sentence = CreateSentence(kind);
  for (auto _ : state) b.Emit(*sentence);
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes"] = b.context->m_buffer.Length();
}
BENCHMARK_CAPTURE(BM_Sentence, Sat32, kOutSat, 0);
// On demand: the three streams, 64 items each.
BENCHMARK_CAPTURE(BM_Sentence, DdsThreeStreams, kOutDds, -1);
BENCHMARK_CAPTURE(BM_Sentence, Sgp, kOutSgp, 0);
BENCHMARK_CAPTURE(BM_Sentence, Sgl, kOutSgl, 0);
BENCHMARK_CAPTURE(BM_Sentence, Sga, kOutSga, 0);
BENCHMARK_CAPTURE(BM_Sentence, A2d, kOutA2d, 0);
BENCHMARK_CAPTURE(BM_Sentence, Wti, kOutWti, 0);
BENCHMARK_CAPTURE(BM_Sentence, Obi, kOutObi, 0);
BENCHMARK_CAPTURE(BM_Sentence, Att, kOutAtt, 0);
BENCHMARK_CAPTURE(BM_Sentence, Pbn, kOutPbn, 0);
BENCHMARK_CAPTURE(BM_Sentence, Vec, kOutVec, 0);
BENCHMARK_CAPTURE(BM_Sentence, Dpo, kOutDpo, 0);
BENCHMARK_CAPTURE(BM_Sentence, Crt, kOutCrt, 0);
BENCHMARK_CAPTURE(BM_Sentence, Dcr, kOutDcr, 0);
BENCHMARK_CAPTURE(BM_Sentence, Rre, kOutRre, 0);

}  // namespace
}  // namespace proprietary_sentences_bench
