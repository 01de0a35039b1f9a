#include "app/Supervision.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "app/AlarmManager.h"
#include "app/LogManager.h"
#include "app/PowerSettings.h"
#include "app/Receiver.h"
#include "app/Service.h"
#include "app/ShellServices.h"
#include "config/ConfigKeys.h"
#include "config/ParamTable.h"
#include "config/ReceiverHooks.h"
#include "gnss/BoardConfig.h"
#include "gnss/BoardControl.h"
#include "gnss/EpochStore.h"
#include "net/ClientLink.h"
#include "net/GsmLink.h"
#include "net/ServerIO.h"
#include "platform/Shell.h"
#include "record/MassStorage.h"
#include "record/MassStorageIO.h"
#include "runtime/File.h"
#include "runtime/GnssTime.h"
#include "runtime/MailBox.h"
#include "runtime/ServiceStop.h"
#include "runtime/Trace.h"
#include "runtime/Wait.h"

namespace {

SupervisionHooks g_hooks;
void (*g_rtcInputCycle)() = nullptr;

// The value of "no epoch": what a reset epoch store reports, and what the
// supervision remembers after it forgot the last epoch, so that a check finds
// a new epoch only when one came.
constexpr double kNoEpoch = CGNSSEpochStore::kNoEpochTime;

constexpr uint32_t kTask30 = 30;
constexpr uint32_t kMailBox20 = 20;
constexpr uint32_t kMailBox10 = 10;
constexpr uint32_t kMailBox50 = 50;
constexpr uint32_t kAlarmNoGnss = 30;
constexpr uint32_t kEventModemOff = 4;
constexpr uint32_t kModemWaitMs = 60000;
// How long the stop waits for the board's work (a configuration run, a reset)
// to end before it switches the board off: that work gives way to the stop
// at once, so this bounds only a task that does not run.
constexpr uint32_t kBoardWorkEndWaitMs = 5000;
constexpr uint32_t kCanIdentificationCounts = 10;
constexpr uint32_t kMailAutotestEnd = 128;
constexpr uint8_t kCanPort = 'J';
// The board port's row of the port settings (port G).
constexpr uint32_t kBoardPortRow = kBoardPort - 'A';

// Ticks (tenths of a second) of the schedule.
constexpr uint32_t kEverySecond = 10;
constexpr uint32_t kEveryFiveSeconds = 50;
constexpr uint32_t kEveryTenSeconds = 100;
constexpr uint32_t kEveryTwentySeconds = 200;
constexpr uint32_t kEveryMinute = 600;
constexpr uint32_t kEveryHour = 36000;

// How long Sysstop waits for each recording port's close (service clock):
// the write thread's flush bound, and a little more.
constexpr uint32_t kRecordingCloseWaitMs = CGNSSStreamIOMassStorage::kFlushWaitMs + 1000;

void PostIfThere(uint32_t mailBox, uint32_t code) {
  if (cMailBox* box = GetMailBox(mailBox); box != nullptr) SendMail(box, code, 0, 0, nullptr);
}

bool IsModel(uint32_t model) { return gl_Receiver != nullptr && gl_Receiver->Model() == model; }

void ClearBoardPeer() {
  if (auto* board = dynamic_cast<CGNSSPortStream*>(GetStreamByPort(kBoardPort)); board != nullptr) {
    board->SetPeerKind(kPeerNone);
    board->ResetIdentification();
  }
}

// Group 6 instances of the ports A, B, C and F that are opened again when
// their transport has no device.
struct ReopenRow {
  uint8_t letter;
  uint32_t configIndex;
};
constexpr ReopenRow kReopenPorts[] = {{'A', 0}, {'B', 1}, {'C', 2}, {'F', 5}};

}  // namespace

void SetSupervisionHooks(const SupervisionHooks& hooks) { g_hooks = hooks; }

void SetRtcInputCycle(void (*cycle)()) { g_rtcInputCycle = cycle; }

cTask_cycling* GetCyclingTask() { return dynamic_cast<cTask_cycling*>(GetTask(kTaskCyclingId)); }

