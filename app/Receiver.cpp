/*
 * Builds and runs the one receiver object and the helpers its start-up uses. Task "init"
 * constructs a CGNSSReceiverTQ5, fills its model, start count, version and file paths, then
 * publishes it in gl_Receiver; task "back" runs its Main and deletes it when the task object is
 * destroyed. Factory data is checked against a saved copy in the configuration folder, which is
 * created, restored or refreshed depending on the case. Identity texts shared between tasks sit
 * behind m_textLock. Hooks installed here let the configuration store and the board-start handler
 * reach the receiver through gl_Receiver, with fallbacks while it is null.
 */
#include "app/Receiver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "IO/command/CommandRecord.h"
#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "app/AlarmHistory.h"
#include "app/AlarmManager.h"
#include "gnss/BoardConfig.h"
#include "app/LogManager.h"
#include "app/PowerSettings.h"
#include "app/ReceiverDecodeServices.h"
#include "app/Service.h"
#include "app/Supervision.h"
#include "config/ConfigKeys.h"
#include "config/ParamTable.h"
#include "config/ReceiverHooks.h"
#include "config/XData.h"
#include "gnss/BoardControl.h"
#include "platform/Clock.h"
#include "platform/Devices.h"
#include "platform/Registry.h"
#include "record/MassStorage.h"
#include "record/NrcRecording.h"
#include "runtime/File.h"
#include "runtime/GnssTime.h"
#include "runtime/Hooks.h"
#include "runtime/MailBox.h"
#include "runtime/Semaphore.h"
#include "runtime/Trace.h"

// Set by cTask_init::Run only after the object is fully initialised, and cleared in cTask_back's
// destructor; every hook below tests it for null first.
CGNSSReceiverTQ5* gl_Receiver = nullptr;

namespace {

// Board codes of a valid factory data block.
constexpr const char* kValidBoardCodes[] = {"0200", "0206", "0205", "0207", "0208", "0211", "0212", "0215"};

// A null text is written as an empty string; snprintf truncates to size-1 characters and
// terminates the result.
void CopyText(char* out, size_t size, const char* text) {
  std::snprintf(out, size, "%s", text != nullptr ? text : "");
}

// Two decimal digits of the block at `at`, or -1.
int TwoDigits(const uint8_t* block, size_t at) {
  // Reads bytes at and at+1, so the block must hold at least at+2 bytes. For example, "24" gives
  // 2*10+4 = 24.
  if (block[at] < '0' || block[at] > '9' || block[at + 1] < '0' || block[at + 1] > '9') return -1;
  return (block[at] - '0') * 10 + (block[at + 1] - '0');
}

// The first 4 bytes must equal one listed code, bytes 4-5 must be a year of 10..30 and bytes 6-7 a
// week of 1..53. For example, "0206" then "1205" gives year 12 and week 5, which is valid; week
// "00" fails.
bool IsFactoryBlockValid(const uint8_t* block) {
  const bool knownCode = std::any_of(std::begin(kValidBoardCodes), std::end(kValidBoardCodes),
                                     [&](const char* code) { return std::memcmp(block, code, 4) == 0; });
  const int year = TwoDigits(block, 4);
  const int week = TwoDigits(block, 6);
  return knownCode && year >= 10 && year <= 30 && week >= 1 && week <= 53;
}

std::string SavedCopyPath() { return std::string(ConfigFolder()) + "/" + kXDataCopyFile; }

// Creates the saved copy from the device's block: 0, or 33.
CGNSSStatus SaveXDataCopy() {
  uint8_t block[kXDataSize];
  if (ReadXDataBlock(block) == 0) return CGNSSStatusFailed;
  CGNSSFile file;
  if (file.Open(SavedCopyPath().c_str(), "wb") != CGNSSStatusOk) return CGNSSStatusFailed;
  const bool written = file.Write(block, kXDataSize) == static_cast<int32_t>(kXDataSize);
  return file.Close() == CGNSSStatusOk && written ? CGNSSStatusOk : CGNSSStatusFailed;
}

// One factory slot per task id, null until registered; the mutex lets registration and lookup run
// on different tasks.
struct WorkerFactories {
  std::mutex lock;
  WorkerTaskFactory factories[cTask::kTableSize] = {};
} g_workerFactories;

}  // namespace

