// Recording of the board's internal logging (ATL) by the recording task.
//
// The ATL command stores the mode ("ON", "AUT" or "OFF", configuration group
// 80 with the way, the period and the scenario), sets the receiver's ATL
// state and signals the recording task (event 24). The task's ATL recorder
// then opens the ATL file "ATL_yymmdd_hhmmss.log" on the logging port's
// transport (request 108) and, once it is open (event 20), switches the
// board's internal logging on: the board's "$ATL," blocks are mirrored from
// port G straight into the transport's WriteBlock and written into the file.
// "OFF" switches the logging off and closes the file (request 109, event 22).
//
// The logging port is the port the board's data are mirrored to (the fixed
// logging port when one is set, else the port of the recording memory), so
// that the file is where the blocks arrive; a change of it while the logging
// is on moves the file: close on the old port, open on the new one.
// A stored "ON" is switched to "OFF" at start-up, so that the logging never
// resumes by itself after a restart.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "runtime/EventMask.h"

class CGNSSStreamIOMassStorage;
class CGNSSStream;

// Event bits of the recording task.
inline constexpr uint32_t kRecordEventAtl = 24;        // the ATL settings changed
inline constexpr uint32_t kRecordEventAtlToggle = 25;  // ATL on <-> off

// The receiver's diagnostic recording: the ATL state letter ('R' running,
// 'S' stopped) and the request {active, way, period}. Any task.
struct AtlRequest {
  bool active = false;
  uint32_t way = 0;
  double period = 1.0;  // s
};
char AtlStateLetter();
void SetAtlStateLetter(char letter);
AtlRequest GetAtlRequest();
void SetAtlRequest(const AtlRequest& request);
// The ATL commands given, counted: each one counts after it stored its mode
// and request, before it signals the recording task.
void CountAtlCommand();
uint32_t AtlCommandsCounted();

struct AtlHooks {
  // Switches the board's internal logging (state "ON", "AUT" or "OFF").
  void (*internalLogging)(const char* state, uint32_t way, double periodS) = nullptr;
  // The fixed logging port's letter when one is set, else 0.
  uint8_t (*fixedLoggingPort)() = nullptr;
};
// Not thread-safe: install before the recording task starts.
void SetAtlHooks(const AtlHooks& hooks);

// The mass-storage transport of recording port 'M', 'S' or 'U' ('-' is M's).
std::shared_ptr<CGNSSStreamIOMassStorage> StorageTransport(uint8_t port);

// The ATL part of the recording task; every call on the task's thread.
class CGNSSAtlRecorder {
 public:
  // Start-up: a stored "ON" becomes "OFF"; a stored "AUT" starts the file.
  // An ATL command given since stands. Called under LockRecordingSwitches,
  // which the ATL command holds while it stores the mode and sets the request.
  void Init();
  // The logging port; a change while the mode is not "OFF" marks a switch.
  void Refresh(bool force);
  // Between the requests and the results: a pending switch closes the open
  // file and switches the logging off (the close result opens the next one).
  void OnPending();
  // Events 19 to 22 (the transport's results), then 24 and 25.
  void HandleResults(const CGNSSEventMask& got);
  void HandleChanges(const CGNSSEventMask& got);
  // Memory full: feeds "$PQRVS,ATL,OFF" into `port` when the ATL file's
  // volume is paused and the mode is not "OFF" already.
  void OnMemoryFull(CGNSSStream* port);

  bool Open() const { return m_open; }
  bool Opening() const { return m_opening; }
  uint8_t Port() const { return m_port; }

 private:
  void ApplyMode();
  void Start();
  void Stop();
  void Stopped();

  // Read by other threads (Open, Opening, Port); changed by the task only.
  std::atomic<uint8_t> m_port{'M'};        // the logging port
  uint8_t m_openPort = 'M';                // the port whose ATL file is open (or opening)
  bool m_switch = false;
  std::atomic<bool> m_opening{false};      // an open or close request is outstanding
  std::atomic<bool> m_open{false};
  // The commands counted when the mode was last applied: a command's signal
  // seen after its mode already reached the board (the file's open applied
  // it) asks nothing more, so that the board's logging is not switched on
  // twice for one command.
  uint32_t m_applied = 0;
};
