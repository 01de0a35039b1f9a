// The secondary flash loader that Harlin carries for images without their
// own. The board maker's loader code is not ours to ship: this stand-in has
// its size (17,536 bytes) and a documented pattern, and any loader that
// accepts an SFL (the loader simulator does) takes it as it is.
#pragma once

#include <cstdint>
#include <span>

namespace upgrade {

inline constexpr uint32_t kDefaultSflSize = 17536;

// Word k (little-endian, k = 0 .. 4383) holds 0x53460000 + k ("FS" and the index).
std::span<const uint8_t> DefaultSfl();

}  // namespace upgrade