uint32_t ReadPortSettings(uint8_t port, CGNSSPortSummary& summary) {
  const uint32_t instance = port >= 'A' ? static_cast<uint32_t>(port - 'A') : 0;
  summary.baudCode = cfg::Get(cfg::config_port::code_baud_rate, instance);
  std::snprintf(summary.handshake, sizeof summary.handshake, "%.3s",
                cfg::Get(cfg::config_port::cts_protocol, instance).c_str());
  std::snprintf(summary.serialType, sizeof summary.serialType, "%.3s",
                cfg::Get(cfg::config_port::type_serial, instance).c_str());
  summary.tcpPort = cfg::Get(cfg::TCP_settings::port);
  summary.sessionMemory = cfg::Get(cfg::ses_par::memory);
  return summary.sessionMemory;
}

void CloseNetworkConnection(cTask& self, uint8_t port) {
  // Only a connected link has a connection to close. The Gsm task takes the
  // request in its own mail form: param the link's letter, aux this task's
  // id + 1 (told by event 2 or 3).
  CGNSSConnection* link = GetConnectionByPort(port);
  cMailBox* gsm = GetMailBox(kMailBoxGsm);
  if (link == nullptr || gsm == nullptr || link->GetLinkState() != 1) return;
  CGNSSMail mail;
  mail.InitAux(54, port, self.Id() + 1, 0, nullptr);
  if (gsm->Post(mail) != CGNSSStatusOk) return;
  ConsolePrintf("wait for connection close on Stream %d\n", port);
  CGNSSEventMask events;
  const CGNSSEventMask wanted = CGNSSEventMask::FromBit(2).Set(3);
  // The stop's own wait goes on in the stop; before it (event 20), the stop
  // ends it.
  if (runtime::WaitEvents(runtime::StopOnlyWork(), self, wanted, kModemWaitMs, events) != runtime::cWaitEnd::kEvent) {
    ConsolePrintf("Close connection ack timeout on Stream %d\n", port);
  } else if (events.Has(2)) {
    ConsolePrintf("Close connection Ack received on Stream %d\n", port);
  } else {
    ConsolePrintf("Close connection Nak received on Stream %d\n", port);
  }
}

void SwitchModemOff(cTask& self, bool onlyIfInUse, bool allLinks) {
  CloseNetworkConnection(self, 'E');
  if (allLinks) {
    CloseNetworkConnection(self, 'P');
    CloseNetworkConnection(self, 'Q');
  }
  cMailBox* gsm = GetMailBox(kMailBoxGsm);
  // The modem is in use while its radio is on (the receiver's modem-on flag).
  if (gsm == nullptr || (onlyIfInUse && GsmModemOnFlag() == 0)) return;
  CGNSSMail mail;
  // The Gsm task's form: param the link's letter, aux this task's id + 2.
  mail.InitAux(51, 'E', self.Id() + 2, 0, nullptr);
  if (gsm->Post(mail) != CGNSSStatusOk) return;
  ConsolePrintf("wait for Modem OFF\n");
  CGNSSEventMask events;
  const bool off = runtime::WaitEvents(runtime::StopOnlyWork(), self, CGNSSEventMask::FromBit(kEventModemOff),
                                       kModemWaitMs, events) == runtime::cWaitEnd::kEvent;
  ConsolePrintf(off ? "Modem is OFF\n" : "Modem OFF timeout \n");
}

// ---- task "Cycling" ------------------------------------------------------------

cTask_cycling::cTask_cycling()
    : cTask(kTaskCyclingId, "Cycling", 160.0, 0, 30000), m_timer(std::make_unique<cTimer>(cTimer::kKindEvent)) {
  m_timer->BindTaskEvent(kCyclingEventTick, kTaskCyclingId);
}

cTask_cycling::~cTask_cycling() { m_timer->Stop(); }

void cTask_cycling::Init() {
  m_ticks.store(0);
  m_startWaitTicks = 0;
  m_identCount.store(0);
  m_secondBoardCount = 0;
  m_secondBoardDone = false;
  m_canCount = 0;
  m_autotestReported = false;
  m_radioStepDone = false;
  m_alarmIndicatorOn = false;
  m_lastEpochTime = kNoEpoch;
  m_restartCount = 0;
  m_poweringOff = false;
  m_lastDay = GetSystemDateTime().m_day;
}

void cTask_cycling::StartTimer() { m_timer->Start(kPeriodMs, 1); }
void cTask_cycling::StopTimer() { m_timer->Stop(); }

