// The decoded RTCM 3 message record.
//
// `Rtcm3Message` is one fixed block of 3344 bytes that holds the fields of
// whichever message was decoded. Every record type begins with the u16
// message number, so `messageNumber` can be read through any member. The
// codec clears the whole block before decoding: a field a message does not
// carry reads 0 and every text is NUL-terminated.
//
// Conventions: scaled values are stored as raw x resolution in the unit named
// beside the field (f32 fields are narrowed after scaling); lock times are in
// seconds; satellite IDs and signal IDs are as on the wire.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Legacy RTK observations 1001-1004 (GPS) and 1009-1012 (GLONASS)

inline constexpr int kRtcm3MaxLegacySatellites = 30;

struct Rtcm3LegacySatellite {
  uint8_t satelliteId;        // DF009 / DF038
  uint8_t l1CodeIndicator;    // DF010 / DF039
  int8_t frequencyChannel;    // DF040 - 7 (GLONASS only)
  uint8_t l1Ambiguity;        // DF014 / DF044: integer L1 pseudorange modulus ambiguity
  uint8_t l2CodeIndicator;    // DF016 / DF046
  uint16_t l1LockTime;        // s, from DF013 / DF043
  uint16_t l2LockTime;        // s, from DF019 / DF049
  float l1Cnr;                // dB-Hz, DF015 / DF045
  float l2Cnr;                // dB-Hz, DF020 / DF050
  double l1Pseudorange;       // m, DF011 / DF041 (modulo one light-millisecond)
  double l1PhaseMinusPseudorange;    // m, DF012 / DF042
  double l2PseudorangeDifference;    // m, DF017 / DF047: L2 - L1 pseudorange
  double l2PhaseMinusL1Pseudorange;  // m, DF018 / DF048
};

struct Rtcm3LegacyObservations {
  uint16_t messageNumber;
  uint16_t stationId;        // DF003
  uint32_t epochTime;        // ms: GPS time of week (DF004) or GLONASS epoch time (DF034)
  uint8_t synchronous;       // DF005
  uint8_t satelliteCount;    // DF006 / DF035
  uint8_t smoothingIndicator;  // DF007 / DF036 divergence-free smoothing
  uint8_t smoothingInterval;   // DF008 / DF037
  Rtcm3LegacySatellite satellites[kRtcm3MaxLegacySatellites];
};

// ---------------------------------------------------------------------------
// Station messages 1005, 1006, 1007, 1008, 1032, 1033

struct Rtcm3StationArp {  // 1005, 1006
  uint16_t messageNumber;
  uint16_t stationId;          // DF003
  uint8_t itrfYear;            // DF021
  uint8_t gpsIndicator;        // DF022
  uint8_t glonassIndicator;    // DF023
  uint8_t galileoIndicator;    // DF024
  uint8_t referenceStationIndicator;  // DF141
  uint8_t oscillatorIndicator;        // DF142 single-receiver oscillator
  uint8_t quarterCycleIndicator;      // DF364
  double x;                    // m, DF025 ARP ECEF-X
  double y;                    // m, DF026
  double z;                    // m, DF027
  double antennaHeight;        // m, DF028 (1006 only)
};

// A text read with an 8-bit count: room for 255 characters and the NUL.
inline constexpr size_t kRtcm3TextCapacity = 256;

struct Rtcm3AntennaDescriptor {  // 1007, 1008, 1033
  uint16_t messageNumber;
  uint16_t stationId;                        // DF003
  uint8_t descriptorCount;                   // DF029
  uint8_t setupId;                           // DF031
  uint8_t serialCount;                       // DF032
  uint8_t receiverTypeCount;                 // DF227
  uint8_t firmwareCount;                     // DF229
  uint8_t receiverSerialCount;               // DF231
  char descriptor[kRtcm3TextCapacity];      // DF030
  char serial[kRtcm3TextCapacity];          // DF033
  char receiverType[kRtcm3TextCapacity];    // DF228
  char firmware[kRtcm3TextCapacity];        // DF230
  char receiverSerial[kRtcm3TextCapacity];  // DF232
};

