// Message 4095 sub-type 3: the block list. After an 80-bit header come up to
// 15 self-describing blocks, each with its length in bytes and a 4-bit type;
// known types are read, the others stepped over by their length.
//
// Every block is checked against the payload and its own length before its
// body is read: a block that claims more bytes than the payload has left, is
// shorter than the fixed part of its type, or whose fields do not fill it
// exactly refuses the whole frame. A satellite view whose cells lie beyond its
// satellites, or that has cells but no signal to give them, is refused too.
#include <algorithm>
#include <bit>
#include <cstring>

#include "corrections/Msg4095Codec.h"

namespace {

constexpr uint32_t kBlockHeaderBits = 12;  // blockLength, blockType

// Bits of each type's fixed part, its 12 header bits included; 0 for the
// types whose length depends on their contents (13, 14, 15) or that are
// stepped over.
constexpr uint32_t kFixedBits[16] = {
    0,    // 0: skipped
    208,  // 1
    80,   // 2
    96,   // 3
    80,   // 4
    24,   // 5
    88,   // 6
    128,  // 7
    184,  // 8
    0, 0, 0, 0,  // 9 to 12: skipped
    24,   // 13: flag and reserved before the entries
    0,    // 14: masks depend on the version
    20,   // 15: its sub-kind
};

constexpr uint32_t kListEntryBits = 40;
constexpr uint32_t kViewSatelliteBits = 7 + 8 + 4 + 5;
constexpr uint32_t kViewCellBits = 6 + 8 + 2;
constexpr uint32_t kTargetFixedBits = 280;  // sub-kind 1 before the bytes of `Target`

// The block bodies are read straight from the payload with this reader once
// each block has been checked to lie inside it; the codec's reader is then
// moved past them. Fields of up to 57 bits; bytes beyond the payload read as 0.
class FieldReader {
 public:
  FieldReader(const uint8_t* payload, uint32_t length, int64_t bit) : m_payload(payload), m_length(length), m_bit(bit) {}

  uint64_t Raw(uint32_t n) {
    const uint32_t shift = static_cast<uint32_t>(m_bit & 7);
    const uint64_t word = Window();
    m_bit += n;
    return n == 0 ? 0 : (word << shift) >> (64 - n);
  }
  uint32_t U(uint32_t n) { return static_cast<uint32_t>(Raw(n)); }
  uint8_t U8(uint32_t n) { return static_cast<uint8_t>(Raw(n)); }
  uint16_t U16(uint32_t n) { return static_cast<uint16_t>(Raw(n)); }
  int64_t S(uint32_t n) {
    const uint32_t unused = 64 - n;
    return static_cast<int64_t>(Raw(n) << unused) >> unused;
  }
  double Scaled(uint32_t n, double scale) { return static_cast<double>(Raw(n)) * scale; }
  double SignedScaled(uint32_t n, double scale) { return static_cast<double>(S(n)) * scale; }
  uint32_t Reversed(uint32_t n) { return ReverseBits(U(n), n); }
  void Reserved(uint32_t n) { m_bit += n; }
  double Accuracy() { return Msg4095AccuracyValue(U(4)); }
  void Bytes(uint8_t* destination, size_t count) {
    for (size_t i = 0; i < count; ++i) destination[i] = U8(8);
  }
  // Reads `count` fields of `width` bits (1..8), one after the other, and
  // gives each with its index to store(i, value): several fields from each
  // load of the payload.
  template <class Store>
  void Run(uint32_t count, uint32_t width, Store&& store) {
    for (uint32_t i = 0; i < count;) {
      const uint32_t shift = static_cast<uint32_t>(m_bit & 7);
      uint64_t word = Window() << shift;
      const uint32_t take = std::min(count - i, (64 - shift) / width);
      for (const uint32_t last = i + take; i < last; ++i) {
        store(i, static_cast<uint32_t>(word >> (64 - width)));
        word <<= width;
      }
      m_bit += int64_t{take} * width;
    }
  }
  int64_t Position() const { return m_bit; }

 private:
  // The 8 bytes from the byte of the position, big-endian.
  uint64_t Window() const {
    const size_t byte = static_cast<size_t>(m_bit >> 3);
    uint64_t word = 0;
    if (byte + 8 <= m_length) {
      std::memcpy(&word, m_payload + byte, sizeof word);
      if constexpr (std::endian::native == std::endian::little) {
        word = __builtin_bswap64(word);
      }
    } else {
      for (size_t i = 0; i < 8; ++i) {
        word = word << 8 | (byte + i < m_length ? m_payload[byte + i] : 0u);
      }
    }
    return word;
  }

