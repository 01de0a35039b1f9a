// The message 4095 station frames over arbitrary descriptions, occupations,
// clocks, kinds and buffer sizes: the frame never passes the buffer it is
// given, and every frame written is whole (its length field and CRC-24Q).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "corrections/Crc24q.h"
#include "corrections/Msg4095StationEncoder.h"

namespace {

double g_clock = 0.0;
double Clock() { return g_clock; }

template <class T>
void Take(T& object, const uint8_t*& data, size_t& size) {
  const size_t n = size < sizeof object ? size : sizeof object;
  std::memcpy(static_cast<void*>(&object), data, n);
  data += n;
  size -= n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint16_t kind = 0;
  uint16_t room = 0;
  Take(kind, data, size);
  Take(room, data, size);
  Take(g_clock, data, size);
  auto description = std::make_unique<CGNSSStationData>();
  auto occupation = std::make_unique<CGNSSSiteOccupation>();
  Take(*occupation, data, size);
  Take(*description, data, size);

  CGNSSMsg4095Encoder encoder(description.get(), &Clock);
  encoder.SetOccupation(occupation.get());
  std::vector<uint8_t> out(room % 2100);
  const size_t length = encoder.Encode(out.empty() ? nullptr : out.data(), out.size(), kind % 32);
  if (length == 0) return 0;
  if (length > out.size() || length < 11 || out[0] != 0xD3) __builtin_trap();
  if ((static_cast<size_t>(out[1] & 3) << 8 | out[2]) + 6 != length) __builtin_trap();
  const uint32_t crc = Crc24q(out.data(), length - 3);
  if (out[length - 3] != static_cast<uint8_t>(crc >> 16) || out[length - 1] != static_cast<uint8_t>(crc)) {
    __builtin_trap();
  }
  return 0;
}
