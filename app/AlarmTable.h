// The fixed table of alarm definitions: for each alarm code 0..212 its class,
// its level and its text.
#pragma once

#include <cstdint>

// One row of the alarm table.
struct CGNSSAlarmDef {
  uint8_t m_class;     // index into the class names, 0..9
  int32_t m_level;     // 1 least severe .. 3 most severe
  const char* m_text;  // as reported in "$PQRVR,WARN" sentences and the log
};

inline constexpr int32_t kAlarmCount = 213;

// Alarm classes, the index of a row's class name.
inline constexpr uint8_t kAlarmClassNone = 0;
inline constexpr uint8_t kAlarmClassIo = 1;
inline constexpr uint8_t kAlarmClassInterface = 2;
inline constexpr uint8_t kAlarmClassSystem = 3;
inline constexpr uint8_t kAlarmClassGsm = 4;
inline constexpr uint8_t kAlarmClassUhf = 5;
inline constexpr uint8_t kAlarmClassEthernet = 6;
inline constexpr uint8_t kAlarmClassFtp = 7;
inline constexpr uint8_t kAlarmClassSession = 8;
inline constexpr uint8_t kAlarmClassEmail = 9;
inline constexpr uint8_t kAlarmClassCount = 10;

// Alarm codes that the application itself names.
inline constexpr int32_t kAlarmSoftwareError = 0;
inline constexpr int32_t kAlarmUnknownCommand = 1;
inline constexpr int32_t kAlarmBadParameter = 2;
inline constexpr int32_t kAlarmBadChecksum = 3;
inline constexpr int32_t kAlarmFileOpenError = 4;
inline constexpr int32_t kAlarmFileWriteError = 6;
inline constexpr int32_t kAlarmMailBoxFull = 24;

extern const CGNSSAlarmDef AlarmTable[kAlarmCount];
extern const char* const AlarmClassNames[kAlarmClassCount];
