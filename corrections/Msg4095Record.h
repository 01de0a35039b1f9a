// The decoded record of the proprietary message 4095.
//
// Message 4095 carries the receiver's own data inside RTCM 3 frames: a 4-bit
// sub-type and, for most sub-types, a 9-bit kind select the body. One decode
// fills one `CGNSSMsg4095Record`, a plain record of 10,344 bytes that the
// caller owns: the four header fields, then the body of the sub-type and kind,
// its fields in wire order. The codec clears the whole record before it
// decodes, so a field that a message does not carry reads 0.
//
// Conventions: scaled fields are stored as raw value x scale in the unit of
// their scale; reserved fields are not kept; names are the fields' names on
// the wire. Lists keep the number of entries read beside the entries.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "corrections/Rtcm3Message.h"

inline constexpr size_t kMsg4095RecordSize = 10344;
inline constexpr uint32_t kMsg4095MessageNumber = 4095;

// The epoch time in its split form: seconds within the hour with a fraction,
// and the hour of the day and day of the GNSS week when whole seconds travel
// in full (flag 0); sub-second epochs travel within the hour (flag 1, hour
// and day 0).
struct CGNSSMsg4095SplitTime {
  double fraction;   // s, 0 <= fraction < 1
  uint16_t seconds;  // within the hour, 0..3599
  uint8_t flag;      // 0 full form, 1 within-hour form
  uint8_t hour;      // 0..23 (full form)
  uint8_t day;       // day of week 0..6, 7 right after a week change (full form)
};

// ---------------------------------------------------------------------------
// Sub-type 0: status word

struct CGNSSMsg4095StatusWord {
  uint8_t code8a;
  uint8_t code8b;
  uint8_t code3;
  uint32_t value32;
};

// ---------------------------------------------------------------------------
// Sub-type 1: counted values (kind 1) and a timed station position (kind 2)

struct CGNSSMsg4095CountedValues {  // kind 1
  uint8_t flag;
  uint8_t code6;
  uint32_t count5;  // wire value x 5
  uint32_t value1, value2, value3;
};

struct CGNSSMsg4095TimedPosition {  // kind 2
  uint8_t flag;
  uint8_t code4;
  uint8_t code2;
  uint8_t code6;
  uint32_t Time;  // ms of week (within the hour in the fraction form)
  double x, y, z;  // m
};

// ---------------------------------------------------------------------------
// Sub-type 2: compact observations
//
// Two block areas of 16 satellites each; a block whose count is above 16 is
// refused before any entry is written.

inline constexpr uint32_t kMsg4095CompactBlocks = 2;
inline constexpr uint32_t kMsg4095CompactSatellites = 16;
inline constexpr uint32_t kMsg4095CompactSignals = 4;

struct CGNSSMsg4095CompactSignal {
  double rangeFine;  // m
  double phaseFine;  // x 2^-7
  double rateFine;   // x 0.0001
  double value11;    // x 0.02
  uint32_t signalType;
  uint32_t code7;
  uint32_t signalFlags;  // bits 0-1 the 2-bit field, then bits 2, 3, 4, 5, 7, 6 in wire order
  uint16_t phaseStatus;
  uint16_t CTT;       // lock time, s
  uint16_t strength;  // wire value x 2
  uint8_t phaseFlag;
};

struct CGNSSMsg4095CompactSatellite {
  double roughRange;  // m
  double rate;
  uint16_t extra;
  uint16_t Az;  // degrees (510: unknown)
  int8_t El;    // degrees, 127 unknown
  uint8_t satellite;
  CGNSSMsg4095CompactSignal signals[kMsg4095CompactSignals];  // by slot, 0 .. 3
};

struct CGNSSMsg4095CompactBlock {
  uint8_t satCount;  // entries read
  uint8_t pairAMode;
  uint8_t pairBMode;
  uint8_t code2;
  uint8_t detailLevel;
  uint8_t rangePresent;
  uint8_t phasePresent;
  uint8_t extraPresent;
  CGNSSMsg4095CompactSatellite satellites[kMsg4095CompactSatellites];

