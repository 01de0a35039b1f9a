// RTCM 3 side by side with RTKLIB's library (libRTKLib.so of Debian's
// librtklib-dev), over the two real captures:
//  - bytes to decoded records: the capture goes through a port's framer in
//    reads of the port buffer and every RTCM 3 frame through the codec,
//    against RTKLIB's input_rtcm3 fed byte by byte (both find the preamble,
//    check the CRC-24Q and decode);
//  - Crc24q against rtk_crc24q over every frame of the capture.
// Without the library (OSTREL_HAVE_RTKLIB 0) the RTKLIB benchmarks skip with
// a message and ours still run.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "IO/src/StreamFramer.h"
#include "IO/src/Stream.h"
#include "corrections/Crc24q.h"
#include "corrections/Rtcm3Codec.h"
#include "platform/Clock.h"

#if OSTREL_HAVE_RTKLIB
#include "bench/Rtklib.h"
#endif

namespace rtcm3_rtklib_bench {
namespace {

struct CaptureFile {
  const char* name;
  int64_t utcMs;  // the capture's date, for the GPS week of its time tags
  // Only the frames that the codec has a decoder for (RTKLIB decodes more:
  // QZSS and BeiDou MSM), so that both sides decode the same frames.
  bool decodableOnly;
  const char* label;
};
constexpr CaptureFile kCaptures[] = {
    {"msm7-mixed", 1350172800000, false, "msm7-mixed"},  // 2012-10-14
    {"msm7-mixed", 1350172800000, true, "msm7-mixed-decodable"},
    {"legacy-gps-glo", 1259280000000, false, "legacy-gps-glo"},  // 2009-11-27, every frame decodable
};

struct Capture {
  std::vector<uint8_t> bytes;
  std::vector<std::pair<size_t, uint32_t>> frames;  // offset, bytes covered by the CRC
};

bool HasDecoder(uint32_t number) {
  return number >= Rtcm3Counters::kFirst && number < Rtcm3Counters::kFirst + Rtcm3Counters::kCount &&
         kRtcm3MessageTable[number - Rtcm3Counters::kFirst] != nullptr;
}

Capture Load(const CaptureFile& file) {
  std::ifstream in(std::string(OSTREL_TESTDATA "/rtcm3/") + file.name + ".rtcm3", std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Capture c;
  for (size_t pos = 0; pos + 6 <= bytes.size() && bytes[pos] == 0xD3;) {
    const uint32_t body = (((bytes[pos + 1] & 3u) << 8) | bytes[pos + 2]) + 3;
    if (pos + body + 3 > bytes.size()) break;
    const uint32_t number = (uint32_t{bytes[pos + 3]} << 4) | (bytes[pos + 4] >> 4);
    if (!file.decodableOnly || HasDecoder(number)) {
      c.frames.emplace_back(c.bytes.size(), body);
      c.bytes.insert(c.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                     bytes.begin() + static_cast<std::ptrdiff_t>(pos + body + 3));
    }
    pos += body + 3;
  }
  return c;
}

// The capture, or false with the benchmark skipped when it is missing.
bool LoadOrSkip(benchmark::State& state, const CaptureFile& file, Capture& capture) {
  capture = Load(file);
  if (capture.frames.empty()) state.SkipWithError("missing test data");
  return !capture.frames.empty();
}

// A CRC function (bytes, count) over the bytes of every frame that its CRC covers.
template <typename CrcFunction>
void CrcOverFrames(benchmark::State& state, const CaptureFile& file, CrcFunction crc) {
  Capture capture;
  if (!LoadOrSkip(state, file, capture)) return;
  int64_t bytes = 0;
  for (const auto& [offset, length] : capture.frames) bytes += length;
  for (auto _ : state) {
    uint32_t all = 0;
    for (const auto& [offset, length] : capture.frames) all ^= crc(capture.bytes.data() + offset, length);
    benchmark::DoNotOptimize(all);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

// Bytes to records: a port framer as a port's read task drives it, then the codec.
void OstrelStream(benchmark::State& state, const CaptureFile& file) {
  platform::SetUtcNowMs(file.utcMs);
  Capture capture;
  if (!LoadOrSkip(state, file, capture)) return;
  CGNSSStreamFramer framer('A', CGNSSStream::kPortBufferSize);
  auto message = std::make_unique<DecodedMessage>();
  auto record = std::make_unique<Rtcm3Message>();
  uint64_t decoded = 0;
  uint64_t frames = 0;
  for (auto _ : state) {
    const uint8_t* data = capture.bytes.data();
    size_t left = capture.bytes.size();
    while (left > 0) {
      const uint32_t taken = framer.Feed(data, static_cast<uint32_t>(std::min<size_t>(left, UINT32_MAX)));
      data += taken;
      left -= taken;
      for (;;) {
        const MessageKind kind = framer.GetMessage(*message);
        if (kind == MessageKind::None || kind == MessageKind::Incomplete) break;
        if (kind != MessageKind::Rtcm3) continue;
        ++frames;
        CGNSSBitStream stream;
        CRtcm3Codec codec;
        codec.Connect(&stream);
        decoded += codec.Process(*record, message->payload, message->length) != 0 ? 1 : 0;
      }
    }
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * capture.bytes.size()));
  state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
  state.counters["decoded"] = benchmark::Counter(static_cast<double>(decoded), benchmark::Counter::kAvgIterations);
}

void OstrelCrc(benchmark::State& state, const CaptureFile& file) {
  CrcOverFrames(state, file, [](const uint8_t* bytes, uint32_t count) { return Crc24q(bytes, count); });
}

#if OSTREL_HAVE_RTKLIB
void RtklibStream(benchmark::State& state, const CaptureFile& file) {
  Capture capture;
  if (!LoadOrSkip(state, file, capture)) return;
  std::unique_ptr<void, decltype(&std::free)> rtcm(std::calloc(1, kRtklibBlockSize), &std::free);
  if (!rtcm || init_rtcm(rtcm.get()) == 0) {
    state.SkipWithError("init_rtcm failed");
    return;
  }
  uint64_t messages = 0;
  uint64_t errors = 0;
  for (auto _ : state) {
    for (const uint8_t b : capture.bytes) {
      const int status = input_rtcm3(rtcm.get(), b);
      messages += status > 0 ? 1 : 0;
      errors += status < 0 ? 1 : 0;
    }
    benchmark::DoNotOptimize(messages);
  }
  free_rtcm(rtcm.get());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * capture.bytes.size()));
  state.counters["messages"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kAvgIterations);
  state.counters["errors"] = benchmark::Counter(static_cast<double>(errors), benchmark::Counter::kAvgIterations);
}

void RtklibCrc(benchmark::State& state, const CaptureFile& file) {
  CrcOverFrames(state, file, [](const uint8_t* bytes, uint32_t count) {
    return rtk_crc24q(bytes, static_cast<int>(count));
  });
}
#else
void RtklibMissing(benchmark::State& state, const CaptureFile&) {
  state.SkipWithError("libRTKLib not found at build time (Debian package librtklib-dev): comparison skipped");
}
void (*const RtklibStream)(benchmark::State&, const CaptureFile&) = RtklibMissing;
void (*const RtklibCrc)(benchmark::State&, const CaptureFile&) = RtklibMissing;
#endif

// Each capture's pairs side by side: ours, then RTKLIB's.
const bool kRegistered = [] {
  for (const CaptureFile& file : kCaptures) {
    const std::string capture = file.label;
    benchmark::RegisterBenchmark(("Rtcm3Records/ostrel/" + capture).c_str(), OstrelStream, file)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Rtcm3Records/rtklib/" + capture).c_str(), RtklibStream, file)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Crc24q/ostrel/" + capture).c_str(), OstrelCrc, file)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Crc24q/rtklib/" + capture).c_str(), RtklibCrc, file)
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace
}  // namespace rtcm3_rtklib_bench