// ---- helpers ------------------------------------------------------------------

uint32_t BaudFromCode(uint32_t code) {
  // Indexed by code: code 9 gives 115200 and code 13 gives 1428571. Any code of 16 or more also
  // falls back to 115200.
  static constexpr uint32_t kRates[] = {300,    600,    1200,   2400,   4800,    9600,    19200,  38400,
                                        57600,  115200, 230400, 460800, 921600, 1428571, 2500000, 5000000};
  return code < std::size(kRates) ? kRates[code] : 115200;
}

std::string VolumeOfPath(const char* path) {
  if (path == nullptr) return {};
  // The first volume found anywhere in the path wins, tested in this order.
  for (const char* volume : {"/Storage Disk", "/Storage Card", "/USB Storage"}) {
    if (std::strstr(path, volume) != nullptr) return volume;
  }
  return {};
}

uint8_t GetVolumeLetter(const char* path) { return StorageVolumeLetter(path); }

void RecordBoardVersion(const char* text) {
  platform::RegistryKey key;
  // A non-zero result from Create means the key could not be opened, and then nothing is written.
  if (key.Create(platform::RegistryRoot::kLocalMachine, "Software\\TQ5") != 0) return;
  key.SetString("GNSSVersion", text != nullptr ? text : "");
  key.Close();
}

// When a saved copy exists and the device block is invalid, a whole copy is written back to the
// device and a short copy fails. When the block is valid and its first 4 bytes match the copy,
// nothing is done. Otherwise the 128 bytes from offset 16 are zeroed, the block is written to the
// device and the copy is recreated. With no saved copy, a valid block only creates the copy and an
// invalid one fails.
CGNSSStatus CheckFactoryData() {
  uint8_t block[kXDataSize];
  if (ReadXDataBlock(block) == 0) return CGNSSStatusFailed;
  const bool valid = IsFactoryBlockValid(block);
  CGNSSFile saved;
  if (saved.Open(SavedCopyPath().c_str(), "rb") == CGNSSStatusOk) {
    uint8_t copy[kXDataSize];
    const bool whole = saved.Read(copy, kXDataSize) == static_cast<int32_t>(kXDataSize);
    saved.Close();
    if (!valid) {
      if (!whole) return CGNSSStatusFailed;
      ConsolePrintf("Invalid XDATA\r\n");
      return WriteXDataBlock(copy) != 0 ? CGNSSStatusOk : CGNSSStatusFailed;
    }
    if (whole && std::memcmp(copy, block, 4) == 0) {
      ConsolePrintf("XDATA Ok\r\n");
      return CGNSSStatusOk;
    }
    ConsolePrintf("Serial Number changed\r\n");
    std::memset(block + 16, 0, 128);
    if (WriteXDataBlock(block) == 0) return CGNSSStatusFailed;
    return SaveXDataCopy();
  }
  return valid ? SaveXDataCopy() : CGNSSStatusFailed;
}

std::string ReadSerialNumber() {
  // One byte more than the device may fill, zeroed, so a full-length answer stays terminated.
  char text[platform::kSerialNumberSize + 1] = {};
  uint32_t returned = 0;
  if (!platform::KernelIoControl(platform::kIoctlGetSerialNumber, nullptr, 0, text, platform::kSerialNumberSize,
                                 &returned)) {
    ConsolePrintf("IOCTL_OEM_GET_SN is FAIL ????? \r\n");
    std::snprintf(text, sizeof text, "%s", kDefaultReceiverSerial);
  } else if (CheckParamNotBlank(text, platform::kSerialNumberSize) != CGNSSStatusOk ||
             CheckParamIsString(text, platform::kSerialNumberSize) != CGNSSStatusOk) {
    std::snprintf(text, sizeof text, "%s", kDefaultReceiverSerial);
  } else {
    ConsolePrintf("IOCTL_OEM_GET_SN(0x%08x) is Success .. SN=%02x %02x %02x\r\n", platform::kIoctlGetSerialNumber,
                static_cast<uint8_t>(text[0]), static_cast<uint8_t>(text[1]), static_cast<uint8_t>(text[2]));
  }
  // Cuts every result, the default included, to at most 15 characters.
  text[15] = '\0';
  ConsolePrintf("DBG: serial number is %s\n", text);
  return text;
}

