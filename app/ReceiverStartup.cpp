// The start-up of CGNSSReceiverTQ5::Main: every step in its order, then the
// background loop (app/BackgroundLoop.cpp).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "IO/BT/src/StreamIOBT.h"
#include "IO/src/BoardLineWaits.h"
#include "IO/SE/src/StreamIOSerial.h"
#include "IO/src/PortTable.h"
#include "IO/src/Radio.h"
#include "IO/src/Relay.h"
#include "IO/src/Stream.h"
#include "app/AlarmHistory.h"
#include "app/BoardData.h"
#include "app/LogManager.h"
#include "app/PowerSettings.h"
#include "app/Receiver.h"
#include "app/Service.h"
#include "app/Supervision.h"
#include "config/ConfigFiles.h"
#include "config/ConfigKeys.h"
#include "gnss/BoardConfig.h"
#include "gnss/BoardControl.h"
#include "net/ClientIO.h"
#include "platform/Clock.h"
#include "platform/DeviceTimeZone.h"
#include "record/MassStorage.h"
#include "runtime/GnssTime.h"
#include "runtime/MailBox.h"
#include "runtime/Semaphore.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"

WorkerTaskFactory GetWorkerTaskFactory(uint32_t taskId);

namespace {

struct MailBoxRow {
  uint32_t id;
  const char* name;
  uint32_t payloadBytes;
  int16_t records;
};

// The worker mailboxes, in creation order.
constexpr MailBoxRow kWorkerMailBoxes[] = {
    {16, "c_mb_pvt_out", 220, 20},         {13, "c_mb_gnss_out_1", 1500, 5},     {9, "c_mb_dgps_in", 2048, 24},
    {10, "c_mb_dgps_out_1", 2048, 24},     {11, "c_mb_dgps_out_2", 2048, 24},    {12, "c_mb_dgps_out_GNSS", 2048, 24},
    {21, "c_mb_trace_debug", 260, 50},     {22, "c_mb_gsm", 0, 15},
};

struct WorkerRow {
  uint32_t id;
  const char* name;
  const char* className;
  double priority;
  uint32_t stackBytes;
  uint32_t mailBox;  // 0: event-driven
  platform::HostPath outputPath;
};

// The worker tasks, in creation order.
constexpr WorkerRow kWorkers[] = {
    {kTaskCyclingId, "Cycling", "cTask_cycling", 160.0, 30000, 0, platform::HostPath::kNone},
    {kTaskSysstopId, "Sysstop", "cTask_system_stop", 150.0, 30000, 0, platform::HostPath::kNone},
    {kTaskDgpsIn, "Dgps in", "cTask_dgps_in", 170.0, 60000, 9, platform::HostPath::kTask},
    {kTaskDgpsOutGnss, "DgpsOutGNSS", "cTask_dgps_out_GNSS", 180.0, 60000, 12, platform::HostPath::kTask},
    {kTaskDgpsOut1, "DgpsOut1", "cTask_dgps_out_1", 180.0, 60000, 10, platform::HostPath::kTask},
    {kTaskGnssOut, "Gnssout", "cTask_gnss_out_1", 175.0, 60000, 13, platform::HostPath::kTask},
    {kTaskPvtOut, "Pvt out", "cTask_pvt_out", 180.0, 200000, 16, platform::HostPath::kTask},
    {kTaskGsm, "Gsm", "cTask_gsm", 220.0, 100000, 22, platform::HostPath::kNone},
    {kTaskRecord, "Record", "cTask_record", 200.0, 30000, 0, platform::HostPath::kNone},
    {kTaskTraceDebug, "Trace", "cTask_trace_debug", 100.0, 30000, kMailBoxTraceDebug, platform::HostPath::kNone},
};

// The workers started after the board's first commands, in order.
constexpr uint32_t kWorkerStartOrder[] = {kTaskCyclingId, kTaskDgpsIn,      kTaskDgpsOut1, kTaskPvtOut, kTaskDgpsOutGnss,
                                          kTaskGnssOut,   kTaskGsm,         kTaskRecord,   kTaskTraceDebug};

// A worker whose subsystem is not there yet: it takes its mails (or waits for
// its stop event) and does nothing else, so that posts to its mailbox never
// pile up.
class cTask_standin : public cTask {
 public:
  cTask_standin(const WorkerRow& row) : cTask(row.id, row.name, row.priority, 0, row.stackBytes), m_mailBox(row.mailBox) {}

