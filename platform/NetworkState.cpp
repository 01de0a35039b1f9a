/*
 * Reads the Ethernet link file into 1 (connected) or 0 (disconnected) and watches its folder so
 * that each write of the file reaches the callback with the newly read state.
 */
#include "platform/NetworkState.h"

#include <atomic>
#include <string>
#include <utility>

#include "platform/DeviceFile.h"
#include "platform/HostFile.h"

namespace platform {
namespace {

// The state of the last file that could be read (or of none).
std::atomic<uint32_t> g_lastState{1};

}  // namespace

uint32_t ReadEthernetLinkState() {
  const DeviceFileRead file = ReadDeviceFile(std::string("device/") + kEthernetLinkFile);
  // A refused file keeps whatever was last stored, so a link or a FIFO never flips the state. A
  // missing or empty file, or any text not starting with '0', gives 1: " 0\n" gives 0, while ""
  // and "x" give 1.
  if (file.outcome == DeviceFileRead::Outcome::kRefused) return g_lastState.load(std::memory_order_relaxed);
  uint32_t state = 1;
  if (file.Read()) {
    const size_t first = file.text.find_first_not_of(" \t\r\n");
    state = first != std::string::npos && file.text[first] == '0' ? 0 : 1;
  }
  g_lastState.store(state, std::memory_order_relaxed);
  return state;
}

bool NetworkNotification::Start(Callback callback) {
  if (!callback) return false;
  return m_watch.Start(RootFolder("device"), kEthernetLinkFile,
                       [callback = std::move(callback)] { callback(ReadEthernetLinkState()); });
}

void NetworkNotification::Stop() { m_watch.Stop(); }

}  // namespace platform
