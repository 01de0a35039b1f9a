// tq5: the receiver service.
//
// This is the one place that joins the subsystems. It sits above all of them
// (layers.txt): it installs the hooks and factories through which a lower
// layer reaches a higher one, registers the command handlers, and hands that
// wiring to the service's entry, which runs it once the shared objects exist.
// A higher subsystem's worker task comes in here too, as the factory of its
// task id (SetWorkerTaskFactory), so that the receiver's start-up creates it
// in its place of the worker table.
#include <csignal>
#include <cstdint>
#include <cstdio>

#include "IO/command/Dispatch.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "app/ApplicationHooks.h"
#include "app/BoardData.h"
#include "app/LogManager.h"
#include "app/Receiver.h"
#include "app/ReceiverDecodeServices.h"
#include "app/Service.h"
#include "app/Supervision.h"
#include "commands/AtlCommand.h"
#include "commands/ModemCommands.h"
#include "commands/NetworkCommands.h"
#include "commands/NrcCommand.h"
#include "commands/RtcInputStatus.h"
#include "commands/ReceiverCommands.h"
#include "commands/FileCommands.h"
#include "commands/RecordCommands.h"
#include "commands/RingCommands.h"
#include "commands/RecordInterval.h"
#include "config/ConfigKeys.h"
#include "corrections/dgps/DgpsIn.h"
#include "corrections/dgps/DgpsOut1.h"
#include "corrections/dgps/DgpsOutGnss.h"
#include "gnss/BoardConfig.h"
#include "gnss/BoardOutputs.h"
#include "net/GsmTask.h"
#include "net/Network.h"
#include "net/WebIO.h"
#include "net/radio/RadioDrivers.h"
#include "output/GnssOutTask.h"
#include "output/PvtOutTask.h"
#include "platform/WindowLink.h"
#include "record/AtlRecording.h"
#include "record/MassStorage.h"
#include "record/MassStorageIO.h"
#include "record/RecordTask.h"

namespace {

// The alarm reports and the log listings reach a port through its stream.
void InstallPortOutput() {
  PortOutput output;
  output.sendAnswer = [](char port, const char* text, int addChecksum) -> CGNSSStatus {
    CGNSSStream* stream = GetStreamByPort(static_cast<uint8_t>(port));
    return stream != nullptr ? stream->SendAnswer(text, static_cast<uint32_t>(addChecksum)) : CGNSSStatusFailed;
  };
  output.writeString = [](char port, const char* text) -> CGNSSStatus {
    CGNSSStream* stream = GetStreamByPort(static_cast<uint8_t>(port));
    if (stream == nullptr) return CGNSSStatusFailed;
    return WriteCommandAnswer(*stream, text) > 0 ? CGNSSStatusOk : CGNSSStatusRefused;
  };
  output.hasStream = [](char port) { return GetStreamByPort(static_cast<uint8_t>(port)) != nullptr; };
  SetPortOutput(output);
}

// The raw data outputs read the board data that the receiver keeps.
void InstallGnssOutput() {
  CGnssOutSources sources;
  sources.observations = []() -> CGNSSObservationBuffer* {
    CGNSSReceiverBoardData* data = GetBoardData();
    return data != nullptr ? &data->Observations() : nullptr;
  };
  sources.satTables = []() -> const CGNSSSatTables* {
    CGNSSReceiverBoardData* data = GetBoardData();
    return data != nullptr ? &data->SatTables() : nullptr;
  };
  SetGnssOutSources(sources);
  // A recording notes at its start which epochs come after it.
  SetRecordEpochNumberSource([]() -> uint32_t {
    CGNSSReceiverBoardData* data = GetBoardData();
    return data != nullptr ? data->LastEpochNumber() : 0;
  });
  SetWorkerTaskFactory(kTaskGnssOut, CreateGnssOutTask);
}

// The board's internal logging goes into an ATL file of the port its data
// are mirrored to.
void InstallAtlRecording() {
  AtlHooks atl;
  atl.internalLogging = SetGnssInternalLogging;
  atl.fixedLoggingPort = []() -> uint8_t {
    const CGNSSBoardConfig& config = BoardConfig();
    return config.m_fixedLoggingFlag.load() == 1 ? config.m_fixedLoggingPort.load() : uint8_t{0};
  };
  SetAtlHooks(atl);
  RegisterAtlCommand();
}

// The recording task brings up the media and the log volume; the daily log
// moves its start-up trace there once the volume is mounted.
void InstallRecording() {
  LogVolumeHooks log;
  log.readyPath = LogVolumeReadyPath;
  log.reserveSpace = LogVolumeReserveSpace;
  SetLogVolumeHooks(log);
  RecordTaskHooks hooks;
  hooks.logVolumeReady = [] {
    CGNSSLogManager& manager = CGNSSLogManager::Instance();
    manager.Refresh();
    manager.UpdateStartupLog();
  };
  hooks.recordingPorts = [](bool on) { BoardConfig().SetRecordingPorts(on); };
  hooks.recordTimer = [](bool on) {
    CGNSSReceiverBoardData* data = GetBoardData();
    if (data == nullptr) return;
    if (on) {
      data->RecordTimer().Start();
    } else {
      data->RecordTimer().Stop();
    }
  };
  hooks.recordInterval = [] { return cfg::Get(cfg::recordInterval::recInterval); };
  SetRecordTaskHooks(hooks);
  RegisterMassStorageTransport();
  RegisterRecordCommands();
  RegisterRingCommands();
  RegisterFileCommands();
  RegisterNrcCommand();
  RegisterRecordIntervalCommand();
  SetWorkerTaskFactory(kTaskRecord, CreateRecordTask);
  InstallAtlRecording();
}

// The web pages and the e-mail notices find a volume's folder in the volume table.
bool VolumeFolderOf(uint32_t volume, char* folder, size_t size) {
  const CGNSSMassStorage* storage = GetMassStorage(volume);
  if (storage == nullptr) return false;
  std::snprintf(folder, size, "%s", storage->GetName().c_str());
  return true;
}

// A tracker slot as the RTC status listing reads it.
bool CopyRtcSlot(int index, RtcInputSlotStatus* out) {
  if (index < 0) return false;
  const CRtcInputStats& stats = GetRtcInputStats();
  const CRtcStationInfo slot = stats.CopySlot(static_cast<uint32_t>(index));
  out->format = slot.format;
  out->health = slot.health;
  out->hasLastCorrection = slot.lastTime.m_week != 0 || slot.lastTime.m_seconds != 0.0;
  out->secondsSinceLast = out->hasLastCorrection ? CGNSSTime::Diff(CGNSSTime::Now(), slot.lastTime) : 0.0;
  out->numbers.reset();
  for (size_t n = 1; n < out->numbers.size(); ++n) {
    if (slot.messages.Test(static_cast<uint32_t>(n))) out->numbers.set(n);
  }
  out->textMessage = slot.GetTextMessage();
  return true;
}

// The corrections: the Dgps in task, the board's correction writer, the
// base's output task, and the tracker behind the RTC status listing.
void InstallCorrections() {
  SetRtcModelSource([]() -> uint32_t { return gl_Receiver != nullptr ? gl_Receiver->Model() : 0; });
  SetWorkerTaskFactory(kTaskDgpsIn, CreateDgpsInTask);
  SetWorkerTaskFactory(kTaskDgpsOutGnss, CreateDgpsOutGnssTask);
  SetWorkerTaskFactory(kTaskDgpsOut1, CreateDgpsOut1Task);
  RtcInputStatusSource source;
  source.findStation = [](uint32_t stationId, RtcInputSlotStatus* out) {
    return CopyRtcSlot(GetRtcInputStats().FindReferenceIndex(static_cast<int32_t>(stationId)), out);
  };
  source.outputSlot = [](char letter, uint32_t format, RtcInputSlotStatus* out) {
    const uint8_t port = static_cast<uint8_t>(letter);
    return CopyRtcSlot(GetRtcInputStats().GetSlotIndex(static_cast<int32_t>(port), kRtcOutputPort, format), out);
  };
  source.resetSlots = [] { GetRtcInputStats().ResetSlots(); };
  SetRtcInputStatusSource(source);
  // The supervision's minute step recomputes the stations' distances.
  SetRtcInputCycle([] { GetRtcInputStats().Cycle(); });
}

void InstallWiring() {
  InstallApplicationHooks();
  InstallPortOutput();
  InstallReceiverHooks();
  InstallReceiverDecodeServices();
  RegisterReceiverCommands();
  SetWorkerTaskFactory(kTaskPvtOut, CreatePvtOutTask);
  SetWorkerTaskFactory(kTaskGsm, CreateGsmTask);
  InstallGnssOutput();
  InstallNetworkTransports();
  SetVolumeFolderLookup(VolumeFolderOf);
  InstallRadioDrivers();
  RegisterNetworkCommands();
  RegisterModemCommands();
  InstallRecording();
  InstallCorrections();
}

// Also ends the board's model tables, which keep their files open.
void RemoveWiring() { RemoveReceiverDecodeServices(); }

}  // namespace

