// Field lists of the legacy RTK observations, the station descriptions, the
// system parameters and the network RTK messages.
#include "corrections/Rtcm3Decoders.h"

namespace rtcm3 {
namespace {

// Each resolution is the size of one raw step, so a decoded value is the raw count times its
// resolution. For example, a raw DF011 count of 1000000 at 0.02 m gives 20000 m.
constexpr double kPseudorangeResolution = 0.02;   // m, DF011 DF041 DF017 DF047
constexpr double kPhaseResolution = 0.0005;       // m, DF012 DF018 DF042 DF048
constexpr double kCnrResolution = 0.25;           // dB-Hz, DF015 DF020 DF045 DF050
constexpr double kArpResolution = 0.0001;         // m, DF025-DF028, DF142-DF144
constexpr double kIntervalResolution = 0.1;       // s, DF057
constexpr double kNetworkAngleResolution = 0.000025;  // deg, DF062 DF063
constexpr double kNetworkEpochResolution = 0.1;   // s, DF065 DF233
constexpr double kNetworkCorrectionResolution = 0.0005;  // m, DF069 DF070

// ---------------------------------------------------------------------------
// Legacy observations: four nested levels of satellite block.

enum class Level { L1, L1Extended, L1L2, L1L2Extended };

// Levels nest: L1Extended and L1L2Extended add the L1 ambiguity and L1 CNR, and L1L2 and
// L1L2Extended add the L2 block, so one template covers all eight legacy messages.
constexpr bool HasExtendedL1(Level level) { return level == Level::L1Extended || level == Level::L1L2Extended; }
constexpr bool HasL2(Level level) { return level == Level::L1L2 || level == Level::L1L2Extended; }

// Returns the bits of one satellite block at the given level, so the whole block can be checked
// before the loop reads it. Base size is 58 bits for GPS and 64 for GLONASS, which carries 5 extra
// channel bits and a 25-bit rather than 24-bit pseudorange. Extended L1 adds 16 bits for GPS or 15
// for GLONASS, because its ambiguity is 7 bits. L2 adds 43, plus 8 more when extended. For
// example, 1004 totals 58 + 16 + 51 = 125 bits per satellite, and 1012 totals 64 + 15 + 51 = 130.
constexpr int64_t SatelliteBits(Level level, bool glonass) {
  int64_t bits = glonass ? 6 + 1 + 5 + 25 + 20 + 7 : 6 + 1 + 24 + 20 + 7;
  if (HasExtendedL1(level)) {
    bits += (glonass ? 7 : 8) + 8;
  }
  if (HasL2(level)) {
    bits += 2 + 14 + 20 + 7 + (level == Level::L1L2Extended ? 8 : 0);
  }
  return bits;
}

// Reads the common header, bounds the satellite count, checks that the whole satellite section is
// present, then fills r.satellites in wire order. Each read advances the codec cursor, so the
// field order below must match the wire exactly.
template <Level level, bool glonass>
void DecodeLegacy(CRtcm3Codec& c, Rtcm3Message& record) {
  Rtcm3LegacyObservations& r = record.observations;
  // The header is 12 + 12 + 30 + 1 + 5 + 1 + 3 = 64 bits for GPS, and 61 for GLONASS, whose epoch
  // is 27 bits.
  if (!c.Need(glonass ? 61 : 64)) {
    return;
  }
  r.messageNumber = c.U16(12);         // DF002 message number
  r.stationId = c.U16(12);             // DF003 reference station ID
  // GPS carries a 30-bit time-of-week epoch; GLONASS carries a 27-bit epoch, which is why the
  // header sizes differ by 3 bits.
  r.epochTime = c.U(glonass ? 27 : 30);  // DF034 / DF004 epoch time, ms
  r.synchronous = c.U8(1);             // DF005 synchronous GNSS flag
  r.satelliteCount = c.U8(5);          // DF006 / DF035 number of satellites
  r.smoothingIndicator = c.U8(1);      // DF007 / DF036 divergence-free smoothing
  r.smoothingInterval = c.U8(3);       // DF008 / DF037 smoothing interval
  // The 5-bit count can reach 31. Counts above kRtcm3MaxLegacySatellites are refused before the
  // loop uses them as indices into satellites.
  if (r.satelliteCount > kRtcm3MaxLegacySatellites) {
    c.Refuse(Rtcm3Result::BadValue);
    return;
  }
  // SatelliteBits returns int64_t, so the product is formed in 64 bits. One check then covers
  // every satellite block, and the loop reads without further checks.
  if (!c.Need(r.satelliteCount * SatelliteBits(level, glonass))) {
    return;
  }
  for (int i = 0; i < r.satelliteCount; ++i) {
    Rtcm3LegacySatellite& s = r.satellites[i];
    s.satelliteId = c.U8(6);                                              // DF009 / DF038
    s.l1CodeIndicator = c.U8(1);                                          // DF010 / DF039
    // Only GLONASS blocks carry DF040, which sits between the code indicator and the pseudorange,
    // so skipping it for GPS keeps the later fields aligned.
    if (glonass) {
      c.IntField(s.frequencyChannel, 5, Rtcm3GlonassChannelFromField, false);  // DF040
    }
    // The pseudorange field is 25 bits for GLONASS and 24 for GPS, both in 0.02 m steps. This
    // matches the widths counted in SatelliteBits.
    s.l1Pseudorange = c.Scaled(glonass ? 25 : 24, kPseudorangeResolution);  // DF011 / DF041
    s.l1PhaseMinusPseudorange = c.SignedScaled(20, kPhaseResolution);     // DF012 / DF042
    c.IntField(s.l1LockTime, 7, Rtcm3LockTimeIndicator, false);           // DF013 / DF043
    // The ambiguity width (7 or 8 bits) must agree with the (glonass ? 7 : 8) term in
    // SatelliteBits, or the bit-count check would no longer match the reads.
    if (HasExtendedL1(level)) {
      s.l1Ambiguity = c.U8(glonass ? 7 : 8);                              // DF014 / DF044
      s.l1Cnr = c.Float(8, kCnrResolution);                               // DF015 / DF045
    }
    // The L2 pseudorange is a signed 14-bit difference from L1, and the L2 phase is relative to
    // the L1 pseudorange, so both need the L1 fields read above.
    if (HasL2(level)) {
      s.l2CodeIndicator = c.U8(2);                                        // DF016 / DF046
      s.l2PseudorangeDifference = c.SignedScaled(14, kPseudorangeResolution);  // DF017 / DF047
      s.l2PhaseMinusL1Pseudorange = c.SignedScaled(20, kPhaseResolution);  // DF018 / DF048
      c.IntField(s.l2LockTime, 7, Rtcm3LockTimeIndicator, false);         // DF019 / DF049
      // The L2 CNR exists only at L1L2Extended. Lower levels leave s.l2Cnr untouched.
      if (level == Level::L1L2Extended) {
        s.l2Cnr = c.Float(8, kCnrResolution);                             // DF020 / DF050
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Station messages

constexpr int64_t kArpBits = 12 + 12 + 6 + 4 * 1 + 38 + 1 + 1 + 38 + 2 + 38;

// Reads exactly kArpBits (152) bits and performs no check of its own. Both callers call Need with
// kArpBits, or more, first.
void ReadArp(CRtcm3Codec& c, Rtcm3StationArp& r) {
  r.messageNumber = c.U16(12);                  // DF002
  r.stationId = c.U16(12);                      // DF003
  r.itrfYear = c.U8(6);                         // DF021 ITRF realisation year
  r.gpsIndicator = c.U8(1);                     // DF022
  r.glonassIndicator = c.U8(1);                 // DF023
  r.galileoIndicator = c.U8(1);                 // DF024
  r.referenceStationIndicator = c.U8(1);        // DF141
  r.x = c.SignedScaled(38, kArpResolution);     // DF025 ARP ECEF-X
  r.oscillatorIndicator = c.U8(1);              // DF142 single-receiver oscillator
  // The reserved bit is read and discarded only to advance the cursor, so ECEF-Y starts at its
  // wire position.
  c.U(1);                                       // DF001 reserved
  r.y = c.SignedScaled(38, kArpResolution);     // DF026 ARP ECEF-Y
  r.quarterCycleIndicator = c.U8(2);            // DF364
  r.z = c.SignedScaled(38, kArpResolution);     // DF027 ARP ECEF-Z
}

// The 1007 fields; false when the frame was refused.
bool ReadAntennaDescriptor(CRtcm3Codec& c, Rtcm3AntennaDescriptor& r) {
  // Checks 32 bits: the message number, the station ID and the 8-bit DF029 count that
  // CountedString reads first. The string bytes are checked inside CountedString.
  if (!c.Need(12 + 12 + 8)) {
    return false;
  }
  r.messageNumber = c.U16(12);                                              // DF002
  r.stationId = c.U16(12);                                                  // DF003
  // A false return means the string was refused, so setupId is not read and callers that append
  // further strings stop here.
  if (!c.CountedString(r.descriptorCount, r.descriptor, sizeof r.descriptor)) {  // DF029, DF030
    return false;
  }
  r.setupId = c.U8(8);                                                      // DF031
  return true;
}

// ---------------------------------------------------------------------------
// Network RTK messages

// Header of 1015-1017 (GPS, epoch u23) and 1037-1039 (GLONASS, epoch u20).
bool ReadNetworkHeader(CRtcm3Codec& c, Rtcm3NetworkCorrections& r, uint32_t epochBits) {
  // The header is 76 bits with the 23-bit GPS epoch and 73 with the 20-bit GLONASS epoch. The
  // 4-bit DF067 count caps the satellites at 15.
  if (!c.Need(12 + 8 + 4 + epochBits + 1 + 12 + 12 + 4)) {
    return false;
  }
  r.messageNumber = c.U16(12);                                   // DF002
  r.networkId = c.U8(8);                                         // DF059
  r.subnetworkId = c.U8(4);                                      // DF072
  r.epochTime = c.Float(epochBits, kNetworkEpochResolution);     // DF065 / DF233
  r.multipleMessage = c.U8(1);                                   // DF066
  r.masterStationId = c.U16(12);                                 // DF060
  r.auxiliaryStationId = c.U16(12);                              // DF061
  r.satelliteCount = c.U8(4);                                    // DF067
  return true;
}

// Selects which correction fields follow each satellite's common ID, ambiguity-status and non-sync
// fields.
enum class NetworkKind { Ionospheric, Geometric, Combined };  // 1015, 1016, 1017

template <NetworkKind kind>
void DecodeNetwork(CRtcm3Codec& c, Rtcm3Message& record, uint32_t epochBits) {
  Rtcm3NetworkCorrections& r = record.network;
  if (!ReadNetworkHeader(c, r, epochBits)) {
    return;
  }
  // Each satellite is 28 bits for ionospheric, 36 for geometric (adding 8-bit IOD) and 53 for
  // combined (adding another 17-bit ionospheric field).
  constexpr int64_t kSatelliteBits = 6 + 2 + 3 + 17 + (kind == NetworkKind::Ionospheric ? 0 : 8) +
                                     (kind == NetworkKind::Combined ? 17 : 0);
  // The count is at most 15 and kSatelliteBits is int64_t, so this single check bounds every read
  // in the loop below.
  if (!c.Need(r.satelliteCount * kSatelliteBits)) {
    return;
  }
  for (int i = 0; i < r.satelliteCount; ++i) {
    Rtcm3NetworkSatellite& s = r.satellites[i];
    s.satelliteId = c.U8(6);                                                  // DF068 / DF038
    s.ambiguityStatus = c.U8(2);                                              // DF074
    s.nonSyncCount = c.U8(3);                                                 // DF075
    // Ionospheric-only satellites end after DF069; continue skips the geometric fields, which 1015
    // and 1037 do not carry.
    if (kind == NetworkKind::Ionospheric) {
      s.ionosphericDifference = c.SignedFloat(17, kNetworkCorrectionResolution);  // DF069
      continue;
    }
    s.geometricDifference = c.SignedFloat(17, kNetworkCorrectionResolution);  // DF070
    s.issueOfData = c.U8(8);                                                  // DF071 / DF392
    // In combined messages the ionospheric difference follows the geometric difference and IOD,
    // the opposite order from 1015.
    if (kind == NetworkKind::Combined) {
      s.ionosphericDifference = c.SignedFloat(17, kNetworkCorrectionResolution);  // DF069
    }
  }
}

// Reads 1030 or 1031 network residuals. The epoch width (20 or 17 bits) is the only difference
// between the two messages.
void DecodeResiduals(CRtcm3Codec& c, Rtcm3Message& record, uint32_t epochBits) {
  Rtcm3NetworkResiduals& r = record.residuals;
  if (!c.Need(12 + epochBits + 12 + 7 + 5)) {
    return;
  }
  r.messageNumber = c.U16(12);                  // DF002
  // A resolution of 1.0 stores the raw epoch count unchanged, in seconds.
  r.epochTime = c.Float(epochBits, 1.0);        // DF224 / DF225, s
  r.stationId = c.U16(12);                      // DF003
  r.referenceStationCount = c.U8(7);            // DF223
  r.satelliteCount = c.U8(5);                   // DF006 / DF035
  // Each satellite block is 6 + 8 + 9 + 6 + 10 + 10 = 49 bits; the int64_t literal keeps the
  // product in 64 bits.
  if (!c.Need(r.satelliteCount * int64_t{6 + 8 + 9 + 6 + 10 + 10})) {
    return;
  }
  for (int i = 0; i < r.satelliteCount; ++i) {
    Rtcm3ResidualSatellite& s = r.satellites[i];
    s.satelliteId = c.U8(6);           // DF009 / DF038
    s.s0c = c.Float(8, 0.5);           // DF218, mm
    s.b0c = c.Float(9, 0.01);          // DF219, ppm
    s.s0h = c.Float(6, 0.1);           // DF220, ppm
    s.sIc = c.Float(10, 0.5);          // DF221, mm
    s.sId = c.Float(10, 0.01);         // DF222, ppm
  }
}

// Reads 1034 or 1035 FKP gradients. As with residuals, the epoch width (20 or 17 bits) is the only
// difference.
void DecodeFkp(CRtcm3Codec& c, Rtcm3Message& record, uint32_t epochBits) {
  Rtcm3FkpGradients& r = record.fkp;
  if (!c.Need(12 + 12 + epochBits + 5)) {
    return;
  }
  r.messageNumber = c.U16(12);         // DF002
  r.stationId = c.U16(12);             // DF003
  // Unlike DecodeResiduals, the epoch is kept as an integer through U rather than converted with
  // Float.
  r.epochTime = c.U(epochBits);        // DF240 / DF241, s
  r.satelliteCount = c.U8(5);          // DF006 / DF035
  // Each satellite block is 66 bits: ID, IOD, two 12-bit geometric gradients and two 14-bit
  // ionospheric gradients.
  if (!c.Need(r.satelliteCount * int64_t{6 + 8 + 12 + 12 + 14 + 14})) {
    return;
  }
  for (int i = 0; i < r.satelliteCount; ++i) {
    Rtcm3FkpSatellite& s = r.satellites[i];
    s.satelliteId = c.U8(6);                    // DF009 / DF038
    s.issueOfData = c.U8(8);                    // DF071 / DF392
    s.northGeometric = c.SignedFloat(12, 0.01);   // DF242, ppm
    s.eastGeometric = c.SignedFloat(12, 0.01);    // DF243, ppm
    s.northIonospheric = c.SignedFloat(14, 0.01);  // DF244, ppm
    s.eastIonospheric = c.SignedFloat(14, 0.01);   // DF245, ppm
  }
}

}  // namespace

// ---------------------------------------------------------------------------

void Decode1001(CRtcm3Codec& c, Rtcm3Message& r) { DecodeLegacy<Level::L1, false>(c, r); }
// 1001 to 1004 are the GPS levels and 1009 to 1012 are the same levels for GLONASS, selected by
// the second template argument.
void Decode1002(CRtcm3Codec& c, Rtcm3Message& r) { DecodeLegacy<Level::L1Extended, false>(c, r); }
void Decode1003(CRtcm3Codec& c, Rtcm3Message& r) { DecodeLegacy<Level::L1L2, false>(c, r); }
void Decode1004(CRtcm3Codec& c, Rtcm3Message& r) { DecodeLegacy<Level::L1L2Extended, false>(c, r); }
void Decode1009(CRtcm3Codec& c, Rtcm3Message& r) { DecodeLegacy<Level::L1, true>(c, r); }
void Decode1010(CRtcm3Codec& c, Rtcm3Message& r) { DecodeLegacy<Level::L1Extended, true>(c, r); }
void Decode1011(CRtcm3Codec& c, Rtcm3Message& r) { DecodeLegacy<Level::L1L2, true>(c, r); }
void Decode1012(CRtcm3Codec& c, Rtcm3Message& r) { DecodeLegacy<Level::L1L2Extended, true>(c, r); }

// 1005 is the ARP field list alone; nothing is read unless all 152 bits are present.
void Decode1005(CRtcm3Codec& c, Rtcm3Message& record) {
  if (c.Need(kArpBits)) {
    ReadArp(c, record.arp);
  }
}

// 1006 is 1005 followed by the 16-bit antenna height. One check covers 168 bits, so ReadArp and
// the height read need no separate guard.
void Decode1006(CRtcm3Codec& c, Rtcm3Message& record) {
  if (!c.Need(kArpBits + 16)) {
    return;
  }
  ReadArp(c, record.arp);
  record.arp.antennaHeight = c.Scaled(16, kArpResolution);  // DF028
}

// 1007 is the descriptor alone, so the success flag is not needed.
void Decode1007(CRtcm3Codec& c, Rtcm3Message& record) { ReadAntennaDescriptor(c, record.antenna); }

// 1008 appends the serial number. It is read only when the descriptor was accepted, so a refused
// frame gets no further reads.
void Decode1008(CRtcm3Codec& c, Rtcm3Message& record) {
  Rtcm3AntennaDescriptor& r = record.antenna;
  if (ReadAntennaDescriptor(c, r)) {
    c.CountedString(r.serialCount, r.serial, sizeof r.serial);  // DF032, DF033
  }
}

// The && chain reads the strings in wire order and stops at the first refusal. Each later field
// sits after a variable-length string, so it could not be located anyway.
void Decode1033(CRtcm3Codec& c, Rtcm3Message& record) {
  Rtcm3AntennaDescriptor& r = record.antenna;
  if (ReadAntennaDescriptor(c, r) &&                                              //
      c.CountedString(r.serialCount, r.serial, sizeof r.serial) &&                // DF032, DF033
      c.CountedString(r.receiverTypeCount, r.receiverType, sizeof r.receiverType) &&  // DF227, DF228
      c.CountedString(r.firmwareCount, r.firmware, sizeof r.firmware)) {           // DF229, DF230
    c.CountedString(r.receiverSerialCount, r.receiverSerial, sizeof r.receiverSerial);  // DF231, DF232
  }
}

void Decode1032(CRtcm3Codec& c, Rtcm3Message& record) {
  Rtcm3PhysicalStation& r = record.physicalStation;
  // Checks 156 bits: three 12-bit IDs, the 6-bit year and three 38-bit ECEF coordinates.
  if (!c.Need(12 + 12 + 12 + 6 + 3 * 38)) {
    return;
  }
  r.messageNumber = c.U16(12);                // DF002
  r.nonPhysicalStationId = c.U16(12);         // DF003
  r.physicalStationId = c.U16(12);            // DF226
  r.itrfEpochYear = c.U8(6);                  // DF021
  r.x = c.SignedScaled(38, kArpResolution);   // DF142
  r.y = c.SignedScaled(38, kArpResolution);   // DF143
  r.z = c.SignedScaled(38, kArpResolution);   // DF144
}

// The fixed part is 70 bits, followed by announcementCount blocks of 29 bits each.
void Decode1013(CRtcm3Codec& c, Rtcm3Message& record) {
  Rtcm3SystemParameters& r = record.systemParameters;
  if (!c.Need(12 + 12 + 16 + 17 + 5 + 8)) {
    return;
  }
  r.messageNumber = c.U16(12);        // DF002
  r.stationId = c.U16(12);            // DF003
  r.modifiedJulianDay = c.U16(16);    // DF051
  r.secondsOfDay = c.U(17);           // DF052
  r.announcementCount = c.U8(5);      // DF053
  r.leapSeconds = c.U8(8);            // DF054
  // The 5-bit count allows up to 31 announcements of 29 bits. int64_t keeps the product in 64
  // bits.
  if (!c.Need(r.announcementCount * int64_t{12 + 1 + 16})) {
    return;
  }
  for (int i = 0; i < r.announcementCount; ++i) {
    Rtcm3Announcement& a = r.announcements[i];
    a.messageId = c.U16(12);                        // DF055
    a.synchronous = c.U8(1);                        // DF056
    // The interval is carried in 0.1 s steps, so a raw 50 becomes 5.0 s.
    a.interval = c.Float(16, kIntervalResolution);  // DF057
  }
}

void Decode1014(CRtcm3Codec& c, Rtcm3Message& record) {
  Rtcm3AuxiliaryStation& r = record.auxiliaryStation;
  // Checks all 117 bits of the fixed-size 1014 message at once.
  if (!c.Need(12 + 8 + 4 + 5 + 12 + 12 + 20 + 21 + 23)) {
    return;
  }
  r.messageNumber = c.U16(12);                                  // DF002
  r.networkId = c.U8(8);                                        // DF059
  r.subnetworkId = c.U8(4);                                     // DF072
  r.auxiliaryCount = c.U8(5);                                   // DF058
  r.masterStationId = c.U16(12);                                // DF060
  r.auxiliaryStationId = c.U16(12);                             // DF061
  r.deltaLatitude = c.SignedScaled(20, kNetworkAngleResolution);   // DF062
  r.deltaLongitude = c.SignedScaled(21, kNetworkAngleResolution);  // DF063
  r.deltaHeight = c.SignedScaled(23, kMillimetre);                 // DF064
}

// GPS network messages use a 23-bit epoch and their GLONASS counterparts (1037 to 1039) use 20
// bits, as the next three lines show.
void Decode1015(CRtcm3Codec& c, Rtcm3Message& r) { DecodeNetwork<NetworkKind::Ionospheric>(c, r, 23); }
void Decode1016(CRtcm3Codec& c, Rtcm3Message& r) { DecodeNetwork<NetworkKind::Geometric>(c, r, 23); }
void Decode1017(CRtcm3Codec& c, Rtcm3Message& r) { DecodeNetwork<NetworkKind::Combined>(c, r, 23); }
void Decode1037(CRtcm3Codec& c, Rtcm3Message& r) { DecodeNetwork<NetworkKind::Ionospheric>(c, r, 20); }
void Decode1038(CRtcm3Codec& c, Rtcm3Message& r) { DecodeNetwork<NetworkKind::Geometric>(c, r, 20); }
void Decode1039(CRtcm3Codec& c, Rtcm3Message& r) { DecodeNetwork<NetworkKind::Combined>(c, r, 20); }

// 1030 and 1034 pass a 20-bit epoch, while 1031 and 1035 pass 17 bits.
void Decode1030(CRtcm3Codec& c, Rtcm3Message& r) { DecodeResiduals(c, r, 20); }
void Decode1031(CRtcm3Codec& c, Rtcm3Message& r) { DecodeResiduals(c, r, 17); }
void Decode1034(CRtcm3Codec& c, Rtcm3Message& r) { DecodeFkp(c, r, 20); }
void Decode1035(CRtcm3Codec& c, Rtcm3Message& r) { DecodeFkp(c, r, 17); }

// Reads a 28-bit header and a 4-bit count of 33-bit entries, storing raw integers with no scaling.
void Decode1036(CRtcm3Codec& c, Rtcm3Message& record) {
  Rtcm3Message1036& r = record.message1036;
  if (!c.Need(12 + 12 + 4)) {
    return;
  }
  r.messageNumber = c.U16(12);
  r.identifier = c.U16(12);
  r.entryCount = c.U8(4);
  // The count is at most 15, so the check covers at most 495 bits.
  if (!c.Need(r.entryCount * int64_t{6 + 3 + 24})) {
    return;
  }
  for (int i = 0; i < r.entryCount; ++i) {
    r.entries[i].field1 = c.U8(6);
    r.entries[i].field2 = c.U8(3);
    r.entries[i].field3 = c.U(24);
  }
}

}  // namespace rtcm3
