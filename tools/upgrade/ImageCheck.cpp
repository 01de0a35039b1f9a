/*
 * Checks a firmware image held in memory, step by step: its length, a bare options file under 1024
 * bytes, where the firmware starts (which fixes the section layout), the PFLD sum, an optional
 * options section, the firmware header, the table of sets and slave images with their own sums, a
 * running total over header, table and slave images, and the SFLD section after the total. Each
 * step writes its lines through the ImageLog callback, and the first failing step returns the
 * result with its fault code and the layout found so far. Every word is read through WordAt and
 * every section sum through SectionSum, so an out-of-range number yields kBounds instead of a
 * read. FindImageSfl reuses the layout to locate the SFL bytes.
 */
#include "tools/upgrade/ImageCheck.h"

#include <algorithm>
#include <cstdio>
#include <bit>
#include <cstdarg>
#include <cstring>

#include "tools/upgrade/LoaderFrames.h"

namespace upgrade {
namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 256-byte buffer. Longer text is cut to 255 characters, and a formatting error
// gives an empty string.
std::string Format(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return std::string(line, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
}

// The XOR of the words of [offset, offset + length) and the stored sum right
// after them; nothing when the range or its sum lies outside the image or is
// not whole words.
struct SumCheck {
  uint32_t computed = 0;
  uint32_t stored = 0;
  bool Matches() const { return computed == stored; }
};

// The stored word must fit after the range. For example, offset 0 and length 0x100 in a 0x200-byte
// image XOR the words at 0 to 0xFC and read the stored word at 0x100. The size tests are ordered
// so that no subtraction goes below zero.
std::optional<SumCheck> SectionSum(std::span<const uint8_t> image, uint64_t offset, uint64_t length) {
  if (offset % 4 != 0 || length % 4 != 0) return std::nullopt;
  if (offset > image.size() || length > image.size() - offset || image.size() - offset - length < 4) {
    return std::nullopt;
  }
  SumCheck sum;
  sum.computed = XorWords(image.subspan(offset, length));
  // The room for this word was tested above, so the optional is never empty here.
  sum.stored = *WordAt(image, offset + length);
  return sum;
}

// Logs a section's sum line; true when it matched.
bool LogSum(const ImageLog& log, const char* prefix, const SumCheck& sum) {
  // A match prints one value; a mismatch prints the computed sum, then the stored one.
  if (sum.Matches()) {
    log(Format("%sCRC: 0x%08x PASSED.\r\n", prefix, sum.computed));
  } else {
    log(Format("%sCRC: 0x%08x 0x%08x FAILED.\r\n", prefix, sum.computed, sum.stored));
  }
  return sum.Matches();
}

// The result is taken by value so that the layout found before the fault goes back to the caller.
ImageCheckResult Fail(ImageCheckResult result, ImageFault fault) {
  result.fault = fault;
  return result;
}

// The options section at `offset`: nothing when its marker is absent, else
// the fault (kNone when its sum matched).
std::optional<ImageFault> CheckOptions(std::span<const uint8_t> image, uint64_t offset, const ImageLog& log) {
  // The marker sits 32 bytes into the section. The word 64 bytes in, plus 60, is the byte length
  // summed. For example, a word of 0x100 sums 0x13C bytes and reads the stored sum at offset +
  // 0x13C.
  const auto marker = WordAt(image, offset + 32);
  if (!marker || *marker != kOptionsMarker) return std::nullopt;
  const auto words = WordAt(image, offset + 64);
  if (!words) return ImageFault::kBounds;
  const std::optional<SumCheck> sum = SectionSum(image, offset, uint64_t{*words} + 60);
  if (!sum) return ImageFault::kBounds;
  if (!LogSum(log, "OPTS   ", *sum)) return ImageFault::kOptions;
  log(Format("->OPTS: 0x%08X\n", static_cast<uint32_t>(offset + kFlashBase)));
  return ImageFault::kNone;
}

// A file under 1024 bytes, read as a bare options section from offset 0 that
// the loader programs at 0x10005800: marker, start, an end inside the file.
ImageCheckResult CheckShortImage(std::span<const uint8_t> image, const ImageLog& log) {
  // shortImage is set first so that a failing short file is still reported as one.
  ImageCheckResult result;
  result.layout.shortImage = true;
  const auto start = WordAt(image, 36);
  const auto end = WordAt(image, 40);
  // The end must not be below the start, must be a whole number of words past it, and, with four
  // more bytes, must not run past the file size before the options check reads anything.
  const bool placed = start && *start == kOptionsAddress && end && *end >= *start &&
                      (uint64_t{*end} - *start) % 4 == 0 && uint64_t{*end} - *start + 4 <= image.size();
  const std::optional<ImageFault> options = placed ? CheckOptions(image, 0, log) : std::nullopt;
  if (!options) {
    log("Options not found\r\n");
    return Fail(result, ImageFault::kOptions);
  }
  if (*options != ImageFault::kNone) return Fail(result, *options);
  result.layout.validOptions = true;
  return result;
}

// Each set's channel flags are tested bit by bit, and every name found is added in this order with
// its trailing space.
constexpr struct {
  uint32_t mask;
  const char* name;
} kChannels[] = {{0x1000000, "MFT "}, {0x10000, "GPS "},  {0x20000, "GLO "},  {0x40000, "SBA "},
                 {0x80000, "GAL "},   {0x100000, "L2P "}, {0x200000, "L2C "}, {0x400000, "L5C "}};

constexpr struct {
  uint32_t mask;
  const char* name;
} kSlaves[] = {{0x1, "Tarnel1 "}, {0x2, "Tarnel2 "}, {0x4, "Tarnel3 "},
               {0x8, "Tarnel4 "}, {0x100, "TMS "},   {0x200, "LPC "}};

// The tests run in order, so a kind of 0x101 gives "TRN " and not "TMS ". A nonzero kind with none
// of these bits gives an empty name.
const char* ChipKindName(uint32_t kind) {
  if (kind == 0) return "NII ";
  if ((kind & 0xF) != 0) return "TRN ";
  if ((kind & 0x100) != 0) return "TMS ";
  if ((kind & 0x200) != 0) return "LPC ";
  return "";
}

// The table holds 256 words (1024 bytes) and starts 48 bytes into the firmware section.
constexpr uint32_t kTableWords = 256;
constexpr uint32_t kTableEnd = 0xFFFFFFFF;

}  // namespace

// Bytes are put together as little-endian whatever the host order is: 01 02 03 04 gives
// 0x04030201. The offset is tested before the subtraction so that it cannot wrap.
std::optional<uint32_t> WordAt(std::span<const uint8_t> image, uint64_t offset) {
  if (offset > image.size() || image.size() - offset < 4) return std::nullopt;
  const uint8_t* p = image.data() + offset;
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Trailing bytes that do not make a whole word are left out of the sum.
uint32_t XorWords(std::span<const uint8_t> bytes) {
  // Eight words at a time in one 64-bit lane pair; the byte order folds out
  // at the end, as XOR works lane-wise.
  uint64_t a = 0;
  uint64_t b = 0;
  size_t i = 0;
  const uint8_t* p = bytes.data();
  for (; i + 16 <= bytes.size(); i += 16) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, p + i, 8);
    std::memcpy(&y, p + i + 8, 8);
    a ^= x;
    b ^= y;
  }
  a ^= b;
  // Each 64-bit load holds two words, the even one in the low half and the odd one in the high
  // half, so XORing the halves gives the XOR of all the words read in the loop.
  uint32_t sum = static_cast<uint32_t>(a) ^ static_cast<uint32_t>(a >> 32);
  // The last one to three words, after the 16-byte blocks, are added one at a time.
  for (; i + 4 <= bytes.size(); i += 4) {
    uint32_t w;
    std::memcpy(&w, p + i, 4);
    sum ^= w;
  }
  // Host order is little-endian on every target we build for.
  static_assert(std::endian::native == std::endian::little);
  return sum;
}

