// Serial devices over termios2 (free baud rates through BOTHER).
//
// <asm/termbits.h> and <termios.h> cannot be included together; this file uses
// the kernel's termios2 and its ioctls only.
#include "platform/Serial.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "platform/Clock.h"
#include "platform/Files.h"

namespace platform {
namespace {

// The test hook (SetSerialTestHook): a flag read on every call, the function
// under its lock.
std::atomic<bool> g_serialHooked{false};
std::mutex g_serialHookLock;
SerialTestHook g_serialHook;

void RunSerialTestHook(SerialHookPoint point) {
  if (!g_serialHooked.load(std::memory_order_acquire)) return;
  SerialTestHook hook;
  {
    std::lock_guard<std::mutex> guard(g_serialHookLock);
    hook = g_serialHook;
  }
  if (hook) hook(point);
}

constexpr uint32_t kMaxBaudRate = 5000000;

// The classic rates keep their codes, so that every reader of the line
// settings sees them; any other rate is a free rate (BOTHER).
struct RateCode {
  uint32_t rate;
  tcflag_t code;
};
constexpr RateCode kRateCodes[] = {
    {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},       {2400, B2400},
    {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
    {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

tcflag_t CodeOfRate(uint32_t rate) {
  for (const RateCode& r : kRateCodes) {
    if (r.rate == rate) return r.code;
  }
  return BOTHER;
}

// Devices open in this process: a serial device is never shared.
std::mutex g_serialOpenLock;
std::set<uint64_t>& OpenDevices() {
  static std::set<uint64_t> devices;
  return devices;
}

bool IsDeviceNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// "COM4" or "COM4:" gives "COM4"; anything that is not a plain name gives "".
std::string_view PlainDeviceName(std::string_view name) {
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  if (name.empty() || !std::all_of(name.begin(), name.end(), IsDeviceNameChar)) return {};
  return name;
}

uint32_t ErrorOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return kErrorFileNotFound;
    case EACCES:
    case EPERM: return kErrorAccessDenied;
    case EBUSY: return kErrorSharingViolation;
    default: return kErrorGenFailure;
  }
}

bool GetTermios(int fd, termios2* t) { return ioctl(fd, TCGETS2, t) == 0; }
bool SetTermios(int fd, const termios2& t) { return ioctl(fd, TCSETS2, &t) == 0; }

// A modem-line call that a pseudo-terminal (no lines) refuses counts as done.
bool ModemCall(int fd, unsigned long request, int bits) {
  if (ioctl(fd, request, &bits) == 0) return true;
  return errno == ENOTTY || errno == EINVAL;
}

void DrainWake(int wakeFd) {
  uint64_t value = 0;
  while (read(wakeFd, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
  }
}

// A device gone away is looked for again at every change in its folder, and
// at this pace for nodes that appear where no folder event tells of them
// (a pseudo-terminal's node reused under an unchanged link).
constexpr int kReopenRetryMs = 1000;

// No device: a key that no character device has.
constexpr uint64_t kNoDeviceKey = ~uint64_t{0};

// The state of a freshly opened line: raw, so that what arrives is what was
// sent, in both directions.
bool SetRawLine(int fd) {
  termios2 t{};
  if (!GetTermios(fd, &t)) return false;
  t.c_iflag = IGNBRK | IGNPAR;
  t.c_oflag = 0;
  t.c_lflag = 0;
  t.c_cflag |= CREAD | CLOCAL;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  return SetTermios(fd, t);
}

// The slave side of a Unix 98 pseudo-terminal (majors 136 to 143).
bool IsPseudoTerminalNode(const struct stat& node) {
  const unsigned int kind = major(node.st_rdev);
  return S_ISCHR(node.st_mode) && kind >= 136 && kind <= 143;
}

int64_t Nanoseconds(const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

// A link names a pseudo-terminal by its number, which the kernel gives to
// the next pseudo-terminal opened anywhere once every holder of the old one
// has closed it. A peer that ended without taking its link away (killed)
// leaves a link that, once the number is taken again, names somebody else's
// line: a node made after the link is not the device the link was made for,
// and is not opened (a peer that starts again links its new line anew).
// The slack covers file systems that keep a link's time coarsely.
constexpr int64_t kLinkTimeSlackNs = 2'000'000'000;

bool LinkOutlivedItsTerminal(const std::string& hostPath, const struct stat& node) {
  struct stat link {};
  if (!IsPseudoTerminalNode(node) || ::lstat(hostPath.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return false;
  return Nanoseconds(node.st_ctim) > Nanoseconds(link.st_mtim) + kLinkTimeSlackNs;
}

// Says once per link and node that a link's pseudo-terminal is not its own.
void ReportStaleLink(const std::string& hostPath, const struct stat& node) {
  static std::mutex reportedLock;
  static std::set<std::pair<std::string, uint64_t>> reported;
  {
    std::lock_guard<std::mutex> guard(reportedLock);
    if (!reported.emplace(hostPath, uint64_t{node.st_ino}).second) return;
  }
  std::array<char, 256> target{};
  const ssize_t n = ::readlink(hostPath.c_str(), target.data(), target.size() - 1);
  std::fprintf(stderr, "serial: %s names %s, a pseudo-terminal made after the link: not opened\n", hostPath.c_str(),
               n > 0 ? target.data() : "?");
}

// Opens the device at hostPath as a raw line and enters it in the devices
// open in this process in place of `replacing` (kNoDeviceKey: none). The
// descriptor, or -1 with LastError set.
int OpenRawDevice(const std::string& hostPath, uint64_t replacing, uint64_t* key) {
  // Looked at before the open too: somebody else's line is not even opened
  // (a peer that waits for its first opener would take it as its own).
  struct stat named {};
  if (::stat(hostPath.c_str(), &named) == 0 && LinkOutlivedItsTerminal(hostPath, named)) {
    ReportStaleLink(hostPath, named);
    SetLastError(kErrorFileNotFound);
    return -1;
  }
  const int fd = ::open(hostPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(ErrorOfErrno(errno));
    return -1;
  }
  struct stat info {};
  termios2 t{};
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || !GetTermios(fd, &t)) {
    ::close(fd);
    SetLastError(kErrorInvalidName);
    return -1;
  }
  // The node opened may have been made between the look and the open.
  if (LinkOutlivedItsTerminal(hostPath, info)) {
    ::close(fd);
    ReportStaleLink(hostPath, info);
    SetLastError(kErrorFileNotFound);
    return -1;
  }
  *key = info.st_rdev;
  {
    std::lock_guard<std::mutex> guard(g_serialOpenLock);
    if (*key != replacing && !OpenDevices().insert(*key).second) {
      ::close(fd);
      SetLastError(kErrorSharingViolation);
      return -1;
    }
    if (*key != replacing && replacing != kNoDeviceKey) OpenDevices().erase(replacing);
  }
  if (!SetRawLine(fd)) {
    ::close(fd);
    if (*key != replacing) {
      std::lock_guard<std::mutex> guard(g_serialOpenLock);
      OpenDevices().erase(*key);
      if (replacing != kNoDeviceKey) OpenDevices().insert(replacing);
    }
    SetLastError(kErrorGenFailure);
    return -1;
  }
  return fd;
}

bool IsPseudoTerminal(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && IsPseudoTerminalNode(info);
}

// The milliseconds a line of state `s` needs to carry `count` bytes (a start
// bit, the data bits, the parity bit and the stop bits each), rounded up.
uint64_t LineMs(const SerialState& s, size_t count) {
  const uint64_t bitsPerByte = 1u + s.dataBits + (s.parity != SerialParity::kNone ? 1u : 0u) +
                               (s.stopBits == SerialStopBits::kOne ? 1u : 2u);
  const uint64_t rate = s.baudRate != 0 ? s.baudRate : 9600;
  return (uint64_t{count} * bitsPerByte * 1000 + rate - 1) / rate;
}

// Gives the line state to the device (checked by SetState).
bool ApplyLineState(int fd, const SerialState& s) {
  termios2 t{};
  if (!GetTermios(fd, &t)) {
    SetLastError(kErrorGenFailure);
    return false;
  }
  constexpr tcflag_t kLineBits =
      CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
  t.c_cflag &= ~kLineBits;
  const tcflag_t code = CodeOfRate(s.baudRate);
  t.c_cflag |= code | (code << IBSHIFT) | CREAD | CLOCAL;
  t.c_ispeed = s.baudRate;
  t.c_ospeed = s.baudRate;
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= kSizes[s.dataBits - 5];
  switch (s.parity) {
    case SerialParity::kNone: break;
    case SerialParity::kOdd: t.c_cflag |= PARENB | PARODD; break;
    case SerialParity::kEven: t.c_cflag |= PARENB; break;
    case SerialParity::kMark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SerialParity::kSpace: t.c_cflag |= PARENB | CMSPAR; break;
  }
  // termios knows one or two stop bits; two stand for one and a half.
  if (s.stopBits != SerialStopBits::kOne) t.c_cflag |= CSTOPB;
  // Hardware handshake: CTS holds our output, RTS tells the peer to hold.
  if (s.ctsOutFlow || s.rtsControl == SerialLineControl::kHandshake) t.c_cflag |= CRTSCTS;
  t.c_iflag = IGNBRK | (s.parityCheck ? INPCK : IGNPAR);
  if (!SetTermios(fd, t)) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  if (s.dtrControl != SerialLineControl::kHandshake) {
    ModemCall(fd, s.dtrControl == SerialLineControl::kEnable ? TIOCMBIS : TIOCMBIC, TIOCM_DTR);
  }
  if (s.rtsControl == SerialLineControl::kEnable) ModemCall(fd, TIOCMBIS, TIOCM_RTS);
  if (s.rtsControl == SerialLineControl::kDisable) ModemCall(fd, TIOCMBIC, TIOCM_RTS);
  return true;
}

}  // namespace

std::unique_ptr<SerialPort> SerialPort::Open(std::string_view name) {
  const std::string_view plain = PlainDeviceName(name);
  if (plain.empty()) {
    SetLastError(kErrorInvalidName);
    return nullptr;
  }
  const std::optional<std::string> host = MapDevicePath("/dev/" + std::string(plain));
  if (!host) {
    SetLastError(kErrorPathNotFound);
    return nullptr;
  }
  uint64_t key = kNoDeviceKey;
  const int fd = OpenRawDevice(*host, kNoDeviceKey, &key);
  if (fd < 0) return nullptr;
  const int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd < 0) {
    ::close(fd);
    std::lock_guard<std::mutex> guard(g_serialOpenLock);
    OpenDevices().erase(key);
    SetLastError(kErrorGenFailure);
    return nullptr;
  }
  SetLastError(kErrorSuccess);
  return std::unique_ptr<SerialPort>(new SerialPort(fd, wakeFd, key, *host));
}

SerialPort::SerialPort(int fd, int wakeFd, uint64_t deviceKey, std::string hostPath)
    : m_fd(fd),
      m_wakeFd(wakeFd),
      m_giveWayFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      m_hostPath(std::move(hostPath)),
      m_pseudoTerminal(IsPseudoTerminal(fd)),
      m_deviceKey(deviceKey) {
  WatchLinesFile();
}

SerialPort::~SerialPort() {
  if (m_linesNotify >= 0) ::close(m_linesNotify);
  ::close(m_wakeFd);
  if (m_giveWayFd >= 0) ::close(m_giveWayFd);
  ::close(m_fd);
  uint64_t key = kNoDeviceKey;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    key = m_deviceKey;
  }
  std::lock_guard<std::mutex> guard(g_serialOpenLock);
  OpenDevices().erase(key);
}

bool SerialPort::GetProperties(SerialProperties* properties) const {
  int lines = 0;
  properties->maxBaudRate = kMaxBaudRate;
  properties->modemLines = ioctl(m_fd, TIOCMGET, &lines) == 0;
  return true;
}

bool SerialPort::GetState(SerialState* state) const {
  termios2 t{};
  if (!GetTermios(m_fd, &t)) return false;
  SerialState s;
  s.baudRate = t.c_ospeed;
  for (const RateCode& r : kRateCodes) {
    if (r.code == (t.c_cflag & CBAUD)) s.baudRate = r.rate;
  }
  switch (t.c_cflag & CSIZE) {
    case CS5: s.dataBits = 5; break;
    case CS6: s.dataBits = 6; break;
    case CS7: s.dataBits = 7; break;
    default: s.dataBits = 8; break;
  }
  if ((t.c_cflag & PARENB) == 0) {
    s.parity = SerialParity::kNone;
  } else if ((t.c_cflag & CMSPAR) != 0) {
    s.parity = (t.c_cflag & PARODD) != 0 ? SerialParity::kMark : SerialParity::kSpace;
  } else {
    s.parity = (t.c_cflag & PARODD) != 0 ? SerialParity::kOdd : SerialParity::kEven;
  }
  s.stopBits = (t.c_cflag & CSTOPB) != 0 ? SerialStopBits::kTwo : SerialStopBits::kOne;
  s.parityCheck = (t.c_iflag & INPCK) != 0;
  s.ctsOutFlow = (t.c_cflag & CRTSCTS) != 0;
  s.rtsControl = s.ctsOutFlow ? SerialLineControl::kHandshake : SerialLineControl::kEnable;
  *state = s;
  return true;
}

bool SerialPort::SetState(const SerialState& state) {
  if (state.baudRate == 0 || state.baudRate > kMaxBaudRate || state.dataBits < 5 || state.dataBits > 8) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  {
    // Kept first: a device that comes back gets the latest state, even one
    // that its hung-up predecessor refused.
    std::lock_guard<std::mutex> guard(m_lock);
    m_state = state;
  }
  return ApplyLineState(m_fd, state);
}

bool SerialPort::SetTimeouts(const SerialTimeouts& timeouts) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_timeouts = timeouts;
  return true;
}

bool SerialPort::GetTimeouts(SerialTimeouts* timeouts) const {
  std::lock_guard<std::mutex> guard(m_lock);
  *timeouts = m_timeouts;
  return true;
}

void SetSerialTestHook(SerialTestHook hook) {
  std::lock_guard<std::mutex> guard(g_serialHookLock);
  g_serialHooked.store(static_cast<bool>(hook), std::memory_order_release);
  g_serialHook = std::move(hook);
}

bool SerialPort::SetEventMask(uint32_t mask) {
  RunSerialTestHook(SerialHookPoint::kMaskSetting);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_eventMask = mask;
    ++m_maskGeneration;
    // Line changes count from the new mask on (a carrier that came up with
    // the call is no change for the reader that asks for them after it).
    if (m_linesNotify >= 0) TakeLineChanges();
  }
  const uint64_t one = 1;
  return write(m_wakeFd, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

uint32_t SerialPort::GetEventMask() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_eventMask;
}

bool SerialPort::WaitEvent(uint32_t* events) {
  const bool waited = WaitForEvent(events);
  if (*events != 0) RunSerialTestHook(SerialHookPoint::kEventTaken);
  return waited;
}

bool SerialPort::WaitForEvent(uint32_t* events) {
  *events = 0;
  uint32_t mask = 0;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    mask = m_eventMask;
    generation = m_maskGeneration;
  }
  RunSerialTestHook(SerialHookPoint::kWaitBegun);
  if (mask == 0) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  for (;;) {
    bool hungUp = false;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      hungUp = m_hungUp;
      if (hungUp && (mask & kSerialEventError) != 0 && !m_hangUpReported) {
        m_hangUpReported = true;
        *events = kSerialEventError;
        return true;
      }
    }
    // After a hang-up the device stays "ready" for ever: the wait is for its
    // return instead.
    if (hungUp) {
      if (!WaitForDevice(generation)) return true;  // mask changed: no event
      continue;
    }
    const short deviceEvents = (mask & kSerialEventRxChar) != 0 ? POLLIN : 0;
    const uint32_t lineMask = mask & (kSerialEventDsr | kSerialEventRlsd);
    const int linesFd = lineMask != 0 ? m_linesNotify : -1;
    pollfd fds[3] = {{m_wakeFd, POLLIN, 0}, {m_fd, deviceEvents, 0}, {linesFd, POLLIN, 0}};
    if (poll(fds, linesFd >= 0 ? 3 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      SetLastError(kErrorGenFailure);
      return false;
    }
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_maskGeneration != generation) return true;  // mask changed: no event
      // A wake left by a mask change before this wait is not for this wait.
      if ((fds[0].revents & POLLIN) != 0) DrainWake(m_wakeFd);
      if (linesFd >= 0 && (fds[2].revents & POLLIN) != 0) {
        const uint32_t changed = TakeLineChanges() & lineMask;
        if (changed != 0) {
          *events = changed;
          return true;
        }
      }
    }
    if (fds[1].revents == 0) continue;
    // Bytes to read, unless the line also hung up (then only bytes still
    // queued count).
    if (fds[1].revents == POLLIN) {
      *events = kSerialEventRxChar;
      return true;
    }
    int waiting = 0;
    if ((fds[1].revents & POLLIN) != 0 && ioctl(m_fd, FIONREAD, &waiting) == 0 && waiting > 0) {
      *events = kSerialEventRxChar;
      return true;
    }
    if ((fds[1].revents & (POLLHUP | POLLERR | POLLIN)) != 0) MarkHungUp();
  }
}

