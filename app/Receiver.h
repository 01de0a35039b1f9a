// The receiver object: the one application object of the service, created by
// task "init" and run by task "back", which brings the receiver up in a fixed
// order (factory data, serial number, receiver mailbox, configuration, board
// power, clock, mailboxes, worker tasks, the eleven port streams, the board's
// first commands, timers) and then serves the receiver mailbox (19) until
// the power-off task stops it (app/BackgroundLoop.cpp).
//
// Every other subsystem finds the receiver through gl_Receiver. Fields that
// several tasks touch are atomics; the identity texts are written before the
// worker tasks start and only read afterwards.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/ConfigFiles.h"
#include "config/XData.h"
#include "runtime/Status.h"
#include "runtime/Task.h"
#include "runtime/Timer.h"

class CGNSSMassStorage;
class CGNSSStream;
class cMailBox;
class cSemaphore;
struct CGNSSMail;

// Model codes.
inline constexpr uint32_t kModelTessera = 1;
inline constexpr uint32_t kModelVardine = 2;
inline constexpr uint32_t kModelHandheld = 3;

// Task ids of the service.
inline constexpr uint32_t kTaskGnssOut = 18;
inline constexpr uint32_t kTaskDgpsOut1 = 20;
inline constexpr uint32_t kTaskDgpsOutGnss = 22;
inline constexpr uint32_t kTaskDgpsIn = 23;
inline constexpr uint32_t kTaskPvtOut = 26;
inline constexpr uint32_t kTaskCyclingId = 27;
inline constexpr uint32_t kTaskSysstopId = 28;
inline constexpr uint32_t kTaskBackId = 31;
inline constexpr uint32_t kTaskGsm = 33;
inline constexpr uint32_t kTaskRecord = 34;
inline constexpr uint32_t kTaskTraceDebug = 52;

// Mailboxes of the receiver.
inline constexpr uint32_t kMailBoxReceiver = 19;
inline constexpr uint32_t kMailBoxTraceDebug = 21;
inline constexpr uint32_t kMailBoxGsm = 22;

// Mail codes of the trace mailbox (21): trace on and off, save, view
// (payload: a component name), set (payload "component level value"),
// terminal type and trace port.
inline constexpr uint32_t CGNSSMailTraceOn = 2;
inline constexpr uint32_t CGNSSMailTraceOff = 3;
inline constexpr uint32_t CGNSSMailTraceView = 4;
inline constexpr uint32_t CGNSSMailTraceSet = 5;
inline constexpr uint32_t CGNSSMailTraceSave = 6;
inline constexpr uint32_t CGNSSMailTraceTerminal = 7;
inline constexpr uint32_t CGNSSMailTracePort = 8;
// Serves one trace mail (the trace task's body, exposed for its tests).
void ServeTraceMail(const CGNSSMail& mail);

// Mail codes of the receiver mailbox.
inline constexpr uint32_t CGNSSMailSaveTimer = 30;
inline constexpr uint32_t CGNSSMailPowerCheck = 66;
inline constexpr uint32_t CGNSSMailRadioTimerStart = 69;
inline constexpr uint32_t CGNSSMailRadioTimerStop = 70;
inline constexpr uint32_t CGNSSMailRadioTimer = 72;
inline constexpr uint32_t CGNSSMailRadioDetected = 75;
inline constexpr uint32_t CGNSSMailRadioPowerControl = 130;  // the ADL on port D manages its power
inline constexpr uint32_t CGNSSMailMotionFeed = 108;
inline constexpr uint32_t CGNSSMailMotionReset = 109;
inline constexpr uint32_t CGNSSMailStorageCheck = 118;

// The longest site name written from the serial number, and the device name.
inline constexpr const char* kDefaultDeviceName = "Unknown_TQ4";
inline constexpr const char* kFirmwareVersion = "143";
inline constexpr const char* kDefaultReceiverSerial = "020010010000";