// SIGTERM and SIGINT become the service's quit request (platform/WindowLink.h):
// they are blocked before anything else of the program runs, so that a signal
// at any moment of the start waits for the window instead of ending the
// process by its default action. On x86-64 the resolver of an indirect
// function does it: the dynamic loader runs it while it relocates the
// program, ahead of every initialiser (the sanitizers' set-up, which comes
// first in .preinit_array, among them); elsewhere the program's own
// .preinit_array entry. The mask lasts through the exec of a reboot.
namespace {
void QuitSignalsBlocked() {}
}  // namespace
#if defined(__x86_64__)
extern "C" {
// rt_sigprocmask(SIG_BLOCK, {SIGINT, SIGTERM}, nullptr, 8), made before the
// C library or a sanitizer is ready: a system call only, no stack object.
__attribute__((no_sanitize("address", "undefined"), used)) void (*ResolveQuitSignalsBlocked())() {
  static const uint64_t kQuitSignals = uint64_t{1} << (SIGINT - 1) | uint64_t{1} << (SIGTERM - 1);
  long result = 14;  // SYS_rt_sigprocmask
  register long size asm("r10") = sizeof kQuitSignals;
  asm volatile("syscall"
               : "+a"(result)
               : "D"(0L /* SIG_BLOCK */), "S"(&kQuitSignals), "d"(0L), "r"(size)
               : "rcx", "r11", "memory");
  return &QuitSignalsBlocked;
}
[[gnu::ifunc("ResolveQuitSignalsBlocked")]] void BlockQuitSignalsAtLoad();
}
#else
[[gnu::section(".preinit_array"), gnu::used]] static void (*const g_blockQuitSignalsFirst)(int, char**, char**) =
    [](int, char**, char**) { platform::BlockQuitSignals(); };
void BlockQuitSignalsAtLoad() { QuitSignalsBlocked(); }
#endif

int main(int argc, char** argv) {
  BlockQuitSignalsAtLoad();  // done long before: the reference keeps it in the program
  return ServiceMain(argc, argv, ServiceWiring{InstallWiring, RemoveWiring});
}
