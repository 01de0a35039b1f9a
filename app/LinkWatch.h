// The minute step's supervision of the network links of E, P and Q.
//
// A rover's link that received nothing for a minute is tested once by
// running "$PQRVQ,GGA" on its port (the answer goes out on the link, which
// shows whether the peer still takes data). The watchdog closes a link that
// received nothing for a whole watchdog period (group 49 item 131, minutes;
// 0 switches the watchdog off) through the Gsm task and raises the link's
// alarm: 12 for a GSM port, 78 "ETH network connection failed" otherwise,
// sub-code 115.
#pragma once

#include <cstdint>

class CGNSSLinkWatch {
 public:
  static constexpr uint32_t kSlots = 3;
  static constexpr uint32_t kAlarmGsmFailed = 12;
  static constexpr uint32_t kAlarmEthFailed = 78;
  static constexpr uint16_t kWatchdogSubCode = 115;

  // The minute step (the cycling task's, once a minute).
  void Minute();

 private:
  struct Slot {
    uint32_t lastReceive = 0;    // the receive count at the last minute
    uint32_t periodReceive = 0;  // the receive count at the last watchdog period
    uint32_t minutes = 0;        // minutes counted in the watchdog period
    bool tested = false;         // a link test went out since the last data
  };
  Slot m_slots[kSlots];
};
