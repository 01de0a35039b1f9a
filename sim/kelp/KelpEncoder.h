// The board simulator's KELP output: the board's binary PVT, STA and DAT
// messages, each a message 4095 frame inside a length-prefixed KELP frame.
//
// KELP frame: "$PQRVR," + the 3-letter name + ",", the body length (16 bits,
// big-endian), the body, the 16-bit sum of the body's big-endian words (an odd
// last byte counts as the high byte of a word), CR LF (17 bytes more than the
// body). The body is a whole RTCM 3 frame of message 4095: preamble 0xD3, 6
// reserved bits and a 10-bit payload length, the payload, CRC-24Q.
//   PVT  sub-type 3 version 2, the block list: position (block 1), accuracy
//        (2), velocity (3), clock (4), latency (5), the board's week and leap
//        seconds (8), the residuals of the used satellites (13), one
//        satellite view per system (14); in heading mode the attitude (6),
//        the vector between the two antennas (7) and the second antenna's
//        view (14, system 6: the used GPS satellites with their signal
//        cells), which makes the epoch an attitude epoch as well; without
//        heading, a rover's corrected epoch the attitude of the baseline
//        from the reference station to the rover (6) and its vector (7);
//   STA  sub-type 13 kind 2, the differential status of one correction stream;
//        or sub-type 13 kind 1, the baseline status (status in `count3` u4,
//        value in `value1` u8, the other fields zero);
//   DAT  sub-type 6 kind 10 or 11, a data block; or kind 3, an SBAS page
//        (satellite code = PRN - 119 u5, so PRN 120 to 150, frame id u3, frame code u8, page
//        type u6, page time in s u20, 6 reserved, the 250 bits of the SBAS
//        message in 32 bytes);
//   MES  sub-type 2 version 1: the compact observation header (station 0,
//        no position) with the epoch time, then block 0 with the GPS and
//        block 1 with the GLONASS satellites that have an L1 range (16 at
//        most each): L1 in signal slot 0 and L2 in slot 1, lock time and
//        strength (C/N0 / 2), fine range and fine phase (see the range
//        split in KelpEncoder.cpp);
//   RNX  sub-type 7 version 2: the observation epoch header (station 0,
//        station block level 0) with the epoch time, then one system block
//        each for GPS (system 0) and GLONASS (system 2) with the satellites
//        that have an L1 range: masks, rough ranges, and per signal (L1, L2)
//        fine range, lock, phase and C/N0 (see the range split in
//        KelpEncoder.cpp);
//   NAV  sub-type 5 version 1 kind 1: a GPS ephemeris as the body of RTCM 3
//        message 1019;
//   EVT  the simulator's own event frame, sub-type 6 kind 20 version 1: the
//        event's time of week in ms (u32) and the event count (u16).
// The simulator writes these from its own message records below with its own
// field writers, one field per line as the board's layouts give them; it
// shares no code with the receiver's decoder, so that a test decoding what it
// writes compares two independent readings.
//
// Every encoder writes into the caller's buffer and returns the length
// written, or 0 when the buffer is too small or the message cannot be carried
// (a count beyond its field, a block longer than 255 bytes, a payload beyond
// 1023 bytes). Values beyond a field's range are carried as the nearest value
// the field holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/scenario/Ephemeris.h"
#include "sim/scenario/Scenario.h"

