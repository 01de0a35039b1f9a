/*
 * Builds firmware images in memory for exercising the loader and writes them to a file.
 * GenerateImage first fills the whole buffer with seeded filler words, then writes a PFLD area
 * from offset 0, an optional options block at S1, and a firmware header with a slave table. After
 * those come the slave images, a total word and an optional SFL area. Every area carries a
 * little-endian XOR word. Sums are computed only after the words they cover are set. The offsets
 * stored on GeneratedImage let callers find the range a load programs.
 */
#include "sim/loader/ImageGenerator.h"

#include <fstream>

namespace loadersim {
namespace {

constexpr uint32_t kOptionsMarker = 0xF1000001;
constexpr uint32_t kOptionsStart = 0x10005800;
constexpr uint32_t kTotalMarker = 305419896;
constexpr uint32_t kTableEnd = 0xFFFFFFFF;

// A filler that never forms the markers the loader looks for.
uint32_t Filler(uint32_t seed, uint32_t index) {
  // The multipliers spread the seed and byte offset over all bits, and the shift folds the high
  // bits down.
  uint32_t x = seed * 0x9E3779B1u + index * 0x85EBCA77u;
  x ^= x >> 15;
  // The mask clears bit 31 and the low four bits, so a filler word can never equal 0xF1000001,
  // 0xFFFFFFFF or 305419896.
  return x & 0x7FFFFFF0u;
}

void Fill(GeneratedImage& image, uint32_t from, uint32_t to, uint32_t seed) {
  // The byte offset serves as the index, so the same seed and offset always give the same word.
  for (uint32_t at = from; at < to; at += 4) image.SetWord(at, Filler(seed, at));
}

}  // namespace

uint32_t GeneratedImage::Word(uint32_t offset) const {
  return uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8 | uint32_t{bytes[offset + 2]} << 16 |
         uint32_t{bytes[offset + 3]} << 24;
}

void GeneratedImage::SetWord(uint32_t offset, uint32_t value) {
  for (uint32_t b = 0; b < 4; ++b) bytes[offset + b] = static_cast<uint8_t>(value >> (8 * b));
}

uint32_t GeneratedImage::ProgramStart(bool withPfl) const {
  if (withPfl) return 0;
  return optionsLength != 0 ? s1 : firmwareOffset;
}

uint32_t XorOf(const std::vector<uint8_t>& bytes, uint32_t offset, uint32_t length) {
  uint32_t sum = 0;
  // The XOR runs over whole little-endian words from offset to offset plus length.
  for (uint32_t at = offset; at < offset + length; at += 4) {
    sum ^= uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
  }
  return sum;
}

GeneratedImage GenerateShortImage(uint32_t length, uint32_t seed) {
  GeneratedImage image;
  // The extra four bytes hold the XOR of the first length bytes.
  image.bytes.assign(length + 4, 0);
  Fill(image, 0, length, seed);
  image.SetWord(32, kOptionsMarker);
  image.SetWord(36, kOptionsStart);
  image.SetWord(40, kOptionsStart + length);
  image.SetWord(64, length - 60);
  image.SetWord(length, XorOf(image.bytes, 0, length));
  image.optionsLength = length;
  return image;
}

GeneratedImage GenerateImage(const ImageSpec& spec) {
  GeneratedImage image;
  const bool options = spec.layout8000 && spec.options;
  image.s1 = spec.layout8000 ? 0x5800 : 0x4000;
  image.firmwareOffset = spec.layout8000 ? 0x8000 : 0x4000;
  const uint32_t f = image.firmwareOffset;
  const uint32_t slaveSpan = 44 + spec.slaveDataBytes;  // end - start
  // Each slave takes its span plus a 4-byte sum; for example, f 0x8000, two slaves and 100 data
  // bytes give a span of 144 and an end of 34088.
  const uint32_t slavesEnd = f + 1024 + spec.slaveImages * (slaveSpan + 4);
  image.endOffset = slavesEnd;
  const bool sfl = spec.totalMarker && spec.sflBytes != 0;
  const uint32_t totalPart = spec.totalMarker ? 8 : 4;
  // The size adds the total word, its marker if any, and the SFL with its sum word.
  const uint32_t size = slavesEnd + totalPart + (sfl ? spec.sflBytes + 4 : 0);
  image.bytes.assign(size, 0);
  // The filling comes first, so the later header words overwrite it and the sums cover the final
  // bytes.
  Fill(image, 0, size, spec.seed);

  // PFLD: [0, pfldEnd) and its sum.
  image.pfldEnd = image.s1 - 0x100;
  image.SetWord(32, Filler(spec.seed, 7));
  image.SetWord(36, kFlashBase);
  image.SetWord(40, kFlashBase + image.pfldEnd);
  image.SetWord(56, (Filler(spec.seed, 56) & 0xFFFF0000u) | (spec.pflVersion & 0xFFFF));
  // The sum sits at S1 minus 0x100, inside the gap before S1 (0x5700 in the 0x8000 layout).
  image.SetWord(image.pfldEnd, XorOf(image.bytes, 0, image.pfldEnd));

  // OPTS at S1, up to where the firmware begins.
  if (options) {
    image.optionsLength = 0x400;
    const uint32_t s1 = image.s1;
    image.SetWord(s1 + 32, kOptionsMarker);
    image.SetWord(s1 + 36, kOptionsStart);
    image.SetWord(s1 + 40, kOptionsStart + image.optionsLength);
    image.SetWord(s1 + 64, image.optionsLength - 60);
    image.SetWord(s1 + image.optionsLength, XorOf(image.bytes, s1, image.optionsLength));
  } else if (spec.layout8000) {
    // This clears the word where the options marker would stand.
    image.SetWord(image.s1 + 32, 0);
  }

  // Firmware header and table.
  image.SetWord(f, 0xEA00000B);
  image.SetWord(f + 4, 0xE59FF014);
  image.SetWord(f + 32, 0);
  image.SetWord(f + 36, kFlashBase + f);
  image.SetWord(f + 40, kFlashBase + image.endOffset);
  uint32_t at = f + 48;
  image.SetWord(at, 0x1);         // slave flags: Tarnel1
  image.SetWord(at + 4, 0x30000);  // GPS and GLO
  image.SetWord(at + 8, spec.slaveImages & 0xFFFF);
  at += 12;
  for (uint32_t n = 0; n < spec.slaveImages; ++n) {
    const uint32_t offset = f + 1024 + n * (slaveSpan + 4);
    image.slaveOffsets.push_back(offset);
    image.SetWord(at, 0x1);
    image.SetWord(at + 4, offset);
    at += 8;
    image.SetWord(offset + 36, 0x20000000);
    image.SetWord(offset + 40, 0x20000000 + slaveSpan);
    // The slave's sum is written after its start and end words, so it covers them.
    image.SetWord(offset + slaveSpan, XorOf(image.bytes, offset, slaveSpan));
  }
  image.SetWord(at, kTableEnd);

  // The total.
  uint32_t total = XorOf(image.bytes, f, 48) ^ XorOf(image.bytes, f + 48, 1024 - 48);
  for (uint32_t offset : image.slaveOffsets) total ^= XorOf(image.bytes, offset, slaveSpan + 4);
  image.totalOffset = slavesEnd;
  if (spec.totalMarker) {
    image.SetWord(slavesEnd, kTotalMarker);
    total ^= kTotalMarker;
    image.totalOffset += 4;
  }
  image.SetWord(image.totalOffset, total);

  // The SFL and its sum, the file's last word.
  if (sfl) {
    image.sflOffset = image.totalOffset + 4;
    image.sflLength = spec.sflBytes;
    // With the SFL present, the marker is also present, so sflOffset plus sflLength equals size
    // minus 4.
    image.SetWord(size - 4, XorOf(image.bytes, image.sflOffset, image.sflLength));
  }
  return image;
}

bool WriteImageFile(const std::string& path, const GeneratedImage& image) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
  // This is false if the file could not be opened or the write failed.
  return static_cast<bool>(out);
}

}  // namespace loadersim
