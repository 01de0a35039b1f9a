// Per-satellite measurement records, the measurement epoch of one instant and
// constellation, and the board's binary MPC measurement message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gnss/Message.h"

// Validity flag bits of a measurement (set by the decoders, tested by the encoder).
inline constexpr uint32_t CGNSSMeasValid = 1u << 0;
inline constexpr uint32_t CGNSSMeasCaRange = 1u << 1;
inline constexpr uint32_t CGNSSMeasCaPhase = 1u << 2;
inline constexpr uint32_t CGNSSMeasCaDoppler = 1u << 3;
inline constexpr uint32_t CGNSSMeasL1pRange = 1u << 4;
inline constexpr uint32_t CGNSSMeasL2Announced = 1u << 5;
inline constexpr uint32_t CGNSSMeasL2pDoppler = 1u << 6;
inline constexpr uint32_t CGNSSMeasL2pRange = 1u << 7;
inline constexpr uint32_t CGNSSMeasCaSnr = 1u << 8;
inline constexpr uint32_t CGNSSMeasL1Fine = 1u << 9;
inline constexpr uint32_t CGNSSMeasL2Flag = 1u << 10;
inline constexpr uint32_t CGNSSMeasL1Lock = 1u << 11;
inline constexpr uint32_t CGNSSMeasL2Lock = 1u << 12;
inline constexpr uint32_t CGNSSMeasCaQuality = 1u << 13;
inline constexpr uint32_t CGNSSMeasL1pQuality = 1u << 14;
inline constexpr uint32_t CGNSSMeasL2pQuality = 1u << 15;
inline constexpr uint32_t CGNSSMeasElevation = 1u << 20;
inline constexpr uint32_t CGNSSMeasAzimuth = 1u << 21;
inline constexpr uint32_t CGNSSMeasCaHeader = 1u << 22;  // channel and C/A warning, goodness
inline constexpr uint32_t CGNSSMeasCaBlock = 1u << 23;
inline constexpr uint32_t CGNSSMeasL1pHeader = 1u << 24;
inline constexpr uint32_t CGNSSMeasL1pBlock = 1u << 25;
inline constexpr uint32_t CGNSSMeasL2pHeader = 1u << 26;
inline constexpr uint32_t CGNSSMeasL2pBlock = 1u << 27;

// Continuity indicators of L1 and L2 (set by the epoch queue).
inline constexpr uint8_t CGNSSContinuous = 0;
inline constexpr uint8_t CGNSSContinuitySlip = '2';
inline constexpr uint8_t CGNSSContinuityAfterGap = '3';
inline constexpr uint8_t CGNSSContinuityNoSignal = '4';

// Signal blocks of a measurement, in the order of the MPC message.
enum CGNSSSignal : int { CGNSSSignalCA = 0, CGNSSSignalL1P = 1, CGNSSSignalL2P = 2, CGNSSSignalCount = 3 };

// One signal block: C/A code on L1, P code on L1 or P code on L2.
struct CGNSSSignalData {
  double range = 0;              // raw range, s
  double phase = 0;              // full carrier phase, cycles
  double doppler = 0;            // Hz
  double codeMinusCarrier = 0;   // m, kept by the epoch queue for the next epoch's slip test
  float smoothing = 0;           // m
  uint8_t smoothingCount = 0;
  uint8_t snr = 0;
  uint8_t quality = 0;           // 127 when the MPC block is present
  uint8_t warning = 0;           // MPC block byte 0
  uint8_t goodness = 0;          // MPC block byte 1; 0 = block empty
  uint8_t polarity = 0;          // MPC block byte 2
  uint8_t status5 = 0;           // MPC block byte 4
  uint8_t slips = 0;             // slips counted by the epoch queue; 255 = signal absent
};

class CGNSSMeasurement : public CGNSSMessage {
 public:
  // Tag of the constructor form that builds only the base record (the
  // measurement fields keep their zero initial values, nothing is cleared).
  struct BaseOnly {};

