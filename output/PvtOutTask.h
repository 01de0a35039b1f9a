// The "Pvt out" task (task 26, mailbox 16): turns the epochs that the board
// delivers into the sentences each port asked for, at each port's period,
// answers on-demand sentence requests, relays received almanac sentences and
// triggers the latency reports. It is the only writer of position sentences
// to the ports.
//
// `CPvtOutput` is the task's whole state and logic, driven one mail at a
// time; `cTask_pvt_out` runs it on the task's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "config/ParamTable.h"
#include "output/OutputMessage.h"
#include "output/ReceiverFields.h"
#include "runtime/MailBox.h"
#include "runtime/Task.h"

inline constexpr uint32_t kPvtOutTaskId = 26;
inline constexpr uint32_t kPvtOutMailBox = 16;

// Mail codes of mailbox 16.
enum PvtOutMailCode : uint32_t {
  kPvtOutEpoch = 1,      // a PVT epoch stored: {f64 time, u32 reception ms}
  kPvtOutAttitude = 2,   // an attitude record stored: the same
  kPvtOutSta = 3,        // a differential status record stored (flags and time read from the store)
  kPvtOutOnDemand = 4,   // param: asking port letter; {u32 OutputMessageKind}
  kPvtOutAlmanac = 5,    // a received almanac sentence, NUL-terminated
  kPvtOutAlmanacOnce = 6,  // param: asking port letter
  kPvtOutStop = 255,
};

// The port slots of the NMEA outputs: 0..13 a port letter each, 14..22 the
// network server's clients.
inline constexpr uint32_t kNmeaOutputSlots = 23;
inline constexpr uint32_t kNmeaMemorySlot = 8;
inline constexpr uint32_t kNmeaFirstClientSlot = 14;

// The latency control block (control code 254 of a port's transport).
struct CLatencyControlBlock {
  uint32_t index;      // 0 "$PQRVR,LTN", 1 "$PQRVR,LT2"
  uint32_t mask;       // destination clients
  uint32_t latency;    // the epoch's latency value (ms)
  uint32_t reception;  // the epoch mail's reception time (ms of the minute)
};
inline constexpr uint32_t kLatencyControlCode = 254;

// Texts longer than this go out in pieces.
inline constexpr uint32_t kOutputPieceBytes = 2000;

class CPvtOutput {
 public:
  CPvtOutput();
  ~CPvtOutput();
  CPvtOutput(const CPvtOutput&) = delete;
  CPvtOutput& operator=(const CPvtOutput&) = delete;

  // Reloads the settings when they changed, then acts on the mail: false
  // for the stop code.
  bool HandleMail(const CGNSSMail& mail);

  // ---- what tests look at ---------------------------------------------------
  int32_t Period(uint32_t kind, uint32_t slot) const { return m_schedule[kind][slot].period; }
  uint8_t SlotLetter(uint32_t kind, uint32_t slot) const { return m_schedule[kind][slot].letter; }
  char MemoryLetter() const { return m_memoryLetter; }
  CNmeaOutputContext& Context() { return *m_context; }
  COutputMessageList& List() { return m_list; }

 private:
  struct Entry {
    int32_t period = 0;  // hundredths of a second; 0 off (ALM: -1 off, 32 one-shot relay)
    uint8_t due = 0;
    uint8_t letter = 0;
    uint32_t client = 0;
  };
  struct Destination {
    uint8_t letter = 0;
    uint32_t client = 0;
  };
  struct Record {
    bool has = false;
    Destination destinations[kNmeaOutputSlots];
    uint32_t count = 0;
    uint32_t kind = 0;
    uint32_t decimals = 6;
    uint32_t checksum = 1;
  };
  struct Monitor {
    bool seen = false;
    CGNSSChangeCount count;
  };

  static constexpr uint32_t kScheduleKinds = 34;
  static constexpr int32_t kAlmanacOff = -1;
  static constexpr int32_t kAlmanacOnce = 32;

  void ReloadSettings();
  bool Changed(uint32_t group, Monitor& monitor);
  void ReadSchedule();

  void OnEpoch(uint32_t code, const CGNSSMail& mail);
  void CollectDestinations();
  void OutputEpoch(double time, uint32_t reception);
  void SendLatency(const Record& record, double time, uint32_t reception);
  void OutputSentence(const Record& record);
  void OnDemand(uint8_t letter, uint32_t kind);
  void RelayAlmanac(const char* text, uint32_t length);
  void ArmAlmanacOnce(uint8_t letter);

  Entry m_schedule[kScheduleKinds][kNmeaOutputSlots];
  Record m_records[kScheduleKinds];
  Monitor m_outputs;  // group 7
  Monitor m_types;    // group 99
  Monitor m_memory;   // the recording memory
  Monitor m_nrc;      // group 113: the NRC file's path
  char m_memoryLetter = 'M';
  double m_previous[5] = {};  // codes 1, 2 and the three classes of code 3
  COutputMessageList m_list;
  std::unique_ptr<CNmeaOutputContext> m_context;
};

class cTask_pvt_out : public cTask {
 public:
  cTask_pvt_out();
  ~cTask_pvt_out() override;
  uint32_t Run() override;

 private:
  std::unique_ptr<CPvtOutput> m_output;
};

// The factory of task 26 for the receiver's worker table.
cTask* CreatePvtOutTask();
