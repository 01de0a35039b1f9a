// The platform's notice of a removable medium coming and going.
//
// On the device the platform tells the service's main window when an SD card
// or USB stick is inserted or removed. Here a medium is its folder under the
// device root ("/Storage Card", "/USB Storage"): the watcher follows the root
// with inotify on one thread that sleeps until the file system reports a
// change, and reports each change of presence as the platform's window
// message (0x0502 / 0x0503 for the SD card, 0x0601 / 0x0602 for the USB
// stick), which the main window hands to DispatchStorageMessage
// (record/StorageManager.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Thread.h"

class CGNSSVolumeWatcher {
 public:
  // Receives one presence message; called on the watcher's thread.
  using Notify = std::function<void(uint32_t message)>;

  CGNSSVolumeWatcher() = default;
  ~CGNSSVolumeWatcher();
  CGNSSVolumeWatcher(const CGNSSVolumeWatcher&) = delete;
  CGNSSVolumeWatcher& operator=(const CGNSSVolumeWatcher&) = delete;

  // Starts watching the current device root; the media present now are
  // taken as known (no message). False, with nothing started, when the root
  // cannot be watched or the watcher runs already.
  bool Start(Notify notify);
  // Ends the thread; nothing is reported afterwards.
  void Stop();
  bool IsRunning() const { return m_thread != nullptr; }

 private:
  static constexpr int kMediaCount = 2;

  uint32_t Run();
  // Reports medium i when its presence differs from the last report.
  void Check(int i);

  int m_inotify = -1;
  int m_wake = -1;
  std::unique_ptr<platform::Thread> m_thread;
  Notify m_notify;
  bool m_present[kMediaCount] = {};
};