// Rate of a baud code of the port settings; any code outside the table
// (9 included) gives 115200.
uint32_t BaudFromCode(uint32_t code);
// "/Storage Disk", "/Storage Card" or "/USB Storage" when the path holds one
// (tested in that order), else "".
std::string VolumeOfPath(const char* path);
// 'S' for "/Storage Card/...", 'U' for "/USB Storage/...", 'M' for another
// absolute path, 0 otherwise.
uint8_t GetVolumeLetter(const char* path);
// Writes the text as "GNSSVersion" under HKLM "Software\TQ5".
void RecordBoardVersion(const char* text);

// The start-up steps of the factory data and the serial number.
CGNSSStatus CheckFactoryData();
// The serial number text (at most 15 characters) the device reports, or the
// default when it cannot be read or is not a plain text.
std::string ReadSerialNumber();

// A worker task of another subsystem: made by its factory when the subsystem
// registers one, otherwise an idle stand-in with the worker's id, name,
// priority and mailbox that takes and drops its mails until it is stopped.
using WorkerTaskFactory = cTask* (*)();
void SetWorkerTaskFactory(uint32_t taskId, WorkerTaskFactory factory);

class CGNSSReceiver {
 public:
  explicit CGNSSReceiver(uint32_t queueCount);
  virtual ~CGNSSReceiver();
  CGNSSReceiver(const CGNSSReceiver&) = delete;
  CGNSSReceiver& operator=(const CGNSSReceiver&) = delete;

  // Clears the per-run state of the board data.
  virtual void ResetState();
  // The second-board check (0: a second board needs its set-up) and set-up;
  // this receiver has no second board to set up.
  virtual CGNSSStatus CheckSecondBoard() { return CGNSSStatusOk; }
  virtual void SetUpSecondBoard() {}
  // Told when the heading board is switched on or off.
  virtual void OnHeadingBoard(bool /*on*/) {}
  // Told when a reset of the boards starts, when the wait for the heading
  // board's start sentence begins, and when the reset ends. No effect here.
  virtual void OnHeadingResetStart() {}
  virtual void OnHeadingStartWait() {}
  virtual void OnHeadingResetEnd() {}

  // ---- identity ------------------------------------------------------------
  uint32_t Model() const { return m_model.load(std::memory_order_relaxed); }
  void SetModel(uint32_t model) { m_model.store(model, std::memory_order_relaxed); }
  const char* SerialNumber() const { return m_serialNumber; }
  void SetSerialNumber(const char* text);
  // The product code ("990661" names the WQX800 variant); empty unless set.
  const char* ProductCode() const { return m_productCode; }
  void SetProductCode(const char* text);
  const char* BoardCode() const { return m_boardCode; }
  const char* GetFirmwareVersion() const { return m_versionText; }
  const char* DeviceName() const { return m_deviceName; }
  void SetDeviceName(const char* name);
  // The text that the RID reply places before the serial number.
  const char* IdentificationText() const { return m_identificationText; }
  // The board's serial and option texts of board 'G' (0) and 'H' (1).
  std::string BoardSerial(int board) const;
  std::string BoardOptions(int board) const;
  void SetBoardTexts(int board, const char* serial, const char* options);
  uint8_t BoardType() const { return m_boardType.load(std::memory_order_relaxed); }
  void SetBoardType(uint8_t type) { m_boardType.store(type, std::memory_order_relaxed); }
  bool IsBoardTypeIn(uint8_t mask) const;
  // The Bluetooth address and name texts the BTH command set last.
  std::string BluetoothAddress() const;
  std::string BluetoothName() const;
  void SetBluetoothAddress(const char* text);
  void SetBluetoothName(const char* text);
  // Identifications of the CAN controller accepted so far.
  uint32_t CanIdentificationCount() const { return m_canIdentifications.load(std::memory_order_relaxed); }
  void CountCanIdentification() { m_canIdentifications.fetch_add(1, std::memory_order_relaxed); }
  uint32_t StartCounter() const { return m_startCounter; }
  void CountStart() { ++m_startCounter; }
  uint8_t VolumeLetter() const { return m_volumeLetter; }