namespace sim::kelp {

// Room for the largest KELP frame: a 1023-byte payload in its RTCM 3 frame.
inline constexpr size_t kMaxKelpFrame = 17 + 6 + 1023;

// ---- the messages ------------------------------------------------------------

// One satellite of a view.
struct ViewSatellite {
  uint8_t number = 0;      // 1..32
  int8_t elevation = 0;    // degrees, -36..90; 127 unknown
  uint16_t azimuth = 0;    // degrees, even; 510 unknown
  uint8_t status = 0;      // 1 used in the solution, 16 tracked only
};

// The satellites and signals of one system (block 14).
struct SatelliteView {
  static constexpr size_t kMaxSatellites = 32;
  static constexpr size_t kMaxCells = 64;
  uint8_t system = 0;           // 3-bit system code: 0 GPS, 2 GLONASS, 6 and 7 the second group
  uint32_t signalMask = 0;      // bit (code - 1) per signal code
  std::array<ViewSatellite, kMaxSatellites> satellites{};  // by ascending number
  size_t satelliteCount = 0;
  // Cells: bit (satellite index x 2 + band) of the cell mask, each with its
  // C/N0 in dB-Hz (0..63), in mask order.
  uint64_t cellMask = 0;
  std::array<uint8_t, kMaxCells> cn0{};
};

// The residual of one used satellite (an entry of block 13).
struct SatelliteResidual {
  uint8_t system = 0;     // 2-bit code: 0 GPS, 1 GLONASS
  uint8_t number = 0;     // GPS PRN, GLONASS slot
  double residual = 0.0;  // m, s16 x 0.02
};

// The accuracy of the position (block 2): standard deviations as factors of
// one scale (sigma = factor x scale), and three correlations, the first the
// north-east one.
struct PositionAccuracy {
  bool present = false;
  double scale = 0.0;               // m, u20 x 0.001 (1048.575 is no value)
  double factors[3] = {};           // north, east, up: u7 x 2^-7
  double correlations[3] = {};      // s8 x 2^-7
};

// The heading engine's attitude (block 6).
struct AntennaAttitude {
  bool present = false;
  double heading = 0.0;     // degrees, 0..360, u16 x 0.01
  double pitch = 0.0;       // degrees, s16 x 0.01
  double roll = 0.0;        // degrees, s16 x 0.01
  uint8_t status1 = 1;      // the two attitude status bytes: 1 and 0, an attitude from the engine
  uint8_t status2 = 0;
  double mrms = 0.0;        // m, u10 x 0.001
  double brms = 0.0;        // m, u10 x 0.001
};

// A vector (block 7): in heading mode the one between the two antennas, else
// the one from the reference station to the rover. Its validity code (`code2a`)
// is 0, a vector (3 is none).
struct BaselineVector {
  bool present = false;
  uint8_t status = 0;       // 0 good
  double d[3] = {};         // ECEF, m, s35 x 0.0001
};

// The board's latency, as block 5 of every PVT reports it.
inline constexpr uint16_t kPvtLatencyMs = 20;

// The board's PVT message of one epoch. The position outputs read every field
// of it: a stand-alone epoch reports reduction type 1 (the antenna phase
// centre), no geoid separation and no magnetic variation.
struct PvtMessage {
  static constexpr size_t kMaxViews = 4;
  uint32_t timeOfWeekMs = 0;
  uint8_t timeSystem = 0;       // 0 GPS, 1 GLONASS
  bool multiSolution = false;   // the block list's multiple-solution flag
  uint8_t satellitesUsed = 0;
  uint8_t reductionType = 1;    // header code6a: 1, the solution is the antenna phase centre
  // Position (block 1).
  uint8_t solution = 0;         // 0 none, 1 stand-alone, 2 differential, 4 RTK fixed, 5 RTK float
  bool gpsUsed = false;
  bool glonassUsed = false;
  uint8_t fix = 7;              // 0 3-D fix, 7 none
  double pdop = 102.3;          // 102.3: no value
  double hdop = 102.3;
  double position[3] = {};      // ECEF, m
  uint16_t correctionAge = 1023;  // s; 1023 none
  uint16_t referenceStation = 0;  // the station of the last correction taken
  // Velocity (block 3), ECEF m/s.
  double velocity[3] = {};
  // Clock (block 4).
  bool clockValid = false;
  double clockBias = 0.0;       // m
  double clockDrift = 0.0;      // m/s
  double tdop = 102.3;
  // Latency (block 5), ms.
  uint16_t latencyMs = kPvtLatencyMs;
  // Time and board (block 8).
  char boardCode[4] = {'G', 'N', 'S', 'S'};
  uint8_t boardStatus = 0;      // 0 running
  double geoidSeparation = -327.67;     // m; -327.67 none
  uint16_t week = 0;            // modulo 4096
  uint8_t leapSeconds = 0;
  double magneticVariation = -327.68;   // degrees; -327.68 none
  // Satellite views (blocks 14), one per system with satellites.
  std::array<SatelliteView, kMaxViews> views{};
  size_t viewCount = 0;
  // Residuals (block 13, at most 31; none: no block).
  static constexpr size_t kMaxResiduals = 31;
  std::array<SatelliteResidual, kMaxResiduals> residuals{};
  size_t residualCount = 0;
  PositionAccuracy accuracy;    // block 2 when present
  AntennaAttitude attitude;     // block 6 when present
  BaselineVector vector;        // block 7 when present
};

// ---- the board's solution ------------------------------------------------------
// A rover that receives corrections reports a differential fix from the first
// corrected epoch, an RTK float fix once the corrections have flowed for
// kFloatAfterSeconds and an RTK fixed fix from kFixedAfterSeconds on; a
// base, and a rover without corrections, a stand-alone fix.
inline constexpr uint8_t kModeStandAlone = 1;
inline constexpr uint8_t kModeDifferential = 2;
inline constexpr uint8_t kModeFixed = 4;
inline constexpr uint8_t kModeFloat = 5;
inline constexpr double kFloatAfterSeconds = 3.0;
inline constexpr double kFixedAfterSeconds = 6.0;
// The mode of an epoch `seconds` after the first corrected epoch.
uint8_t RoverMode(double seconds);

// How far each mode's solution lies from the station: the position is the
// station plus the point solution's error times `positionScale`; a used
// satellite's residual is its code residual times `residualScale`; the
// standard deviations are `uere` times HDOP x kNorthShare (north), HDOP x
// kEastShare (east) and VDOP (up), correlated north-east by
// kNorthEastCorrelation.
struct FixModel {
  double positionScale = 1.0;
  double residualScale = 1.0;
  double uere = 3.0;  // m
};
FixModel ModelOf(uint8_t mode);
inline constexpr double kNorthShare = 0.6;
inline constexpr double kEastShare = 0.8;
inline constexpr double kNorthEastCorrelation = 0.25;
// The heading engine's figures: measurement and baseline RMS (m).
inline constexpr double kAttitudeMrms = 0.004;
inline constexpr double kAttitudeBrms = 0.008;

// What the board's solution is at an epoch: its mode, the station and age of
// the corrections it takes with the station's position when they gave it,
// and whether its heading engine runs.
struct BoardSolution {
  uint8_t mode = kModeStandAlone;
  uint16_t station = 0;
  uint16_t ageSeconds = 1023;  // s; 1023 none
  bool heading = false;
  bool attitude = true;        // the attitude (block 6) goes with the vector; false: a board that sends none
  bool referenceKnown = false;
  Vec3 reference{};            // the station's position (ECEF, m)
};

// The attitude of a baseline given east, north and up (m), and the same
// baseline in ECEF at a station (ECEF).
AntennaAttitude AttitudeOf(const Vec3& baselineEnu);
BaselineVector BaselineOf(const Vec3& baselineEnu, const Vec3& station);
// East, north and up (m) of an ECEF difference at a station (ECEF).
Vec3 EnuOf(const double ecef[3], const Vec3& station);

// One correction stream's status, as the board reports it.
struct DiffStatus {
  struct Entry {
    uint16_t messageId = 0;   // such as 1004
    uint32_t intervalMs = 0;  // between messages
    uint32_t ageMs = 0;       // since the last one
  };
  uint8_t stream = 0;        // 0..2
  uint8_t format = 1;        // 0 RT2, 1 RT3, 2 CMR, 3 DBN, 4 TPZ, 5 KLP
  uint8_t lockIndicator = 0;   // lock-time indicator of the stream, 0..127
  std::vector<Entry> entries;  // at most 63
};

// The board's baseline status (sub-type 13 kind 1): a status code (0..15)
// and a value (0..255).
struct BaselineStatus {
  uint8_t status = 14;
  uint8_t value = 3;
};

// A data block (sub-type 6, kind 10 or 11).
struct DataBlock {
  uint8_t version = 1;       // 0: 8-bit data type; 1 and above: 16-bit type and a sequence number
  uint16_t kind = 11;        // 10 or 11
  uint16_t dataType = 0;
  uint8_t sequence = 0;
  uint8_t transform = 0;     // coding algorithm
  std::vector<uint8_t> data;   // at most 1023 bytes, less the header
};

// One SBAS message as the board passes it on (DAT, sub-type 6 kind 3).
struct SbasPage {
  uint8_t prn = 129;
  uint8_t frameId = 0;
  uint8_t frameCode = 0;
  uint8_t messageType = 63;
  uint32_t timeOfWeek = 0;   // s
  std::array<uint8_t, 32> bits{};  // the 250-bit message, first bit first
};
// A type 63 null message of an SBAS satellite: preamble, type, zero data and
// its CRC-24Q parity.
SbasPage NullSbasPage(uint8_t prn, uint32_t timeOfWeek, uint8_t preambleIndex);

// ---- message 4095 frames (RTCM 3 framed) ---------------------------------------
size_t EncodePvt(const PvtMessage& pvt, uint8_t* out, size_t capacity);
size_t EncodeStatus(uint32_t timeOfWeekMs, const DiffStatus& status, uint8_t* out, size_t capacity);
size_t EncodeBaseline(uint32_t timeOfWeekMs, const BaselineStatus& status, uint8_t* out, size_t capacity);
size_t EncodeDataBlock(const DataBlock& block, uint8_t* out, size_t capacity);

// Wraps a body into a KELP frame named `name` (three letters).
size_t WrapKelp(const char* name, const uint8_t* body, size_t length, uint8_t* out, size_t capacity);

// ---- the scenario's messages ----------------------------------------------------
// The PVT message of an epoch: time of week in GPS time, the position of the
// epoch's solution (or the station's known position where it failed) with
// PDOP, HDOP and TDOP, the velocity, the receiver clock (offset and drift in
// metres and m/s), the week and leap seconds, and one satellite view per
// system (GPS and GLONASS, signal codes 2 for L1 and 9 or 8 for L2, C/N0 per
// cell (the recording's, or one usual for the elevation where it has none);
// satellites used have status 1, the others 16).
// With a solution: the position, residuals and accuracy of its mode (above),
// the station and age of its corrections, and in heading mode the attitude
// of the scenario's antenna baseline; without heading, a corrected epoch
// whose station gave its position carries the vector from that position to
// the epoch's own, with that baseline's heading and pitch as its attitude.
void BuildPvt(const EpochRecord& epoch, PvtMessage& out);
void BuildPvt(const EpochRecord& epoch, const BoardSolution& solution, PvtMessage& out);

size_t EncodeKelpPvt(const EpochRecord& epoch, uint8_t* out, size_t capacity);
size_t EncodeKelpPvt(const EpochRecord& epoch, const BoardSolution& solution, uint8_t* out, size_t capacity);
// The differential status the simulated board reports: one RTCM 3 stream
// (stream 0, lock indicator 100) with messages 1004 every second, 1006 every
// 10 s and 1033 every 30 s, each received last a fixed time before the epoch
// (250 ms, 4 s and 12 s).
DiffStatus ScenarioDiffStatus();
size_t EncodeKelpSta(const EpochRecord& epoch, const DiffStatus& status, uint8_t* out, size_t capacity);
size_t EncodeKelpBaseline(const EpochRecord& epoch, const BaselineStatus& status, uint8_t* out, size_t capacity);
size_t EncodeKelpDat(const DataBlock& block, uint8_t* out, size_t capacity);
size_t EncodeKelpSbas(const SbasPage& page, uint8_t* out, size_t capacity);
size_t EncodeKelpMes(const EpochRecord& epoch, uint8_t* out, size_t capacity);
size_t EncodeKelpRnx(const EpochRecord& epoch, uint8_t* out, size_t capacity);
size_t EncodeKelpNavGps(const GpsEphemeris& eph, uint8_t* out, size_t capacity);

// The URA index of an accuracy in metres (the index's upper bounds).
uint32_t UraIndex(double metres);
size_t EncodeKelpEvt(uint32_t timeOfWeekMs, uint16_t count, uint8_t* out, size_t capacity);

}  // namespace sim::kelp
