// Message 4095 sub-types 13 (nine fixed records chosen by the kind) and 14
// (one short record). The codec carries the values without interpreting them.
// Every list reads its count first; its entries must fit the payload before
// they are read.
#include <bit>

#include "corrections/Msg4095Codec.h"

namespace {

// Each kind 7 entry takes 8 + 1 + 14 + 1 + 20 + 12 = 56 bits, the same widths ReadKind7 reads in
// its loop, so the whole list can be checked against the payload before its first entry is read.
constexpr int64_t kKind7EntryBits = 8 + 1 + 14 + 1 + 20 + 12;
// Each kind 8 pair entry takes 3 + 30 + 30 + 22 + 11 = 96 bits, the widths ReadKind8 reads for
// each entry, reserved tail included.
constexpr int64_t kKind8EntryBits = 3 + 30 + 30 + 22 + 11;
// Each kind 2 entry counts 12 bits for its ID plus 11 bits for each of its two Interval reads, 34
// bits in all.
constexpr int64_t kIdEntryBits = 12 + 11 + 11;

// Fields are read strictly in wire order, since each codec call takes the next bits; moving,
// adding or dropping any read shifts every later field.
void ReadKind1(CGNSSMsg4095Codec& c, CGNSSMsg4095Record13Kind1& r) {
  r.mode1 = c.U8(2);
  r.mode2 = c.U8(2);
  r.CEC = c.LockTime();
  c.SerializeEpochTime(r.Time);
  r.count1 = c.U8(4);
  r.count2 = c.U8(7);
  r.count3 = c.U8(4);
  r.value1 = c.U8(8);
  r.value2 = c.Float(8, 0.1);
  r.fraction1 = c.Float(7, 0.01);
  r.fraction2 = c.Float(7, 0.01);
  r.fraction3 = c.Float(7, 0.01);
  r.value3 = c.Float(5, 10.0);
  r.value4 = c.U8(8);
  r.value5 = c.Float(11, 0.1);
  r.value6 = c.U8(8);
  r.nibble1 = c.U8(4);
  r.nibble2 = c.U8(4);
  r.nibble3 = c.U8(4);
  r.nibble4 = c.U8(4);
  r.nibble5 = c.U8(4);
  // Reserved reads skip bits that carry no field, keeping later fields at their positions.
  c.Reserved(20);
  r.value7 = c.U16(16);
  r.code2 = c.U8(2);
  r.value8 = c.U16(12);
  r.value9 = c.Float(8, 10.0);
  c.Reserved(6);
}

void ReadKind2(CGNSSMsg4095Codec& c, CGNSSMsg4095Record13Kind2& r) {
  r.mode1 = c.U8(2);
  r.mode2 = c.U8(2);
  r.CMC = c.LockTime();
  c.SerializeEpochTime(r.Time);
  c.Reserved(1);
  r.code5 = c.U8(5);
  r.code4 = c.U8(4);
  r.entryCount = c.U8(6);  // at most 63: the record keeps 64
  // With at most 63 entries the check asks for at most 63 * 34 = 2142 bits; when they are not
  // there, the entries and every later field stay unread.
  const uint32_t n = r.entryCount;
  if (!c.Need(n * kIdEntryBits)) {
    return;
  }
  // The wire holds the entries column by column, first every ID, then every interval, then every
  // age, so these three passes cannot be merged into one loop.
  for (uint32_t i = 0; i < n; ++i) r.entries[i].entryId = c.U16(12);
  for (uint32_t i = 0; i < n; ++i) r.entries[i].Interval = c.Interval();
  for (uint32_t i = 0; i < n; ++i) r.entries[i].Age = c.Interval();
  c.Reserved(40);
  r.value1 = c.U8(8);
  r.value2 = c.U8(7);
  r.value3 = c.U8(7);
  r.value4 = c.U8(7);
  r.value5 = c.U16(14);
  r.value6 = c.U16(14);
  r.value7 = c.Float(14, 10.0);
  c.Reserved(15);
  r.value8 = c.Float(11, 10.0);
}

void ReadKind3(CGNSSMsg4095Codec& c, CGNSSMsg4095Record13Kind3& r) {
  r.mode1 = c.U8(2);
  r.mode2 = c.U8(2);
  r.code7 = c.U8(7);
  c.SerializeEpochTime(r.Time);
  r.value1 = c.Float(10, 0.1);
  r.value2 = c.U8(8);
  r.value3 = c.U16(12);
  r.code2 = c.U8(2);
  r.nibble1 = c.U8(4);
  r.nibble2 = c.U8(4);
  c.Reserved(8);
  r.value4 = c.U8(8);
  r.value5 = c.U8(7);
  r.value6 = c.U8(7);
  r.value7 = c.Float(8, 0.1);
  r.value8 = c.Float(11, 0.1);
  c.Reserved(13);
  r.value9 = c.U8(6);
  r.quarter1 = c.Float(6, 0.25);
  r.quarter2 = c.Float(6, 0.25);
  r.quarter3 = c.Float(6, 0.25);
  r.quarter4 = c.Float(6, 0.25);
  r.quarter5 = c.Float(4, 0.25);
  c.Reserved(32);
  r.value10 = c.U8(8);
}

void ReadKind4(CGNSSMsg4095Codec& c, CGNSSMsg4095Record13Kind4& r) {
  r.mode1 = c.U8(2);
  c.Reserved(2);
  r.code4 = c.U8(4);
  r.stationNumber = c.U16(12);
  c.Reserved(32);
  r.value20 = c.U(20);
  // The three counted strings follow one another, each with its own length, in the order antenna,
  // receiver, user string.
  r.antennaLength = c.CountedString(r.Antenna);
  r.receiverLength = c.CountedString(r.Receiver);
  r.userStringLength = c.CountedString(r.UserString);
}

void ReadKind5(CGNSSMsg4095Codec& c, CGNSSMsg4095Record13Kind5& r) {
  r.mode1 = c.U8(2);
  c.Reserved(2);
  r.code4 = c.U8(4);
  r.stationNumber = c.U16(12);
  r.code3a = c.U8(3);
  c.Reserved(6);
  r.code3b = c.U8(3);
  // The three coordinates are 38-bit signed fields at a resolution of 0.0001.
  r.x = c.SignedScaled(38, 0.0001);
  r.y = c.SignedScaled(38, 0.0001);
  r.z = c.SignedScaled(38, 0.0001);
  c.Reserved(22);
}

void ReadKind6(CGNSSMsg4095Codec& c, CGNSSMsg4095Record13Kind6& r) {
  r.mode1 = c.U8(2);
  c.Reserved(9);
  c.SerializeEpochTime(r.Time);
  r.code4 = c.U8(4);
  r.code7 = c.U8(7);
  c.Reserved(13);
  r.code3 = c.U8(3);
  c.Reserved(8);
  // The pointer walks 4 tables of 14 values each, so the record's values must hold 56 entries;
  // each table ends in 16 reserved bits.
  float* value = r.values;
  for (int table = 0; table < 4; ++table) {
    for (int i = 0; i < 14; ++i) {
      *value++ = c.Float(8, 1.0 / 256.0);
    }
    c.Reserved(16);
  }
}

void ReadKind7(CGNSSMsg4095Codec& c, CGNSSMsg4095Record13Kind7& r) {
  // A 5-bit count gives at most 31 entries, so the check asks for at most 31 * 56 = 1736 bits.
  r.entryCount = c.U8(5);  // at most 31: fits
  c.Reserved(11);
  if (!c.Need(r.entryCount * kKind7EntryBits)) {
    return;
  }
  for (uint32_t i = 0; i < r.entryCount; ++i) {
    CGNSSMsg4095Kind7Entry& e = r.entries[i];
    e.entryCode = c.U8(8);
    c.Reserved(1);
    e.entryValue1 = c.U16(14);
    c.Reserved(1);
    e.entryValue2 = c.U(20);
    c.Reserved(12);
  }
}

void ReadKind8(CGNSSMsg4095Codec& c, CGNSSMsg4095Record13Kind8& r) {
  r.code4a = c.U8(4);
  r.code4b = c.U8(4);
  r.pairMask = static_cast<uint8_t>(c.Reversed(8));
  r.code3 = c.U8(3);
  r.flagA = c.U8(1);
  r.flagB = c.U8(1);
  r.value30 = c.U(30);
  // The mask, not a count field, gives the number of entries: mask 0b00010110 has three set bits,
  // so 3 * 96 = 288 bits must remain. Reversing the bits does not change how many are set.
  r.pairCount = static_cast<uint8_t>(std::popcount(r.pairMask));
  if (!c.Need(r.pairCount * kKind8EntryBits)) {
    return;
  }
  for (uint32_t i = 0; i < r.pairCount; ++i) {
    CGNSSMsg4095PairEntry& e = r.entries[i];
    e.entryCode = c.U8(3);
    e.entryValue = c.U(30);
    e.first = c.SignedScaled(30, 0.001);
    e.second = c.SignedScaled(22, 0.001);
    c.Reserved(11);
  }
}

void ReadKind9(CGNSSMsg4095Codec& c, CGNSSMsg4095Record13Kind9& r) {
  r.code3a = c.U8(3);
  c.Reserved(5);
  r.code3b = c.U8(3);
  c.SerializeEpochTime(r.Time);
  // The mask count comes from the size of the record's array; each mask is read bit-reversed.
  for (uint32_t& mask : r.masks) {
    mask = c.Reversed(32);
  }
}

}  // namespace

