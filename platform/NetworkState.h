// The platform's network notification: the link state of the Ethernet
// interface the service listens on.
//
// Here the state is the file <root>/device/ethernet-link, which another
// program writes: "1" connected, "0" disconnected (missing, empty or
// anything else: connected). It is read as a device file (DeviceFile.h): a
// link, a FIFO or a file too long there is logged once and the state read
// last stays. The watcher follows the device folder with
// inotify on one thread, which sleeps until the folder reports a write, and
// calls the callback on that thread with the state the file gives at each
// write (or removal) of it: the callback tells a change itself.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/FileWatch.h"

namespace platform {

inline constexpr const char* kEthernetLinkFile = "ethernet-link";

// The state the file gives now: 1 connected, 0 disconnected.
uint32_t ReadEthernetLinkState();

class NetworkNotification {
 public:
  using Callback = std::function<void(uint32_t connected)>;

  NetworkNotification() = default;
  NetworkNotification(const NetworkNotification&) = delete;
  NetworkNotification& operator=(const NetworkNotification&) = delete;

  // Starts following the file (no call for its state now).
  // False, with nothing started, when the folder cannot be watched or it
  // runs already.
  bool Start(Callback callback);
  // Ends the thread; nothing is reported afterwards.
  void Stop();

 private:
  FileWatch m_watch;
};

}  // namespace platform