// Ids outside the table are ignored; a null factory clears the slot, so GetWorkerTaskFactory then
// returns null as it does for an unset or out-of-range id.
void SetWorkerTaskFactory(uint32_t taskId, WorkerTaskFactory factory) {
  if (taskId >= cTask::kTableSize) return;
  std::lock_guard<std::mutex> guard(g_workerFactories.lock);
  g_workerFactories.factories[taskId] = factory;
}

WorkerTaskFactory GetWorkerTaskFactory(uint32_t taskId) {
  if (taskId >= cTask::kTableSize) return nullptr;
  std::lock_guard<std::mutex> guard(g_workerFactories.lock);
  return g_workerFactories.factories[taskId];
}

// ---- the receiver object -----------------------------------------------------

CGNSSReceiver::CGNSSReceiver(uint32_t /*queueCount*/) {
  ConsolePrintf("CGNSSReceiver\n");
  // m_boardCode is zero-initialised with 5 bytes, so copying 4 characters leaves it terminated.
  CopyText(m_serialNumber, sizeof m_serialNumber, kDefaultReceiverSerial);
  std::memcpy(m_boardCode, m_serialNumber, 4);
  ConsolePrintf("end CGNSSReceiver\n");
}

CGNSSReceiver::~CGNSSReceiver() = default;

void CGNSSReceiver::ResetState() {
  m_identificationCount.store(0);
  m_lastBoardState.store(255);
}

void CGNSSReceiver::SetSerialNumber(const char* text) {
  CopyText(m_serialNumber, sizeof m_serialNumber, text);
  // Cleared first so that a serial shorter than 4 characters leaves no old characters behind; for
  // example, "AB" gives board code "AB".
  std::memset(m_boardCode, 0, sizeof m_boardCode);
  std::memcpy(m_boardCode, m_serialNumber, std::min<size_t>(4, std::strlen(m_serialNumber)));
}

void CGNSSReceiver::SetProductCode(const char* text) { CopyText(m_productCode, sizeof m_productCode, text); }

void CGNSSReceiver::SetDeviceName(const char* name) { CopyText(m_deviceName, sizeof m_deviceName, name); }

std::string CGNSSReceiver::BoardSerial(int board) const {
  std::lock_guard<std::mutex> guard(m_textLock);
  // Any non-zero board selects slot 1, so board 2 reads the same texts as board 1.
  return m_boardSerial[board != 0 ? 1 : 0];
}

std::string CGNSSReceiver::BoardOptions(int board) const {
  std::lock_guard<std::mutex> guard(m_textLock);
  return m_boardOptions[board != 0 ? 1 : 0];
}

void CGNSSReceiver::SetBoardTexts(int board, const char* serial, const char* options) {
  std::lock_guard<std::mutex> guard(m_textLock);
  // Null serial or options are stored as empty strings.
  m_boardSerial[board != 0 ? 1 : 0] = serial != nullptr ? serial : "";
  m_boardOptions[board != 0 ? 1 : 0] = options != nullptr ? options : "";
}

namespace {

void TraceToStandardError(const char* text) { std::fputs(text, stderr); }

}  // namespace

void ServeTraceMail(const CGNSSMail& mail) {
  // On and Off install or remove the stderr trace hook. Codes 4..8 are only logged as ignored, and
  // any other code is dropped without a trace.
  switch (mail.code) {
    case CGNSSMailTraceOn: SetTraceHook(TraceToStandardError); return;
    case CGNSSMailTraceOff: SetTraceHook(nullptr); return;
    case CGNSSMailTraceSave:
    case CGNSSMailTraceView:
    case CGNSSMailTraceSet:
    case CGNSSMailTraceTerminal:
    case CGNSSMailTracePort: {
      char line[96];
      std::snprintf(line, sizeof line, "Trace request %u ignored", static_cast<unsigned>(mail.code));
      runtime::LogLine(line);
      return;
    }
    default: return;
  }
}

std::string CGNSSReceiver::BluetoothAddress() const {
  std::lock_guard<std::mutex> guard(m_textLock);
  return m_bluetoothAddress;
}

std::string CGNSSReceiver::BluetoothName() const {
  std::lock_guard<std::mutex> guard(m_textLock);
  return m_bluetoothName;
}

