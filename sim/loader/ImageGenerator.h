// Firmware images for tests and examples, in the layout the board loader
// reads, written from that layout alone (no code shared with Harlin):
//
//   0                PFLD section: start 0x10000000 at 36, end at 40, the PFL
//                    version (16-bit) at 56, its XOR sum right after its end
//   S1               OPTS section (0x8000 layout only): marker 0xF1000001 at
//                    +32, start 0x10005800 at +36, end at +40, length - 60 at
//                    +64, its sum after it
//   F (0x4000/0x8000) firmware header: 0xEA00000B, 0xE59FF014, six filler
//                    words, a word at 32, start address at 36, end address E
//                    at 40, one more word at 44
//   F + 48           table: one set {slave flags, channel flags, count1 |
//                    count2 << 16, then kind and file offset per image}, then
//                    0xFFFFFFFF, filler up to F + 1024
//   F + 1024         slave images one after the other: nine header words, a
//                    start and an end address (end - start = 44 + data), the
//                    data, the sum of all that
//   E - 0x10000000   marker 305419896 (optional), the total sum (the header's
//                    twelve words, the table from F + 48 to F + 1024, every
//                    slave image with its sum, and the marker when there)
//   then             the SFL (optional, needs the marker) and its sum as the
//                    last word of the file
//
// All words little-endian; a sum is the XOR of 32-bit words. A short image
// (under 1024 bytes) is a bare options section from offset 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace loadersim {

inline constexpr uint32_t kFlashBase = 0x10000000;

struct ImageSpec {
  bool layout8000 = true;  // firmware at 0x8000 (with room for OPTS), else at 0x4000
  bool options = true;     // an OPTS section (0x8000 layout only)
  bool totalMarker = true;
  uint32_t pflVersion = 0x0105;
  uint32_t slaveImages = 2;
  uint32_t slaveDataBytes = 0x800;  // each image's data, a multiple of 4
  uint32_t sflBytes = 0x400;        // 0: no SFL; needs the marker
  uint32_t seed = 1;                // the filler pattern
};

// Where the generator put things, for tests that break them.
struct GeneratedImage {
  std::vector<uint8_t> bytes;
  uint32_t s1 = 0;
  uint32_t firmwareOffset = 0;
  uint32_t pfldEnd = 0;         // file offset of the PFLD sum
  uint32_t optionsLength = 0;   // summed bytes of OPTS (0: none)
  std::vector<uint32_t> slaveOffsets;
  uint32_t endOffset = 0;       // E - 0x10000000
  uint32_t totalOffset = 0;     // the stored total
  uint32_t sflOffset = 0;
  uint32_t sflLength = 0;

  uint32_t Word(uint32_t offset) const;
  void SetWord(uint32_t offset, uint32_t value);
  // The flash range a load programs when the PFL section is programmed
  // ([0, E - 0x10000000)), or past it ([S1, ...) with options, else [F, ...)).
  uint32_t ProgramStart(bool withPfl) const;
};

GeneratedImage GenerateImage(const ImageSpec& spec);

// A short image: a bare options section of `length` bytes (a multiple of 4,
// at least 68) plus its sum, start 0x10005800 and end 0x10005800 + length.
GeneratedImage GenerateShortImage(uint32_t length, uint32_t seed = 1);

// The XOR of the words of bytes[offset, offset + length).
uint32_t XorOf(const std::vector<uint8_t>& bytes, uint32_t offset, uint32_t length);

// Writes the image to a host file; false on failure.
bool WriteImageFile(const std::string& path, const GeneratedImage& image);

}  // namespace loadersim
