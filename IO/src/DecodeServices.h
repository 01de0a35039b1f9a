// What decoding needs of the subsystems built above the ports: the message
// 4095 codec, the receiver's epoch, measurement and navigation stores, the
// antenna and receiver tables and the receiver's sensor values.
//
// The receiver installs one implementation at start-up. Until then decoding
// still posts every mail that needs none of them, and skips the steps that do
// (board PVT, STA, QBN, MPC and navigation records, list lines, sensor values).
// Everything here is called on the read task of the port that received the
// message (for board data: port G's).
#pragma once

#include <cstdint>

#include "runtime/Status.h"

// What decoding reads of a decoded message 4095 (the codec keeps the message).
struct CGNSSMsg4095Summary {
  uint32_t kind = 0;             // 3 epoch data, 11 DAT-EXT, ...
  uint32_t codingAlgorithm = 0;  // DAT-EXT
  const uint8_t* payload = nullptr;  // DAT-EXT payload, valid until the next decode
  uint32_t payloadLength = 0;
  bool multiSolution = false;    // PVT: multiple-solution flag
  bool firstGroup = false;       // PVT: a satellite of the first constellation group
  bool secondGroup = false;      // PVT: a satellite of system 6 or 7 (the heading engine's views)
};

// Receiver values set from transducer sentences.
enum class CGNSSSensorValue : uint8_t { kAngleN, kAngleE, kTemperature1, kTemperature2, kHumidity, kPressure };

// The receiver's three epoch-ready flags.
inline constexpr uint8_t kEpochReadyFirst = 1;
inline constexpr uint8_t kEpochReadySecond = 2;
inline constexpr uint8_t kEpochReadyThird = 4;

class CGNSSDecodeServices {
 public:
  virtual ~CGNSSDecodeServices() = default;

  // ---- message 4095 codec and the epoch store ---------------------------------
  // Decodes one body; true on success with `out` filled.
  virtual bool DecodeMsg4095(const uint8_t* body, uint32_t length, CGNSSMsg4095Summary& out) = 0;
  // Hands the last decoded message to the receiver with the board message
  // code (53, 99, 114); its result decides whether a PVT body goes to Gnssout (0).
  virtual uint32_t OnEpochMessage(uint32_t code) = 0;
  // The epoch store's two current time words.
  virtual void CurrentEpochTime(uint32_t words[2]) = 0;
  // After a PVT message handed to OnEpochMessage: true when it stored an
  // attitude record, with the record's time in `words` (as CurrentEpochTime).
  virtual bool AttitudeStored(uint32_t words[2]) = 0;
  // The current epoch slot's reference byte.
  virtual uint8_t CurrentEpochSlot() = 0;
  // The receiver's system-time stamping flag.
  virtual bool SystemTimeStamping() = 0;

  // ---- measurements (MPC) -------------------------------------------------
  // Decodes an MPC message into the receiver's measurement record; `extra` is
  // the word that goes with it to PutEpoch.
  virtual bool DecodeMpc(const uint8_t* message, uint32_t length, uint32_t& extra) = 0;
  // Stores the decoded measurement; 25 while more epochs are to be taken.
  virtual CGNSSStatus PutEpoch(uint32_t extra) = 0;
  // The three epoch-ready flags (kEpochReady*), and clearing them.
  virtual uint8_t EpochReadyFlags() = 0;
  virtual void ClearEpochReadyFlags() = 0;
  // The number of the last completed measurement epoch, which its notice
  // carries to the Gnssout task (0: none, Gnssout reads the newest epoch).
  virtual uint32_t LastEpochNumber() { return 0; }

  // ---- navigation records ------------------------------------------------
  // Parses an SNV, SNG, SNW, SAL, SAG, SAW or ION message (board code 46..52)
  // and stores it; true with the record's identifying word.
  virtual bool StoreNavigation(uint32_t code, const uint8_t* message, uint32_t length, uint32_t& identifier) = 0;

  // ---- antenna and receiver tables ------------------------------------------
  virtual void SetTableMax(bool antenna, int32_t count, bool user) = 0;
  virtual void AddListRecord(bool antenna, const char* line) = 0;

  // ---- receiver values -----------------------------------------------------
  virtual void SetSensorValue(CGNSSSensorValue which, double value) = 0;
};

// Installs the services (null removes them). Install before the ports open.
void SetDecodeServices(CGNSSDecodeServices* services);
CGNSSDecodeServices* GetDecodeServices();

// Mailboxes and mail codes of decoding.
inline constexpr uint32_t CGNSSMailBoxDgpsIn = 9;
inline constexpr uint32_t CGNSSMailBoxGnssOut = 13;
inline constexpr uint32_t CGNSSMailBoxPvtOut = 16;
inline constexpr uint32_t CGNSSTaskCycling = 27;
inline constexpr uint32_t CGNSSEventEpochNotice = 16;

// Gnssout mail codes.
inline constexpr uint32_t CGNSSMailGnssNotice = 0;
inline constexpr uint32_t CGNSSMailGnssData = 1;
inline constexpr uint32_t CGNSSMailGnssSensors = 6;
inline constexpr uint32_t CGNSSMailGnssSensorSettings = 7;  // a sensor was switched on
inline constexpr uint32_t CGNSSMailGnssEvent = 8;

// Payload of Gnssout code 1: the data type, 0, the body length, the body.
struct CGNSSGnssDataMail {
  static constexpr uint32_t kMaxBody = 1470;
  uint32_t dataType;
  uint32_t zero;
  uint32_t bodyLength;
  uint8_t body[kMaxBody];
  uint8_t pad[2];
};
static_assert(sizeof(CGNSSGnssDataMail) == 1484);

// Payload of Gnssout code 0.
struct CGNSSGnssNoticeMail {
  uint32_t kind;
  uint32_t zero;
  uint32_t value;
};
// Payload of Gnssout code 0 for a completed measurement epoch: the notice,
// the epoch's number in the observation buffer and its time in whole
// milliseconds of the week (kNoTimeMs: none), so that an epoch the buffer
// no longer holds when Gnssout takes the notice still tells when it was.
struct CGNSSGnssEpochNoticeMail {
  static constexpr uint32_t kNoTimeMs = 0xFFFFFFFFu;
  CGNSSGnssNoticeMail notice;
  uint32_t number;
  uint32_t timeMs;
};

// One transducer of a sensor sentence (Gnssout code 6 carries up to 14).
struct CGNSSSensorRecord {
  static constexpr uint32_t kNameMax = 80;
  static constexpr uint32_t kPerMail = 14;
  char type;
  double value;
  char unit;  // 0 when the unit field is empty
  char name[kNameMax + 1];
};

// Payload of the position output codes 1 (a PVT epoch), 2 (an attitude
// record) and 3 (a status record).
struct CGNSSPvtNoticeMail {
  uint32_t timeWords[2];
  uint32_t stampMs;  // codes 1 and 2: milliseconds within the minute, or 0
  uint32_t zero;
};
static_assert(sizeof(CGNSSPvtNoticeMail) == 16);
