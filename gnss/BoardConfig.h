// The board configuration sequence: ConfigureGnss brings the GNSS board in
// line with the configuration store. It writes "$PQRVS" sentences (and one
// "$PQRVQ" query) to port 'G' without waiting for answers, 50 ms apart, with
// the longer pauses around the line-speed change. The first run after a
// board start sends the one-time block and every setting whose group the
// trackers report changed; a run after a board restart is full and sends
// everything; later runs send only the groups that changed.
//
// The run state (the trackers, the output period table, the flags) lives in
// one CGNSSBoardConfig object, owned here and reached through BoardConfig().
// The sequence runs in the board supervision task only; the flags that
// commands set from other tasks are atomics. A run is the board's work
// (CGNSSBoardWork): the service's stop or a newer command on the board ends
// it at the next step, and its pauses give way to the stop.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/ParamTable.h"
#include "runtime/Status.h"

namespace cfg {
struct GroupKey;
}

// What the sequence reads of the receiver object; the receiver application
// installs it (SetBoardIdentity). Until then the model and serial number
// come from the configuration store's receiver hooks.
struct CGNSSBoardIdentity {
  uint32_t model = 3;          // 1 TQ, 2 VD, 3 LV
  std::string version;         // the receiver's version text
  std::string serialNumber;
  std::string boardCode;       // first four characters of the serial number
  std::string modelName;       // model 3: the device's fixed model name
};

// Services of other subsystems the sequence calls; a null member does nothing.
struct CGNSSBoardConfigHooks {
  // Reads the port-G settings from the store again and applies them to the
  // port-G stream (after the line-speed change).
  void (*applyBoardPortSettings)() = nullptr;
  // The antenna and receiver table checks; null runs the tables' CheckGNSS.
  void (*checkTables)() = nullptr;
};

// Raw message indexes of the output period table.
enum BoardRawOutput : uint32_t {
  kRawMpc, kRawDpc, kRawPbn, kRawSnv, kRawSng, kRawSnw, kRawSal, kRawSag, kRawSaw, kRawIon, kRawDat,
  kRawCount
};
// KELP outputs of the output period table.
enum BoardKelpOutput : uint32_t {
  kKelpPvt, kKelpMes, kKelpRnx, kKelpNav, kKelpEvt, kKelpStaBla, kKelpStaDds, kKelpAlm, kKelpCount
};

class CGNSSBoardConfig {
 public:
  // A period of this value means the output is off.
  static constexpr double kPeriodOff = 100000.0;
  static constexpr uint32_t kGroups = kConfigGroupCount;

  CGNSSBoardConfig();

  // ---- the sequence ------------------------------------------------------------
  // One configuration run (ConfigureGnss).
  void Configure() { Configure(Restarts()); }
  // A run for the board as it was when the restart count read restartsSeen
  // (read before its identification was checked): a restart since then
  // leaves it unrun, for the board must be identified again first.
  void Configure(uint32_t restartsSeen);
  uint32_t Restarts() const { return m_restarts.load(); }
  // The board restarted (supervision, factory reset): the next run is full.
  // A restart during a run also makes the next run full: the run's end does
  // not mark the board configured over it.
  void OnBoardRestart() {
    m_restarts.fetch_add(1);
    m_boardConfigured.store(false);
  }
  // Derives the GPS tracking items from the preset (null: the stored one):
  // 0, or 6 when refused.
  CGNSSStatus ApplyGnssConfigPreset(const char* preset);
  // True when the stored preset makes the start-up's preset step switch
  // GLONASS off on a receiver of that model (the handheld with DSL), so that
  // GLONASS on cannot stay.
  bool StoredPresetExcludesGlonass(uint32_t model) const;
  // After a configuration load: the preset again, and the base settings
  // marked for re-sending.
  void ApplyParameterConsistency();
  // After a factory reset: model 1 keeps the receiver's serial number as
  // the antenna serial number.
  void RestoreSerialParameter();

  // ---- state -----------------------------------------------------------------
  bool BoardConfigured() const { return m_boardConfigured.load(); }
  bool FirstStart() const { return m_firstStart.load(); }
  double PvtPeriod() const { return m_pvtPeriod.load(); }
  bool Nmea3132() const { return m_nmea3132.load(); }
  double KelpPeriodSent(BoardKelpOutput which) const { return m_kelpSent[which]; }
  double RawPeriodSent(BoardRawOutput which) const { return m_rawSent[which]; }
  void SetWtiRequest(bool on) { m_wtiRequest.store(on); }
  void SetRecordingPorts(bool on) { m_recordingPorts.store(on); }
  bool RecordingPorts() const { return m_recordingPorts.load(); }
  void SetGalileoMarker() { m_galileoMarker.store(true); }

