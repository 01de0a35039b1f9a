// Multiple signal messages: masks, satellite and cell data, lists and markers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "corrections/Rtcm3Codec.h"
#include "tests/corrections/Rtcm3TestFrames.h"

namespace {

using namespace rtcm3test;

// Raw per-satellite values before scaling: integer milliseconds, extended info, the modulo-1-ms
// rough range and the rough rate. Each is zero unless a test sets it.
struct SatValues {
  uint32_t wholeMs = 0;
  uint32_t info = 0;
  uint32_t modMs = 0;
  int64_t rate = 0;
};

// Raw per-cell values in the widths of the message kind being built; Frame() writes only the
// fields that kind carries.
struct CellValues {
  int64_t pseudorange = 0;
  int64_t phase = 0;
  uint32_t lock = 0;
  uint32_t halfCycle = 0;
  uint32_t cnr = 0;
  int64_t rate = 0;
};

// Describes an MSM by satellite numbers, signal numbers and raw values; Frame() turns the
// description into the bit layout, so each test states only the values it checks.
struct Msm {
  uint32_t number = 1074;
  uint32_t dayOfWeek = 0;
  uint32_t epoch = 345600000;
  std::vector<int> satellites;  // 1-64
  std::vector<int> signals;     // 1-32
  std::vector<bool> cellMask;   // empty: every cell set
  std::vector<SatValues> satValues;
  std::vector<CellValues> cellValues;