void CGNSSReceiver::SetBluetoothAddress(const char* text) {
  std::lock_guard<std::mutex> guard(m_textLock);
  m_bluetoothAddress = text;
}

void CGNSSReceiver::SetBluetoothName(const char* text) {
  std::lock_guard<std::mutex> guard(m_textLock);
  m_bluetoothName = text;
}

bool CGNSSReceiver::IsBoardTypeIn(uint8_t mask) const {
  // Type 0 never matches, and every set bit of the type must lie inside the mask. For example,
  // with mask 0xF0, type 0x30 gives true and 0x31 gives false.
  const uint8_t type = BoardType();
  return type != 0 && (type & ~mask) == 0;
}

CGNSSStatus CGNSSReceiver::SaveConfigurationNow() {
  // Counted before the save begins, so a waiter that reads SaveCount sees the save as started
  // while it is still running.
  m_saveCount.fetch_add(1, std::memory_order_acq_rel);
  const CGNSSStatus status = SaveConfiguration(m_configFiles);
  if (status != CGNSSStatusOk) {
    m_saveFailed.store(true, std::memory_order_release);
    RaiseAlarm(kAlarmFileWriteError, 0);
  } else if (m_saveFailed.exchange(false, std::memory_order_acq_rel)) {
    // Cleared only after a save of ours failed: an alarm 6 of another writer stays.
    ClearAlarm(kAlarmFileWriteError);
  }
  return status;
}

void CGNSSReceiver::StartWtiRequest() {
  // The cast to int64_t drops the fraction: 1234.7 s is stored as 1234.0.
  m_wtiStart.store(static_cast<double>(static_cast<int64_t>(CGNSSTime::Now().ToSeconds())));
  m_wtiActive.store(true, std::memory_order_release);
  // The board's configuration run asks for the baseline status while it lasts.
  BoardConfig().SetWtiRequest(true);
  cfg::MarkChanged(cfg::outputNMEAMsg::kGroup);
}

void CGNSSReceiver::EndWtiRequest() {
  // Cleared before the board configuration is told, mirroring the start order; both ends mark the
  // NMEA output group changed.
  m_wtiActive.store(false, std::memory_order_release);
  BoardConfig().SetWtiRequest(false);
  cfg::MarkChanged(cfg::outputNMEAMsg::kGroup);
}

CGNSSReceiverTQ5::CGNSSReceiverTQ5() { Init(); }

CGNSSReceiverTQ5::~CGNSSReceiverTQ5() {
  // Unregisters the cache only if it is still this object's, then stops the timers before the
  // power objects created by Init are deleted.
  if (FactoryCache() == &m_factoryCache) SetFactoryCache(nullptr);
  m_saveTimer.Stop();
  for (cTimer& timer : m_radioTimers) timer.Stop();
  DeletePowerObjects();
}

void CGNSSReceiverTQ5::Init() {
  // Called from the constructor; CreatePowerObjects here is paired with DeletePowerObjects in the
  // destructor.
  ResetState();
  CreatePowerObjects();
  SetFactoryCache(&m_factoryCache);
  m_configFiles.SetNewConfiguration(false);
  m_motionCounter.store(1);
  SetTraceHook(nullptr);  // trace text is discarded
  m_versionRecorded.store(0);
}

void InitReceiverObject(CGNSSReceiverTQ5& receiver) {
  receiver.SetModel(platform::DeviceModelCode());
  receiver.CountStart();
  CopyText(receiver.m_versionText, sizeof receiver.m_versionText, kFirmwareVersion);
  static constexpr const char* kFiles[] = {"ANOMALY.ULB", "KVL_FREQ.CHN", "ANTENNAS.RAW", "RECEIVERS.RAW"};
  for (size_t i = 0; i < std::size(kFiles); ++i) {
    // Fills m_filePaths[0..3] in kFiles order, which is the index FilePath(i) answers for.
    std::snprintf(receiver.m_filePaths[i], sizeof receiver.m_filePaths[i], "%s/%s", ConfigFolder(), kFiles[i]);
  }
}

// ---- hooks of the configuration store and the interpreter ---------------------

