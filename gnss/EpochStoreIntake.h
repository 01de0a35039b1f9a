// The epoch intake: takes the board's decoded PVT (kind 53), status (114) and
// SBAS data (99) messages into the epoch store, keeps the receiver's GNSS
// time and leap seconds, the write-safe flag of port D and the 32 SBAS data
// records, and says whether the board's PVT message is to be passed on.
//
// The receiver object owns one intake beside its epoch store and forwards
// `CGNSSReceiver::OnEpochMessage` to `OnEpochMessage` on the task that decodes
// port G (the one writer of the store). What the intake needs of the
// receiver, the port streams and the configuration store it asks through
// `CGNSSEpochIntakeHost`.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "corrections/Msg4095Codec.h"
#include "corrections/Msg4095Record.h"
#include "gnss/EpochStore.h"
#include "gnss/NavRecords.h"
#include "runtime/Status.h"

// Board message kinds that carry message 4095 records.
inline constexpr uint32_t kEpochMessagePvt = 53;
inline constexpr uint32_t kEpochMessageSbasData = 99;
inline constexpr uint32_t kEpochMessageStatus = 114;

// Mailboxes and codes the intake posts to.
inline constexpr uint32_t kIntakeGnssOutMailBox = 13;
inline constexpr uint32_t kIntakeGnssOutBoardStatus = 9;  // param: the board status
inline constexpr uint32_t kIntakeReceiverMailBox = 19;
inline constexpr uint32_t kIntakeReceiverClockSet = 115;
// Window message to the main window with the board status.
inline constexpr uint32_t kIntakeBoardStatusMessage = 0x701;

class CGNSSEpochIntakeHost {
 public:
  virtual ~CGNSSEpochIntakeHost() = default;

  // ---- receiver ---------------------------------------------------------------
  // The board-reset flag (set by RST and INI, cleared by the board supervision).
  virtual bool BoardResetPending() = 0;
  // Identity for the no-value check of the site position: the model code
  // (1 TQ, 2 VD, 3 LV), whether the board type lies in a mask, the board code text.
  virtual uint8_t ModelCode() = 0;
  virtual bool IsBoardTypeIn(uint8_t mask) = 0;
  virtual const char* BoardCode() = 0;
  // Window message 0x701 with the board status to the main window.
  virtual void PostBoardStatus(uint8_t status) = 0;

  // ---- port streams -------------------------------------------------------------
  // Sets the output-allowed flag of the port G stream.
  virtual void SetBoardOutputAllowed() = 0;
  // The write-safe flag of the port D stream: false when there is no such stream.
  virtual bool GetWriteSafe(bool& flag) = 0;
  virtual void SetWriteSafe(bool flag) = 0;

  // ---- configuration store --------------------------------------------------------
  // True when parameter group 3 (the KELP output messages) changed since the
  // last call (the first call reports a change).
  virtual bool KelpOutputsChanged() = 0;
  // True when element `element` (0-19, ports and memories) of item 12 of
  // instance 2 (the PVT message) of group 3 reads "ON".
  virtual bool KelpPvtOutputOn(uint32_t element) = 0;

  // ---- differential inputs -------------------------------------------------------
  // The port letter of the active differential input of a format (0-4, 6, 8),
  // or 0 when there is none.
  virtual char FindInputByFormat(uint32_t format) {
    (void)format;
    return 0;
  }

  // ---- mails ---------------------------------------------------------------------
  // Posts {code, param} to a mailbox when it exists (the kernel's SendMail).
  virtual void SendMail(uint32_t mailbox, uint32_t code, uint32_t param);
};

class CGNSSEpochIntake {
 public:
  static constexpr uint32_t kSbasRecords = 32;
  static constexpr uint8_t kUnknown = 255;  // kept hour or day before the first full time

  CGNSSEpochIntake(CGNSSEpochStore& store, CGNSSEpochIntakeHost& host) : m_store(store), m_host(host) {}

  // Takes one decoded message of kind 53, 99 or 114: 0, or 33 after a PVT
  // message while the PVT output is switched off on every port and memory
  // (the raw PVT message is then not passed on to the Gnssout task).
  CGNSSStatus OnEpochMessage(uint32_t kind, const CGNSSMsg4095Record& record);

  // A copy of the SBAS data record of satellite code 1-32; false for other codes.
  bool GetSbasRecord(uint32_t satelliteCode, CGNSSNavRecord& out) const;

