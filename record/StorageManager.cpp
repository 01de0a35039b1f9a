/*
 * Keeps one SD card manager and one USB manager, each created on first use behind a shared mutex,
 * and carries out the recording task's reaction to a medium coming or going. Platform messages and
 * the USB notification reach a manager's callback only under g_managerLock, and the callback only
 * stores a state word and signals the owner task. The owner's OnChange compares the reported
 * medium state with the present state it last acted on, then calls OnInserted or OnRemoved.
 * OnRemoved feeds stop commands into the removed medium's recording port, or unmounts its volume
 * when nothing is open. OnInserted mounts; both repeat the step for the internal volume when the
 * recording memory setting says it was moved onto that medium.
 */
#include "record/StorageManager.h"

#include <memory>
#include <mutex>
#include <string>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "config/ConfigKeys.h"
#include "platform/Files.h"
#include "record/MassStorage.h"
#include "record/RecordSupport.h"
#include "runtime/Directory.h"
#include "runtime/Hooks.h"
#include "runtime/Task.h"

using record_support::kStopAtl;
using record_support::kStopRecording;

namespace {

// Recording memory (supportSelected recordTarget): 9 when volume 1 was moved
// onto another folder, possibly a removable medium.
constexpr uint8_t kMemoryMoved = 9;

// Stop command for the port's third file, fed by OnRemoved when IsThirdFileOpen reports it open.
constexpr const char* kStopNrc = "$PQRVS,NRC,OFF\r\n";

// The singletons. A callback runs under the lock, so a manager is never
// deleted under it; creation runs Init outside the lock, as Init may mount a
// volume, which asks for its manager again.
std::mutex g_managerLock;
// Null until the first GetManager and again after DeleteManager; read or replaced only under
// g_managerLock.
std::unique_ptr<CGNSSSDCardManager> g_sdCard;
std::unique_ptr<CGNSSUSBManager> g_usb;

// Only the caller that found the slot empty runs Init, after the guard is released, so a
// concurrent caller can receive the pointer before that Init has finished.
template <class Manager>
Manager* GetManager(std::unique_ptr<Manager>& slot) {
  Manager* manager = nullptr;
  bool created = false;
  {
    std::lock_guard<std::mutex> guard(g_managerLock);
    if (!slot) {
      slot = std::make_unique<Manager>();
      created = true;
    }
    manager = slot.get();
  }
  if (created) manager->Init();
  return manager;
}

// The manager is moved out under the lock but destroyed when `gone` leaves scope, after the
// guard's inner scope has ended, so its destructor runs unlocked while callbacks see either the
// whole manager or a null slot.
template <class Manager>
void DeleteManager(std::unique_ptr<Manager>& slot) {
  std::unique_ptr<Manager> gone;
  {
    std::lock_guard<std::mutex> guard(g_managerLock);
    gone = std::move(slot);
  }
}

// The notification the USB manager registers with the platform.
void UsbNotification() {
  // Holding the lock keeps DeleteUsbManager from destroying the manager mid-call; before creation
  // the notification is dropped.
  std::lock_guard<std::mutex> guard(g_managerLock);
  if (g_usb) g_usb->Callback();
}

// The folder that IsUsbStorageReady tests: the USB volume's mount root.
bool UsbVolumePath(std::string* devicePath) {
  // False, leaving devicePath untouched, when no USB volume is registered.
  const CGNSSMassStorage* volume = GetMassStorage(kVolumeUsb);
  if (volume == nullptr) return false;
  *devicePath = volume->GetMountRoot();
  return true;
}

bool VolumeOneMovedOnto(uint32_t type) {
  // Example: recordTarget 9 with the internal volume of SD card type makes an SD card removal or
  // insertion act on the internal volume too; with any other setting only the medium's own volume
  // is touched.
  if (cfg::Get(cfg::supportSelected::recordTarget) != kMemoryMoved) return false;
  const CGNSSMassStorage* internal = GetMassStorage(kVolumeInternal);
  return internal != nullptr && internal->GetVolumeType() == type;
}

// Feeds a stop command into a recording port, as if it had come in there;
// a storage port wants no answer.
void FeedStop(CGNSSStream& port, uint32_t alarm, const char* command) {
  // The medium's alarm is raised before each command, once for each open file.
  runtime::RaiseAlarm(alarm, 0);
  port.ProcessCommand(command, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Common part

void CGNSSStorageManager::MarkAbsent() {
  // Both become 0, so the next OnChange(true) does nothing unless a callback has stored a new
  // medium state.
  m_medium.store(kMediumAbsent, std::memory_order_release);
  m_present.store(0, std::memory_order_release);
}

void CGNSSStorageManager::SignalOwner(uint32_t bit) const {
  const uint32_t owner = OwnerTask();
  // With no owner the signal is dropped, but Report has already stored the state, so the owner's
  // next OnChange still sees it.
  if (owner == 0) return;
  SignalTask(owner, bit);
}

void CGNSSStorageManager::Report(const char* trace, std::atomic<uint32_t>& word, uint32_t state, uint32_t bit) const {
  TracePrintf("%s", trace);
  // Stored before signalling, so the woken owner reads the new state.
  word.store(state, std::memory_order_release);
  SignalOwner(bit);
}

void CGNSSStorageManager::OnRemoved(uint32_t type) {
  // The next medium is tidied when its volume mounts.
  if (CGNSSMassStorage* volume = GetMassStorage(type)) volume->ForgetMedium();
  // Any type other than the SD card gets the USB alarm.
  const uint32_t alarm = type == kVolumeSdCard ? CGNSSAlarmSdCardRemoved : CGNSSAlarmUsbRemoved;
  CGNSSStream* port = GetStreamByPort(RecordingPortOf(type));
  // Without a stream or transport nothing can be stopped, and the volume is unmounted at once.
  const std::shared_ptr<CGNSSStreamIO> io = port != nullptr ? port->Transport() : nullptr;
  bool stopping = false;
  if (io) {
    // The stop commands close the files; the volume is unmounted after them.
    if (io->IsMainFileOpen()) {
      FeedStop(*port, alarm, kStopRecording);
      stopping = true;
    }
    if (io->IsThirdFileOpen()) {
      FeedStop(*port, alarm, kStopNrc);
      stopping = true;
    }
    if (io->IsSecondFileOpen()) {
      FeedStop(*port, alarm, kStopAtl);
      stopping = true;
    }
  }
  // Unmounts here only when no stop command went out.
  if (!stopping) {
    if (CGNSSMassStorage* volume = GetMassStorage(type)) volume->Unmount();
  }
  if (VolumeOneMovedOnto(type)) {
    CGNSSStream* internalPort = GetStreamByPort(RecordingPortOf(kVolumeInternal));
    const std::shared_ptr<CGNSSStreamIO> internalIo = internalPort != nullptr ? internalPort->Transport() : nullptr;
    // Only the main file is checked on the internal port.
    if (internalIo && internalIo->IsMainFileOpen()) {
      FeedStop(*internalPort, alarm, kStopRecording);
    } else {
      // Not null here, since VolumeOneMovedOnto returned true only after finding this volume.
      GetMassStorage(kVolumeInternal)->Unmount();
    }
  }
}

void CGNSSStorageManager::OnInserted(uint32_t type) {
  if (CGNSSMassStorage* volume = GetMassStorage(type)) volume->Mount();
  if (VolumeOneMovedOnto(type)) GetMassStorage(kVolumeInternal)->Mount();
}

// ---------------------------------------------------------------------------
// SD card

CGNSSStatus CGNSSSDCardManager::Init() {
  // A second call returns Ok without reading the medium again.
  if (IsInitialised()) return CGNSSStatusOk;
  TracePrintf("Init SDCard\n");
  // Clears the owner, so SetOwnerTask must follow the Init that GetSdCardManager runs on creation.
  m_ownerTask.store(0, std::memory_order_release);
  const CGNSSMassStorage* volume = GetMassStorage(kVolumeSdCard);
  const bool present = volume != nullptr && MediumInserted(volume->GetMountRoot().c_str()) == 0;
  m_present.store(present ? 1 : 0, std::memory_order_release);
  TracePrintf("Check SDCard done\n");
  if (present) TracePrintf("SDcard detected\n");
  // "Not yet known" until the first platform callback; OnChange then keeps the Init result.
  m_medium.store(kMediumUnknown, std::memory_order_release);
  m_initialised.fetch_or(1, std::memory_order_acq_rel);
  return CGNSSStatusOk;
}

void CGNSSSDCardManager::Callback(uint32_t state) {
  Report("SDCard callback\n", m_medium, state, CGNSSEventSdCardChange);
}

// Example: Init found the card (present 1) and no callback came (medium 2); OnChange(true) goes on
// because 2 differs from 1, the CAS turns medium into 1, present stays 1 and the volume is
// mounted.
void CGNSSSDCardManager::OnChange(bool onlyIfChanged) {
  uint32_t medium = MediumState();
  const uint32_t present = m_present.load(std::memory_order_acquire);
  if (onlyIfChanged && medium == present) return;
  if (medium == kMediumUnknown) {
    // Not reported yet: the state found at Init stands (unless a report
    // has just come in).
    m_medium.compare_exchange_strong(medium, present, std::memory_order_acq_rel);
  } else {
    m_present.store(medium, std::memory_order_release);
  }
  // Reads present again, since the branch above may have changed it.
  if (m_present.load(std::memory_order_acquire) == kMediumPresent) {
    OnInserted(kVolumeSdCard);
  } else {
    OnRemoved(kVolumeSdCard);
  }
}

// ---------------------------------------------------------------------------
// USB stick

CGNSSStatus CGNSSUSBManager::Init() {
  if (IsInitialised()) return CGNSSStatusOk;
  // Registered before IsUsbStorageReady, which tests the folder this hook gives.
  SetUsbVolumePathHook(UsbVolumePath);
  int ready = 0;
  uintptr_t device = 0;
  // On any failure IsInitialised stays false; the hook and notification may already be registered.
  if (SetNotifyValue(reinterpret_cast<uintptr_t>(&UsbNotification)) != 0 || IsUsbStorageReady(&ready) != 0 ||
      GetNotifyValue(&device) != 0) {
    char text[64];
    GetErrorText(platform::LastError(), text, sizeof text);
    TracePrintf("%s\n", text);
    TracePrintf("Error initializing USB\n");
    return CGNSSStatusFailed;
  }
  // Medium and present start equal, so OnChange(true) acts only after a host callback stores a
  // different state.
  const uint32_t host = ready == 1 ? kMediumPresent : kMediumAbsent;
  m_medium.store(host, std::memory_order_release);
  m_present.store(host, std::memory_order_release);
  m_deviceState.store(static_cast<uint32_t>(device), std::memory_order_release);
  m_lastDeviceState.store(static_cast<uint32_t>(device), std::memory_order_release);
  // Set before Mount, since mounting may ask for this manager again.
  m_initialised.fetch_or(1, std::memory_order_acq_rel);
  if (host == kMediumPresent) {
    TracePrintf("USB connected detected\n");
    if (CGNSSMassStorage* volume = GetMassStorage(kVolumeUsb)) volume->Mount();
  }
  return CGNSSStatusOk;
}

void CGNSSUSBManager::HostCallback(uint32_t state) {
  Report("USB host callback\n", m_medium, state, CGNSSEventUsbChange);
}

void CGNSSUSBManager::DeviceCallback(uint32_t state) {
  Report("USB Device callback\n", m_deviceState, state, CGNSSEventUsbChange);
}

void CGNSSUSBManager::Callback() {
  TracePrintf("USB callback\n");
  SignalOwner(CGNSSEventUsbChange);
}

void CGNSSUSBManager::RefreshDeviceCopy() {
  const uint32_t device = DeviceState();
  if (device != LastDeviceState()) m_lastDeviceState.store(device, std::memory_order_release);
}

void CGNSSUSBManager::OnChange(bool onlyIfChanged) {
  // Any state other than present, unknown included, counts as absent.
  const uint32_t host = MediumState() == kMediumPresent ? kMediumPresent : kMediumAbsent;
  // Device callbacks signal the same event 28, so the device copy is refreshed even when the host
  // side did not change.
  if (onlyIfChanged && host == m_present.load(std::memory_order_acquire)) {
    RefreshDeviceCopy();
    return;
  }
  m_present.store(host, std::memory_order_release);
  if (host == kMediumPresent) {
    OnInserted(kVolumeUsb);
  } else {
    OnRemoved(kVolumeUsb);
  }
  RefreshDeviceCopy();
}

// ---------------------------------------------------------------------------
// Singletons and window messages

CGNSSSDCardManager* GetSdCardManager() { return GetManager(g_sdCard); }
CGNSSUSBManager* GetUsbManager() { return GetManager(g_usb); }
void DeleteSdCardManager() { DeleteManager(g_sdCard); }
void DeleteUsbManager() { DeleteManager(g_usb); }

// Runs under the lock so a callback never meets a manager being deleted; an "inserted" or "on"
// message passes 1, its pair 0.
bool DispatchStorageMessage(uint32_t message) {
  std::lock_guard<std::mutex> guard(g_managerLock);
  switch (message) {
    case CGNSSMsgSdCardInserted:
    case CGNSSMsgSdCardRemoved:
      if (g_sdCard) g_sdCard->Callback(message == CGNSSMsgSdCardInserted ? 1 : 0);
      return true;
    case CGNSSMsgUsbDeviceOn:
    case CGNSSMsgUsbDeviceOff:
      if (g_usb) g_usb->DeviceCallback(message == CGNSSMsgUsbDeviceOn ? 1 : 0);
      return true;
    case CGNSSMsgUsbHostInserted:
    case CGNSSMsgUsbHostRemoved:
      if (g_usb) g_usb->HostCallback(message == CGNSSMsgUsbHostInserted ? 1 : 0);
      return true;
    default: return false;
  }
}
