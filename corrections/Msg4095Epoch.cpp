// Message 4095 sub-type 7: one observation epoch of up to eight satellite
// systems in the multiple-signal layout (masks, satellite runs, cell runs),
// and an optional station block.
#include <bit>

#include "corrections/Msg4095Codec.h"

namespace {

// The cap on satellites x signals in one system equals the 64 bits of the two cell-mask words.
constexpr uint32_t kMaxCellsPerSystem = 64;
// The system at this index numbers only 24 satellites and has no second mask.
constexpr uint32_t kShortSystem = 2;

uint32_t Bits(uint32_t word) { return static_cast<uint32_t>(std::popcount(word)); }

// The masks of a system that carries them, by version.
void ReadMasks(CGNSSMsg4095Codec& c, CGNSSMsg4095EpochSystem& sys, uint32_t version) {
  // Version 0 reads the masks with U, and version 1 reads them with Reversed at the same widths.
  // Any later version reads three 32-bit words with no reserved byte, so satMaskB can mark up to
  // 32 more satellites.
  if (version == 0) {
    sys.satMaskA = c.U(32);
    sys.satMaskB = c.U(8);
    sys.signalMask = c.U(24);
    c.Reserved(8);
  } else if (version == 1) {
    sys.satMaskA = c.Reversed(32);
    sys.satMaskB = c.Reversed(8);
    sys.signalMask = c.Reversed(24);
    c.Reserved(8);
  } else {
    sys.satMaskA = c.Reversed(32);
    sys.satMaskB = c.Reversed(32);
    sys.signalMask = c.Reversed(32);
  }
}

// Each field is read as a run over all n satellites before the next field starts, so the loop
// order is the wire order. With rough present and range mode 2, rough is 1024 x the 8-bit value
// plus the 10-bit value: 3 and 100 give 3172. Without the rough field, only the 10-bit value is
// added to the cleared 0.
void ReadSatellites(CGNSSMsg4095Codec& c, const CGNSSMsg4095EpochSystem& sys, CGNSSMsg4095EpochSatellite* sats,
                    uint32_t n) {
  if (sys.RoughPresent() != 0) {
    for (uint32_t i = 0; i < n; ++i) sats[i].rough = static_cast<int32_t>(c.U(8) * 1024u);
  }
  if (sys.RangeMode() == 2) {
    for (uint32_t i = 0; i < n; ++i) sats[i].rough += static_cast<int32_t>(c.U(10));
  }
  if (sys.SatelliteDetail() == 2) {
    for (uint32_t i = 0; i < n; ++i) {
      sats[i].Az = c.Azimuth();
      sats[i].El = c.Elevation();
      sats[i].rate = c.S(14);
      sats[i].code3 = c.U8(3);
    }
  }
}

void ReadCells(CGNSSMsg4095Codec& c, const CGNSSMsg4095EpochSystem& sys, CGNSSMsg4095EpochCell* cells,
               uint32_t count) {
  // highResolution is read only for version 2 or copied from a kept header. It widens each cell
  // field; for example, the fine range becomes 20 bits at 0.001 instead of 15 bits at 0.02.
  const bool high = sys.highResolution != 0;
  if (sys.RangeMode() != 0) {
    for (uint32_t i = 0; i < count; ++i) cells[i].rangeFine = high ? c.Scaled(20, 0.001) : c.Scaled(15, 0.02);
  }
  // Phase mode 2 carries the lock indicator and the integer phase. Any nonzero mode then adds the
  // fraction, so phase is integer plus fraction, or the fraction alone in mode 1.
  if (sys.PhaseMode() == 2) {
    for (uint32_t i = 0; i < count; ++i) {
      cells[i].lockIndicator = c.U16(high ? 10 : 4);
      cells[i].phase = c.U(12);
    }
  }
  if (sys.PhaseMode() != 0) {
    for (uint32_t i = 0; i < count; ++i) cells[i].phase += high ? c.Scaled(10, 1.0 / 1024.0) : c.Scaled(8, 1.0 / 256.0);
  }
  if (sys.SatelliteDetail() != 0) {
    for (uint32_t i = 0; i < count; ++i) cells[i].cn0 = high ? c.Float(10, 0.0625) : c.Float(6, 1.0);
  }
  // With high resolution each cell's detail block takes 8 + 15 + 16 + 3 + 8 + 14 = 64 bits;
  // without it, 8 + 15 + 11 + 8 + 14 = 56 bits.
  if (sys.SatelliteDetail() == 2) {
    for (uint32_t i = 0; i < count; ++i) {
      CGNSSMsg4095EpochCell& cell = cells[i];
      cell.code8a = c.U8(8);
      cell.rateFine = c.SignedScaled(15, 0.0001);
      if (high) {
        cell.value = c.SignedScaled(16, 0.001);
        c.Reserved(3);
      } else {
        cell.value = c.SignedScaled(11, 0.02);
      }
      cell.code8b = c.U8(8);
      cell.value14 = c.U16(14);
    }
  }
}

// Satellite numbers from satMaskA (satMaskB's entries keep 0); each cell's
// satellite place, signal number and cell-mask bit.
void NumberEntries(const CGNSSMsg4095EpochSystem& sys, uint32_t system, CGNSSMsg4095EpochSatellite* sats,
                   uint32_t n, CGNSSMsg4095EpochCell* cells, uint32_t k) {
  // Runs after the reads, on the same list slices, in ascending mask-bit order. Entries beyond
  // satMaskA's set bits, which are the satMaskB satellites, keep number 0 from the cleared record.
  for (uint32_t i = 0; i < n; ++i) sats[i].system = static_cast<uint8_t>(system);
  uint32_t mask = sys.satMaskA;
  for (uint32_t i = 0; mask != 0 && i < n; ++i, mask &= mask - 1) {
    sats[i].number = static_cast<uint8_t>(std::countr_zero(mask) + 1);
  }
  uint8_t signals[32] = {};
  uint32_t signalMask = sys.signalMask;
  // signals[j] is the bit position + 1 of the j-th set bit of signalMask, counting from the
  // lowest. A 32-bit mask keeps j below 32.
  for (uint32_t j = 0; signalMask != 0; ++j, signalMask &= signalMask - 1) {
    signals[j] = static_cast<uint8_t>(std::countr_zero(signalMask) + 1);
  }
  uint64_t cellBits = (uint64_t{sys.cellMaskHigh} << 32) | sys.cellMaskLow;
  // Each set cell bit, taken from the lowest, is a satellite-major index. With k = 3, position 7
  // gives satellite 7 / 3 = 2 and signal signals[7 % 3] = signals[1].
  for (uint32_t i = 0; cellBits != 0; ++i, cellBits &= cellBits - 1) {
    const uint32_t position = static_cast<uint32_t>(std::countr_zero(cellBits));
    cells[i].position = static_cast<uint8_t>(position);
    cells[i].satellite = static_cast<uint8_t>(position / k);
    cells[i].signal = signals[position % k];
    cells[i].system = static_cast<uint8_t>(system);
  }
}

// One system block. False ends the decode of the message.
bool ReadSystem(CGNSSMsg4095Codec& c, CGNSSMsg4095Epoch& e, uint32_t system, uint32_t version) {
  CGNSSMsg4095EpochSystem& sys = e.systems[system];
  sys.issue = c.U8(5);
  // The eight flag bits are read in wire order and packed into content, where the accessors of
  // CGNSSMsg4095EpochSystem read them back.
  const uint32_t masks = c.U(1), rough = c.U(1), detail = c.U(2), range = c.U(2), phase = c.U(2);
  sys.content = static_cast<uint8_t>(masks | rough << 1 | detail << 2 | range << 4 | phase << 6);
  if (version == 2) {
    sys.highResolution = c.U8(1);
    c.Reserved(2);
  } else {
    c.Reserved(3);
  }
  if (sys.MasksPresent() != 0) {
    ReadMasks(c, sys, version);
  } else {
    // A header without masks reuses the masks and resolution kept from the last whole message for
    // this system. A different issue number means the kept masks belong to another set, so the
    // message is refused.
    const CGNSSMsg4095EpochSystem& kept = c.KeptSystem(system);
    if (kept.issue != sys.issue) {
      c.Refuse(Msg4095Result::BadValue);
      return false;
    }
    sys.highResolution = kept.highResolution;
    sys.satMaskA = kept.satMaskA;
    sys.satMaskB = kept.satMaskB;
    sys.signalMask = kept.signalMask;
    sys.cellMaskLow = kept.cellMaskLow;
    sys.cellMaskHigh = kept.cellMaskHigh;
  }
  // This system numbers 24 satellites, so mask bits beyond them are dropped before counting and
  // yield no entries.
  if (system == kShortSystem && ((sys.satMaskA & 0xFF000000u) != 0 || sys.satMaskB != 0)) {
    sys.satMaskA &= 0x00FFFFFFu;
    sys.satMaskB = 0;
  }
  const uint32_t n = Bits(sys.satMaskA) + Bits(sys.satMaskB);
  const uint32_t k = Bits(sys.signalMask);
  // Example: 10 satellites and 4 signals give 40 cells, which is within the 64-cell cap.
  const uint32_t nk = n * k;
  if (nk > kMaxCellsPerSystem) {
    c.Refuse(Msg4095Result::BadValue);
    return false;
  }
  if (sys.MasksPresent() != 0) {
    // The cell mask is nk bits wide. For 40 bits, 32 go to cellMaskLow and 8 to cellMaskHigh.
    // Headers without masks keep the copied words instead.
    sys.cellMaskLow = c.Reversed(nk > 32 ? 32 : nk);
    sys.cellMaskHigh = nk > 32 ? c.Reversed(nk - 32) : 0;
  }
  const uint32_t cells = Bits(sys.cellMaskLow) + Bits(sys.cellMaskHigh);
  // The entry lists are shared by the systems: refuse before writing past them.
  if (e.satelliteCount + n > kMsg4095EpochSatellites || e.cellTotal + cells > kMsg4095EpochCells) {
    c.Refuse(Msg4095Result::BadValue);
    return false;
  }
  // The starts and counts fit uint8_t because the shared lists hold at most 64 satellites and 128
  // cells.
  e.satStart[system] = static_cast<uint8_t>(e.satelliteCount);
  e.satCount[system] = static_cast<uint8_t>(n);
  e.cellStart[system] = static_cast<uint8_t>(e.cellTotal);
  e.cellCount[system] = static_cast<uint8_t>(cells);
  ReadSatellites(c, sys, e.satellites + e.satelliteCount, n);
  ReadCells(c, sys, e.cells + e.cellTotal, cells);
  NumberEntries(sys, system, e.satellites + e.satelliteCount, n, e.cells + e.cellTotal, k);
  // The totals advance only after the reads, so the next system's slice begins right after this
  // one.
  e.satelliteCount += n;
  e.cellTotal += cells;
  return true;
}

void ReadStation(CGNSSMsg4095Codec& c, uint32_t level, CGNSSMsg4095EpochStation& s) {
  // Level 1 carries the position, level 2 adds the height block, and level 3 adds the offsets and
  // two values. Any level above 3 reads like 3.
  if (level == 0) {
    return;
  }
  s.flag = c.U8(1);
  s.code3a = c.U8(3);
  c.Reserved(7);
  s.code3b = c.U8(3);
  s.x = c.SignedScaled(38, 0.0001);
  s.y = c.SignedScaled(38, 0.0001);
  s.z = c.SignedScaled(38, 0.0001);
  if (level >= 2) {
    s.heightKind = c.U8(2);
    // Height kinds 2 and 3 carry nothing after the 2-bit kind.
    if (s.heightKind == 0) {
      s.code6 = c.U8(6);
      s.antennaHeight = c.Scaled(16, 0.0001);
    } else if (s.heightKind == 1) {
      s.code6 = c.U8(6);
      s.code12 = c.U16(12);
      s.code3c = c.U8(3);
      c.Reserved(1);
    }
  }
  if (level >= 3) {
    s.dx = c.SignedScaled(25, 0.0001);
    s.dy = c.SignedScaled(25, 0.0001);
    s.dz = c.SignedScaled(25, 0.0001);
    s.flag2 = c.U8(1);
    s.value1 = c.SignedScaled(30, 0.001);
    s.value2 = c.SignedScaled(22, 0.001);
  }
}

}  // namespace