struct Rtcm3PhysicalStation {  // 1032
  uint16_t messageNumber;
  uint16_t nonPhysicalStationId;  // DF003
  uint16_t physicalStationId;     // DF226
  uint8_t itrfEpochYear;          // DF021
  double x;                       // m, DF142
  double y;                       // m
  double z;                       // m
};

// ---------------------------------------------------------------------------
// System parameters 1013

inline constexpr int kRtcm3MaxAnnouncements = 31;

struct Rtcm3Announcement {
  uint16_t messageId;      // DF055
  uint8_t synchronous;     // DF056
  float interval;          // s, DF057
};

struct Rtcm3SystemParameters {
  uint16_t messageNumber;
  uint16_t stationId;           // DF003
  uint16_t modifiedJulianDay;   // DF051
  uint32_t secondsOfDay;        // DF052
  uint8_t announcementCount;    // DF053
  uint8_t leapSeconds;          // DF054
  Rtcm3Announcement announcements[kRtcm3MaxAnnouncements];
};

// ---------------------------------------------------------------------------
// Network RTK messages

struct Rtcm3AuxiliaryStation {  // 1014
  uint16_t messageNumber;
  uint8_t networkId;            // DF059
  uint8_t subnetworkId;         // DF072
  uint8_t auxiliaryCount;       // DF058
  uint16_t masterStationId;     // DF060
  uint16_t auxiliaryStationId;  // DF061
  double deltaLatitude;         // deg, DF062
  double deltaLongitude;        // deg, DF063
  double deltaHeight;           // m, DF064
};

inline constexpr int kRtcm3MaxNetworkSatellites = 15;

struct Rtcm3NetworkSatellite {
  uint8_t satelliteId;          // DF068 / DF038
  uint8_t ambiguityStatus;      // DF074
  uint8_t nonSyncCount;         // DF075
  uint8_t issueOfData;          // DF071 IODE (GPS) / DF392 IOD (GLONASS)
  float ionosphericDifference;  // m, DF069
  float geometricDifference;    // m, DF070
};

struct Rtcm3NetworkCorrections {  // 1015-1017, 1037-1039
  uint16_t messageNumber;
  uint8_t networkId;            // DF059
  uint8_t subnetworkId;         // DF072
  float epochTime;              // s, DF065 (GPS) / DF233 (GLONASS)
  uint8_t multipleMessage;      // DF066
  uint8_t satelliteCount;       // DF067
  uint16_t masterStationId;     // DF060
  uint16_t auxiliaryStationId;  // DF061
  Rtcm3NetworkSatellite satellites[kRtcm3MaxNetworkSatellites];
};

inline constexpr int kRtcm3MaxResidualSatellites = 31;

struct Rtcm3ResidualSatellite {
  uint8_t satelliteId;  // DF009 / DF038
  float s0c;            // mm, DF218
  float b0c;            // ppm, DF219
  float s0h;            // ppm, DF220
  float sIc;            // mm, DF221
  float sId;            // ppm, DF222
};

struct Rtcm3NetworkResiduals {  // 1030, 1031
  uint16_t messageNumber;
  uint16_t stationId;              // DF003
  float epochTime;                 // s, DF224 / DF225
  uint8_t referenceStationCount;   // DF223
  uint8_t satelliteCount;          // DF006 / DF035
  Rtcm3ResidualSatellite satellites[kRtcm3MaxResidualSatellites];
};

struct Rtcm3FkpSatellite {
  uint8_t satelliteId;      // DF009 / DF038
  uint8_t issueOfData;      // DF071 / DF392
  float northGeometric;     // ppm, DF242
  float eastGeometric;      // ppm, DF243
  float northIonospheric;   // ppm, DF244
  float eastIonospheric;    // ppm, DF245
};

struct Rtcm3FkpGradients {  // 1034, 1035
  uint16_t messageNumber;
  uint16_t stationId;      // DF003
  uint32_t epochTime;      // s, DF240 / DF241
  uint8_t satelliteCount;  // DF006 / DF035
  Rtcm3FkpSatellite satellites[kRtcm3MaxResidualSatellites];
};

inline constexpr int kRtcm3Max1036Entries = 15;