  // True when the pair modes carry signal slot s (0 .. 3).
  bool HasSignal(uint32_t s) const {
    switch (s) {
      case 0: return pairAMode >= 1;
      case 1: return pairAMode >= 2;
      case 2: return pairBMode >= 2;
      default: return pairBMode >= 1;
    }
  }
};

struct CGNSSMsg4095CompactPosition {
  uint8_t posFlag1;
  uint8_t posFlag2;
  uint8_t heightPresent;
  uint8_t code6;
  double x, y, z;  // m
  double antennaHeight;  // m
};

struct CGNSSMsg4095CompactObservations {
  uint8_t flag1;
  uint8_t flag2;
  uint8_t positionPresent;
  uint8_t blockPresent[3];  // the third is carried only
  uint8_t code2;
  CGNSSMsg4095SplitTime Time;
  CGNSSMsg4095CompactBlock blocks[kMsg4095CompactBlocks];
  CGNSSMsg4095CompactPosition position;
};

// ---------------------------------------------------------------------------
// Sub-type 3: block list

inline constexpr uint32_t kMsg4095MaxBlocks = 15;
inline constexpr uint32_t kMsg4095MaxListEntries = 31;   // block 13
inline constexpr uint32_t kMsg4095MaxViewSatellites = 64;  // block 14: both masks, version 2
inline constexpr uint32_t kMsg4095MaxViewCells = 64;       // block 14: the 64-bit cell mask
inline constexpr uint32_t kMsg4095MaxViewSignals = 24;     // block 14: the first 24 bits of the signal mask

struct CGNSSMsg4095Block1 {
  uint8_t code4;
  uint8_t bit1;
  uint8_t bit2;
  uint8_t bit3;
  uint8_t code3a;
  uint8_t code3b;
  uint8_t code4b;
  uint16_t value3;
  uint16_t stationNumber;
  double value1;  // x 0.1
  double value2;  // x 0.1
  double x, y, z;  // m
};

struct CGNSSMsg4095Block2 {
  double value1;  // x 0.001
  double scale1, scale2, scale3;     // x 2^-7
  double offset1, offset2, offset3;  // x 2^-7
};

struct CGNSSMsg4095Block3 {
  double dx, dy, dz;  // m
  uint8_t flag;
  double DoppSmth;  // the value of the 4-bit accuracy code
};

struct CGNSSMsg4095Block4 {
  uint8_t flag1;
  uint8_t flag2;
  double value1;  // x 0.001
  double value2;  // x 0.001
  double value3;  // x 0.1
};

struct CGNSSMsg4095Block5 {
  uint16_t value12;
};

struct CGNSSMsg4095Block6 {
  double value1;  // x 0.01
  double value2;  // x 0.01
  double value3;  // x 0.01
  uint8_t flag1;
  uint8_t flag2;
  uint8_t code2;
  double value4;  // x 0.001
  double value5;  // x 0.001
};

struct CGNSSMsg4095Block7 {
  uint8_t code3;
  uint8_t code2a;
  uint8_t code2b;
  uint8_t code2c;
  double dx, dy, dz;  // m
};

struct CGNSSMsg4095Block8 {
  char code[4];  // four 8-bit characters
  uint8_t code3;
  uint8_t code2;
  uint8_t flag;
  uint8_t code6a;
  uint8_t code6b;
  uint8_t code3b;
  uint16_t value12;
  uint16_t value11;
  double value1;  // x 0.0001
  double value2;  // x 0.01
  double value3;  // x 0.01
  uint8_t tail[4];
};

struct CGNSSMsg4095ListEntry {
  uint8_t code2;
  uint8_t code6;
  float value1;  // x 0.02
  float value2;  // x 0.1
};

struct CGNSSMsg4095Block13 {
  uint8_t flag;
  uint8_t count;  // entries read: min(entryCount13, 31)
  CGNSSMsg4095ListEntry entries[kMsg4095MaxListEntries];
};

