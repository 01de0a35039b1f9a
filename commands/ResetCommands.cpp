// RST (factory reset with the service running) and INI (board initialisation,
// on most models followed by a receiver reboot).
//
// The receiver's flags of a reset, as this file uses them:
//   board-initialised   BoardConfig().BoardConfigured(): set at the end of a
//                       configuration run; OnBoardRestart() clears it and makes
//                       the next run full (the board has forgotten its settings).
//   reset-in-progress,  gl_Receiver->m_resetAnnounced: while set, the
//   board-restart,      supervision neither configures, identifies nor power
//   ignore-next-start   cycles the board, and the epoch intake stays quiet. The
//                       board's start sentence clears it (and, having been
//                       announced, forgets nothing), so the held-back
//                       configuration run starts once the board is back.
// After INI on models 1 and 2 the reboot is pending: the supervision then
// configures nothing and the new run of the service does it.
// A reset or initialisation holds the board (CGNSSBoardHold) while it runs:
// it begins after a power cycle of the supervision under way, whose restart
// would otherwise clear the reset-in-progress flag under it, and no cycle
// begins until it ends.
//
// It is also the board's work (runtime/Wait.h, CGNSSBoardWork): begun by the
// command, it supersedes a configuration run under way, and every wait of it
// gives way to the service's stop, which an acknowledged power-off
// announces. Ended so, the command has had its NAK; it sends the board
// nothing more and switches nothing on, but finishes the configuration
// store's factory state when the store was reset already (the stop saves
// it). After an acknowledged power-off the commands are refused before they
// change anything.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "IO/command/ArgParser.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "app/BoardData.h"
#include "app/LogManager.h"
#include "app/PowerSettings.h"
#include "app/Receiver.h"
#include "app/Service.h"
#include "commands/GnssCommandSupport.h"
#include "commands/PortCommands.h"
#include "commands/ResetCommands.h"
#include "config/ConfigKeys.h"
#include "config/ParamTable.h"
#include "config/ReceiverHooks.h"
#include "corrections/dgps/DgpsIn.h"
#include "corrections/dgps/RtcInputStats.h"
#include "gnss/AntennaTable.h"
#include "gnss/BoardConfig.h"
#include "gnss/BoardControl.h"
#include "gnss/ReceiverTable.h"
#include "gnss/SatTables.h"
#include "net/ClientLink.h"
#include "net/GsmTask.h"
#include "record/RecordTask.h"
#include "runtime/MailBox.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"
#include "runtime/Wait.h"

using gnsscmd::Model;
using gnsscmd::SignalRecordTask;
using gnsscmd::kControlPowerOff;
using gnsscmd::kTransportEventPower;

namespace {

constexpr uint32_t kStartWaitMs = 60000;
constexpr uint32_t kGsmWaitMs = 60000;
constexpr int kConfiguredPolls = 30;
constexpr uint32_t kEventModemOff = 4;
constexpr uint32_t kEventClosed = 2;        // the Gsm task closed the link
constexpr uint32_t kEventCloseRefused = 3;  // the Gsm task could not close it
constexpr uint32_t kLinkConnected = 1;
constexpr uint32_t kGsmSwitchOff = 51;
constexpr uint32_t kRecordEventStop = 1;
constexpr uint32_t kRecordEventState = 11;
constexpr uint32_t kRecordEventDiagnostic = 24;
constexpr uint32_t kControlTcpMode = 3;
constexpr uint32_t kHeadingPeerKind = 1;
constexpr uint32_t kBoardPortInstance = kBoardPort - 'A';
constexpr uint32_t kTimeoutBaudLv = 12;
constexpr uint32_t kTimeoutBaud = 13;
constexpr size_t kSiteFrom = 5;  // the serial number from its sixth character on

// Only one reset or initialisation runs at a time: the start-sentence watch
// records one stream to wake.
std::atomic<bool> g_resetRunning{false};

class ResetSlot {
 public:
  ResetSlot() : m_taken(!g_resetRunning.exchange(true)) {}
  ~ResetSlot() {
    if (m_taken) g_resetRunning.store(false);
  }
  ResetSlot(const ResetSlot&) = delete;
  ResetSlot& operator=(const ResetSlot&) = delete;
  bool Taken() const { return m_taken; }