namespace msg4095 {

// The header is read first because it supplies the kind that picks the layout; an unknown kind
// leaves the body untouched.
void DecodeFixedRecords(CGNSSMsg4095Codec& c, CGNSSMsg4095Record& record) {
  c.SerializeHeader(record);
  CGNSSMsg4095Body& body = record.body;
  switch (record.kind) {
    case 1: ReadKind1(c, body.r13k1); break;
    case 2: ReadKind2(c, body.r13k2); break;
    case 3: ReadKind3(c, body.r13k3); break;
    case 4: ReadKind4(c, body.r13k4); break;
    case 5: ReadKind5(c, body.r13k5); break;
    case 6: ReadKind6(c, body.r13k6); break;
    case 7: ReadKind7(c, body.r13k7); break;
    case 8: ReadKind8(c, body.r13k8); break;
    case 9: ReadKind9(c, body.r13k9); break;
    default:  // the header alone
      break;
  }
}

// Kinds 1 and 2 share one short layout of 3 + 5 + 6 + 6 + 30 + 6 = 56 bits.
void DecodeShortRecord(CGNSSMsg4095Codec& c, CGNSSMsg4095Record& record) {
  c.SerializeHeader(record);
  if (record.kind != 1 && record.kind != 2) {
    return;  // the header alone
  }
  CGNSSMsg4095Record14& r = record.body.r14;
  r.code3 = c.U8(3);
  r.code5 = c.U8(5);
  r.code6a = c.U8(6);
  r.code6b = c.U8(6);
  r.value30 = c.U(30);
  c.Reserved(6);
}

}  // namespace msg4095