  // The frame as a standard encoder writes it.
  std::vector<uint8_t> Frame() const {
    // The last digit of the number picks the kind, 1 to 7. Kinds 6 and 7 use the wider
    // pseudorange, phase, lock and CNR fields.
    const uint32_t kind = number % 10;
    const bool extended = kind >= 6;
    FrameBuilder b;
    b.U(12, number).U(12, 611);
    // Messages 1081 to 1087 split the 30-bit epoch into a 3-bit day and a 27-bit time of day.
    if (number >= 1081 && number <= 1087) {
      b.U(3, dayOfWeek).U(27, epoch);
    } else {
      b.U(30, epoch);
    }
    // Header flags: multiple-message 0, IODS 5, seven reserved bits, clock steering 1, external
    // clock 0, smoothing indicator 1, smoothing interval 4.
    b.U(1, 0).U(3, 5).U(7, 0).U(2, 1).U(2, 0).U(1, 1).U(3, 4);
    // Mask bit n−1 stands for satellite n (or signal n on the next line), and std::count writes 1
    // for a listed number.
    for (int n = 1; n <= 64; ++n) b.U(1, std::count(satellites.begin(), satellites.end(), n));
    for (int n = 1; n <= 32; ++n) b.U(1, std::count(signals.begin(), signals.end(), n));
    size_t cells = 0;
    // The cell mask has one bit per satellite–signal pair, with satellites outer and signals
    // inner. cells counts the set bits so that default cell values match them.
    for (size_t k = 0; k < satellites.size() * signals.size(); ++k) {
      const bool set = cellMask.empty() || cellMask[k];
      b.U(1, set);
      cells += set;
    }
    // Empty value lists become zero-filled lists of the right length, so a valid frame can be
    // built from the masks alone.
    const std::vector<SatValues> sv = satValues.empty() ? std::vector<SatValues>(satellites.size()) : satValues;
    const std::vector<CellValues> cv = cellValues.empty() ? std::vector<CellValues>(cells) : cellValues;
    // Which fields each kind carries: integer ms and CNR from kind 4 up, extended info and rates
    // only in kinds 5 and 7, pseudorange in all kinds but 2, and phase with lock and half-cycle
    // from kind 2 up.
    const bool whole = kind >= 4, rates = kind == 5 || kind == 7, pr = kind != 2, phase = kind >= 2, cnr = kind >= 4;
    // Each field is written for every satellite or cell before the next field starts, so the data
    // goes field by field rather than satellite by satellite.
    if (whole) for (const auto& s : sv) b.U(8, s.wholeMs);
    if (rates) for (const auto& s : sv) b.U(4, s.info);
    for (const auto& s : sv) b.U(10, s.modMs);
    if (rates) for (const auto& s : sv) b.S(14, s.rate);
    if (pr) for (const auto& c : cv) b.S(extended ? 20 : 15, c.pseudorange);
    if (phase) {
      for (const auto& c : cv) b.S(extended ? 24 : 22, c.phase);
      for (const auto& c : cv) b.U(extended ? 10 : 4, c.lock);
      for (const auto& c : cv) b.U(1, c.halfCycle);
    }
    if (cnr) for (const auto& c : cv) b.U(extended ? 10 : 6, c.cnr);
    if (rates) for (const auto& c : cv) b.S(15, c.rate);
    return b.Frame();
  }
};

TEST(Rtcm3Msm, CellsFollowSatellitesThenSignals) {
  Msm m;
  m.number = 1074;
  m.satellites = {3, 40};
  m.signals = {2, 15};
  // The rough ranges come out as 70 × 1024 + 512 and 80 × 1024 + 1, because the modulo part is in
  // 1/1024 ms.
  m.satValues = {{70, 0, 512, 0}, {80, 0, 1, 0}};
  m.cellValues = {{100, -200, 15, 1, 45, 0}, {101, 0, 1, 0, 30, 0}, {102, 0, 2, 0, 31, 0}, {103, 0, 3, 1, 32, 0}};
  Rtcm3Message record;
  ASSERT_NE(Decode(m.Frame(), record).bytes, 0u);
  const Rtcm3Msm& r = record.msm;
  EXPECT_EQ(r.stationId, 611);
  EXPECT_EQ(r.epochTime, 345600000u);
  EXPECT_EQ(r.iods, 5);
  EXPECT_EQ(r.clockSteering, 1);
  EXPECT_EQ(r.smoothingIndicator, 1);
  EXPECT_EQ(r.smoothingInterval, 4);
  EXPECT_EQ(r.content, 0xA6);
  // Satellite 3 is bit 2 of the first mask word and satellite 40 is bit 7 of the second (40 − 33).
  // Signals 2 and 15 are bits 1 and 14.
  EXPECT_EQ(r.satelliteMask[0], 1u << 2);
  EXPECT_EQ(r.satelliteMask[1], 1u << 7);
  EXPECT_EQ(r.signalMask, (1u << 1) | (1u << 14));
  EXPECT_EQ(r.cellMask[0], 0xFu);
  ASSERT_EQ(r.satelliteCount, 2);
  ASSERT_EQ(r.signalCount, 2);
  ASSERT_EQ(r.cellCount, 4);
  EXPECT_EQ(r.satellites[0].satelliteId, 3);
  EXPECT_EQ(r.satellites[1].satelliteId, 40);
  EXPECT_EQ(r.satellites[0].roughRange, 70u * 1024 + 512);
  EXPECT_EQ(r.satellites[1].roughRange, 80u * 1024 + 1);
  // With two satellites and two signals, the cells run (0, 2), (0, 15), (1, 2), (1, 15). The MSM4
  // fine pseudorange is in 2^-24 ms.
  const std::pair<int, int> order[] = {{0, 2}, {0, 15}, {1, 2}, {1, 15}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(r.cells[k].satelliteIndex, order[k].first) << k;
    EXPECT_EQ(r.cells[k].signalId, order[k].second) << k;
    EXPECT_DOUBLE_EQ(r.cells[k].finePseudorange, (100 + k) * 0x1p-24) << k;
  }
  EXPECT_DOUBLE_EQ(r.cells[0].finePhaseRange, -200 * 0x1p-29);
  EXPECT_EQ(r.cells[0].lockTimeIndicator, 15);
  EXPECT_EQ(r.cells[0].halfCycleAmbiguity, 1);
  EXPECT_EQ(r.cells[1].halfCycleAmbiguity, 0);
  EXPECT_FLOAT_EQ(r.cells[0].cnr, 45.0f);
  EXPECT_FLOAT_EQ(r.cells[3].cnr, 32.0f);
}

// Only the cells whose mask bit is set carry data; each takes its satellite
// and signal from its position in the mask.
TEST(Rtcm3Msm, SparseCellMask) {
  Msm m;
  m.number = 1077;
  m.satellites = {1, 2, 3};
  m.signals = {2, 9};
  // Set bits 0, 3, 4 and 5 map to (satellite 0, signal 2), (1, 9), (2, 2) and (2, 9), since index
  // = satellite × 2 + signal position.
  m.cellMask = {true, false, false, true, true, true};
  m.cellValues = {{1, 0, 0, 0, 16, 0}, {2, 0, 0, 0, 32, 0}, {3, 0, 0, 0, 48, 0}, {4, 0, 0, 0, 64, 0}};
  Rtcm3Message record;
  ASSERT_NE(Decode(m.Frame(), record).bytes, 0u);
  const Rtcm3Msm& r = record.msm;
  ASSERT_EQ(r.cellCount, 4);
  const int satellite[] = {0, 1, 2, 2};
  const int signal[] = {2, 9, 2, 9};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(r.cells[k].satelliteIndex, satellite[k]) << k;
    EXPECT_EQ(r.cells[k].signalId, signal[k]) << k;
    // In MSM7 the fine pseudorange is in 2^-29 and CNR in 1/16, so 16, 32, 48 and 64 become 1 to
    // 4.
    EXPECT_DOUBLE_EQ(r.cells[k].finePseudorange, (k + 1) * 0x1p-29) << k;
    EXPECT_FLOAT_EQ(r.cells[k].cnr, static_cast<float>(k + 1)) << k;
  }
}

