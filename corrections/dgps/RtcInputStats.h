// The differential-input tracker: where the receiver's corrections come from.
//
// One program-wide `CRtcInputStats` holds the differential settings that the
// Dgps in task loads and four station slots. An input slot describes one
// reference station heard on one port in one format: its ID, the time of its
// last correction, the message numbers received, its positions (L1 phase
// centre, antenna reference point, ground mark), antenna, receiver, health
// and texts. A slot with the port letter 'X' records one of the receiver's
// own output streams in base mode (the DgpsOut1 task fills its message set).
//
// Several tasks share the tracker: the Dgps in task writes the settings and
// the input slots, DgpsOut1 the 'X' slots' message sets, the Cycling task the
// distances, and the command handlers read. One lock guards it, held for
// short sections; readers copy a slot out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "IO/src/Rtcm2Framer.h"
#include "corrections/BitSet.h"
#include "output/Geodesy.h"
#include "runtime/Constants.h"
#include "runtime/GnssTime.h"

// Slot formats.
inline constexpr uint32_t kRtcFormatRtcm2 = 0;
inline constexpr uint32_t kRtcFormatRtcm3 = 1;
inline constexpr uint32_t kRtcFormatCmr = 2;
inline constexpr uint32_t kRtcFormatProprietary = 3;
inline constexpr uint32_t kRtcFormatTPacket = 4;
inline constexpr uint32_t kRtcFormatCmrPlus = 5;
inline constexpr uint32_t kRtcFormatMsg4095 = 6;
inline constexpr uint32_t kRtcFormatAny = 8;

// Mail kinds of the corrections (bits 16..23 of the mail code).
inline constexpr uint32_t kRtcKindTPacket = 2;
inline constexpr uint32_t kRtcKindRtcm2 = 4;
inline constexpr uint32_t kRtcKindCmr = 38;
inline constexpr uint32_t kRtcKindProprietary = 54;
inline constexpr uint32_t kRtcKindRtcm3 = 57;

// Results of `CRtcInputStats::ProcessMessage`.
inline constexpr uint32_t kRtcTaken = 0;
inline constexpr uint32_t kRtcNotDecoded = 6;
inline constexpr uint32_t kRtcNoSlot = 8;
inline constexpr uint32_t kRtcBadValidity = 8;  // RTCM 2 type 22 without its L1 offsets
inline constexpr uint32_t kRtcNotTaken = 18;
inline constexpr uint32_t kRtcPortRefused = 33;

inline constexpr uint32_t kRtcSlots = 4;
inline constexpr size_t kRtcNameBytes = 32;  // 31 characters and a NUL
inline constexpr uint32_t kRtcMessageSetBits = 2048;
inline constexpr uint8_t kRtcNoPort = 'N';
inline constexpr uint8_t kRtcOutputPort = 'X';

// The services the tracker reads from the rest of the receiver: the antenna
// and receiver tables, the configured names, the newest site position of the
// epoch store, the clock and the trace. The Dgps in task installs the
// receiver's own; tests install fakes.
class CRtcStationServices {
 public:
  virtual ~CRtcStationServices() = default;
  // True and the L1 offsets north, east, up in metres when the antenna table knows the name.
  virtual bool FindAntenna(const char* name, double offsets[3]) = 0;
  virtual bool FindReceiver(const char* name) = 0;
  // `name` of `antenna_name` of that instance; `name` of `receiver_name`.
  virtual std::string ConfiguredAntenna(uint32_t instance) = 0;
  virtual std::string ConfiguredReceiver() = 0;
  // The receiver's model byte (the antenna instance of its own antenna).
  virtual uint32_t ModelByte() = 0;
  // The newest site position of the epoch store; false when there is none.
  virtual bool NewestSitePosition(CGNSSPosition& out) = 0;
  virtual CGNSSTime Now() = 0;
  virtual void Trace(const char* text) = 0;
};

// One `base_DGPSMsg` entry.
struct CRtcBaseEntry {
  char name[6] = {};  // up to 5 characters
  uint8_t port = kRtcNoPort;
};

// The differential settings the Dgps in task keeps in the tracker.
struct CRtcSettings {
  double ageMax = 0.0;   // s, `age_max`
  double ageMax2 = 600.0;
  bool base = false;
  CGNSSPosition basePosition;
  CRtcBaseEntry entries[2];
  bool manual = false;
  uint8_t inputPorts[2] = {kRtcNoPort, kRtcNoPort};
  uint8_t backupPort = kRtcNoPort;
  uint8_t headingPort = kRtcNoPort;
};

