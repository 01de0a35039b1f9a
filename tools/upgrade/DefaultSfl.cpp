#include "tools/upgrade/DefaultSfl.h"

#include <array>

namespace upgrade {
namespace {

constexpr std::array<uint8_t, kDefaultSflSize> MakeDefaultSfl() {
  std::array<uint8_t, kDefaultSflSize> bytes{};
  for (uint32_t k = 0; k < kDefaultSflSize / 4; ++k) {
    const uint32_t word = 0x53460000 + k;
    for (uint32_t b = 0; b < 4; ++b) bytes[4 * k + b] = static_cast<uint8_t>(word >> (8 * b));
  }
  return bytes;
}

// Compiled into the program, as the loader's resource was.
constexpr std::array<uint8_t, kDefaultSflSize> kDefaultSfl = MakeDefaultSfl();

}  // namespace

std::span<const uint8_t> DefaultSfl() { return kDefaultSfl; }

}  // namespace upgrade
