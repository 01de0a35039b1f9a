// The loader's frames, the version answer and the progress bar, against
// byte vectors worked out by hand from the protocol's field list.
#include "tools/upgrade/LoaderFrames.h"

#include <gtest/gtest.h>

#include <vector>

namespace upgrade {
namespace {

// Only the n bytes that a builder reported are compared, not the rest of the buffer.
std::vector<uint8_t> Bytes(std::span<const uint8_t> s, size_t n) { return {s.begin(), s.begin() + static_cast<long>(n)}; }

TEST(LoaderFrames, RecordsAsWorkedOutByHand) {
  // SFL record of the two bytes 12 34 at 0x301000: length 3 (address 2 + 1
  // word), sums 00^10^12 = 02 and 30^00^34 = 04.
  std::vector<uint8_t> out(64);
  const uint8_t data[] = {0x12, 0x34};
  const size_t n = BuildDataRecord(0x301000, data, 1, out);
  // Layout: 0x5B, the length 00 03, the address as two words with the high byte first, the data,
  // both sums, then 0x5D. The sums leave out the length word.
  EXPECT_EQ(Bytes(out, n), (std::vector<uint8_t>{0x5B, 0x00, 0x03, 0x00, 0x30, 0x10, 0x00, 0x12, 0x34, 0x02, 0x04, 0x5D}));
  EXPECT_EQ(std::vector<uint8_t>(std::begin(kEndRecord), std::end(kEndRecord)),
            (std::vector<uint8_t>{0x5B, 0x00, 0x00, 0x00, 0x00, 0x5D}));
  const RateFrame rate = BuildRateFrame(10);  // 230400
  EXPECT_EQ(std::vector<uint8_t>(rate.bytes, rate.bytes + 3), (std::vector<uint8_t>{0x5B, 0x0A, 0x5D}));
  // Erase record 0x10000000..0x10018460: units 1000 0000 1001 8460, sums
  // 10^00^10^84 = 84 and 00^00^01^60 = 61.
  const size_t e = BuildEraseRecord(0x10000000, 0x10018460, out);
  // Here the length is 00 04, and the start and the end each go as two words with the high byte
  // first, which makes 14 bytes.
  EXPECT_EQ(Bytes(out, e), (std::vector<uint8_t>{0x5B, 0x00, 0x04, 0x10, 0x00, 0x00, 0x00, 0x10, 0x01, 0x84, 0x60,
                                                 0x84, 0x61, 0x5D}));
}

TEST(LoaderFrames, RecordRefusedWhenItCannotBeFramed) {
  std::vector<uint8_t> small(11);
  const uint8_t data[2] = {};
  EXPECT_EQ(BuildDataRecord(0, data, 1, small), 0u);  // needs 12 bytes
  // Sized for the over-long block, so the refusal comes from the word count and not from the
  // buffer.
  std::vector<uint8_t> big(RecordFrameSize(kMaxBlockWords + 1));
  std::vector<uint8_t> words(2 * (kMaxBlockWords + 1));
  EXPECT_EQ(BuildDataRecord(0, words.data(), kMaxBlockWords + 1, big), 0u);
  EXPECT_EQ(BuildDataRecord(0, words.data(), kMaxBlockWords, big), RecordFrameSize(kMaxBlockWords));
  // The largest block fills the two-byte length field exactly.
  EXPECT_EQ(big[1], 0xFF);  // 65533 + 2
  EXPECT_EQ(big[2], 0xFF);
}

TEST(LoaderFrames, VersionAnswers) {
  struct Case {
    const char* legend;
    std::string text;
    std::optional<uint16_t> version;
  };
  const Case cases[] = {
      {"plain", "$VER PFL v1.5\r\n", 0x0105},
      {"hex digits", "xx$VER SFL vA.1f\r\n", 0x0A1F},
      {"bytes before", std::string("\xAA\xAA$VER,v02.03", 13), 0x0203},
      {"no $VER", "VER v1.2\r\n", std::nullopt},
      {"no v", "$VER PFL 1.2\r\n", std::nullopt},
      {"no dot", "$VER PFL v12\r\n", std::nullopt},
      {"no minor digits", "$VER v1.\r\n", std::nullopt},
      {"major over 8 bits", "$VER v123.1\r\n", std::nullopt},
      {"minor over 8 bits", "$VER v1.1FF\r\n", std::nullopt},
      {"leading zeros", "$VER v0001.0002\r\n", 0x0102},
  };
  // The result is major << 8 | minor, each a hex number after "$VER" and a 'v' that must fit in 8
  // bits: "vA.1f" gives 0x0A1F, and "v123.1" fails.
  for (const Case& c : cases) EXPECT_EQ(parse_version_answer(c.text), c.version) << c.legend;
  // The log text follows "$VER" and one separator byte, and runs to its CR LF, which is kept, or
  // to the end.
  EXPECT_EQ(VersionAnswerLogText("$VER PFL v1.5\r\nrest"), "PFL v1.5\r\n");
  EXPECT_EQ(VersionAnswerLogText("xx$VER,SFL v0.3"), "SFL v0.3");
  EXPECT_EQ(VersionAnswerLogText("$VER"), "");
  EXPECT_EQ(VersionAnswerLogText("$VER:"), "");
  EXPECT_EQ(VersionAnswerLogText("$VER:x"), "x");
  EXPECT_EQ(VersionAnswerLogText("abcdef$VER"), "");
}

TEST(LoaderFrames, ProgressBarLines) {
  ProgressBar bar;
  // Twenty cells of 5 % each, with the percentage rounded down: 10 of 200 draws one '#', and 199
  // of 200 draws 99 % with nineteen. An unchanged percentage returns "".
  EXPECT_EQ(bar.Update(0, 200), "\r  0% [                    ]");
  EXPECT_EQ(bar.Update(1, 200), "");  // still 0 %
  EXPECT_EQ(bar.Update(10, 200), "\r  5% [#                   ]");
  EXPECT_EQ(bar.Update(199, 200), "\r 99% [################### ]");
  // Any changed percentage is drawn, so going back to 0 starts the bar over.
  EXPECT_EQ(bar.Update(0, 200), "\r  0% [                    ]");  // a new bar
  EXPECT_EQ(ProgressBar::Close(), "\r100% [####################]\r\n");
}

}  // namespace
}  // namespace upgrade
