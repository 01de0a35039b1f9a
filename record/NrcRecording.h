// The NRC file's state in the recording task: the NMEA record file that the
// NRC command switches on and off (config group 113: its state "ON"/"OFF"
// and its path).
//
// The command stores the state and the asking port, then signals event 35.
// The task opens the file on the port of its path's volume (M internal disk,
// S SD card, U USB stick) with request 115 and closes it with 116; the
// transport's results are events 31 to 34. The asking port gets
// "$PQRVR,NRC,OK" when the file has opened (or closed) and "$PQRVR,NRC,FAIL"
// when it could not. A new path or volume while the file is on moves it: the
// old file is closed, then the new one opened.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "config/ParamTable.h"
#include "runtime/EventMask.h"

inline constexpr uint32_t kRecordEventNrc = 35;  // the NRC state was set

// The volume letter of a path: 'S' below "/Storage Card/", 'U' below
// "/USB Storage/", 'M' for any other absolute path, 0 otherwise.
uint8_t StorageVolumeLetter(const char* path);

// The port that asked for "ON" and gets the result (0: none); any task.
void SetNrcAskingPort(uint8_t letter);
uint8_t NrcAskingPort();

// The recording task's side; used on its thread only.
class CGNSSNrcRecording {
 public:
  // Takes the path and its port when group 113 changed (or `force`); a new
  // path or port while the state is "ON" marks a switch.
  void Refresh(bool force);
  // At the task's start: a stored "ON" opens the file.
  void Init();
  // A pending switch closes the open file (its close result opens the next
  // one) or is dropped when none is open.
  void RunPendingSwitch();
  // Event 35 (the state changed) and the transport's results 31 to 34.
  void HandleBits(const CGNSSEventMask& got);
  // Memory full: "$PQRVS,NRC,OFF" into port A when the NRC file is on and
  // its volume has paused writing.
  void OnMemoryFull();

  bool Open() const { return m_open; }
  bool Opening() const { return m_opening; }
  uint8_t Port() const { return m_port; }

 private:
  void Start();
  void Stop();
  void Fail();
  void Answer(const char* text) const;

  uint8_t m_port = 'M';
  uint8_t m_openPort = 'M';  // the port whose transport has the file
  std::string m_path;
  std::string m_state = "OFF";  // the task's copy of the stored state
  bool m_switch = false;
  // Read by other threads (Open, Opening); changed by the task only.
  std::atomic<bool> m_opening{false};  // an open or close request is outstanding
  std::atomic<bool> m_open{false};
  CGNSSChangeCount m_count{};
};
