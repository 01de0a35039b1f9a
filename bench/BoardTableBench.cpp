// Reception of the board's antenna and receiver lists: the entry parser and
// the file write at the end of a list of 100 entries.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gnss/AntennaTable.h"
#include "gnss/ReceiverTable.h"
#include "platform/Files.h"

namespace board_tables_bench {
namespace {

// Records added per round, and the table maximum set before them.
constexpr int kEntries = 100;

// The folder's path is kept in a function-local static so the exit handler registered below can
// still find it.
std::string& TempRoot() {
  static std::string root;
  return root;
}

void UseTempRoot() {
  // The lambda runs once per process, so every benchmark shares one temporary device root; the
  // folder is removed at exit.
  static const bool ready = [] {
    char root[] = "/tmp/ostrel-tables-bench-XXXXXX";
    if (::mkdtemp(root) == nullptr) return false;
    TempRoot() = root;
    std::atexit([] { std::filesystem::remove_all(TempRoot()); });
    return platform::SetDeviceRoot(root);
  }();
  (void)ready;
}

template <class Table>
void ReceiveList(benchmark::State& state, Table& table, const std::string& entry, uint32_t userList) {
  for (auto _ : state) {
    // Sets the maximum to kEntries before every round; the second argument is 0 for the antenna
    // list and 1 for the receiver user list.
    table.SetTableMax(kEntries, userList);
    for (int i = 0; i < kEntries; ++i) {
      benchmark::DoNotOptimize(table.AddGnssRecord(entry.c_str(), static_cast<uint32_t>(entry.size())));
    }
    // A user list goes after what the file holds: start each round afresh.
    state.PauseTiming();
    // Deleting the written file is kept out of the timed part.
    platform::FileDelete(table.Path());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_AntennaList(benchmark::State& state) {
  UseTempRoot();
  const std::string entry =
      "BEGIN ANTENNA\r\nQRV802111 NONE\r\nL1 N:0.52 E:-1.25 U:62.10\r\n"
      "L1 PAE: 0.0 -0.3 -0.9 -1.5 -2.0 -2.4 -2.6 -2.7 -2.5 -2.1 -1.6 -0.9 -0.2 0.6 1.3 2.0 2.5 0.0 0.0\r\n"
      "L2 N:-0.31 E:0.88 U:58.40\r\n"
      "L2 PAE: 0.0 -0.2 -0.6 -1.1 -1.6 -2.0 -2.3 -2.4 -2.3 -2.0 -1.5 -0.8 -0.1 0.7 1.4 2.1 2.6 0.0 0.0\r\n"
      "END ANTENNA\r\n";
  // userList 0: the antenna list.
  ReceiveList(state, *GetAntennaTable(), entry, 0);
}
BENCHMARK(BM_AntennaList);

void BM_ReceiverUserList(benchmark::State& state) {
  UseTempRoot();
  const std::string entry =
      "BEGIN RECEIVER\r\nTQ5 REV B:\r\nL1 BIAS: 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1.0 1.1 1.2 1.3 1.4 1.5\r\n"
      "L2 BIAS: -0.1 -0.2 -0.3 -0.4 -0.5 -0.6 -0.7 -0.8 -0.9 -1.0 -1.1 -1.2 -1.3 -1.4 -1.5\r\nEND RECEIVER\r\n";
  // userList 1: this is the receiver user list the loop's file deletion is for.
  ReceiveList(state, *GetReceiverTable(), entry, 1);
}
BENCHMARK(BM_ReceiverUserList);

}  // namespace
}  // namespace board_tables_bench