namespace {

// The console's line for each start sentence taken: said before any run
// that configures the board after it can end ("GNSS Configured").
constexpr const char* kBoardStartedLine = "GNSS Started\n";

void OnBoardStarted() {
  CGNSSReceiverTQ5* receiver = gl_Receiver;
  // An ordered restart: the reset marked the board for a full run, and no run
  // starts before the mark is cleared.
  bool said = false;
  // For an ordered reset the line is printed and, if this call is the one that clears the flag, it
  // returns without touching the identification. If another task cleared the flag after the load,
  // the code falls through with said=true so the line is not printed twice.
  if (receiver != nullptr && receiver->m_resetAnnounced.load()) {
    ConsolePrintf("%s", kBoardStartedLine);
    said = true;
    if (receiver->m_resetAnnounced.exchange(false)) return;
  }
  // A board that restarted on its own is checked again from scratch, its
  // antenna and receiver lists too.
  ClearBoardTableChecks();
  if (receiver == nullptr) return;
  // Both flags are dropped before the stream and cycling task restart identification, so isStarted
  // answers false from here on.
  receiver->m_boardIdentified.store(false);
  receiver->m_boardConfigured.store(false);
  // Unidentified before the restart is counted: the supervision reads the
  // count before the identification, so it makes no run for the reset board
  // until the board answered who it is (its run would lack the identity).
  if (auto* board = dynamic_cast<CGNSSPortStream*>(GetStreamByPort(kBoardPort)); board != nullptr) {
    board->SetPeerKind(kPeerNone);
    board->ResetIdentification();
  }
  if (cTask_cycling* cycling = GetCyclingTask(); cycling != nullptr) cycling->RestartIdentification();
  BoardConfig().OnBoardRestart();
  // After the restart is noted: a run under way now ends unconfigured.
  if (!said) ConsolePrintf("%s", kBoardStartedLine);
  // 255 is also the value ResetState stores.
  receiver->m_lastBoardState.store(255);
}

}  // namespace

void InstallReceiverHooks() {
  config::ReceiverHooks hooks;
  // With no receiver, isStarted is false, the model comes from the device, the serial is the
  // default, the board-type test uses config::kDefaultBoardType, and the product code is empty.
  hooks.isStarted = [] { return gl_Receiver != nullptr && gl_Receiver->m_boardIdentified.load(); };
  hooks.modelCode = [] { return gl_Receiver != nullptr ? gl_Receiver->Model() : platform::DeviceModelCode(); };
  hooks.serialNumber = [](char* out, size_t size) {
    std::snprintf(out, size, "%s", gl_Receiver != nullptr ? gl_Receiver->SerialNumber() : kDefaultReceiverSerial);
  };
  hooks.isBoardTypeIn = [](uint8_t mask) {
    return gl_Receiver != nullptr ? gl_Receiver->IsBoardTypeIn(mask)
                                  : (config::kDefaultBoardType & ~mask) == 0;
  };
  hooks.productCode = [](char* out, size_t size) {
    std::snprintf(out, size, "%s", gl_Receiver != nullptr ? gl_Receiver->ProductCode() : "");
  };
  config::SetReceiverHooks(hooks);
  SetBoardStartHandler(&OnBoardStarted);
  // The identified board's supervision runs at least the table checks; the
  // receiver's start-up replaces this with the full board configuration
  // (InstallBoardDataHooks), whose last step they are.
  SupervisionHooks supervision;
  // The board argument is ignored; only the table checks run.
  supervision.configureGnss = [](uint32_t) { CheckBoardTables(); };
  SetSupervisionHooks(supervision);
}

// ---- tasks "init" and "back" ------------------------------------------------------

cTask_init::cTask_init() : cTask(1000, "init", 225.0, 0, 0x300000) {}

uint32_t cTask_init::Run() {
  // Initialised before it is published, so the hooks never see a half-built receiver.
  auto* receiver = new CGNSSReceiverTQ5();
  InitReceiverObject(*receiver);
  gl_Receiver = receiver;
  return 0;
}

cTask_back::cTask_back() : cTask(kTaskBackId, "back", 225.0, 0, 0x50000) {}

cTask_back::~cTask_back() {
  delete gl_Receiver;
  gl_Receiver = nullptr;
}

uint32_t cTask_back::Run() {
  if (gl_Receiver != nullptr) {
    // Blocks until the background loop takes mail 255; the receiver is deleted later by this
    // task's destructor.
    gl_Receiver->Main();
  } else {
    NoteStartupOver();  // no receiver: nothing to wait for before a quit
  }
  return 0;
}
