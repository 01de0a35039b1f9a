// The modem status lines of a serial device: the lines file that stands for a
// pseudo-terminal's missing DSR and carrier lines, watched with inotify.
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <asm/termbits.h>

#include <cstring>
#include <mutex>
#include <string>

#include "platform/DeviceFile.h"
#include "platform/Serial.h"

namespace platform {

namespace {

std::string LinesPath(const std::string& hostPath) { return hostPath + ".lines"; }

// "DCD=0|1 DSR=0|1" to the status bits; a missing field counts as 0.
uint32_t ParseLines(const std::string& text) {
  uint32_t status = 0;
  if (text.find("DCD=1") != std::string::npos) status |= kSerialModemRlsdOn;
  if (text.find("DSR=1") != std::string::npos) status |= kSerialModemDsrOn;
  return status;
}

}  // namespace

void SerialPort::WatchLinesFile() {
  const std::string lines = LinesPath(m_hostPath);
  if (access(lines.c_str(), F_OK) != 0) return;
  const int notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notify < 0) return;
  // The file is replaced whole (renamed over), so the watch is on its folder.
  const size_t slash = lines.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : lines.substr(0, slash + 1);
  if (inotify_add_watch(notify, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE) < 0) {
    ::close(notify);
    return;
  }
  m_linesNotify = notify;
  m_lineStatus = ReadLinesFile();
}

// The file is a device file (DeviceFile.h): one refused keeps the lines as
// they were last seen. With m_lock held (but in the constructor).
uint32_t SerialPort::ReadLinesFile() const {
  const DeviceFileRead file = ReadDeviceHostFile(LinesPath(m_hostPath));
  if (file.outcome == DeviceFileRead::Outcome::kRefused) return m_lineStatus;
  return ParseLines(file.text.substr(0, file.text.find('\n')));
}

uint32_t SerialPort::TakeLineChanges() {
  alignas(inotify_event) char events[4096];
  while (read(m_linesNotify, events, sizeof events) > 0) {
  }
  const uint32_t now = ReadLinesFile();
  const uint32_t changed = now ^ m_lineStatus;
  m_lineStatus = now;
  uint32_t out = 0;
  if ((changed & kSerialModemDsrOn) != 0) out |= kSerialEventDsr;
  if ((changed & kSerialModemRlsdOn) != 0) out |= kSerialEventRlsd;
  return out;
}

bool SerialPort::GetModemStatus(uint32_t* status) {
  if (m_linesNotify >= 0) {
    std::lock_guard<std::mutex> guard(m_lock);
    *status = ReadLinesFile();
    return true;
  }
  int bits = 0;
  *status = 0;
  if (ioctl(m_fd, TIOCMGET, &bits) != 0) return true;  // no lines
  if ((bits & TIOCM_DSR) != 0) *status |= kSerialModemDsrOn;
  if ((bits & TIOCM_CAR) != 0) *status |= kSerialModemRlsdOn;
  return true;
}

}  // namespace platform