uint32_t cTask_cycling::Run() {
  Init();
  const CGNSSEventMask mask = CGNSSEventMask()
                                  .Set(kCyclingEventTick)
                                  .Set(kCyclingEventTickAlso)
                                  .Set(kCyclingEventEpoch)
                                  .Set(CGNSSEventStop);
  CGNSSEventMask events;
  for (;;) {
    gl_ThreadArray[kTaskCyclingId].Set(0, 0);
    if (WaitEvents(mask, CGNSSWaitInfinite, events) != CGNSSStatusOk) continue;
    if (events.Has(CGNSSEventStop)) return 0;
    gl_ThreadArray[kTaskCyclingId].Set(1, 1);
    OnWake(events);
  }
}

void cTask_cycling::RestartIdentification() {
  m_identCount.store(0);
  if (gl_Receiver != nullptr) gl_Receiver->m_boardIdentified.store(false);
}

void cTask_cycling::OnWake(const CGNSSEventMask& events) {
  CGNSSReceiverTQ5* receiver = gl_Receiver;
  if (receiver == nullptr) return;
  // A reboot under way configures the board in its new run. The restart
  // count is read before the identification: a board start clears the
  // identification before it counts, so a run is never made for a board
  // that restarted after it was seen identified.
  const uint32_t restarts = BoardConfig().Restarts();
  if (IsPortOfKind(1, kBoardPort) && !receiver->m_resetAnnounced.load() && !RebootPending() &&
      g_hooks.configureGnss != nullptr) {
    g_hooks.configureGnss(restarts);
  }
  if (IsPortOfKind(1, kHeadingBoardPort) && receiver->CheckSecondBoard() == CGNSSStatusOk) {
    receiver->SetUpSecondBoard();
  }
  if (!events.Has(kCyclingEventTick) && !events.Has(kCyclingEventTickAlso)) return;
  const uint32_t ticks = m_ticks.fetch_add(5) + 5;
  if (receiver->m_boardStartWait.load()) m_startWaitTicks += 5;

  if (GetTask(kTask30) != nullptr) PostIfThere(kMailBox20, 67);
  if (ticks % kEverySecond == 0) EverySecond();
  if (ticks % kEveryFiveSeconds == 0) EveryFiveSeconds();
  if (ticks % kEveryTenSeconds == 0) EveryTenSeconds();
  if (ticks % kEveryTwentySeconds == 0) EveryTwentySeconds();
  if (receiver->m_boardStartWait.load() && m_startWaitTicks != 0 && m_startWaitTicks % kEveryFiveSeconds == 0) {
    m_startWaitTicks = 0;
    if (IsPortOfKind(1, kBoardPort) && receiver->m_resetAnnounced.load()) {
      ConsolePrintf("GNPMGO lost\n");
      receiver->m_resetAnnounced.store(false);
      receiver->m_boardStartWait.store(false);
      if (CGNSSStream* board = GetStreamByPort(kBoardPort); board != nullptr) board->ClearPeerState();
    }
  }
  if (ticks % kEveryMinute == 0) EveryMinute();
  if (ticks % kEveryHour == 0 && gl_TimeReference != nullptr) gl_TimeReference->ClearFlag();
}

void cTask_cycling::EverySecond() {
  // The record timer counts seconds: every 30th count feeds the estimator.
  if (g_hooks.recordTimerTick != nullptr) g_hooks.recordTimerTick();
  CyclingTest();
  RadioPowerStep();
  IdentifyBoard();
  if (IsModel(kModelVardine)) {
    if (!gl_Receiver->IsBoardTypeIn(config::kBoardTypeMask800)) {
      if (cfg::Get(cfg::heading_mode::input_port) == 'N') cfg::Set(cfg::heading_mode::input_port, 'A');
    } else {
      IdentifySecondBoard();
    }
    IdentifyCanController();
  }
  RefreshAlarmDates();
  AlarmIndicator();
}