 private:
  bool m_taken;
};

// The factory reset of the store and the power-off's stored "OFF" never
// cross: a reset that has not reset the store when the power-off comes does
// not any more (its work has ended), one that has is followed by the "OFF".
std::mutex g_storeResetLock;

// One reset or initialisation as the board's work: begun once the command's
// checks have passed (a refused command changes nothing, not even a
// configuration run under way), on the board's owner; answered once to the
// asking port (NAK when the stop ends it first); held as board work for the
// stop to wait for.
class ResetRun {
 public:
  explicit ResetRun(CGNSSPortStream& port) : m_port(port) {}
  ResetRun(const ResetRun&) = delete;
  ResetRun& operator=(const ResetRun&) = delete;

  // Supersedes what runs on the board (a configuration run) and begins.
  void Begin() {
    m_work.emplace(runtime::cWork::Begin(runtime::cOwner::Board()));
    CGNSSPortStream& port = m_port;
    m_work->SetAsker([&port](const char* text) { port.SendAnswer(text, 1); }, "$PQRVR,NAK");
  }
  const runtime::cWork& Work() const { return m_work ? *m_work : runtime::StopOnlyWork(); }
  // The stop (or a newer command on the board) ended it: it has had its NAK.
  bool Ended() const { return m_work && m_work->Ended(); }
  // A pause of the sequence: false when it ended meanwhile.
  bool Pause(uint32_t ms) const { return runtime::Pause(Work(), ms) == runtime::cWaitEnd::kTimeout; }
  // The command's status, unless its one answer went already (55).
  CommandStatus Finish(CommandStatus status) {
    return !m_work || m_work->Answer(nullptr) ? status : CGNSSStatusAnswered;
  }

