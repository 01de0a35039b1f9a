// Port E's data call on the modem simulator, the clock real except for the
// link's written waits: the receive path from the modem's pseudo-terminal to
// port E's framed RTCM 3 messages (the far end plays msm7-mixed.rtcm3 at full
// speed; the aim is at least 20 MB/s), and the time from "ATD" to the
// transport's first data byte (under 50 ms); and the time from a radio
// switched off in the simulator to the Gsm task's mail for the lost
// connection (under 100 ms).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
#include "app/ShellServices.h"
#include "net/GsmLink.h"
#include "net/GsmTask.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/ModemLines.h"
#include "platform/Registry.h"
#include "platform/Telephony.h"
#include "runtime/Kernel.h"
#include "runtime/MailBox.h"
#include "tests/support/ModemSim.h"

namespace gsm_bench {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kFarEnd = std::string(OSTREL_TESTDATA) + "/rtcm3/msm7-mixed.rtcm3";

// A fresh device root with the default configuration, the kernel and the
// stream tables; the hang-up's written waits pass quickly, the call itself
// runs in real time. All undone at its end.
class BenchRoot {
 public:
  BenchRoot() {
    char folder[] = "/tmp/ostrel-gsm-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr || !platform::SetDeviceRoot(folder)) return;
    root_ = folder;
    InitKernel(nullptr);
    CreateStreamTables();
    config_ = std::make_unique<CGNSSConfig>();
    AttachConfigSchema(*config_);
    config_->SetDefaults();
    gl_Config = config_.get();
    platform::ClockSetSpeed(100);
    platform::TelephonyOptions options;
    options.guardTime = std::chrono::milliseconds(30);
    platform::SetTelephonyOptions(options);
  }
  ~BenchRoot() {
    if (root_.empty()) return;
    platform::SetTelephonyOptions({});
    platform::ClockSetSpeed(1);
    DeleteStreamTables();
    gl_Config = nullptr;
    std::filesystem::remove_all(root_);
  }
  BenchRoot(const BenchRoot&) = delete;
  BenchRoot& operator=(const BenchRoot&) = delete;
  // Empty when no root could be made.
  const std::string& Root() const { return root_; }

 private:
  std::string root_;
  std::unique_ptr<CGNSSConfig> config_;
};

void BM_GsmCsdReceive(benchmark::State& state) {
  BenchRoot bench;
  if (bench.Root().empty()) {
    state.SkipWithError("no device root");
    return;
  }
  const std::string& root = bench.Root();
  cfg::Set(cfg::gsm_param::protocol, 0);
  cfg::Set(cfg::csd_mode::phone_number, "0123");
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
}
BENCHMARK(BM_GsmCsdReceive)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The wait for a mail of `code` in mailbox 22: true when it came within 2 s.
bool WaitForMail(cMailBox& gsm, uint32_t code) {
  const auto end = Clock::now() + std::chrono::seconds(2);
  CGNSSMail mail;
  while (Clock::now() < end) {
    if (gsm.Receive(mail, 100) == CGNSSStatusOk && mail.code == code && mail.param == 'E') return true;
  }
  return false;
}

// A radio switched off in the modem simulator to the Gsm task's mail for the
// lost connection (aim: under 100 ms): a data call (arg 0) ends with the
// carrier, which the transport's read sees as 87; a packet connection (arg 1)
// ends with the phone state's radio bit, which the registry's change
// notification turns into 88 (the receiver's window message between them
// left out).
void BM_GsmRadioOffToLoss(benchmark::State& state) {
  const bool packet = state.range(0) == 1;
  BenchRoot bench;
  if (bench.Root().empty()) {
    state.SkipWithError("no device root");
    return;
  }
  const std::string& root = bench.Root();
  cfg::Set(cfg::gsm_param::protocol, packet ? 1 : 0);
  cfg::Set(cfg::csd_mode::phone_number, "0123");
  cfg::Set(cfg::fonction_base_rover_DGPS::fct_mode, "ROV");
  auto gsm = std::make_unique<cMailBox>(kGsmMailBoxId, 0, 15, "c_mb_gsm", 1);
  // A packet connection's peer.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool listening = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                         ::listen(listener, 8) == 0 &&
                         ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  const platform::RegistryWatchId watch = platform::RegistryWatchValue(
      platform::RegistryRoot::kLocalMachine, "System\\State\\Phone", "Status",
      [](const platform::RegistryChange& change) {
        if (((change.oldValue.dword ^ change.newValue.dword) & platform::kPhoneStatusRadioOff) != 0) {
          OnPhoneStateChange(change.newValue.dword);
        }
      });
  {
    testsupport::ModemSim sim;
    if (!listening || !sim.Start(OSTREL_MODEM_SIM, root + "/")) {
      state.SkipWithError("no modem simulator or peer");
    } else {
      RegisterGsmTransport();
      auto port = std::make_unique<CGNSSPortStream>('E', CGNSSStream::kPortBufferSize, 1);
      port->Open(CGNSSGsmPortConfig());
      auto* link = dynamic_cast<CGNSSConnectionGSM*>(GetConnectionByPort('E'));
      double worstMs = 0;
      for (auto _ : state) {
        state.PauseTiming();
        // Radio on and registered, the connection up, no mail left.
        sim.Control("radio on");
        CGNSSPhoneNetworkState network{};
        const auto ready = Clock::now() + std::chrono::seconds(5);
        while (!(GetPhoneNetworkState(network) == CGNSSStatusOk && network[1] == 2) && Clock::now() < ready) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        int peer = -1;
        if (packet) {
          link->ConnectDIP(0, "127.0.0.1", ntohs(address.sin_port));
          pollfd waiting{listener, POLLIN, 0};
          if (::poll(&waiting, 1, 1000) == 1) peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        } else {
          link->Connect(0);
          while (link->Csd().CallResult() != 0 && Clock::now() < ready) std::this_thread::yield();
          link->Connect(5);
        }
        CGNSSMail stale;
        while (gsm->Receive(stale, 0) == CGNSSStatusOk) {
        }
        if (link->GetLinkState() == 0) {
          if (peer >= 0) ::close(peer);
          state.SkipWithError("no connection");
          break;
        }
        state.ResumeTiming();
        const auto off = Clock::now();
        sim.Control("radio off");
        const bool lost = WaitForMail(*gsm, packet ? 88 : 87);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - off).count();
        state.SetIterationTime(ms / 1000.0);
        worstMs = std::max(worstMs, ms);
        state.PauseTiming();
        link->Connect(1);
        if (peer >= 0) ::close(peer);
        state.ResumeTiming();
        if (!lost) {
          state.SkipWithError("no loss reported");
          break;
        }
      }
      state.counters["worst_ms"] = worstMs;
      port.reset();
    }
  }
  platform::RegistryUnwatch(watch);
  ::close(listener);
  gsm.reset();
}
BENCHMARK(BM_GsmRadioOffToLoss)->Arg(0)->Arg(1)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace gsm_bench
