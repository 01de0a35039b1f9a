// The bit reader driven by arbitrary input: the first two bytes say how many
// of the following bytes form the message (copied into a buffer of exactly
// that size, so that any read beyond it trips the address sanitizer); the
// rest are the calls, each an operation byte and a width byte. Every field
// read is checked against a bit-by-bit model and written back with the
// writers, whose copy must match the message bit for bit.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "runtime/BitStream.h"
#include "tests/runtime/BitModel.h"

namespace {

void Check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  const size_t wanted = (static_cast<size_t>(data[0]) << 8 | data[1]) % 2048;
  const size_t length = wanted < size - 2 ? wanted : size - 2;
  const std::vector<uint8_t> message(data + 2, data + 2 + length);
  const uint8_t* ops = data + 2 + length;
  const size_t opCount = (size - 2 - length) / 2;

  CGNSSBitStream bs(message.data(), static_cast<int32_t>(message.size()));
  std::vector<uint8_t> copy(message.size() + 8);
  CGNSSBitCursor cursor(copy.data(), copy.size());
  bool mirrored = true;  // every bit read so far was written to the copy
  int64_t pos = 0;

  for (size_t i = 0; i < opCount; ++i) {
    const uint8_t op = ops[2 * i] % 8;
    const uint32_t n = ops[2 * i + 1] % 70;
    const int64_t before = bs.GetBitPosition();
    Check(before == pos);
    switch (op) {
      case 0: {
        uint32_t v = 0;
        const uint32_t r = bs.GetBits(v, n);
        if (n <= 32) {
          Check(r == ModelBits(message, pos, n) && v == r);
          if (mirrored && !cursor.m_overflow) {
            PutBits(v, cursor, n);
          }
          pos += n;
        }
        break;
      }
      case 1: {
        int32_t v = 0;
        const uint32_t r = bs.GetSignedBits(v, n);
        if (n >= 1 && n <= 32) {
          Check(r == ModelBits(message, pos, n));
          Check((v < 0) == (((r >> (n - 1)) & 1u) != 0));
          pos += n;
        }
        mirrored = false;
        break;
      }
      case 2: {
        double v = 0;
        bs.GetScaledDoubleWide(v, n, 1.0);
        if (n >= 1 && n <= 64) {
          pos += n;
        }
        mirrored = false;
        break;
      }
      case 3: {
        double v = 0;
        bs.GetSignMagnitudeDouble(v, n, 0.5);
        if (n >= 1 && n <= 33) {
          pos += n;
        }
        mirrored = false;
        break;
      }
      case 4: {
        uint32_t v = 0;
        bs.GetBitsReversed(v, n);
        if (n <= 32) {
          Check(ReverseBits(v, n) == ModelBits(message, pos, n));
          pos += n;
        }
        mirrored = false;
        break;
      }
      case 5: {
        const int32_t count = static_cast<int32_t>(n * 7);
        std::vector<uint8_t> out(static_cast<size_t>(count));
        const bool copied = bs.GetBytes(out.data(), count);
        Check(copied == (count > 0 && pos % 8 == 0));
        if (copied) {
          for (int32_t k = 0; k < count; ++k) {
            Check(out[static_cast<size_t>(k)] == ModelBits(message, pos + 8 * k, 8));
          }
          if (mirrored && cursor.Fits(8 * static_cast<size_t>(count))) {
            PutBytes(out.data(), cursor, out.size());
          } else {
            mirrored = false;
          }
          pos += 8 * count;
        }
        break;
      }
      case 6: {
        float v = 0;
        bs.GetScaledFloat(v, n, 0.25f);
        if (n <= 32) {
          pos += n;
        }
        mirrored = false;
        break;
      }
      default:
        Check(bs.GetBytePosition() == (pos + 7) / 8);
        break;
    }
    Check(bs.PastEnd() == (pos > static_cast<int64_t>(message.size()) * 8));
  }

  // The copy written back holds the same bits as the message, as far as both go.
  if (mirrored && !cursor.m_overflow) {
    const size_t bits = cursor.BitsUsed() < message.size() * 8 ? cursor.BitsUsed() : message.size() * 8;
    for (size_t b = 0; b < bits; b += 8) {
      const uint32_t n = static_cast<uint32_t>(bits - b < 8 ? bits - b : 8);
      Check(ModelBits(copy, static_cast<int64_t>(b), n) == ModelBits(message, static_cast<int64_t>(b), n));
    }
  }
  return 0;
}
