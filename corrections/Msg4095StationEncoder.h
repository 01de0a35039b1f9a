// The receiver's own station frames of message 4095 (sub-type 4): antenna
// and receiver descriptions, the antenna height set, the site occupation,
// transducer readings and the meteorological sensors, each a standard RTCM 3
// frame (0xD3, 10-bit length, the message, CRC-24Q).
//
// The encoder reads a CGNSSStationData that its owner keeps up to date (the
// Gnssout task's station description) and, for the occupation, a
// CGNSSSiteOccupation. No field wraps: a value outside its field refuses
// the whole frame (Encode returns 0 and writes one log line).
#pragma once

#include <cstddef>
#include <cstdint>

// One transducer reading: the layout of the port layer's sensor records, so
// that a mail of them is taken as it is (104 bytes each).
struct CGNSSMsg4095Transducer {
  static constexpr uint32_t kNameField = 81;
  char type;   // 0: an empty entry
  double value;
  char unit;   // 0 when none was given
  char name[kNameField];
};
static_assert(sizeof(CGNSSMsg4095Transducer) == 104);

// One meteorological sensor of the description.
struct CGNSSMsg4095Sensor {
  char kind;  // 'P' pressure, 'C' temperature, 'H' humidity; 0 empty
  double accuracy;
  double x, y, z, h;  // metres
};

struct CGNSSMsg4095SensorBlock {
  static constexpr uint32_t kEntries = 15;
  static constexpr uint32_t kTextField = 21;
  uint8_t state = 0;
  uint32_t timeMs = 0;
  char model[kTextField] = {};
  char type[kTextField] = {};
  CGNSSMsg4095Sensor entries[kEntries] = {};
};

// What the station frames say about the station.
struct CGNSSStationData {
  static constexpr uint32_t kTextField = 32;
  static constexpr uint32_t kTransducers = 15;
  static constexpr uint32_t kTransducerBytes = kTransducers * sizeof(CGNSSMsg4095Transducer);

  uint16_t stationId = 0;
  uint8_t receiverAntennaSetupId = 0;
  uint8_t antennaSetupId = 0;
  uint8_t antennaNameFlag = 0;  // 1 while the reduction antenna has a name
  // Heights (metres; the azimuth in radians) and whether they were filled.
  float slantHeight = 0, radius = 0, verticalHeight = 0, azimuth = 0, distance = 0;
  uint8_t heightsValid = 0;
  char antennaName[kTextField] = {};
  char antennaSerial[kTextField] = {};
  char receiverAntennaSerial[kTextField] = {};
  char receiverAntennaName[kTextField] = {};
  char receiverName[kTextField] = {};
  char firmware[kTextField] = {};
  char serialNumber[kTextField] = {};
  CGNSSMsg4095Transducer transducers[kTransducers] = {};
  CGNSSMsg4095SensorBlock sensors;
};

// The site occupation (the OCC command's): both texts end inside their field.
struct CGNSSSiteOccupation {
  static constexpr uint32_t kTextField = 255;
  uint32_t type = 2;
  uint32_t state = 1;
  char siteName[kTextField] = {};
  char description[kTextField] = {};
};
static_assert(sizeof(CGNSSSiteOccupation) == 520);

// Station frame kinds.
enum Msg4095StationKind : uint32_t {
  kStationAntenna = 1,
  kStationReceiver = 2,
  kStationReceiverAntenna = 3,
  kStationHeights = 21,
  kStationKind22 = 22,
  kStationOccupation = 23,
  kStationTransducers = 24,
  kStationSensors = 27,
};

class CGNSSMsg4095Encoder {
 public:
  static constexpr size_t kBufferSize = 2048;
  static constexpr uint32_t kMaxMessage = 1023;
  static constexpr uint32_t kTextMax = 31;  // texts of kinds 1 to 3 are cut to this

  // The time source of kinds 23 and 24: the current GNSS seconds of week.
  using Clock = double (*)();

  explicit CGNSSMsg4095Encoder(const CGNSSStationData* description, Clock clock = nullptr);

  // The occupation that kind 23 reports (not owned; null: kind 23 refused).
  void SetOccupation(const CGNSSSiteOccupation* occupation) { m_occupation = occupation; }

  // Writes the whole frame of one kind into out: its length, or 0 when the
  // kind is unknown, the description or the occupation is missing, a value
  // does not fit its field, the message would pass 1023 bytes or the frame
  // does not fit in `size`.
  size_t Encode(uint8_t* out, size_t size, uint32_t kind);

 private:
  const CGNSSStationData* m_description;
  const CGNSSSiteOccupation* m_occupation = nullptr;
  Clock m_clock;
};

// Writes the CRC-24Q of the first `count` bytes of buffer as three bytes at
// destination, most significant first: 1, or 0 (nothing written) when count
// is below 3.
int AppendCrc24(const uint8_t* buffer, size_t count, uint8_t* destination);