  // Internal logging (gnss/BoardOutputs.cpp). The flag is set while logging
  // is switched on; the first run after a board start keeps the board's
  // logging then, and switches it off otherwise.
  std::atomic<bool> m_internalLogging{false};
  std::atomic<uint32_t> m_fixedLoggingFlag{0};  // 1: m_fixedLoggingPort overrides recordTarget
  std::atomic<uint8_t> m_fixedLoggingPort{0};
  std::atomic<uint32_t> m_loggingPeriod{0};

  // Back to the receiver's creation state (tests, a new receiver).
  void Reset();

 private:
  // True when the group is to be sent in this run (a full run, or its
  // tracker reported a change); the tracker is drained either way and the
  // answer is kept for the rest of the run.
  bool Changed(const cfg::GroupKey& group);
  // Drains a tracker: true when it reported a change.
  bool Drain(const cfg::GroupKey& group);

  void StepOneTimeBlock(const CGNSSBoardIdentity& id);
  void StepPresets(const CGNSSBoardIdentity& id);
  void StepPeriods(const CGNSSBoardIdentity& id);
  void ComputeWantedPeriods(const CGNSSBoardIdentity& id);
  // True when the wanted periods ask the board for more than they do with
  // every output off.
  bool AnyOutputWanted() const;
  void SendPeriods(const CGNSSBoardIdentity& id);
  void StepEngine(const CGNSSBoardIdentity& id);
  void StepSite(const CGNSSBoardIdentity& id);
  void StepAntenna(const CGNSSBoardIdentity& id);
  void StepBaseRover(const CGNSSBoardIdentity& id);
  void StepTiming(const CGNSSBoardIdentity& id);
  void StepHeading(const CGNSSBoardIdentity& id);
  void StepMasks(const CGNSSBoardIdentity& id);
  void StepSwitches(const CGNSSBoardIdentity& id);
  void StepTables(const CGNSSBoardIdentity& id);

  std::atomic<bool> m_boardConfigured{false};
  std::atomic<bool> m_firstStart{true};
  std::atomic<uint32_t> m_restarts{0};  // board restarts seen, to tell one during a run
  std::atomic<double> m_pvtPeriod{0.1};
  std::atomic<bool> m_nmea3132{false};
  std::atomic<bool> m_wtiRequest{false};
  std::atomic<bool> m_recordingPorts{false};
  std::atomic<bool> m_galileoMarker{false};

  CGNSSChangeCount m_trackers[kGroups];
  // This run: 0 not asked yet, 1 unchanged, 2 changed.
  uint8_t m_runChanged[kGroups] = {};
  bool m_configured = false;  // m_boardConfigured when the run started
  // A run was ended before its end: the next is full (what the ended one
  // took from the trackers was never sent).
  std::atomic<bool> m_runEnded{false};
  bool m_firstRun = false;  // m_firstStart when the run started
  bool m_full = false;
  bool m_popSent = false;
  uint32_t m_navStarts = 0;  // the KELP NAV starts of every slot at the last run (OutputRowStarts)
  uint32_t m_navAsks = 0;    // the navigation data's asks at the last run (GnssNavDataAsks)
  bool m_fstSent = false;

  double m_rawWanted[kRawCount];
  double m_rawSent[kRawCount];
  uint32_t m_rawStarts[kRawCount] = {};  // the starts of each navigation row at the last run (OutputRowStarts)
  double m_kelpWanted[kKelpCount];
  double m_kelpSent[kKelpCount];
};

// The one configuration state of the receiver.
CGNSSBoardConfig& BoardConfig();

// ---- the board's work and the stop ---------------------------------------------
//
// The work that talks to the board or resets what it is to be sent: a
// configuration run, a reset or an initialisation. Each holds a
// CGNSSBoardWork for its whole length. Its waits are the one wait of
// runtime/Wait.h: the stop (and a newer command on the board) ends them at
// once, and the work then sends the board nothing more. The stop waits for
// the board's work to end before it switches the board off, so that nothing
// of it reaches the board after the stop's power-off.
class CGNSSBoardWork {
 public:
  CGNSSBoardWork();
  ~CGNSSBoardWork();
  CGNSSBoardWork(const CGNSSBoardWork&) = delete;
  CGNSSBoardWork& operator=(const CGNSSBoardWork&) = delete;
};
// Up to `ms` of service time for the board's work to end: true once none
// runs. For the stop's task, whose own waits do not give way to the stop.
bool WaitBoardWorkEnded(uint32_t ms);

// ConfigureGnss: one run on BoardConfig() (the board supervision's hook).
void ConfigureGnss();
void ConfigureGnss(uint32_t restartsSeen);

void SetBoardIdentity(const CGNSSBoardIdentity& identity);
CGNSSBoardIdentity GetBoardIdentity();
// Not thread-safe: install before the tasks start.
void SetBoardConfigHooks(const CGNSSBoardConfigHooks& hooks);

// The reference position sentence "$PQRVS,POS,<lat>,<N|S>,<lon>,<E|W>,<h>"
// with CR LF from radians and metres, into out (size bytes); its length.
int FormatReferencePosition(char* out, size_t size, double latitude, double longitude, double height);
