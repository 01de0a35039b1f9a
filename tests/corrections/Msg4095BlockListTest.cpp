// Message 4095 sub-type 3, the block list: header, block bodies, stepping
// over unknown blocks, the satellite view, and the refusal of blocks whose
// lengths or counts do not fit.
#include <gtest/gtest.h>

#include <bit>
#include <functional>

#include "tests/corrections/Msg4095TestFrames.h"

namespace {

using namespace msg4095test;

// Header fields of a sub-type 3 frame; every field defaults to 0 except the version, which
// defaults to 2.
struct ListHeader {
  uint32_t version = 2;
  uint32_t flag = 0, blockCount = 0, code6a = 0, code2a = 0, entryCount13 = 0, code6b = 0, code6c = 0, code2b = 0;
};

// The header takes 59 bits, from the 12-bit message number to code2b, with 7 zero bits among them.
// FullTime adds 21 more, so a list with no blocks is exactly 80 bits, or 10 bytes.
FrameBuilder ListFrame(const ListHeader& h) {
  FrameBuilder b;
  b.U(12, 4095).U(4, 3).U(3, h.version).U(1, h.flag).U(4, h.blockCount).U(6, h.code6a).U(2, h.code2a).U(7, 0);
  b.U(6, h.entryCount13).U(6, h.code6b).U(6, h.code6c).U(2, h.code2b);
  return FullTime(b, 1800, 13, 4);
}

// A block of the given length and type whose body the function writes.
void AddBlock(FrameBuilder& b, uint32_t length, uint32_t type, const std::function<void(FrameBuilder&)>& body) {
  // Each block opens with an 8-bit length in bytes and a 4-bit type, and the length counts these
  // 12 bits too: type 10 of length 2 is 12 + 4 = 16 bits.
  b.U(8, length).U(4, type);
  body(b);
}

void Zeros(FrameBuilder& b, uint32_t bits) {
  for (uint32_t i = 0; i < bits; ++i) b.U(1, 0);
}

TEST(Msg4095BlockList, HeaderWithoutBlocks) {
  ListHeader h;
  h.flag = 1;
  h.blockCount = 9;  // replaced by the blocks read
  h.code6a = 45;
  h.code2a = 2;
  h.entryCount13 = 63;
  h.code6b = 18;
  h.code6c = 11;
  h.code2b = 1;
  const Decoded d = Decode(ListFrame(h));
  ASSERT_EQ(d.bytes, 10u);
  const CGNSSMsg4095BlockList& list = d.body().blockList;
  EXPECT_EQ(d.record->subType, 3);
  EXPECT_EQ(d.record->version, 2);
  EXPECT_EQ(list.flag, 1);
  EXPECT_EQ(list.blockCount, 0);
  EXPECT_EQ(list.code6a, 45);
  EXPECT_EQ(list.code2a, 2);
  EXPECT_EQ(list.entryCount13, 63);
  EXPECT_EQ(list.code6b, 18);
  EXPECT_EQ(list.code6c, 11);
  EXPECT_EQ(list.code2b, 1);
  EXPECT_EQ(list.Time.seconds, 1800);
  EXPECT_EQ(list.Time.flag, 0);
  EXPECT_EQ(list.Time.hour, 13);
  EXPECT_EQ(list.Time.day, 4);
}

// Lengths against the payload and the blocks' fixed parts.
TEST(Msg4095BlockList, BlockLengths) {
  // Each case writes blocks after a default header and names the expected result and the count of
  // blocks read, which the decoder reports even when it refuses the frame.
  struct Case {
    const char* legend;
    std::function<void(FrameBuilder&)> blocks;
    Msg4095Result result;
    uint32_t blocksRead;
  };
  // Skipped types read 16 bits and skip length − 2 bytes, so length 2 skips nothing and lengths 1
  // and 0 would skip a negative count. Type 15 of another sub-kind reads 24 bits and skips length
  // − 3. Type 1 needs its 26-byte fixed part, so a length of 25 is refused.
  const Case cases[] = {
      {"type 10 of length 2 skips nothing", [](FrameBuilder& b) { AddBlock(b, 2, 10, [](FrameBuilder& x) { x.U(4, 9); }); },
       Msg4095Result::Decoded, 1},
      {"type 9 skips its bytes", [](FrameBuilder& b) { AddBlock(b, 12, 9, [](FrameBuilder& x) { x.U(4, 1).Pad(10); }); },
       Msg4095Result::Decoded, 1},
      {"type 5 of length 3 is exact", [](FrameBuilder& b) { AddBlock(b, 3, 5, [](FrameBuilder& x) { x.U(12, 4000); }); },
       Msg4095Result::Decoded, 1},
      {"type 5 of length 4 does not fill its block",
       [](FrameBuilder& b) { AddBlock(b, 4, 5, [](FrameBuilder& x) { x.U(12, 4000).Pad(1); }); }, Msg4095Result::BadValue,
       1},
      {"type 15, other sub-kind, skips length - 3 bytes",
       [](FrameBuilder& b) { AddBlock(b, 8, 15, [](FrameBuilder& x) { x.U(8, 2).U(4, 3).Pad(5); }); },
       Msg4095Result::Decoded, 1},
      {"a skipped block of length 1 would skip -1 bytes",
       [](FrameBuilder& b) { AddBlock(b, 1, 11, [](FrameBuilder& x) { x.U(4, 0).Pad(300); }); }, Msg4095Result::BadValue,
       1},
      {"a skipped block of length 0",
       [](FrameBuilder& b) { AddBlock(b, 0, 0, [](FrameBuilder& x) { x.U(4, 0).Pad(300); }); }, Msg4095Result::BadValue,
       1},
      {"type 1 shorter than its fixed part",
       [](FrameBuilder& b) { AddBlock(b, 25, 1, [](FrameBuilder& x) { Zeros(x, 196); }); }, Msg4095Result::BadValue, 1},
      {"type 15 shorter than its target",
       [](FrameBuilder& b) {
         // Type 15 of sub-kind 1 has a 35-byte fixed part (12 + 8 + 252 + 8 bits) followed by the
         // target's characters, so a 2-character target needs 37 bytes and a length of 36 is
         // refused.
         AddBlock(b, 36, 15, [](FrameBuilder& x) { x.U(8, 1); Zeros(x, 252); x.U(8, 2).U(8, 'A').U(8, 'B'); });
       },
       Msg4095Result::BadValue, 1},
      {"a block beyond the payload",
       [](FrameBuilder& b) { AddBlock(b, 200, 9, [](FrameBuilder& x) { x.U(4, 0).Pad(10); }); }, Msg4095Result::TooShort,
       1},
      {"half a block header at the end", [](FrameBuilder& b) { b.U(8, 2); }, Msg4095Result::TooShort, 0},
      {"fifteen blocks",
       [](FrameBuilder& b) {
         // Fifteen 2-byte blocks are the most a list holds; with a sixteenth, 15 are read and the
         // frame is refused as TooLong.
         for (int i = 0; i < 15; ++i) AddBlock(b, 2, 12, [](FrameBuilder& x) { x.U(4, 0); });
       },
       Msg4095Result::Decoded, 15},
      {"a sixteenth block is not read",
       [](FrameBuilder& b) {
         for (int i = 0; i < 16; ++i) AddBlock(b, 2, 12, [](FrameBuilder& x) { x.U(4, 0); });
       },
       Msg4095Result::TooLong, 15},
  };
  for (const Case& c : cases) {
    FrameBuilder b = ListFrame({});
    c.blocks(b);
    const Decoded d = Decode(b.Pad());
    EXPECT_EQ(d.result, c.result) << c.legend;
    // A frame yields a nonzero byte count exactly when its result is Decoded.
    EXPECT_EQ(d.bytes != 0, c.result == Msg4095Result::Decoded) << c.legend;
    EXPECT_EQ(d.body().blockList.blockCount, c.blocksRead) << c.legend;
  }
}

TEST(Msg4095BlockList, PositionClockAndBoardBlocks) {
  FrameBuilder b = ListFrame({});
  AddBlock(b, 26, 1, [](FrameBuilder& x) {
    // Block 1 holds 22 bits of codes, then two 10-bit values scaled by 0.1 (12 gives 1.2), three
    // 38-bit signed coordinates scaled by 0.0001, and 40 more bits. That is 196 bits, which with
    // the header makes 26 bytes.
    x.U(4, 2).U(1, 1).U(1, 0).U(2, 3).U(1, 1).U(3, 7).U(3, 5).U(3, 6).U(4, 15);
    x.U(10, 12).U(10, 1023);
    x.S(38, -38692975138).S(38, 34365713345).S(38, 37173693757);
    x.U(10, 1023).U(12, 4095).U(4, 9).U(14, 0);
  });
  // Block 4 scales its 30- and 22-bit signed values by 0.001 (−536870911 gives −536870.911) and
  // its 10-bit value by 0.1, so 25 gives 2.5.
  AddBlock(b, 10, 4, [](FrameBuilder& x) { x.U(1, 1).U(1, 0).S(30, -536870911).S(22, 2097151).U(10, 25).U(4, 0); });
  AddBlock(b, 23, 8, [](FrameBuilder& x) {
    // Block 8 holds 32 + 28 + 64 + 48 = 172 body bits, 23 bytes with its header. Its unsigned
    // 16-bit value scales by 0.0001 (65535 gives 6.5535) and its signed 16-bit ones by 0.01.
    x.U(8, 'G').U(8, 'N').U(8, 'S').U(8, 'S').U(3, 4).U(2, 1).U(16, 65535).U(1, 1).U(6, 33);
    x.S(16, -1234).U(12, 2345).U(6, 18).S(16, -32768).U(11, 2047).U(3, 2);
    x.U(8, 1).U(8, 2).U(8, 3).U(8, 4).U(16, 0);
  });
  const Decoded d = Decode(b);
  // The consumed bytes are the 10-byte header plus each block's length, since a length covers its
  // own block header.
  ASSERT_EQ(d.bytes, 10u + 26u + 10u + 23u);
  const CGNSSMsg4095BlockList& list = d.body().blockList;
  ASSERT_EQ(list.blockCount, 3);

  const CGNSSMsg4095Block1& b1 = list.blocks[0].b1;
  EXPECT_EQ(list.blocks[0].blockLength, 26);
  EXPECT_EQ(b1.code4, 2);
  EXPECT_EQ(b1.bit1, 1);
  EXPECT_EQ(b1.bit2, 0);
  EXPECT_EQ(b1.bit3, 1);
  EXPECT_EQ(b1.code3a, 5);
  EXPECT_EQ(b1.code3b, 6);
  EXPECT_DOUBLE_EQ(b1.value1, 1.2);
  EXPECT_DOUBLE_EQ(b1.value2, 102.3);
  EXPECT_NEAR(b1.x, -3869297.5138, 1e-6);
  EXPECT_NEAR(b1.y, 3436571.3345, 1e-6);
  EXPECT_NEAR(b1.z, 3717369.3757, 1e-6);
  EXPECT_EQ(b1.value3, 1023);
  EXPECT_EQ(b1.stationNumber, 4095);
  EXPECT_EQ(b1.code4b, 9);

  const CGNSSMsg4095Block4& b4 = list.blocks[1].b4;
  EXPECT_EQ(b4.flag1, 1);
  EXPECT_DOUBLE_EQ(b4.value1, -536870.911);
  EXPECT_DOUBLE_EQ(b4.value2, 2097.151);
  EXPECT_DOUBLE_EQ(b4.value3, 2.5);

  const CGNSSMsg4095Block8& b8 = list.blocks[2].b8;
  EXPECT_EQ(std::string(b8.code, 4), "GNSS");
  EXPECT_EQ(b8.code3, 4);
  EXPECT_EQ(b8.code2, 1);
  EXPECT_DOUBLE_EQ(b8.value1, 6.5535);
  EXPECT_EQ(b8.flag, 1);
  EXPECT_EQ(b8.code6a, 33);
  EXPECT_DOUBLE_EQ(b8.value2, -12.34);
  EXPECT_EQ(b8.value12, 2345);
  EXPECT_EQ(b8.code6b, 18);
  EXPECT_DOUBLE_EQ(b8.value3, -327.68);
  EXPECT_EQ(b8.value11, 2047);
  EXPECT_EQ(b8.code3b, 2);
  EXPECT_EQ(b8.tail[3], 4);
}

TEST(Msg4095BlockList, ListAndTarget) {
  ListHeader h;
  h.entryCount13 = 2;
  FrameBuilder b = ListFrame(h);
  // Block 13 is 3 bytes of header and flags plus 5 bytes (40 bits) per entry. The block's own 11
  // bits are zero, so the two entries come from the list header's entryCount13.
  AddBlock(b, 3 + 2 * 5, 13, [](FrameBuilder& x) {
    x.U(1, 1).U(11, 0);
    // The signed 16-bit value scales by 0.02 (−50 gives −1.0) and the 12-bit one by 0.1 (4095
    // gives 409.5).
    x.U(2, 0).U(6, 40).S(16, -50).U(12, 4095).U(4, 0);
    x.U(2, 1).U(6, 5).S(16, 7).U(12, 1).U(4, 0);
  });
  AddBlock(b, 35 + 4, 15, [](FrameBuilder& x) {
    // Coordinates scale by 0.0001 (10000 gives 1.0), the 38- and 39-bit values by 1e-9
    // (45000000000 gives 45.0) and the 28-bit value by 0.0001; with the 4-character target the
    // block is 39 bytes.
    x.U(8, 1).S(38, 10000).S(38, -10000).S(38, 0).S(38, 45000000000).S(39, -90000000000).S(28, 1234567);
    x.U(25, 0x1FFFFFF).U(8, 7).Text(8, "SITE");
  });
  const Decoded d = Decode(b);
  ASSERT_EQ(d.bytes, 10u + 13u + 39u);
  const CGNSSMsg4095BlockList& list = d.body().blockList;
  const CGNSSMsg4095Block13& l = list.blocks[0].b13;
  EXPECT_EQ(l.flag, 1);
  ASSERT_EQ(l.count, 2);
  EXPECT_EQ(l.entries[0].code6, 40);
  EXPECT_FLOAT_EQ(l.entries[0].value1, -1.0f);
  EXPECT_FLOAT_EQ(l.entries[0].value2, 409.5f);
  EXPECT_EQ(l.entries[1].code2, 1);
  EXPECT_EQ(l.entries[1].code6, 5);

  const CGNSSMsg4095Block15& t = list.blocks[1].b15;
  EXPECT_EQ(t.subKind, 1);
  EXPECT_DOUBLE_EQ(t.x, 1.0);
  EXPECT_DOUBLE_EQ(t.y, -1.0);
  EXPECT_DOUBLE_EQ(t.value1, 45.0);
  EXPECT_DOUBLE_EQ(t.value2, -90.0);
  EXPECT_DOUBLE_EQ(t.value3, 123.4567);
  EXPECT_EQ(t.value25, 0x1FFFFFFu);
  EXPECT_EQ(t.code8, 7);
  EXPECT_STREQ(t.Target, "SITE");
}

// A list of 40 entries keeps 31; the block holds exactly those.
TEST(Msg4095BlockList, ListStopsAfter31Entries) {
  ListHeader h;
  h.entryCount13 = 40;
  FrameBuilder b = ListFrame(h);
  AddBlock(b, 3 + 31 * 5, 13, [](FrameBuilder& x) {
    x.U(1, 0).U(11, 0);
    for (int i = 0; i < 31; ++i) x.U(2, 0).U(6, static_cast<uint32_t>(i + 1)).S(16, 0).U(12, 0).U(4, 0);
  });
  const Decoded d = Decode(b);
  // 3 + 31 × 5 = 158 bytes of block follow the 10-byte header, matching the expected byte count.
  ASSERT_EQ(d.bytes, 10u + 158u);
  EXPECT_EQ(d.body().blockList.blocks[0].b13.count, 31);
  EXPECT_EQ(d.body().blockList.blocks[0].b13.entries[30].code6, 31);
}

// The satellite view: masks, runs and the assignment of cells.
struct ViewSpec {
  uint32_t version = 1;
  uint32_t code3 = 0;
  uint64_t satMaskA = 0, satMaskB = 0, signalMask = 0;
  uint64_t cellMask = 0;
  // Bytes added to or taken from the block length computed from the masks; a positive value also
  // writes that many zero bytes.
  int blockLengthDelta = 0;
};

std::vector<uint8_t> ViewFrame(const ViewSpec& v) {
  ListHeader h;
  h.version = v.version;
  FrameBuilder b = ListFrame(h);
  const uint32_t sats = static_cast<uint32_t>(std::popcount(v.satMaskA) + std::popcount(v.satMaskB));
  const uint32_t cells = static_cast<uint32_t>(std::popcount(v.cellMask));
  // With the 12-bit block header, the fixed part is 3 + 32 + 32 + 32 + 64 + 9 + 12 = 184 bits from
  // version 2 and 3 + 32 + 8 + 24 + 64 + 9 + 12 = 152 bits before that. Each satellite adds 7 + 8
  // + 4 + 5 = 24 bits and each cell 6 + 8 + 2 = 16.
  const uint32_t fixedBits = v.version >= 2 ? 184 : 152;
  const uint32_t bits = fixedBits + sats * 24 + cells * 16;
  // Bits round up to bytes: three satellites and five cells at version 1 give 152 + 72 + 80 = 304
  // bits, a length of 38.
  AddBlock(b, static_cast<uint32_t>(static_cast<int>((bits + 7) / 8) + v.blockLengthDelta), 14, [&](FrameBuilder& x) {
    // Version 0 writes the three masks most significant bit first, and later versions write them
    // least significant bit first; the cell mask is always reversed, with its low 32 bits first.
    const bool reversed = v.version >= 1;
    const uint32_t widthB = v.version >= 2 ? 32 : 8;
    const uint32_t widthSignal = v.version >= 2 ? 32 : 24;
    x.U(3, v.code3);
    if (reversed) {
      Reversed(x, 32, v.satMaskA);
      Reversed(x, widthB, v.satMaskB);
      Reversed(x, widthSignal, v.signalMask);
    } else {
      x.U(32, v.satMaskA).U(widthB, v.satMaskB).U(widthSignal, v.signalMask);
    }
    Reversed(x, 32, v.cellMask & 0xFFFFFFFFu);
    Reversed(x, 32, v.cellMask >> 32);
    x.U(9, 0);
    // The expected values match elevation = 90 − raw (100 gives −10, 126 gives −36) and azimuth =
    // 2 × raw (180 gives 360).
    for (uint32_t i = 0; i < sats; ++i) x.U(7, i == 0 ? 100 : 127 - i);       // El
    for (uint32_t i = 0; i < sats; ++i) x.U(8, i == 0 ? 180 : i);             // Az
    for (uint32_t i = 0; i < sats; ++i) x.U(4, i);                            // code4
    for (uint32_t i = 0; i < sats; ++i) x.U(5, 31 - i);                       // code5
    for (uint32_t i = 0; i < cells; ++i) x.U(6, 10 + i);                      // value6
    for (uint32_t i = 0; i < cells; ++i) x.U(8, 200 + i);                     // value8
    for (uint32_t i = 0; i < cells; ++i) x.U(2, i % 4);                       // code2
    x.Pad(v.blockLengthDelta > 0 ? static_cast<size_t>(v.blockLengthDelta) : 0);
  });
  return b.Frame();
}

// Cells run satellite-major over the active signals. With two signals, cell bit k is satellite
// entry k / 2 and signal entry k % 2, so bits 0, 1, 3, 4, 5 map to satellites 0, 0, 1, 2, 2.
// Satellite and signal numbers are the mask bit + 1.
TEST(Msg4095BlockList, SatelliteViewAssignsCellsToSatellitesAndSignals) {
  ViewSpec v;
  v.version = 1;
  v.satMaskA = (1u << 0) | (1u << 4) | (1u << 31);  // satellites 1, 5, 32
  v.signalMask = (1u << 1) | (1u << 8);             // signals 2 and 9
  v.cellMask = 0b111011;                            // cells 0, 1, 3, 4, 5: satellite 2 lacks signal 2
  const Decoded d = Decode(ViewFrame(v));
  ASSERT_NE(d.bytes, 0u) << static_cast<int>(d.result);
  const CGNSSMsg4095SatelliteView& view = d.body().blockList.blocks[0].b14;
  ASSERT_EQ(view.satCount, 3);
  ASSERT_EQ(view.cellCount, 5);
  ASSERT_EQ(view.signalCount, 2);
  EXPECT_EQ(view.satellites[0].number, 1);
  EXPECT_EQ(view.satellites[1].number, 5);
  EXPECT_EQ(view.satellites[2].number, 32);
  EXPECT_EQ(view.satellites[0].El, -10);
  EXPECT_EQ(view.satellites[0].Az, 360);
  EXPECT_EQ(view.satellites[1].El, -36);
  EXPECT_EQ(view.satellites[2].code5, 29);
  const uint32_t expectedSatellite[] = {0, 0, 1, 2, 2};
  const uint32_t expectedSignal[] = {2, 9, 9, 2, 9};
  for (uint32_t c = 0; c < 5; ++c) {
    EXPECT_EQ(view.CellSatellite(view.cells[c]), expectedSatellite[c]) << c;
    EXPECT_EQ(view.CellSignal(view.cells[c]), expectedSignal[c]) << c;
    EXPECT_EQ(view.cells[c].value6, 10 + c);
    EXPECT_EQ(view.cells[c].value8, 200 + c);
  }
}

TEST(Msg4095BlockList, SatelliteViewMaskOrderByVersion) {
  struct Case {
    uint32_t version;
    uint64_t satMaskA, satMaskB;
    uint8_t firstNumber;
    uint8_t satellites;
  };
  // When satMaskB is set, the last satellite is expected to carry number 0; version 2's 64
  // satellites make the block 184 + 64 × 24 = 1720 bits, or 215 bytes.
  const Case cases[] = {
      {0, 1u << 31, 0, 32, 1},          // most significant bit first: the top bit is satellite 32
      {1, 1, 0, 1, 1},                  // the first wire bit is satellite 1
      {1, 1, 0xFF, 1, 9},               // version 1: 8 bits of satMaskB
      {2, 0xFFFFFFFF, 0xFFFFFFFF, 1, 64},  // version 2: 32 of them
  };
  for (const Case& c : cases) {
    ViewSpec v;
    v.version = c.version;
    v.satMaskA = c.satMaskA;
    v.satMaskB = c.satMaskB;
    const Decoded d = Decode(ViewFrame(v));
    ASSERT_NE(d.bytes, 0u) << c.version;
    const CGNSSMsg4095SatelliteView& view = d.body().blockList.blocks[0].b14;
    EXPECT_EQ(view.satCount, c.satellites) << c.version;
    EXPECT_EQ(view.satellites[0].number, c.firstNumber) << c.version;
    EXPECT_EQ(view.satellites[c.satellites - 1].number, c.satMaskB != 0 ? 0 : c.firstNumber) << c.version;
  }
}

TEST(Msg4095BlockList, SatelliteViewsThatCannotBeAssignedAreRefused) {
  struct Case {
    const char* legend;
    ViewSpec view;
    Msg4095Result result;
  };
  // Each view is refused with zero bytes and BadValue. The cases are a cell whose signal cannot be
  // assigned, a cell index past satellites × signals, and a length one byte off the runs in either
  // direction, so the runs must end exactly at the block's end.
  ViewSpec noSignal;
  noSignal.satMaskA = 3;
  noSignal.signalMask = 1u << 30;  // beyond the first 24 bits in version 2
  noSignal.version = 2;
  noSignal.cellMask = 1;
  ViewSpec beyond;
  beyond.satMaskA = 3;
  beyond.signalMask = 1;
  beyond.cellMask = 1u << 2;  // satellite entry 2 of two
  ViewSpec shortBlock = beyond;
  shortBlock.cellMask = 3;
  shortBlock.blockLengthDelta = -1;
  ViewSpec longBlock = shortBlock;
  longBlock.blockLengthDelta = 1;
  const Case cases[] = {
      {"cells without a signal", noSignal, Msg4095Result::BadValue},
      {"a cell beyond the satellites", beyond, Msg4095Result::BadValue},
      {"runs longer than the block", shortBlock, Msg4095Result::BadValue},
      {"runs shorter than the block", longBlock, Msg4095Result::BadValue},
  };
  for (const Case& c : cases) {
    const Decoded d = Decode(ViewFrame(c.view));
    EXPECT_EQ(d.bytes, 0u) << c.legend;
    EXPECT_EQ(d.result, c.result) << c.legend;
  }
}

}  // namespace