namespace msg4095 {

void DecodeObservationEpoch(CGNSSMsg4095Codec& c, CGNSSMsg4095Record& record) {
  c.SerializeStationHeader(record);
  CGNSSMsg4095Epoch& e = record.body.epoch;
  e.epochFlag = c.U8(1);
  e.code3a = c.U8(3);
  c.Reserved(3);
  e.stationBlockLevel = c.U8(2);
  e.systemMask = static_cast<uint8_t>(c.Reversed(8));
  e.code3b = c.U8(3);
  c.SerializeEpochTime(e.Time);
  c.Reserved(8);

  for (uint32_t system = 0; system < kMsg4095EpochSystems; ++system) {
    // Systems are read in ascending index for each set bit of systemMask. A refused system ends
    // the decode with its result already set.
    if ((e.systemMask >> system & 1u) != 0 && !ReadSystem(c, e, system, record.version)) {
      return;
    }
    // A payload cut short would have every later field read as zeros.
    if (c.BitsLeft() < 0) {
      c.Refuse(Msg4095Result::TooShort);
      return;
    }
  }
  ReadStation(c, e.stationBlockLevel, e.station);
  // A negative count, or a whole byte or more left unread, means the fields read did not match the
  // payload length. Fewer than 8 bits left is treated as padding.
  if (c.BitsLeft() < 0 || c.BitsLeft() >= 8) {
    return;  // the length test refuses it: nothing is kept
  }
  // Kept only from a message read whole.
  for (uint32_t system = 0; system < kMsg4095EpochSystems; ++system) {
    // Only systems that carried masks are stored. The next epoch without masks compares its issue
    // number against these.
    if ((e.systemMask >> system & 1u) != 0 && e.systems[system].MasksPresent() != 0) {
      c.KeptSystem(system) = e.systems[system];
    }
  }
}

}  // namespace msg4095
