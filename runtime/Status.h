// The shared status codes. Functions and command handlers return these small
// integers; 0 is success.
#pragma once

#include <cstdint>

using CGNSSStatus = int32_t;

inline constexpr CGNSSStatus CGNSSStatusOk = 0;
inline constexpr CGNSSStatus CGNSSStatusBadFormat = 1;
inline constexpr CGNSSStatus CGNSSStatusBadHeader = 3;
inline constexpr CGNSSStatus CGNSSStatusRefused = 6;          // invalid or refused
inline constexpr CGNSSStatus CGNSSStatusUnknownCommand = 7;
inline constexpr CGNSSStatus CGNSSStatusBadChecksum = 15;
inline constexpr CGNSSStatus CGNSSStatusIgnored = 21;         // already done or ignored
inline constexpr CGNSSStatus CGNSSStatusNotImplemented = 23;
inline constexpr CGNSSStatus CGNSSStatusOutOfRange = 24;      // out of range or unrecognised
inline constexpr CGNSSStatus CGNSSStatusCloseFailed = 30;
inline constexpr CGNSSStatus CGNSSStatusShortRead = 31;
inline constexpr CGNSSStatus CGNSSStatusFull = 32;
inline constexpr CGNSSStatus CGNSSStatusFailed = 33;          // failed or not found
inline constexpr CGNSSStatus CGNSSStatusOpenFailed = 37;
inline constexpr CGNSSStatus CGNSSStatusTimeout = 38;
inline constexpr CGNSSStatus CGNSSStatusOutOfMemory = 47;
inline constexpr CGNSSStatus CGNSSStatusBadSignature = 48;
inline constexpr CGNSSStatus CGNSSStatusAnswered = 55;        // answered already
inline constexpr CGNSSStatus CGNSSStatusRadioRetries = 58;
inline constexpr CGNSSStatus CGNSSStatusRefusedNoAlarm = 62;
inline constexpr CGNSSStatus CGNSSStatusParamBlank = 179;
inline constexpr CGNSSStatus CGNSSStatusParamNotString = 180;