  uint32_t Run() override {
    Init();
    cMailBox* mailBox = m_mailBox != 0 ? GetMailBox(m_mailBox) : nullptr;
    if (mailBox != nullptr) {
      CGNSSMail mail;
      while (mailBox->Receive(mail, CGNSSWaitInfinite) != CGNSSStatusOk || mail.code != CGNSSMailStop) {
        if (m_mailBox == kMailBoxGsm) AnswerWaitingTask(mail);
      }
      return 0;
    }
    CGNSSEventMask events;
    while (WaitEvents(CGNSSEventMask::FromBit(CGNSSEventStop), CGNSSWaitInfinite, events) != CGNSSStatusOk ||
           !events.Has(CGNSSEventStop)) {
    }
    return 0;
  }

 private:
  // The Gsm task's answers to a task that waits instead of a port: switch
  // off (51, aux = task id + 2) done is event 4, a close (54, aux = task
  // id + 1) done is event 2. Without a modem both are done at once.
  static void AnswerWaitingTask(const CGNSSMail& mail) {
    constexpr uint32_t kSwitchOff = 51;
    constexpr uint32_t kClose = 54;
    constexpr uint32_t kEventModemOff = 4;
    constexpr uint32_t kEventClosed = 2;
    if (mail.code == kSwitchOff && mail.aux >= 2) {
      SignalTask(mail.aux - 2, kEventModemOff);
    } else if (mail.code == kClose && mail.aux >= 1) {
      SignalTask(mail.aux - 1, kEventClosed);
    }
  }

  uint32_t m_mailBox;
};

// The consumer of the trace mails of the maintenance sentence: ON and OFF
// switch the trace output (to the standard error stream); the other requests
// are logged and otherwise ignored. It takes every mail, so that the mailbox
// never fills.
class cTask_trace_debug : public cTask {
 public:
  explicit cTask_trace_debug(const WorkerRow& row) : cTask(row.id, row.name, row.priority, 0, row.stackBytes) {}

