// The "Dgps in" task (task 23, mailbox 9): every correction message that a
// port framer decodes arrives here. The task judges whether the GNSS board is
// to use it (and hands it to DgpsOutGNSS on mailbox 12), records it in the
// differential-input tracker, and in base mode passes the board's own
// corrections on to DgpsOut1 (mailbox 10). It keeps the tracker's copy of the
// differential settings in line with the configuration.
//
// `CDgpsIn` is the task's state and logic, one mail at a time; the outputs
// and the clock come through `CDgpsInOutputs`, so that tests drive it with
// fake mailboxes. `cTask_dgps_in` runs it on the task's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "config/ConfigKeys.h"
#include "corrections/dgps/RtcInputStats.h"
#include "runtime/MailBox.h"
#include "runtime/Task.h"

inline constexpr uint32_t kDgpsInTaskId = 23;
inline constexpr uint32_t kDgpsInMailBox = 9;
inline constexpr uint32_t kDgpsOut1MailBox = 10;
inline constexpr uint32_t kDgpsOutGnssMailBox = 12;
// Mail codes besides the corrections ((kind << 16) | number).
inline constexpr uint32_t kDgpsBoardBlock = 101;  // a "$PQRVR" correction block of the board
inline constexpr uint32_t kDgpsStop = 255;
inline constexpr uint8_t kBoardPortLetter = 'G';

// Where the task's mails go.
class CDgpsInOutputs {
 public:
  virtual ~CDgpsInOutputs() = default;
  virtual void ForwardToBoard(const CGNSSMail& mail) = 0;   // mailbox 12
  virtual void ForwardToOutput(const CGNSSMail& mail) = 0;  // mailbox 10
  virtual CGNSSTime Now() = 0;
};

// The differential settings of the configuration, as the tracker keeps them.
CRtcSettings LoadRtcSettings();

class CDgpsIn {
 public:
  CDgpsIn(CRtcInputStats& stats, CDgpsInOutputs& outputs);
  ~CDgpsIn();
  CDgpsIn(const CDgpsIn&) = delete;
  CDgpsIn& operator=(const CDgpsIn&) = delete;

  // Loads the settings and takes the current time as the last accepted correction's.
  void Init();
  // Rereads the groups that changed (all of them the first time).
  void RefreshSettings();
  // One mail (settings refreshed first): false for the stop code.
  bool HandleMail(const CGNSSMail& mail);
  // The handling of a correction once the settings are current.
  void HandleCorrection(uint32_t code, uint8_t port, const uint8_t* payload, size_t length);

  // Whether the board is to use a message: index 44 never; message 4095
  // only of sub-types 4 and 7; everything only from an accepted port.
  bool IsForBoard(uint32_t index, uint8_t port, const uint8_t* message, size_t length) const;

  CGNSSTime LastAccepted() const { return m_lastAccepted; }
  // The pair of ports that the board-link setting joined, 0 when none.
  uint8_t LinkedInput() const { return m_linkInput; }
  uint8_t LinkedOutput() const { return m_linkOutput; }

 private:
  struct Monitor {
    bool seen = false;
    CGNSSChangeCount count{};
  };
  bool Changed(uint32_t group, Monitor& monitor);
  void UpdateBoardLink();
  void ForwardToOutput(const CGNSSMail& mail);

  CRtcInputStats& m_stats;
  CDgpsInOutputs& m_outputs;
  CGNSSTime m_lastAccepted;
  bool m_base = false;
  uint8_t m_linkInput = 0;
  uint8_t m_linkOutput = 0;
  // Groups 13, 11, 25, 12, 14, 66, 56, and 1 and 92 (the antennas).
  Monitor m_groups[9];
};

class cTask_dgps_in : public cTask {
 public:
  cTask_dgps_in();
  ~cTask_dgps_in() override;
  uint32_t Run() override;
};

// The factory of task 23 for the receiver's worker table.
cTask* CreateDgpsInTask();

// The receiver's model byte for the tracker's own antenna (installed by the
// program's main; 0 until then).
void SetRtcModelSource(uint32_t (*model)());
