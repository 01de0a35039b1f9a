// Message 4095 station frames (sub-type 4).
#include "corrections/Msg4095StationEncoder.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "corrections/Crc24q.h"
#include "corrections/Msg4095Codec.h"
#include "runtime/BitStream.h"
#include "runtime/GnssTime.h"
#include "runtime/Hooks.h"

namespace {

constexpr uint32_t kStationMessageNumber = 4095;
constexpr uint32_t kStationSubType = 4;
constexpr uint32_t kStationVersion = 1;
// The header is 12 + 4 + 3 + 12 + 9 = 40 bits, that is 5 bytes.
constexpr uint32_t kStationHeaderBytes = 5;
// The frame head is the 0xD3 byte plus two length bytes; the overhead adds the three CRC bytes
// after the body.
constexpr uint32_t kFrameHead = 3;
constexpr uint32_t kFrameOverhead = 6;
constexpr uint32_t kWeekMs = 604800000u;
constexpr uint32_t kSensorText = 20;  // model and type go out as 20 bytes each

double DefaultClock() { return CGNSSTime::Now().m_seconds; }

// strnlen stops at the field size, so text without a terminator is read no further than its field,
// and the result is then capped at limit.
size_t TextLength(const char* text, size_t field, size_t limit) {
  const size_t n = strnlen(text, field);
  return n < limit ? n : limit;
}

// The body writer of one frame: every field is checked against its width,
// and the first refusal is kept with its reason for the log.
class Writer {
 public:
  Writer(uint8_t* out, size_t room) : m_cursor(out, room) {}

  // A value must fit its width: with bits 4, value 16 fails as 16 >= 1 << 4. At 32 bits the check
  // is skipped, as 1u << 32 cannot be formed. After a failure every later call does nothing.
  void Bits(uint32_t value, uint32_t bits, const char* what) {
    if (!Ok()) return;
    if (bits < 32 && value >= (1u << bits)) return Fail(what);
    if (PutBits(value, m_cursor, bits) == 0) Fail("the message passes its room");
  }
  // value / resolution, rounded, as an unsigned or signed field of `bits`.
  void Scaled(double value, uint32_t bits, double resolution, bool isSigned, const char* what) {
    if (!Ok()) return;
    const double q = value / resolution;
    if (!std::isfinite(q)) return Fail(what);
    // Signed fields round half away from zero, unsigned ones half up.
    const double rounded = isSigned ? std::round(q) : std::floor(q + 0.5);
    // Signed 16 bits allow -32768 to 32767, unsigned 16 bits 0 to 65535. A slant height of 1.23456
    // at resolution 0.0001 gives 12345.6, rounded to 12346.
    const auto top = static_cast<double>(uint64_t{1} << (isSigned ? bits - 1 : bits));
    if (rounded >= top || rounded < (isSigned ? -top : 0.0)) return Fail(what);
    // Two's complement: the low `bits` bits of the 64-bit value, a field
    // above 32 bits written as its upper part, then its low 32 bits.
    const auto field = static_cast<uint64_t>(static_cast<int64_t>(rounded));
    const bool written = bits > 32 ? PutBits(static_cast<uint32_t>(field >> 32), m_cursor, bits - 32) != 0 &&
                                         PutBits(static_cast<uint32_t>(field), m_cursor, 32) != 0
                                   : PutBits(static_cast<uint32_t>(field), m_cursor, bits) != 0;
    if (!written) Fail("the message passes its room");
  }
  // A counted text: its length in 8 bits, then its bytes.
  void Text(const char* text, size_t length, const char* what) {
    // A length above 255 fails the 8-bit check, and Bytes then writes nothing, since the writer is
    // no longer Ok.
    Bits(static_cast<uint32_t>(length), 8, what);
    Bytes(text, length);
  }
  void Bytes(const void* data, size_t length) {
    if (!Ok() || length == 0) return;
    if (PutBytes(static_cast<const uint8_t*>(data), m_cursor, length) == 0) Fail("the message passes its room");
  }
  void EpochTime(uint32_t timeMs) {
    // Both forms take 21 bits: 12 + 1 + 8 with the fraction, or 12 + 1 + 5 + 3 with hour and day.
    CGNSSMsg4095SplitTime split{};
    SplitTimeOfWeek(timeMs, split);
    Bits(split.seconds, 12, "seconds of the hour");
    Bits(split.flag, 1, "time form");
    if (split.flag != 0) {
      Scaled(split.fraction, 8, 0.005, false, "fraction of the second");
    } else {
      Bits(split.hour, 5, "hour");
      Bits(split.day, 3, "day");
    }
  }

  bool Ok() const { return m_failure == nullptr; }
  const char* Failure() const { return m_failure; }
  // Only the first reason is kept, so the log names the field that failed first, not a later
  // effect of it.
  void Fail(const char* what) {
    if (m_failure == nullptr) m_failure = what;
  }
  size_t BitsUsed() const { return m_cursor.BitsUsed(); }
  void Align() { AlignToByte(m_cursor); }

