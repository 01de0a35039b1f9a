// RTCM 3 decoding throughput over the frames of a real capture: every frame
// of the MSM capture (MSM7 of four systems, antenna descriptors and
// ephemerides), and only the frames that have a decoder.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "corrections/Rtcm3Codec.h"
#include "platform/Clock.h"

namespace rtcm3_bench {
namespace {

// One frame of the capture: where it starts in the bytes, its length with the 3-byte header and
// 3-byte CRC, and its 12-bit message number.
struct Frame {
  size_t offset;
  uint32_t length;
  uint32_t number;
};

struct Capture {
  std::vector<uint8_t> bytes;
  std::vector<Frame> frames;
};

Capture Load(const std::string& path) {
  Capture c;
  // Opening at the end lets tellg give the file size. A missing or empty file leaves no bytes and
  // so no frames.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
  if (size > 0) {
    c.bytes.resize(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(c.bytes.data()), size);
  }
  // Frames are read back to back from the start. Parsing stops at the first byte that is not the
  // 0xD3 preamble, or at a frame cut short by the end of the file.
  for (size_t pos = 0; pos + 6 <= c.bytes.size() && c.bytes[pos] == 0xD3;) {
    // The 10-bit payload length plus 6: a length field of 19 gives a 25-byte frame.
    const uint32_t length = (((c.bytes[pos + 1] & 3u) << 8) | c.bytes[pos + 2]) + 6;
    if (pos + length > c.bytes.size()) break;
    // The number is 12 bits across bytes 3 and 4: 0x3E and 0xD0 give 0x3ED, which is 1005.
    c.frames.push_back({pos, length, (uint32_t{c.bytes[pos + 3]} << 4) | (c.bytes[pos + 4] >> 4)});
    pos += length;
  }
  return c;
}

void Decode(benchmark::State& state, bool onlyDecodable) {
  platform::SetUtcNowMs(1350172800000);  // the capture's date, 2012-10-14
  const Capture capture = Load(OSTREL_TESTDATA "/rtcm3/msm7-mixed.rtcm3");
  if (capture.frames.empty()) {
    state.SkipWithError("missing test data");
    return;
  }
  std::vector<Frame> frames;
  for (const Frame& f : capture.frames) {
    if (!onlyDecodable || (f.number >= 1001 && f.number <= 1099)) frames.push_back(f);
  }
  int64_t bytes = 0;
  for (const Frame& f : frames) bytes += f.length;

  Rtcm3Message record;
  for (auto _ : state) {
    uint64_t decoded = 0;
    for (const Frame& f : frames) {
      // A fresh stream and codec for each frame keep state from carrying between frames, and their
      // setup is part of the timing.
      CGNSSBitStream stream;
      CRtcm3Codec codec;
      codec.Connect(&stream);
      decoded += codec.Process(record, capture.bytes.data() + f.offset, f.length);
    }
    benchmark::DoNotOptimize(decoded);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["frames"] = static_cast<double>(frames.size());
}

void BM_Rtcm3DecodeCapture(benchmark::State& state) { Decode(state, false); }
void BM_Rtcm3DecodeCaptureInTable(benchmark::State& state) { Decode(state, true); }

// The unit is microseconds because one iteration decodes the whole capture.
BENCHMARK(BM_Rtcm3DecodeCapture)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rtcm3DecodeCaptureInTable)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace rtcm3_bench