struct CGNSSMsg4095ViewSatellite {
  uint16_t Az;     // degrees, value x 2 (510: unknown)
  int8_t El;       // degrees, -36..90; 127 unknown
  uint8_t number;  // bit position in satMaskA + 1; 0 for satellites of satMaskB
  uint8_t code4;
  uint8_t code5;
};

// One cell of the satellite view. `position` is the cell's bit in the 64-bit
// cell mask (low word first); `CGNSSMsg4095SatelliteView::CellSatellite` and
// `CellSignal` give its satellite entry and signal number.
struct CGNSSMsg4095ViewCell {
  uint8_t value6;
  uint8_t value8;
  uint8_t code2;
  uint8_t position;
};

struct CGNSSMsg4095SatelliteView {
  uint32_t satMaskA;
  uint32_t satMaskB;
  uint32_t signalMask;
  uint32_t cellMaskLow;
  uint32_t cellMaskHigh;
  uint8_t code3;
  uint8_t satCount;     // set bits of satMaskA and satMaskB
  uint8_t cellCount;    // set bits of the two cell-mask words
  uint8_t signalCount;  // set bits among the first 24 of signalMask
  CGNSSMsg4095ViewSatellite satellites[kMsg4095MaxViewSatellites];
  CGNSSMsg4095ViewCell cells[kMsg4095MaxViewCells];

  // The satellite entry of a cell (the codec refuses views whose cells would
  // lie beyond their satellites or have no signal).
  uint32_t CellSatellite(const CGNSSMsg4095ViewCell& cell) const {
    return signalCount != 0 ? cell.position / signalCount : 0;
  }
  // The signal number of a cell: the bit position + 1 of the signal at the
  // cell's place in the list of signals (ascending bit order).
  uint32_t CellSignal(const CGNSSMsg4095ViewCell& cell) const {
    if (signalCount == 0) {
      return 0;
    }
    uint32_t mask = signalMask & 0xFFFFFFu;
    for (uint32_t skip = cell.position % signalCount; skip > 0; --skip) {
      mask &= mask - 1;  // drop the lowest set bit
    }
    return static_cast<uint32_t>(std::countr_zero(mask)) + 1;
  }
};

struct CGNSSMsg4095Block15 {
  uint8_t subKind;
  uint8_t code4;         // sub-kinds other than 1
  uint8_t code8;         // sub-kind 1
  uint8_t targetLength;  // sub-kind 1: bytes of `Target`
  uint32_t value25;
  double x, y, z;   // m
  double value1;    // x 1e-9
  double value2;    // x 1e-9
  double value3;    // x 0.0001
  char Target[256];  // NUL after its bytes
};

// Blocks of types 0 and 9 to 12 (and the skipped bytes of other unread
// blocks) keep only their 4-bit code.
struct CGNSSMsg4095SkippedBlock {
  uint8_t code4;
};

struct CGNSSMsg4095Block {
  uint8_t blockLength;  // bytes, its own 8 bits included
  uint8_t blockType;
  union {
    CGNSSMsg4095Block1 b1;
    CGNSSMsg4095Block2 b2;
    CGNSSMsg4095Block3 b3;
    CGNSSMsg4095Block4 b4;
    CGNSSMsg4095Block5 b5;
    CGNSSMsg4095Block6 b6;
    CGNSSMsg4095Block7 b7;
    CGNSSMsg4095Block8 b8;
    CGNSSMsg4095Block13 b13;
    CGNSSMsg4095SatelliteView b14;
    CGNSSMsg4095Block15 b15;
    CGNSSMsg4095SkippedBlock skipped;
  };
};

struct CGNSSMsg4095BlockList {
  uint8_t flag;
  uint8_t blockCount;  // the blocks read (the header's count is replaced)
  uint8_t code6a;
  uint8_t code2a;
  uint8_t entryCount13;
  uint8_t code6b;
  uint8_t code6c;
  uint8_t code2b;
  CGNSSMsg4095SplitTime Time;
  CGNSSMsg4095Block blocks[kMsg4095MaxBlocks];
};

