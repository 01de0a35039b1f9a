// PAR: the keyword's handler, the facts the listing reads from the running
// receiver, and the saved configurations (".par" files): PAR,SAV copies the
// current slot file into a volume's root folder, where FIL lists and deletes
// it, and PAR,LOD brings a saved file back from there.
//
// A load never loses the stored configuration: the file is checked as the
// store's own load would check it before anything is touched, then copied
// under a temporary name into the configuration folder and renamed onto
// slot 1, the save index 3 written out, and only then the other slot
// deleted. A cut at any step leaves a configuration that the next start
// loads (the old one until the index is written, the loaded one after).
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "IO/command/ArgParser.h"
#include "IO/command/KeywordTable.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "app/PowerSettings.h"
#include "app/Receiver.h"
#include "app/Service.h"
#include "commands/GnssCommandSupport.h"
#include "commands/ParFilesInternal.h"
#include "commands/ParListing.h"
#include "config/ConfigFiles.h"
#include "config/XData.h"
#include "config/ConfigTrace.h"
#include "config/ParamTable.h"
#include "config/ReceiverHooks.h"
#include "corrections/dgps/RtcInputStats.h"
#include "gnss/BoardControl.h"
#include "output/ReceiverFields.h"
#include "platform/Devices.h"
#include "platform/Files.h"
#include "record/MassStorage.h"
#include "record/SessionIO.h"
#include "record/StorageManager.h"
#include "runtime/Hooks.h"
#include "runtime/File.h"
#include "runtime/MailBox.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"

// ---------------------------------------------------------------------------
// Facts of the running receiver

namespace {

// Free bytes of the medium that holds the folder; -1 when unknown.
double FreeBytes(const char* folder) {
  platform::DiskSpace space;
  if (!platform::DiskFreeSpace(folder, &space)) return -1.0;
  return static_cast<double>(space.freeBytesToCaller);
}

// A volume's sizes as the listing shows them: the bytes of its files as used,
// and its free space beside them.
void ReadVolume(const char* mountRoot, bool needsManager, CParVolumeFacts& out) {
  out = CParVolumeFacts{};
  if (needsManager && !GetUsbManager()->IsPresent()) return;
  if (PathExists(mountRoot, "") == 0) return;
  const double free = FreeBytes(mountRoot);
  if (free < 0.0) return;
  CGNSSMassStorage volume(kVolumeWork, mountRoot, mountRoot);
  double used = 0.0;
  if (volume.ComputeUsedSize(&used, mountRoot, "") != CGNSSStatusOk) return;
  out.used = used;
  out.total = used + free;
  out.available = true;
}

std::string IdentText(uint8_t letter) {
  const CGNSSStream* stream = GetStreamByPort(letter);
  if (stream == nullptr) return "";
  const CGNSSIdentVersion text = stream->GetIdentVersion(0);
  return text.c_str();
}

}  // namespace

