// What the RTC status listing asks of the differential-input statistics:
// the slot of the station being received, and the message numbers seen on a
// base output's slot. The statistics install the source; until they do
// (and whenever they answer none) the listing shows no station.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>

struct RtcInputSlotStatus {
  uint32_t format = 0;  // 0 RTCM 2, 1 RTCM 3; any other value counts as no slot
  uint8_t health = 0;
  // Seconds since the slot's last correction, when one was taken.
  bool hasLastCorrection = false;
  double secondsSinceLast = 0.0;
  std::bitset<1086> numbers;  // message numbers seen, by number
  std::string textMessage;    // the station's last text message
};

struct RtcInputStatusSource {
  // The slot of the reference station `stationId`; false when none.
  bool (*findStation)(uint32_t stationId, RtcInputSlotStatus* out) = nullptr;
  // The 'X' slot of port `letter` for format 0 or 1; false when none.
  bool (*outputSlot)(char letter, uint32_t format, RtcInputSlotStatus* out) = nullptr;
  // Resets every input slot but the 'X' slots (CPD RST).
  void (*resetSlots)() = nullptr;
};

// Installs the source (an empty one shows no station and no messages).
void SetRtcInputStatusSource(const RtcInputStatusSource& source);
// Resets the input slots through the source, when one is installed.
void ResetRtcInputSlots();