  // ---- configuration ---------------------------------------------------------
  CGNSSConfigFiles& ConfigFiles() { return m_configFiles; }
  // Counts the saves that have started (the power-off command waits for one).
  uint32_t SaveCount() const { return m_saveCount.load(std::memory_order_acquire); }
  // Saves the configuration files. A failed save raises "File write error"
  // (the change lives in memory only); the next good save clears it.
  CGNSSStatus SaveConfigurationNow();
  bool IsSaving() const { return m_configFiles.SaveInProgress(); }
  const char* FilePath(size_t index) const { return m_filePaths[index]; }

  // ---- board state shared with the supervision and the commands ------------------
  std::atomic<bool> m_resetAnnounced{false};   // a reset or initialisation was ordered
  std::atomic<bool> m_boardStartWait{false};   // waiting for the board's start sentence
  std::atomic<bool> m_boardIdentified{false};  // identification done (or given up)
  std::atomic<bool> m_boardConfigured{false};
  std::atomic<uint32_t> m_identificationCount{0};
  std::atomic<uint32_t> m_lastBoardState{255};
  std::atomic<uint32_t> m_networkState{0};     // 1..3 post the notices 132..134
  std::atomic<uint8_t> m_phoneRadio{1};
  std::atomic<uint8_t> m_versionRecorded{0};
  std::atomic<uint32_t> m_motionCounter{1};
  std::atomic<uint8_t> m_nrcVolumeLetter{0};   // the volume of the NRC files' path

  // ---- maintenance tests ("$ZUDO,DEBUG"); the supervision runs them -----------
  // At most one of the two board tests is on; each has its period in seconds.
  std::atomic<bool> m_cpdResetTest{false};
  std::atomic<uint32_t> m_cpdResetPeriod{0};
  std::atomic<bool> m_boardIniTest{false};
  std::atomic<uint32_t> m_boardIniPeriod{0};
  std::atomic<bool> m_obiTest{false};
  // The recording test: REC,Y on port B while no recording runs, REC,N once
  // the motion value of a running one reaches the limit.
  std::atomic<bool> m_recordingTest{false};
  std::atomic<double> m_recordingTestMotionLimit{0.0};
  std::atomic<bool> m_recordingTestStartSent{false};
  std::atomic<double> m_obiTestValue{0.0};

  // ---- occupation quality estimator (background loop) ---------------------------
  // Mail 108: one update of the estimator from the newest PVT epoch of the
  // epoch store, the estimator made on first use. Mail 109: the estimator
  // deleted and the sequence counter back to 1.
  void FeedEstimator();
  void EndEstimator();

  // ---- WTI request -------------------------------------------------------------
  void StartWtiRequest();
  void EndWtiRequest();
  bool WtiRequestActive() const { return m_wtiActive.load(std::memory_order_acquire); }
  double WtiRequestStart() const { return m_wtiStart.load(std::memory_order_relaxed); }

 protected:
  std::atomic<uint32_t> m_model{0};
  char m_serialNumber[16] = {};
  char m_productCode[16] = {};
  char m_boardCode[5] = {};
  char m_versionText[16] = {};
  char m_deviceName[12] = {};
  char m_identificationText[32] = {};
  char m_filePaths[4][1024] = {};
  uint32_t m_startCounter = 0;
  uint8_t m_volumeLetter = 0;
  uint8_t m_startupParam44 = 0;
  std::atomic<uint8_t> m_boardType{0xF0};
  CGNSSConfigFiles m_configFiles;
  std::atomic<uint32_t> m_saveCount{0};
  std::atomic<bool> m_saveFailed{false};  // the last save failed and raised alarm 6
  std::atomic<bool> m_wtiActive{false};
  std::atomic<double> m_wtiStart{0.0};

