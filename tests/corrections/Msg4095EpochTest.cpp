// Message 4095 sub-type 7: the observation epoch, from frames written field
// by field with a small writer of this test.
#include <gtest/gtest.h>

#include <bit>

#include "tests/corrections/Msg4095TestFrames.h"

namespace {

using namespace msg4095test;

// One system block as the writer puts it on the wire.
struct SystemSpec {
  uint32_t issue = 0;
  bool masks = true;
  uint32_t rough = 0;        // 1: rough integers present
  uint32_t detail = 0;       // satellite detail 0..3
  uint32_t rangeMode = 0;
  uint32_t phaseMode = 0;
  uint32_t highResolution = 0;  // written only in version 2 (else as reserved bits)
  uint32_t satMaskA = 0;
  uint32_t satMaskB = 0;
  uint32_t signalMask = 0;
  uint64_t cellMask = 0;     // bit i: cell i
};

uint32_t Count(uint64_t mask) { return static_cast<uint32_t>(std::popcount(mask)); }

FrameBuilder EpochHeader(uint32_t version, uint32_t systemMask, uint32_t level, uint32_t station = 321) {
  FrameBuilder b;
  b.U(12, 4095).U(4, 7).U(3, version).U(12, station);
  b.U(1, 1).U(3, 5).U(3, 0).U(2, level);
  Reversed(b, 8, systemMask);
  b.U(3, 6);
  return FullTime(b, 100, 2, 3).U(8, 0);
}

// Writes a system; every satellite and cell field carries the same values,
// which the tests then find in each entry.
void WriteSystem(FrameBuilder& b, uint32_t version, const SystemSpec& s, uint32_t n, uint32_t k) {
  b.U(5, s.issue).U(1, s.masks ? 1 : 0).U(1, s.rough).U(2, s.detail).U(2, s.rangeMode).U(2, s.phaseMode);
  b.U(1, version == 2 ? s.highResolution : 1).U(2, 0);  // versions 0 and 1: reserved bits, set to show they are
  if (s.masks) {
    if (version == 0) {
      b.U(32, s.satMaskA).U(8, s.satMaskB).U(24, s.signalMask).U(8, 0);
    } else if (version == 1) {
      Reversed(b, 32, s.satMaskA);
      Reversed(b, 8, s.satMaskB);
      Reversed(b, 24, s.signalMask);
      b.U(8, 0);
    } else {
      Reversed(b, 32, s.satMaskA);
      Reversed(b, 32, s.satMaskB);
      Reversed(b, 32, s.signalMask);
    }
    const uint32_t nk = n * k;
    Reversed(b, nk > 32 ? 32 : nk, s.cellMask & 0xFFFFFFFFu);
    if (nk > 32) Reversed(b, nk - 32, s.cellMask >> 32);
  }
  const bool high = version == 2 && s.highResolution != 0;
  const uint32_t c = Count(s.cellMask);
  for (uint32_t i = 0; i < n && s.rough; ++i) b.U(8, 3);
  for (uint32_t i = 0; i < n && s.rangeMode == 2; ++i) b.U(10, 512);
  for (uint32_t i = 0; i < n && s.detail == 2; ++i) b.U(8, 45).U(7, 100).S(14, -7).U(3, 5);  // El 100: -10 degrees
  for (uint32_t i = 0; i < c && s.rangeMode != 0; ++i) b.U(high ? 20 : 15, 500);
  for (uint32_t i = 0; i < c && s.phaseMode == 2; ++i) b.U(high ? 10 : 4, 9).U(12, 4000);
  for (uint32_t i = 0; i < c && s.phaseMode != 0; ++i) b.U(high ? 10 : 8, 128);
  for (uint32_t i = 0; i < c && s.detail != 0; ++i) b.U(high ? 10 : 6, 45);
  for (uint32_t i = 0; i < c && s.detail == 2; ++i) {
    b.U(8, 0xAB).S(15, -100).S(high ? 16 : 11, -50);
    if (high) b.U(3, 0);
    b.U(8, 0xCD).U(14, 9999);
  }
}

std::vector<uint8_t> OneSystem(uint32_t version, const SystemSpec& s, uint32_t system = 0) {
  FrameBuilder b = EpochHeader(version, 1u << system, 0);
  WriteSystem(b, version, s, Count(s.satMaskA) + Count(s.satMaskB), Count(s.signalMask));
  return b.Pad().Frame();
}

Decoded DecodeWith(CGNSSMsg4095Codec& codec, const std::vector<uint8_t>& frame) {
  CGNSSBitStream stream;
  codec.Connect(&stream);
  Decoded out;
  out.bytes = codec.Decode(*out.record, frame.data(), static_cast<uint32_t>(frame.size()));
  out.result = codec.LastResult();
  return out;
}

TEST(Msg4095Epoch, HeaderAndAFullSystem) {
  SystemSpec s;
  s.rough = 1;
  s.detail = 2;
  s.rangeMode = 2;
  s.phaseMode = 2;
  s.satMaskA = (1u << 4) | (1u << 20);  // satellites 5 and 21
  s.signalMask = (1u << 0) | (1u << 5);  // signals 1 and 6
  s.cellMask = 0b1011;                    // a 4-bit cell mask: 3 cells
  const Decoded d = Decode(OneSystem(2, s));
  ASSERT_NE(d.bytes, 0u) << static_cast<int>(d.result);
  const CGNSSMsg4095Epoch& e = d.body().epoch;
  EXPECT_EQ(d.record->subType, 7);
  EXPECT_EQ(d.record->stationId, 321);
  EXPECT_EQ(e.epochFlag, 1);
  EXPECT_EQ(e.code3a, 5);
  EXPECT_EQ(e.code3b, 6);
  EXPECT_EQ(e.systemMask, 1);
  EXPECT_EQ(e.Time, (100u + (2u + 24u * 3u) * 3600u) * 1000u);
  ASSERT_EQ(e.satelliteCount, 2u);
  ASSERT_EQ(e.cellTotal, 3u);
  EXPECT_EQ(e.satellites[0].number, 5);
  EXPECT_EQ(e.satellites[1].number, 21);
  EXPECT_EQ(e.satellites[0].rough, 3584);  // 3 x 1024 + 512
  EXPECT_EQ(e.satellites[1].Az, 90);
  EXPECT_EQ(e.satellites[1].El, -10);
  EXPECT_EQ(e.satellites[1].rate, -7);
  EXPECT_EQ(e.satellites[1].code3, 5);
  // Cells 0, 1 and 3: (sat 0, sig 1), (sat 0, sig 6), (sat 1, sig 6).
  const uint8_t sats[] = {0, 0, 1}, sigs[] = {1, 6, 6}, pos[] = {0, 1, 3};
  for (uint32_t i = 0; i < 3; ++i) {
    const CGNSSMsg4095EpochCell& c = e.cells[i];
    EXPECT_EQ(c.satellite, sats[i]);
    EXPECT_EQ(c.signal, sigs[i]);
    EXPECT_EQ(c.position, pos[i]);
    EXPECT_DOUBLE_EQ(c.rangeFine, 10.0);
    EXPECT_EQ(c.lockIndicator, 9);
    EXPECT_DOUBLE_EQ(c.phase, 4000.5);
    EXPECT_FLOAT_EQ(c.cn0, 45.0f);
    EXPECT_EQ(c.code8a, 0xAB);
    EXPECT_NEAR(c.rateFine, -0.01, 1e-12);
    EXPECT_NEAR(c.value, -1.0, 1e-12);
    EXPECT_EQ(c.code8b, 0xCD);
    EXPECT_EQ(c.value14, 9999);
  }
}

TEST(Msg4095Epoch, ResolutionByVersion) {
  SystemSpec s;
  s.rangeMode = 1;
  s.phaseMode = 1;
  s.detail = 1;
  s.highResolution = 1;
  s.satMaskA = 1;
  s.signalMask = 1;
  s.cellMask = 1;
  const Decoded high = Decode(OneSystem(2, s));
  ASSERT_NE(high.bytes, 0u) << static_cast<int>(high.result);
  EXPECT_EQ(high.body().epoch.systems[0].highResolution, 1);
  EXPECT_DOUBLE_EQ(high.body().epoch.cells[0].rangeFine, 0.5);
  EXPECT_DOUBLE_EQ(high.body().epoch.cells[0].phase, 0.125);
  EXPECT_FLOAT_EQ(high.body().epoch.cells[0].cn0, 2.8125f);
  // Version 1 writes its reserved bit set where version 2 has the flag; the
  // normal widths are read.
  for (uint32_t version : {0u, 1u}) {
    const Decoded low = Decode(OneSystem(version, s));
    ASSERT_NE(low.bytes, 0u) << version << " " << static_cast<int>(low.result);
    EXPECT_EQ(low.body().epoch.systems[0].highResolution, 0);
    EXPECT_DOUBLE_EQ(low.body().epoch.cells[0].rangeFine, 10.0);
    EXPECT_DOUBLE_EQ(low.body().epoch.cells[0].phase, 0.5);
  }
}

TEST(Msg4095Epoch, CellMaskWidthsAndLimits) {
  // 5 satellites and 8 signals: 40 cells, read as 32 bits and then 8.
  SystemSpec s;
  s.satMaskA = 0x1F;
  s.signalMask = 0xFF;
  s.cellMask = (uint64_t{1} << 39) | 1u;
  const Decoded forty = Decode(OneSystem(1, s));
  ASSERT_NE(forty.bytes, 0u) << static_cast<int>(forty.result);
  const CGNSSMsg4095Epoch& e = forty.body().epoch;
  ASSERT_EQ(e.cellTotal, 2u);
  EXPECT_EQ(e.cells[1].position, 39);
  EXPECT_EQ(e.cells[1].satellite, 4);
  EXPECT_EQ(e.cells[1].signal, 8);

  // 8 x 8 = 64 is the largest system; 9 x 8 = 72 ends the decode.
  s.satMaskA = 0xFF;
  s.cellMask = ~uint64_t{0};
  EXPECT_NE(Decode(OneSystem(1, s)).bytes, 0u);
  s.satMaskA = 0x1FF;
  const Decoded over = Decode(OneSystem(1, s));
  EXPECT_EQ(over.bytes, 0u);
  EXPECT_EQ(over.result, Msg4095Result::BadValue);

  // The system at index 2 numbers 24 satellites: higher bits and the second
  // mask are dropped before counting.
  SystemSpec g;
  g.satMaskA = 0xFF000001u;
  g.satMaskB = 0x3;
  FrameBuilder b = EpochHeader(1, 1u << 2, 0);
  WriteSystem(b, 1, g, 1, 0);
  const Decoded cut = Decode(b.Pad().Frame());
  ASSERT_NE(cut.bytes, 0u) << static_cast<int>(cut.result);
  EXPECT_EQ(cut.body().epoch.systems[2].satMaskA, 1u);
  EXPECT_EQ(cut.body().epoch.systems[2].satMaskB, 0u);
  EXPECT_EQ(cut.body().epoch.satelliteCount, 1u);
}

TEST(Msg4095Epoch, SystemsThatSumPastTheListsAreRefused) {
  // Two systems of 40 satellites (32 + 8) exceed the 64 satellite entries.
  SystemSpec wide;
  wide.satMaskA = 0xFFFFFFFFu;
  wide.satMaskB = 0xFF;
  wide.signalMask = 1;
  wide.cellMask = (uint64_t{1} << 40) - 1;
  FrameBuilder sats = EpochHeader(1, 0b11, 0);
  WriteSystem(sats, 1, wide, 40, 1);
  WriteSystem(sats, 1, wide, 40, 1);
  const Decoded d1 = Decode(sats.Pad().Frame());
  EXPECT_EQ(d1.bytes, 0u);
  EXPECT_EQ(d1.result, Msg4095Result::BadValue);
  EXPECT_EQ(d1.body().epoch.satelliteCount, 40u);  // the first system only

  // Three systems of 64 cells exceed the 128 cell entries; two fit.
  SystemSpec full;
  full.satMaskA = 0xFF;
  full.signalMask = 0xFF;
  full.cellMask = ~uint64_t{0};
  FrameBuilder two = EpochHeader(1, 0b11, 0);
  WriteSystem(two, 1, full, 8, 8);
  WriteSystem(two, 1, full, 8, 8);
  EXPECT_NE(Decode(two.Pad().Frame()).bytes, 0u);
  FrameBuilder three = EpochHeader(1, 0b111, 0);
  for (int i = 0; i < 3; ++i) WriteSystem(three, 1, full, 8, 8);
  const Decoded d3 = Decode(three.Pad().Frame());
  EXPECT_EQ(d3.bytes, 0u);
  EXPECT_EQ(d3.body().epoch.cellTotal, 128u);
}

TEST(Msg4095Epoch, MasklessSystemsUseTheKeptHeader) {
  SystemSpec bare;
  bare.masks = false;
  bare.rangeMode = 1;
  // A new codec keeps issue 0 with empty masks: issue 0 decodes to no entries,
  // another issue ends the decode.
  const Decoded fresh = Decode(OneSystem(1, bare));
  ASSERT_NE(fresh.bytes, 0u) << static_cast<int>(fresh.result);
  EXPECT_EQ(fresh.body().epoch.satelliteCount, 0u);
  bare.issue = 3;
  EXPECT_EQ(Decode(OneSystem(1, bare)).bytes, 0u);

  // One codec over two epochs: the second takes the first's masks.
  CGNSSMsg4095Codec codec;
  SystemSpec withMasks;
  withMasks.issue = 3;
  withMasks.rangeMode = 1;
  withMasks.satMaskA = 0b110;
  withMasks.signalMask = 0b1;
  withMasks.cellMask = 0b11;
  ASSERT_NE(DecodeWith(codec, OneSystem(1, withMasks, 4)).bytes, 0u);
  std::vector<uint8_t> second;
  {
    FrameBuilder b = EpochHeader(1, 1u << 4, 0);
    WriteSystem(b, 1, bare, 2, 1);  // issue 3, no masks; the writer sends the runs of 2 cells
    for (int i = 0; i < 2; ++i) b.U(15, 500);
    second = b.Pad().Frame();
  }
  const Decoded kept = DecodeWith(codec, second);
  ASSERT_NE(kept.bytes, 0u) << static_cast<int>(kept.result);
  const CGNSSMsg4095Epoch& e = kept.body().epoch;
  EXPECT_EQ(e.systems[4].satMaskA, 0b110u);
  EXPECT_EQ(e.systems[4].MasksPresent(), 0u);
  ASSERT_EQ(e.cellTotal, 2u);
  EXPECT_EQ(e.satellites[1].number, 3);
  EXPECT_DOUBLE_EQ(e.cells[1].rangeFine, 10.0);
  // The kept header belongs to its system: system 5 has none.
  EXPECT_EQ(DecodeWith(codec, OneSystem(1, bare, 5)).bytes, 0u);
}

TEST(Msg4095Epoch, StationBlockLevels) {
  FrameBuilder b3 = EpochHeader(1, 0, 3);
  b3.U(1, 1).U(3, 2).U(7, 0).U(3, 4);
  b3.S(38, -38692975138).S(38, 34365713345).S(38, 37173693757);
  b3.U(2, 0).U(6, 7).U(16, 15000);
  b3.S(25, -12345).S(25, 0).S(25, 1).U(1, 1).S(30, -2000).S(22, 3000);
  const Decoded d3 = Decode(b3.Pad());
  ASSERT_NE(d3.bytes, 0u) << static_cast<int>(d3.result);
  const CGNSSMsg4095EpochStation& s = d3.body().epoch.station;
  EXPECT_EQ(d3.body().epoch.stationBlockLevel, 3);
  EXPECT_EQ(s.flag, 1);
  EXPECT_EQ(s.code3a, 2);
  EXPECT_EQ(s.code3b, 4);
  EXPECT_NEAR(s.x, -3869297.5138, 1e-6);
  EXPECT_NEAR(s.z, 3717369.3757, 1e-6);
  EXPECT_EQ(s.code6, 7);
  EXPECT_DOUBLE_EQ(s.antennaHeight, 1.5);
  EXPECT_NEAR(s.dx, -1.2345, 1e-9);
  EXPECT_EQ(s.flag2, 1);
  EXPECT_DOUBLE_EQ(s.value1, -2.0);
  EXPECT_DOUBLE_EQ(s.value2, 3.0);

  // Level 2 with height kind 1; kinds 2 and 3 add nothing.
  FrameBuilder b2 = EpochHeader(1, 0, 2);
  b2.U(14, 0).S(38, 1).S(38, 2).S(38, 3).U(2, 1).U(6, 9).U(12, 4000).U(3, 6).U(1, 0);
  const Decoded d2 = Decode(b2.Pad());
  ASSERT_NE(d2.bytes, 0u) << static_cast<int>(d2.result);
  EXPECT_EQ(d2.body().epoch.station.code12, 4000);
  EXPECT_EQ(d2.body().epoch.station.code3c, 6);
  FrameBuilder other = EpochHeader(1, 0, 2);
  other.U(14, 0).S(38, 1).S(38, 2).S(38, 3).U(2, 2);
  EXPECT_NE(Decode(other.Pad()).bytes, 0u);

  // A level-1 block cut short fails the length test.
  FrameBuilder shortBlock = EpochHeader(1, 0, 1);
  shortBlock.U(14, 0).S(38, 1);
  EXPECT_EQ(Decode(shortBlock.Pad()).bytes, 0u);
}

}  // namespace