// The satellite systems of a block list's satellite views, one bit per
// `code3` of a view that has satellites (bit 0 GPS, 1 SBAS, 2 GLONASS,
// 3 fourth system).
uint32_t Msg4095ViewSystems(const CGNSSMsg4095BlockList& list);

// ---------------------------------------------------------------------------
// Sub-type 4: station descriptions
//
// The antenna and receiver names keep at most 32 characters: a longer counted
// string is cut to its first 32 characters and its other bytes are stepped
// over, so the message still decodes. Every text field has room for a NUL
// after its longest content.

inline constexpr uint32_t kMsg4095MaxNameChars = 32;   // antenna and receiver strings
inline constexpr uint32_t kMsg4095MaxReadings = 15;    // kind 24: a 4-bit count
inline constexpr uint32_t kMsg4095MaxSensors = 15;     // kind 27: a 4-bit count
inline constexpr uint32_t kMsg4095MaxMaskedValues = 24;  // kind 26: a 24-bit mask
inline constexpr uint32_t kMsg4095SensorTextBytes = 20;  // kind 27: model and type

// A counted string of the antenna and receiver kinds: the characters kept
// (at most 32) and a NUL after them.
struct CGNSSMsg4095ShortText {
  uint8_t length;  // characters kept
  char text[kMsg4095MaxNameChars + 1];
};

// A counted string of up to 255 bytes and a NUL after them.
struct CGNSSMsg4095LongText {
  uint8_t length;
  char text[256];
};

struct CGNSSMsg4095AntennaDescription {  // kinds 1 and 3
  CGNSSMsg4095ShortText Name;    // antenna descriptor
  uint8_t setupId;               // antenna set-up number
  CGNSSMsg4095ShortText Serial;  // antenna serial number
};

struct CGNSSMsg4095ReceiverDescription {  // kind 2
  CGNSSMsg4095ShortText Name;    // receiver type
  CGNSSMsg4095ShortText FW;      // firmware version
  CGNSSMsg4095ShortText Serial;  // receiver serial number
};

struct CGNSSMsg4095StationText {  // kind 5
  uint16_t dayNumber;
  uint32_t secondOfDay;
  uint8_t charCount;  // as announced (7 bits); the string has its own count
  CGNSSMsg4095LongText String;
};

struct CGNSSMsg4095AntennaHeights {  // kind 21, all x 0.0001
  double slantHeight;     // m
  double antennaRadius;   // m
  double verticalHeight;  // m
  double offsetAzimuth;   // azimuth of the horizontal offset
  double offsetDistance;  // m
};

struct CGNSSMsg4095HeightCode {  // kind 22
  uint8_t heightCode;
  double height;  // m
};

struct CGNSSMsg4095Occupation {  // kind 23
  CGNSSMsg4095SplitTime Time;
  uint8_t occupationType;
  uint8_t occupationState;
  CGNSSMsg4095LongText Name;  // site name
  CGNSSMsg4095LongText Desc;  // site description
};

struct CGNSSMsg4095Reading {
  uint8_t transducerType;  // type character
  double value;            // x 0.000001
  uint8_t units;           // units character
  CGNSSMsg4095LongText Sensor;  // transducer name
};

struct CGNSSMsg4095Readings {  // kind 24
  CGNSSMsg4095SplitTime Time;
  uint8_t readingCount;  // entries read, 0..15
  CGNSSMsg4095Reading readings[kMsg4095MaxReadings];
};

struct CGNSSMsg4095Measurements {  // kind 25
  float measurement1;  // x 0.1
  float measurement2;  // x 0.01
  float measurement3;  // x 0.1
};

struct CGNSSMsg4095MaskedValues {  // kind 26
  uint8_t valueSet;
  uint8_t valueCount;  // set bits of valueMask
  uint32_t valueMask;  // first wire bit = bit 0
  float values[kMsg4095MaxMaskedValues];  // x 1/256, by rank among the set bits
};