TEST(Rtcm3Msm, MasksBeyondTheRecordAreRefused) {
  struct Case {
    int satellites, signals;
    bool decodes;
  };
  // The expected results fit a limit of 40 satellites and 64 cells. 8×8 and 2×32 fit; 9×8, 41×1
  // and 3×32 do not; 64×1 and 64×0 fail on satellites alone.
  for (const Case& c : {Case{8, 8, true}, Case{9, 8, false}, Case{40, 1, true}, Case{41, 1, false},
                        Case{64, 1, false}, Case{2, 32, true}, Case{3, 32, false}, Case{64, 0, false}}) {
    Msm m;
    m.number = 1075;
    for (int n = 1; n <= c.satellites; ++n) m.satellites.push_back(n);
    for (int n = 1; n <= c.signals; ++n) m.signals.push_back(n);
    // Above 64 cells every cell bit is left clear, so the refusal comes from the mask size and not
    // from cell data.
    if (c.satellites * c.signals > 64) m.cellMask.assign(static_cast<size_t>(c.satellites * c.signals), false);
    Rtcm3Message record;
    const DecodeResult r = Decode(m.Frame(), record);
    EXPECT_EQ(r.bytes != 0, c.decodes) << c.satellites << " x " << c.signals;
    if (!c.decodes) {
      EXPECT_EQ(r.result, Rtcm3Result::BadValue);
    }
  }
}

TEST(Rtcm3Msm, GlonassKeepsOnlyTheTimeOfDay) {
  Msm m;
  m.number = 1087;
  // 10768000 ms is a time of day. Only the day of week changes between the two decodes.
  m.epoch = 10768000;
  m.satellites = {5};
  m.signals = {2};
  m.satValues = {{0, 12, 0, 0}};
  Rtcm3Message a;
  Rtcm3Message b;
  ASSERT_NE(Decode(m.Frame(), a).bytes, 0u);
  m.dayOfWeek = 6;
  ASSERT_NE(Decode(m.Frame(), b).bytes, 0u);
  EXPECT_EQ(a.msm.epochTime, 10768000u);
  EXPECT_EQ(a.msm.satellites[0].extendedInfo, 12);
  // Comparing the whole record byte for byte shows that the day field leaves no trace in the
  // decoded record.
  EXPECT_EQ(std::memcmp(a.bytes, b.bytes, sizeof a.bytes), 0);
}