struct Rtcm3Message1036Entry {
  uint8_t field1;   // u6
  uint8_t field2;   // u3
  uint32_t field3;  // u24
};

struct Rtcm3Message1036 {
  uint16_t messageNumber;
  uint16_t identifier;  // u12
  uint8_t entryCount;   // u4
  Rtcm3Message1036Entry entries[kRtcm3Max1036Entries];
};

// ---------------------------------------------------------------------------
// Multiple signal messages (MSM)

inline constexpr int kRtcm3MsmMaxSatellites = 40;
inline constexpr int kRtcm3MsmMaxCells = 64;
inline constexpr uint8_t kRtcm3MsmInvalid = 16;  // value of an invalid flag

struct Rtcm3MsmSatellite {
  uint32_t roughRange;         // 1/1024 ms: DF397 x 1024 + DF398
  int32_t roughPhaseRangeRate;  // m/s, DF399
  uint8_t satelliteId;         // 1-64, the satellite mask position
  uint8_t extendedInfo;        // DF419
};

struct Rtcm3MsmCell {
  double finePhaseRange;       // ms, DF401 / DF406
  double finePseudorange;      // ms, DF400 / DF405
  double finePhaseRangeRate;   // m/s, DF404
  float cnr;                   // dB-Hz, DF403 / DF408
  uint16_t lockTimeIndicator;  // DF402 / DF407, as read
  uint8_t signalId;            // 1-32, the signal mask position
  uint8_t satelliteIndex;      // index of its entry in `satellites`
  uint8_t phaseRangeInvalid;   // kRtcm3MsmInvalid or 0
  uint8_t pseudorangeInvalid;
  uint8_t phaseRangeRateInvalid;
  uint8_t halfCycleAmbiguity;  // DF420 (MSM2 to MSM7)
};

struct Rtcm3Msm {  // 1071-1077, 1081-1087, 1091-1097
  uint16_t messageNumber;
  uint16_t stationId;        // DF003
  uint32_t epochTime;        // ms: time of week, or GLONASS time of day
  uint8_t content;           // content bits of `Rtcm3MsmContent`
  uint32_t satelliteMask[2];  // bit i of word w: satellite 32w + i + 1
  uint32_t signalMask;         // bit i: signal i + 1
  uint32_t cellMask[2];       // bit k of word w: cell 32w + k, in wire order
  uint16_t reserved;         // the 7-bit field after IODS, through `Rtcm3LockTimeIndicator`
  uint8_t multipleMessage;   // DF393
  uint8_t smoothingIndicator;  // DF417
  uint8_t smoothingInterval;   // DF418
  uint8_t externalClock;       // DF412
  uint8_t clockSteering;       // DF411
  uint8_t iods;                // DF409
  uint8_t satelliteCount;
  uint8_t signalCount;
  uint8_t cellCount;
  Rtcm3MsmSatellite satellites[kRtcm3MsmMaxSatellites];
  Rtcm3MsmCell cells[kRtcm3MsmMaxCells];
};

// ---------------------------------------------------------------------------
// Ephemerides 1019, 1020, 1045

struct Rtcm3GpsEphemeris {  // 1019
  uint16_t messageNumber;
  uint8_t satelliteId;   // DF009
  uint8_t ura;           // DF077
  uint16_t week;         // full GPS week, from the 10-bit DF076
  uint8_t codeOnL2;      // DF078
  uint8_t iode;          // DF071
  uint16_t iodc;         // DF085
  uint8_t health;        // DF102
  uint8_t l2PDataFlag;   // DF103
  uint8_t fitInterval;   // DF137
  uint32_t toc;          // s, DF081
  uint32_t toe;          // s, DF093
  float idot;            // semicircles/s, DF079
  float af2;             // s/s^2, DF082
  float af1;             // s/s, DF083
  float af0;             // s, DF084
  float crs;             // m, DF086
  float deltaN;          // semicircles/s, DF087
  float cuc;             // rad, DF089
  float cus;             // rad, DF091
  float cic;             // rad, DF094
  float cis;             // rad, DF096
  float crc;             // m, DF098
  float tgd;             // s, DF101
  double m0;             // semicircles, DF088
  double e;              // DF090
  double sqrtA;          // m^1/2, DF092
  double omega0;         // semicircles, DF095
  double i0;             // semicircles, DF097
  double omega;          // semicircles, DF099
  double omegaDot;       // semicircles/s, DF100
};