  uint32_t Run() override {
    Init();
    cMailBox* mailBox = GetMailBox(kMailBoxTraceDebug);
    if (mailBox == nullptr) return 0;
    auto mail = std::make_unique<CGNSSMail>();
    while (mailBox->Receive(*mail, CGNSSWaitInfinite) != CGNSSStatusOk || mail->code != CGNSSMailStop) {
      ServeTraceMail(*mail);
    }
    return 0;
  }
};

cTask* MakeWorker(const WorkerRow& row) {
  if (row.id == kTaskCyclingId) return new cTask_cycling();
  if (row.id == kTaskTraceDebug) return new cTask_trace_debug(row);
  if (row.id == kTaskSysstopId) return new cTask_system_stop();
  if (WorkerTaskFactory factory = GetWorkerTaskFactory(row.id); factory != nullptr) return factory();
  return new cTask_standin(row);
}

// Port indexes in parameter group 6.
constexpr uint32_t kConfigIndexA = 0;
constexpr uint32_t kConfigIndexB = 1;
constexpr uint32_t kConfigIndexC = 2;
constexpr uint32_t kConfigIndexF = 5;
constexpr uint32_t kConfigIndexG = 6;

void SetTask(CGNSSTaskSettings& task, uint32_t id, const char* name, double priority, uint32_t stack) {
  task.id = id;
  std::snprintf(task.name, sizeof task.name, "%s", name);
  task.priority = priority;
  task.reserved = 0;
  task.stackSize = stack;
}

struct SerialPortRow {
  uint8_t letter;
  const char* device;
  uint32_t configIndex;
  uint8_t keepDevice;
  uint32_t readId;
  const char* readName;
  double readPriority;
  uint32_t readStack;
  uint32_t writeId;
  const char* writeName;
  double writePriority;
  CGNSSMailBoxSettings writeMailBox;
};

constexpr SerialPortRow kSerialPorts[] = {
    {'A', "GPS5", kConfigIndexA, 1, 0, "InPort_A", 180.0, 80000, 9, "OutPort_A", 185.0, {0, 2048, 20, 1}},
    {'B', "COM5", kConfigIndexB, 0, 1, "InPort_B", 180.0, 80000, 10, "OutPort_B", 185.0, {1, 2048, 20, 1}},
    {'F', "GPS4", kConfigIndexF, 1, 38, "InPort_F", 180.0, 80000, 39, "OutPort_F", 185.0, {23, 2048, 20, 1}},
    {'G', "COM4", kConfigIndexG, 0, 8, "InGNSS", 170.0, 150000, 17, "OutGNSS", 165.0, {5, kBoardWriteMailBytes, 20, 1}},
};

CGNSSSerialPortConfig SerialSettings(const SerialPortRow& row) {
  CGNSSSerialPortConfig settings;
  std::snprintf(settings.deviceName, sizeof settings.deviceName, "%s", row.device);
  settings.configIndex = row.configIndex;
  settings.baudRate = BaudFromCode(cfg::Get(cfg::config_port::code_baud_rate, row.configIndex, 0, 9));
  settings.keepDevice = row.keepDevice;
  settings.flowControl = cfg::Is(cfg::config_port::cts_protocol, "ON", row.configIndex) ? 1 : 0;
  settings.parity = 'N';
  settings.dataBits = 8;
  settings.stopBits = 1.0;
  settings.openDevice = cfg::Is(cfg::config_port::state, "ON", row.configIndex) ? 1 : 0;
  settings.writeMailBox = row.writeMailBox;
  SetTask(settings.readTask, row.readId, row.readName, row.readPriority, row.readStack);
  SetTask(settings.writeTask, row.writeId, row.writeName, row.writePriority, 30000);
  // The board's read task and every write task carry epochs to the ports;
  // a user's port's read task takes commands.
  settings.readTask.outputPath = row.letter == 'G' ? platform::HostPath::kTask : platform::HostPath::kNone;
  settings.writeTask.outputPath = platform::HostPath::kTask;
  // The board's line has no radio. A port with a radio slot (A 0, B 1, F 3)
  // gets the driver of its stored type once it is open (AttachStoredRadio),
  // not from the open (word 0): a type that RDP TYP acknowledged while the
  // port opened would be undone by the type read here before.
  settings.radioType = row.letter == kBoardPort ? kRadioNone : kRadioAutoDetect;
  return settings;
}

// Port C: the Bluetooth serial device named by the configuration ("NONE"
// until one is paired), opened when the port's power setting is "ON".
CGNSSBTPortConfig BluetoothSettings() {
  CGNSSBTPortConfig settings;
  std::snprintf(settings.deviceName, sizeof settings.deviceName, "%s", cfg::Get(cfg::BTH::port).c_str());
  settings.configIndex = kConfigIndexC;
  settings.openDevice = cfg::Is(cfg::config_port::state, "ON", kConfigIndexC) ? 1 : 0;
  return settings;
}

// The ports whose transports belong to later parts of the receiver (the GSM,
// Ethernet server and storage transports): the record names their port
// type, and a port whose transport is missing is reported "not available".
struct OtherPortRow {
  uint8_t letter;
  uint32_t portType;
};
constexpr OtherPortRow kOtherPorts[] = {
    {'E', kPortTypeGsm},         {'I', kPortTypeTcpServer},   {'S', kPortTypeMassStorage},
    {'U', kPortTypeMassStorage}, {'M', kPortTypeMassStorage},
};

// The port letters of the streams, in creation order, and the open order.
// Besides the eleven ports of the start-up table, the network client ports
// P and Q are made here, after I, on every model: the NTRIP and direct-IP
// links run on them and nothing else would create their streams.
constexpr uint8_t kStreamLetters[] = {'A', 'B', 'C', 'E', 'F', 'G', 'I', 'P', 'Q', 'M', 'S', 'U', 'Z'};
constexpr uint8_t kOpenOrder[] = {'A', 'B', 'C', 'E', 'F', 'G', 'I', 'P', 'Q', 'S', 'U', 'M', 'Z'};

}  // namespace

