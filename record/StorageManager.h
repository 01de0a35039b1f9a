// Presence managers of the removable media: the SD card and the USB stick.
//
// The platform tells a manager that its medium came or went (on the device:
// window messages to the service's main window; here the volume watcher of
// record/VolumeWatcher.h posts the same messages). The manager's callback
// only stores the medium state and signals its owner task, the recording
// task: event 27 for the SD card, 28 for the USB stick. The owner then calls
// OnChange in its own thread, which stops the recordings on a removed medium
// (by feeding stop commands into the medium's recording port) or mounts the
// volumes of an inserted one. "Present" is the state the receiver has acted
// on and follows the medium state only through OnChange.
//
// Hook for the recording task: SetOwnerTask(its id) on both managers, then
// OnChange(true) on event 27 (SD) and 28 (USB).
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/Status.h"
#include "runtime/Trace.h"

// Window messages of the presence notifications, handled by the main window
// through DispatchStorageMessage.
inline constexpr uint32_t CGNSSMsgSdCardInserted = 0x0502;
inline constexpr uint32_t CGNSSMsgSdCardRemoved = 0x0503;
inline constexpr uint32_t CGNSSMsgUsbDeviceOn = 0x0504;
inline constexpr uint32_t CGNSSMsgUsbDeviceOff = 0x0505;
inline constexpr uint32_t CGNSSMsgUsbHostInserted = 0x0601;
inline constexpr uint32_t CGNSSMsgUsbHostRemoved = 0x0602;

// Event bits of the owner task.
inline constexpr uint32_t CGNSSEventSdCardChange = 27;
inline constexpr uint32_t CGNSSEventUsbChange = 28;

class CGNSSStorageManager : public CGNSSListener {
 public:
  static constexpr uint32_t kMediumAbsent = 0;
  static constexpr uint32_t kMediumPresent = 1;
  static constexpr uint32_t kMediumUnknown = 2;

  // The task signalled on a change (0: none).
  void SetOwnerTask(uint32_t taskId) { m_ownerTask.store(taskId, std::memory_order_release); }
  uint32_t OwnerTask() const { return m_ownerTask.load(std::memory_order_acquire); }

  // The state the receiver has acted on.
  bool IsPresent() const { return m_present.load(std::memory_order_acquire) == 1; }
  // The state as the platform last reported it (0, 1, 2 not yet known).
  uint32_t MediumState() const { return m_medium.load(std::memory_order_acquire); }
  bool IsInitialised() const { return (m_initialised.load(std::memory_order_acquire) & 1U) != 0; }
  // Gives the medium up after its folder never appeared: medium state and present := 0.
  void MarkAbsent();

 protected:
  CGNSSStorageManager() = default;
  // Signals the owner task's event bit, when an owner is set.
  void SignalOwner(uint32_t bit) const;
  // A platform callback: traces, stores the state word, signals the owner.
  void Report(const char* trace, std::atomic<uint32_t>& word, uint32_t state, uint32_t bit) const;
  // Stops what records on the removed medium of `volumeType` or unmounts its
  // volume, then does the same for volume 1 when it was moved onto it.
  static void OnRemoved(uint32_t volumeType);
  static void OnInserted(uint32_t volumeType);

  std::atomic<uint32_t> m_initialised{0};
  std::atomic<uint32_t> m_medium{kMediumUnknown};
  std::atomic<uint32_t> m_present{0};
  std::atomic<uint32_t> m_ownerTask{0};
};

class CGNSSSDCardManager final : public CGNSSStorageManager {
 public:
  // Runs once: present when volume 3 exists and its folder opens; medium
  // state "not yet known". 0.
  CGNSSStatus Init();
  // Platform callback (1 inserted, 0 removed): stores the state, signals event 27.
  void Callback(uint32_t state);
  // The change handler, in the owner task.
  void OnChange(bool onlyIfChanged);
};

class CGNSSUSBManager final : public CGNSSStorageManager {
 public:
  // Runs once: registers the platform notification, reads the stick's state
  // (volume 2's folder, tested up to 10 times 200 ms apart) and the device
  // side's, and mounts volume 2 when the stick is there. 0, or 33.
  CGNSSStatus Init();
  // Platform callbacks: the stick (host side) and the receiver plugged into
  // a computer (device side); both signal event 28. Callback only signals.
  void HostCallback(uint32_t state);
  void DeviceCallback(uint32_t state);
  void Callback();
  // The change handler, in the owner task.
  void OnChange(bool onlyIfChanged);

  uint32_t DeviceState() const { return m_deviceState.load(std::memory_order_acquire); }
  uint32_t LastDeviceState() const { return m_lastDeviceState.load(std::memory_order_acquire); }

 private:
  void RefreshDeviceCopy();

  std::atomic<uint32_t> m_deviceState{0};
  std::atomic<uint32_t> m_lastDeviceState{0};
};

// The singletons, created (and initialised) on first use.
CGNSSSDCardManager* GetSdCardManager();
CGNSSUSBManager* GetUsbManager();
// Deleted with their volume; a callback never meets a deleted manager.
void DeleteSdCardManager();
void DeleteUsbManager();

// The main window's part: hands one of the six presence messages to the
// existing manager's callback (a message for a manager not created yet is
// dropped). True when the message is one of them.
bool DispatchStorageMessage(uint32_t message);