void cTask_cycling::CyclingTest() {
  CGNSSReceiverTQ5* receiver = gl_Receiver;
  const bool ini = receiver != nullptr && receiver->m_boardIniTest.load();
  const bool cpd = receiver != nullptr && receiver->m_cpdResetTest.load();
  const bool recording = receiver != nullptr && receiver->m_recordingTest.load();
  if (!recording && receiver != nullptr) receiver->m_recordingTestStartSent.store(false);
  if (!ini && !cpd && !recording) {
    m_testSeconds = 0;
    return;
  }
  ++m_testSeconds;
  if (recording) RecordingTest(*receiver);
  CGNSSStream* board = GetStreamByPort(kBoardPort);
  if (board == nullptr) return;
  // The board reset test holds over the CPD test (only one is on at a time).
  if (ini) {
    const uint32_t period = receiver->m_boardIniPeriod.load();
    if (period != 0 && m_testSeconds % period == 0) {
      board->WriteString(IsModel(kModelHandheld) ? "$PQRVS,INI,12,9,0\r\n" : "$PQRVS,INI,13,9,0\r\n", 0, 0);
    }
  } else {
    const uint32_t period = receiver->m_cpdResetPeriod.load();
    if (period != 0 && m_testSeconds % period == 0) board->WriteString("$PQRVS,CPD,RST\r\n", 0, 0);
  }
}

void cTask_cycling::RecordingTest(CGNSSReceiverTQ5& receiver) {
  CGNSSStream* port = GetStreamByPort('B');
  if (port == nullptr) return;
  // Fed to the service itself: no ACK on port B.
  const bool running = g_hooks.recordTimerRunning != nullptr && g_hooks.recordTimerRunning();
  if (!running) {
    if (!receiver.m_recordingTestStartSent.exchange(true)) port->ProcessCommand("$PQRVS,REC,Y\r\n", 0);
    return;
  }
  const double motion = g_hooks.motionValue != nullptr ? g_hooks.motionValue() : 0.0;
  if (receiver.m_recordingTestStartSent.load() && motion >= receiver.m_recordingTestMotionLimit.load()) {
    port->ProcessCommand("$PQRVS,REC,N\r\n", 0);
    receiver.m_recordingTestStartSent.store(false);  // the next start may come
  }
}

void cTask_cycling::RadioPowerStep() {
  if (m_radioStepDone) return;
  // The internal radio's port (B on the handheld, D otherwise; this system
  // makes no stream D, so there no radio is busy): the step waits while a
  // request runs.
  uint32_t internalType = kRadioNone;
  if (CGNSSStream* port = GetStreamByPort(IsModel(kModelHandheld) ? 'B' : 'D'); port != nullptr) {
    auto lock = port->Link().LockRadio();
    if (const CRadio* radio = port->Link().Radio(); radio != nullptr) {
      if (radio->Busy()) return;
      internalType = radio->GetRadioType();
    }
  }
  m_radioStepDone = true;
  if (IsModel(kModelHandheld)) {
    if (cfg::Get(cfg::configTD::validity, 1) == 0) SwitchDeviceOff(kDeviceSwitched);
    return;
  }
  if (cfg::Is(cfg::typeTD::typeTD, "NONE", 2) || cfg::Is(cfg::configTD::power, "MAN", 2)) {
    SwitchDeviceOff(kDeviceInternalRadio);
  }
  if (internalType == kRadioADL && IsModel(kModelVardine)) PostIfThere(kMailBoxReceiver, CGNSSMailRadioPowerControl);
}

