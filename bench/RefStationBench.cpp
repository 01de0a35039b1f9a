// The reference-station decoders: 'T' packets of 12 short blocks (198 bytes)
// and of 11 long blocks (the most that fit the 353-byte limit), in packets
// per second (the target is over 2 million), the CMR station coordinates, and
// the RTCM 2 station position (type 3) and antenna descriptor (type 23).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "corrections/dgps/CmrMessages.h"
#include "corrections/dgps/RefStationMessages.h"

namespace ref_station_bench {
namespace {

// Builds a 'T' packet of header, blocks, position and trailer. A long block is the 14-byte short
// block plus 13 zero bytes, 27 bytes in all. Twelve short blocks give 10 + 168 + 15 + 2 + 3 = 198
// bytes; eleven long ones give 10 + 297 + 15 + 2 + 3 = 327.
std::vector<uint8_t> TPacket(uint32_t blocks, bool longBlocks) {
  // Bytes 3 and 4 stay zero until the length is known. The last byte differs between the short and
  // long layouts.
  std::vector<uint8_t> p = {0x02, 'T', 0x42, 0, 0, 0x17, 0x00, 0x30, 0x39, static_cast<uint8_t>(longBlocks ? 0x80 : 0x01)};
  for (uint32_t i = 0; i < blocks; ++i) {
    // The first byte counts up from 1, so no two blocks are alike.
    const uint8_t block[14] = {static_cast<uint8_t>(1 + i), 0x0B, 0xEB, 0xC2, 0x00, 0x15, 0x01, 0x02, 0x03, 0x00, 0x10, 0x00, 0x40, 0x50};
    p.insert(p.end(), block, block + 14);
    if (longBlocks) p.insert(p.end(), 13, 0x00);
  }
  const uint8_t position[15] = {0x83, 0x86, 0x92, 0x97, 0x51, 0x03, 0x43, 0x65, 0x71, 0x33, 0x03, 0x71, 0x73, 0x69, 0x38};
  p.insert(p.end(), position, position + 15);
  p.push_back(0x12);
  p.push_back(0x34);
  // The three bytes still to come, two of checksum and the end byte, are counted too. So the
  // length field holds the whole packet size: 198 for twelve short blocks.
  const size_t length = p.size() + 3;
  p[3] = static_cast<uint8_t>(length >> 8);
  p[4] = static_cast<uint8_t>(length);
  // The checksum is a 16-bit sum of every byte so far, length field included. It wraps past 65535
  // and is stored high byte first.
  uint16_t sum = 0;
  for (uint8_t b : p) sum = static_cast<uint16_t>(sum + b);
  p.push_back(static_cast<uint8_t>(sum >> 8));
  p.push_back(static_cast<uint8_t>(sum));
  p.push_back(0x03);
  return p;
}

void DecodeT(benchmark::State& state, uint32_t blocks, bool longBlocks) {
  // The packet is built outside the timed loop, so only DecodeTPacket is measured.
  const std::vector<uint8_t> packet = TPacket(blocks, longBlocks);
  auto record = std::make_unique<CRefDataPacket>();
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeTPacket(*record, packet.data(), packet.size()));
    benchmark::ClobberMemory();
  }
  // A refused packet would only time an early return, so a block count that differs from the
  // packet's marks the run as failed.
  if (record->count != blocks) state.SkipWithError("packet refused");
  // One item is one packet, so items per second is the packet rate.
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(packet.size()));
}

void BM_DecodeTPacket12Short(benchmark::State& state) { DecodeT(state, 12, false); }
void BM_DecodeTPacket11Long(benchmark::State& state) { DecodeT(state, 11, true); }

void BM_DecodeRtcm2Type3(benchmark::State& state) {
  CGNSSRtcm2Framer f;
  f.messageIndex = kRtcm2IndexType3;
  f.wordCount = 4;
  const uint32_t words[4] = {0xE8EFE7, 0xA9D1C7, 0x147C2C, 0x1F0D5C};
  // The four data words fill slots 2 to 5, and wordCount counts only these four.
  for (int i = 0; i < 4; ++i) f.words[i + 2] = words[i];
  CRtcm2Msg3 m;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.Decode(f));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DecodeRtcm2Type23(benchmark::State& state) {
  CGNSSRtcm2Framer f;
  f.messageIndex = kRtcm2IndexType23;
  // Descriptor "TRM59800.00" (11), setup 0, serial "12345" (5).
  const uint8_t slots[] = {'T', 'R', 'M', '5', '9', '8', '0', '0', '.', '0', '0', 0, 5, '1', '2', '3', '4', '5'};
  // The top byte holds the descriptor length, 11, and the first two characters sit below it.
  f.words[2] = (11u << 16) | (uint32_t{slots[0]} << 8) | slots[1];
  uint32_t w = 3;
  // The other 16 slot bytes go three to a word, high byte first, into words 3 to 8. Missing bytes
  // of the last word become zero, so word 8 is '5' then two zeros. w ends at 9 and wordCount at 7.
  for (size_t i = 2; i < sizeof slots; i += 3, ++w) {
    f.words[w] = uint32_t{slots[i]} << 16 | (i + 1 < sizeof slots ? uint32_t{slots[i + 1]} << 8 : 0u) |
                 (i + 2 < sizeof slots ? slots[i + 2] : 0u);
  }
  f.wordCount = static_cast<uint8_t>(w - 2);
  CRtcm2Msg23 m;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.Decode(f));
    benchmark::ClobberMemory();
  }
  if (m.m_serialLength != 5) state.SkipWithError("message refused");
  state.SetItemsProcessed(state.iterations());
}

// A 0x93 packet of the station coordinates (the target is over 20 million a
// second).
void BM_DecodeCmrMsg1(benchmark::State& state) {
  const uint8_t packet[31] = {0x02, 0x00, 0x93, 0x19, 0x51, 0x3A, 0x78, 0x90, 0x20, 0x5A, 0xF1, 0x5A, 0x2B, 0x46,
                              0x85, 0xDC, 0x33, 0x37, 0xE5, 0xE1, 0xC0, 0x00, 0x37, 0x66, 0xA5, 0x82, 0x00, 0x00,
                              0xC0, 0x00, 0x03};
  CCmrMsg1 m;
  const CGNSSTime now(2080, 100000.0);  // the tracker reads the clock once per mail
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.Decode(packet, sizeof packet, now));
    benchmark::ClobberMemory();
  }
  // Message type 1 after decoding shows the packet was decoded, not rejected early.
  if (m.m_messageType != 1) state.SkipWithError("packet refused");
  state.SetItemsProcessed(state.iterations());
}

// Registration order is run order, so the CMR benchmark comes first.
BENCHMARK(BM_DecodeCmrMsg1);
BENCHMARK(BM_DecodeTPacket12Short);
BENCHMARK(BM_DecodeTPacket11Long);
BENCHMARK(BM_DecodeRtcm2Type3);
BENCHMARK(BM_DecodeRtcm2Type23);

}  // namespace
}  // namespace ref_station_bench