struct CGNSSMsg4095MetSensor {
  uint8_t sensorKind;  // 'P' pressure, 'C' temperature, 'H' humidity
  char sensorModel[kMsg4095SensorTextBytes + 1];
  char sensorType[kMsg4095SensorTextBytes + 1];
  double accuracy;     // x 0.000001
  double x, y, z, h;   // m
};

struct CGNSSMsg4095MetSensors {  // kind 27
  uint8_t sensorState;
  uint8_t sensorCount;  // entries read, 0..15
  uint32_t Time;        // ms of week (within the hour in the fraction form)
  CGNSSMsg4095MetSensor sensors[kMsg4095MaxSensors];
};

// ---------------------------------------------------------------------------
// Sub-type 5: navigation data

struct CGNSSMsg4095SbasEphemeris {  // kind 3
  uint8_t satelliteId;
  uint8_t iodn;
  uint8_t ura;
  double t0;  // s
  double x, y, z;  // m
  double xRate, yRate, zRate;  // m/s
  double xAcc, yAcc, zAcc;  // m/s2
  double agf0;  // s
  double agf1;  // s/s
};

struct CGNSSMsg4095GpsAlmanac {  // kind 11
  uint8_t satelliteId;
  uint8_t health;
  uint16_t almanacWeek;
  double e;
  double toa;       // s
  double deltaI;    // semicircles
  double omegaDot;  // semicircles/s
  double sqrtA;     // m^1/2
  double omega0;    // semicircles
  double omega;     // semicircles
  double m0;        // semicircles
  double af0;       // s
  double af1;       // s/s
};

struct CGNSSMsg4095GlonassAlmanac {  // kind 12
  uint8_t slot;
  int8_t Liter;  // frequency channel, wire value - 7
  uint8_t healthFlag;
  uint8_t extraCode;
  uint16_t dayNumber;
  double eccentricity;
  double deltaI;      // semicircles
  double lambda;      // semicircles
  double tLambda;     // s
  double omega;       // semicircles
  double deltaT;      // s
  double deltaTRate;  // s/s
  double tau;         // s
};

struct CGNSSMsg4095SbasAlmanac {  // kind 13
  uint8_t dataId;
  uint8_t satelliteId;
  uint8_t health;
  double x, y, z;  // m
  double xRate, yRate, zRate;  // m/s
  double t0;  // s
};

struct CGNSSMsg4095IonoUtc {  // kind 21
  double alpha0, alpha1, alpha2, alpha3;
  double beta0, beta1, beta2, beta3;
  double a1;   // s/s
  double a0;   // s
  double tot;  // s
  uint8_t wnt;
  int8_t deltaTls;
  uint8_t wnlsf;
  uint8_t dn;
  int8_t deltaTlsf;
};

struct CGNSSMsg4095TimeRecord {  // kind 22
  uint32_t timeValue;
  uint16_t weekValue;
  uint8_t countValue;
};

// ---------------------------------------------------------------------------
// Sub-type 6: navigation sub-frames and data blocks

struct CGNSSMsg4095NavFrame {  // kinds 1 to 4
  uint8_t satelliteId;  // kinds 1, 3, 4
  uint8_t slot;         // kind 2
  uint8_t frameId;
  uint8_t frameCode;
  uint8_t frameFlags;   // kinds 1, 2
  int8_t Liter;         // kind 2: wire value - 7
  uint8_t pageType;     // kind 3
  uint32_t pageTime;    // kind 3
  uint8_t frameDataLength;  // 38, 13, 32 or 38 bytes
  uint8_t frameData[38];
};

inline constexpr uint32_t kMsg4095MaxNavBytes = 512;    // kind 9: ceil(4095 / 8)
inline constexpr uint32_t kMsg4095MaxDataBytes = 1023;  // kinds 10 and 11