void cTask_cycling::IdentifyBoard() {
  CGNSSReceiverTQ5* receiver = gl_Receiver;
  if (receiver->m_boardIdentified.load() || receiver->m_resetAnnounced.load()) return;
  const uint32_t count = m_identCount.fetch_add(1) + 1;
  if (count % 2 == 0 && !IsPortOfKind(1, kBoardPort)) {
    if (count == 12 && gl_Config != nullptr) {
      // Try the board's other usual rate.
      const uint32_t usual = IsModel(kModelHandheld) ? 12 : 13;
      const uint32_t code = cfg::Get(cfg::config_port::code_baud_rate, kBoardPortRow) == usual ? 9 : usual;
      cfg::Set(cfg::config_port::code_baud_rate, code, kBoardPortRow);
      CGNSSPortSummary summary;
      ReadPortSettings(kBoardPort, summary);
      if (CGNSSStream* board = GetStreamByPort(kBoardPort); board != nullptr) {
        CGNSSPortUpdate update;
        update.baudCode = summary.baudCode;
        update.flow = summary.handshake;
        update.interface = summary.serialType;
        board->UpdatePort(update);
      }
      runtime::PauseUnlessStopping(50);
      ConsolePrintf("Update port GNSS\n");
    }
    ConsolePrintf("Send GNSS PQRVQ,RID\n");
    if (CGNSSStream* board = GetStreamByPort(kBoardPort); board != nullptr) board->WriteString("$PQRVQ,RID\r\n", 0, 0);
    runtime::PauseUnlessStopping(10);
  }
  if (count >= kIdentificationCounts) {
    receiver->m_boardIdentified.store(true);
    // Given up on a board that never answered: a receiver switched off by
    // command goes off again. A board that answered (switched on with -f)
    // keeps the receiver running.
    if (!IsPortOfKind(1, kBoardPort) && cfg::Is(cfg::PowerOX::state, "OFF")) {
      // The board stays off while the receiver goes off: no restart of it.
      m_poweringOff = true;
      if (CGNSSStream* port = GetStreamByPort('A'); port != nullptr) port->ProcessCommand("$PQRVS,PWR,OFF\r\n", 1);
    }
  }
}

void cTask_cycling::IdentifySecondBoard() {
  CGNSSStream* heading = GetStreamByPort(kHeadingBoardPort);
  if (!m_secondBoardDone) {
    const uint32_t count = ++m_secondBoardCount;
    if (IsPortOfKind(1, kHeadingBoardPort)) {
      m_secondBoardDone = true;
      heading->WriteString("$PQRVQ,RIO\r\n", 0, 0);
      // The web pages show the dual-board model; nothing is written when the
      // volume or the file cannot be opened.
      if (const CGNSSMassStorage* pages = GetMassStorage(kVolumeWebPages); pages != nullptr) {
        char path[CGNSSFile::kMaxPath];
        std::snprintf(path, sizeof path, "%s/%s", pages->GetName().c_str(), kReceiverModelFile);
        CGNSSFile file;
        if (file.Open(path, "w") == CGNSSStatusOk) {
          file.WriteString("var ReceiverModel = \"Vardine800 Duo\";");
          file.Close();
        }
      }
    } else {
      if (count % 2 == 0 && heading != nullptr) heading->WriteString("$PQRVQ,RID\r\n", 0, 0);
      if (count >= kIdentificationCounts) m_secondBoardDone = true;  // given up
    }
  }
  if (m_secondBoardDone && cfg::Get(cfg::heading_mode::input_port) == 'N') {
    // 'H' lies outside the item's user range ({A}): the supervision's own
    // choice is stored without the range check.
    cfg::Set(cfg::heading_mode::input_port, IsPortOfKind(1, kHeadingBoardPort) ? 'H' : 'A', 0, 0, false);
  }
}

void cTask_cycling::IdentifyCanController() {
  CGNSSStream* can = GetStreamByPort(kCanPort);
  const auto transport = can != nullptr ? can->Transport() : nullptr;
  if (!transport || !transport->IsOpen() || !cfg::Is(cfg::power_component::CAN_controller, "ON")) return;
  if (m_canCount < kCanIdentificationCounts && !IsPortOfKind(kPeerCan, kCanPort)) {
    ++m_canCount;
    if (m_canCount % 2 == 0) {
      ConsolePrintf("Send CAN controller PQRVQ,RID\n");
      can->WriteString("$PQRVQ,RID\r\n", 0, 0);
    }
  }
  const bool secondBoardHandled = !gl_Receiver->IsBoardTypeIn(config::kBoardTypeMask800) || m_secondBoardDone;
  if (!m_autotestReported && m_identCount.load() >= kCanIdentificationCounts &&
      m_canCount >= kCanIdentificationCounts && secondBoardHandled) {
    m_autotestReported = true;
    ConsolePrintf("Alert background for end of autotest\r\n");
    PostIfThere(kMailBoxReceiver, kMailAutotestEnd);
  }
}

void cTask_cycling::AlarmIndicator() {
  const bool active = GetFirstActiveAlarm() != CGNSSAlarmManager::kEndOfList;
  if (active == m_alarmIndicatorOn) return;
  m_alarmIndicatorOn = active;
  PostToMainWindow(kMsgAlarmTray, active ? 1 : 0);
}

