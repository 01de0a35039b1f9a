// The pieces that the Gsm task's files share: alarm codes, the GSM link's
// connect actions, the event bits of the answers, the request a mail becomes,
// and small helpers. Private to net/GsmTask*.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "net/ClientLink.h"
#include "net/GsmLink.h"
#include "net/GsmTask.h"
#include "runtime/Wait.h"

namespace gsm_task {


// Per-port alarms: the code for E; P and Q follow it.
inline constexpr uint32_t kAlarmNotAuthorized = 120;
inline constexpr uint32_t kAlarmNoReply = 123;
inline constexpr uint32_t kAlarmInaccessible = 126;
inline constexpr uint32_t kAlarmLoginSend = 132;
inline constexpr uint32_t kAlarmNtripLost = 135;
inline constexpr uint32_t kAlarmDipLost = 138;
inline constexpr uint32_t kAlarmInvalidMount = 141;
inline constexpr uint32_t kAlarmTableQuery = 144;
inline constexpr uint32_t kAlarmDipLoginSend = 147;
inline constexpr uint32_t kAlarmDipInaccessible = 150;
inline constexpr uint32_t kAlarmMountUsed = 186;
inline constexpr uint32_t kAlarmIncompleteTable = 68;
inline constexpr uint32_t kAlarmGsmConnectionFailed = 12;
inline constexpr uint32_t kCsdLostSubCode = 109;
inline constexpr uint32_t kAlarmCsdConfig = 10;
inline constexpr uint32_t kAlarmPsdConfig = 129;     // a packet request on a CSD port
inline constexpr uint32_t kAlarmDipCsdConfig = 153;  // a DIP request on a CSD port
inline constexpr uint32_t kAlarmGsmInFtp = 208;
inline constexpr uint32_t kAlarmFtpInDip = 40;
inline constexpr uint32_t kAlarmFtpInNtrip = 41;
// Connect actions of the GSM link: dial (or connect), hang up, prepare the
// bearer (wait for calls), leave it, recycle it, check the dial, close
// after a lost call, answer, redial.
inline constexpr uint32_t kConnectDial = 0;
inline constexpr uint32_t kConnectHangUp = 1;
inline constexpr uint32_t kConnectPrepare = 2;
inline constexpr uint32_t kConnectLeave = 3;
inline constexpr uint32_t kConnectRecycle = 4;
inline constexpr uint32_t kConnectCheckDial = 5;
inline constexpr uint32_t kConnectCloseLostCall = 6;
inline constexpr uint32_t kConnectAnswer = 7;
// The redial pause and the next attempt of a dial whose attempt failed (the
// check answered CGNSSGsmRedialDue).
inline constexpr uint32_t kConnectRedial = 8;

inline constexpr uint32_t kEventDisconnected = 2;
inline constexpr uint32_t kEventDisconnectFailed = 3;
inline constexpr uint32_t kEventModemOff = 4;
inline constexpr uint32_t kEventFtpOk = 7;
inline constexpr uint32_t kEventFtpKo = 8;

inline std::string BaseRoverMode() { return cfg::Get(cfg::fonction_base_rover_DGPS::fct_mode); }

inline bool IsRoverMode(const std::string& mode) { return mode == "ROV" || mode == "BKP"; }

inline CGsmModemControl* ModemOfE() { return dynamic_cast<CGsmModemControl*>(GetConnectionByPort('E')); }

inline int PortIndex(uint8_t letter) {
  switch (letter) {
    case 'E': return 0;
    case 'P': return 1;
    case 'Q': return 2;
    default: return -1;
  }
}

inline bool IsPortLetter(uint32_t aux) { return aux >= 'A' && aux <= 'Z'; }

inline const char* KindText(const CGNSSConnection& link) { return link.Settings().linkType == 1 ? "server" : "client"; }

inline CGNSSStream* StreamOf(uint8_t letter) { return GetStreamByPort(letter); }

inline void SetLinkState(uint8_t letter, uint32_t state) {
  if (CGNSSStream* s = StreamOf(letter)) s->Link().SetState(state);
}

// A request sent on the link's latest connection waits for its answer.
inline void AwaitAnswer(const CGNSSConnection& link) {
  if (CGNSSStream* s = StreamOf(link.Letter())) s->Link().AwaitAnswer(link.ConnectionNumber());
}

}  // namespace gsm_task

struct CGsmLinks::Request {
  uint32_t code;
  uint8_t letter;
  uint32_t index;
  uint32_t aux;
  uint8_t answerPort;  // 'N': nobody
  CGNSSConnection* link;
  // The data call (87) or connection (88, the caster's answers) the mail is
  // of: its number (0: not named).
  uint32_t number;
  // The generation of the link's owner that the command which asked took
  // (the mail's extra word; 0: none, the request joins what runs), and the
  // work the request runs as: a newer command on the link, or the stop,
  // ends it (runtime/Wait.h).
  runtime::cGeneration generation;
  runtime::cWork* work;
};