void CGNSSReceiverTQ5::CreateWorkerMailBoxes() {
  TracePrintf("Debut creation des MAILBOX\r\n");
  int errors = 0;
  for (const MailBoxRow& row : kWorkerMailBoxes) {
    auto mailBox = std::make_unique<cMailBox>(row.id, row.payloadBytes, row.records, row.name, 1);
    if (GetMailBox(row.id) != mailBox.get()) {
      TracePrintf("Erreur de creation (%s)\r\n", row.name);
      ++errors;
      continue;
    }
    m_mailBoxes.push_back(std::move(mailBox));
  }
  TracePrintf("Fin creation des MAILBOX (Nbre d'erreur de creation = %d)\r\n", errors);
}

void CGNSSReceiverTQ5::CreateWorkerTasks() {
  TracePrintf("Debut creation des THREADS\r\n");
  int errors = 0;
  for (const WorkerRow& row : kWorkers) {
    std::unique_ptr<cTask> task(MakeWorker(row));
    if (task == nullptr || GetTask(row.id) != task.get()) {
      TracePrintf("Erreur de creation (%s)\n", row.className);
      ++errors;
      continue;
    }
    task->SetOutputPath(row.outputPath);
    m_workers.push_back(std::move(task));
  }
  TracePrintf("Fin creation des THREADS (Nbre d'erreur de creation = %d)\r\n", errors);
}

void CGNSSReceiverTQ5::CreatePortStreams() {
  for (uint8_t letter : kStreamLetters) {
    m_streams.push_back(std::make_unique<CGNSSPortStream>(letter, CGNSSStream::kPortBufferSize, 1));
  }
}

void CGNSSReceiverTQ5::OpenPorts() {
  for (uint8_t letter : kOpenOrder) {
    CGNSSStream* stream = GetStreamByPort(letter);
    if (stream == nullptr) continue;
    bool serial = false;
    for (const SerialPortRow& row : kSerialPorts) {
      if (row.letter != letter) continue;
      serial = true;
      const CGNSSStatus opened = stream->Open(SerialSettings(row));
      if (opened == CGNSSStatusOk && letter != kBoardPort) AttachStoredRadio(*stream);
      if (opened != CGNSSStatusOk && letter == 'F') ConsolePrintf("Error opening F\n");
    }
    if (serial) continue;
    CGNSSStatus status = CGNSSStatusOpenFailed;
    if (letter == 'C') {
      status = stream->Open(BluetoothSettings());
    } else if (letter == 'Z') {
      status = stream->Open(CGNSSRelayPortConfig{});
    } else if (letter == 'P' || letter == 'Q') {
      status = stream->Open(CGNSSClientPortConfig(letter));
    } else {
      CGNSSPortConfig settings;
      for (const OtherPortRow& row : kOtherPorts) {
        if (row.letter == letter) settings.portType = row.portType;
      }
      status = stream->Open(settings);
    }
    if (status == CGNSSStatusOk) continue;
    // Its transport is not there: the port is not available to anybody.
    char line[64];
    std::snprintf(line, sizeof line, "Port %c: not available", letter);
    CGNSSLogString::Write(line, 0);
    for (auto it = m_streams.begin(); it != m_streams.end(); ++it) {
      if ((*it)->Letter() == letter) {
        m_streams.erase(it);
        break;
      }
    }
  }
}

void CGNSSReceiverTQ5::ApplyDeviceName() {
  if (m_configFiles.NewConfiguration()) {
    ConsolePrintf("##### New Config #####");
    const size_t length = std::strlen(m_serialNumber);
    const char* site = length > 8 ? m_serialNumber + 8 : "";
    char text[8] = {};
    std::snprintf(text, sizeof text, "%.4s", site);
    ConsolePrintf("Site Name = %s\n", text);
    cfg::Set(cfg::siteName::site, text);
  }
  ConsolePrintf("DBG: Device name is %s\n", kDefaultDeviceName);
  SetDeviceName(kDefaultDeviceName);
  // The stored settings are made consistent before any board answers: a
  // silent board's receiver still has them.
  BoardConfig().ApplyParameterConsistency();
}