void cTask_cycling::EveryFiveSeconds() {
  if (cfg::Is(cfg::beep_enable::beeper_state, "ON")) {
    const uint8_t newest = GetFirstActiveAlarm();
    if (newest != CGNSSAlarmManager::kEndOfList) {
      const uint32_t seconds = cfg::Get(cfg::beep_enable::beeper_timeout);
      const double age = CGNSSTime::Now().ToSeconds() - GetAlarmState(newest).m_gnssTime;
      if (seconds == 0 || age <= seconds) platform::MessageBeep();
    }
  }
  if (IsModel(kModelHandheld)) {
    for (const ReopenRow& row : kReopenPorts) {
      if (!cfg::Is(cfg::config_port::state, "ON", row.configIndex)) continue;
      CGNSSStream* stream = GetStreamByPort(row.letter);
      const auto transport = stream != nullptr ? stream->Transport() : nullptr;
      if (transport && !transport->IsOpen()) transport->Wake();
    }
  }
  // A network link in use gets the Gsm task's periodic check (mail 59, param
  // the link's letter).
  uint8_t letter = 'E';
  if (FindActiveGsmConnection(GsmModemOnFlag(), &letter) != 0) {
    if (cMailBox* gsm = GetMailBox(kMailBoxGsm); gsm != nullptr) {
      CGNSSMail mail;
      (void)gsm->Post(mail.InitAux(59, letter, 0, 0, nullptr));
    }
  }
}

void cTask_cycling::EveryTenSeconds() {
  CGNSSReceiverTQ5* receiver = gl_Receiver;
  if (!IsModel(kModelHandheld)) PostIfThere(kMailBoxReceiver, CGNSSMailPowerCheck);
  if (receiver->WtiRequestActive() && CGNSSTime::Now().ToSeconds() - receiver->WtiRequestStart() > 9.0) {
    receiver->EndWtiRequest();
  }
  // Port I's server connects its waiting client entries.
  if (CGNSSStream* portI = GetStreamByPort('I'); portI != nullptr) {
    const std::shared_ptr<CGNSSStreamIO> transport = portI->Transport();
    if (auto* server = dynamic_cast<CGNSSStreamIOServer*>(transport.get()); server != nullptr) {
      server->SignalEventTask(CGNSSStreamIOServer::kEventConnectAll);
    }
  }
  PostIfThere(kMailBox10, CGNSSMailReconfigure);
  // A connected modem link whose phone state cannot be refreshed is reported to the Gsm task.
  if (auto* modem = dynamic_cast<CGNSSConnectionGSM*>(GetConnectionByPort('E'));
      modem != nullptr && modem->GetLinkState() != 0) {
    uint32_t status[2] = {0, 0};
    if (modem->GetPhoneStatus(status) != CGNSSStatusOk) NotifyGsmOfPhoneState();
  }
  const uint32_t network = receiver->m_networkState.load();
  if (network >= 1 && network <= 3) PostIfThere(kMailBoxReceiver, 131 + network);
}

void cTask_cycling::EveryTwentySeconds() {
  if (!IsModel(kModelHandheld)) PostIfThere(kMailBoxReceiver, 131);
  SuperviseBoard();
  PostIfThere(kMailBoxReceiver, CGNSSMailStorageCheck);
}

void cTask_cycling::SuperviseBoard() {
  CGNSSReceiverTQ5* receiver = gl_Receiver;
  if (!receiver->m_boardIdentified.load() || receiver->m_resetAnnounced.load() || m_poweringOff) return;
  const double newest = g_hooks.newestEpochTime != nullptr ? g_hooks.newestEpochTime() : kNoEpoch;
  CGNSSStream* board = GetStreamByPort(kBoardPort);
  if (newest != m_lastEpochTime) {
    m_lastEpochTime = newest;
    if (!IsPortOfKind(1, kBoardPort)) {
      ConsolePrintf("Receive PVT but No Id of GNSS Send PQRVQ,RID\n");
      if (board != nullptr) board->WriteString("$PQRVQ,RID\r\n", 0, 0);
    }
    return;
  }
  if (board == nullptr) return;
  if (!board->DecodeEnabled()) {
    ConsolePrintf("DSY on G ON do not reset\r\n");
    return;
  }
  // The restart runs whole, before a stop's switch-off or a reset that comes
  // meanwhile, or not at all once one of those has begun: the check after
  // it restarts a board that is still silent.
  const CGNSSBoardCycle cycle;
  if (!cycle.Claimed()) return;
  ConsolePrintf("Cycling No PVT received");
  m_lastEpochTime = kNoEpoch;
  if (g_hooks.resetEpochStore != nullptr) g_hooks.resetEpochStore();
  PowerCycleGnssBoard(cycle);
  if (m_restartCount > 2) RaiseAlarm(kAlarmNoGnss, static_cast<uint16_t>(m_restartCount));
  ++m_restartCount;
  ClearBoardPeer();
  m_identCount.store(0);
  receiver->m_boardIdentified.store(false);
  receiver->m_resetAnnounced.store(false);
  receiver->m_boardConfigured.store(false);
}