TEST(Rtcm3Msm, InvalidMarkers) {
  struct Case {
    uint32_t number;
    CellValues cell;
    bool pseudorange, phase, rate;
  };
  // Each invalid marker is the most negative value of its field: −2^19, −2^23 and −2^14 for the
  // MSM7 pseudorange, phase and rate, and −2^14 and −2^21 for the MSM4 pseudorange and phase. One
  // above each marker must still count as valid.
  const Case cases[] = {
      {1077, {-524288, 0, 0, 0, 0, 0}, true, false, false},
      {1077, {-524287, -8388608, 0, 0, 0, -16384}, false, true, true},
      {1074, {-16384, -2097152, 0, 0, 0, 0}, true, true, false},
      {1074, {-16383, -2097151, 0, 0, 0, 0}, false, false, false},
      {1075, {0, 0, 0, 0, 0, -16384}, false, false, true},
      {1075, {0, 0, 0, 0, 0, -16383}, false, false, false},
  };
  for (const Case& c : cases) {
    Msm m;
    m.number = c.number;
    m.satellites = {7};
    m.signals = {2};
    m.cellValues = {c.cell};
    Rtcm3Message record;
    ASSERT_NE(Decode(m.Frame(), record).bytes, 0u);
    const Rtcm3MsmCell& cell = record.msm.cells[0];
    EXPECT_EQ(cell.pseudorangeInvalid, c.pseudorange ? kRtcm3MsmInvalid : 0) << c.number << " " << c.cell.pseudorange;
    EXPECT_EQ(cell.phaseRangeInvalid, c.phase ? kRtcm3MsmInvalid : 0) << c.number << " " << c.cell.phase;
    EXPECT_EQ(cell.phaseRangeRateInvalid, c.rate ? kRtcm3MsmInvalid : 0) << c.number << " " << c.cell.rate;
  }
}

TEST(Rtcm3Msm, EachKindCarriesItsOwnFields) {
  // content, and whether lock time, CNR and rate come out non-zero for a cell
  // that carries 1 in each of its fields.
  struct Case {
    uint32_t number;
    uint8_t content;
    bool lock, cnr, rate;
  };
  const Case cases[] = {{1071, 0x20, false, false, false}, {1072, 0x80, true, false, false},
                        {1083, 0xA0, true, false, false},  {1094, 0xA6, true, true, false},
                        {1095, 0xAA, true, true, true},    {1076, 0xA6, true, true, false},
                        {1097, 0xAA, true, true, true}};
  for (const Case& c : cases) {
    Msm m;
    m.number = c.number;
    m.satellites = {1};
    m.signals = {1};
    // Every raw field is 1, so a non-zero decoded value shows the kind carries that field. The
    // half-cycle bit stays 0.
    m.satValues = {{1, 1, 1, 1}};
    m.cellValues = {{1, 1, 1, 0, 1, 1}};
    Rtcm3Message record;
    ASSERT_NE(Decode(m.Frame(), record).bytes, 0u) << c.number;
    const Rtcm3Msm& r = record.msm;
    EXPECT_EQ(r.content, c.content) << c.number;
    const Rtcm3MsmCell& cell = r.cells[0];
    EXPECT_EQ(cell.lockTimeIndicator != 0, c.lock) << c.number;
    EXPECT_EQ(cell.cnr != 0.0f, c.cnr) << c.number;
    EXPECT_EQ(cell.finePhaseRangeRate != 0.0, c.rate) << c.number;
    EXPECT_EQ(r.satellites[0].roughPhaseRangeRate != 0, c.rate) << c.number;
    // Only kind 1 lacks a phase range.
    EXPECT_EQ(cell.finePhaseRange != 0.0, c.number % 10 != 1) << c.number;
  }
}

// The real MSM7 frames carry the half-cycle indicator of every cell: 28 cells
// of 80 bits fill the first 1077 frame's 362 bytes exactly.
TEST(Rtcm3Msm, FirstGpsFrameOfTheCapture) {
  // Only the first 1077 frame is checked. The loop returns after it, and FAIL runs when the
  // capture has none.
  for (const auto& frame : LoadFrames(kMsmCapture)) {
    if (MessageNumber(frame) != 1077) continue;
    Rtcm3Message record;
    // A 169-bit header, a 48-bit cell mask, 12 satellites × 36 bits and 28 × 80 cell bits make
    // 2889 bits, padded to 362 bytes.
    ASSERT_EQ(Decode(frame, record).bytes, 362u);
    const Rtcm3Msm& r = record.msm;
    EXPECT_EQ(r.epochTime, 604784000u);
    EXPECT_EQ(r.satelliteCount, 12);
    EXPECT_EQ(r.signalCount, 4);
    EXPECT_EQ(r.cellCount, 28);
    EXPECT_EQ(r.multipleMessage, 1);
    return;
  }
  FAIL() << "no 1077 in the capture";
}

}  // namespace
