// The two worker tasks that watch over the receiver and take it down.
//
// Task "Cycling" (27) wakes every 500 ms on its event timer and runs a
// schedule of checks: it identifies the GNSS board on port 'G' (asking
// "$PQRVQ,RID" until the board answers), restarts the board when no new
// epoch arrives for 20 s, keeps the alarm dates and the alarm indicator of
// the window, posts the background loop's periodic mails (power and storage
// checks) and keeps the time zone in step with the platform's.
//
// Task "Sysstop" (28) waits for power events and runs the power-off, reboot
// and quit sequences.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "app/LinkWatch.h"
#include "runtime/Task.h"
#include "runtime/Timer.h"

// Event bits of "Cycling".
inline constexpr uint32_t kCyclingEventTick = 23;
inline constexpr uint32_t kCyclingEventTickAlso = 14;
inline constexpr uint32_t kCyclingEventEpoch = 16;

// Event bits of "Sysstop".
inline constexpr uint32_t kSysstopEventRebootNoSave = 1;
inline constexpr uint32_t kSysstopEventPowerOff = 5;
inline constexpr uint32_t kSysstopEventQuit = 7;
inline constexpr uint32_t kSysstopEventLowVoltage = 8;
inline constexpr uint32_t kSysstopEventReboot = 17;
inline constexpr uint32_t kSysstopEventModemOff = 20;

// What the supervision reads of the board data, which its own subsystem
// installs: the full board configuration, and the epoch store's newest epoch
// time and reset. Without them the board is never configured and no epoch
// ever arrives, so an identified board is restarted every 20 s.
class CGNSSReceiverTQ5;

struct SupervisionHooks {
  // restartsSeen: the board restart count read before the board was seen
  // identified (a run for a board that restarted since is not made).
  void (*configureGnss)(uint32_t restartsSeen) = nullptr;
  // The GNSS time of the newest epoch in seconds (week x 604800 + seconds).
  double (*newestEpochTime)() = nullptr;
  void (*resetEpochStore)() = nullptr;
  // Every second: one count of the record timer.
  void (*recordTimerTick)() = nullptr;
  // The record timer runs (a recording is on), and the motion value it reads.
  bool (*recordTimerRunning)() = nullptr;
  double (*motionValue)() = nullptr;
};
// Not thread-safe: install before the tasks start.
void SetSupervisionHooks(const SupervisionHooks& hooks);

// The minute step of the differential-input statistics (the station
// distances), installed by the program's main; none: the step is skipped.
// Not thread-safe: install before the tasks start.
void SetRtcInputCycle(void (*cycle)());

// The file the web pages read the receiver's model name from, written in the
// web pages' volume once the dual-board receiver's second board answered.
inline constexpr const char* kReceiverModelFile = "ReceiverModel.js";

// The port summary of ReadPortSettings.
struct CGNSSPortSummary {
  uint32_t baudCode = 0;
  char handshake[4] = {};
  char serialType[4] = {};
  uint32_t tcpPort = 0;
  uint32_t reserved = 0;
  uint32_t sessionMemory = 0;
};
// Fills the summary of a port from the store; answers the session memory item.
uint32_t ReadPortSettings(uint8_t port, CGNSSPortSummary& summary);

// Closes the network link of the port (when one exists) through the Gsm task.
void CloseNetworkConnection(cTask& self, uint8_t port);
// Closes the links of 'E' (and of 'P' and 'Q' with allLinks), then switches
// the modem off through the Gsm task.
void SwitchModemOff(cTask& self, bool onlyIfInUse, bool allLinks);

class cTask_cycling : public cTask {
 public:
  static constexpr uint32_t kPeriodMs = 500;
  static constexpr uint32_t kIdentificationCounts = 20;

  cTask_cycling();
  ~cTask_cycling() override;
  void Init() override;
  uint32_t Run() override;

  // The 500 ms event timer (started by the receiver, stopped by "Sysstop").
  void StartTimer();
  void StopTimer();

  // One wake-up with the given events (the body of Run's loop).
  void OnWake(const CGNSSEventMask& events);

  // The board announced a start it was not told to make: identify it again.
  void RestartIdentification();

  uint32_t TickCounter() const { return m_ticks.load(std::memory_order_relaxed); }
  uint32_t IdentificationCount() const { return m_identCount.load(std::memory_order_relaxed); }
  uint32_t RestartCount() const { return m_restartCount; }
  bool SecondBoardDone() const { return m_secondBoardDone; }

 private:
  void EverySecond();
  // The maintenance tests' board sentences: the INI test's every N seconds,
  // else the CPD reset test's every M seconds; the count restarts while
  // neither is on.
  void CyclingTest();
  void RecordingTest(CGNSSReceiverTQ5& receiver);
  void IdentifyBoard();
  // Model 2: the second board on port 'H' (dual-board variant only) and the
  // CAN controller on port 'J', identified as the board on 'G' is.
  void IdentifySecondBoard();
  void IdentifyCanController();
  void RadioPowerStep();
  void AlarmIndicator();
  void EveryFiveSeconds();
  void EveryTenSeconds();
  void EveryTwentySeconds();
  void SuperviseBoard();
  void EveryMinute();

  std::unique_ptr<cTimer> m_timer;
  std::atomic<uint32_t> m_ticks{0};       // tenths of a second
  uint32_t m_startWaitTicks = 0;
  std::atomic<uint32_t> m_identCount{0};  // identification attempts on 'G'
  uint32_t m_secondBoardCount = 0;
  bool m_secondBoardDone = false;  // answered, or given up
  uint32_t m_canCount = 0;
  bool m_autotestReported = false;
  bool m_radioStepDone = false;
  bool m_alarmIndicatorOn = false;
  double m_lastEpochTime = 0.0;  // the epoch time of the last check (Init: none)
  uint32_t m_restartCount = 0;
  bool m_poweringOff = false;  // the identification's give-up switched the receiver off
  uint32_t m_testSeconds = 0;
  CGNSSLinkWatch m_linkWatch;
  int m_lastDay = -1;
};

class cTask_system_stop : public cTask {
 public:
  cTask_system_stop();
  void Init() override;
  uint32_t Run() override;

 private:
  // Closes the recording files, switches the modem and the devices off,
  // saves the configuration (unless told not to) and writes the last log line.
  void StopReceiver(bool save, const char* logLine, const char* printLine);
  void PowerOff();
  // Events 17 (save) and 1: stop, then end the service for its restart.
  void Reboot(bool save);
  void Quit();
  void WaitForSave(bool saveWhenIdle);
  // Waits for the board's work (gnss/BoardConfig.h) to end, which the stop
  // has ended: nothing of it reaches the board after this task's sentences.
  void EndBoardWork();
};

// The running tasks, or null.
cTask_cycling* GetCyclingTask();