 private:
  const CGNSSBoardWork m_held;
  CGNSSPortStream& m_port;
  std::optional<runtime::cWork> m_work;
};

bool IsLv() { return Model() == kModelHandheld; }

cTask* TaskOf(CGNSSStream& stream) {
  const auto transport = stream.Transport();
  return transport ? transport->GetTask() : nullptr;
}

// The bits of `bits` that ended a wait on the calling task (runtime::WaitEvents,
// through the work), or none after its time-out or the work's end.
CGNSSEventMask BitsSeen(runtime::cWaitEnd end, const CGNSSEventMask& events, CGNSSEventMask bits) {
  CGNSSEventMask seen;
  if (end == runtime::cWaitEnd::kEvent) events.And(seen, bits);
  return seen;
}

// The heading board: a VD receiver with an 800 board, heading "ON" and a
// GNSS board on port 'H'.
bool WithHeading() {
  return Model() == kModelVardine && gl_Receiver != nullptr && gl_Receiver->IsBoardTypeIn(config::kBoardTypeMask800) &&
         cfg::Is(cfg::power_component::heading, "ON") && IsPortOfKind(kHeadingPeerKind, kHeadingBoardPort);
}

// The heading board answers as a GNSS board on its port.
bool HeadingReady() { return IsPortOfKind(kHeadingPeerKind, kHeadingBoardPort); }

// The Gsm task answers the task that its id names (GetTask). A port's input
// task may have an automatic id outside the task table, which no answer can
// reach, and whose id + 1 or + 2 could read as a port letter: such a task
// asks without a requester and waits for nothing.
bool Answerable(cTask& task) { return GetTask(task.Id()) == &task; }

CGNSSEventMask CloseAnswers() {
  CGNSSEventMask bits;
  bits.Set(kEventClosed);
  bits.Set(kEventCloseRefused);
  return bits;
}

bool BoardInitialised() { return BoardConfig().BoardConfigured(); }

void WriteToPort(uint8_t letter, const char* sentence) {
  if (CGNSSStream* stream = GetStreamByPort(letter); stream != nullptr) stream->WriteString(sentence, 0, 0);
}


// The line settings of a port as one text, to tell whether they changed.
std::string LineSettings(uint32_t instance) {
  return std::to_string(cfg::Get(cfg::config_port::code_baud_rate, instance)) + "," +
         cfg::Get(cfg::config_port::cts_protocol, instance) + "," + cfg::Get(cfg::config_port::type_serial, instance);
}

void SignalTransportTask(uint8_t letter, uint32_t event) {
  if (CGNSSStream* stream = GetStreamByPort(letter); stream != nullptr) {
    if (cTask* task = TaskOf(*stream); task != nullptr) task->Signal(event);
  }
}

void PostTransportControl(uint8_t letter, uint32_t code, const void* payload) {
  if (CGNSSStream* stream = GetStreamByPort(letter); stream != nullptr) stream->PostControl(code, payload);
}

// ---- settings kept across a factory reset (models 1 and 2) ---------------------

struct KeptSettings {
  std::string pin, apn, login, password, network;
  uint32_t band = 0;
  std::string webState, company, adminName, adminMail, adminPhone;
  uint32_t address[4] = {};
  uint32_t mask[4] = {};
};

KeptSettings ReadKept() {
  KeptSettings kept;
  kept.pin = cfg::Get(cfg::gsm_param::pin_code);
  kept.apn = cfg::Get(cfg::gsm_param::apn);
  kept.login = cfg::Get(cfg::gsm_param::login);
  kept.password = cfg::Get(cfg::gsm_param::password);
  kept.band = cfg::Get(cfg::gsm_param::band);
  kept.network = cfg::Get(cfg::gsm_param::network);
  kept.webState = cfg::Get(cfg::web_info::web_state);
  kept.company = cfg::Get(cfg::web_info::company);
  kept.adminName = cfg::Get(cfg::web_info::admin_name);
  kept.adminMail = cfg::Get(cfg::web_info::admin_mail);
  kept.adminPhone = cfg::Get(cfg::web_info::admin_phone);
  for (uint32_t i = 0; i < 4; ++i) {
    kept.address[i] = cfg::Get(cfg::ethernet_component::IPaddress, 0, i);
    kept.mask[i] = cfg::Get(cfg::ethernet_component::network_mask, 0, i);
  }
  return kept;
}

void WriteKept(const KeptSettings& kept) {
  cfg::Set(cfg::gsm_param::pin_code, kept.pin.c_str(), 0, 0, false);
  cfg::Set(cfg::gsm_param::apn, kept.apn.c_str(), 0, 0, false);
  cfg::Set(cfg::gsm_param::login, kept.login.c_str(), 0, 0, false);
  cfg::Set(cfg::gsm_param::password, kept.password.c_str(), 0, 0, false);
  cfg::Set(cfg::gsm_param::band, kept.band, 0, 0, false);
  cfg::Set(cfg::gsm_param::network, kept.network.c_str(), 0, 0, false);
  cfg::Set(cfg::web_info::web_state, kept.webState.c_str(), 0, 0, true);
  cfg::Set(cfg::web_info::company, kept.company.c_str(), 0, 0, false);
  cfg::Set(cfg::web_info::admin_name, kept.adminName.c_str(), 0, 0, false);
  cfg::Set(cfg::web_info::admin_mail, kept.adminMail.c_str(), 0, 0, false);
  cfg::Set(cfg::web_info::admin_phone, kept.adminPhone.c_str(), 0, 0, false);
  for (uint32_t i = 0; i < 4; ++i) {
    cfg::Set(cfg::ethernet_component::IPaddress, kept.address[i], 0, i, true);
    cfg::Set(cfg::ethernet_component::network_mask, kept.mask[i], 0, i, true);
  }
}

// The values compared before and after the reset (not written back).
struct ComparedSettings {
  bool ecpOn = false;
  bool ethernetOn = false;
};

ComparedSettings ReadCompared() {
  return {cfg::Is(cfg::power_component::ECP_ports, "ON"), cfg::Is(cfg::ethernet_component::power, "ON")};
}

// Group 56 item 151 on a VD receiver: 'H' with a second 800 board on port 'H'.
void WriteHeadingInput() {
  if (Model() != kModelVardine || gl_Receiver == nullptr) return;
  const bool second = gl_Receiver->IsBoardTypeIn(config::kBoardTypeMask800) &&
                      IsPortOfKind(kHeadingPeerKind, kHeadingBoardPort);
  cfg::Set(cfg::heading_mode::input_port, second ? 'H' : 'A', 0, 0, false);
}

// ---- the steps shared by RST and INI -----------------------------------------------

// Reset marks, then the factory configuration, the user antennas and
// receivers deleted and the log settings read again; false, with nothing
// changed, once the run has ended.
bool FactoryDefaults(const ResetRun& run) {
  const std::lock_guard<std::mutex> guard(g_storeResetLock);
  if (run.Ended()) return false;
  if (gl_Receiver != nullptr) gl_Receiver->m_resetAnnounced.store(true);
  BoardConfig().OnBoardRestart();
  if (gl_Config != nullptr) gl_Config->SetDefaults();
  if (CGNSSAntennaManager* antennas = GetAntennaTable(); antennas != nullptr) antennas->DeleteUser(nullptr);
  if (CGNSSReceiverManager* receivers = GetReceiverTable(); receivers != nullptr) receivers->DeleteUser(nullptr);
  CGNSSLogManager::Instance().Refresh();
  return true;
}

// Recording and NRC stopped before the board goes (RST steps 4 and 5).
void StopRecordingAndNrc(const ResetRun& run) {
  // The letter in force, not the stored switch: a recording that memory full
  // stopped ('S' with 'Y' stored) would be started again by the toggle.
  const char state = RecordStateLetter();
  if (state == 'Y' || state == 'R') {
    SignalRecordTask(kRecordEventStop);
    run.Pause(1000);
  }
  if (!run.Ended() && cfg::Is(cfg::nrc::state, "ON")) {
    if (CGNSSStream* portA = GetStreamByPort('A'); portA != nullptr) portA->ProcessCommand("$PQRVS,NRC,OFF\r\n", 0);
    run.Pause(1000);
  }
}

// Site name from the serial number (range-checked), recording state and NRC
// volume from the new configuration.
void AfterDefaults() {
  if (gl_Receiver != nullptr) {
    const char* serial = gl_Receiver->SerialNumber();
    if (std::strlen(serial) > kSiteFrom) cfg::Set(cfg::siteName::site, serial + kSiteFrom, 0, 0, true);
  }
  const std::string nrcPath = cfg::Get(cfg::nrc::path_name);
  if (const uint8_t letter = GetVolumeLetter(nrcPath.c_str()); letter != 0 && gl_Receiver != nullptr) {
    gl_Receiver->m_nrcVolumeLetter.store(letter);
  }
  SetRecordStateLetter(cfg::Get(cfg::recordState::state, 0, 0, 'N'));
  // The tracker forgets its stations; its settings come from the new
  // configuration at once, whether or not the Dgps in task has read it yet.
  CRtcInputStats& stats = GetRtcInputStats();
  stats.Reset();
  stats.SetSettings(LoadRtcSettings());
}

enum class ResetKind { kRst, kIni };

struct BoardResetWait {
  uint8_t letter;
  const char* sentTrace;
  const char* timeoutTrace;
  const char* receivedTrace;
};

// Arms the start-sentence watch of the port with the asking stream, sends the
// reset sentence and waits up to 60 s for the start sentence. False on a
// time-out, and once the run has ended (nothing is sent then). The watch of
// 'G' is cleared afterwards, that of 'H' is not.
bool SendResetAndWait(CGNSSPortStream& asking, cTask* task, const BoardResetWait& wait, const char* sentence,
                      ResetKind kind, const std::string& before, const ResetRun& run) {
  CGNSSStream* board = GetStreamByPort(wait.letter);
  if (run.Ended()) return false;
  if (board == nullptr) return true;
  const uint32_t instance = static_cast<uint32_t>(wait.letter - 'A');
  // The differential output writes no more corrections to the board: the
  // board port's output-allowed flag comes back with its first PVT after
  // the restart.
  if (wait.letter == kBoardPort) {
    if (CGNSSReceiverBoardData* data = GetBoardData(); data != nullptr) data->Host().ClearBoardOutputAllowed();
  }
  // A late "refused" (bit 3) of an earlier Gsm answer would end the wait early.
  if (task != nullptr) task->ClearEvents(CGNSSEventMask::FromBit(CGNSSStream::kStartSentenceEvent));
  board->ArmStartWatch(&asking);
  if (!run.Pause(kind == ResetKind::kRst ? 500 : 200)) {
    if (wait.letter == kBoardPort) board->ClearStartWatch();
    return false;
  }
  board->WriteString(sentence, 0, 0);
  if (kind == ResetKind::kIni) run.Pause(100);
  TracePrintf("%s", wait.sentTrace);
  // The board restarts on the port settings of the new configuration.
  // Re-applying them purges the line, which would lose the start sentence of
  // a board that is quick to restart: only changed settings are applied.
  if (LineSettings(instance) != before) ApplyPortSettings(wait.letter, instance);
  bool ok = true;
  if (task != nullptr) {
    const CGNSSEventMask start = CGNSSEventMask::FromBit(CGNSSStream::kStartSentenceEvent);
    CGNSSEventMask events;
    const runtime::cWaitEnd end = runtime::WaitEvents(run.Work(), *task, start, kStartWaitMs, events);
    ok = BitsSeen(end, events, start).Has(CGNSSStream::kStartSentenceEvent);
    if (ok) {
      TracePrintf("%s", wait.receivedTrace);
    } else if (run.Ended()) {
      TracePrintf("Reset ended while it waited for PWTLGO\n");
    } else {
      TracePrintf("%s", wait.timeoutTrace);
      if (wait.letter == kBoardPort) {
        const uint32_t code = kind == ResetKind::kIni || IsLv() ? kTimeoutBaudLv : kTimeoutBaud;
        cfg::Set(cfg::config_port::code_baud_rate, code, kBoardPortInstance, 0, false);
        // The board did not come back: give it to the supervision again.
        if (gl_Receiver != nullptr) gl_Receiver->m_resetAnnounced.store(false);
      }
    }
  }
  if (wait.letter == kBoardPort) board->ClearStartWatch();
  return ok;
}

// Polls a readiness once a second, at most 30 times, while the run goes on.
bool PollReady(const ResetRun& run, bool (*ready)()) {
  for (int i = 0; i < kConfiguredPolls; ++i) {
    if (ready()) return true;
    if (!run.Pause(1000)) return false;
  }
  return ready();
}

// RST step 18, all but LV: radio, ECP and Ethernet power, recording, TCP mode.
void RestartPeripherals(const ComparedSettings& before) {
  UpdateUHFPowerControl(1);
  SwitchDeviceOn(kDeviceInternalRadio);
  if (CGNSSStream* radioPort = GetStreamByPort('D'); radioPort != nullptr) radioPort->CreateRadioLink(0);
  const ComparedSettings after = ReadCompared();
  if (after.ecpOn != before.ecpOn) {
    for (uint8_t letter : {'B', 'F', 'H', 'J'}) {
      if (after.ecpOn) SignalTransportTask(letter, kTransportEventPower);
    }
    if (!after.ecpOn) {
      for (uint8_t letter : {'B', 'F', 'H', 'J', 'T'}) PostTransportControl(letter, kControlPowerOff, nullptr);
    }
  }
  SignalRecordTask(kRecordEventState);
  SignalRecordTask(kRecordEventDiagnostic);
  if (after.ethernetOn != before.ethernetOn) {
    if (after.ethernetOn) {
      SignalTransportTask('I', kTransportEventPower);
    } else {
      PostTransportControl('I', kControlPowerOff, nullptr);
    }
  }
  // The server takes the mode as a 32-bit word.
  const uint32_t tcpMode = cfg::Get(cfg::TCP_settings::mode);
  PostTransportControl('I', kControlTcpMode, &tcpMode);
}

void ResetEpochStore() {
  if (CGNSSReceiverBoardData* data = GetBoardData(); data != nullptr) data->ResetEpochStore();
}

// The reboot of INI on models 1 and 2; the handler answers at once.
void Reboot() { RebootReceiver(true); }

void LogReceived(const char* what, uint8_t letter) {
  char line[64];
  std::snprintf(line, sizeof line, "%s Received on port %c", what, letter);
  CGNSSLogString::Write(line, 0);
}

// ---- RST ------------------------------------------------------------------------

// The store's factory state after the defaults (RST steps 14, 16, 17 and
// 19, for what is stored): also when the run ended after the store reset,
// so that the stop saves a whole factory configuration.
void FinishFactoryStore(const KeptSettings& kept, bool writeKept) {
  WriteHeadingInput();
  if (writeKept) WriteKept(kept);
  AfterDefaults();
  BoardConfig().RestoreSerialParameter();
}

CommandStatus RunRst(CGNSSPortStream& port, ResetRun& run) {
  cTask* task = TaskOf(port);
  LogReceived("RST", port.Letter());
  TracePrintf("\n\n******* RST Received on port %c *******\r\n", port.Letter());
  if (!BoardInitialised()) {
    TracePrintf("******* RST END not OK  init done = false *******\n\n");
    return run.Finish(CGNSSStatusFailed);
  }
  const bool heading = WithHeading();
  if (heading && !HeadingReady()) {
    TracePrintf("******* RST END not OK  init Head done = false *******\n\n");
    return run.Finish(CGNSSStatusFailed);
  }
  run.Begin();
  StopRecordingAndNrc(run);
  if (task != nullptr && !run.Ended()) ModemSwitchOffAndWait(task, run.Work());
  if (run.Ended()) return run.Finish(CGNSSStatusFailed);
  StopAllGnssOutputs(&port, task);
  const bool lv = IsLv();
  const KeptSettings kept = lv ? KeptSettings{} : ReadKept();
  const ComparedSettings before = ReadCompared();
  const std::string boardLine = LineSettings(kBoardPort - 'A');
  const std::string headingLine = LineSettings(kHeadingBoardPort - 'A');
  if (heading && gl_Receiver != nullptr) gl_Receiver->OnHeadingResetStart();
  if (!FactoryDefaults(run)) return run.Finish(CGNSSStatusFailed);
  bool failed = !SendResetAndWait(port, task,
                                  {kBoardPort, "RST sent wait for PWTLGO\n", "RST : PWTLGO timeout\n",
                                   "RST : PWTLGO Event received\n"},
                                  "$PQRVS,RST\r\n", ResetKind::kRst, boardLine, run);
  if (heading && !run.Ended()) {
    if (gl_Receiver != nullptr) gl_Receiver->OnHeadingStartWait();
    failed |= !SendResetAndWait(port, task,
                                {kHeadingBoardPort, "RST sent to Head wait for PWTLGO receive\n",
                                 "RST : HEAD PWTLGO timeout\n", "RST : PWTLGO HEAD Event received\n"},
                                "$PQRVS,RST\r\n", ResetKind::kRst, headingLine, run);
  }
  if (run.Ended()) {
    // The board and the devices are the stop's now.
    FinishFactoryStore(kept, !lv);
    TracePrintf("******* RST END not OK  ended *******\n\n");
    return run.Finish(CGNSSStatusFailed);
  }
  WriteHeadingInput();
  ResetEpochStore();
  if (lv) {
    ApplyPortSettings('B', 1);
  } else {
    static constexpr struct {
      uint8_t letter;
      uint32_t instance;
    } kPorts[] = {{'A', 0}, {'B', 1}, {'D', 3}, {'F', 5}, {'I', 8}, {'J', 9}, {'T', 10}};
    for (const auto& row : kPorts) ApplyPortSettings(row.letter, row.instance);
    WriteKept(kept);
  }
  AfterDefaults();
  if (!lv) RestartPeripherals(before);
  if (config::ReceiverModelCode() == kModelVardine && gl_Receiver != nullptr) gl_Receiver->OnHeadingResetEnd();
  BoardConfig().RestoreSerialParameter();
  if (failed) {
    TracePrintf("******* RST END not OK  error *******\n\n");
    return run.Finish(CGNSSStatusFailed);
  }
  if (PollReady(run, BoardInitialised)) {
    TracePrintf("******* RST END OK *******\n\n");
  } else {
    TracePrintf("******* RST END not OK  wait but GNSS is still in configuration mode *******\n\n");
    failed = true;
  }
  if (heading) {
    // Either board failing fails the reset.
    if (!PollReady(run, HeadingReady)) {
      TracePrintf("******* RST HEAD END not OK  wait but GNSS is still in configuration mode *******\n\n");
      return run.Finish(CGNSSStatusFailed);
    }
    TracePrintf("******* RST HEAD END OK *******\n\n");
  }
  return run.Finish(failed ? CGNSSStatusFailed : CGNSSStatusOk);
}

// ---- INI ------------------------------------------------------------------------

bool IniChecks(bool heading) {
  if (!BoardInitialised()) {
    TracePrintf("******* Ini END not OK  init done = false *******\n\n");
    return false;
  }
  if (heading && !HeadingReady()) {
    TracePrintf("******* RST END not OK  init Head done = false *******\n\n");
    return false;
  }
  return true;
}

void AnnounceRestart() {
  if (gl_Receiver != nullptr) gl_Receiver->m_resetAnnounced.store(true);
}

// The sentence to a board's port and a pause of 100 ms, while the run goes
// on: false once it has ended (nothing is sent then).
bool SendToBoard(const ResetRun& run, uint8_t letter, const char* sentence) {
  if (run.Ended()) return false;
  WriteToPort(letter, sentence);
  return run.Pause(100);
}

// The sentence to port 'G' and, with heading, to port 'H'.
bool SendToBoards(const ResetRun& run, const char* sentence, bool heading) {
  return SendToBoard(run, kBoardPort, sentence) && (!heading || SendToBoard(run, kHeadingBoardPort, sentence));
}

// INI,1 and INI,2 on LV: the board reset with the service running.
CommandStatus IniLv(CGNSSPortStream& port, cTask* task, const char* sentence, ResetRun& run) {
  if (!IniChecks(false)) return run.Finish(CGNSSStatusFailed);
  run.Begin();
  StopRecordingAndNrc(run);
  if (task != nullptr && !run.Ended()) ModemSwitchOffAndWait(task, run.Work());
  if (run.Ended()) return run.Finish(CGNSSStatusFailed);
  StopAllGnssOutputs(&port, task);
  run.Pause(100);
  const std::string boardLine = LineSettings(kBoardPort - 'A');
  if (!FactoryDefaults(run)) return run.Finish(CGNSSStatusFailed);
  const bool failed = !SendResetAndWait(port, task,
                                        {kBoardPort, "INI sent wait for PWTLGO\n", "INI : PWTLGO timeout\n",
                                         "INI : PWTLGO Event received\n"},
                                        sentence, ResetKind::kIni, boardLine, run);
  if (run.Ended()) {
    AfterDefaults();
    TracePrintf("******* INI END not OK  ended *******\n\n");
    return run.Finish(CGNSSStatusFailed);
  }
  ApplyPortSettings('B', 1);
  ResetEpochStore();
  if (CGNSSReceiverBoardData* data = GetBoardData(); data != nullptr) data->SatTables().Reset();
  AfterDefaults();
  if (failed) {
    TracePrintf("******* INI END not OK  error *******\n\n");
    return run.Finish(CGNSSStatusFailed);
  }
  if (!PollReady(run, BoardInitialised)) {
    TracePrintf("******* INI END not OK  wait but GNSS is still in configuration mode *******\n\n");
    return run.Finish(CGNSSStatusFailed);
  }
  TracePrintf("******* INI END OK *******\n\n");
  return run.Finish(CGNSSStatusOk);
}

// The reboot that ends INI on models 1 and 2, unless the run has ended (the
// kept settings are back in a store that was reset): then the stop's. The
// command takes its answer (ACK) before the reboot's stop begins, which
// would end its work.
CommandStatus RebootAfter(ResetRun& run, const KeptSettings* kept, bool defaultsApplied) {
  if (defaultsApplied && kept != nullptr) {
    WriteKept(*kept);
    WriteHeadingInput();
  }
  if (run.Ended()) return run.Finish(CGNSSStatusFailed);
  const CommandStatus status = run.Finish(CGNSSStatusOk);
  if (status == CGNSSStatusOk) Reboot();
  return status;
}

CommandStatus RunIni(CGNSSPortStream& port, uint32_t value, ResetRun& run) {
  const bool lv = IsLv();
  cTask* task = TaskOf(port);
  const bool heading = !lv && WithHeading();
  switch (value) {
    case 0:
      run.Begin();
      StopAllGnssOutputs(&port, task);
      if (!run.Pause(100)) return run.Finish(CGNSSStatusFailed);
      AnnounceRestart();
      if (lv) {
        if (GetStreamByPort(kBoardPort) != nullptr) SendToBoard(run, kBoardPort, "$PQRVS,INI,12,9,0\r\n");
        ResetEpochStore();
        return run.Finish(CGNSSStatusOk);
      }
      if (!SendToBoard(run, kBoardPort, "$PQRVS,INI,13,9,0\r\n")) return run.Finish(CGNSSStatusFailed);
      if (heading) SendToBoard(run, kHeadingBoardPort, "$PQRVS,INI,9,9,0\r\n");
      return RebootAfter(run, nullptr, false);
    case 1:
    case 2: {
      if (lv) return IniLv(port, task, value == 1 ? "$PQRVS,INI,9,9,1\r\n" : "$PQRVS,RST\r\n", run);
      if (!IniChecks(heading)) return run.Finish(CGNSSStatusFailed);
      run.Begin();
      StopAllGnssOutputs(&port, task);
      if (!run.Pause(100)) return run.Finish(CGNSSStatusFailed);
      const KeptSettings kept = ReadKept();
      bool reset = false;
      if (value == 1) {
        reset = FactoryDefaults(run);
        AnnounceRestart();
        if (reset && run.Pause(200)) SendToBoards(run, "$PQRVS,INI,9,9,1\r\n", heading);
      } else {
        AnnounceRestart();
        if (SendToBoards(run, "$PQRVS,RST\r\n", heading)) reset = FactoryDefaults(run);
      }
      return RebootAfter(run, &kept, reset);
    }
    case 3: {
      if (lv) return run.Finish(CGNSSStatusRefused);
      run.Begin();
      StopAllGnssOutputs(&port, task);
      if (!run.Pause(100)) return run.Finish(CGNSSStatusFailed);
      AnnounceRestart();
      if (!SendToBoards(run, "$PQRVS,INI,9,9,1\r\n", heading)) return run.Finish(CGNSSStatusFailed);
      const KeptSettings kept = ReadKept();
      return RebootAfter(run, &kept, FactoryDefaults(run));
    }
    default: return run.Finish(CGNSSStatusRefused);
  }
}

CommandStatus RefuseSecondReset(CGNSSPortStream& port) {
  char line[64];
  std::snprintf(line, sizeof line, "Reset refused on port %c: another reset runs", port.Letter());
  CGNSSLogString::Write(line, 0);
  return CGNSSStatusRefused;
}

}  // namespace

