// The firmware image generator against offsets and values worked out by hand
// from the image layout (not against the loader's own check).
#include "sim/loader/ImageGenerator.h"

#include <gtest/gtest.h>

namespace loadersim {
namespace {

// A section followed by its stored XOR sum XORs to zero as a whole.
void ExpectSummed(const GeneratedImage& image, uint32_t offset, uint32_t length, const char* what) {
  EXPECT_EQ(XorOf(image.bytes, offset, length + 4), 0u) << what;
}

TEST(LoaderImageGenerator, DefaultImagePlacesEverySection) {
  const GeneratedImage image = GenerateImage(ImageSpec{});
  // 0x8000 layout: firmware at 0x8000, two slave images of 44 + 0x800 bytes
  // plus a sum each from 0x8400: 0x8400 + 2 x 0x830 = 0x9460; marker, total,
  // 0x400 bytes of SFL and its sum: 0x9460 + 8 + 0x400 + 4 = 0x986C.
  ASSERT_EQ(image.bytes.size(), 0x986Cu);
  EXPECT_EQ(image.Word(0x8000), 0xEA00000Bu);
  EXPECT_EQ(image.Word(0x8004), 0xE59FF014u);
  EXPECT_EQ(image.Word(0x8024), 0x10008000u);
  EXPECT_EQ(image.Word(0x8028), 0x10009460u);
  EXPECT_EQ(image.Word(36), 0x10000000u);
  EXPECT_EQ(image.Word(40), 0x10005700u);
  EXPECT_EQ(image.Word(56) & 0xFFFF, 0x0105u);
  EXPECT_EQ(image.Word(0x5800 + 32), 0xF1000001u);
  EXPECT_EQ(image.Word(0x5800 + 64), 0x400u - 60);
  // Table: Tarnel1, GPS and GLO, two images at 0x8400 and 0x8C30.
  EXPECT_EQ(image.Word(0x8030), 1u);
  EXPECT_EQ(image.Word(0x8034), 0x30000u);
  EXPECT_EQ(image.Word(0x8038), 2u);
  EXPECT_EQ(image.Word(0x8040), 0x8400u);
  EXPECT_EQ(image.Word(0x8048), 0x8C30u);
  EXPECT_EQ(image.Word(0x804C), 0xFFFFFFFFu);
  EXPECT_EQ(image.Word(0x8400 + 40) - image.Word(0x8400 + 36), 44u + 0x800);
  EXPECT_EQ(image.Word(0x9460), 305419896u);

  ExpectSummed(image, 0, 0x5700, "PFLD");
  ExpectSummed(image, 0x5800, 0x400, "OPTS");
  ExpectSummed(image, 0x8400, 0x82C, "slave 1");
  ExpectSummed(image, 0x8C30, 0x82C, "slave 2");
  ExpectSummed(image, 0x9468, 0x400, "SFL");
  // Total: header and table words, both images with their sums, the marker.
  const uint32_t total = XorOf(image.bytes, 0x8000, 0x400) ^ XorOf(image.bytes, 0x8400, 2 * 0x830) ^ 305419896u;
  EXPECT_EQ(image.Word(0x9464), total);
  EXPECT_EQ(image.ProgramStart(true), 0u);
  EXPECT_EQ(image.ProgramStart(false), 0x5800u);
}

TEST(LoaderImageGenerator, LayoutAndShortImage) {
  ImageSpec spec;
  spec.layout8000 = false;
  spec.totalMarker = false;
  spec.slaveImages = 0;
  const GeneratedImage image = GenerateImage(spec);
  // 0x4000 layout, no images, no marker: the total at 0x4400, nothing after.
  ASSERT_EQ(image.bytes.size(), 0x4404u);
  EXPECT_EQ(image.Word(0x4000), 0xEA00000Bu);
  EXPECT_EQ(image.Word(0x4028), 0x10004400u);
  EXPECT_EQ(image.Word(0x4400), XorOf(image.bytes, 0x4000, 0x400));
  EXPECT_EQ(image.ProgramStart(false), 0x4000u);

  const GeneratedImage small = GenerateShortImage(68);
  ASSERT_EQ(small.bytes.size(), 72u);
  EXPECT_EQ(small.Word(32), 0xF1000001u);
  EXPECT_EQ(small.Word(36), 0x10005800u);
  EXPECT_EQ(small.Word(40), 0x10005844u);
  EXPECT_EQ(small.Word(64), 8u);
  ExpectSummed(small, 0, 68, "short OPTS");
}

}  // namespace
}  // namespace loadersim
