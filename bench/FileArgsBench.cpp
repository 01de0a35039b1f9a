// The FIL,DEL argument checks from the parsed sentence (ten names, quoted
// patterns, a folder) and the classification of script lines.
#include <benchmark/benchmark.h>

#include <string>

#include "IO/command/CommandRecord.h"
#include "commands/FileCommands.h"
#include "record/Script.h"

namespace file_args_bench {
namespace {

// One FIL,DEL sentence with a folder and ten names, mixing plain names, double- and single-quoted
// patterns, and names with underscores and dashes.
void BM_FileDeleteArgs(benchmark::State& state) {
  const char* line =
      "$PQRVS,FIL,DEL,0,/data/day1/,a.par,\"*.par\",'*.log',Ring_G-File,G____A24.123,b,c,d,e,f\r\n";
  for (auto _ : state) {
    // The record and the args are made inside the loop, so each pass parses from empty and no
    // state carries over.
    CommandRecord record;
    InitCommandRecord(record);
    ParseSentence(record, line, 'A');
    FileDeleteArgs args;
    benchmark::DoNotOptimize(ParseFileDeleteArgs(record, &args));
    // Only the names that ParseFileDeleteArgs counted are parsed, each into its own target.
    for (uint32_t i = 0; i < args.nameCount; ++i) {
      FileDeleteTarget target;
      benchmark::DoNotOptimize(ParseFileDeleteName(args.names[i], &target));
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FileDeleteArgs);

void BM_ScriptLines(benchmark::State& state) {
  const char* lines[] = {"$PQRVQ,REC", "$PQRVS,NTR,MTP,OFF", "$PQRVS,RXC,RUN,1", "# remark",
                         "$PQRVS,DRD,60", "$PQRVS,INI,1", "$PQRVS,KLP,ATR,M,ON,1.0", "$PQRVS,REC,Y"};
  for (auto _ : state) {
    for (const char* line : lines) {
      // awaited is reset for each line, so no value left by the previous line is read.
      uint32_t awaited = 0;
      benchmark::DoNotOptimize(ClassifyScriptLine(line, &awaited));
      benchmark::DoNotOptimize(awaited);
    }
  }
  // Eight lines are classified per iteration, one for each entry of lines.
  state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_ScriptLines);

}  // namespace
}  // namespace file_args_bench