void SerialPort::MarkHungUp() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_hungUp = true;
}

bool SerialPort::WaitForDevice(uint64_t generation) {
  // The watches come before the first attempt, so that a device that returns
  // in between is not missed. The link's folder tells of a new link; the
  // folder the link pointed into tells of a node made again there.
  const int notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  constexpr uint32_t kChanges = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_CLOSE_WRITE;
  if (notify >= 0) {
    const size_t slash = m_hostPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : m_hostPath.substr(0, slash + 1);
    inotify_add_watch(notify, folder.c_str(), kChanges);
    char target[4096];
    const ssize_t n = readlink(m_hostPath.c_str(), target, sizeof target - 1);
    if (n > 0 && target[0] == '/') {
      const std::string linked(target, static_cast<size_t>(n));
      inotify_add_watch(notify, linked.substr(0, linked.rfind('/') + 1).c_str(), kChanges);
    }
  }
  // A device that hangs up again as soon as it is opened is not opened again
  // at once: the next attempt waits for a folder change or the retry time.
  const auto now = std::chrono::steady_clock::now();
  bool tryNow = now - m_reopenedAt >= std::chrono::milliseconds(kReopenRetryMs);
  bool back = false;
  for (;;) {
    if (tryNow && Reopen()) {
      m_reopenedAt = std::chrono::steady_clock::now();
      back = true;
      break;
    }
    tryNow = true;
    pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {notify, POLLIN, 0}};
    if (poll(fds, notify >= 0 ? 2 : 1, kReopenRetryMs) < 0 && errno != EINTR) break;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_maskGeneration != generation) break;
      DrainWake(m_wakeFd);
    }
    if (notify >= 0 && (fds[1].revents & POLLIN) != 0) {
      char events[4096];
      while (read(notify, events, sizeof events) > 0) {
      }
    }
  }
  if (notify >= 0) ::close(notify);
  return back;
}

