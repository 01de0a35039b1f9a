// The alarm manager: one state record per alarm code, the list of the alarms
// that are active now (most recent first) and the activation level below
// which raised alarms stay inactive. Every raise is written to the daily log
// and, for the codes that keep a history, into the alarm history. Commands
// list the history and clear the active alarms.
//
// Any task raises and clears alarms; one lock keeps each raise, clear and
// listing step whole, so that a walk never sees a half-linked list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "app/AlarmHistory.h"
#include "app/AlarmTable.h"
#include "runtime/Status.h"

class CGNSSAlarmManager {
 public:
  static constexpr uint8_t kEndOfList = 255;
  static constexpr int32_t kDefaultActivationLevel = 2;
  static constexpr int32_t kNoNotices = 1;
  static constexpr char kDefaultNoticePort = 'P';

  // Every record inactive, kept in the history, times unset; the list empty.
  CGNSSAlarmManager();
  CGNSSAlarmManager(const CGNSSAlarmManager&) = delete;
  CGNSSAlarmManager& operator=(const CGNSSAlarmManager&) = delete;

  void Raise(int32_t code, uint16_t subCode);
  // The code before it in the active list (255 when it was the head); an
  // inactive code is returned unchanged and nothing happens.
  uint8_t Clear(int32_t code);
  void ClearAll();
  CGNSSStatus SetLogging(int32_t n);
  void SetActivationLevel(int32_t level);
  int32_t ActivationLevel() const;
  CGNSSAlarmState State(int32_t code) const;
  uint8_t FirstActive() const;
  // The active codes, most recent first, into out (room for 213); the number.
  size_t ActiveCodes(uint8_t* out) const;
  void RefreshDates();
  void SendList(char port) const;

 private:
  // With m_lock held. Unlinks the code: true when it was in the list, with
  // the code before it in *previous.
  bool UnlinkLocked(uint8_t code, uint8_t* previous);
  uint8_t ClearLocked(uint8_t code);

  mutable std::mutex m_lock;
  uint8_t m_head = kEndOfList;
  uint8_t m_links[kAlarmCount];
  CGNSSAlarmState m_states[kAlarmCount];
  int32_t m_activationLevel = kDefaultActivationLevel;
  int32_t m_noticeLevel = kNoNotices;
  char m_noticePort = kDefaultNoticePort;
};

// The one manager, from CreateAlarmObjects to DeleteAlarmObjects.
extern CGNSSAlarmManager* gl_AlarmManager;

// Creates the manager and the history when they do not exist yet; call
// before any task runs. DeleteAlarmObjects frees both once every task has
// ended.
void CreateAlarmObjects();
void DeleteAlarmObjects();

// Raises alarm `code` (outside 0..212: code 0) with its sub-code (a port
// letter, a mailbox id, an error number or 0). Callable from every task;
// nothing happens before CreateAlarmObjects.
void RaiseAlarm(int32_t code, uint16_t subCode);
// Makes an active alarm inactive: see CGNSSAlarmManager::Clear. Codes outside
// 0..212 count as 0.
uint8_t ClearAlarm(int32_t code);
// Clears the head of the active list until the list is empty.
void ClearAllAlarms();
// n = 1..212 keeps alarm n in the history, -1..-212 stops keeping alarm -n,
// 999 and -999 do so for all codes: 0, or 6 for any other n.
CGNSSStatus SetAlarmLogging(int32_t n);
void SetAlarmLevel(int32_t level);
int32_t GetAlarmLevel();
CGNSSAlarmState GetAlarmState(int32_t code);
const char* GetAlarmText(int32_t code);
// The most recent active alarm, 255 when none.
uint8_t GetFirstActiveAlarm();
// Gives every active alarm today's date and, where unset, the time of now.
void RefreshAlarmDates();

// Lists the history oldest first on the port: "$PQRVR,WARN,<text>,<state>"
// with the state CURRENT, OCCURED or PENDING; "$PQRVR,WARN,NONE" when empty.
void SendAlarmList(char port);
void SendNoAlarm(char port);

// Formatting of a state record or history entry into buffer (size bytes,
// cut to fit). "WARN,<code>,<sub-code>,<text>".
void FormatAlarmShort(const CGNSSAlarmState& state, char* buffer, size_t size);
// "$PQRVR,WARN,<code>,<sub-code>,<class>,<day>[,<first hhmmss>[,<last hhmmss>]]".
void FormatAlarmReply(const CGNSSAlarmState& state, char* buffer, size_t size);
void SendAlarmReply(const CGNSSAlarmState& state, char port);

// The e-mail notice operation of the network link of a port, installed by the
// network links; without it notices go nowhere.
using AlarmNoticeSender = void (*)(char port, const char* text);
void SetAlarmNoticeSender(AlarmNoticeSender sender);