 private:
  CGNSSBitCursor m_cursor;
  const char* m_failure = nullptr;
};

// The GNSS time of week in ms, truncated to `unitMs`; false when the clock
// gives no time within the week.
bool TimeOfWeekMs(CGNSSMsg4095Encoder::Clock clock, uint32_t unitMs, uint32_t& ms) {
  const double seconds = clock();
  // The negated range test also turns away NaN; a week is 0 to 604800 seconds.
  if (!(seconds >= 0.0 && seconds <= kWeekMs / 1000.0)) return false;
  ms = static_cast<uint32_t>(seconds * 1000.0);
  if (ms > kWeekMs) ms = kWeekMs;
  // With unitMs 1000, 12.3456 s becomes 12345 ms, then 12000 ms.
  ms -= ms % unitMs;
  return true;
}

}  // namespace

// A null clock is replaced by DefaultClock, so m_clock can always be called.
CGNSSMsg4095Encoder::CGNSSMsg4095Encoder(const CGNSSStationData* description, Clock clock)
    : m_description(description), m_clock(clock != nullptr ? clock : &DefaultClock) {}

// Returns the frame size in bytes, or 0 after logging why the frame was refused.
size_t CGNSSMsg4095Encoder::Encode(uint8_t* out, size_t size, uint32_t kind) {
  auto refuse = [kind](const char* why) -> size_t {
    char line[120];
    std::snprintf(line, sizeof line, "Msg 4095 station frame of kind %u not sent: %s", static_cast<unsigned>(kind),
                  why);
    runtime::LogLine(line);
    return 0;
  };
  // The smallest buffer is 6 + 5 = 11 bytes: frame overhead plus the station header.
  if (out == nullptr || size < kFrameOverhead + kStationHeaderBytes) return refuse("no room");
  const CGNSSStationData* d = m_description;
  if (d == nullptr) return refuse("no station description");
  // room counts only header and body bytes, capped at kMaxMessage, so the 16-bit frame length
  // stays in bounds.
  size_t room = size - kFrameOverhead;
  if (room > kMaxMessage) room = kMaxMessage;

  uint32_t headerKind = kind;
  // Only the header kind falls back; the switch below still follows kind, so the body holds the
  // receiver antenna fields.
  if (kind == kStationReceiverAntenna && d->antennaNameFlag == 0) headerKind = kStationAntenna;

  // Header and body start after the three frame head bytes, which are filled in once the length is
  // known.
  Writer w(out + kFrameHead, room);
  w.Bits(kStationMessageNumber, 12, "message number");
  w.Bits(kStationSubType, 4, "sub-type");
  w.Bits(kStationVersion, 3, "version");
  w.Bits(d->stationId, 12, "station ID");
  w.Bits(headerKind, 9, "kind");

  const auto cut = [](const char* text) { return TextLength(text, CGNSSStationData::kTextField, kTextMax); };
  size_t expected = 0;  // body bytes
  switch (kind) {
    case kStationAntenna:
    case kStationReceiverAntenna: {
      const bool own = kind == kStationAntenna;
      const char* name = own ? d->antennaName : d->receiverAntennaName;
      const char* serial = own ? d->antennaSerial : d->receiverAntennaSerial;
      const size_t n = cut(name), s = cut(serial);
      w.Text(name, n, "descriptor length");
      w.Bits(own ? d->antennaSetupId : d->receiverAntennaSetupId, 8, "setup ID");
      w.Text(serial, s, "serial length");
      // Besides the text, the body has two length bytes and the setup ID byte.
      expected = n + s + 3;
      break;
    }
    case kStationReceiver: {
      const size_t n = cut(d->receiverName), f = cut(d->firmware), s = cut(d->serialNumber);
      w.Text(d->receiverName, n, "name length");
      w.Text(d->firmware, f, "firmware length");
      w.Text(d->serialNumber, s, "serial length");
      // Besides the three texts, the body has their three length bytes.
      expected = n + f + s + 3;
      break;
    }
    case kStationHeights:
      if (d->heightsValid == 0) return refuse("no antenna heights");
      w.Scaled(static_cast<double>(d->slantHeight), 16, 0.0001, false, "slant height");
      w.Scaled(static_cast<double>(d->radius), 16, 0.0001, false, "antenna radius");
      w.Scaled(static_cast<double>(d->verticalHeight), 16, 0.0001, false, "vertical height");
      w.Scaled(static_cast<double>(d->azimuth), 24, 0.0001, false, "offset azimuth");
      w.Scaled(static_cast<double>(d->distance), 16, 0.0001, false, "offset distance");
      // Four 16-bit fields and one 24-bit field make 88 bits, 11 bytes.
      expected = 11;
      break;
    case kStationKind22:
      w.Bits(0, 8, "value");
      w.Bits(0, 16, "height");
      // 8 + 16 bits make 3 bytes.
      expected = 3;
      break;
    case kStationOccupation: {
      const CGNSSSiteOccupation* o = m_occupation;
      if (o == nullptr) return refuse("no occupation");
      uint32_t ms = 0;
      if (!TimeOfWeekMs(m_clock, 1, ms)) return refuse("no GNSS time");
      const size_t n = strnlen(o->siteName, CGNSSSiteOccupation::kTextField);
      const size_t t = strnlen(o->description, CGNSSSiteOccupation::kTextField);
      w.EpochTime(ms);
      w.Bits(o->type, 3, "occupation type");
      w.Bits(o->state, 1, "occupation state");
      w.Bits(0, 7, "reserved");
      w.Text(o->siteName, n, "name length");
      w.Text(o->description, t, "description length");
      // Epoch time 21 bits plus 3 + 1 + 7 bits make 4 bytes, plus the two length bytes.
      expected = n + t + 6;
      break;
    }
    case kStationTransducers: {
      uint32_t ms = 0;
      if (!TimeOfWeekMs(m_clock, 1000, ms)) return refuse("no GNSS time");
      uint32_t count = 0;
      size_t names = 0;
      for (const CGNSSMsg4095Transducer& t : d->transducers) {
        if (t.type == 0) continue;
        ++count;
        names += strnlen(t.name, CGNSSMsg4095Transducer::kNameField);
      }
      // The fixed part is 21 + 4 + 7 = 32 bits, 4 bytes; each reading is 8 + 32 + 8 + 8 bits, 7
      // bytes, plus its name. The size is checked before anything is written.
      expected = 4 + names + 7u * count;
      if (expected + kStationHeaderBytes > room) return refuse("the readings pass the frame");
      w.EpochTime(ms);
      // The count has 4 bits, so more than 15 readings fail here.
      w.Bits(count, 4, "reading count");
      w.Bits(0, 7, "reserved");
      for (const CGNSSMsg4095Transducer& t : d->transducers) {
        if (t.type == 0) continue;
        w.Bits(static_cast<uint8_t>(t.type), 8, "reading type");
        w.Scaled(t.value, 32, 0.000001, true, "reading value");
        w.Bits(static_cast<uint8_t>(t.unit), 8, "reading unit");
        w.Text(t.name, strnlen(t.name, CGNSSMsg4095Transducer::kNameField), "reading name length");
      }
      break;
    }
    case kStationSensors: {
      const CGNSSMsg4095SensorBlock& s = d->sensors;
      uint32_t count = 0;
      for (const CGNSSMsg4095Sensor& e : s.entries) count += e.kind != 0 ? 1 : 0;
      // Model and type are copied into zeroed 20-byte buffers, so each goes out as exactly 20
      // bytes padded with zeros.
      char model[kSensorText] = {}, type[kSensorText] = {};
      std::memcpy(model, s.model, strnlen(s.model, kSensorText));
      std::memcpy(type, s.type, strnlen(s.type, kSensorText));
      w.Bits(s.state, 2, "sensor state");
      w.EpochTime(s.timeMs);
      w.Bits(count, 4, "sensor count");
      w.Bits(0, 5, "reserved");
      for (const CGNSSMsg4095Sensor& e : s.entries) {
        if (e.kind == 0) continue;
        w.Bits(static_cast<uint8_t>(e.kind), 8, "sensor kind");
        w.Bytes(model, kSensorText);
        w.Bytes(type, kSensorText);
        w.Scaled(e.accuracy, 32, 0.000001, true, "sensor accuracy");
        w.Scaled(e.x, 38, 0.0001, true, "sensor X");
        w.Scaled(e.y, 38, 0.0001, true, "sensor Y");
        w.Scaled(e.z, 38, 0.0001, true, "sensor Z");
        w.Scaled(e.h, 38, 0.0001, true, "sensor height");
      }
      // The head is 2 + 21 + 4 + 5 = 32 bits; each sensor is 8 + 160 + 160 + 32 + 4 * 38 = 512
      // bits, 64 bytes.
      expected = 4 + 64u * count;
      break;
    }
    default: return refuse("unknown kind");
  }
  // Alignment pads the last partial byte so that BitsUsed / 8 counts it; any gap against the
  // expected size refuses the frame.
  w.Align();
  if (!w.Ok()) return refuse(w.Failure());
  const size_t length = w.BitsUsed() / 8;
  if (length != expected + kStationHeaderBytes) return refuse("the body is not its expected size");

  out[0] = 0xD3;
  out[1] = static_cast<uint8_t>(length >> 8);
  out[2] = static_cast<uint8_t>(length);
  // The CRC covers the frame head and body and is written right after the body, which brings the
  // total to length + 6.
  AppendCrc24(out, length + kFrameHead, out + kFrameHead + length);
  return length + kFrameOverhead;
}

// Returns 0 without writing for a null pointer or fewer than 3 bytes; the 24-bit CRC is stored
// high byte first.
int AppendCrc24(const uint8_t* buffer, size_t count, uint8_t* destination) {
  if (buffer == nullptr || destination == nullptr || count < 3) return 0;
  const uint32_t crc = Crc24q(buffer, count);
  destination[0] = static_cast<uint8_t>(crc >> 16);
  destination[1] = static_cast<uint8_t>(crc >> 8);
  destination[2] = static_cast<uint8_t>(crc);
  return 1;
}