bool SerialPort::Reopen() {
  uint64_t oldKey = kNoDeviceKey;
  std::optional<SerialState> state;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    oldKey = m_deviceKey;
    state = m_state;
  }
  uint64_t key = kNoDeviceKey;
  const int fd = OpenRawDevice(m_hostPath, oldKey, &key);
  if (fd < 0) return false;
  if (state) ApplyLineState(fd, *state);
  // The new device takes the old one's number in one step: a Read or Write
  // on another thread uses the one or the other, never a closed number.
  const bool moved = dup3(fd, m_fd, O_CLOEXEC) == m_fd;
  ::close(fd);
  if (!moved) {
    if (key != oldKey) {
      std::lock_guard<std::mutex> guard(g_serialOpenLock);
      OpenDevices().erase(key);
      OpenDevices().insert(oldKey);
    }
    return false;
  }
  std::lock_guard<std::mutex> guard(m_lock);
  m_deviceKey = key;
  m_hungUp = false;
  m_hangUpReported = false;
  return true;
}

bool SerialPort::ClearError(uint32_t* errors, uint32_t* inQueue) {
  int waiting = 0;
  if (ioctl(m_fd, FIONREAD, &waiting) != 0) return false;
  if (errors != nullptr) *errors = 0;
  if (inQueue != nullptr) *inQueue = static_cast<uint32_t>(std::max(waiting, 0));
  return true;
}