void CGNSSReceiverTQ5::SendBoardStartCommands() {
  CGNSSStream* board = GetStreamByPort(kBoardPort);
  if (board == nullptr) return;
  if (m_configFiles.NewConfiguration()) {
    board->WriteString("$PQRVS,RST\r\n", 0, 0);
    platform::SleepMs(20);
  }
  board->WriteString("$PQRVQ,RID\r\n", 0, 0);
}

void CGNSSReceiverTQ5::CheckRadioPortMode() {
  const uint32_t mode = cfg::Get(cfg::configTD::validity, 1);
  if (mode == 1 || mode == 2) cfg::Set(cfg::configTD::validity, 3, 1);
  if (cfg::Is(cfg::typeTD::typeTD, "NONE", 1)) return;  // start-up of the radio done
  if (cfg::Is(cfg::configTD::power, "AUT", 1)) SwitchDeviceOn(kDeviceSwitched);
  CGNSSStream* port = GetStreamByPort('B');
  if (port == nullptr) return;
  auto lock = port->Link().LockRadio();
  CRadio* radio = port->Link().Radio();
  // Port B answers commands before start-up ends: a request a user started
  // there meanwhile is not cut into.
  if (radio == nullptr || radio->Busy()) return;
  if (mode == 0) {
    // Settings never read: the radio is asked for them, for nobody.
    radio->StartRequest(CGNSSRadioRequest{'B', kRadioRequestQuery, 0, kRadioReplyNone}, kRadioNoPort);
  } else {
    radio->DropToDataModeAndReset();
  }
}

void CGNSSReceiverTQ5::ApplyTimeZoneAtStart() {
  // The first start after a saved configuration was loaded (save index 3)
  // takes the loaded file's zone and gives it to the device, as LTZ does:
  // otherwise the device's zone, kept from before the load, would replace it.
  if (m_configFiles.UpgradeFlag() && gl_Config != nullptr) {
    const int hours = cfg::Get(cfg::local_time::deltaHours_zone);
    const int minutes = cfg::Get(cfg::local_time::deltaMin_zone);
    if (SetTimeZoneOffset(hours, minutes) != 0) {
      platform::SaveDeviceTimeZone(hours * 60 + (hours < 0 ? -minutes : minutes));
      return;
    }
  }
  CGNSSTimeOfDay zone;
  if (GetSystemTimeZone(zone) != 0 && gl_Config != nullptr) {
    if (cfg::Get(cfg::local_time::deltaHours_zone) != zone.m_hours) {
      cfg::Set(cfg::local_time::deltaHours_zone, zone.m_hours);
    }
    if (cfg::Get(cfg::local_time::deltaMin_zone) != zone.m_minutes) {
      cfg::Set(cfg::local_time::deltaMin_zone, zone.m_minutes);
    }
  }
  // Applied in every case, so that the time reference follows the stored zone
  // even when the platform's zone already matched it.
  SetTimeZoneOffset(cfg::Get(cfg::local_time::deltaHours_zone), cfg::Get(cfg::local_time::deltaMin_zone));
}

