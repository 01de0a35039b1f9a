// The board loaders' byte protocol as Harlin speaks it: protocol bytes, the
// record frame, the version answer and the terminal progress bar. Plain
// functions over caller-given buffers; nothing here touches a port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace upgrade {

// ---- protocol bytes ---------------------------------------------------------
inline constexpr uint8_t OK_CODE = 0x55;        // 'U'
inline constexpr uint8_t REC_WAIT_CODE = 0x77;  // 'w'
inline constexpr uint8_t HELLO_CODE = 0xAA;
inline constexpr uint8_t ERASE_CODE = 0x6A;  // 'j'
inline constexpr uint8_t SECTOR_ERASED = 0x8F;
inline constexpr uint8_t kPflAnswer = 0x44;     // 'D'
inline constexpr uint8_t kAskPflVersion = 0x45;  // 'E'
inline constexpr uint8_t kSflStarted = 0x36;    // '6'
inline constexpr uint8_t kSflReadyForRate = 0x95;
inline constexpr uint8_t kRateRefusedFirst = 0x97;
inline constexpr uint8_t kRateRefusedLast = 0x99;
inline constexpr uint8_t kVersionRequest = 0x90;
inline constexpr uint8_t kTypeRequest = 0x91;
inline constexpr uint8_t kProgramPfl = 0x07;
inline constexpr uint8_t kRefusedBadSum = 0x81;
inline constexpr uint8_t kRefusedBadLength = 0x82;
inline constexpr uint8_t kRefusedTimeout = 0x85;
inline constexpr uint8_t kRefusedNoEnd = 0x88;
inline constexpr uint8_t kProgramFailed = 0x84;

inline constexpr uint8_t kFrameStart = '[';
inline constexpr uint8_t kFrameEnd = ']';

// ---- addresses and sizes ------------------------------------------------------
inline constexpr uint32_t kFlashBase = 0x10000000;
inline constexpr uint32_t kSflLoadAddress = 0x301000;
inline constexpr uint32_t kSflRecordWords = 1024;
inline constexpr uint32_t kDefaultBlockWords = 2048;
// The length field is 16 bits and holds words + 2.
inline constexpr uint32_t kMaxBlockWords = 65533;

// '[' + length 2 + address 4 + data + sum 2 + ']'.
inline constexpr size_t kRecordOverhead = 10;
constexpr size_t RecordFrameSize(size_t words) { return kRecordOverhead + 2 * words; }

// Frames one data record of `words` 16-bit words (2 x words bytes of `data`,
// in file order) for `address` into `out`, which holds RecordFrameSize(words)
// bytes or more. Returns the frame's size, 0 when `out` is too small or the
// count does not fit the length field.
size_t BuildDataRecord(uint32_t address, const uint8_t* data, size_t words, std::span<uint8_t> out);

// The erase record: length 4, the start and the end address (16 bytes).
size_t BuildEraseRecord(uint32_t start, uint32_t end, std::span<uint8_t> out);

// The end record "[0000]".
inline constexpr uint8_t kEndRecord[6] = {kFrameStart, 0, 0, 0, 0, kFrameEnd};

// The rate frame '[' index ']'.
struct RateFrame {
  uint8_t bytes[3];
};
constexpr RateFrame BuildRateFrame(uint8_t rateIndex) { return {{kFrameStart, rateIndex, kFrameEnd}}; }

// ---- the loader's version answer --------------------------------------------
// The version text as it goes to the log: what follows "$VER" and the
// character after it, up to and including the first CR LF (or the end);
// empty when the answer is shorter than 6 bytes.
std::string_view VersionAnswerLogText(std::string_view answer);

// major << 8 | minor read after the first 'v' of a text holding "$VER":
// hexadecimal digits up to '.', then the hexadecimal digits after it. Nothing
// when there is no "$VER", no 'v' after it, no digit, no '.', or a part that
// does not fit 8 bits.
std::optional<uint16_t> parse_version_answer(std::string_view answer);

// ---- the progress bar ----------------------------------------------------------
// The terminal progress bar of show_progress: one line per grown percentage.
class ProgressBar {
 public:
  // The text to print for position of total ("" when the percentage did not
  // grow); a position of 0 starts a new bar.
  std::string Update(uint64_t position, uint64_t total);
  // "\r100% [####################]\r\n".
  static std::string Close();

 private:
  int m_percent = -1;
};

}  // namespace upgrade