bool SerialPort::Read(void* buffer, size_t count, size_t* done) {
  *done = 0;
  if (count == 0) return true;
  RunSerialTestHook(SerialHookPoint::kReading);
  const ssize_t n = ::read(m_fd, buffer, count);
  if (n >= 0) {
    *done = static_cast<size_t>(n);
    return true;
  }
  if (errno == EAGAIN || errno == EINTR) return true;
  MarkHungUp();
  SetLastError(kErrorGenFailure);
  return false;
}

bool SerialWriteBoundByLine(bool pseudoTerminal, SerialUnreadWait unread, uint64_t writeTimeOutMs) {
  // A writer that waits for its reader is bounded by its write time-out;
  // without one it would wait for ever, on a line held by its flow control
  // as on a pseudo-terminal nobody reads.
  if (unread == SerialUnreadWait::kWaitForReader) return writeTimeOutMs == 0;
  return pseudoTerminal;
}

void SerialPort::GiveWayToStop() {
  m_givingWay.store(true, std::memory_order_release);
  constexpr uint64_t one = 1;
  if (m_giveWayFd >= 0) (void)::write(m_giveWayFd, &one, sizeof one);
}

bool SerialPort::Write(const void* data, size_t count, size_t* done, bool* waited, SerialUnreadWait unread,
                       bool givesWay) {
  *done = 0;
  if (waited != nullptr) *waited = false;
  SerialTimeouts timeouts;
  GetTimeouts(&timeouts);
  const uint64_t limitMs =
      uint64_t{timeouts.writeTotalMultiplier} * count + uint64_t{timeouts.writeTotalConstant};
  const bool boundByLine = SerialWriteBoundByLine(m_pseudoTerminal, unread, limitMs);
  bool unlimited = limitMs == 0;
  auto deadline = RealDeadline(static_cast<uint32_t>(std::min<uint64_t>(limitMs, 0xFFFFFFFEu)));
  const auto start = std::chrono::steady_clock::now();
  bool lineBound = false;
  bool lineDeadline = false;  // the wait ends with the line time of the bytes
  size_t doneWhenFull = 0;    // what the write had put in when it first found no room
  const auto* p = static_cast<const uint8_t*>(data);
  while (*done < count) {
    const ssize_t n = ::write(m_fd, p + *done, count - *done);
    if (n > 0) {
      *done += static_cast<size_t>(n);
      m_unread.store(false, std::memory_order_relaxed);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      SetLastError(kErrorGenFailure);
      return false;
    }
    if (waited != nullptr) *waited = true;
    // The service stops: no wait for room.
    if (givesWay && m_givingWay.load(std::memory_order_acquire)) return true;
    // Nobody has read it for a whole line time: no wait for room.
    if (m_pseudoTerminal && unread == SerialUnreadWait::kNoWait && m_unread.load(std::memory_order_relaxed)) {
      return true;
    }
    // A pseudo-terminal has no line that drains it: nobody reading it is a
    // line with nothing attached, which takes the bytes in the time its rate
    // needs. So a full pseudo-terminal holds its writer no longer than that
    // (real time: a line's rate is not the service's clock).
    if (boundByLine && !lineBound) {
      lineBound = true;
      doneWhenFull = *done;
      // A device whose state cannot be read is taken for the default line.
      SerialState state;
      if (GetState(&state) || !m_pseudoTerminal) {
        const auto lineEnd = start + std::chrono::milliseconds(std::max<uint64_t>(LineMs(state, count), 1));
        if (unlimited || lineEnd < deadline) {
          deadline = lineEnd;
          lineDeadline = true;
        }
        unlimited = false;
      }
    }
    int waitMs = -1;
    if (!unlimited) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        // Time-out: *done is short. A line time without one byte taken
        // means nobody reads the pseudo-terminal.
        if (lineDeadline && *done == doneWhenFull) m_unread.store(true, std::memory_order_relaxed);
        return true;
      }
      waitMs = static_cast<int>(std::min<int64_t>(left.count() + 1, 0x7FFFFFFF));
    }
    // GiveWayToStop wakes a write that gives way; the eventfd stays
    // readable, and such a write looks at the flag before it waits.
    pollfd fds[2] = {{m_fd, POLLOUT, 0}, {m_giveWayFd, POLLIN, 0}};
    const nfds_t watched = givesWay && m_giveWayFd >= 0 ? 2 : 1;
    if (poll(fds, watched, waitMs) < 0 && errno != EINTR) {
      SetLastError(kErrorGenFailure);
      return false;
    }
    const pollfd& fd = fds[0];
    if ((fd.revents & (POLLHUP | POLLERR)) != 0 && (fd.revents & POLLOUT) == 0) {
      SetLastError(kErrorGenFailure);
      return false;
    }
  }
  return true;
}