struct Rtcm3GlonassEphemeris {  // 1020
  uint16_t messageNumber;
  uint8_t satelliteId;                // DF038
  int8_t frequencyChannel;            // DF040 - 7
  uint8_t almanacHealth;              // DF104
  uint8_t almanacHealthAvailability;  // DF105
  uint8_t p1;                         // DF106
  uint8_t tkHours;                    // DF107
  uint8_t tkMinutes;
  uint8_t tkThirtySeconds;
  uint8_t bnMsb;                      // DF108
  uint8_t p2;                         // DF109
  uint32_t tkSecondsOfDay;            // s, from the three tk fields
  uint32_t tb;                        // s, DF110
  double velocity[3];                // km/s, DF111 DF114 DF117
  double position[3];                // km, DF112 DF115 DF118
  double acceleration[3];            // km/s^2, DF113 DF116 DF119
  uint8_t p3;                         // DF120
  uint8_t p;                          // DF122
  uint8_t lnThirdString;              // DF123
  uint8_t en;                         // DF126
  uint8_t p4;                         // DF127
  uint8_t ft;                         // DF128
  uint8_t m;                          // DF130
  uint8_t additionalData;             // DF131
  uint16_t nt;                        // DF129
  uint16_t na;                        // DF132
  uint8_t n4;                         // DF134
  uint8_t lnFifthString;              // DF136
  double gammaN;                      // DF121 relative frequency deviation
  double tauN;                        // s, DF124
  double deltaTauN;                   // s, DF125
  double tauC;                        // s, DF133
  double tauGps;                      // s, DF135
};

struct Rtcm3GalileoEphemeris {  // 1045
  uint16_t messageNumber;
  uint8_t satelliteId;       // DF252
  uint8_t sisa;              // DF286
  uint16_t week;             // DF289
  uint16_t iodNav;           // DF290
  uint8_t health;            // DF314 signal health status
  uint8_t dataValidity;      // DF315
  uint32_t toc;              // s, DF293
  uint32_t toe;              // s, DF304
  float idot;                // semicircles/s, DF292
  float af2;                 // s/s^2, DF294
  float af1;                 // s/s, DF295
  float crs;                 // m, DF297
  float deltaN;              // semicircles/s, DF298
  float cuc;                 // rad, DF300
  float cus;                 // rad, DF302
  float cic;                 // rad, DF305
  float cis;                 // rad, DF307
  float crc;                 // m, DF309
  float bgdE5aE1;            // s, DF312
  float bgdE5bE1;            // s, DF313 (not carried by 1045: stays 0)
  double af0;                // s, DF296 (31 bits: kept in double precision)
  double m0;                 // semicircles, DF299
  double e;                  // DF301
  double sqrtA;              // m^1/2, DF303
  double omega0;             // semicircles, DF306
  double i0;                 // semicircles, DF308
  double omega;              // semicircles, DF310
  double omegaDot;           // semicircles/s, DF311
};

// ---------------------------------------------------------------------------
// Transformation messages 1021-1027

// A text read with a 5-bit count: room for 31 characters and the NUL.
inline constexpr size_t kRtcm3ShortTextCapacity = 32;

struct Rtcm3Helmert {  // 1021, 1022
  uint16_t messageNumber;
  uint8_t sourceNameCount;            // DF143
  uint8_t targetNameCount;            // DF145
  char sourceName[kRtcm3ShortTextCapacity];  // DF144
  char targetName[kRtcm3ShortTextCapacity];  // DF146
  uint8_t systemId;                   // DF147
  uint16_t utilisedTransformation;    // DF148
  uint8_t plateNumber;                // DF149
  uint8_t computationIndicator;       // DF150
  uint8_t heightIndicator;            // DF151
  uint8_t horizontalQuality;          // DF214
  uint8_t verticalQuality;            // DF215
  int32_t latitudeOrigin;             // arcsec, DF152
  int32_t longitudeOrigin;            // arcsec, DF153
  uint32_t nsExtension;               // arcsec, DF154
  uint32_t ewExtension;               // arcsec, DF155
  double dx, dy, dz;          // m, DF156-DF158
  double r1, r2, r3;          // arcsec, DF159-DF161
  double scale;                       // ppm, DF162
  double xp, yp, zp;          // m, DF163-DF165 (1022 only)
  double sourceSemiMajor;             // m, DF166 (6 370 000 m added when not 0)
  double sourceSemiMinor;             // m, DF167 (6 350 000 m added when not 0)
  double targetSemiMajor;             // m, DF168
  double targetSemiMinor;             // m, DF169
};

