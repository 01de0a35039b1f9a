// The field functions of the RTCM 3 message table, one per message number
// (messages that share a field list share its body). Each visits its
// message's fields in wire order; the codec's `Process` runs them.
#pragma once

#include "corrections/Rtcm3Codec.h"

namespace rtcm3 {

// The millimetre of the distance fields (DF064, the transformation fields).
inline constexpr double kMillimetre = 0.001;  // m

// Legacy observations
void Decode1001(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1002(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1003(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1004(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1009(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1010(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1011(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1012(CRtcm3Codec& codec, Rtcm3Message& record);

// Station and system
void Decode1005(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1006(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1007(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1008(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1013(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1032(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1033(CRtcm3Codec& codec, Rtcm3Message& record);

// Network RTK
void Decode1014(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1015(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1016(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1017(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1030(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1031(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1034(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1035(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1036(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1037(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1038(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1039(CRtcm3Codec& codec, Rtcm3Message& record);

// Ephemerides. The field lists alone (without the frame around them) are
// shared with the codec of message 4095, which carries the same layouts.
void ReadGpsEphemeris(CRtcm3Codec& codec, Rtcm3GpsEphemeris& record);
void ReadGlonassEphemeris(CRtcm3Codec& codec, Rtcm3GlonassEphemeris& record);
// withE5bDelay: the 506-bit layout that carries both broadcast group delays
// (E5a/E1 and E5b/E1); without it the 496-bit layout of message 1045.
void ReadGalileoEphemeris(CRtcm3Codec& codec, Rtcm3GalileoEphemeris& record, bool withE5bDelay);
inline constexpr int64_t kRtcm3GpsEphemerisBits = 488;
inline constexpr int64_t kRtcm3GlonassEphemerisBits = 360;
inline constexpr int64_t kRtcm3GalileoEphemerisBits = 496;
inline constexpr int64_t kRtcm3GalileoEphemerisBitsWithE5b = 506;
void Decode1019(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1020(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1045(CRtcm3Codec& codec, Rtcm3Message& record);

// Transformation and text
void Decode1021(CRtcm3Codec& codec, Rtcm3Message& record);  // also 1022
void Decode1023(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1024(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1025(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1026(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1027(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1029(CRtcm3Codec& codec, Rtcm3Message& record);

// Messages 1047 to 1056
void Decode1047(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1048(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1049(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1050(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1051(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1052(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1053(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1054(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1055(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1056(CRtcm3Codec& codec, Rtcm3Message& record);

// State-space corrections (the GLONASS messages 1063-1068 share these)
void Decode1057(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1058(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1059(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1060(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1061(CRtcm3Codec& codec, Rtcm3Message& record);
void Decode1062(CRtcm3Codec& codec, Rtcm3Message& record);

}  // namespace rtcm3