void ParGatherFacts(CParListFacts& facts) {
  facts.model = config::ReceiverModelCode();
  char serial[16];
  config::ReceiverSerialNumber(serial);
  facts.serial = serial;
  facts.board800 = config::ReceiverIsBoardTypeIn(config::kBoardTypeMask800);
  facts.handheldName = platform::DeviceVariantName();
  if (gl_Receiver != nullptr) {
    facts.firmware = gl_Receiver->GetFirmwareVersion();
    facts.bluetoothName = gl_Receiver->BluetoothName();
  }
  facts.boardIdent[0] = IdentText('G');
  facts.boardIdent[1] = IdentText('H');
  facts.hasPowerPort = HasPortOfKind(kPeerPmu);
  if (gl_PowerSettings != nullptr) {
    facts.lowPowerOnVolts = static_cast<double>(gl_PowerSettings->GetLowPowerOnVoltage());
    facts.highPowerOnVolts = static_cast<double>(gl_PowerSettings->GetHighPowerOnVoltage());
  }
  if (const CGNSSStream* second = GetStreamByPort('H')) facts.secondBoardKind = second->GetPeerKind();
  if (const CGNSSFactoryCache* cache = FactoryCache()) {
    facts.dhcp = cache->GetDhcpMode();
    cache->GetIpAddress(facts.ip);
    cache->GetGatewayAddress(facts.gateway);
    cache->GetDns1Address(facts.dns1);
    cache->GetDns2Address(facts.dns2);
    facts.webPort = cache->GetWebPort();
  }
  facts.radioPowerState = GetRadioPowerState();
  facts.radioPowered = IsDevicePowered(2);
  ReadVolume(kMountStorageDisk, false, facts.internal);
  ReadVolume(kMountUsbStorage, true, facts.usb);
  facts.now = CGNSSTime::Now();
  if (gl_TimeReference != nullptr) facts.leapSeconds = gl_TimeReference->GetLeapSeconds();
  ParTakeNewestEpoch(facts, gl_EpochStore);
  facts.runningSession = GetRunningSessionIndex(PublishedSessionTable());
  ParReadLinkFacts(facts);
  CRtcStationInfo station;
  if (gnsscmd::FindReceivedStation(&station)) {
    facts.receivedAntenna = gnsscmd::StationName(station.antennaName, sizeof station.antennaName);
    facts.antennaFromStation = station.offsetsSource == 2;
    facts.receivedReceiver = gnsscmd::StationName(station.receiverName, sizeof station.receiverName);
  }
}

void ParTakeNewestEpoch(CParListFacts& facts, const CGNSSEpochStore* store) {
  facts.antenna = ReadAntennaSetup(OutputReceiverFields().antennaSlot.load(std::memory_order_relaxed));
  facts.hasEpoch = false;
  if (store == nullptr) return;
  CNmeaOutputContext context;
  context.m_state = kOutputOnDemand;
  context.m_store = store;
  if (GetPvtEpochAge(context) == 0 && context.m_epoch.hasPvt) {
    facts.epoch = context.m_epoch;
    facts.hasEpoch = true;
  }
}

// ---------------------------------------------------------------------------
// File names and checks

CommandStatus ParMakeFileName(uint32_t model, const char* serial, const CGNSSTime& now, double leapSeconds,
                              std::string* name) {
  const char* prefix = model == 1 ? "TQ_" : model == 2 ? "VD_" : model == 3 ? "LV_" : nullptr;
  if (prefix == nullptr) return CGNSSStatusRefused;
  const size_t skip = model == 3 ? 7 : 4;
  const std::string text = serial != nullptr ? serial : "";
  const std::string id = text.size() > skip ? text.substr(skip) : std::string();
  const CGNSSDateTime date = now.ToCalendarUtcOffset(-leapSeconds);
  const uint32_t midnight = CalendarToSeconds(CGNSSDateTime{date.m_day, date.m_month, date.m_year, 0.0});
  const std::tm* broken = SecondsToCalendarStatic(&midnight);
  const int yday = broken != nullptr ? broken->tm_yday + 1 : 1;
  const int seconds = static_cast<int>(date.m_secondsOfDay);
  char tail[32];
  std::snprintf(tail, sizeof tail, "_%03d%02d%02d%02d.par", yday, seconds / 3600, seconds / 60 % 60, seconds % 60);
  *name = std::string(prefix) + id + tail;
  return CGNSSStatusOk;
}

bool ParIsPlainFileName(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  return std::strchr(name, '/') == nullptr && std::strchr(name, '\\') == nullptr && std::strstr(name, "..") == nullptr;
}

bool ParCheckConfigFile(const char* path) { return CheckConfigurationFile(path); }

// ---------------------------------------------------------------------------
// PAR,SAV and PAR,LOD