void cTask_cycling::EveryMinute() {
  TracePrintf("Minute check\n");
  CGNSSTimeOfDay zone;
  if (GetSystemTimeZone(zone) != 0 && gl_Config != nullptr &&
      (cfg::Get(cfg::local_time::deltaHours_zone) != zone.m_hours ||
       cfg::Get(cfg::local_time::deltaMin_zone) != zone.m_minutes)) {
    cfg::Set(cfg::local_time::deltaHours_zone, zone.m_hours);
    cfg::Set(cfg::local_time::deltaMin_zone, zone.m_minutes);
    SetTimeZoneOffset(zone.m_hours, zone.m_minutes);
  }
  m_linkWatch.Minute();
  if (g_rtcInputCycle != nullptr) g_rtcInputCycle();
}

// ---- task "Sysstop" -------------------------------------------------------------

cTask_system_stop::cTask_system_stop() : cTask(kTaskSysstopId, "Sysstop", 150.0, 0, 30000) {}

void cTask_system_stop::Init() {
  RefreshAlarmDates();
  RefreshAlarmDates();
}

uint32_t cTask_system_stop::Run() {
  Init();
  if (const std::optional<uint32_t> reboot = TakeRebootAskedEarly()) Signal(*reboot);
  const CGNSSEventMask mask = CGNSSEventMask()
                                  .Set(kSysstopEventRebootNoSave)
                                  .Set(kSysstopEventPowerOff)
                                  .Set(kSysstopEventQuit)
                                  .Set(kSysstopEventLowVoltage)
                                  .Set(kSysstopEventReboot)
                                  .Set(kSysstopEventModemOff);
  CGNSSEventMask events;
  for (;;) {
    gl_ThreadArray[kTaskSysstopId].Set(0, 0);
    if (WaitEvents(mask, CGNSSWaitInfinite, events) != CGNSSStatusOk) continue;
    gl_ThreadArray[kTaskSysstopId].Set(1, 1);
    if (events.Has(kSysstopEventQuit)) {
      Quit();
      return 0;
    }
    if (events.Has(kSysstopEventLowVoltage)) {
      const bool external = gl_PowerSettings != nullptr && gl_PowerSettings->SourceState() == kPowerExternal;
      RaiseAlarm(external ? CGNSSAlarmLowVoltage : CGNSSAlarmLowBattery, 0);
      CGNSSLogString::Write("Battery Low", 0);
    }
    if (events.Has(kSysstopEventPowerOff)) {
      PowerOff();
      return 0;
    }
    if (events.Has(kSysstopEventReboot) || events.Has(kSysstopEventRebootNoSave)) {
      Reboot(events.Has(kSysstopEventReboot));
      return 0;
    }
    if (events.Has(kSysstopEventModemOff)) SwitchModemOff(*this, false, false);
  }
}

void cTask_system_stop::EndBoardWork() {
  if (!WaitBoardWorkEnded(kBoardWorkEndWaitMs)) ConsolePrintf("THStop : board work still under way\r\n");
}

void cTask_system_stop::WaitForSave(bool saveWhenIdle) {
  CGNSSReceiverTQ5* receiver = gl_Receiver;
  if (receiver == nullptr) return;
  bool wasSaving = false;
  for (int i = 0; i < 20 && receiver->IsSaving(); ++i) {
    if (!wasSaving) ConsolePrintf("THStop : Saving in progress ...\r\n");
    wasSaving = true;
    runtime::Pause(runtime::StopOnlyWork(), 500);
  }
  if (!wasSaving && saveWhenIdle && gl_Config != nullptr) receiver->SaveConfigurationNow();
}