inline constexpr int kRtcm3ResidualPoints = 16;

struct Rtcm3GridResidual {
  float first;   // latitude (arcsec) or northing (m)
  float second;  // longitude (arcsec) or easting (m)
  float height;  // m
};

struct Rtcm3GridClosing {
  uint8_t horizontalInterpolation;  // DF212 / DF183
  uint8_t verticalInterpolation;    // DF213 / DF184
  uint8_t horizontalGridQuality;    // DF216 / DF186
  uint8_t verticalGridQuality;      // DF217 / DF187
  uint16_t modifiedJulianDay;       // DF051
};

struct Rtcm3EllipsoidalResiduals {  // 1023
  uint16_t messageNumber;
  uint8_t systemId;          // DF147
  uint8_t horizontalShift;   // DF190
  uint8_t verticalShift;     // DF191
  float latitudeOrigin;      // arcsec, DF192
  float longitudeOrigin;     // arcsec, DF193
  float nsExtension;         // arcsec, DF194
  float ewExtension;         // arcsec, DF195
  float meanLatitudeOffset;  // arcsec, DF196
  float meanLongitudeOffset; // arcsec, DF197
  float meanHeightOffset;    // m, DF198
  Rtcm3GridResidual residuals[kRtcm3ResidualPoints];  // DF199-DF201
  Rtcm3GridClosing closing;
};

struct Rtcm3PlaneResiduals {  // 1024
  uint16_t messageNumber;
  uint8_t systemId;          // DF147
  uint8_t horizontalShift;   // DF190
  uint8_t verticalShift;     // DF191
  double northingOrigin;     // m, DF171
  double eastingOrigin;      // m, DF172
  double nsExtension;        // m, DF173
  double ewExtension;        // m, DF174
  float meanNorthOffset;     // m, DF175
  float meanEastOffset;      // m, DF176
  float meanHeightOffset;    // m, DF177
  Rtcm3GridResidual residuals[kRtcm3ResidualPoints];  // DF178-DF180
  Rtcm3GridClosing closing;
};

struct Rtcm3Projection {  // 1025, 1026, 1027
  uint16_t messageNumber;
  uint8_t systemId;            // DF147
  uint8_t projectionType;      // DF170
  uint8_t rectificationFlag;   // 1027
  double latitudeOrigin;       // deg: natural origin (1025), false origin (1026), projection centre (1027)
  double longitudeOrigin;      // deg
  double latitudeParallel1;    // deg, 1026
  double latitudeParallel2;    // deg, 1026
  double azimuthInitialLine;   // deg, 1027
  double azimuthGridDifference;  // deg, 1027
  double scaleFactor;          // ppm: at natural origin (1025), on initial line (1027)
  double easting;              // m: false easting (1025), of false origin (1026), at centre (1027)
  double northing;             // m
};

// ---------------------------------------------------------------------------
// Unicode text 1029

struct Rtcm3Text {
  uint16_t messageNumber;
  uint16_t stationId;          // DF003
  uint16_t modifiedJulianDay;  // DF051
  uint32_t secondsOfDay;       // DF052
  uint8_t characterCount;      // DF138
  uint8_t byteCount;           // DF139
  char text[kRtcm3TextCapacity];  // DF140, UTF-8
};

// ---------------------------------------------------------------------------
// Messages 1047 to 1056, stored as read: the integer fields after the message
// number in `values`, the texts and counted byte blocks in `texts`, the
// 8-byte block in `block`, and the bytes up to the end of the payload in `rest`.

