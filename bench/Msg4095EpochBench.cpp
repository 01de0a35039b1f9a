// Message 4095 sub-type 7: one observation epoch of 2 systems, 12 satellites
// (7 and 5) with 2 signals each (every cell present), rough ranges, full
// satellite detail, phases and a level-3 station block, decoded by a codec
// built for each frame as the tracker builds it. The target is over 1
// million epochs per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "corrections/Crc24q.h"
#include "corrections/Msg4095Codec.h"

namespace msg4095_epoch_bench {
namespace {

// A bit writer that packs fields into bytes, filling each byte from its top bit and starting a new
// zero byte whenever the bit count reaches a byte boundary.
class Bits {
 public:
  Bits& U(uint32_t n, uint64_t v) {
    // `i-- > 0` counts i from n-1 down to 0, so the highest of the n bits goes first: U(3, 0b101)
    // puts 1, 0, 1 on the wire.
    for (uint32_t i = n; i-- > 0;) {
      if (m_bits % 8 == 0) m_bytes.push_back(0);
      if ((v >> i) & 1u) m_bytes.back() |= static_cast<uint8_t>(0x80u >> (m_bits % 8));
      ++m_bits;
    }
    return *this;
  }
  // R writes the lowest bit first, so R(8, 0b11) puts two ones and then six zeros on the wire, and
  // masks given as numbers read from their bit 0.
  Bits& R(uint32_t n, uint64_t v) {  // first wire bit = bit 0
    for (uint32_t i = 0; i < n; ++i) U(1, (v >> i) & 1u);
    return *this;
  }
  // Wraps the payload as 0xD3, the payload length in two bytes with the high byte first, the
  // payload itself, and a three-byte CRC-24Q computed over everything before it, also high byte
  // first.
  std::vector<uint8_t> Frame() const {
    std::vector<uint8_t> f;
    f.reserve(m_bytes.size() + 6);
    f.push_back(0xD3);
    f.push_back(static_cast<uint8_t>(m_bytes.size() >> 8));
    f.push_back(static_cast<uint8_t>(m_bytes.size()));
    for (uint8_t b : m_bytes) f.push_back(b);
    const uint32_t crc = Crc24q(f.data(), f.size());
    for (int s : {16, 8, 0}) f.push_back(static_cast<uint8_t>(crc >> s));
    return f;
  }

 private:
  std::vector<uint8_t> m_bytes;
  // The total number of bits written. Its value mod 8 is the position inside the last byte.
  size_t m_bits = 0;
};

std::vector<uint8_t> Epoch() {
  Bits b;
  // R(8, 0b11) sets the first two wire bits, matching the two system blocks written below.
  b.U(12, 4095).U(4, 7).U(3, 1).U(12, 100).U(1, 1).U(3, 0).U(3, 0).U(2, 3).R(8, 0b11).U(3, 0);
  b.U(12, 1234).U(1, 0).U(5, 10).U(3, 2).U(8, 0);
  for (uint32_t sats : {7u, 5u}) {
    // Each satellite has two signals and every cell is present, so 7 and 5 satellites give 14 and
    // 10 cells. That makes the 24 in all that is checked after the first decode.
    const uint32_t cells = sats * 2;
    // masks, rough, detail 2, range mode 2, phase mode 2
    b.U(5, 1).U(1, 1).U(1, 1).U(2, 2).U(2, 2).U(2, 2).U(3, 0);
    // (1u << sats) - 1 sets the low sats bits, 0x7F for 7 satellites. Written from bit 0, this
    // marks the first seven satellite slots, and 0b101 marks two signal slots.
    b.R(32, (1u << sats) - 1).R(8, 0).R(24, 0b101).U(8, 0);
    // The cell mask is all ones, 14 or 10 bits wide. The uint64_t keeps the shift well defined.
    b.R(cells, (uint64_t{1} << cells) - 1);
    for (uint32_t i = 0; i < sats; ++i) b.U(8, 70 + i);
    for (uint32_t i = 0; i < sats; ++i) b.U(10, 100 * i);
    for (uint32_t i = 0; i < sats; ++i) b.U(8, 40).U(7, 30 + i).U(14, 5).U(3, 1);
    for (uint32_t i = 0; i < cells; ++i) b.U(15, 1000 + i);
    for (uint32_t i = 0; i < cells; ++i) b.U(4, 3).U(12, 2000 + i);
    for (uint32_t i = 0; i < cells; ++i) b.U(8, 99);
    for (uint32_t i = 0; i < cells; ++i) b.U(6, 45);
    for (uint32_t i = 0; i < cells; ++i) b.U(8, 1).U(15, 2).U(11, 3).U(8, 4).U(14, 5);
  }
  b.U(14, 0).U(38, 1).U(38, 2).U(38, 3).U(2, 0).U(6, 0).U(16, 15000);
  b.U(25, 1).U(25, 2).U(25, 3).U(1, 0).U(30, 4).U(22, 5);
  return b.Frame();
}

// One decode before timing checks that the frame is accepted and yields 24 cells. If either check
// fails, the run is marked as an error and the timed loop is never entered.
void DecodeEpoch(benchmark::State& state) {
  const std::vector<uint8_t> frame = Epoch();
  auto record = std::make_unique<CGNSSMsg4095Record>();
  {
    CGNSSBitStream stream;
    CGNSSMsg4095Codec codec;
    codec.Connect(&stream);
    if (codec.Decode(*record, frame.data(), static_cast<uint32_t>(frame.size())) == 0 ||
        record->body.epoch.cellTotal != 24) {
      state.SkipWithError("the epoch does not decode");
      return;
    }
  }
  // As in the check above, each iteration builds a new stream and codec for the frame while
  // reusing the record.
  for (auto _ : state) {
    CGNSSBitStream stream;
    CGNSSMsg4095Codec codec;
    codec.Connect(&stream);
    benchmark::DoNotOptimize(codec.Decode(*record, frame.data(), static_cast<uint32_t>(frame.size())));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}
BENCHMARK(DecodeEpoch);

}  // namespace
}  // namespace msg4095_epoch_bench
