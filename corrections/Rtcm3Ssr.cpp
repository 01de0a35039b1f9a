// Field lists of the GPS (1057-1062) and GLONASS (1063-1068) state-space
// corrections. Each GLONASS message uses the list of the GPS message six
// numbers below it; the two differ in the epoch width (seconds of week, 20
// bits, or seconds of day, 17 bits) and the satellite ID width (6 or 5 bits).
#include "corrections/Rtcm3Decoders.h"

namespace rtcm3 {
namespace {

constexpr double kRadial = 0.0001;          // m, DF365 DF376 DF390
constexpr double kAlongCross = 0.0004;      // m, DF366 DF367
constexpr double kDotRadial = 0.000001;     // m/s, DF368 DF377
constexpr double kDotAlongCross = 0.000004; // m/s, DF369 DF370
constexpr double kClockC2 = 0.00000002;     // m/s^2, DF378
constexpr double kCodeBias = 0.01;          // m, DF383

enum Parts : uint8_t { kOrbit = 1, kClock = 2, kBias = 4, kUra = 8, kHighRate = 16 };

constexpr int64_t kOrbitBits = 8 + 22 + 20 + 20 + 21 + 19 + 19;
constexpr int64_t kClockBits = 22 + 21 + 27;

bool IsGlonass(uint32_t messageNumber) { return messageNumber >= 1063; }

// Header; false when the frame was refused.
bool ReadHeader(CRtcm3Codec& c, Rtcm3SsrHeader& r, uint8_t parts) {
  if (!c.Need(12)) {
    return false;
  }
  r.messageNumber = c.U16(12);                              // DF002
  const bool glonass = IsGlonass(r.messageNumber);
  const bool withDatum = (parts & kOrbit) != 0;
  if (!c.Need((glonass ? 17 : 20) + 4 + 1 + (withDatum ? 1 : 0) + 4 + 16 + 4 + 6)) {
    return false;
  }
  r.epochTime = c.U(glonass ? 17 : 20);                     // DF386 / DF385
  r.updateInterval = c.U8(4);                               // DF391
  r.multipleMessage = c.U8(1);                              // DF388
  if (withDatum) {
    r.referenceDatum = c.U8(1);                             // DF375
  }
  r.iodSsr = c.U8(4);                                       // DF413
  r.providerId = c.U16(16);                                 // DF414
  r.solutionId = c.U8(4);                                   // DF415
  r.satelliteCount = c.U8(6);                               // DF387
  if (r.satelliteCount > kRtcm3SsrMaxSatellites) {
    c.Refuse(Rtcm3Result::BadValue);
    return false;
  }
  return true;
}

template <uint8_t parts>
void DecodeSsr(CRtcm3Codec& c, Rtcm3Message& record) {
  Rtcm3Ssr& r = record.ssr;
  if (!ReadHeader(c, r.header, parts)) {
    return;
  }
  const uint32_t idBits = IsGlonass(r.header.messageNumber) ? 5 : 6;
  constexpr int64_t kBodyBits = ((parts & kOrbit) ? kOrbitBits : 0) + ((parts & kClock) ? kClockBits : 0) +
                                ((parts & kUra) ? 6 : 0) + ((parts & kHighRate) ? 22 : 0);
  if (!c.Need(r.header.satelliteCount * (idBits + kBodyBits))) {
    return;
  }
  for (int i = 0; i < r.header.satelliteCount; ++i) {
    Rtcm3SsrSatellite& s = r.satellites[i];
    s.satelliteId = c.U8(idBits);                                  // DF068 / DF384
    if (parts & kOrbit) {
      s.issueOfData = c.U8(8);                                     // DF071 / DF392
      s.deltaRadial = c.SignedScaled(22, kRadial);                 // DF365
      s.deltaAlongTrack = c.SignedScaled(20, kAlongCross);         // DF366
      s.deltaCrossTrack = c.SignedScaled(20, kAlongCross);         // DF367
      s.dotDeltaRadial = c.SignedScaled(21, kDotRadial);           // DF368
      s.dotDeltaAlongTrack = c.SignedScaled(19, kDotAlongCross);   // DF369
      s.dotDeltaCrossTrack = c.SignedScaled(19, kDotAlongCross);   // DF370
    }
    if (parts & kClock) {
      s.c0 = c.SignedScaled(22, kRadial);                          // DF376
      s.c1 = c.SignedScaled(21, kDotRadial);                       // DF377
      s.c2 = c.SignedScaled(27, kClockC2);                         // DF378
    }
    if (parts & kUra) {
      s.ura = c.U8(6);                                             // DF389
    }
    if (parts & kHighRate) {
      s.highRateClock = c.SignedScaled(22, kRadial);               // DF390
    }
  }
}

}  // namespace

void Decode1057(CRtcm3Codec& c, Rtcm3Message& r) { DecodeSsr<kOrbit>(c, r); }
void Decode1058(CRtcm3Codec& c, Rtcm3Message& r) { DecodeSsr<kClock>(c, r); }
void Decode1060(CRtcm3Codec& c, Rtcm3Message& r) { DecodeSsr<kOrbit | kClock>(c, r); }
void Decode1061(CRtcm3Codec& c, Rtcm3Message& r) { DecodeSsr<kUra>(c, r); }
void Decode1062(CRtcm3Codec& c, Rtcm3Message& r) { DecodeSsr<kHighRate>(c, r); }

void Decode1059(CRtcm3Codec& c, Rtcm3Message& record) {
  Rtcm3Ssr& r = record.ssr;
  if (!ReadHeader(c, r.header, kBias)) {
    return;
  }
  const uint32_t idBits = IsGlonass(r.header.messageNumber) ? 5 : 6;
  for (int i = 0; i < r.header.satelliteCount; ++i) {
    Rtcm3SsrBiasSatellite& s = r.biasSatellites[i];
    if (!c.Need(idBits + 5)) {
      return;
    }
    s.satelliteId = c.U8(idBits);                      // DF068 / DF384
    s.biasCount = c.U8(5);                             // DF379
    if (s.biasCount > kRtcm3SsrMaxBiases) {
      c.Refuse(Rtcm3Result::BadValue);
      return;
    }
    if (!c.Need(s.biasCount * int64_t{5 + 14})) {
      return;
    }
    for (int b = 0; b < s.biasCount; ++b) {
      s.biases[b].signal = c.U8(5);                    // DF380
      s.biases[b].bias = c.SignedFloat(14, kCodeBias); // DF383
    }
  }
}

}  // namespace rtcm3