namespace {

// The registered volume of a memory argument (0 the internal disk, volume 1;
// 2 the USB stick, volume 2, while present), or null (refused).
CGNSSMassStorage* SelectedVolume(uint32_t memory) {
  if (memory == 0) return GetMassStorage(kVolumeInternal);
  if (memory == 2 && GetUsbManager()->IsPresent()) return GetMassStorage(kVolumeUsb);
  return nullptr;
}

// The selected volume and the configuration volume 0, both registered, with
// the volume's medium and the configuration folder present; false (refused)
// otherwise. *root: where the saved configurations lie, the volume's root
// folder, where the file commands list and delete too (a volume that was
// never written may not have it yet); *medium: its mount root.
bool SelectVolumes(uint32_t memory, CGNSSMassStorage** volume, CGNSSMassStorage** configVolume, std::string* root,
                   std::string* medium) {
  *volume = SelectedVolume(memory);
  *configVolume = GetMassStorage(kVolumeConfiguration);
  if (*volume == nullptr || *configVolume == nullptr) return false;
  *root = (*volume)->GetName();
  *medium = (*volume)->GetMountRoot();
  if (medium->empty()) *medium = *root;
  return !root->empty() && PathExists(medium->c_str(), "") != 0 && PathExists(ConfigFolder(), "") != 0;
}

// The store's file lock, released on every way out.
class FileLock {
 public:
  FileLock() {
    if (gl_Config != nullptr) gl_Config->LockFile();
  }
  ~FileLock() { Release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  void Keep() { m_kept = true; }
  void Release() {
    if (!m_kept && !m_released && gl_Config != nullptr) gl_Config->UnlockFile();
    m_released = true;
  }

 private:
  bool m_kept = false;
  bool m_released = false;
};

uint64_t ParFileSize(const std::string& path) {
  CGNSSFile file;
  if (file.Open(path.c_str(), "rb") != CGNSSStatusOk) return UINT64_MAX;
  const uint64_t size = file.GetSize();
  file.Close();
  return size;
}

std::atomic<void (*)(int)> g_loadStepHook{nullptr};

void LoadStep(int step) {
  if (void (*hook)(int) = g_loadStepHook.load(std::memory_order_acquire)) hook(step);
}

CommandStatus Refuse(CGNSSPortStream& port, uint32_t alarm) {
  runtime::RaiseAlarm(alarm, 0);
  port.SendAnswer("$PQRVR,NAK", 1);
  return CGNSSStatusAnswered;
}

}  // namespace

void SetParLoadStepHook(void (*hook)(int step)) { g_loadStepHook.store(hook, std::memory_order_release); }

CommandStatus ParSaveIn(CGNSSPortStream& /*port*/, uint32_t memory, const CParFileContext& context) {
  CGNSSMassStorage* volume = nullptr;
  CGNSSMassStorage* configVolume = nullptr;
  std::string rootText;
  std::string medium;
  if (context.files == nullptr || !SelectVolumes(memory, &volume, &configVolume, &rootText, &medium)) {
    return CGNSSStatusRefused;
  }
  const char* root = rootText.c_str();
  FileLock lock;
  char current[kConfigNameSize];
  context.files->GetCurrentConfigFile(current);
  const std::string source = std::string(ConfigFolder()) + "/" + current;
  const uint64_t size = ParFileSize(source);
  if (size == UINT64_MAX) {
    TracePrintf("Erreur ouverture fichier de sauvegarde : %s \n", source.c_str());
    return CGNSSStatusRefused;
  }
  const double free = context.freeSpace ? context.freeSpace(medium.c_str()) : FreeBytes(medium.c_str());
  if (free < static_cast<double>(size)) {
    runtime::RaiseAlarm(kAlarmNotEnoughSpace, 0);
    return CGNSSStatusRefused;
  }
  TracePrintf("File to copy: %s (%d)\r\n", source.c_str(), static_cast<int>(size));
  std::string name;
  if (ParMakeFileName(context.model, context.serial.c_str(), context.now, context.leapSeconds, &name) !=
      CGNSSStatusOk) {
    return CGNSSStatusRefused;
  }
  TracePrintf("Output File : %s\r\n", name.c_str());
  if (PathExists(root, name.c_str()) != 0) {
    TracePrintf("PAR,SAV file already exists %s\r\n", name.c_str());
    runtime::RaiseAlarm(kAlarmConfigExists, 0);
    return CGNSSStatusRefused;
  }
  // A volume that is not mounted takes no copy, and says so.
  if (!volume->IsMounted()) {
    TracePrintf("PAR,SAV volume %d not mounted\r\n", volume->Index());
    return CGNSSStatusRefused;
  }
  // The root folder, as a recording makes it, on a medium that has none yet.
  if (PathExists(root, "") == 0 && CreateDirectoryTree(root) != CGNSSStatusOk) return CGNSSStatusRefused;
  // The copy's own status: a failed or cut copy is no success. The copy is
  // charged to the volume's space; a full volume raises the copy's
  // memory-full alarm.
  const CGNSSStatus copied = configVolume->Copy(current, ConfigFolder(), root, volume->Index(), name.c_str(), true);
  if (copied == CGNSSStatusOk && ParFileSize(std::string(root) + "/" + name) != size) {
    runtime::RaiseAlarm(CGNSSAlarmMemoryFull, memory);
    platform::FileDelete(std::string(root) + "/" + name);
    return CGNSSStatusRefused;
  }
  return copied == CGNSSStatusOk ? CGNSSStatusOk : CGNSSStatusRefused;
}

CommandStatus ParLoadIn(CGNSSPortStream& port, uint32_t memory, const char* name, const CParFileContext& context) {
  CGNSSMassStorage* volumeRecord = nullptr;
  CGNSSMassStorage* configVolume = nullptr;
  std::string rootText;
  std::string medium;
  if (context.files == nullptr || !SelectVolumes(memory, &volumeRecord, &configVolume, &rootText, &medium)) {
    return CGNSSStatusRefused;
  }
  CGNSSMassStorage& volume = *volumeRecord;
  const char* root = rootText.c_str();
  const bool named = name != nullptr && name[0] != '\0';
  // The name is a plain file name of the volume, nothing else.
  if (named && !ParIsPlainFileName(name)) return CGNSSStatusRefused;
  // ".par" in either case, as the file listing shows the saved
  // configurations (a stick written elsewhere may hold "x.PAR"); without a
  // name the one that is counted is the one loaded.
  uint32_t count = 0;
  std::string file;
  if (volume.FindSavedConfigurations(&count, &file, root) != CGNSSStatusOk) return CGNSSStatusFailed;
  if (!named && count >= 2) return Refuse(port, kAlarmTooManyConfigs);
  if (count == 0) return Refuse(port, kAlarmFileNotFound);
  if (named) {
    if (PathExists(root, name) == 0) return Refuse(port, kAlarmFileNotFound);
    file = name;
  }
  const char* prefix = context.model == 1 ? "TQ_" : context.model == 2 ? "VD_" : "LV_";
  if (file.compare(0, 3, prefix) != 0) {
    // Mailbox 20 belongs to task 30, which this receiver does not run.
    if (context.model != 3 && GetTask(30) != nullptr) {
      SendMail(GetMailBox(20), 65, 0, 0, nullptr);
    }
    return Refuse(port, kAlarmIncompatibleConfig);
  }
  const std::string path = std::string(root) + "/" + file;
  if (!ParCheckConfigFile(path.c_str())) {
    TracePrintf("PAR,LOD %s is no configuration file\r\n", file.c_str());
    return Refuse(port, kAlarmIncompatibleConfig);
  }
  FileLock lock;
  LoadStep(0);
  // Slot 1 by a temporary name and a rename over it, the index, then the
  // other slot.
  const std::string folder = ConfigFolder();
  const std::string loaded = folder + "/" + kConfigLoadedFile;
  platform::FileDelete(loaded);
  if (volume.Copy(file.c_str(), root, folder.c_str(), kVolumeConfiguration, kConfigLoadedFile, false) !=
          CGNSSStatusOk ||
      !platform::PathReplace(loaded, folder + "/" + kConfigSlot1)) {
    TracePrintf("PAR,LOD copy of %s failed\r\n", file.c_str());
    platform::FileDelete(loaded);
    return CGNSSStatusRefused;
  }
  LoadStep(1);
  if (WriteConfigSaveIndex(3) != CGNSSStatusOk) {
    TracePrintf("Error to save configuration Index %d !!!!", 3);
    return CGNSSStatusRefused;
  }
  LoadStep(2);
  TracePrintf("Save configuration Index %d\r\n", 3);
  platform::FileDelete(std::string(ConfigFolder()) + "/" + kConfigSlot2);
  LoadStep(3);
  if (context.model == 3) {
    // The running configuration must not overwrite the loaded file before
    // the next start.
    context.files->HoldSavesForLoadedFile();
    ConfigLog("Configuration %s loaded for the next start", file.c_str());
    return CGNSSStatusOk;
  }
  // Restart without a save; the ACK leaves before the restart runs.
  lock.Keep();
  if (context.restart) context.restart();
  return CGNSSStatusOk;
}

namespace {

CParFileContext LiveContext() {
  CParFileContext context;
  context.files = gl_Receiver != nullptr ? &gl_Receiver->ConfigFiles() : nullptr;
  context.model = config::ReceiverModelCode();
  char serial[16];
  config::ReceiverSerialNumber(serial);
  context.serial = serial;
  context.now = CGNSSTime::Now();
  if (gl_TimeReference != nullptr) context.leapSeconds = gl_TimeReference->GetLeapSeconds();
  context.restart = [] { RebootReceiver(false); };
  context.freeSpace = FreeBytes;
  return context;
}

}  // namespace

CommandStatus ParSave(CGNSSPortStream& port, uint32_t memory) { return ParSaveIn(port, memory, LiveContext()); }

CommandStatus ParLoad(CGNSSPortStream& port, uint32_t memory, const char* name) {
  return ParLoadIn(port, memory, name, LiveContext());
}

// ---------------------------------------------------------------------------
// The handler

CommandStatus OnCommandPARWith(CGNSSPortStream& port, CommandRecord& record, const CParListFacts* fixed,
                               const CParFileContext* files) {
  if (record.mode == kCommandModeQuery) {
    if (record.fieldCount > 1) return CGNSSStatusRefused;
    CParListFacts facts;
    if (fixed != nullptr) {
      facts = *fixed;
    } else {
      ParGatherFacts(facts);
    }
    CParStreamSink sink(port);
    if (record.fieldCount == 0) return ParListAll(sink, facts);
    return ParListSection(sink, facts, record.fields[0]);
  }
  if (record.mode != kCommandModeSet || record.fieldCount == 0 || record.fields[0] == nullptr) {
    return CGNSSStatusRefused;
  }
  const CParFileContext context = files != nullptr ? *files : LiveContext();
  CGNSSValue values[3];
  if (std::strcmp(record.fields[0], "LOD") == 0 && (record.fieldCount == 2 || record.fieldCount == 3) &&
      ParseArgs(record, "LOD,%u08,%s08", values) == CGNSSStatusOk && values[1].status == CGNSSStatusOk) {
    const char* name = record.fieldCount == 3 && record.fields[2] != nullptr ? record.fields[2] : "";
    return ParLoadIn(port, values[1].AsUInt32(), name, context);
  }
  if (std::strcmp(record.fields[0], "SAV") == 0 && record.fieldCount == 2 &&
      ParseArgs(record, "SAV,%u08", values) == CGNSSStatusOk && values[1].status == CGNSSStatusOk) {
    return ParSaveIn(port, values[1].AsUInt32(), context);
  }
  return CGNSSStatusRefused;
}

CommandStatus OnCommandPAR(CGNSSPortStream& port, CommandRecord& record) {
  return OnCommandPARWith(port, record, nullptr, nullptr);
}
