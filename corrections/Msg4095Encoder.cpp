// The message 4095 data wrapper.
#include "corrections/Msg4095Encoder.h"

#include <atomic>

#include "corrections/Crc24q.h"

namespace {

// The 32 header bits before the data length fill 4 bytes: the 12-bit number, 4-bit sub-type, 3-bit
// version, 12-bit station and 9-bit kind take 40 bits, and the type, reserved and sequence fields
// take 40 more.
constexpr uint32_t kMessageNumber = 4095;
constexpr uint32_t kSubType = 6;
constexpr uint32_t kVersion = 1;
constexpr uint32_t kKind = 11;
// The 12 + 4 + 3 + 12 + 9 + 16 + 16 + 8 + 6 + 10 fields written below make 96 bits. The frame's
// 10-bit length counts these bytes plus the data, at most 12 + 999 = 1011, so it fits.
constexpr size_t kMessageHeader = 12;  // message number .. data length

// A single counter for the whole program. fetch_add gives each caller a distinct value, even from
// concurrent tasks.
std::atomic<uint16_t> g_sequence{0};

// Writes `bits` bits of value at a bit position, most significant first.
class BitWriter {
 public:
  explicit BitWriter(uint8_t* out) : m_out(out) {}
  // Sets or clears each target bit in place, so bits outside the run keep their values. m_at only
  // moves forward, so the calls must follow wire order.
  void Put(uint32_t value, uint32_t bits) {
    for (uint32_t i = bits; i-- > 0;) {
      const uint32_t bit = (value >> i) & 1u;
      uint8_t& byte = m_out[m_at >> 3];
      const auto mask = static_cast<uint8_t>(0x80u >> (m_at & 7));
      byte = static_cast<uint8_t>(bit != 0 ? (byte | mask) : (byte & ~mask));
      ++m_at;
    }
  }

 private:
  uint8_t* m_out;
  size_t m_at = 0;
};

}  // namespace

size_t EncodeMsg4095DataMessage(const CGNSSMsg4095DataRecord& r, uint8_t* out, size_t size) {
  if (r.transformMode > 2 || r.dataLength > CGNSSMsg4095DataRecord::kMaxData) return 0;
  if (r.dataLength != 0 && r.data == nullptr) return 0;
  // Example: 100 data bytes give a 118-byte frame with length field 112, data starting at out[15]
  // and a CRC over the first 115 bytes.
  const size_t total = r.dataLength + kMsg4095DataOverhead;
  if (out == nullptr || size < total) return 0;
  BitWriter w(out);
  w.Put(0xD3, 8);
  w.Put(0, 6);
  // The length is written before any data is copied, so it relies on the limits tested above.
  w.Put(static_cast<uint32_t>(r.dataLength + kMessageHeader), 10);
  w.Put(kMessageNumber, 12);
  w.Put(kSubType, 4);
  w.Put(kVersion, 3);
  w.Put(r.stationId & 0xFFFu, 12);
  w.Put(kKind, 9);
  w.Put(r.dataType, 16);
  w.Put(0, 16);
  w.Put(r.sequence & 0xFFu, 8);
  w.Put(r.transformMode, 6);
  w.Put(r.dataLength, 10);
  // The 3 frame-header bytes and 12 message-header bytes end on a byte boundary after 24 + 96
  // bits, so the data is copied as whole bytes.
  uint8_t* data = out + 3 + kMessageHeader;
  switch (r.transformMode) {
    case 0:
      for (size_t i = 0; i < r.dataLength; ++i) data[i] = r.data[i];
      break;
    case 1:
      for (size_t i = 0; i < r.dataLength; ++i) data[i] = static_cast<uint8_t>(~r.data[i]);
      break;
    // Only mode 2 reaches this branch, because modes above 2 were refused at the top.
    default:
      for (size_t i = 0; i < r.dataLength; ++i) data[i] = static_cast<uint8_t>(r.data[i] + 2);
      break;
  }
  // The CRC covers everything from the preamble to the last data byte. It is stored most
  // significant byte first in the final three bytes.
  const size_t covered = total - 3;
  const uint32_t crc = Crc24q(out, covered);
  out[covered] = static_cast<uint8_t>(crc >> 16);
  out[covered + 1] = static_cast<uint8_t>(crc >> 8);
  out[covered + 2] = static_cast<uint8_t>(crc);
  return total;
}

uint16_t NextMsg4095DataSequence() { return g_sequence.fetch_add(1, std::memory_order_relaxed); }