  const uint8_t* m_payload;
  size_t m_length;
  int64_t m_bit;
};

void ReadBlock1(FieldReader& c, CGNSSMsg4095Block1& b) {
  b.code4 = c.U8(4);
  b.bit1 = c.U8(1);
  b.bit2 = c.U8(1);
  c.Reserved(2);
  b.bit3 = c.U8(1);
  c.Reserved(3);
  b.code3a = c.U8(3);
  b.code3b = c.U8(3);
  c.Reserved(4);
  b.value1 = c.Scaled(10, 0.1);
  b.value2 = c.Scaled(10, 0.1);
  b.x = c.SignedScaled(38, 0.0001);
  b.y = c.SignedScaled(38, 0.0001);
  b.z = c.SignedScaled(38, 0.0001);
  b.value3 = c.U16(10);
  b.stationNumber = c.U16(12);
  b.code4b = c.U8(4);
  c.Reserved(14);
}

void ReadBlock2(FieldReader& c, CGNSSMsg4095Block2& b) {
  b.value1 = c.Scaled(20, 0.001);
  b.scale1 = c.Scaled(7, 0x1p-7);
  b.scale2 = c.Scaled(7, 0x1p-7);
  b.scale3 = c.Scaled(7, 0x1p-7);
  b.offset1 = c.SignedScaled(8, 0x1p-7);
  b.offset2 = c.SignedScaled(8, 0x1p-7);
  b.offset3 = c.SignedScaled(8, 0x1p-7);
  c.Reserved(3);
}

void ReadBlock3(FieldReader& c, CGNSSMsg4095Block3& b) {
  b.dx = c.SignedScaled(25, 0.0001);
  b.dy = c.SignedScaled(25, 0.0001);
  b.dz = c.SignedScaled(25, 0.0001);
  b.flag = c.U8(1);
  b.DoppSmth = c.Accuracy();
  c.Reserved(4);
}

void ReadBlock4(FieldReader& c, CGNSSMsg4095Block4& b) {
  b.flag1 = c.U8(1);
  b.flag2 = c.U8(1);
  b.value1 = c.SignedScaled(30, 0.001);
  b.value2 = c.SignedScaled(22, 0.001);
  b.value3 = c.Scaled(10, 0.1);
  c.Reserved(4);
}

void ReadBlock6(FieldReader& c, CGNSSMsg4095Block6& b) {
  b.value1 = c.Scaled(16, 0.01);
  b.value2 = c.SignedScaled(16, 0.01);
  b.value3 = c.SignedScaled(16, 0.01);
  b.flag1 = c.U8(1);
  b.flag2 = c.U8(1);
  b.code2 = c.U8(2);
  b.value4 = c.Scaled(10, 0.001);
  b.value5 = c.Scaled(10, 0.001);
  c.Reserved(4);
}

void ReadBlock7(FieldReader& c, CGNSSMsg4095Block7& b) {
  b.code3 = c.U8(3);
  b.code2a = c.U8(2);
  b.code2b = c.U8(2);
  b.code2c = c.U8(2);
  c.Reserved(1);
  b.dx = c.SignedScaled(35, 0.0001);
  b.dy = c.SignedScaled(35, 0.0001);
  b.dz = c.SignedScaled(35, 0.0001);
  c.Reserved(1);
}

void ReadBlock8(FieldReader& c, CGNSSMsg4095Block8& b) {
  for (char& ch : b.code) {
    ch = static_cast<char>(c.U8(8));
  }
  b.code3 = c.U8(3);
  b.code2 = c.U8(2);
  b.value1 = c.Scaled(16, 0.0001);
  b.flag = c.U8(1);
  b.code6a = c.U8(6);
  b.value2 = c.SignedScaled(16, 0.01);
  b.value12 = c.U16(12);
  b.code6b = c.U8(6);
  b.value3 = c.SignedScaled(16, 0.01);
  b.value11 = c.U16(11);
  b.code3b = c.U8(3);
  for (uint8_t& byte : b.tail) {
    byte = c.U8(8);
  }
  c.Reserved(16);
}

// Block 13: min(entryCount13, 31) entries; the block must have room for them.
void ReadBlock13(FieldReader& r, CGNSSMsg4095Codec& c, CGNSSMsg4095Block13& b, uint32_t entryCount13,
                 int64_t blockEnd) {
  b.flag = r.U8(1);
  r.Reserved(11);
  const uint32_t count = entryCount13 < kMsg4095MaxListEntries ? entryCount13 : kMsg4095MaxListEntries;
  if (r.Position() + int64_t{count} * kListEntryBits > blockEnd) {
    c.Refuse(Msg4095Result::BadValue);
    return;
  }
  b.count = static_cast<uint8_t>(count);
  for (uint32_t i = 0; i < count; ++i) {
    CGNSSMsg4095ListEntry& e = b.entries[i];
    e.code2 = r.U8(2);
    e.code6 = r.U8(6);
    e.value1 = static_cast<float>(r.SignedScaled(16, 0.02));
    e.value2 = static_cast<float>(r.Scaled(12, 0.1));
    r.Reserved(4);
  }
}

// Block 14: the satellite view. Masks in reversed bit order from version 1 on.
void ReadBlock14(FieldReader& r, CGNSSMsg4095Codec& c, CGNSSMsg4095SatelliteView& v, uint32_t version,
                 int64_t blockEnd) {
  const bool reversed = version >= 1;
  const uint32_t maskBWidth = version >= 2 ? 32 : 8;
  const uint32_t signalWidth = version >= 2 ? 32 : 24;
  v.code3 = r.U8(3);
  v.satMaskA = reversed ? r.Reversed(32) : r.U(32);
  v.satMaskB = reversed ? r.Reversed(maskBWidth) : r.U(maskBWidth);
  v.signalMask = reversed ? r.Reversed(signalWidth) : r.U(signalWidth);
  v.cellMaskLow = r.Reversed(32);
  v.cellMaskHigh = r.Reversed(32);
  r.Reserved(9);

  const uint32_t satellites = CountBits32(v.satMaskA) + CountBits32(v.satMaskB);
  const uint32_t cells = CountBits32(v.cellMaskLow) + CountBits32(v.cellMaskHigh);
  const uint32_t signals = CountBits32(v.signalMask & 0xFFFFFFu);
  v.satCount = static_cast<uint8_t>(satellites);
  v.cellCount = static_cast<uint8_t>(cells);
  v.signalCount = static_cast<uint8_t>(signals);
  // Cells need a signal to belong to (else the satellite of a cell would be
  // a division by zero) and a satellite among those listed.
  if (cells != 0 && signals == 0) {
    c.Refuse(Msg4095Result::BadValue);
    return;
  }
  const uint64_t cellMask = (uint64_t{v.cellMaskHigh} << 32) | v.cellMaskLow;
  if (cells != 0 && static_cast<uint32_t>(63 - std::countl_zero(cellMask)) / signals >= satellites) {
    c.Refuse(Msg4095Result::BadValue);
    return;
  }
  if (r.Position() + int64_t{satellites} * kViewSatelliteBits + int64_t{cells} * kViewCellBits > blockEnd) {
    c.Refuse(Msg4095Result::BadValue);
    return;
  }

  // The runs through a copy of the reader that nothing else can reach, so
  // that its position stays in a register while the bytes are stored.
  FieldReader run = r;
  CGNSSMsg4095ViewSatellite* sats = v.satellites;
  run.Run(satellites, 7, [sats](uint32_t i, uint32_t x) { sats[i].El = CGNSSMsg4095Codec::ElevationFromWire(x); });
  run.Run(satellites, 8, [sats](uint32_t i, uint32_t x) { sats[i].Az = static_cast<uint16_t>(x * 2u); });
  run.Run(satellites, 4, [sats](uint32_t i, uint32_t x) { sats[i].code4 = static_cast<uint8_t>(x); });
  run.Run(satellites, 5, [sats](uint32_t i, uint32_t x) { sats[i].code5 = static_cast<uint8_t>(x); });
  CGNSSMsg4095ViewCell* cellEntries = v.cells;
  run.Run(cells, 6, [cellEntries](uint32_t i, uint32_t x) { cellEntries[i].value6 = static_cast<uint8_t>(x); });
  run.Run(cells, 8, [cellEntries](uint32_t i, uint32_t x) { cellEntries[i].value8 = static_cast<uint8_t>(x); });
  run.Run(cells, 2, [cellEntries](uint32_t i, uint32_t x) { cellEntries[i].code2 = static_cast<uint8_t>(x); });
  r = run;

  // Satellite numbers from satMaskA; entries counted from satMaskB keep 0.
  uint32_t mask = v.satMaskA;
  for (uint32_t i = 0; mask != 0; ++i, mask &= mask - 1) {
    sats[i].number = static_cast<uint8_t>(std::countr_zero(mask) + 1);
  }
  uint64_t cellBits = cellMask;
  for (uint32_t i = 0; cellBits != 0; ++i, cellBits &= cellBits - 1) {
    cellEntries[i].position = static_cast<uint8_t>(std::countr_zero(cellBits));
  }
}

void ReadBlock15(FieldReader& r, CGNSSMsg4095Codec& c, CGNSSMsg4095Block15& b, uint32_t blockLength) {
  b.subKind = r.U8(8);
  if (b.subKind != 1) {
    b.code4 = r.U8(4);
    r.Bytes(c.Scratch(), blockLength - 3);
    return;
  }
  if (blockLength * 8 < kTargetFixedBits) {
    c.Refuse(Msg4095Result::BadValue);
    return;
  }
  b.x = r.SignedScaled(38, 0.0001);
  b.y = r.SignedScaled(38, 0.0001);
  b.z = r.SignedScaled(38, 0.0001);
  b.value1 = r.SignedScaled(38, 0.000000001);
  b.value2 = r.SignedScaled(39, 0.000000001);
  b.value3 = r.SignedScaled(28, 0.0001);
  b.value25 = r.U(25);
  b.code8 = r.U8(8);
  b.targetLength = r.U8(8);
  if (kTargetFixedBits + uint32_t{b.targetLength} * 8 > blockLength * 8) {
    c.Refuse(Msg4095Result::BadValue);
    return;
  }
  r.Bytes(reinterpret_cast<uint8_t*>(b.Target), b.targetLength);
}

// The least length in bytes of a block of the type (the fixed part; for the
// skipped types their 4-bit code).
uint32_t MinimumLength(uint32_t type, uint32_t version) {
  if (type == 14) {
    return version >= 2 ? 23 : 19;
  }
  if (kFixedBits[type] == 0) {
    return 2;  // skipped: header and code
  }
  return (kFixedBits[type] + 7) / 8;
}

}  // namespace

