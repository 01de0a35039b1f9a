// The Dgps in task's handling of one mail, without the kernel's own cost:
// classification, station ID, the tracker and the post to DgpsOutGNSS
// (replaced by a counter), over every frame of the two RTCM 3 captures (the
// target is over 300 MB/s). The tracker's RTCM 2 path over the messages of
// the RTCM 2 capture (a fresh framer at bit count 2 fed without parity,
// types 3 and 22 decoded; target over 150 MB/s). In the same run RTKLIB's
// input_rtcm3 and input_rtcm2 over the same bytes (libRTKLib.so of Debian's
// librtklib-dev), which also decode every frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "IO/src/StreamFramer.h"
#include "config/ParamTable.h"
#include "corrections/RtcmMessageIndex.h"
#include "corrections/dgps/DgpsIn.h"
#include "platform/Clock.h"

#if OSTREL_HAVE_RTKLIB
#include "bench/Rtklib.h"
#endif

namespace dgps_in_bench {
namespace {

class CountingOutputs final : public CDgpsInOutputs {
 public:
  void ForwardToBoard(const CGNSSMail&) override { ++board; }
  void ForwardToOutput(const CGNSSMail&) override { ++output; }
  CGNSSTime Now() override { return CGNSSTime(1560, 431000.0); }
  uint64_t board = 0, output = 0;
};

std::vector<uint8_t> ReadCapture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The mails a correction port posts for a capture (the port framer's work
// done once, outside the measurement), and the bytes they carry.
struct Mails {
  std::vector<std::unique_ptr<CGNSSMail>> mails;
  size_t bytes = 0;
  std::vector<uint8_t> capture;
};

Mails Frame(const std::string& path, uint8_t port) {
  Mails m;
  m.capture = ReadCapture(path);
  CGNSSStreamFramer framer(port, 4096);
  auto msg = std::make_unique<DecodedMessage>();
  size_t at = 0;
  while (at < m.capture.size()) {
    if (framer.InputFull()) framer.DropHeld();
    at += framer.Feed(m.capture.data() + at, static_cast<uint32_t>(std::min<size_t>(1024, m.capture.size() - at)));
    for (;;) {
      msg->length = kDecodedPayloadSize;
      const MessageKind kind = framer.GetMessage(*msg);
      if (kind == MessageKind::None || kind == MessageKind::Incomplete || kind == MessageKind::IncompleteLine) break;
      uint32_t code = 0;
      if (kind == MessageKind::Rtcm3 && msg->length >= 5) {
        code = 57u << 16 | ((uint32_t{msg->payload[3]} << 4) | (msg->payload[4] >> 4));
      } else if (kind == MessageKind::Rtcm2 && msg->rtcm2.messageIndex != 0) {
        code = 4u << 16 | RtcmIndexToType(msg->rtcm2.messageIndex);
      } else {
        continue;
      }
      auto mail = std::make_unique<CGNSSMail>();
      mail->InitData(code, port, msg->length, msg->payload);
      m.bytes += msg->length;
      m.mails.push_back(std::move(mail));
    }
  }
  return m;
}

struct Config {
  Config() {
    config = std::make_unique<CGNSSConfig>();
    if (AttachConfigSchema(*config) == CGNSSStatusOk) {
      config->SetDefaults();
      gl_Config = config.get();
    }
  }
  ~Config() { gl_Config = nullptr; }
  std::unique_ptr<CGNSSConfig> config;
};

void HandleMails(benchmark::State& state, const char* file, uint8_t port) {
  Config config;
  const Mails m = Frame(std::string(OSTREL_TESTDATA) + file, port);
  if (m.mails.empty()) {
    state.SkipWithError("missing test data");
    return;
  }
  CRtcInputStats stats;
  CountingOutputs outputs;
  CDgpsIn task(stats, outputs);
  task.Init();
  for (auto _ : state) {
    for (const auto& mail : m.mails) task.HandleMail(*mail);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m.bytes));
  state.counters["mails"] = static_cast<double>(m.mails.size());
  state.counters["toBoard"] = benchmark::Counter(static_cast<double>(outputs.board), benchmark::Counter::kAvgIterations);
}

#if OSTREL_HAVE_RTKLIB
void Rtklib(benchmark::State& state, const char* file, int (*input)(void*, unsigned char), int64_t utcMs) {
  platform::SetUtcNowMs(utcMs);
  const std::vector<uint8_t> bytes = ReadCapture(std::string(OSTREL_TESTDATA) + file);
  std::unique_ptr<void, decltype(&std::free)> rtcm(std::calloc(1, kRtklibBlockSize), &std::free);
  if (bytes.empty() || !rtcm || init_rtcm(rtcm.get()) == 0) {
    state.SkipWithError("no capture or init_rtcm failed");
    return;
  }
  uint64_t messages = 0;
  for (auto _ : state) {
    for (const uint8_t b : bytes) messages += input(rtcm.get(), b) > 0 ? 1 : 0;
    benchmark::DoNotOptimize(messages);
  }
  free_rtcm(rtcm.get());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["messages"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kAvgIterations);
}
#endif

const bool kRegistered = [] {
  benchmark::RegisterBenchmark("DgpsIn/ostrel/msm7-mixed.rtcm3", HandleMails, "/rtcm3/msm7-mixed.rtcm3", 'B');
  benchmark::RegisterBenchmark("DgpsIn/ostrel/legacy-gps-glo.rtcm3", HandleMails, "/rtcm3/legacy-gps-glo.rtcm3", 'B');
  benchmark::RegisterBenchmark("DgpsIn/ostrel/legacy-gps-glo.rtcm2", HandleMails, "/rtcm2/legacy-gps-glo.rtcm2", 'F');
#if OSTREL_HAVE_RTKLIB
  benchmark::RegisterBenchmark("DgpsIn/rtklib-input_rtcm3/msm7-mixed.rtcm3", Rtklib, "/rtcm3/msm7-mixed.rtcm3",
                               input_rtcm3, int64_t{1350172800000});
  benchmark::RegisterBenchmark("DgpsIn/rtklib-input_rtcm3/legacy-gps-glo.rtcm3", Rtklib, "/rtcm3/legacy-gps-glo.rtcm3",
                               input_rtcm3, int64_t{1259280000000});
  benchmark::RegisterBenchmark("DgpsIn/rtklib-input_rtcm2/legacy-gps-glo.rtcm2", Rtklib, "/rtcm2/legacy-gps-glo.rtcm2",
                               input_rtcm2, int64_t{1259280000000});
#endif
  return true;
}();

}  // namespace
}  // namespace dgps_in_bench