void CloseStreamConnection(cTask* task, uint8_t letter, const runtime::cWork& work) {
  if (task == nullptr) return;
  CGNSSConnection* link = GetConnectionByPort(letter);
  cMailBox* gsm = GetMailBox(kMailBoxGsm);
  if (link == nullptr || link->GetLinkState() != kLinkConnected || gsm == nullptr) return;
  const bool answerable = Answerable(*task);
  CGNSSMail mail;
  // The Gsm task's form: param the link's letter, aux the task id + 1.
  mail.InitAux(gsm_mail::kDisconnect, letter, answerable ? task->Id() + 1 : kGsmNoRequester, 0, nullptr);
  task->ClearEvents(CloseAnswers());
  if (gsm->Post(mail) != CGNSSStatusOk) return;
  if (!answerable) {
    TracePrintf("Close connection asked on Stream %d, no answer expected\n", letter);
    return;
  }
  CGNSSEventMask events;
  const runtime::cWaitEnd end = runtime::WaitEvents(work, *task, CloseAnswers(), kGsmWaitMs, events);
  if (work.Ended()) return;
  const CGNSSEventMask seen = BitsSeen(end, events, CloseAnswers());
  if (!seen.Differs(0)) {
    TracePrintf("Close connection ack timeout on Stream %d\n", letter);
    return;
  }
  if (seen.Has(kEventCloseRefused)) TracePrintf("Close connection Nak received on Stream %d\n", letter);
  if (seen.Has(kEventClosed)) TracePrintf("Close connection Ack received on Stream %d\n", letter);
}