struct CGNSSMsg4095NavBits {  // kind 9
  uint8_t system;
  uint8_t satelliteId;
  uint8_t signal;
  uint16_t bitCount;
  uint8_t bits[kMsg4095MaxNavBytes];
};

struct CGNSSMsg4095DataBlock {  // kinds 10 and 11
  uint8_t dataType;        // version 1: the low 8 bits of its 16-bit field
  uint8_t sequenceNumber;  // version 1
  uint8_t transform;       // 0 as is, 1 inverted, 2 two added (mod 256)
  uint16_t dataLength;
  uint8_t data[kMsg4095MaxDataBytes];
};

// ---------------------------------------------------------------------------
// Sub-type 13: fixed records

struct CGNSSMsg4095Record13Kind1 {
  uint8_t mode1, mode2;
  uint16_t CEC;  // s (lock-time indicator)
  uint32_t Time;  // ms of week
  uint8_t count1, count2, count3;
  uint8_t value1;
  uint8_t value4, value6;
  uint8_t nibble1, nibble2, nibble3, nibble4, nibble5;
  uint8_t code2;
  uint16_t value7;
  uint16_t value8;
  float value2;  // x 0.1
  float fraction1, fraction2, fraction3;  // x 0.01
  float value3;  // x 10
  float value5;  // x 0.1
  float value9;  // x 10
};

inline constexpr uint32_t kMsg4095MaxIdEntries = 64;

struct CGNSSMsg4095IdEntry {
  uint16_t entryId;
  uint32_t Interval;  // ms
  uint32_t Age;       // ms
};

struct CGNSSMsg4095Record13Kind2 {
  uint8_t mode1, mode2;
  uint16_t CMC;  // s (lock-time indicator)
  uint32_t Time;  // ms of week
  uint8_t code5, code4;
  uint8_t entryCount;
  uint8_t value1;
  uint8_t value2, value3, value4;
  uint16_t value5, value6;
  float value7;  // x 10
  float value8;  // x 10
  CGNSSMsg4095IdEntry entries[kMsg4095MaxIdEntries];
};

struct CGNSSMsg4095Record13Kind3 {
  uint8_t mode1, mode2;
  uint8_t code7;
  uint8_t value2;
  uint32_t Time;  // ms of week
  uint16_t value3;
  uint8_t code2, nibble1, nibble2;
  uint8_t value4, value5, value6;
  uint8_t value9;
  uint8_t value10;
  float value1;  // x 0.1
  float value7;  // x 0.1
  float value8;  // x 0.1
  float quarter1, quarter2, quarter3, quarter4, quarter5;  // x 0.25
};

struct CGNSSMsg4095Record13Kind4 {
  uint8_t mode1;
  uint8_t code4;
  uint16_t stationNumber;
  uint32_t value20;
  uint8_t antennaLength, receiverLength, userStringLength;
  char Antenna[256];
  char Receiver[256];
  char UserString[256];
};

struct CGNSSMsg4095Record13Kind5 {
  uint8_t mode1;
  uint8_t code4;
  uint16_t stationNumber;
  uint8_t code3a, code3b;
  double x, y, z;  // m
};

struct CGNSSMsg4095Record13Kind6 {
  uint8_t mode1;
  uint8_t code4;
  uint8_t code7;
  uint8_t code3;
  uint32_t Time;  // ms of week
  float values[56];  // x 1/256, four tables of 14 in wire order
};

inline constexpr uint32_t kMsg4095MaxKind7Entries = 31;

struct CGNSSMsg4095Kind7Entry {
  uint8_t entryCode;
  uint16_t entryValue1;
  uint32_t entryValue2;
};

struct CGNSSMsg4095Record13Kind7 {
  uint8_t entryCount;
  CGNSSMsg4095Kind7Entry entries[kMsg4095MaxKind7Entries];
};

struct CGNSSMsg4095PairEntry {
  uint8_t entryCode;
  uint32_t entryValue;
  double first;   // x 0.001
  double second;  // x 0.001
};