  mutable std::mutex m_textLock;  // the board and Bluetooth texts
  std::string m_boardSerial[2];
  std::string m_boardOptions[2];
  std::string m_bluetoothAddress;
  std::string m_bluetoothName;
  std::atomic<uint32_t> m_canIdentifications{0};

  friend void InitReceiverObject(class CGNSSReceiverTQ5& receiver);
};

class CGNSSReceiverPlatform : public CGNSSReceiver {
 public:
  CGNSSReceiverPlatform() : CGNSSReceiver(1) {}
};

class CGNSSReceiverTQ5 : public CGNSSReceiverPlatform {
 public:
  CGNSSReceiverTQ5();
  ~CGNSSReceiverTQ5() override;

  // The start-up and the background loop, on task "back"; returns after the
  // loop took mail 255 and stopped everything.
  virtual CGNSSStatus Main();
  virtual void Init();
  // Stops and frees every task, stream, mailbox and semaphore but tasks 28
  // and 31, then the configuration store.
  virtual CGNSSStatus StopAll();

  // The save timer (code 30) on mailbox 19, and the radio time-out of each
  // radio port (A, B, D, F; code 72 with the port letter), or null for
  // another letter.
  cTimer& SaveTimer() { return m_saveTimer; }
  cTimer* RadioTimer(uint8_t letter);

  // One mail of the background loop (exposed for the loop's tests); false
  // for code 255, after which the loop ends.
  bool ServeMail(const CGNSSMail& mail);

 private:
  void CreateWorkerMailBoxes();
  void CreateWorkerTasks();
  void CreatePortStreams();
  void OpenPorts();
  void ApplyDeviceName();
  void SendBoardStartCommands();
  void CheckRadioPortMode();
  void ApplyTimeZoneAtStart();
  void StorageCheck();
  void BackgroundLoop();
  // Radio mails: 69 starts and 70 stops a port's time-out, 72 is its expiry,
  // 75 the result of an auto-detection.
  void ServeRadioMail(const CGNSSMail& mail);

  cTimer m_saveTimer{cTimer::kKindMail};
  // One radio time-out per radio port, so that radios on several ports time
  // out each on its own: 4 of the kernel's 20 timer slots.
  static constexpr uint8_t kRadioPorts[4] = {'A', 'B', 'D', 'F'};
  cTimer m_radioTimers[4] = {cTimer(cTimer::kKindMail), cTimer(cTimer::kKindMail), cTimer(cTimer::kKindMail),
                             cTimer(cTimer::kKindMail)};
  cTimer* m_cyclingTimer = nullptr;
  std::vector<std::unique_ptr<cMailBox>> m_mailBoxes;
  std::vector<std::unique_ptr<cSemaphore>> m_semaphores;
  std::vector<std::unique_ptr<cTask>> m_workers;
  std::vector<std::unique_ptr<CGNSSStream>> m_streams;
  // Volume 0, the configuration folder, from the start-up's load to StopAll.
  std::unique_ptr<CGNSSMassStorage> m_configVolume;
  // The network settings cached from the factory data, registered for the
  // receiver's life (FactoryCache) and filled once the configuration is loaded.
  CGNSSFactoryCache m_factoryCache;
};

// The one receiver, from task "init" to the end of task "back".
extern CGNSSReceiverTQ5* gl_Receiver;

// Installs what the configuration store and the interpreter ask of the
// receiver (model, serial number, board type, the board start handler).
void InstallReceiverHooks();

// Tasks "init" and "back".
class cTask_init : public cTask {
 public:
  cTask_init();
  uint32_t Run() override;
};

class cTask_back : public cTask {
 public:
  cTask_back();
  // Deletes the receiver object and clears gl_Receiver.
  ~cTask_back() override;
  uint32_t Run() override;
};