inline constexpr int kRtcm3GenericValues = 6;
inline constexpr int kRtcm3GenericTexts = 5;
inline constexpr size_t kRtcm3MaxPayload = 1023;

struct Rtcm3GenericMessage {
  uint16_t messageNumber;
  uint8_t valueCount;
  uint8_t textCount;
  uint32_t values[kRtcm3GenericValues];
  uint8_t textLengths[kRtcm3GenericTexts];
  char texts[kRtcm3GenericTexts][kRtcm3TextCapacity];
  uint8_t block[8];
  uint16_t restLength;
  uint8_t rest[kRtcm3MaxPayload];
};

// ---------------------------------------------------------------------------
// State-space corrections 1057-1068

inline constexpr int kRtcm3SsrMaxSatellites = 31;
inline constexpr int kRtcm3SsrMaxBiases = 12;

struct Rtcm3SsrHeader {
  uint16_t messageNumber;
  uint8_t updateInterval;    // DF391
  uint8_t multipleMessage;   // DF388
  uint32_t epochTime;        // s: GPS time of week (DF385) or GLONASS time of day (DF386)
  uint8_t referenceDatum;    // DF375 (orbit and combined messages)
  uint8_t iodSsr;            // DF413
  uint16_t providerId;       // DF414
  uint8_t solutionId;        // DF415
  uint8_t satelliteCount;    // DF387
};

struct Rtcm3SsrSatellite {  // orbit, clock, combined, URA, high-rate clock
  uint8_t satelliteId;     // DF068 / DF384
  uint8_t issueOfData;     // DF071 IODE / DF392 IOD
  uint8_t ura;             // DF389
  double deltaRadial;      // m, DF365
  double deltaAlongTrack;  // m, DF366
  double deltaCrossTrack;  // m, DF367
  double dotDeltaRadial;   // m/s, DF368
  double dotDeltaAlongTrack;  // m/s, DF369
  double dotDeltaCrossTrack;  // m/s, DF370
  double c0;               // m, DF376
  double c1;               // m/s, DF377
  double c2;               // m/s^2, DF378
  double highRateClock;    // m, DF390
};

struct Rtcm3SsrBias {
  uint8_t signal;  // DF380 signal and tracking mode indicator
  float bias;      // m, DF383
};

struct Rtcm3SsrBiasSatellite {  // code bias
  uint8_t satelliteId;  // DF068 / DF384
  uint8_t biasCount;    // DF379
  Rtcm3SsrBias biases[kRtcm3SsrMaxBiases];
};

struct Rtcm3Ssr {
  Rtcm3SsrHeader header;
  union {
    Rtcm3SsrSatellite satellites[kRtcm3SsrMaxSatellites];
    Rtcm3SsrBiasSatellite biasSatellites[kRtcm3SsrMaxSatellites];
  };
};

// ---------------------------------------------------------------------------
// The record

inline constexpr size_t kRtcm3MessageSize = 3344;

union Rtcm3Message {
  uint16_t messageNumber;
  Rtcm3LegacyObservations observations;
  Rtcm3StationArp arp;
  Rtcm3AntennaDescriptor antenna;
  Rtcm3PhysicalStation physicalStation;
  Rtcm3SystemParameters systemParameters;
  Rtcm3AuxiliaryStation auxiliaryStation;
  Rtcm3NetworkCorrections network;
  Rtcm3NetworkResiduals residuals;
  Rtcm3FkpGradients fkp;
  Rtcm3Message1036 message1036;
  Rtcm3Msm msm;
  Rtcm3GpsEphemeris gpsEphemeris;
  Rtcm3GlonassEphemeris glonassEphemeris;
  Rtcm3GalileoEphemeris galileoEphemeris;
  Rtcm3Helmert helmert;
  Rtcm3EllipsoidalResiduals ellipsoidalResiduals;
  Rtcm3PlaneResiduals planeResiduals;
  Rtcm3Projection projection;
  Rtcm3Text text;
  Rtcm3GenericMessage generic;
  Rtcm3Ssr ssr;
  uint8_t bytes[kRtcm3MessageSize] = {};
};

static_assert(sizeof(Rtcm3Message) == kRtcm3MessageSize, "the decoded record is one 3344-byte block");
