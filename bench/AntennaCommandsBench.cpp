// The antenna and receiver table keywords: the long user forms parsed,
// checked and formatted into the board sentence (no table write), the
// antenna look-up in a table of 500 antennas, and the ANP listing of 500
// antennas built without its pauses.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "IO/command/CommandRecord.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "IO/src/StreamIO.h"
#include "commands/GnssCommands.h"
#include "config/ConfigFiles.h"
#include "config/ParamTable.h"
#include "gnss/AntennaTable.h"
#include "gnss/BoardChannel.h"
#include "gnss/ReceiverTable.h"
#include "platform/Files.h"
#include "runtime/Kernel.h"
#include "tests/config/DefaultConfig.h"

namespace antenna_commands_bench {
namespace {

// The table is sized to this count, and the setup only counts as ready when exactly this many
// board antennas were stored.
constexpr int kAntennas = 500;

// A transport whose install and close succeed, which reports itself open and which takes every
// write whole, so the listing's writes neither wait nor fail and only the building of the
// sentences is timed.
class CountingTransport : public CGNSSStreamIO {
 public:
  CGNSSStatus Install(const CGNSSPortConfig& /*settings*/) override { return CGNSSStatusOk; }
  CGNSSStatus Close() override { return CGNSSStatusOk; }
  bool IsOpen() const override { return true; }
  int32_t Write(const void* /*data*/, uint32_t length, int32_t /*a*/, int32_t /*b*/) override {
    return static_cast<int32_t>(length);
  }
};

// A function-local static, so the captureless exit handler can still reach the directory path.
std::string& TempRoot() {
  static std::string root;
  return root;
}

// A device root with an antenna table of 500 board antennas, a store and
// the keyword tables.
void SetUpWorld() {
  // Built once by the lambda on the first call; later calls reuse the result, and a failed setup
  // aborts the run.
  static const bool ready = [] {
    // mkdtemp replaces the trailing X's in place, so the template must be a writable array.
    char root[] = "/tmp/ostrel-antenna-bench-XXXXXX";
    if (::mkdtemp(root) == nullptr || !platform::SetDeviceRoot(root)) return false;
    TempRoot() = root;
    // Runs after main returns: the tables are destroyed before their directory is removed.
    std::atexit([] {
      DestroyAntennaTable();
      DestroyReceiverTable();
      std::filesystem::remove_all(TempRoot());
    });
    InitKernel(nullptr);
    CreateStreamTables();
    // A pacer that does nothing, so no board pause is spent inside a timed loop.
    SetBoardPacer([](uint32_t) {});
    // Ports of relay type get the always-open transport above.
    SetTransportFactory(kPortTypeRelay, [](const CGNSSPortConfig&) -> std::unique_ptr<CGNSSStreamIO> {
      return std::make_unique<CountingTransport>();
    });
    RegisterGnssCommands();
    gl_Config = configtest::NewDefaultConfig();
    SetConfigFolder(kDefaultConfigFolder);
    std::filesystem::create_directories(platform::MapDevicePath(kDefaultConfigFolder).value());
    CGNSSAntennaManager& table = *GetAntennaTable();
    table.SetTableMax(kAntennas, 0);
    for (int i = 0; i < kAntennas; ++i) {
      char entry[400];
      // The %03d gives the names "BENCH ANTENNA 000" to "BENCH ANTENNA 499"; n, the formatted
      // length, is the size handed to the table.
      const int n = std::snprintf(
          entry, sizeof entry,
          "BEGIN ANTENNA\r\nBENCH ANTENNA %03d\r\nL1 N:0.52 E:-1.25 U:62.10\r\n"
          "L1 PAE: 0.0 -0.3 -0.9 -1.5 -2.0 -2.4 -2.6 -2.7 -2.5 -2.1 -1.6 -0.9 -0.2 0.6 1.3 2.0 2.5 0.0 0.0\r\n"
          "L2 N:-0.31 E:0.88 U:58.40\r\n"
          "L2 PAE: 0.0 -0.2 -0.6 -1.1 -1.6 -2.0 -2.3 -2.4 -2.3 -2.0 -1.5 -0.8 -0.1 0.7 1.4 2.1 2.6 0.0 0.0\r\n"
          "END ANTENNA\r\n",
          i);
      table.AddGnssRecord(entry, static_cast<uint32_t>(n));
    }
    return table.Header().boardCount == kAntennas;
  }();
  if (!ready) std::abort();
}

// Each round parses the line as if it came from port 'A', then runs the keyword's prepare step; a
// refusal by either stops the benchmark with an error.
template <class Record, class Prepare>
void PrepareUserForm(benchmark::State& state, const char* line, Prepare prepare) {
  Record values;
  uint32_t selector = 0;
  // Record, selector and sentence buffer are reused across rounds, so only parsing and formatting
  // are timed.
  char sentence[kBoardSentenceSize];
  CommandRecord record;
  for (auto _ : state) {
    if (ParseSentence(record, line, 'A') != CGNSSStatusOk ||
        prepare(record, values, selector, sentence, sizeof sentence) != CGNSSStatusOk) {
      state.SkipWithError("refused");
      break;
    }
    benchmark::DoNotOptimize(sentence);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AntennaPhaseTableForm(benchmark::State& state) {
  PrepareUserForm<CGNSSAntennaRecord>(
      state,
      "$PQRVS,ANP,ED1,MY ANTENNA,0.0,-0.3,-0.9,-1.5,-2.0,-2.4,-2.6,-2.7,-2.5,-2.1,-1.6,-0.9,-0.2,0.6,1.3,2.0,2.5,"
      "0.0,0.0\r\n",
      PrepareUserAntenna);
}

void BM_ReceiverBiasForm(benchmark::State& state) {
  PrepareUserForm<CGNSSReceiverRecord>(
      state,
      "$PQRVS,RCP,GB1,MY RECEIVER,0.012,0.025,-0.031,0.044,0.0,-0.017,0.009,0.0,0.021,-0.008,0.0,0.013,-0.026,"
      "0.0,0.5,0.25\r\n",
      PrepareUserReceiver);
}

// The last of the 500 names is looked up, and the search must answer exactly 1.
void BM_FindAntennaOf500(benchmark::State& state) {
  SetUpWorld();
  CGNSSAntennaRecord record;
  for (auto _ : state) {
    if (GetAntennaTable()->FindAntenna("BENCH ANTENNA 499", &record) != 1) {
      state.SkipWithError("not found");
      break;
    }
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AntennaListingOf500(benchmark::State& state) {
  SetUpWorld();
  // A port of relay type, so its transport is the always-open one from the setup.
  CGNSSPortStream port('A', CGNSSStream::kPortBufferSize, 1);
  CGNSSPortConfig settings;
  settings.portType = kPortTypeRelay;
  if (port.Open(settings) != CGNSSStatusOk) std::abort();
  for (auto _ : state) {
    // With the table above, each round builds and writes the listing of all 500 antennas.
    if (SendAntennaListing(port, 0) != CGNSSStatusOk) {
      state.SkipWithError("listing failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_AntennaPhaseTableForm);
BENCHMARK(BM_ReceiverBiasForm);
BENCHMARK(BM_FindAntennaOf500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AntennaListingOf500)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace antenna_commands_bench