void cTask_system_stop::StopReceiver(bool save, const char* logLine, const char* printLine) {
  // Every byte queued for a recording file is written before it closes.
  CloseRecordingFiles(kRecordingCloseWaitMs);
  if (cMailBox* box = GetMailBox(kMailBox50); box != nullptr) {
    static const uint8_t kZeros[552] = {};
    SendMail(box, 3, 0, sizeof kZeros, kZeros);
    SendMail(box, 5, 0, 0, nullptr);
  }
  SwitchModemOff(*this, true, true);
  if (gl_Receiver != nullptr) gl_Receiver->SaveTimer().Stop();
  if (save) {
    if (gl_Config != nullptr) gl_Config->SetNoYield(true);
    WaitForSave(true);
  }
  SwitchDeviceOff(kDeviceInternalRadio);
  // A log listing on task "back" ends, so that it writes this last line.
  EndLogListings();
  CGNSSLogString::WriteLast(logLine, 0);
  ConsolePrintf("%s", printLine);
  runtime::Pause(runtime::StopOnlyWork(), 2000);
  DestroyLogManager();
}

void cTask_system_stop::PowerOff() {
  // Corrections and answers no longer wait for room: the board's line is
  // left to this task's sentences, which come next.
  runtime::BeginServiceStop();
  if (cTask_cycling* cycling = GetCyclingTask(); cycling != nullptr) cycling->StopTimer();
  // The board's work under way (a configuration run, a reset) ends first: it
  // says nothing to the board after this task's sentences.
  EndBoardWork();
  StopAllGnssOutputs(nullptr, this);
  runtime::Pause(runtime::StopOnlyWork(), 1000);
  SwitchGnssOff(kBoardPort, this, nullptr);
  if (gl_Receiver != nullptr && gl_Receiver->IsBoardTypeIn(config::kBoardTypeMask800) &&
      cfg::Is(cfg::power_component::heading, "ON")) {
    SwitchGnssOff(kHeadingBoardPort, this, nullptr);
  }
  if (gl_TimeReference != nullptr && gl_TimeReference->GetFlag() != 0) {
    SetSystemClock(gl_TimeReference->GetLastClockDate());
  }
  StopReceiver(true, "Receiver Power Off", "Receiver Power Off\r\n");
  SwitchDeviceOff(kDeviceBit4);
  // Also behind an urgent mail that fills the receiver mailbox's urgent ring
  // (a radio's notice): the stop needs no room.
  SendMailStopTo(kMailBoxReceiver);
}

void cTask_system_stop::Reboot(bool save) {
  // The restart belongs to the reboot: stop the receiver, then the service
  // in order; ServiceMain runs tq5 again when the window's loop has ended.
  // It also stops the background loop (code 255), once the window's loop,
  // its timers and the watchers that reach the ports have ended, as after a
  // power-off: StopAll deletes what they use.
  MarkRebootPending();
  runtime::BeginServiceStop();
  if (cTask_cycling* cycling = GetCyclingTask(); cycling != nullptr) cycling->StopTimer();
  EndBoardWork();
  // Both reboots stop every board output first: the board keeps none across it.
  StopAllGnssOutputs(nullptr, this);
  if (save) {
    StopReceiver(true, "Receiver Reboot", "Receiver Reboot\r\n");
  } else {
    StopReceiver(false, "Receiver Reboot", "Receiver Reboot after Config DEL\r\n");
  }
  PostToMainWindow(kMsgRebootBySysstop);
}

void cTask_system_stop::Quit() {
  runtime::BeginServiceStop();
  if (cTask_cycling* cycling = GetCyclingTask(); cycling != nullptr) cycling->StopTimer();
  if (gl_Receiver != nullptr) gl_Receiver->SaveTimer().Stop();
  EndLogListings();
  CGNSSLogString::WriteLast("Receiver Power Off Battery Very Low", 1);
  DestroyLogManager();
  CloseRecordingFiles(kRecordingCloseWaitMs);
}