void ModemSwitchOffAndWait(cTask* task, const runtime::cWork& work) {
  if (task == nullptr) return;
  for (uint8_t letter : {'E', 'P', 'Q'}) CloseStreamConnection(task, letter, work);
  cMailBox* gsm = GetMailBox(kMailBoxGsm);
  if (IsLv() || gsm == nullptr || work.Ended()) return;
  const bool answerable = Answerable(*task);
  CGNSSMail mail;
  // The Gsm task's form: param letter, aux task + 2.
  mail.InitAux(kGsmSwitchOff, 'E', answerable ? task->Id() + 2 : kGsmNoRequester, 0, nullptr);
  if (gsm->Post(mail) != CGNSSStatusOk) return;
  if (!answerable) {
    TracePrintf("Modem OFF asked, no answer expected\n");
    return;
  }
  CGNSSEventMask events;
  const CGNSSEventMask off = CGNSSEventMask::FromBit(kEventModemOff);
  const runtime::cWaitEnd end = runtime::WaitEvents(work, *task, off, kGsmWaitMs, events);
  if (work.Ended()) return;
  TracePrintf(BitsSeen(end, events, off).Has(kEventModemOff) ? "Modem is OFF\n" : "Modem OFF timeout \n");
}

CommandStatus OnCommandRST(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode != kCommandModeSet || record.fieldCount != 0) return CGNSSStatusRefused;
  const ResetSlot slot;
  if (!slot.Taken()) return RefuseSecondReset(port);
  // After a power cycle of the board under way; none begins during the reset.
  const CGNSSBoardHold hold;
  ResetRun run(port);
  return RunRst(port, run);
}

CommandStatus OnCommandINI(CGNSSPortStream& port, CommandRecord& record) {
  if (record.mode != kCommandModeSet || record.fieldCount < 1) return CGNSSStatusRefused;
  CGNSSValue value[1];
  if (ParseArgs(record, "%u08", value) != CGNSSStatusOk || value[0].status != CGNSSStatusOk) {
    return CGNSSStatusRefused;
  }
  return IniExecute(port, value[0].AsUInt32());
}

CommandStatus IniExecute(CGNSSPortStream& port, uint32_t value) {
  if (value > 3 || (value == 3 && IsLv())) return CGNSSStatusRefused;
  char what[8];
  std::snprintf(what, sizeof what, "INI,%u", value);
  const ResetSlot slot;
  if (!slot.Taken()) return RefuseSecondReset(port);
  LogReceived(what, port.Letter());
  const CGNSSBoardHold hold;
  ResetRun run(port);
  return RunIni(port, value, run);
}

std::unique_lock<std::mutex> HoldStoreReset() { return std::unique_lock<std::mutex>(g_storeResetLock); }
