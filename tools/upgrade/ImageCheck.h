// The firmware image check of Harlin and the image's layout values.
//
// Every number the image gives (section ends, lengths, table counts, slave
// image offsets, the firmware end address) is checked against the file size
// before it is used; nothing reads outside the image.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace upgrade {

// Reason codes printed in "Wrong input file. Error %d".
enum class ImageFault : int {
  kNone = 0,
  kLength = 2,         // length not a multiple of 4
  kFirmwareStart = 3,  // no firmware start words
  kPfld = 4,           // PFLD section missing or its sum wrong
  kOptions = 5,        // OPTS sum wrong, or a short image that is no options section
  kFirmwareHeader = 6, // firmware end below its start or not a multiple of 4 apart
  kSlaveImage = 7,     // a slave image's sum wrong
  kTotal = 8,          // the total sum wrong
  kSfld = 9,           // the SFLD sum wrong
  kBounds = 10,        // an offset, count or length outside the file
};

struct ImageLayout {
  // Sizes of the three sections before the firmware section.
  uint32_t s1 = 0x4000;
  uint32_t s2 = 0;
  uint32_t s3 = 0;
  bool validOptions = false;
  bool shortImage = false;  // a file under 1024 bytes: a bare options section
  uint32_t FirmwareOffset() const { return s1 + s2 + s3; }
};

struct ImageCheckResult {
  ImageFault fault = ImageFault::kNone;
  ImageLayout layout;
  bool Passed() const { return fault == ImageFault::kNone; }
};

using ImageLog = std::function<void(const std::string& line)>;

inline constexpr uint32_t kShortImageSize = 1024;
inline constexpr uint32_t kOptionsMarker = 0xF1000001;
inline constexpr uint32_t kOptionsAddress = 0x10005800;
inline constexpr uint32_t kTotalMarker = 305419896;  // 0x12345678
inline constexpr uint32_t kFirmwareStartWord1 = 0xEA00000B;
inline constexpr uint32_t kFirmwareStartWord2 = 0xE59FF014;

// Checks the image; every line the check writes goes to `log`.
ImageCheckResult CheckImage(std::span<const uint8_t> image, const ImageLog& log);

// XOR of the 32-bit little-endian words of `bytes` (its size a multiple of 4).
uint32_t XorWords(std::span<const uint8_t> bytes);

// The little-endian word at `offset`, or nothing when it lies outside.
std::optional<uint32_t> WordAt(std::span<const uint8_t> image, uint64_t offset);

// Where the SFL of an image lies: its file offset and length (step 8 of the
// main sequence); nothing when the image has none. `bounded` is false when
// the firmware end address points outside the file.
struct SflPlace {
  uint64_t offset = 0;
  int64_t length = 0;
};
std::optional<SflPlace> FindImageSfl(std::span<const uint8_t> image, const ImageLayout& layout);

}  // namespace upgrade
