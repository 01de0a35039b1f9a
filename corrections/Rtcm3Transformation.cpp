// Field lists of the transformation messages, the Unicode text and the
// station and text messages 1047 to 1056.
#include "corrections/Rtcm3Decoders.h"

namespace rtcm3 {
namespace {

constexpr double kProjectionAngle = 0.000000011;   // deg, DF171 DF172 DF176-DF179 DF183-DF186
constexpr double kScaleResolution = 0.00001;       // ppm, DF162 DF173 DF187
constexpr double kRotationResolution = 0.00002;    // arcsec, DF159-DF161
constexpr double kSemiMajorBase = 6370000.0;       // m added to DF166 and DF168 when not 0
constexpr double kSemiMinorBase = 6350000.0;       // m added to DF167 and DF169 when not 0
constexpr double kResidualAngle = 0.00003;         // arcsec, DF199 DF200
constexpr double kGridDistance = 10.0;             // m, DF171-DF174 of 1024

double CompleteAxis(double axis, double base) { return axis != 0.0 ? axis + base : 0.0; }

void ReadGridClosing(CRtcm3Codec& c, Rtcm3GridClosing& r) {
  r.horizontalInterpolation = c.U8(2);  // DF212 / DF183
  r.verticalInterpolation = c.U8(2);    // DF213 / DF184
  r.horizontalGridQuality = c.U8(3);    // DF216 / DF186
  r.verticalGridQuality = c.U8(3);      // DF217 / DF187
  r.modifiedJulianDay = c.U16(16);      // DF051
}

constexpr int64_t kGridClosingBits = 2 + 2 + 3 + 3 + 16;
constexpr int64_t kResidualBits = kRtcm3ResidualPoints * 3 * 9;

// ---------------------------------------------------------------------------
// Messages 1047 to 1056: each a list of fields stored as read.

enum class Kind : uint8_t {
  Value,  // an unsigned integer of `width` bits, into values[]
  Text,   // a count of `width` bits and that many bytes, into texts[]
  Block,  // 8 bytes, into block
  Rest,   // the bytes up to the end of the payload, into rest
};

struct Field {
  Kind kind;
  uint8_t width;
};

constexpr Field V(uint8_t width) { return {Kind::Value, width}; }
constexpr Field T(uint8_t countWidth) { return {Kind::Text, countWidth}; }
constexpr Field kBlock = {Kind::Block, 64};
constexpr Field kRest = {Kind::Rest, 0};

// Fields after the 12-bit message number.
constexpr Field k1047[] = {V(12), V(12), V(2), V(10), V(10), V(6), kRest};
constexpr Field k1048[] = {V(12), V(10), V(14)};
constexpr Field k1049[] = {T(5), T(5), T(5)};
constexpr Field k1050[] = {T(5), T(5), T(6), T(8), T(8), V(4)};
constexpr Field k1051[] = {V(12), V(16), T(8), kBlock, kRest};
constexpr Field k1052[] = {V(12), T(8), T(8), kBlock, kRest};
constexpr Field k1053[] = {V(12), V(16), kBlock, kRest};
constexpr Field k1054[] = {V(12), V(16), V(8), kBlock, kRest};
constexpr Field k1055[] = {V(12), V(4), V(16), T(6), T(8), V(8), V(6)};
constexpr Field k1056[] = {V(4), V(16), T(5), T(5), T(8), V(6)};

// True when a list's values and texts fit the record's slots.
template <size_t N>
constexpr bool FitsRecord(const Field (&fields)[N]) {
  int values = 0;
  int texts = 0;
  for (const Field& field : fields) {
    values += field.kind == Kind::Value ? 1 : 0;
    texts += field.kind == Kind::Text ? 1 : 0;
  }
  return values <= kRtcm3GenericValues && texts <= kRtcm3GenericTexts;
}
static_assert(FitsRecord(k1047) && FitsRecord(k1048) && FitsRecord(k1049) && FitsRecord(k1050) &&
              FitsRecord(k1051) && FitsRecord(k1052) && FitsRecord(k1053) && FitsRecord(k1054) &&
              FitsRecord(k1055) && FitsRecord(k1056));

template <size_t N>
void DecodeFieldList(CRtcm3Codec& c, Rtcm3Message& record, const Field (&fields)[N]) {
  Rtcm3GenericMessage& r = record.generic;
  if (!c.Need(12)) {
    return;
  }
  r.messageNumber = c.U16(12);
  for (const Field& field : fields) {
    switch (field.kind) {
      case Kind::Value:
        if (!c.Need(field.width)) {
          return;
        }
        r.values[r.valueCount++] = c.U(field.width);
        break;
      case Kind::Text: {
        if (!c.Need(field.width)) {
          return;
        }
        const uint8_t slot = r.textCount++;
        if (!c.String(field.width, r.textLengths[slot], r.texts[slot], sizeof r.texts[slot])) {
          return;
        }
        break;
      }
      case Kind::Block:
        if (!c.Need(field.width)) {
          return;
        }
        c.Bytes(r.block, sizeof r.block);
        break;
      case Kind::Rest: {
        // Whatever the payload holds after the fields before it; the fields
        // before it end on a byte boundary.
        const int64_t restBits = c.BitsLeft();
        if (restBits < 0 || restBits % 8 != 0 || restBits / 8 > static_cast<int64_t>(sizeof r.rest)) {
          c.Refuse(Rtcm3Result::BadValue);
          return;
        }
        r.restLength = static_cast<uint16_t>(restBits / 8);
        c.Bytes(r.rest, r.restLength);
        break;
      }
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Transformation messages

void Decode1021(CRtcm3Codec& c, Rtcm3Message& record) {
  Rtcm3Helmert& r = record.helmert;
  if (!c.Need(12 + 5)) {
    return;
  }
  r.messageNumber = c.U16(12);                                                           // DF002
  if (!c.String(5, r.sourceNameCount, r.sourceName, sizeof r.sourceName) ||             // DF143, DF144
      !c.Need(5) || !c.String(5, r.targetNameCount, r.targetName, sizeof r.targetName)) {  // DF145, DF146
    return;
  }
  const bool rotationPoint = r.messageNumber == 1022;
  constexpr int64_t kBodyBits =
      8 + 10 + 5 + 4 + 2 + 19 + 20 + 14 + 14 + 3 * 23 + 3 * 32 + 25 + 24 + 25 + 24 + 25 + 3 + 3;
  if (!c.Need(kBodyBits + (rotationPoint ? 3 * 35 : 0))) {
    return;
  }
  r.systemId = c.U8(8);                                      // DF147
  r.utilisedTransformation = c.U16(10);                      // DF148
  r.plateNumber = c.U8(5);                                   // DF149
  r.computationIndicator = c.U8(4);                          // DF150
  r.heightIndicator = c.U8(2);                               // DF151
  r.latitudeOrigin = c.S(19) * 2;                            // DF152, arcsec
  r.longitudeOrigin = c.S(20) * 2;                           // DF153, arcsec
  r.nsExtension = c.U(14) * 2;                               // DF154, arcsec
  r.ewExtension = c.U(14) * 2;                               // DF155, arcsec
  r.dx = c.SignedScaled(23, kMillimetre);                    // DF156
  r.dy = c.SignedScaled(23, kMillimetre);                    // DF157
  r.dz = c.SignedScaled(23, kMillimetre);                    // DF158
  r.r1 = c.SignedScaled(32, kRotationResolution);            // DF159
  r.r2 = c.SignedScaled(32, kRotationResolution);            // DF160
  r.r3 = c.SignedScaled(32, kRotationResolution);            // DF161
  r.scale = c.SignedScaled(25, kScaleResolution);            // DF162
  if (rotationPoint) {
    r.xp = c.SignedScaled(35, kMillimetre);                  // DF163
    r.yp = c.SignedScaled(35, kMillimetre);                  // DF164
    r.zp = c.SignedScaled(35, kMillimetre);                  // DF165
  }
  r.sourceSemiMajor = c.Scaled(24, kMillimetre);             // DF166
  r.sourceSemiMinor = c.Scaled(25, kMillimetre);             // DF167
  r.targetSemiMajor = c.Scaled(24, kMillimetre);             // DF168
  r.targetSemiMinor = c.Scaled(25, kMillimetre);             // DF169
  r.horizontalQuality = c.U8(3);                             // DF214
  r.verticalQuality = c.U8(3);                               // DF215
  r.sourceSemiMajor = CompleteAxis(r.sourceSemiMajor, kSemiMajorBase);
  r.sourceSemiMinor = CompleteAxis(r.sourceSemiMinor, kSemiMinorBase);
  r.targetSemiMajor = CompleteAxis(r.targetSemiMajor, kSemiMajorBase);
  r.targetSemiMinor = CompleteAxis(r.targetSemiMinor, kSemiMinorBase);
}

void Decode1023(CRtcm3Codec& c, Rtcm3Message& record) {
  Rtcm3EllipsoidalResiduals& r = record.ellipsoidalResiduals;
  if (!c.Need(12 + 8 + 1 + 1 + 21 + 22 + 12 + 12 + 8 + 8 + 15 + kResidualBits + kGridClosingBits)) {
    return;
  }
  r.messageNumber = c.U16(12);                          // DF002
  r.systemId = c.U8(8);                                 // DF147
  r.horizontalShift = c.U8(1);                          // DF190
  r.verticalShift = c.U8(1);                            // DF191
  r.latitudeOrigin = c.SignedFloat(21, 0.5);            // DF192, arcsec
  r.longitudeOrigin = c.SignedFloat(22, 0.5);           // DF193, arcsec
  r.nsExtension = c.Float(12, 0.5);                     // DF194, arcsec
  r.ewExtension = c.Float(12, 0.5);                     // DF195, arcsec
  r.meanLatitudeOffset = c.SignedFloat(8, 0.001);       // DF196, arcsec
  r.meanLongitudeOffset = c.SignedFloat(8, 0.001);      // DF197, arcsec
  r.meanHeightOffset = c.SignedFloat(15, 0.01);         // DF198, m
  for (Rtcm3GridResidual& point : r.residuals) {
    point.first = c.SignedFloat(9, kResidualAngle);     // DF199, arcsec
    point.second = c.SignedFloat(9, kResidualAngle);    // DF200, arcsec
    point.height = c.SignedFloat(9, kMillimetre);       // DF201, m
  }
  ReadGridClosing(c, r.closing);
}

void Decode1024(CRtcm3Codec& c, Rtcm3Message& record) {
  Rtcm3PlaneResiduals& r = record.planeResiduals;
  if (!c.Need(12 + 8 + 1 + 1 + 25 + 26 + 12 + 12 + 10 + 10 + 9 + kResidualBits + kGridClosingBits)) {
    return;
  }
  r.messageNumber = c.U16(12);                          // DF002
  r.systemId = c.U8(8);                                 // DF147
  r.horizontalShift = c.U8(1);                          // DF190
  r.verticalShift = c.U8(1);                            // DF191
  r.northingOrigin = c.SignedScaled(25, kGridDistance); // DF171, m
  r.eastingOrigin = c.Scaled(26, kGridDistance);        // DF172, m
  r.nsExtension = c.Scaled(12, kGridDistance);          // DF173, m
  r.ewExtension = c.Scaled(12, kGridDistance);          // DF174, m
  r.meanNorthOffset = c.SignedFloat(10, 0.01);          // DF175, m
  r.meanEastOffset = c.SignedFloat(10, 0.01);           // DF176, m
  r.meanHeightOffset = c.SignedFloat(9, 0.01);          // DF177, m
  for (Rtcm3GridResidual& point : r.residuals) {
    point.first = c.SignedFloat(9, kMillimetre);        // DF178, m
    point.second = c.SignedFloat(9, kMillimetre);       // DF179, m
    point.height = c.SignedFloat(9, kMillimetre);       // DF180, m
  }
  ReadGridClosing(c, r.closing);
}

void Decode1025(CRtcm3Codec& c, Rtcm3Message& record) {
  Rtcm3Projection& r = record.projection;
  if (!c.Need(12 + 8 + 6 + 34 + 35 + 30 + 36 + 35)) {
    return;
  }
  r.messageNumber = c.U16(12);                               // DF002
  r.systemId = c.U8(8);                                      // DF147
  r.projectionType = c.U8(6);                                // DF170
  r.latitudeOrigin = c.SignedScaled(34, kProjectionAngle);   // DF171 latitude of natural origin
  r.longitudeOrigin = c.SignedScaled(35, kProjectionAngle);  // DF172 longitude of natural origin
  r.scaleFactor = c.Scaled(30, kScaleResolution);            // DF173 scale factor at natural origin
  r.easting = c.Scaled(36, kMillimetre);                     // DF174 false easting
  r.northing = c.SignedScaled(35, kMillimetre);              // DF175 false northing
}

void Decode1026(CRtcm3Codec& c, Rtcm3Message& record) {
  Rtcm3Projection& r = record.projection;
  if (!c.Need(12 + 8 + 6 + 34 + 35 + 34 + 34 + 36 + 35)) {
    return;
  }
  r.messageNumber = c.U16(12);                                 // DF002
  r.systemId = c.U8(8);                                        // DF147
  r.projectionType = c.U8(6);                                  // DF170
  r.latitudeOrigin = c.SignedScaled(34, kProjectionAngle);     // DF176 latitude of false origin
  r.longitudeOrigin = c.SignedScaled(35, kProjectionAngle);    // DF177 longitude of false origin
  r.latitudeParallel1 = c.SignedScaled(34, kProjectionAngle);  // DF178
  r.latitudeParallel2 = c.SignedScaled(34, kProjectionAngle);  // DF179
  r.easting = c.Scaled(36, kMillimetre);                       // DF180 easting of false origin
  r.northing = c.SignedScaled(35, kMillimetre);                // DF181 northing of false origin
}

void Decode1027(CRtcm3Codec& c, Rtcm3Message& record) {
  Rtcm3Projection& r = record.projection;
  if (!c.Need(12 + 8 + 6 + 1 + 34 + 35 + 35 + 26 + 30 + 36 + 35)) {
    return;
  }
  r.messageNumber = c.U16(12);                                     // DF002
  r.systemId = c.U8(8);                                            // DF147
  r.projectionType = c.U8(6);                                      // DF170
  r.rectificationFlag = c.U8(1);                                   // DF182
  r.latitudeOrigin = c.SignedScaled(34, kProjectionAngle);         // DF183 latitude of projection centre
  r.longitudeOrigin = c.SignedScaled(35, kProjectionAngle);        // DF184 longitude of projection centre
  r.azimuthInitialLine = c.Scaled(35, kProjectionAngle);           // DF185
  r.azimuthGridDifference = c.SignedScaled(26, kProjectionAngle);  // DF186
  r.scaleFactor = c.Scaled(30, kScaleResolution);                  // DF187 scale factor on initial line
  r.easting = c.Scaled(36, kMillimetre);                           // DF188 easting at projection centre
  r.northing = c.SignedScaled(35, kMillimetre);                    // DF189 northing at projection centre
}

// ---------------------------------------------------------------------------
// Unicode text

void Decode1029(CRtcm3Codec& c, Rtcm3Message& record) {
  Rtcm3Text& r = record.text;
  if (!c.Need(12 + 12 + 16 + 17 + 7 + 8)) {
    return;
  }
  r.messageNumber = c.U16(12);                             // DF002
  r.stationId = c.U16(12);                                 // DF003
  r.modifiedJulianDay = c.U16(16);                         // DF051
  r.secondsOfDay = c.U(17);                                // DF052
  r.characterCount = c.U8(7);                              // DF138
  c.CountedString(r.byteCount, r.text, sizeof r.text);     // DF139, DF140
}

// ---------------------------------------------------------------------------

void Decode1047(CRtcm3Codec& c, Rtcm3Message& r) { DecodeFieldList(c, r, k1047); }
void Decode1048(CRtcm3Codec& c, Rtcm3Message& r) { DecodeFieldList(c, r, k1048); }
void Decode1049(CRtcm3Codec& c, Rtcm3Message& r) { DecodeFieldList(c, r, k1049); }
void Decode1050(CRtcm3Codec& c, Rtcm3Message& r) { DecodeFieldList(c, r, k1050); }
void Decode1051(CRtcm3Codec& c, Rtcm3Message& r) { DecodeFieldList(c, r, k1051); }
void Decode1052(CRtcm3Codec& c, Rtcm3Message& r) { DecodeFieldList(c, r, k1052); }
void Decode1053(CRtcm3Codec& c, Rtcm3Message& r) { DecodeFieldList(c, r, k1053); }
void Decode1054(CRtcm3Codec& c, Rtcm3Message& r) { DecodeFieldList(c, r, k1054); }
void Decode1055(CRtcm3Codec& c, Rtcm3Message& r) { DecodeFieldList(c, r, k1055); }
void Decode1056(CRtcm3Codec& c, Rtcm3Message& r) { DecodeFieldList(c, r, k1056); }

}  // namespace rtcm3
