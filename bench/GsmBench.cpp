// Port E's data call on the modem simulator, the clock real except for the
// link's written waits: the receive path from the modem's pseudo-terminal to
// port E's framed RTCM 3 messages (the far end plays msm7-mixed.rtcm3 at full
// speed; the aim is at least 20 MB/s), and the time from "ATD" to the
// transport's first data byte (under 50 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "config/ParamTable.h"
#include "net/GsmIO.h"
#include "net/GsmLink.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Telephony.h"
#include "runtime/Kernel.h"
#include "tests/support/ModemSim.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kFarEnd = std::string(OSTREL_TESTDATA) + "/rtcm3/msm7-mixed.rtcm3";

void BM_GsmCsdReceive(benchmark::State& state) {
  char folder[] = "/tmp/ostrel-gsm-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr || !platform::SetDeviceRoot(folder)) {
    state.SkipWithError("no device root");
    return;
  }
  const std::string root = folder;
  InitKernel(nullptr);
  CreateStreamTables();
  auto config = std::make_unique<CGNSSConfig>();
  AttachConfigSchema(*config);
  config->SetDefaults();
  gl_Config = config.get();
  cfg::Set(cfg::gsm_param::protocol, 0);
  cfg::Set(cfg::csd_mode::phone_number, "0123");
  // The hang-up's written waits pass quickly; the call itself runs in real time.
  platform::ClockSetSpeed(100);
  platform::TelephonyOptions options;
  options.guardTime = std::chrono::milliseconds(30);
  platform::SetTelephonyOptions(options);
  {
    testsupport::ModemSim sim;
    if (!sim.Start(OSTREL_MODEM_SIM, root + "/", {"--far-end", kFarEnd})) {
      state.SkipWithError("no modem simulator");
    } else {
      RegisterGsmTransport();
      auto port = std::make_unique<CGNSSPortStream>('E', CGNSSStream::kPortBufferSize, 1);
      port->Open(CGNSSGsmPortConfig());
      auto* link = dynamic_cast<CGNSSConnectionGSM*>(GetConnectionByPort('E'));
      const uint32_t fileSize = static_cast<uint32_t>(std::filesystem::file_size(kFarEnd));
      double firstByteMs = 0;
      double bytes = 0;
      for (auto _ : state) {
        const uint32_t before = port->ReceivedTotal();
        const auto dialled = Clock::now();
        link->Connect(0);
        while (link->Csd().CallResult() != 0 && Clock::now() - dialled < std::chrono::seconds(5)) {
          std::this_thread::yield();
        }
        link->Connect(5);
        while (port->ReceivedTotal() == before && Clock::now() - dialled < std::chrono::seconds(5)) {
          std::this_thread::yield();
        }
        // Until the whole file is in, or nothing more came for 100 ms.
        const auto first = Clock::now();
        auto last = first;
        uint32_t seen = port->ReceivedTotal();
        while (seen - before < fileSize && Clock::now() - last < std::chrono::milliseconds(100)) {
          std::this_thread::yield();
          if (port->ReceivedTotal() != seen) {
            seen = port->ReceivedTotal();
            last = Clock::now();
          }
        }
        state.SetIterationTime(std::chrono::duration<double>(last - first).count());
        firstByteMs += std::chrono::duration<double, std::milli>(first - dialled).count();
        bytes += port->ReceivedTotal() - before;
        link->Connect(1);
      }
      state.counters["first_byte_ms"] = benchmark::Counter(firstByteMs / static_cast<double>(state.iterations()));
      state.counters["received_of_file"] =
          benchmark::Counter(bytes / (static_cast<double>(state.iterations()) * fileSize));
      state.SetBytesProcessed(static_cast<int64_t>(bytes));
      port.reset();
    }
  }
  platform::SetTelephonyOptions({});
  platform::ClockSetSpeed(1);
  DeleteStreamTables();
  gl_Config = nullptr;
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_GsmCsdReceive)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
