// The image check over generated images, each broken in one place.
#include "tools/upgrade/ImageCheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sim/loader/ImageGenerator.h"

namespace upgrade {
namespace {

using loadersim::GeneratedImage;
using loadersim::ImageSpec;

// Pairs the check's verdict with every line it reported, joined in order.
struct Checked {
  ImageCheckResult result;
  std::string log;
};

// Lines are appended exactly as passed, with nothing in between, so each expected line carries its
// own "\r\n" or "\n".
Checked Check(const std::vector<uint8_t>& bytes) {
  Checked checked;
  checked.result = CheckImage(bytes, [&](const std::string& line) { checked.log += line; });
  return checked;
}

// make builds the image only when its case runs. An empty lines list means only the fault is
// checked.
struct ImageCase {
  const char* legend;
  std::function<GeneratedImage()> make;
  ImageFault fault;
  std::vector<std::string> lines;  // each must be in the log
};

GeneratedImage Base() { return loadersim::GenerateImage(ImageSpec{}); }
// The change is applied to the spec before generation, so the result is still a consistent image,
// just laid out differently.
GeneratedImage With(const std::function<void(ImageSpec&)>& change) {
  ImageSpec spec;
  change(spec);
  return loadersim::GenerateImage(spec);
}
// The change is applied after generation, so the result differs from a valid image only where the
// lambda edits it. The Base() default is evaluated anew on each call.
GeneratedImage Broken(const std::function<void(GeneratedImage&)>& change, GeneratedImage image = Base()) {
  change(image);
  return image;
}

TEST(ImageCheck, GeneratedImagesPassOrFailWithTheirReason) {
  // Offsets in the broken cases are byte positions in the generated image. The "sum" cases flip
  // bit 0 of one word with ^ 1, so only the XOR over that section changes. The base image is
  // 0x986c bytes long: adding 2 gives the logged length 0x986e. The total-sum word at 0x9464 sits
  // just before the SFL at 0x9468. The SFL-sum word at 0x9868 sits right after its 0x400 bytes.
  // The "not whole words" ends, 0x10005702 and 0x10009462, are not multiples of 4.
  const ImageCase cases[] = {
      {"0x8000 layout, options, marker, SFL", Base, ImageFault::kNone,
       {"FW section found at 0x10008000\r\n", "PFLD   CRC: 0x", "->PFLD: 0x10000000\n", "->OPTS: 0x10005800\n",
        "Set number: 0 GPS GLO Slave FW found: Tarnel1 \r\n", "TRN -> Offs=0x008400 Start=0x20000000  Len=0x000800 ",
        "ALL FW CRC: 0x", "->SFLD: 0x00009468\n", "SFLD   CRC: 0x"}},
      {"0x4000 layout", [] { return With([](ImageSpec& s) { s.layout8000 = false; }); }, ImageFault::kNone,
       {"FW section found at 0x10004000\r\n", "Options not found\r\n"}},
      {"0x8000 layout without options", [] { return With([](ImageSpec& s) { s.options = false; }); },
       ImageFault::kNone, {"Options not found\r\n"}},
      {"total without marker, no SFL", [] { return With([](ImageSpec& s) { s.totalMarker = false; }); },
       ImageFault::kNone, {"ALL FW CRC: 0x", "SFLD image not found.\r\n"}},
      {"marker, no SFL", [] { return With([](ImageSpec& s) { s.sflBytes = 0; }); }, ImageFault::kNone,
       {"SFLD image not found.\r\n"}},
      {"short options image", [] { return loadersim::GenerateShortImage(200); }, ImageFault::kNone,
       {"OPTS   CRC: 0x", "->OPTS: 0x10000000\n"}},
      {"short, 1027 bytes",
       [] {
         // 1027 bytes is 0x403, not a multiple of four, so the check stops on length and prints
         // that value.
         GeneratedImage i;
         i.bytes.assign(1027, 0x11);
         return i;
       },
       ImageFault::kLength, {"Incorrect Image file length: 0x00000403\r\n"}},
      {"short, no options marker", [] { return Broken([](GeneratedImage& i) { i.SetWord(32, 0); }, loadersim::GenerateShortImage(200)); },
       ImageFault::kOptions, {"Options not found\r\n"}},
      {"short, start not 0x10005800", [] { return Broken([](GeneratedImage& i) { i.SetWord(36, 0x10000000); }, loadersim::GenerateShortImage(200)); },
       ImageFault::kOptions, {"Options not found\r\n"}},
      {"short, end past the file", [] { return Broken([](GeneratedImage& i) { i.SetWord(40, 0x10005800 + 204); }, loadersim::GenerateShortImage(200)); },
       ImageFault::kOptions, {"Options not found\r\n"}},
      {"short, options sum", [] { return Broken([](GeneratedImage& i) { i.SetWord(200, i.Word(200) ^ 1); }, loadersim::GenerateShortImage(200)); },
       ImageFault::kOptions, {"OPTS   CRC: 0x", " FAILED.\r\n"}},
      {"short, options length past the file", [] { return Broken([](GeneratedImage& i) { i.SetWord(64, 0xFFFFFFF0); }, loadersim::GenerateShortImage(200)); },
       ImageFault::kBounds, {}},
      {"short, tiny file", [] { GeneratedImage i; i.bytes.assign(8, 0); return i; }, ImageFault::kOptions,
       {"Options not found\r\n"}},
      {"odd length", [] { return Broken([](GeneratedImage& i) { i.bytes.resize(i.bytes.size() + 2); }); },
       ImageFault::kLength, {"Incorrect Image file length: 0x0000986e\r\n"}},
      {"no firmware start", [] { return Broken([](GeneratedImage& i) { i.SetWord(0x8004, 0); }); },
       ImageFault::kFirmwareStart, {"ERROR! FW start not found...\n"}},
      {"PFLD sum", [] { return Broken([](GeneratedImage& i) { i.SetWord(0x5700, i.Word(0x5700) ^ 1); }); },
       ImageFault::kPfld, {"PFLD   CRC: 0x", " FAILED.\r\n"}},
      {"PFLD end past its section", [] { return Broken([](GeneratedImage& i) { i.SetWord(40, 0x10005800); }); },
       ImageFault::kPfld, {"PFLD section not found\r\n"}},
      {"PFLD end not whole words", [] { return Broken([](GeneratedImage& i) { i.SetWord(40, 0x10005702); }); },
       ImageFault::kPfld, {"PFLD section not found\r\n"}},
      {"OPTS sum", [] { return Broken([](GeneratedImage& i) { i.SetWord(0x5C00, i.Word(0x5C00) ^ 1); }); },
       ImageFault::kOptions, {"OPTS   CRC: 0x", " FAILED.\r\n"}},
      {"OPTS length past the file", [] { return Broken([](GeneratedImage& i) { i.SetWord(0x5840, 0xFFFFFFC4); }); },
       ImageFault::kBounds, {}},
      {"OPTS length not whole words", [] { return Broken([](GeneratedImage& i) { i.SetWord(0x5840, 0x3C6); }); },
       ImageFault::kBounds, {}},
      {"firmware end below start", [] { return Broken([](GeneratedImage& i) { i.SetWord(0x8028, 0x10007000); }); },
       ImageFault::kFirmwareHeader, {}},
      {"firmware span not whole words", [] { return Broken([](GeneratedImage& i) { i.SetWord(0x8028, 0x10009462); }); },
       ImageFault::kFirmwareHeader, {}},
      {"firmware end past the file", [] { return Broken([](GeneratedImage& i) { i.SetWord(0x8028, 0x20000000); }); },
       ImageFault::kBounds, {}},
      {"firmware end below the flash", [] { return Broken([](GeneratedImage& i) { i.SetWord(0x8024, 0); i.SetWord(0x8028, 0x0FFFFF00); }); },
       ImageFault::kBounds, {}},
      {"set counts past the table", [] { return Broken([](GeneratedImage& i) { i.SetWord(0x8038, 0xFFFF); }); },
       ImageFault::kBounds, {}},
      {"slave offset past the file", [] { return Broken([](GeneratedImage& i) { i.SetWord(0x8048, 0xFFFFFFF0); }); },
       ImageFault::kBounds, {}},
      {"slave end below start", [] { return Broken([](GeneratedImage& i) { i.SetWord(0x8400 + 40, 0x1FFFFFF0); }); },
       ImageFault::kBounds, {}},
      {"slave length past the file", [] { return Broken([](GeneratedImage& i) { i.SetWord(0x8C30 + 40, 0x30000000); }); },
       ImageFault::kBounds, {}},
      {"slave sum", [] { return Broken([](GeneratedImage& i) { i.SetWord(0x8C2C, i.Word(0x8C2C) ^ 1); }); },
       ImageFault::kSlaveImage, {" CRC: 0x", " FAILED.\r\n"}},
      {"total sum", [] { return Broken([](GeneratedImage& i) { i.SetWord(0x9464, i.Word(0x9464) ^ 1); }); },
       ImageFault::kTotal, {"ALL FW CRC: 0x", " FAILED.\r\n"}},
      {"SFL sum", [] { return Broken([](GeneratedImage& i) { i.SetWord(0x9868, i.Word(0x9868) ^ 1); }); },
       ImageFault::kSfld, {"SFLD   CRC: 0x", " FAILED.\r\n"}},
  };
  // Every case builds its own image, so edits made by one case never carry over to the next.
  for (const ImageCase& c : cases) {
    const GeneratedImage image = c.make();
    const Checked checked = Check(image.bytes);
    EXPECT_EQ(checked.result.fault, c.fault) << c.legend << "\n" << checked.log;
    for (const std::string& line : c.lines) {
      EXPECT_NE(checked.log.find(line), std::string::npos) << c.legend << ": no \"" << line << "\" in\n" << checked.log;
    }
  }
}

TEST(ImageCheck, LayoutAndSflPlace) {
  const GeneratedImage image = Base();
  const ImageCheckResult result = Check(image.bytes).result;
  ASSERT_TRUE(result.Passed());
  // 0x5800 is the gap between the PFLD address 0x10000000 and the OPTS address 0x10005800 logged
  // for this image.
  EXPECT_EQ(result.layout.s1, 0x5800u);
  EXPECT_EQ(result.layout.FirmwareOffset(), 0x8000u);
  EXPECT_TRUE(result.layout.validOptions);
  // The SFL search relies on the layout the check just produced, so it runs only after a passing
  // check.
  const std::optional<SflPlace> sfl = FindImageSfl(image.bytes, result.layout);
  ASSERT_TRUE(sfl.has_value());
  EXPECT_EQ(sfl->offset, 0x9468u);
  // 0x9468 + 0x400 = 0x9868, which is where the SFL-sum case above flips a word.
  EXPECT_EQ(sfl->length, 0x400);
  // No SFL: the length would be negative.
  const GeneratedImage bare = With([](ImageSpec& s) { s.sflBytes = 0; });
  EXPECT_FALSE(FindImageSfl(bare.bytes, Check(bare.bytes).result.layout).has_value());
  // XOR of words: 1 ^ 2 ^ 4 over 12 bytes, and over an unaligned 20-byte run.
  const std::vector<uint8_t> words = {1, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0x80, 0, 1, 0, 0};
  EXPECT_EQ(XorWords(std::span(words).first(12)), 7u);
  // Words are read little-endian: 0x80 in the last byte of the fourth word gives 0x80000000, and 1
  // in the second byte of the fifth gives 0x100. Together with 1 ^ 2 ^ 4 that yields 0x80000107.
  EXPECT_EQ(XorWords(words), 0x80000107u);
}

}  // namespace
}  // namespace upgrade