  static constexpr size_t kMpcLength = 108;       // "$PQRVR,MPC," + 94-byte body + XOR + CR LF
  static constexpr size_t kMpcBodyLength = 94;
  static constexpr uint32_t kClearKeptFlags = 0xF00F0001u;

  CGNSSMeasurement() { Clear(); }
  explicit CGNSSMeasurement(BaseOnly) {}

  // Keeps only the flag bits 0xF00F0001 and zeroes every measurement field;
  // polarities 5, continuity '4', slip counters 255.
  void Clear();

  // Decodes one MPC message of `length` bytes, with or without its
  // "$PQRVR,MPC," header; `tag` receives the number of measurements of the
  // same epoch that follow. 0, 3 bad header, 15 bad XOR, 6 too short.
  CGNSSStatus DecodeMPC(const uint8_t* text, size_t length, uint8_t& tag);

  // Writes the 108-byte MPC message into buffer; 0, 8 when the record lacks a
  // required flag, 32 when capacity is below 108. Nothing is written on failure.
  CGNSSStatus EncodeMPC(uint8_t* buffer, size_t capacity, uint8_t tag) const;
  // True when EncodeMPC takes the record (it holds every required flag).
  bool CanEncodeMPC() const;

  // Decodes one compact measurement block of the reference-data decoders at
  // cursor (at most end); on 0 the cursor moves past the block and length
  // holds its byte count. 4 unknown satellite, 6 block longer than the bytes left.
  CGNSSStatus DecodeCompact(const uint8_t*& cursor, const uint8_t* end, char variant, bool leadingChannel,
                            bool secondFrequency, bool scale, size_t& length);

  // Signal completeness tests on the flags.
  bool IsCaComplete() const;
  bool IsL1pComplete() const;
  bool IsL1Usable() const { return IsCaComplete() || IsL1pComplete(); }
  bool IsL2Complete() const;

  uint16_t m_channel = 0;
  uint8_t m_elevation = 0;  // degrees
  uint16_t m_azimuth = 0;   // degrees
  CGNSSSignalData m_signal[CGNSSSignalCount];
  double m_l1pRangeDiff = 0;  // L1P minus C/A range, s (compact blocks only)
  double m_l1Fine = 0;        // 1/256 units (compact blocks only)
  double m_l2pRangeDiff = 0;  // L2P minus C/A range, s (compact blocks only)
  uint8_t m_compactStatus = 0;
  uint8_t m_l1Lock = 0;       // 0x60 when an L1 MPC block is present; the queue ORs slip bits in
  uint8_t m_l2Lock = 0;
  uint8_t m_l1Continuity = 0;
  uint8_t m_l2Continuity = 0;
  uint32_t m_l1LockTime = 0;  // ms of continuous tracking
  uint32_t m_l2LockTime = 0;
};

// The measurements of one instant and one constellation (record type '$').
class CGNSSMeasurementEpoch : public CGNSSMessage {
 public:
  static constexpr uint8_t kCapacity = 32;

  CGNSSMeasurementEpoch() { Init(0); }

  // Record type '$', time cleared, the system code set, count 0, every slot cleared.
  void Init(uint8_t system);
  // 21 when 32 are held, 8 for an invalid measurement, else 0. The first
  // measurement added to an epoch with a cleared time gives it its time.
  CGNSSStatus Add(const CGNSSMeasurement& measurement);
  // Appends the other epoch's measurements while fewer than 32 are held.
  void Append(const CGNSSMeasurementEpoch& other);
  // The measurement of a satellite index, or null.
  const CGNSSMeasurement* Find(uint8_t satIndex) const;
  CGNSSMeasurement* Find(uint8_t satIndex);

  uint8_t m_system = 0;
  uint8_t m_count = 0;
  CGNSSMeasurement m_meas[kCapacity];
};
