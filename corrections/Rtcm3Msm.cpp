// The field list of the multiple signal messages (MSM1 to MSM7 of GPS,
// GLONASS and Galileo): header and masks, satellite data, cell data, then the
// satellite, signal and cell lists.
#include <bit>

#include "corrections/Rtcm3Codec.h"

namespace {

// Content bits of `Rtcm3MsmContent`.
constexpr uint8_t kWholeMilliseconds = 0x02;   // DF397
constexpr uint8_t kCnrNormal = 0x04;           // DF403
constexpr uint8_t kRates = 0x08;               // DF419, DF399, DF404 (and CNR)
constexpr uint8_t kPseudorange = 0x10 | 0x20;  // DF400 / DF405
constexpr uint8_t kRoughModulo = 0x20 | 0x80;  // DF398
constexpr uint8_t kPhase = 0x40 | 0x80;        // DF401 / DF406, lock time, half-cycle
constexpr uint8_t kCnr = kCnrNormal | kRates;  // DF403 / DF408

constexpr uint8_t kContent[7] = {0x20, 0x80, 0xA0, 0xA6, 0xAA, 0xA6, 0xAA};  // MSM1..MSM7

// Fine-field widths and resolutions, normal (MSM1-5) and extended (MSM6, MSM7).
struct FineFields {
  uint32_t pseudorangeBits;
  double pseudorangeResolution;  // ms
  uint32_t phaseBits;
  double phaseResolution;        // ms
  uint32_t lockBits;
  uint32_t cnrBits;
  double cnrResolution;          // dB-Hz
};
constexpr FineFields kNormal = {15, 0x1p-24, 22, 0x1p-29, 4, 6, 1.0};
constexpr FineFields kExtended = {20, 0x1p-29, 24, 0x1p-31, 10, 10, 0x1p-4};
constexpr uint32_t kRateBits = 15;
constexpr double kRateResolution = 0.0001;  // m/s, DF404

// Values that mark a fine field invalid (the most negative raw value).
constexpr double kInvalidPseudorange = -0x1p-10;  // ms
constexpr double kInvalidPhase = -0x1p-8;         // ms
constexpr double kInvalidRate = -16384 * kRateResolution;  // m/s (-1.6384)

constexpr int64_t kHeaderBits = 12 + 12 + 30 + 1 + 3 + 7 + 2 + 2 + 1 + 3 + 64 + 32;

int64_t MsmSatelliteBits(uint8_t content) {
  return ((content & kWholeMilliseconds) ? 8 : 0) + ((content & kRates) ? 4 + 14 : 0) +
         ((content & kRoughModulo) ? 10 : 0);
}

int64_t CellBits(uint8_t content, const FineFields& f) {
  return ((content & kPseudorange) ? f.pseudorangeBits : 0) + ((content & kPhase) ? f.phaseBits + f.lockBits + 1 : 0) +
         ((content & kCnr) ? f.cnrBits : 0) + ((content & kRates) ? kRateBits : 0);
}

}  // namespace

bool Rtcm3MsmContent(uint32_t messageNumber, uint8_t& content, bool& extended) {
  const uint32_t kind = messageNumber % 10;
  const uint32_t family = messageNumber - kind;
  if ((family != 1070 && family != 1080 && family != 1090) || kind < 1 || kind > 7) {
    return false;
  }
  content = kContent[kind - 1];
  extended = kind >= 6;
  return true;
}

