// Message 4095 codec: frame and header checks, the dispatch over sub-types,
// the shared field encodings and the splitting of a time of week.
#include <gtest/gtest.h>

#include "tests/corrections/Msg4095TestFrames.h"

namespace {

using namespace msg4095test;

// A frame whose payload is the given builder's bits with the number, sub-type
// and version replaced.
std::vector<uint8_t> WithHeader(uint32_t number, uint32_t subType, uint32_t version, uint32_t extraBits) {
  // Number, sub-type and version take 19 bits and 21 zero bits follow, making a 5-byte header;
  // extraBits zero bits then extend the payload before it is padded to whole bytes.
  FrameBuilder b;
  b.U(12, number).U(4, subType).U(3, version).U(12, 0).U(9, 0);
  for (uint32_t i = 0; i < extraBits; ++i) b.U(1, 0);
  return b.Pad().Frame();
}

TEST(Msg4095Codec, RefusesFramesItDoesNotDecode) {
  struct Case {
    const char* legend;
    std::vector<uint8_t> frame;
    Msg4095Result result;
  };
  std::vector<uint8_t> lengthMismatch = Header(14, 1, 3).Frame();
  // Frame byte 2 holds the low bits of the payload length, so raising it makes the length field
  // disagree with the frame's size.
  lengthMismatch[2] = static_cast<uint8_t>(lengthMismatch[2] + 1);
  const std::vector<uint8_t> tooSmall = {0xD3, 0x00, 0x02, 0xFF, 0xFE, 0, 0, 0};
  // Each frame is refused with zero bytes. The layout must match the payload exactly, so 8 extra
  // bits give TooLong, and a kind whose fields have no payload gives TooShort.
  const Case cases[] = {
      {"message number 4094", WithHeader(4094, 14, 1, 0), Msg4095Result::Unsupported},
      {"a standard message number", WithHeader(1005, 14, 1, 0), Msg4095Result::Unsupported},
      {"sub-type 1 in version 2", WithHeader(4095, 1, 2, 0), Msg4095Result::Unsupported},
      {"sub-type 13 in version 2", WithHeader(4095, 13, 2, 0), Msg4095Result::Unsupported},
      {"sub-type 8", WithHeader(4095, 8, 0, 0), Msg4095Result::Unsupported},
      {"sub-type 12", WithHeader(4095, 12, 0, 0), Msg4095Result::Unsupported},
      {"sub-type 15", WithHeader(4095, 15, 1, 0), Msg4095Result::Unsupported},
      {"length field differs from the frame", lengthMismatch, Msg4095Result::BadFrame},
      {"payload without a version", tooSmall, Msg4095Result::BadFrame},
      {"one byte beyond the layout", WithHeader(4095, 14, 1, 8), Msg4095Result::TooLong},
      {"short of the layout", Header(14, 1, 1).Frame(), Msg4095Result::TooShort},
  };
  for (const Case& c : cases) {
    const Decoded d = Decode(c.frame);
    EXPECT_EQ(d.bytes, 0u) << c.legend;
    EXPECT_EQ(d.result, c.result) << c.legend;
  }
}

TEST(Msg4095Codec, NothingIsDecodedWithoutAReader) {
  CGNSSMsg4095Codec codec;
  CGNSSMsg4095Record record;
  const std::vector<uint8_t> frame = Header(14, 1, 3).Frame();
  // Without a reader the codec decodes nothing, even a frame that the Decode helper accepts as a
  // 5-byte header.
  EXPECT_EQ(codec.Decode(record, frame.data(), static_cast<uint32_t>(frame.size())), 0u);
  EXPECT_EQ(codec.LastResult(), Msg4095Result::NoStream);
}

TEST(Msg4095Codec, HeaderAndShortRecord) {
  FrameBuilder b = Header(14, 1, 2, 4001);
  // Kind 2 adds 56 bits to the 40-bit header, making 96 bits or 12 bytes.
  b.U(3, 5).U(5, 17).U(6, 33).U(6, 62).U(30, 0x3FFFFFFF).U(6, 0);
  const Decoded d = Decode(b);
  ASSERT_EQ(d.bytes, 12u);
  EXPECT_EQ(d.record->subType, 14);
  EXPECT_EQ(d.record->version, 1);
  EXPECT_EQ(d.record->stationId, 4001);
  EXPECT_EQ(d.record->kind, 2);
  const CGNSSMsg4095Record14& r = d.body().r14;
  EXPECT_EQ(r.code3, 5);
  EXPECT_EQ(r.code5, 17);
  EXPECT_EQ(r.code6a, 33);
  EXPECT_EQ(r.code6b, 62);
  EXPECT_EQ(r.value30, 0x3FFFFFFFu);

  // Another kind is the header alone: a 5-byte payload.
  EXPECT_EQ(Decode(Header(14, 1, 3)).bytes, 5u);
}

TEST(Msg4095Codec, StatusWord) {
  FrameBuilder b;
  // Sub-type 0 has 31 header bits followed by 57 field bits: 88 bits, or 11 bytes.
  b.U(12, 4095).U(4, 0).U(3, 1).U(12, 77).U(8, 0xA5).U(8, 0x5A).U(6, 0x3F).U(3, 6).U(32, 0xDEADBEEF);
  const Decoded d = Decode(b);
  ASSERT_EQ(d.bytes, 11u);
  EXPECT_EQ(d.record->stationId, 77);
  const CGNSSMsg4095StatusWord& s = d.body().statusWord;
  EXPECT_EQ(s.code8a, 0xA5);
  EXPECT_EQ(s.code8b, 0x5A);
  EXPECT_EQ(s.code3, 6);
  EXPECT_EQ(s.value32, 0xDEADBEEFu);
}

// Epoch times through the time of sub-type 13 kind 9, which also shows the
// reversed bit order of its masks.
TEST(Msg4095Codec, EpochTimeInBothForms) {
  struct Case {
    uint32_t seconds, flag, rest;  // rest: fraction (flag 1) or hour << 3 | day
    uint32_t timeMs;
  };
  // With flag 1 the 8-bit rest counts 5 ms steps: 3599 s + 200 × 5 ms = 3600000 ms. With flag 0 it
  // holds hour and day, and the seconds lie within the hour: 6 × 86400 + 23 × 3600 + 3599 = 604799
  // s.
  const Case cases[] = {
      {3599, 1, 200, 3600000},       // the fraction completes the hour
      {3599, 0, 23 << 3 | 6, 604799000},
      {0, 0, 0, 0},
      {1234, 1, 1, 1234005},
  };
  for (const Case& c : cases) {
    FrameBuilder b = Header(13, 1, 9);
    b.U(3, 1).U(5, 0).U(3, 2).U(12, c.seconds).U(1, c.flag).U(8, c.rest);
    // The masks are bit-reversed on reading, so wire 0x80000000 gives 1 and wire 1 gives
    // 0x80000000. The 32 time and code bits plus the 160 mask bits make the 24 bytes after the
    // header.
    b.U(32, 0x80000000u).U(32, 1).U(32, 0).U(32, 0).U(32, 0xFFFFFFFFu);
    const Decoded d = Decode(b);
    ASSERT_EQ(d.bytes, 5u + 24u) << c.seconds;
    const CGNSSMsg4095Record13Kind9& r = d.body().r13k9;
    EXPECT_EQ(r.Time, c.timeMs) << c.seconds << " flag " << c.flag;
    EXPECT_EQ(r.masks[0], 1u);
    EXPECT_EQ(r.masks[1], 0x80000000u);
    EXPECT_EQ(r.masks[4], 0xFFFFFFFFu);
  }
}

TEST(Msg4095Codec, SplitTimeOfWeek) {
  struct Case {
    uint32_t timeMs;
    uint16_t seconds;
    uint8_t flag, hour, day;
    double fraction;
  };
  // The split is the inverse. A full week wraps to all zeros, and a time with a fraction of a
  // second sets flag 1 and leaves hour and day at 0, so 3600500 ms gives second 0 and fraction
  // 0.5.
  const Case cases[] = {
      {604800000, 0, 0, 0, 0, 0.0},
      {3600500, 0, 1, 0, 0, 0.5},
      {(2 * 86400 + 5 * 3600 + 620) * 1000u, 620, 0, 5, 2, 0.0},
      {604799000, 3599, 0, 23, 6, 0.0},
      {604799995, 3599, 1, 0, 0, 0.995},
  };
  for (const Case& c : cases) {
    // Every field starts at 1, so each case shows that the split writes it.
    CGNSSMsg4095SplitTime split{1.0, 1, 1, 1, 1};
    SplitTimeOfWeek(c.timeMs, split);
    EXPECT_EQ(split.seconds, c.seconds) << c.timeMs;
    EXPECT_EQ(split.flag, c.flag) << c.timeMs;
    EXPECT_EQ(split.hour, c.hour) << c.timeMs;
    EXPECT_EQ(split.day, c.day) << c.timeMs;
    EXPECT_NEAR(split.fraction, c.fraction, 1e-12) << c.timeMs;
  }
}

}  // namespace
