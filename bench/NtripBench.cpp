// The NTRIP client: the request builders with their Base64 login, and the
// receive path from a caster's socket to port P's framing, with the test
// caster serving msm7-mixed.rtcm3 at full speed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "net/ClientIO.h"
#include "net/ClientLink.h"
#include "net/NtripRequest.h"
#include "runtime/Kernel.h"
#include "sim/caster/CasterSim.h"

namespace ntrip_bench {
namespace {

void BM_NtripMountPointRequest(benchmark::State& state) {
  char out[kNtripRequestMax];
  for (auto _ : state) {
    benchmark::DoNotOptimize(BuildMountPointRequest("MP1", "user", "s3cr3t-ntrip", out, sizeof out));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_NtripMountPointRequest);

void BM_NtripSourceTableRequest(benchmark::State& state) {
  char out[kNtripRequestMax];
  for (auto _ : state) benchmark::DoNotOptimize(BuildSourceTableRequest(out, sizeof out));
}
BENCHMARK(BM_NtripSourceTableRequest);

void BM_Base64(benchmark::State& state) {
  const std::string login = "a-login-of-32-characters-exactly:and-a-password-of-32-characters!";
  char out[128];
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        Base64Encode(reinterpret_cast<const uint8_t*>(login.data()), login.size(), out, sizeof out));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * login.size()));
}
BENCHMARK(BM_Base64);

// Port P logged in on the test caster's mount point; the bytes framed by
// port P's stream per second of real time.
void BM_NtripClientReceive(benchmark::State& state) {
  InitKernel(nullptr);
  CreateStreamTables();
  RegisterClientTransport();
  sim::CasterOptions options;
  options.dataFile = std::string(OSTREL_TESTDATA) + "/rtcm3/msm7-mixed.rtcm3";
  options.paceMs = 0;
  options.paceBytes = 65536;
  sim::CasterSim caster(options);
  if (!caster.Start(0)) {
    state.SkipWithError("no caster");
    return;
  }
  auto port = std::make_unique<CGNSSPortStream>('P', CGNSSStream::kPortBufferSize, 1);
  if (port->Open(CGNSSClientPortConfig('P')) != CGNSSStatusOk) {
    state.SkipWithError("no client transport");
    return;
  }
  CGNSSConnectionETH* link = EthernetLinkOf('P');
  std::snprintf(link->Settings().casterAddress, 33, "127.0.0.1");
  link->Settings().casterPort = caster.Port();
  link->Settings().socketType = 0;
  link->sourceTablePending.store(1);  // keeps the stored settings as they are
  port->Link().SetState(CGNSSLinkProtocol::kWaiting);
  char request[kNtripRequestMax];
  const size_t length = BuildMountPointRequest("MP1", "user", "pass", request, sizeof request);
  if (link->Connect(0) != CGNSSStatusOk || link->Send(request, static_cast<uint32_t>(length)) != CGNSSStatusOk) {
    state.SkipWithError("no connection");
    return;
  }
  for (auto _ : state) {
    const uint32_t before = port->ReceivedTotal();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    state.SetIterationTime(0.1);
    state.counters["MB/s"] = benchmark::Counter((port->ReceivedTotal() - before) / 1e5, benchmark::Counter::kDefaults);
  }
  link->Connect(1);
  port.reset();
  caster.Stop();
  DeleteStreamTables();
}
BENCHMARK(BM_NtripClientReceive)->UseManualTime()->Iterations(10);

}  // namespace
}  // namespace ntrip_bench