CGNSSStatus CGNSSReceiverTQ5::Main() {
  TracePrintf("start CGNSSReceiverTQ5\r\n");
  for (cThreadRecord& record : gl_ThreadArray) record.Set(0, 0);

  CheckFactoryData();
  SetSerialNumber(ReadSerialNumber().c_str());

  m_mailBoxes.push_back(std::make_unique<cMailBox>(kMailBoxReceiver, 220, 30, "c_mb_receiver", 1));

  CGNSSDateTime date = GetSystemDateTime();
  if (date.m_year < 2010) {
    TracePrintf("DATE Year < 2010");
    date.m_day = 1;
    date.m_month = 1;
    date.m_year = 2010;
    SetSystemClock(date);
  }
  SetAnchorFromCalendar(date);
  if (gl_TimeReference != nullptr) gl_TimeReference->SetLeapSeconds(kDefaultLeapSeconds);

  CGNSSLogString::Write(" ", 0);
  CGNSSLogString::Write("Receiver Startup", 0);
  if (gl_AlarmHistory != nullptr) gl_AlarmHistory->Reset();

  TracePrintf("Debut creation des SEMAPHORE\r\n");
  m_semaphores.push_back(std::make_unique<cSemaphore>(1));
  m_semaphores.push_back(std::make_unique<cSemaphore>(2));
  TracePrintf("Fin creation des SEMAPHORE (Nbre d'erreur de creation = %d)\r\n", 0);

  LoadConfiguration(m_configFiles);
  FillFactoryCache(m_factoryCache);
  // The configuration folder is volume 0: saved configurations are copied
  // from and to it.
  m_configVolume.reset();
  m_configVolume = std::make_unique<CGNSSMassStorage>(kVolumeConfiguration, ConfigFolder(), "");
  // A load cut short (a power cut during PAR,LOD) left its copy's "$$" file.
  m_configVolume->RemoveCutCopies();
  m_configVolume->RemoveCopyLeftover(kConfigLoadedFile);

  const std::string recordPath = cfg::Get(cfg::nrc::path_name);
  if (const uint8_t letter = GetVolumeLetter(recordPath.c_str()); letter != 0) m_volumeLetter = letter;

  // The board is switched on when asked on the command line (-f) or when the
  // receiver was not switched off by command. After "$PQRVS,PWR,OFF" the
  // stored "OFF" keeps it off; the supervision then gives up on the silent
  // board and powers the receiver off again.
  if (gl_ForceBoardOn || cfg::Is(cfg::PowerOX::state, "ON")) SwitchGnssOn();

  ApplyTimeZoneAtStart();
  const CGNSSDateTime local = CGNSSTime::Now().ToLocalCalendar();
  TracePrintf("DATE : %d/%d/%d\r\n", local.m_day, local.m_month, local.m_year);
  CGNSSTimeOfDay hms;
  SecondsOfDayToHms(hms, local.m_secondsOfDay);
  TracePrintf("HEURE : %02d:%02d:%02d\r\n", hms.m_hours, hms.m_minutes, hms.m_seconds);

  gl_DevicePowerOffMask.store(kDeviceMaskAllOff);
  CreateWorkerMailBoxes();
  CreateWorkerTasks();
  m_startupParam44 = static_cast<uint8_t>(cfg::Get(cfg::recordState::state));

  // The board data (epoch store, message 4095, measurements, navigation
  // records) and the board configuration join supervision before any port
  // or worker runs.
  InstallBoardDataHooks();
  CreatePortStreams();
  RegisterRelayTransport();
  RegisterBluetoothTransport();
  OpenPorts();

  if (cTask* sysstop = GetTask(kTaskSysstopId); sysstop != nullptr) sysstop->Start();
  ApplyDeviceName();
  SendBoardStartCommands();
  for (uint32_t id : kWorkerStartOrder) {
    if (cTask* task = GetTask(id); task != nullptr) task->Start();
  }
  CheckRadioPortMode();

  m_saveTimer.BindMailBoxCode(kMailBoxReceiver, CGNSSMailSaveTimer);
  for (size_t i = 0; i < std::size(kRadioPorts); ++i) {
    m_radioTimers[i].BindMailBoxCode(kMailBoxReceiver, CGNSSMailRadioTimer);
    m_radioTimers[i].SetMailParam(kRadioPorts[i]);
  }
  if (gl_PowerSettings != nullptr) gl_PowerSettings->UpdatePowerState();
  if (cTask_cycling* cycling = GetCyclingTask(); cycling != nullptr) cycling->StartTimer();

  // A quit asked during the start-up was held for this moment.
  NoteStartupOver();
  BackgroundLoop();
  return CGNSSStatusOk;
}
