// Message 4095 sub-type 4: station, antenna and receiver descriptions and the
// station's other records, one reader per kind. Lists read their 4-bit count
// first (the record keeps 15 entries); every counted string is checked against
// the payload before its bytes are copied.
#include <algorithm>
#include <bit>

#include "corrections/Msg4095Codec.h"

namespace {

// A counted string of the antenna and receiver kinds: the first 32 characters
// are kept, the rest stepped over.
void ShortText(CGNSSMsg4095Codec& c, CGNSSMsg4095ShortText& field) {
  const uint32_t count = c.U(8);
  if (!c.Need(int64_t{count} * 8)) {
    return;
  }
  const uint32_t kept = std::min(count, kMsg4095MaxNameChars);
  c.Bytes(reinterpret_cast<uint8_t*>(field.text), kept);
  c.Bytes(c.Scratch(), count - kept);  // at most 223 bytes: the scratch holds 256
  field.length = static_cast<uint8_t>(kept);
}

void LongText(CGNSSMsg4095Codec& c, CGNSSMsg4095LongText& field) { field.length = c.CountedString(field.text); }

void ReadAntenna(CGNSSMsg4095Codec& c, CGNSSMsg4095AntennaDescription& r) {
  ShortText(c, r.Name);    // antenna descriptor
  r.setupId = c.U8(8);     // antenna set-up number
  ShortText(c, r.Serial);  // antenna serial number
}

void ReadReceiver(CGNSSMsg4095Codec& c, CGNSSMsg4095ReceiverDescription& r) {
  ShortText(c, r.Name);    // receiver type
  ShortText(c, r.FW);      // firmware version
  ShortText(c, r.Serial);  // receiver serial number
}

void ReadText(CGNSSMsg4095Codec& c, CGNSSMsg4095StationText& r) {
  r.dayNumber = c.U16(16);
  r.secondOfDay = c.U(17);
  r.charCount = c.U8(7);
  LongText(c, r.String);
}

void ReadAntennaHeights(CGNSSMsg4095Codec& c, CGNSSMsg4095AntennaHeights& r) {
  r.slantHeight = c.Scaled(16, 0.0001);
  r.antennaRadius = c.Scaled(16, 0.0001);
  r.verticalHeight = c.Scaled(16, 0.0001);
  r.offsetAzimuth = c.Scaled(24, 0.0001);
  r.offsetDistance = c.Scaled(16, 0.0001);
}

void ReadHeightCode(CGNSSMsg4095Codec& c, CGNSSMsg4095HeightCode& r) {
  r.heightCode = c.U8(8);
  r.height = c.Scaled(16, 0.0001);
}

void ReadOccupation(CGNSSMsg4095Codec& c, CGNSSMsg4095Occupation& r) {
  c.SerializeSplitTime(r.Time);
  r.occupationType = c.U8(3);
  r.occupationState = c.U8(1);
  c.Reserved(7);
  LongText(c, r.Name);  // site name
  LongText(c, r.Desc);  // site description
}

void ReadReadings(CGNSSMsg4095Codec& c, CGNSSMsg4095Readings& r) {
  c.SerializeSplitTime(r.Time);
  r.readingCount = c.U8(4);  // at most 15: fits
  c.Reserved(7);
  for (uint32_t i = 0; i < r.readingCount && !c.Refused(); ++i) {
    CGNSSMsg4095Reading& e = r.readings[i];
    e.transducerType = c.U8(8);
    e.value = c.SignedScaled(32, 0.000001);
    e.units = c.U8(8);
    LongText(c, e.Sensor);  // transducer name
  }
}

void ReadMeasurements(CGNSSMsg4095Codec& c, CGNSSMsg4095Measurements& r) {
  c.Reserved(3);
  r.measurement1 = c.SignedFloat(11, 0.1);
  r.measurement2 = c.Float(17, 0.01);
  r.measurement3 = c.Float(10, 0.1);
  c.Reserved(15);
}

void ReadMaskedValues(CGNSSMsg4095Codec& c, CGNSSMsg4095MaskedValues& r) {
  r.valueSet = c.U8(3);
  r.valueMask = c.Reversed(24);
  c.Reserved(8);
  r.valueCount = static_cast<uint8_t>(std::popcount(r.valueMask));  // at most 24: fits
  for (uint32_t i = 0; i < r.valueCount; ++i) {
    r.values[i] = c.SignedFloat(8, 1.0 / 256.0);
  }
}

void ReadMetSensors(CGNSSMsg4095Codec& c, CGNSSMsg4095MetSensors& r) {
  r.sensorState = c.U8(2);
  c.SerializeEpochTime(r.Time);
  r.sensorCount = c.U8(4);  // at most 15: fits
  c.Reserved(5);
  constexpr int64_t kSensorBits = 8 + 2 * 8 * kMsg4095SensorTextBytes + 32 + 4 * 38;
  if (!c.Need(r.sensorCount * kSensorBits)) {
    return;
  }
  for (uint32_t i = 0; i < r.sensorCount; ++i) {
    CGNSSMsg4095MetSensor& e = r.sensors[i];
    e.sensorKind = c.U8(8);
    c.Bytes(reinterpret_cast<uint8_t*>(e.sensorModel), kMsg4095SensorTextBytes);
    c.Bytes(reinterpret_cast<uint8_t*>(e.sensorType), kMsg4095SensorTextBytes);
    e.accuracy = c.SignedScaled(32, 0.000001);
    e.x = c.SignedScaled(38, 0.0001);
    e.y = c.SignedScaled(38, 0.0001);
    e.z = c.SignedScaled(38, 0.0001);
    e.h = c.SignedScaled(38, 0.0001);
  }
}

}  // namespace

namespace msg4095 {

void DecodeDescriptions(CGNSSMsg4095Codec& c, CGNSSMsg4095Record& record) {
  c.SerializeHeader(record);
  CGNSSMsg4095Body& body = record.body;
  switch (record.kind) {
    case 1:
    case 3: ReadAntenna(c, body.antenna); break;
    case 2: ReadReceiver(c, body.receiver); break;
    case 5: ReadText(c, body.stationText); break;
    case 21: ReadAntennaHeights(c, body.antennaHeights); break;
    case 22: ReadHeightCode(c, body.heightCode); break;
    case 23: ReadOccupation(c, body.occupation); break;
    case 24: ReadReadings(c, body.readings); break;
    case 25: ReadMeasurements(c, body.measurements); break;
    case 26: ReadMaskedValues(c, body.maskedValues); break;
    case 27: ReadMetSensors(c, body.metSensors); break;
    default:  // the header alone
      break;
  }
}

}  // namespace msg4095