  // ---- kept state (the writer's; tests read it) ------------------------------------
  bool FullTime() const { return m_fullTime != 0; }
  uint16_t KeptWeek() const { return m_keptWeek; }
  uint32_t GlonassDay() const { return m_glonassDay; }
  uint8_t KeptBoardStatus() const { return m_keptBoardStatus; }
  uint8_t BoardStatusFlag() const { return m_boardStatusFlag; }
  bool PvtOutputOn() const { return m_pvtOutput != 0; }
  // After the last message: true when it stored an attitude record (the
  // summary ring's, blocks 6 and 7) with its time, the record's seconds of week.
  bool AttitudeStored() const { return m_attitudeStored; }
  double AttitudeTime() const { return m_attitudeTime; }

 private:
  struct RebuiltTime {
    double seconds = 0.0;
    uint16_t week = 0;
    bool valid = true;  // false: nothing to store (status message, GLONASS without a day)
    bool known = true;  // false: seconds within the hour only (no hour, or no GLONASS day, known yet)
  };

  CGNSSStatus OnPvt(const CGNSSMsg4095BlockList& list);
  void OnStatus(const CGNSSMsg4095Record& record);
  void OnSbasData(const CGNSSMsg4095Record& record);

  // The epoch time of a split time in the time system `system`, with the kept
  // hour and day `hour`, `day` (ring index `index`, -1 for the status message).
  RebuiltTime RebuildTime(const CGNSSMsg4095SplitTime& time, uint32_t system, uint8_t& hour, uint8_t& day, int index,
                          const CGNSSTime& slotTime);
  // The GLONASS time of day `dayNumber` of the four-year cycle nearest now,
  // `secondsOfDay` after midnight Moscow time: absolute seconds on the GNSS
  // time line (UTC scale, as the GLONASS time system keeps no leap seconds).
  static double GlonassInstant(uint32_t dayNumber, double secondsOfDay);

  // Stores the time; with apply and a week, synchronises the time reference
  // and the clock with it (SyncClockFromGNSS): 1 when it set the clock.
  int SetTime(CGNSSTime& target, const CGNSSTime& time, bool apply);
  void SetPvtTime(CGNSSPvtEpoch& epoch, const CGNSSTime& time);
  // Code 115 to the receiver mailbox (19), after the epoch's outputs when the
  // decoder holds its notices (runtime/NoticeHold.h).
  void NoteClockSet();

  void ApplyBlock8(CGNSSPvtEpoch& epoch, const CGNSSMsg4095Block8& b, const CGNSSMsg4095BlockList& list, int index);
  static void ApplySatelliteView(CGNSSPvtEpoch& epoch, const CGNSSMsg4095SatelliteView& view, uint32_t& gpsUsed);
  static void ApplyList(CGNSSPvtEpoch& epoch, const CGNSSMsg4095Block13& block, uint32_t entryCount13);
  bool SiteMarkersApply();
  void UpdatePvtOutput();

  CGNSSEpochStore& m_store;
  CGNSSEpochIntakeHost& m_host;

  // Kept between messages (the receiver's fields).
  uint8_t m_fullTime = 0;
  uint8_t m_keptHour[2] = {kUnknown, kUnknown};  // ring index 0 PVT, 1 summary
  uint8_t m_keptDay[2] = {kUnknown, kUnknown};
  uint8_t m_statusHour = kUnknown;
  uint8_t m_statusDay = kUnknown;
  uint16_t m_keptWeek = 0;
  uint32_t m_glonassDay = 0;
  // The receiver's field starts at 0 like the others: a board that reports
  // status 0 from its first epoch has not changed its status. Anything else
  // at the start would count the first epoch as a change, and Gnssout would
  // then ask a recording opened before that epoch to start again in a new file.
  uint8_t m_keptBoardStatus = 0;
  bool m_boardStatusPosted = false;  // the main window has been told a status
  uint8_t m_boardStatusFlag = 0;
  uint8_t m_pvtOutput = 0;
  bool m_weekWrap = false;  // a day-of-week wrap noted in the current PVT message
  bool m_epochTimeKnown = false;  // the current PVT message's time has its hour (and GLONASS day)
  bool m_attitudeStored = false;  // the last message stored an attitude record with its time
  double m_attitudeTime = 0.0;

  mutable std::mutex m_sbasLock;
  std::array<CGNSSNavRecord, kSbasRecords> m_sbas{};
};
