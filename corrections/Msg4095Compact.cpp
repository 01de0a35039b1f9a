// Message 4095 sub-type 1 (counted values, timed station position) and
// sub-type 2 (compact observations of up to two satellite blocks and an
// optional station position).
#include "corrections/Msg4095Codec.h"

namespace {

// Bits per signal are 2, plus 15 with range, 24 with phase, 12 at detail level 1 or higher, and 44
// more at level 2 or higher.
void ReadSignal(CGNSSMsg4095Codec& c, const CGNSSMsg4095CompactBlock& block, CGNSSMsg4095CompactSignal& s) {
  s.signalType = c.U(2);
  if (block.rangePresent != 0) s.rangeFine = c.SignedScaled(15, 0.02);
  if (block.phasePresent != 0) {
    s.phaseFine = c.SignedScaled(19, 1.0 / 128.0);
    s.phaseStatus = c.U16(3);
    s.phaseFlag = c.U8(1);
    c.Reserved(1);
  }
  if (block.detailLevel >= 1) {
    s.CTT = c.LockTime();
    // The 5-bit value is doubled, giving 0 to 62.
    s.strength = static_cast<uint16_t>(c.U(5) * 2u);
  }
  if (block.detailLevel >= 2) {
    s.code7 = c.U(7);
    s.rateFine = c.SignedScaled(15, 0.0001);
    s.value11 = c.SignedScaled(11, 0.02);
    uint32_t flags = c.U(2);  // bits 0 and 1
    // The next six single bits land at flag bits 2, 3, 4, 5, 7 and 6 in that order, so the last
    // two wire bits are swapped.
    for (uint32_t bit : {2u, 3u, 4u, 5u, 7u, 6u}) flags |= c.U(1) << bit;
    s.signalFlags = flags;
    c.Reserved(3);
  }
}

// Each satellite takes 16 bits, plus 8 with extra and 32 at detail level 2 or higher, then one
// signal for each slot that HasSignal reports.
void ReadSatellite(CGNSSMsg4095Codec& c, const CGNSSMsg4095CompactBlock& block, CGNSSMsg4095CompactSatellite& sat) {
  sat.satellite = c.U8(6);
  // Codes 0 to 1023 give 0 to 335216.64.
  sat.roughRange = c.Scaled(10, 327.68);
  if (block.extraPresent != 0) sat.extra = c.U16(8);
  if (block.detailLevel >= 2) {
    sat.Az = c.Azimuth();
    sat.El = c.Elevation();
    sat.rate = c.SignedScaled(14, 1.0);
    c.Reserved(3);
  }
  for (uint32_t slot = 0; slot < kMsg4095CompactSignals; ++slot) {
    if (block.HasSignal(slot)) ReadSignal(c, block, sat.signals[slot]);
  }
}

// The 24 header bits are read before the count is checked, so a refused block still holds its
// flags.
void ReadBlock(CGNSSMsg4095Codec& c, CGNSSMsg4095CompactBlock& block) {
  const uint32_t count = c.U(5);
  block.pairAMode = c.U8(2);
  block.pairBMode = c.U8(2);
  block.code2 = c.U8(2);
  c.Reserved(8);
  block.detailLevel = c.U8(2);
  block.rangePresent = c.U8(1);
  block.phasePresent = c.U8(1);
  block.extraPresent = c.U8(1);
  // The block area holds 16 satellites: a longer list is refused whole.
  if (count > kMsg4095CompactSatellites) {
    c.Refuse(Msg4095Result::BadValue);
    return;
  }
  block.satCount = static_cast<uint8_t>(count);
  for (uint32_t i = 0; i < count && !c.Refused(); ++i) {
    ReadSatellite(c, block, block.satellites[i]);
    // This check after each satellite stops the loop once the reads have passed the payload's end,
    // instead of reading the remaining satellites.
    if (c.BitsLeft() < 0) c.Refuse(Msg4095Result::TooShort);
  }
}

void ReadPosition(CGNSSMsg4095Codec& c, CGNSSMsg4095CompactPosition& p) {
  p.posFlag1 = c.U8(1);
  p.posFlag2 = c.U8(1);
  p.heightPresent = c.U8(1);
  c.Reserved(3);
  p.x = c.SignedScaled(38, 0.0001);
  p.y = c.SignedScaled(38, 0.0001);
  p.z = c.SignedScaled(38, 0.0001);
  if (p.heightPresent != 0) {
    p.code6 = c.U8(6);
    c.Reserved(2);
    p.antennaHeight = c.Scaled(16, 0.0001);
  }
}

}  // namespace

namespace msg4095 {

// Kind 1 takes 40 + 80 bits, a 15-byte payload. Kind 2 takes 40 + 150 bits, rounded up to 24
// bytes. Any other kind is the 40-bit header alone, 5 bytes.
void DecodeStationValues(CGNSSMsg4095Codec& c, CGNSSMsg4095Record& record) {
  c.SerializeHeader(record);
  if (record.kind == 1) {
    CGNSSMsg4095CountedValues& r = record.body.countedValues;
    r.flag = c.U8(1);
    // The 11-bit count is in units of 5, giving 0 to 10235.
    r.count5 = c.U(11) * 5u;
    c.Reserved(2);
    r.code6 = c.U8(6);
    r.value1 = c.U(20);
    r.value2 = c.U(20);
    r.value3 = c.U(20);
  } else if (record.kind == 2) {
    CGNSSMsg4095TimedPosition& r = record.body.timedPosition;
    r.flag = c.U8(1);
    r.code4 = c.U8(4);
    r.code2 = c.U8(2);
    c.SerializeEpochTime(r.Time);
    c.Reserved(2);
    r.code6 = c.U8(6);
    r.x = c.SignedScaled(38, 0.0001);
    r.y = c.SignedScaled(38, 0.0001);
    r.z = c.SignedScaled(38, 0.0001);
  }
}

void DecodeCompactObservations(CGNSSMsg4095Codec& c, CGNSSMsg4095Record& record) {
  c.SerializeStationHeader(record);
  CGNSSMsg4095CompactObservations& r = record.body.compact;
  r.flag1 = c.U8(1);
  r.flag2 = c.U8(1);
  r.positionPresent = c.U8(1);
  c.Reserved(8);
  // One presence bit per block slot is read before the time, and the blocks then follow in slot
  // order.
  for (uint8_t& present : r.blockPresent) present = c.U8(1);
  r.code2 = c.U8(2);
  c.SerializeSplitTime(r.Time);
  for (uint32_t b = 0; b < kMsg4095CompactBlocks && !c.Refused(); ++b) {
    if (r.blockPresent[b] != 0) ReadBlock(c, r.blocks[b]);
  }
  // The position is read only when flagged and while no block has refused the frame.
  if (r.positionPresent != 0 && !c.Refused()) ReadPosition(c, r.position);
}

}  // namespace msg4095
