/*
 * Checks CRtcm3Codec's decoding of RTCM 3 frames and its helper functions. Frames come from
 * FrameBuilder, built field by field, and from two real captures read with LoadFrames, each
 * decoded under a ClockAt set to its date. Each frame goes either through the Decode helper or
 * through a codec connected to a CGNSSBitStream. The tests fix which outcome each input gets, what
 * a refusal leaves in the record and how the counters record outcomes. Further cases cover the
 * lock time indicator, GPS week resolution and SortRecords.
 */
#include "corrections/Rtcm3Codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include "tests/corrections/Rtcm3TestFrames.h"

namespace {

using namespace rtcm3test;

// Skips the first two bytes, which the tests read back as messageNumber.
bool BodyIsClear(const Rtcm3Message& record) {
  return std::all_of(record.bytes + 2, record.bytes + sizeof record.bytes, [](uint8_t b) { return b == 0; });
}

// A 1005 frame whose payload is `extra` bytes longer (or shorter) than its fields.
std::vector<uint8_t> Frame1005(int extra) {
  // The 1005 fields total 152 bits, exactly 19 bytes, so an extra of 0 fills the payload with no
  // spare bits.
  FrameBuilder b;
  // The 38-bit coordinates are in 0.0001 m, so -38692975138 becomes x = -3869297.5138.
  b.U(12, 1005).U(12, 2003).U(6, 5).U(4, 0xF).S(38, -38692975138).U(1, 1).U(1, 0).S(38, 34365713345).U(2, 1)
      .S(38, 37173693757);
  std::vector<uint8_t> payload = b.Payload();
  // A positive extra appends zero bytes after the fields, and a negative one cuts bytes from the
  // end.
  if (extra >= 0) {
    payload.insert(payload.end(), static_cast<size_t>(extra), uint8_t{0});
  } else {
    payload.erase(payload.end() + extra, payload.end());
  }
  return FrameBuilder::Wrap(payload);
}

TEST(Rtcm3Codec, NumbersWithoutADecoderChangeOnlyTheRecordsNumber) {
  // 1000 and 4095 lie outside the table's range; the other numbers are gaps in it.
  const uint32_t numbers[] = {1000, 1018, 1028, 1040, 1041, 1042, 1043, 1044, 1046, 1069, 1070, 1078, 1079,
                              1080, 1088, 1089, 1090, 1098, 1099, 1100, 1117, 1127, 4095};
  for (uint32_t number : numbers) {
    FrameBuilder b;
    b.U(12, number).Pad(20);
    Rtcm3Message record;
    // Filling with 0xAB shows which bytes the codec writes: the number, and none of the body.
    std::memset(record.bytes, 0xAB, sizeof record.bytes);
    const DecodeResult r = Decode(b.Frame(), record);
    EXPECT_EQ(r.bytes, 0u) << number;
    EXPECT_EQ(r.result, Rtcm3Result::Unsupported) << number;
    EXPECT_EQ(record.messageNumber, number) << number;
    EXPECT_TRUE(std::all_of(record.bytes + 2, record.bytes + sizeof record.bytes, [](uint8_t x) { return x == 0xAB; }))
        << number;
  }
}

TEST(Rtcm3Codec, EveryOtherNumberOfTheRangeHasADecoder) {
  const std::vector<uint32_t> empty = {1018, 1028, 1040, 1041, 1042, 1043, 1044, 1046, 1069,
                                       1070, 1078, 1079, 1080, 1088, 1089, 1090, 1098, 1099};
  for (uint32_t number = 1001; number <= 1099; ++number) {
    const bool isEmpty = std::find(empty.begin(), empty.end(), number) != empty.end();
    // The table covers 1001 to 1099 and is indexed from 1001; its null entries are exactly the
    // listed numbers.
    EXPECT_EQ(kRtcm3MessageTable[number - 1001] == nullptr, isEmpty) << number;
  }
}

TEST(Rtcm3Codec, PayloadMustBeFilledExactly) {
  struct Case {
    int extra;
    uint32_t bytes;
    Rtcm3Result result;
  };
  // One byte over gives TooLong and one byte under gives TooShort; only an exact fit decodes, to
  // 19 bytes.
  for (const Case& c : {Case{0, 19, Rtcm3Result::Decoded}, Case{1, 0, Rtcm3Result::TooLong},
                        Case{-1, 0, Rtcm3Result::TooShort}}) {
    Rtcm3Message record;
    const DecodeResult r = Decode(Frame1005(c.extra), record);
    EXPECT_EQ(r.bytes, c.bytes) << c.extra;
    EXPECT_EQ(r.result, c.result) << c.extra;
    EXPECT_EQ(record.messageNumber, 1005) << c.extra;
    if (c.bytes == 0) {
      EXPECT_TRUE(BodyIsClear(record)) << "a refused frame leaves no fields behind";
    } else {
      EXPECT_EQ(record.arp.stationId, 2003);
      EXPECT_DOUBLE_EQ(record.arp.x, -3869297.5138);
      EXPECT_DOUBLE_EQ(record.arp.z, 3717369.3757);
    }
  }
}

TEST(Rtcm3Codec, RefusesWhatIsNotAFrameWithoutTouchingTheRecord) {
  const std::vector<uint8_t> good = Frame1005(0);
  Rtcm3Message record;
  std::memset(record.bytes, 0xAB, sizeof record.bytes);

  CRtcm3Codec unconnected;
  // A codec with no stream refuses with NoStream.
  EXPECT_EQ(unconnected.Process(record, good.data(), static_cast<uint32_t>(good.size())), 0u);
  EXPECT_EQ(unconnected.LastResult(), Rtcm3Result::NoStream);

  CGNSSBitStream stream;
  CRtcm3Codec codec;
  codec.Connect(&stream);
  // Connecting a stream sets the read direction.
  EXPECT_EQ(codec.Direction(), CRtcm3Codec::kDirectionRead);
  // Lengths shorter than the 25-byte frame are refused as BadFrame.
  for (uint32_t length : {0u, 5u, 7u}) {
    EXPECT_EQ(codec.Process(record, good.data(), length), 0u) << length;
    EXPECT_EQ(codec.LastResult(), Rtcm3Result::BadFrame);
  }
  EXPECT_EQ(codec.Process(record, nullptr, 25), 0u);
  std::vector<uint8_t> huge(1030, 0);
  huge[3] = 0x3E;  // 1005
  huge[4] = 0xD0;
  EXPECT_EQ(codec.Process(record, huge.data(), static_cast<uint32_t>(huge.size())), 0u);
  EXPECT_EQ(codec.LastResult(), Rtcm3Result::BadFrame);
  // Even byte 0 keeps 0xAB, so a frame refused as bad does not set messageNumber. The payload
  // refusals above, by contrast, keep the number and clear the body.
  EXPECT_EQ(record.bytes[0], 0xAB);
  EXPECT_EQ(record.bytes[100], 0xAB);
}

TEST(Rtcm3Codec, CountersRecordEachOutcomeByMessage) {
  Rtcm3Counters counters;
  CGNSSBitStream stream;
  CRtcm3Codec codec;
  codec.Connect(&stream);
  codec.SetCounters(&counters);
  Rtcm3Message record;
  FrameBuilder unknown;
  unknown.U(12, 1018).Pad(4);
  // Two good 1005 frames, one 1005 two bytes too long, and one 1018.
  for (const auto& frame : {Frame1005(0), Frame1005(0), Frame1005(2), unknown.Frame()}) {
    codec.Process(record, frame.data(), static_cast<uint32_t>(frame.size()));
  }
  // decoded and refused are per-number arrays indexed from 1001, while all unsupported numbers
  // share one counter.
  EXPECT_EQ(counters.decoded[1005 - 1001], 2u);
  EXPECT_EQ(counters.refused[1005 - 1001], 1u);
  EXPECT_EQ(counters.unsupported, 1u);
}

TEST(Rtcm3Codec, LockTimeIndicatorGivesSeconds) {
  const std::pair<int32_t, int32_t> cases[] = {{0, 0},     {23, 23},   {24, 24},   {47, 70},   {48, 72},
                                               {71, 164},  {72, 168},  {95, 352},  {96, 360},  {119, 728},
                                               {120, 744}, {126, 936}, {127, 968}, {128, 0}};
  // The cases cover each segment: the indicator gives seconds as is up to 23, then 2i - 24 up to
  // 47, 4i - 120 up to 71, 8i - 408 up to 95, 16i - 1176 up to 119 and 32i - 3096 up to 127. 128
  // gives 0.
  for (const auto& [indicator, seconds] : cases) {
    EXPECT_EQ(Rtcm3LockTimeIndicator(indicator, CRtcm3Codec::kDirectionRead, 0), seconds) << indicator;
  }
}

TEST(Rtcm3Codec, WeekIsTheNearestWithTheSameTenBits) {
  struct Case {
    uint32_t tenBits, current, expected;
  };
  const Case cases[] = {
      {535, 1559, 1559}, {0, 1500, 1024},  {0, 1559, 2048},  {1023, 1559, 2047},  // 2009: the second cycle
      {686, 1710, 1710}, {700, 1710, 1724}, {600, 1710, 1624},
      {0, 2300, 2048},   {1023, 2300, 2047}, {600, 2300, 2648},  // after the 2019 roll-over
      {764, 2300, 2812},                                          // a tie goes to the later week
      {5, 0, 5},         {1000, 0, 1000},                         // no earlier cycle to go to
  };
  // Candidates differ by 1024 weeks and the one nearest current wins. 764 near 2300 is 512 from
  // both 1788 and 2812, and the tie goes to 2812. No week below zero is taken, so 1000 near 0
  // stays 1000.
  for (const Case& c : cases) {
    EXPECT_EQ(Rtcm3ResolveGpsWeek(c.tenBits, c.current), c.expected) << c.tenBits << " near " << c.current;
  }
}

TEST(Rtcm3Codec, SortRecordsIsStableInReverseForEqualRecords) {
  struct Item {
    int key;
    int arrival;
  };
  // A qsort-style comparator that is negative, zero or positive by key.
  const auto byKey = [](const void* a, const void* b) {
    return static_cast<const Item*>(a)->key - static_cast<const Item*>(b)->key;
  };
  Item equal[] = {{1, 0}, {1, 1}, {1, 2}};
  SortRecords(equal, 3, sizeof(Item), byKey);
  // Equal keys come out in the reverse of their arrival order.
  EXPECT_EQ(equal[0].arrival, 2);
  EXPECT_EQ(equal[1].arrival, 1);
  EXPECT_EQ(equal[2].arrival, 0);

  Item mixed[] = {{5, 0}, {2, 1}, {9, 2}, {2, 3}, {1, 4}};
  SortRecords(mixed, 5, sizeof(Item), byKey);
  const int keys[] = {1, 2, 2, 5, 9};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(mixed[i].key, keys[i]);
  // The two records with key 2 are reversed as well, arrival 3 before arrival 1.
  EXPECT_EQ(mixed[1].arrival, 3);

  struct Big {
    uint8_t bytes[513];
  };
  // Static, so zero-initialised: the two records differ only in their first byte.
  static Big big[2];
  big[0].bytes[0] = 2;
  big[1].bytes[0] = 1;
  SortRecords(big, 2, sizeof(Big), [](const void* a, const void* b) {
    return static_cast<const Big*>(a)->bytes[0] - static_cast<const Big*>(b)->bytes[0];
  });
  EXPECT_EQ(big[0].bytes[0], 2) << "records above 512 bytes are left alone";
}

// Every frame of both captures whose number has a decoder fills its payload
// exactly; the others (QZSS and BeiDou MSM) are refused as unsupported.
TEST(Rtcm3Codec, EveryFrameOfTheRealCapturesDecodes) {
  const std::pair<std::string, int64_t> captures[] = {{kLegacyCapture, kLegacyCaptureDateMs},
                                                       {kMsmCapture, kMsmCaptureDateMs}};
  for (const auto& [path, date] : captures) {
    // Each capture is decoded with the clock at its own date.
    const ClockAt clock(date);
    const auto frames = LoadFrames(path);
    ASSERT_FALSE(frames.empty()) << "missing test data " << path;
    std::map<uint32_t, int> decoded;
    for (const auto& frame : frames) {
      const uint32_t number = MessageNumber(frame);
      Rtcm3Message record;
      const DecodeResult r = Decode(frame, record);
      if (number >= 1001 && number <= 1099) {
        // A decoded frame uses its whole payload, the frame size less 6.
        EXPECT_EQ(r.bytes, frame.size() - 6) << path << " message " << number << " result " << int(r.result);
        // Counts decoded frames per number, though the test only requires the map not to be empty.
        decoded[number] += r.bytes != 0 ? 1 : 0;
      } else {
        EXPECT_EQ(r.result, Rtcm3Result::Unsupported) << number;
      }
    }
    EXPECT_FALSE(decoded.empty());
  }
}

TEST(Rtcm3Codec, StationCoordinatesOfTheLegacyCapture) {
  for (const auto& frame : LoadFrames(kLegacyCapture)) {
    // Only the first 1005 frame is checked, and the test fails if there is none.
    if (MessageNumber(frame) != 1005) continue;
    Rtcm3Message record;
    ASSERT_EQ(Decode(frame, record).bytes, 19u);
    EXPECT_DOUBLE_EQ(record.arp.x, -3869297.5138);
    EXPECT_DOUBLE_EQ(record.arp.y, 3436571.3345);
    EXPECT_DOUBLE_EQ(record.arp.z, 3717369.3757);
    EXPECT_EQ(record.arp.gpsIndicator, 1);
    return;
  }
  FAIL() << "no 1005 in the capture";
}

// Garbage of every length under every number: either refused with nothing
// left in the record, or decoded to exactly the payload.
TEST(Rtcm3Codec, GarbageIsRefusedOrFillsThePayload) {
  // A fixed seed gives the same garbage on every run.
  std::mt19937 random(12345);
  for (uint32_t number = 1001; number <= 1099; ++number) {
    // From the 2 bytes that just hold the number up to the largest payload of 1023 bytes.
    for (size_t length : {2u, 3u, 8u, 13u, 19u, 45u, 61u, 64u, 100u, 362u, 1023u}) {
      std::vector<uint8_t> payload(length);
      for (uint8_t& byte : payload) byte = static_cast<uint8_t>(random());
      // The first 12 bits become the number while the low 4 bits of byte 1 stay random, so 1005 =
      // 0x3ED gives byte 0 = 0x3E and a high nibble of 0xD in byte 1.
      payload[0] = static_cast<uint8_t>(number >> 4);
      payload[1] = static_cast<uint8_t>((number << 4) | (payload[1] & 0x0F));
      Rtcm3Message record;
      const DecodeResult r = Decode(FrameBuilder::Wrap(payload), record);
      EXPECT_EQ(record.messageNumber, number);
      // Refused frames must leave the body cleared, and accepted ones must use every byte.
      if (r.bytes == 0) {
        EXPECT_TRUE(BodyIsClear(record)) << number << " length " << length;
      } else {
        EXPECT_EQ(r.bytes, length) << number;
      }
    }
  }
}

}  // namespace