// One entry of the RTCM 2 text store: the message header and its text.
struct CRtcTextEntry {
  uint8_t kind = 0;
  int32_t stationId = -1;
  uint8_t sequence = 0;
  uint8_t length = 0;
  uint8_t health = 0;
  uint32_t flags = 0;  // bit 0: entry holds a text
  CGNSSTime time;      // reception time
  char text[91] = {};
};

// The RTCM 2 text store: two banks, each a ring of one entry (the store
// keeps the last text received).
struct CRtcTextStore {
  struct Bank {
    uint8_t capacity = 1;
    CRtcTextEntry entries[1];
    uint8_t count = 0;   // texts added, wraps at 256
    uint8_t newest = 0;
  };
  uint8_t current = 0;
  Bank banks[2];
};

// The message 1029 store: the decoded record's header fields and its text,
// cut to fit and NUL-terminated.
struct CRtc1029Store {
  uint16_t messageNumber = 0;
  uint16_t stationId = 0;
  uint16_t modifiedJulianDay = 0;
  uint32_t secondsOfDay = 0;
  uint8_t characterCount = 0;
  uint8_t byteCount = 0;
  char text[254] = {};
};
static_assert(sizeof(CRtc1029Store) == 268, "the 268-byte store of message 1029");

class CRtcStationInfo {
 public:
  CRtcStationInfo() : messages(kRtcMessageSetBits) { Reset(); }
  CRtcStationInfo(const CRtcStationInfo&) = default;
  CRtcStationInfo& operator=(const CRtcStationInfo&) = default;
  virtual ~CRtcStationInfo() = default;

  void Reset();
  bool InUse() const { return (flags & 1u) != 0; }
  CGNSSTime GetLastTime() const { return lastTime; }
  // Format 0: the text of the current bank's first entry; format 1: the
  // message 1029 text; else empty.
  std::string GetTextMessage() const;

  uint32_t flags = 0;
  InvalidValue stationId;
  uint8_t port = kRtcNoPort;
  uint32_t format = 0;
  InvalidValue stationId2;
  CRefPosition l1PhaseCenter;
  CRefPosition arp;
  CRefPosition groundMark;
  double l2Offsets[3] = {};  // of the L1 phase centre, from RTCM 2 type 22
  uint8_t l2OffsetsPresent = 0;
  double distance = 0.0;
  double msg4095AntennaHeight = 0.0;
  CGNSSTime referenceTime;
  double slantHeight = 0.0, antennaRadius = 0.0, verticalHeight = 0.0, offsetAzimuth = 0.0, offsetDistance = 0.0;
  char antennaName[kRtcNameBytes] = {};
  uint8_t offsetsSource = 0;
  double l1Offsets[3] = {};  // north, east, up, m
  char lastReceivedAntenna[kRtcNameBytes] = {};
  char unknownConfiguredAntenna[kRtcNameBytes] = {};
  uint8_t receiverSource = 0;
  char receiverName[kRtcNameBytes] = {};
  CGNSSTime lastTime;
  uint8_t health = 6;
  CRtcTextStore texts;
  CRtc1029Store msg1029;
  BitSet messages;
  uint32_t mask4095 = 0;
  uint32_t cmrMask = 0;
};

// The header of a correction mail as the tracker reads it.
struct CRtcMessageHeader {
  uint8_t port = 0;
  uint32_t kind = 0;
  uint32_t number = 0;  // RTCM 2 type, RTCM 3 number, or for the other kinds the index
  uint32_t index = 0;   // the internal message index
};

class CRtcInputStats {
 public:
  explicit CRtcInputStats(CRtcStationServices* services = nullptr);
  ~CRtcInputStats();
  CRtcInputStats(const CRtcInputStats&) = delete;
  CRtcInputStats& operator=(const CRtcInputStats&) = delete;

  void SetServices(CRtcStationServices* services);
  void Reset();

  // ---- settings (the Dgps in task) --------------------------------------------
  void SetSettings(const CRtcSettings& settings);
  CRtcSettings Settings() const;