ImageCheckResult CheckImage(std::span<const uint8_t> image, const ImageLog& log) {
  ImageCheckResult result;
  const uint64_t size = image.size();
  // 1, 2: the length.
  if (size % 4 != 0) {
    log(Format("Incorrect Image file length: 0x%08x\r\n", static_cast<uint32_t>(size)));
    return Fail(result, ImageFault::kLength);
  }
  // Files from 4 bytes up to 1020 bytes take the short path and never reach the firmware steps.
  if (size < kShortImageSize) return CheckShortImage(image, log);

  // 3: where the firmware starts.
  auto startsAt = [&](uint64_t offset) {
    // Comparing an empty optional with a word is false, so a start past the end of the file simply
    // does not match.
    return WordAt(image, offset) == kFirmwareStartWord1 && WordAt(image, offset + 4) == kFirmwareStartWord2;
  };
  if (startsAt(0x4000)) {
    result.layout = {0x4000, 0, 0, false, false};
  } else if (startsAt(0x8000)) {
    // The sizes add up to 0x8000 (0x5800 + 0x1800 + 0x1000), where the start words were found.
    result.layout = {0x5800, 0x1800, 0x1000, false, false};
  } else {
    log("ERROR! FW start not found...\n");
    return Fail(result, ImageFault::kFirmwareStart);
  }
  const uint64_t fw = result.layout.FirmwareOffset();
  log(Format("FW section found at 0x%lX\r\n", fw + kFlashBase));

  // 4: the PFLD section.
  {
    // The file holds at least 1024 bytes here, so these words are present.
    const uint32_t start = *WordAt(image, 36);
    const uint32_t end = *WordAt(image, 40);
    // PFLD must begin at the flash base and end inside the first section. Its bytes are summed
    // from file offset 0 up to end minus the flash base.
    const bool placed = start == kFlashBase && end > kFlashBase && end < kFlashBase + result.layout.s1;
    const std::optional<SumCheck> sum = placed ? SectionSum(image, 0, end - kFlashBase) : std::nullopt;
    if (!sum) {
      log("PFLD section not found\r\n");
      return Fail(result, ImageFault::kPfld);
    }
    if (!LogSum(log, "PFLD   ", *sum)) return Fail(result, ImageFault::kPfld);
    log(Format("->PFLD: 0x%08X\n", kFlashBase));
  }

  // 5: the options section.
  if (const std::optional<ImageFault> options = CheckOptions(image, result.layout.s1, log)) {
    // A missing options section is only logged; a present one with a bad sum stops the check.
    if (*options != ImageFault::kNone) return Fail(result, *options);
    result.layout.validOptions = true;
  } else {
    log("Options not found\r\n");
  }

  // 6: the firmware header.
  if (fw + 48 > size) return Fail(result, ImageFault::kBounds);
  // fw + 48 was checked against the size, so both header words are present.
  const uint32_t fwStart = *WordAt(image, fw + 36);
  const uint32_t fwEnd = *WordAt(image, fw + 40);
  if (fwEnd < fwStart || (fwEnd - fwStart) % 4 != 0) return Fail(result, ImageFault::kFirmwareHeader);
  // The firmware end, taken as an offset from the flash base, must lie inside the file; step 9
  // derives the SFLD length from it.
  if (fwEnd < kFlashBase || fwEnd - kFlashBase > size) return Fail(result, ImageFault::kBounds);
  // The total begins with the 48-byte header, then takes the table's first 976 bytes (up to fw +
  // 1024) and later each slave image that is added to it.
  uint32_t total = XorWords(image.subspan(fw, 48));

  // 7: the table of sets and slave images.
  const uint64_t table = fw + 48;
  if (table + 4 * kTableWords > size) return Fail(result, ImageFault::kBounds);
  auto tableWord = [&](uint32_t index) { return *WordAt(image, table + 4 * uint64_t{index}); };
  total ^= XorWords(image.subspan(table, fw + 1024 - table));
  uint64_t position = fw + 1024;  // where the words of the total go on
  uint64_t highestOffset = 0;
  bool anyImage = false;
  uint32_t index = 0;
  // The table ends at the 0xFFFFFFFF word or after 256 words, whichever comes first.
  for (uint32_t set = 0; index < kTableWords && tableWord(index) != kTableEnd; ++set) {
    if (index + 3 > kTableWords) return Fail(result, ImageFault::kBounds);
    const uint32_t slaveFlags = tableWord(index);
    const uint32_t channelFlags = tableWord(index + 1);
    const uint32_t counts = tableWord(index + 2);
    // The image count is the sum of the two 16-bit halves. For example, 0x00020001 gives 3 images,
    // and each image takes a kind word and an offset word.
    const uint32_t images = (counts & 0xFFFF) + (counts >> 16);
    index += 3;
    // The count is widened before doubling so that a large count cannot wrap past the 256-word
    // limit.
    if (uint64_t{index} + 2 * uint64_t{images} > kTableWords) return Fail(result, ImageFault::kBounds);
    std::string line = Format("Set number: %d ", static_cast<int>(set));
    for (const auto& channel : kChannels) {
      if ((channelFlags & channel.mask) != 0) line += channel.name;
    }
    line += "Slave FW found: ";
    bool anySlave = false;
    for (const auto& slave : kSlaves) {
      if ((slaveFlags & slave.mask) != 0) {
        line += slave.name;
        anySlave = true;
      }
    }
    if (!anySlave) line += "NONE ";
    log(line + "\r\n");
    for (uint32_t n = 0; n < images; ++n, index += 2) {
      const uint32_t kind = tableWord(index);
      const uint64_t offset = tableWord(index + 1);
      std::string entry = std::string(ChipKindName(kind)) + Format("-> Offs=0x%06X", static_cast<uint32_t>(offset));
      const auto start = WordAt(image, offset + 36);
      const auto end = WordAt(image, offset + 40);
      // A slave section must span at least 44 bytes; the length that is logged leaves those 44
      // out.
      if (!start || !end || *end < *start || *end - *start < 44) {
        log(entry + "\r\n");
        return Fail(result, ImageFault::kBounds);
      }
      const uint32_t span = *end - *start;
      entry += Format(" Start=0x%08X ", *start) + Format(" Len=0x%06X ", span - 44);
      const std::optional<SumCheck> sum = SectionSum(image, offset, span);
      if (!sum) {
        log(entry + "\r\n");
        return Fail(result, ImageFault::kBounds);
      }
      // The entry is written without a line end, and LogSum then finishes the same line with the
      // sum.
      log(entry);
      if (!LogSum(log, " ", *sum)) return Fail(result, ImageFault::kSlaveImage);
      // Only an image at a higher offset than every earlier one adds to the total and moves
      // `position` past its stored sum. An image at the same or a lower offset is checked but adds
      // nothing.
      if (!anyImage || offset > highestOffset) {
        // Its words, its stored sum included.
        total ^= sum->computed ^ sum->stored;
        position = offset + span + 4;
        highestOffset = offset;
        anyImage = true;
      }
    }
  }

  // 8: the total.
  auto stored = WordAt(image, position);
  // A marker word is optional. When it is there, it is part of the total, and the stored total
  // follows it.
  if (stored && *stored == kTotalMarker) {
    total ^= *stored;
    position += 4;
    stored = WordAt(image, position);
  }
  if (!stored) return Fail(result, ImageFault::kBounds);
  if (!LogSum(log, "ALL FW ", SumCheck{total, *stored})) return Fail(result, ImageFault::kTotal);
  position += 4;

  // 9: the SFLD section after the total.
  const int64_t sflLength = static_cast<int64_t>(size) - static_cast<int64_t>(fwEnd - kFlashBase) - 12;
  // A firmware end too close to the file's end means there is no SFLD, and the image still passes.
  if (sflLength < 0) {
    log("SFLD image not found.\r\n");
    return result;
  }
  // The offset is logged as a file offset, without the flash base added.
  log(Format("->SFLD: 0x%08X\n", static_cast<uint32_t>(position)));
  // The bytes are summed from just after the total; only their length comes from the firmware end.
  const std::optional<SumCheck> sfl = SectionSum(image, position, static_cast<uint64_t>(sflLength));
  if (!sfl) return Fail(result, ImageFault::kBounds);
  if (!LogSum(log, "SFLD   ", *sfl)) return Fail(result, ImageFault::kSfld);
  return result;
}

// Short images have no SFL. For example, with an end of flash base + 0x20000 and a size of
// 0x20100, the offset is 0x20008 and the length is 0xF4, which leaves exactly the four bytes of
// the stored sum at the end of the file.
std::optional<SflPlace> FindImageSfl(std::span<const uint8_t> image, const ImageLayout& layout) {
  if (layout.shortImage) return std::nullopt;
  const uint64_t fw = layout.FirmwareOffset();
  const auto end = WordAt(image, fw + 40);
  if (!end || *end < kFlashBase) return std::nullopt;
  SflPlace place;
  place.offset = uint64_t{*end - kFlashBase} + 8;
  place.length = static_cast<int64_t>(image.size()) - static_cast<int64_t>(*end - kFlashBase) - 12;
  if (place.length < 0) return std::nullopt;
  return place;
}

}  // namespace upgrade