void CRtcm3Codec::Msm(CRtcm3Codec& c, Rtcm3Message& record) {
  Rtcm3Msm& r = record.msm;
  if (!c.Need(kHeaderBits)) {
    return;
  }
  r.messageNumber = c.U16(12);                                 // DF002
  r.stationId = c.U16(12);                                     // DF003
  if (r.messageNumber >= 1081 && r.messageNumber <= 1087) {
    c.U(3);                                                    // DF416 day of week, not kept
    r.epochTime = c.U(27);                                     // DF034 time of day, ms
  } else {
    r.epochTime = c.U(30);                                     // DF004 / DF248 time of week, ms
  }
  r.multipleMessage = c.U8(1);                                 // DF393
  r.iods = c.U8(3);                                            // DF409
  c.IntField(r.reserved, 7, Rtcm3LockTimeIndicator, false);    // DF001 reserved
  r.clockSteering = c.U8(2);                                   // DF411
  r.externalClock = c.U8(2);                                   // DF412
  r.smoothingIndicator = c.U8(1);                              // DF417
  r.smoothingInterval = c.U8(3);                               // DF418
  r.satelliteMask[0] = c.Reversed(32);                         // DF394 satellites 1-32
  r.satelliteMask[1] = c.Reversed(32);                         //       satellites 33-64
  r.signalMask = c.Reversed(32);                               // DF395

  const int satellites = std::popcount(r.satelliteMask[0]) + std::popcount(r.satelliteMask[1]);
  const int signals = std::popcount(r.signalMask);
  const int cellBits = satellites * signals;
  if (cellBits > kRtcm3MsmMaxCells || satellites > kRtcm3MsmMaxSatellites) {
    c.Refuse(Rtcm3Result::BadValue);
    return;
  }
  if (!c.Need(cellBits)) {
    return;
  }
  if (cellBits > 32) {                                         // DF396 cell mask
    r.cellMask[0] = c.Reversed(32);
    r.cellMask[1] = c.Reversed(static_cast<uint32_t>(cellBits - 32));
  } else {
    r.cellMask[0] = c.Reversed(static_cast<uint32_t>(cellBits));
  }
  const int cells = std::popcount(r.cellMask[0]) + std::popcount(r.cellMask[1]);

  uint8_t content = 0;
  bool extended = false;
  if (!Rtcm3MsmContent(r.messageNumber, content, extended)) {
    return;
  }
  r.content = content;
  const FineFields& f = extended ? kExtended : kNormal;
  if (!c.Need(satellites * MsmSatelliteBits(content) + cells * CellBits(content, f))) {
    return;
  }

  // Satellite data, each field for every satellite before the next field.
  Rtcm3MsmSatellite* const sat = r.satellites;
  if (content & kWholeMilliseconds) {
    for (int i = 0; i < satellites; ++i) {
      c.IntField(sat[i].roughRange, 8, Rtcm3ShiftUpTen, false);  // DF397 whole milliseconds
    }
  }
  if (content & kRates) {
    for (int i = 0; i < satellites; ++i) {
      sat[i].extendedInfo = c.U8(4);  // DF419 extended satellite info
    }
  }
  if (content & kRoughModulo) {
    for (int i = 0; i < satellites; ++i) {
      c.IntField(sat[i].roughRange, 10, Rtcm3AddPrevious, false);  // DF398 modulo 1 ms, 1/1024 ms
    }
  }
  if (content & kRates) {
    for (int i = 0; i < satellites; ++i) {
      sat[i].roughPhaseRangeRate = c.S(14);  // DF399 rough phase-range rate, m/s
    }
  }

  // Cell data, each field for every cell before the next field.
  Rtcm3MsmCell* const cell = r.cells;
  if (content & kPseudorange) {
    for (int k = 0; k < cells; ++k) {
      cell[k].finePseudorange = c.SignedScaled(f.pseudorangeBits, f.pseudorangeResolution);  // DF400 / DF405
    }
  }
  if (content & kPhase) {
    for (int k = 0; k < cells; ++k) {
      cell[k].finePhaseRange = c.SignedScaled(f.phaseBits, f.phaseResolution);  // DF401 / DF406
    }
    for (int k = 0; k < cells; ++k) {
      cell[k].lockTimeIndicator = c.U16(f.lockBits);  // DF402 / DF407
    }
    for (int k = 0; k < cells; ++k) {
      cell[k].halfCycleAmbiguity = c.U8(1);  // DF420 half-cycle ambiguity indicator
    }
  }
  if (content & kCnr) {
    for (int k = 0; k < cells; ++k) {
      cell[k].cnr = c.Float(f.cnrBits, f.cnrResolution);  // DF403 / DF408
    }
  }
  if (content & kRates) {
    for (int k = 0; k < cells; ++k) {
      cell[k].finePhaseRangeRate = c.SignedScaled(kRateBits, kRateResolution);  // DF404
    }
  }

  // Lists: signal positions, satellite IDs, and each cell's satellite and signal.
  uint8_t signalIds[32];
  int signalCount = 0;
  for (uint32_t bit = 0; bit < 32; ++bit) {
    if (r.signalMask & (1u << bit)) signalIds[signalCount++] = static_cast<uint8_t>(bit + 1);
  }
  int satelliteCount = 0;
  for (uint32_t bit = 0; bit < 64; ++bit) {
    if (r.satelliteMask[bit / 32] & (1u << (bit % 32))) {
      sat[satelliteCount++].satelliteId = static_cast<uint8_t>(bit + 1);
    }
  }
  int cellCount = 0;
  for (int k = 0; k < cellBits; ++k) {
    if ((r.cellMask[k / 32] & (1u << (k % 32))) == 0) continue;
    Rtcm3MsmCell& e = cell[cellCount++];
    e.satelliteIndex = static_cast<uint8_t>(k / signals);
    e.signalId = signalIds[k % signals];
    e.pseudorangeInvalid = e.finePseudorange == kInvalidPseudorange ? kRtcm3MsmInvalid : 0;
    e.phaseRangeInvalid = e.finePhaseRange == kInvalidPhase ? kRtcm3MsmInvalid : 0;
    e.phaseRangeRateInvalid = e.finePhaseRangeRate == kInvalidRate ? kRtcm3MsmInvalid : 0;
  }
  r.signalCount = static_cast<uint8_t>(signalCount);
  r.satelliteCount = static_cast<uint8_t>(satelliteCount);
  r.cellCount = static_cast<uint8_t>(cellCount);
}