  // ---- the Dgps in task's path -------------------------------------------------
  bool IsAcceptedPort(uint8_t port) const;
  // The reference station of a whole frame by its message index; invalid
  // when the frame has none or is too short for the field.
  static InvalidValue ExtractStationId(uint32_t index, const uint8_t* message, size_t length);
  uint32_t ProcessMessage(const CRtcMessageHeader& header, const uint8_t* frame, size_t length, InvalidValue station);
  // Re-frames the payload of an RTCM 2 mail (6 data bits a byte, words
  // checked by the port's framer) into `framer`: true when a message framed.
  static bool FrameRtcm2(const uint8_t* payload, size_t length, CGNSSRtcm2Framer& framer);
  // Stamps the slot of (station, port, format) with the last-correction time;
  // false when there is no such slot.
  bool StampSlot(InvalidValue station, uint8_t port, uint32_t format, const CGNSSTime& time);

  // ---- slots ---------------------------------------------------------------------
  void ResetSlots();
  void ExpireSlots();
  void SetBaseOutputs();
  void RefreshAntennas();
  void Cycle();

  // ---- the 'X' slots (DgpsOut1) --------------------------------------------------
  // Records or removes an output message number in the 'X' slot of a port;
  // false when the port has no 'X' slot.
  bool RecordOutputMessage(uint8_t port, uint32_t number);
  bool RemoveOutputMessage(uint8_t port, uint32_t number);
  bool HasOutputMessage(uint8_t port, uint32_t number) const;

  // ---- readers -------------------------------------------------------------------
  // A copy of slot i (0..3).
  CRtcStationInfo CopySlot(uint32_t i) const;
  // The index of the slot that the look-ups find, or -1.
  int GetSlotIndex(InvalidValue station, uint8_t port, uint32_t format) const;
  int FindSlotIndex(uint8_t port, uint32_t format) const;
  int FindInputByFormatIndex(uint32_t format) const;
  int FindReferenceIndex(InvalidValue station) const;
  // The reference station `station`: the slot that FindReferenceIndex finds,
  // copied into `out` under the same lock. Its index, or -1 (out untouched).
  int FindReference(InvalidValue station, CRtcStationInfo* out) const;
  // ComputeGroundMark of a slot copy, traced as the tracker traces it.
  void ComputeGroundMarkOf(CRtcStationInfo& slot) const;

  // Allocation as the handlers bind a slot (exposed for the tests and DgpsOut1).
  int AllocSlotIndex(InvalidValue station, uint8_t port, uint32_t format);

 private:
  CRtcStationInfo* GetSlot(InvalidValue station, uint8_t port, uint32_t format);
  CRtcStationInfo* FindSlot(uint8_t port, uint32_t format);
  CRtcStationInfo* AllocSlot(InvalidValue station, uint8_t port, uint32_t format);
  bool IsFresh(const CRtcStationInfo& slot) const;
  int FindReferenceLocked(InvalidValue station) const;
  bool IsAcceptedPortLocked(uint8_t port) const;
  void ExpireSlotsLocked();
  void FillAntennaInfo(CRtcStationInfo& slot);
  void ComputeDistance(CRtcStationInfo& slot);
  void StoreL1(CRtcStationInfo& slot, const CRefPosition& position, bool distance);
  void StoreArp(CRtcStationInfo& slot, const CRefPosition& position);
  void ApplyAntennaName(CRtcStationInfo& slot, const char* received, size_t length, bool traces);
  // The "STAT:" traces: before, the name, after.
  void Trace(const char* before, const char* name, const char* after);

  uint32_t ProcessTPacket(CRtcStationInfo& slot, const uint8_t* frame, size_t length);
  uint32_t ProcessRtcm2(CRtcStationInfo& slot, uint32_t type, const uint8_t* frame, size_t length);
  uint32_t ProcessCmr(CRtcStationInfo& slot, uint32_t index, const uint8_t* frame, size_t length);
  uint32_t ProcessProprietary(CRtcStationInfo& slot, uint32_t index, const uint8_t* frame, size_t length);
  uint32_t ProcessRtcm3(CRtcStationInfo& slot, uint32_t number, const uint8_t* frame, size_t length);
  uint32_t ProcessMsg4095(CRtcStationInfo& slot, const uint8_t* frame, size_t length);

  struct Scratch;

  mutable std::mutex m_lock;
  CRtcStationServices* m_services;
  CRtcSettings m_settings;
  CRtcStationInfo m_slots[kRtcSlots];
  std::unique_ptr<Scratch> m_scratch;
};

// Derived positions of a slot.
void ComputeGroundMark(CRtcStationInfo& slot, CRtcStationServices* services);
void ComputeL1PhaseCenter(CRtcStationInfo& slot);
void ComputeArp(CRtcStationInfo& slot);

// The program-wide tracker, created by the receiver object at start-up.
CRtcInputStats& GetRtcInputStats();