struct CGNSSMsg4095Record13Kind8 {
  uint8_t code4a, code4b;
  uint8_t pairMask;  // first wire bit = bit 0
  uint8_t code3;
  uint8_t flagA, flagB;
  uint8_t pairCount;  // set bits of pairMask
  uint32_t value30;
  CGNSSMsg4095PairEntry entries[8];  // one per set bit, ascending bit order
};

struct CGNSSMsg4095Record13Kind9 {
  uint8_t code3a, code3b;
  uint32_t Time;  // ms of week
  uint32_t masks[5];  // each read in reversed bit order
};

// ---------------------------------------------------------------------------
// Sub-type 7: observation epoch of up to eight satellite systems

inline constexpr uint32_t kMsg4095EpochSystems = 8;
// The room of the entry lists over all systems of one epoch. One system holds
// at most 40 satellites and 64 cells; an epoch whose systems sum past these
// lists is refused before the system that would overflow them is written.
inline constexpr uint32_t kMsg4095EpochSatellites = 64;
inline constexpr uint32_t kMsg4095EpochCells = 128;

// One system header, 24 bytes: what the codec keeps per system for the
// mask-less epochs that follow.
struct CGNSSMsg4095EpochSystem {
  uint8_t issue;
  uint8_t content;  // bit 0 masks present, 1 rough present, 2-3 satellite detail, 4-5 range mode, 6-7 phase mode
  uint8_t highResolution;
  uint8_t reserved;
  uint32_t satMaskA;
  uint32_t satMaskB;
  uint32_t signalMask;
  uint32_t cellMaskLow;   // cell bits 0..31
  uint32_t cellMaskHigh;  // cell bits 32..63

  uint32_t MasksPresent() const { return content & 1u; }
  uint32_t RoughPresent() const { return (content >> 1) & 1u; }
  uint32_t SatelliteDetail() const { return (content >> 2) & 3u; }
  uint32_t RangeMode() const { return (content >> 4) & 3u; }
  uint32_t PhaseMode() const { return (content >> 6) & 3u; }
};
static_assert(sizeof(CGNSSMsg4095EpochSystem) == 24, "24 bytes a system header");

struct CGNSSMsg4095EpochSatellite {
  int32_t rough;  // 1024 x roughInteger + roughFraction
  int32_t rate;
  uint16_t Az;    // degrees, value x 2
  int8_t El;
  uint8_t code3;
  uint8_t number;  // bit position in satMaskA + 1; 0 for satellites of satMaskB
  uint8_t system;
};

struct CGNSSMsg4095EpochCell {
  double rangeFine;
  double phase;     // phaseInteger + phaseFraction
  double rateFine;
  double value;
  float cn0;
  uint16_t lockIndicator;
  uint16_t value14;
  uint8_t code8a;
  uint8_t code8b;
  uint8_t satellite;  // the satellite's place within its system (cell index / k)
  uint8_t signal;     // bit position + 1 of the cell's signal in signalMask
  uint8_t system;
  uint8_t position;   // the cell's bit in the system's cell mask
};

struct CGNSSMsg4095EpochStation {
  uint8_t flag, code3a, code3b;
  uint8_t heightKind;
  uint8_t code6;
  uint8_t code3c;
  uint16_t code12;
  uint8_t flag2;
  double x, y, z;        // m
  double antennaHeight;  // m
  double dx, dy, dz;     // m
  double value1, value2;
};

struct CGNSSMsg4095Epoch {
  uint8_t epochFlag;
  uint8_t code3a;
  uint8_t stationBlockLevel;
  uint8_t systemMask;  // bit s: system s follows
  uint8_t code3b;
  uint32_t Time;  // ms of week
  CGNSSMsg4095EpochSystem systems[kMsg4095EpochSystems];
  // Each system's entries: satellites [satStart, satStart + satCount), cells likewise.
  uint8_t satStart[kMsg4095EpochSystems];
  uint8_t satCount[kMsg4095EpochSystems];
  uint8_t cellStart[kMsg4095EpochSystems];
  uint8_t cellCount[kMsg4095EpochSystems];
  uint32_t satelliteCount;  // entries over all systems
  uint32_t cellTotal;
  CGNSSMsg4095EpochSatellite satellites[kMsg4095EpochSatellites];
  CGNSSMsg4095EpochCell cells[kMsg4095EpochCells];
  CGNSSMsg4095EpochStation station;
};

