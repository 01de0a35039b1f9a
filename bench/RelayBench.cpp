// Speed of the relay frame builder and of the link step that takes caster
// and radio answers out of a port's received bytes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "IO/src/PortTable.h"
#include "IO/src/RadioAnswers.h"
#include "IO/src/Relay.h"

namespace relay_bench {
namespace {

void BM_BuildRelayFrame(benchmark::State& state) {
  const std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x5A);
  std::vector<uint8_t> frame(kRelayMaxFrame);
  for (auto _ : state) {
    benchmark::DoNotOptimize(BuildRelayFrame(payload.data(), static_cast<uint32_t>(payload.size()), frame.data(),
                                             static_cast<uint32_t>(frame.size())));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildRelayFrame)->Arg(16)->Arg(2047);

// The link step prints a progress line for each read of a caster's answer
// (and one for each radio link it creates): the standard output goes to
// /dev/null while such a benchmark runs and comes back before its report.
class QuietStdout {
 public:
  QuietStdout() : m_terminal(dup(STDOUT_FILENO)), m_null(open("/dev/null", O_WRONLY)) { Swap(m_null); }
  ~QuietStdout() {
    Swap(m_terminal);
    close(m_terminal);
    close(m_null);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  static void Swap(int fd) {
    std::cout.flush();
    std::fflush(stdout);
    dup2(fd, STDOUT_FILENO);
  }
  int m_terminal;
  int m_null;
};

// Runs the link step over `input` in reads of 1460 bytes, as a caster's
// answer arrives on a network port.
void FeedReads(CGNSSLinkProtocol& link, uint32_t portType, const std::string& input, std::vector<uint8_t>& buffer) {
  for (size_t at = 0; at < input.size(); at += 1460) {
    const size_t n = std::min<size_t>(1460, input.size() - at);
    buffer.assign(input.begin() + static_cast<std::ptrdiff_t>(at), input.begin() + static_cast<std::ptrdiff_t>(at + n));
    auto count = static_cast<uint32_t>(n);
    if (link.State() != CGNSSLinkProtocol::kPassThrough) link.Preprocess(portType, buffer.data(), count);
  }
}

// A source table of about 500 kB, received and published whole.
void BM_SourceTable(benchmark::State& state) {
  const QuietStdout quiet;
  std::string table = "SOURCETABLE 200 OK\r\nServer: NTRIP Caster\r\n\r\n";
  for (int i = 0; table.size() < 500000; ++i) {
    table += "STR;MOUNT" + std::to_string(i) + ";Town;RTCM 3.2;1004(1),1005(10);2;GPS+GLO;NET;FRA;48.8;2.3;0;0;sNTRIP;none;B;N;9600;\r\n";
  }
  table += "ENDSOURCETABLE\r\n";
  std::vector<uint8_t> buffer;
  for (auto _ : state) {
    CGNSSLinkProtocol link('E');
    link.SetState(CGNSSLinkProtocol::kWaiting);
    FeedReads(link, kPortTypeGsm, table, buffer);
    benchmark::DoNotOptimize(link.PublishedSourceTable());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * table.size()));
}
BENCHMARK(BM_SourceTable);

class BenchRadio : public CRadio {
 public:
  explicit BenchRadio(uint32_t type) : m_type(type) {}
  uint32_t GetRadioType() const override { return m_type; }
  void DispatchEvent(uint32_t /*event*/, const uint8_t* /*data*/, uint32_t length) override { answers += length + 1; }
  uint64_t answers = 0;

 private:
  uint32_t m_type;
};

std::unique_ptr<CRadio> MakeBenchRadio(uint32_t type, uint8_t, CGNSSStream*, CGNSSLinkProtocol&) {
  return std::make_unique<BenchRadio>(type);
}

// Binary radio answers (6-byte frames) mixed with noise, in reads of 64 bytes.
void BM_RadioFrames(benchmark::State& state) {
  const QuietStdout quiet;
  SetRadioFactory(MakeBenchRadio);
  CGNSSLinkProtocol link('B');
  link.CreateRadioLink(kRadioPDL, nullptr);
  link.SetRadioFrameSync(0x02, 0xFF, 6);
  std::string input;
  while (input.size() < 64 * 1024) input += std::string("\x02\x10\x20\x30\x40\x5E" "abcdefgh", 14);
  std::vector<uint8_t> buffer;
  for (auto _ : state) {
    for (size_t at = 0; at < input.size(); at += 64) {
      buffer.assign(input.begin() + static_cast<std::ptrdiff_t>(at), input.begin() + static_cast<std::ptrdiff_t>(at + 64));
      uint32_t count = 64;
      link.SetState(CGNSSLinkProtocol::kAnswering);
      link.Preprocess(kPortTypeSerial, buffer.data(), count);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
  SetRadioFactory(nullptr);
}
BENCHMARK(BM_RadioFrames);

}  // namespace
}  // namespace relay_bench
