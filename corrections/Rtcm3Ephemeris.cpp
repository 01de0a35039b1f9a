// Field lists of the GPS, GLONASS and Galileo ephemerides.
#include "corrections/Rtcm3Decoders.h"

namespace rtcm3 {
namespace {

constexpr uint32_t kGpsTimeScale = 16;        // s per unit of toc and toe (DF081, DF093)
constexpr uint32_t kGalileoTimeScale = 60;    // s per unit of toc and toe (DF293, DF304)
constexpr uint32_t kGlonassTbScale = 900;     // s per unit of tb (DF110)

}  // namespace

void ReadGpsEphemeris(CRtcm3Codec& c, Rtcm3GpsEphemeris& r) {
  r.messageNumber = c.U16(12);                           // DF002
  r.satelliteId = c.U8(6);                               // DF009
  c.IntField(r.week, 10, Rtcm3WeekFromTenBits, false);   // DF076 week, 10 bits
  r.ura = c.U8(4);                                       // DF077
  r.codeOnL2 = c.U8(2);                                  // DF078
  r.idot = c.SignedFloat(14, 0x1p-43);                   // DF079
  r.iode = c.U8(8);                                      // DF071
  r.toc = c.U(16) * kGpsTimeScale;                       // DF081
  r.af2 = c.SignedFloat(8, 0x1p-55);                     // DF082
  r.af1 = c.SignedFloat(16, 0x1p-43);                    // DF083
  r.af0 = c.SignedFloat(22, 0x1p-31);                    // DF084
  r.iodc = c.U16(10);                                    // DF085
  r.crs = c.SignedFloat(16, 0x1p-5);                     // DF086
  r.deltaN = c.SignedFloat(16, 0x1p-43);                 // DF087
  r.m0 = c.SignedScaled(32, 0x1p-31);                    // DF088
  r.cuc = c.SignedFloat(16, 0x1p-29);                    // DF089
  r.e = c.Scaled(32, 0x1p-33);                           // DF090
  r.cus = c.SignedFloat(16, 0x1p-29);                    // DF091
  r.sqrtA = c.Scaled(32, 0x1p-19);                       // DF092
  r.toe = c.U(16) * kGpsTimeScale;                       // DF093
  r.cic = c.SignedFloat(16, 0x1p-29);                    // DF094
  r.omega0 = c.SignedScaled(32, 0x1p-31);                // DF095
  r.cis = c.SignedFloat(16, 0x1p-29);                    // DF096
  r.i0 = c.SignedScaled(32, 0x1p-31);                    // DF097
  r.crc = c.SignedFloat(16, 0x1p-5);                     // DF098
  r.omega = c.SignedScaled(32, 0x1p-31);                 // DF099
  r.omegaDot = c.SignedScaled(24, 0x1p-43);              // DF100
  r.tgd = c.SignedFloat(8, 0x1p-31);                     // DF101
  r.health = c.U8(6);                                    // DF102
  r.l2PDataFlag = c.U8(1);                               // DF103
  r.fitInterval = c.U8(1);                               // DF137
}

void ReadGlonassEphemeris(CRtcm3Codec& c, Rtcm3GlonassEphemeris& r) {
  r.messageNumber = c.U16(12);                                       // DF002
  r.satelliteId = c.U8(6);                                           // DF038
  c.IntField(r.frequencyChannel, 5, Rtcm3GlonassChannelFromField, false);  // DF040
  r.almanacHealth = c.U8(1);                                         // DF104
  r.almanacHealthAvailability = c.U8(1);                             // DF105
  r.p1 = c.U8(2);                                                    // DF106
  r.tkHours = c.U8(5);                                               // DF107 tk: hours
  r.tkMinutes = c.U8(6);                                             //          minutes
  r.tkThirtySeconds = c.U8(1);                                       //          30-second bit
  r.bnMsb = c.U8(1);                                                 // DF108
  r.p2 = c.U8(1);                                                    // DF109
  r.tb = c.U(7) * kGlonassTbScale;                                   // DF110
  for (int axis = 0; axis < 3; ++axis) {
    r.velocity[axis] = c.SignMagnitude(24, 0x1p-20);                 // DF111 / DF114 / DF117, km/s
    r.position[axis] = c.SignMagnitude(27, 0x1p-11);                 // DF112 / DF115 / DF118, km
    r.acceleration[axis] = c.SignMagnitude(5, 0x1p-30);              // DF113 / DF116 / DF119, km/s^2
  }
  r.p3 = c.U8(1);                                                    // DF120
  r.gammaN = c.SignMagnitude(11, 0x1p-40);                           // DF121
  r.p = c.U8(2);                                                     // DF122
  r.lnThirdString = c.U8(1);                                         // DF123
  r.tauN = c.SignMagnitude(22, 0x1p-30);                             // DF124
  r.deltaTauN = c.SignMagnitude(5, 0x1p-30);                         // DF125
  r.en = c.U8(5);                                                    // DF126
  r.p4 = c.U8(1);                                                    // DF127
  r.ft = c.U8(4);                                                    // DF128
  r.nt = c.U16(11);                                                  // DF129
  r.m = c.U8(2);                                                     // DF130
  r.additionalData = c.U8(1);                                        // DF131
  r.na = c.U16(11);                                                  // DF132
  r.tauC = c.SignMagnitude(32, 0x1p-31);                             // DF133
  r.n4 = c.U8(5);                                                    // DF134
  r.tauGps = c.SignMagnitude(22, 0x1p-30);                           // DF135
  r.lnFifthString = c.U8(1);                                         // DF136
  c.U(7);                                                            // DF001 reserved
  r.tkSecondsOfDay = ((uint32_t{r.tkHours} * 60 + r.tkMinutes) * 2 + r.tkThirtySeconds) * 30;
}

void ReadGalileoEphemeris(CRtcm3Codec& c, Rtcm3GalileoEphemeris& r, bool withE5bDelay) {
  r.messageNumber = c.U16(12);                         // DF002
  r.satelliteId = c.U8(6);                             // DF252
  r.week = c.U16(12);                                  // DF289
  r.iodNav = c.U16(10);                                // DF290
  r.sisa = c.U8(8);                                    // DF286
  r.idot = c.SignedFloat(14, 0x1p-43);                 // DF292
  r.toc = c.U(14) * kGalileoTimeScale;                 // DF293
  r.af2 = c.SignedFloat(6, 0x1p-59);                   // DF294
  r.af1 = c.SignedFloat(21, 0x1p-46);                  // DF295
  r.af0 = c.SignedScaled(31, 0x1p-34);                 // DF296
  r.crs = c.SignedFloat(16, 0x1p-5);                   // DF297
  r.deltaN = c.SignedFloat(16, 0x1p-43);               // DF298
  r.m0 = c.SignedScaled(32, 0x1p-31);                  // DF299
  r.cuc = c.SignedFloat(16, 0x1p-29);                  // DF300
  r.e = c.Scaled(32, 0x1p-33);                         // DF301
  r.cus = c.SignedFloat(16, 0x1p-29);                  // DF302
  r.sqrtA = c.Scaled(32, 0x1p-19);                     // DF303
  r.toe = c.U(14) * kGalileoTimeScale;                 // DF304
  r.cic = c.SignedFloat(16, 0x1p-29);                  // DF305
  r.omega0 = c.SignedScaled(32, 0x1p-31);              // DF306
  r.cis = c.SignedFloat(16, 0x1p-29);                  // DF307
  r.i0 = c.SignedScaled(32, 0x1p-31);                  // DF308
  r.crc = c.SignedFloat(16, 0x1p-5);                   // DF309
  r.omega = c.SignedScaled(32, 0x1p-31);               // DF310
  r.omegaDot = c.SignedScaled(24, 0x1p-43);            // DF311
  r.bgdE5aE1 = c.SignedFloat(10, 0x1p-32);             // DF312
  if (withE5bDelay) {
    r.bgdE5bE1 = c.SignedFloat(10, 0x1p-32);           // DF313
  }
  r.health = c.U8(2);                                  // DF314
  r.dataValidity = c.U8(1);                            // DF315
  c.U(7);                                              // DF001 reserved
}

void Decode1019(CRtcm3Codec& c, Rtcm3Message& record) {
  if (c.Need(kRtcm3GpsEphemerisBits)) {
    ReadGpsEphemeris(c, record.gpsEphemeris);
  }
}

void Decode1020(CRtcm3Codec& c, Rtcm3Message& record) {
  if (c.Need(kRtcm3GlonassEphemerisBits)) {
    ReadGlonassEphemeris(c, record.glonassEphemeris);
  }
}

void Decode1045(CRtcm3Codec& c, Rtcm3Message& record) {
  // The standard layout is 62 bytes with one group delay; a 64-byte payload
  // carries the longer layout with both delays.
  const bool withE5b = c.BitsLeft() >= kRtcm3GalileoEphemerisBitsWithE5b;
  if (c.Need(withE5b ? kRtcm3GalileoEphemerisBitsWithE5b : kRtcm3GalileoEphemerisBits)) {
    ReadGalileoEphemeris(c, record.galileoEphemeris, withE5b);
  }
}

}  // namespace rtcm3