// ---------------------------------------------------------------------------
// Sub-type 14: short record

struct CGNSSMsg4095Record14 {
  uint8_t code3, code5, code6a, code6b;
  uint32_t value30;
};

// ---------------------------------------------------------------------------
// The record

union CGNSSMsg4095Body {
  CGNSSMsg4095StatusWord statusWord;     // sub-type 0
  CGNSSMsg4095CountedValues countedValues;  // sub-type 1 kind 1
  CGNSSMsg4095TimedPosition timedPosition;  // kind 2
  CGNSSMsg4095CompactObservations compact;  // sub-type 2
  CGNSSMsg4095BlockList blockList;       // sub-type 3
  CGNSSMsg4095AntennaDescription antenna;   // sub-type 4 kinds 1 and 3
  CGNSSMsg4095ReceiverDescription receiver;  // kind 2
  CGNSSMsg4095StationText stationText;       // kind 5
  CGNSSMsg4095AntennaHeights antennaHeights;  // kind 21
  CGNSSMsg4095HeightCode heightCode;         // kind 22
  CGNSSMsg4095Occupation occupation;         // kind 23
  CGNSSMsg4095Readings readings;             // kind 24
  CGNSSMsg4095Measurements measurements;     // kind 25
  CGNSSMsg4095MaskedValues maskedValues;     // kind 26
  CGNSSMsg4095MetSensors metSensors;         // kind 27
  Rtcm3GpsEphemeris gpsEphemeris;        // sub-type 5 kind 1
  Rtcm3GlonassEphemeris glonassEphemeris;  // kind 2
  CGNSSMsg4095SbasEphemeris sbasEphemeris;  // kind 3
  Rtcm3GalileoEphemeris galileoEphemeris;   // kind 4
  CGNSSMsg4095GpsAlmanac gpsAlmanac;        // kind 11
  CGNSSMsg4095GlonassAlmanac glonassAlmanac;  // kind 12
  CGNSSMsg4095SbasAlmanac sbasAlmanac;      // kind 13
  CGNSSMsg4095IonoUtc ionoUtc;              // kind 21
  CGNSSMsg4095TimeRecord timeRecord;        // kind 22
  CGNSSMsg4095NavFrame navFrame;            // sub-type 6 kinds 1 to 4
  CGNSSMsg4095NavBits navBits;              // kind 9
  CGNSSMsg4095DataBlock dataBlock;          // kinds 10 and 11
  CGNSSMsg4095Record13Kind1 r13k1;          // sub-type 13
  CGNSSMsg4095Record13Kind2 r13k2;
  CGNSSMsg4095Record13Kind3 r13k3;
  CGNSSMsg4095Record13Kind4 r13k4;
  CGNSSMsg4095Record13Kind5 r13k5;
  CGNSSMsg4095Record13Kind6 r13k6;
  CGNSSMsg4095Record13Kind7 r13k7;
  CGNSSMsg4095Record13Kind8 r13k8;
  CGNSSMsg4095Record13Kind9 r13k9;
  CGNSSMsg4095Epoch epoch;                  // sub-type 7
  CGNSSMsg4095Record14 r14;                 // sub-type 14
  uint8_t bytes[kMsg4095RecordSize - 8] = {};
};

struct CGNSSMsg4095Record {
  uint8_t subType = 0;
  uint8_t version = 0;
  uint16_t stationId = 0;
  uint16_t kind = 0;
  CGNSSMsg4095Body body;
};

static_assert(sizeof(CGNSSMsg4095Record) == kMsg4095RecordSize, "one 10,344-byte record");
static_assert(offsetof(CGNSSMsg4095Record, body) == 8);
