// The alarm state record and the alarm history: a ring of the last 900 alarm
// occurrences that the alarm manager chose to record. It lives in memory
// only and starts empty at every start of the service.
#pragma once

#include <cstdint>
#include <mutex>

// The state of one alarm code, and one entry of the history (21 bytes,
// packed, little-endian).
#pragma pack(push, 1)
struct CGNSSAlarmState {
  static constexpr uint8_t kFlagActive = 0x01;
  static constexpr uint8_t kFlagHistory = 0x02;  // raises of this code are kept in the history
  static constexpr uint8_t kDayUnset = 0xFF;
  static constexpr int32_t kTimeUnset = -1;

  uint8_t m_flags = 0;
  uint16_t m_subCode = 0;      // sub-code of the last raise that recorded it
  uint8_t m_day = kDayUnset;   // day of the month of the first occurrence
  int32_t m_firstTime = kTimeUnset;  // seconds of the day of the first occurrence
  int32_t m_lastTime = kTimeUnset;   // seconds of the day of the last raise
  double m_gnssTime = 0.0;     // GNSS time of the last raise: week x 604800 + seconds of week
  uint8_t m_code = 0;

  bool IsActive() const { return (m_flags & kFlagActive) != 0; }
  bool KeepsHistory() const { return (m_flags & kFlagHistory) != 0; }
};
#pragma pack(pop)
static_assert(sizeof(CGNSSAlarmState) == 21);

class CGNSSAlarmHistory {
 public:
  static constexpr uint16_t kCapacity = 900;
  static constexpr uint16_t kNotFound = 65535;

  // Empty: head and count 0, the body zeroed and summed.
  CGNSSAlarmHistory();
  CGNSSAlarmHistory(const CGNSSAlarmHistory&) = delete;
  CGNSSAlarmHistory& operator=(const CGNSSAlarmHistory&) = delete;

  // The object made by CreateAlarmObjects (gl_AlarmHistory), or null.
  static CGNSSAlarmHistory* Instance();

  // Empties the history again (receiver start-up, the alarm-reset command).
  void Reset();

  // Stores the entry as the newest; past 900 entries the oldest is overwritten.
  void Append(const CGNSSAlarmState& entry);

  // The index of the newest entry with the entry's code and sub-code, or
  // 65535 when there is none.
  uint16_t Find(const CGNSSAlarmState& entry) const;

  // Rewrites the newest entry of that code and sub-code with `entry` and makes
  // it the newest, keeping the order of the others; appends when there is none.
  void Update(const CGNSSAlarmState& entry);

  // Marks every entry of the code inactive.
  void CloseCode(uint8_t code);

  // The oldest entry and its index; false (nothing copied) when empty.
  bool First(CGNSSAlarmState* out, uint16_t* index) const;
  // The entry after `*index` and its index, (index + 1) mod 900.
  void Next(CGNSSAlarmState* out, uint16_t* index) const;

  // Copies the valid entries, oldest first, into out (room for 900); the
  // number copied. One consistent view for listings.
  uint16_t CopyOldestFirst(CGNSSAlarmState* out) const;

  // Lists the history newest first on the port, one "$PQRVR,WARN,..." reply
  // per entry, or "$PQRVR,WARN,NONE" when empty.
  void SendAll(char port) const;

  uint16_t Head() const;
  uint16_t Count() const;
  uint16_t Sum() const;
  // The entry at a ring index (0..899), valid or not.
  CGNSSAlarmState At(uint16_t index) const;

 private:
  void AppendLocked(const CGNSSAlarmState& entry);
  uint16_t FindLocked(uint8_t code, uint16_t subCode) const;
  void RefreshSum();
  static uint16_t Older(uint16_t index) { return static_cast<uint16_t>((index + kCapacity - 1) % kCapacity); }
  static uint16_t Newer(uint16_t index) { return static_cast<uint16_t>((index + 1) % kCapacity); }
  uint16_t OldestLocked() const {
    return static_cast<uint16_t>((m_record.head + kCapacity - m_record.count + 1) % kCapacity);
  }

  mutable std::mutex m_lock;
#pragma pack(push, 1)
  struct Record {
    uint16_t head;
    uint16_t count;
    uint16_t sum;  // 16-bit byte sum of the body
    CGNSSAlarmState body[kCapacity];
  } m_record;
#pragma pack(pop)
  static_assert(sizeof(Record) == 18906);
};

// The one history, from CreateAlarmObjects to DeleteAlarmObjects.
extern CGNSSAlarmHistory* gl_AlarmHistory;