uint32_t Msg4095ViewSystems(const CGNSSMsg4095BlockList& list) {
  uint32_t systems = 0;
  for (uint32_t i = 0; i < list.blockCount && i < kMsg4095MaxBlocks; ++i) {
    const CGNSSMsg4095Block& block = list.blocks[i];
    if (block.blockType == 14 && block.b14.satCount != 0 && block.b14.code3 < 32) {
      systems |= 1u << block.b14.code3;
    }
  }
  return systems;
}

namespace msg4095 {

void DecodeBlockList(CGNSSMsg4095Codec& c, CGNSSMsg4095Record& record) {
  c.U(12);                      // message number
  record.subType = c.U8(4);     // sub-type
  record.version = c.U8(3);     // version
  CGNSSMsg4095BlockList& list = record.body.blockList;
  list.flag = c.U8(1);
  list.blockCount = c.U8(4);
  list.code6a = c.U8(6);
  list.code2a = c.U8(2);
  c.Reserved(7);
  list.entryCount13 = c.U8(6);
  list.code6b = c.U8(6);
  list.code6c = c.U8(6);
  list.code2b = c.U8(2);
  c.SerializeSplitTime(list.Time);
  if (!c.Need(0)) {
    return;
  }

  list.blockCount = 0;
  FieldReader r(c.PayloadStart(), c.PayloadLength(), c.BitPosition());
  const int64_t payloadBits = c.PayloadBits();
  for (uint32_t n = 0; n < kMsg4095MaxBlocks && r.Position() < payloadBits; ++n) {
    const int64_t start = r.Position();
    if (start + kBlockHeaderBits > payloadBits) {
      c.Refuse(Msg4095Result::TooShort);
      return;
    }
    CGNSSMsg4095Block& block = list.blocks[n];
    list.blockCount = static_cast<uint8_t>(n + 1);
    block.blockLength = r.U8(8);
    block.blockType = r.U8(4);
    const uint32_t length = block.blockLength;
    const int64_t end = start + int64_t{length} * 8;
    if (end > payloadBits) {
      c.Refuse(Msg4095Result::TooShort);
      return;
    }
    if (length < MinimumLength(block.blockType, record.version)) {
      c.Refuse(Msg4095Result::BadValue);
      return;
    }
    switch (block.blockType) {
      case 1: ReadBlock1(r, block.b1); break;
      case 2: ReadBlock2(r, block.b2); break;
      case 3: ReadBlock3(r, block.b3); break;
      case 4: ReadBlock4(r, block.b4); break;
      case 5: block.b5.value12 = r.U16(12); break;
      case 6: ReadBlock6(r, block.b6); break;
      case 7: ReadBlock7(r, block.b7); break;
      case 8: ReadBlock8(r, block.b8); break;
      case 13: ReadBlock13(r, c, block.b13, list.entryCount13, end); break;
      case 14: ReadBlock14(r, c, block.b14, record.version, end); break;
      case 15: ReadBlock15(r, c, block.b15, length); break;
      default:  // 0, 9 to 12: stepped over
        block.skipped.code4 = r.U8(4);
        r.Bytes(c.Scratch(), length - 2);
        break;
    }
    if (c.Refused()) {
      return;
    }
    if (r.Position() != end) {
      c.Refuse(Msg4095Result::BadValue);  // the body does not fill its block
      return;
    }
  }
  c.EndAt(r.Position());
  // A sixteenth block is not read; the length test refuses the frame.
}

}  // namespace msg4095