bool SerialPort::Purge(uint32_t actions) {
  bool ok = true;
  if ((actions & (kSerialPurgeRxAbort | kSerialPurgeRxClear)) != 0) ok = ioctl(m_fd, TCFLSH, TCIFLUSH) == 0 && ok;
  // A pseudo-terminal has no transmitter: what was written already sits in
  // the peer's input, where a real line would have sent it long ago.
  // Flushing it would lose a sentence written just before new line settings.
  if ((actions & (kSerialPurgeTxAbort | kSerialPurgeTxClear)) != 0 && !IsPseudoTerminal(m_fd)) {
    ok = ioctl(m_fd, TCFLSH, TCOFLUSH) == 0 && ok;
  }
  if (!ok) SetLastError(kErrorGenFailure);
  return ok;
}

bool SerialPort::Escape(SerialEscape function) {
  switch (function) {
    case SerialEscape::kSetDtr: return ModemCall(m_fd, TIOCMBIS, TIOCM_DTR);
    case SerialEscape::kClearDtr: return ModemCall(m_fd, TIOCMBIC, TIOCM_DTR);
    case SerialEscape::kSetRts: return ModemCall(m_fd, TIOCMBIS, TIOCM_RTS);
    case SerialEscape::kClearRts: return ModemCall(m_fd, TIOCMBIC, TIOCM_RTS);
    case SerialEscape::kSetBreak: return ioctl(m_fd, TIOCSBRK) == 0 || errno == ENOTTY || errno == EINVAL;
    case SerialEscape::kClearBreak: return ioctl(m_fd, TIOCCBRK) == 0 || errno == ENOTTY || errno == EINVAL;
  }
  return false;
}

}  // namespace platform
