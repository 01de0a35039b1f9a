// Serial devices of the device platform.
//
// A device named "X" (such as "COM4", "GPS5"; a trailing ':' as in "COM4:" is
// dropped) is <root>/dev/X: a link to a real tty or to a pseudo-terminal. The
// port is opened raw (no echo, no line editing, no character translation), as
// a device's serial line is; its line settings, time-outs, event mask, event
// waits, purges and modem-line escapes follow the device's serial API.
// Escapes and modem-line settings that a pseudo-terminal has no lines for are
// accepted and ignored.
//
// Event waits never poll: WaitEvent sleeps in poll() on the device and on an
// eventfd through which SetEventMask wakes it.
//
// Modem status lines (DSR, carrier): a pseudo-terminal has none, so a device
// X that has a lines file beside it (<root>/dev/X.lines, one line
// "DCD=0|1 DSR=0|1", replaced whole by whoever plays the modem) takes them
// from there. The file is watched with inotify from the open on, so a change
// reaches WaitEvent as a DSR or carrier event. A real tty's lines are read
// with TIOCMGET.
//
// A device that goes away (a USB adapter unplugged, the far end of a
// pseudo-terminal closed: a hang-up or a read error) is opened again by its
// name once it is back. The waiting WaitEvent watches the device's folder
// (inotify, with a slow retry for devices whose node appears unseen), opens
// the device, gives it the port's raw line and the last line state set, and
// goes on waiting on it. The descriptor number stays, so a Read or Write on
// another thread never meets a closed or reused descriptor: until the device
// is back they fail as on a hung-up line.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Communication events.
inline constexpr uint32_t kSerialEventRxChar = 0x0001;  // a character was received
inline constexpr uint32_t kSerialEventRxFlag = 0x0002;  // the event character was received
inline constexpr uint32_t kSerialEventDsr = 0x0010;   // the DSR line changed
inline constexpr uint32_t kSerialEventRlsd = 0x0020;  // the carrier (DCD) line changed
inline constexpr uint32_t kSerialEventBreak = 0x0040;
inline constexpr uint32_t kSerialEventError = 0x0080;   // line error (and hang-up)

// Modem status bits (GetModemStatus).
inline constexpr uint32_t kSerialModemDsrOn = 0x0020;
inline constexpr uint32_t kSerialModemRlsdOn = 0x0080;

// Purge actions.
inline constexpr uint32_t kSerialPurgeTxAbort = 0x0001;
inline constexpr uint32_t kSerialPurgeRxAbort = 0x0002;
inline constexpr uint32_t kSerialPurgeTxClear = 0x0004;
inline constexpr uint32_t kSerialPurgeRxClear = 0x0008;
inline constexpr uint32_t kSerialPurgeAll = 0x000F;

enum class SerialParity : uint8_t { kNone = 0, kOdd = 1, kEven = 2, kMark = 3, kSpace = 4 };
enum class SerialStopBits : uint8_t { kOne = 0, kOneAndHalf = 1, kTwo = 2 };
// DTR and RTS line control.
enum class SerialLineControl : uint8_t { kDisable = 0, kEnable = 1, kHandshake = 2 };
enum class SerialEscape : uint8_t { kSetDtr, kClearDtr, kSetRts, kClearRts, kSetBreak, kClearBreak };
// How a write waits for room on a pseudo-terminal that nobody reads (Write).
enum class SerialUnreadWait : uint8_t { kLineTime, kNoWait, kWaitForReader };
// Whether a write that finds no room waits at most the line time of its
// bytes (besides its write time-out, `writeTimeOutMs`, 0 for none): on a
// pseudo-terminal, a line with nothing attached, unless the write waits for
// its reader (kWaitForReader); and on any line, a write that waits for its
// reader without a write time-out, which would otherwise wait for ever.
bool SerialWriteBoundByLine(bool pseudoTerminal, SerialUnreadWait unread, uint64_t writeTimeOutMs);

// Points of a device's work where a test may step in (SetSerialTestHook), on
// the thread that does the work.
enum class SerialHookPoint : uint8_t {
  kReading,      // Read is about to read the device
  kWaitBegun,    // WaitEvent has taken the mask: a mask change from now on ends it
  kEventTaken,   // WaitEvent returns with an event
  kMaskSetting,  // SetEventMask is about to set the new mask
};
// Installs the function every device calls at those points (empty: none),
// so that a test can make the order of two threads' steps certain.
using SerialTestHook = std::function<void(SerialHookPoint)>;
void SetSerialTestHook(SerialTestHook hook);

// The line state (the device's DCB).
struct SerialState {
  uint32_t baudRate = 9600;  // any rate; rates outside the classic table are set as free rates
  uint8_t dataBits = 8;      // 5..8
  SerialParity parity = SerialParity::kNone;
  SerialStopBits stopBits = SerialStopBits::kOne;  // 1.5 is taken as 2 where the line has no 1.5
  bool binary = true;
  bool parityCheck = false;
  bool ctsOutFlow = false;  // hold output while CTS is low
  bool dsrOutFlow = false;
  SerialLineControl dtrControl = SerialLineControl::kEnable;
  SerialLineControl rtsControl = SerialLineControl::kEnable;
};

// Time-outs in milliseconds. Reads return at once with what has arrived; a
// write waits at most writeTotalMultiplier x bytes + writeTotalConstant (both
// 0: without limit).
struct SerialTimeouts {
  uint32_t readInterval = 0;
  uint32_t readTotalMultiplier = 0;
  uint32_t readTotalConstant = 0;
  uint32_t writeTotalMultiplier = 0;
  uint32_t writeTotalConstant = 0;
};

struct SerialProperties {
  uint32_t maxBaudRate = 0;
  bool modemLines = false;  // false for a pseudo-terminal
};

class SerialPort {
 public:
  // Opens <root>/dev/<name> for reading and writing, not shared. Null, with
  // LastError() set, when the name is not a plain device name (letters,
  // digits, '_' and '-', then an optional ':'), when the device is missing
  // (kErrorFileNotFound), is not a terminal (kErrorInvalidName) or is open
  // already in this process (kErrorSharingViolation).
  static std::unique_ptr<SerialPort> Open(std::string_view name);

  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  bool GetProperties(SerialProperties* properties) const;
  bool GetState(SerialState* state) const;
  bool SetState(const SerialState& state);
  bool SetTimeouts(const SerialTimeouts& timeouts);
  bool GetTimeouts(SerialTimeouts* timeouts) const;

  // Sets the events that WaitEvent waits for. A WaitEvent in progress returns
  // at once with no event (mask 0 is how a closing owner wakes its reader).
  bool SetEventMask(uint32_t mask);
  uint32_t GetEventMask() const;

  // Waits without limit for an event of the mask. True with *events holding
  // the events that occurred, or 0 when the mask was changed meanwhile. False
  // when the mask is 0. Data that waits unread counts as a received character,
  // so no arrival is ever missed. A hang-up of the far end is reported once
  // (kSerialEventError, when the mask holds it); then the wait goes on until
  // the device is back under its name and opened again, and waits for the
  // events of the new device. A mask change ends the wait at any time.
  bool WaitEvent(uint32_t* events);

  // Clears the error state: *errors gets the errors seen since the last call
  // (none are kept: 0), *inQueue the number of received bytes waiting.
  bool ClearError(uint32_t* errors, uint32_t* inQueue);

  // Copies at most count bytes that have arrived; *done is 0 when none wait.
  // A read error counts as a hang-up: the next WaitEvent opens the device
  // again once it is back.
  bool Read(void* buffer, size_t count, size_t* done);
  // Writes count bytes within the write time-out; *done is short on time-out.
  // On a pseudo-terminal the time-out is at most the time the line state's
  // rate needs for count bytes. *waited (when given) tells whether the
  // device had no room at once, so that the write waited for it.
  //
  // A pseudo-terminal whose reader took none of a write's bytes while the
  // write waited its whole line time has nobody reading it. With `unread`
  // kNoWait, a write to it waits for no room until the reader takes bytes
  // again: it writes what fits at once and is short by the rest, so that a
  // line with nothing attached spends no line time on bytes it drops.
  //
  // With `unread` kWaitForReader the pseudo-terminal stands for a line to a
  // device that always reads it at the line's rate (the GNSS board inside
  // the receiver): a reader that is slower for a while (a simulator starved
  // of the processor, or stopped) is waited for, within the write time-out
  // only, as a line with flow control would be. Without a write time-out it
  // waits the line time of its bytes, as a line with nothing attached.
  //
  // A write that `givesWay` waits for no room once GiveWayToStop was called
  // (also one that waits then): it is short by what did not fit at once.
  bool Write(const void* data, size_t count, size_t* done, bool* waited = nullptr,
             SerialUnreadWait unread = SerialUnreadWait::kLineTime, bool givesWay = false);
  // The service stops: the writes that give way wait for no room any more.
  void GiveWayToStop();

  // Waits at most timeoutMs service milliseconds for a received byte: true
  // as soon as one waits unread, false on time-out or a hung-up line. One
  // wait on the device (SerialWait.cpp), never a poll loop.
  bool WaitReadable(uint32_t timeoutMs);

  bool Purge(uint32_t actions);
  bool Escape(SerialEscape function);

  // The modem status lines (kSerialModemDsrOn, kSerialModemRlsdOn): from the
  // lines file when the device has one, else from the tty (none: 0).
  bool GetModemStatus(uint32_t* status);

 private:
  SerialPort(int fd, int wakeFd, uint64_t deviceKey, std::string hostPath);
  bool WaitForEvent(uint32_t* events);  // WaitEvent's wait
  void MarkHungUp();
  // Waits, on the device's folder and the wake eventfd, until the device
  // opens again (true) or the mask changes from `generation` (false).
  bool WaitForDevice(uint64_t generation);
  // Opens the device again under its descriptor number: true when it is back.
  bool Reopen();
  // The lines file's watch (SerialLines.cpp): set up at the open when the
  // file exists; ReadLinesFile answers the status bits it holds.
  void WatchLinesFile();
  uint32_t ReadLinesFile() const;
  // Drains the watch's events and answers the DSR/carrier events of a change
  // since the last look (under m_lock).
  uint32_t TakeLineChanges();

  const int m_fd;  // the number stays for the port's life; Reopen puts the new device under it
  int m_wakeFd;    // eventfd written by SetEventMask
  int m_giveWayFd;  // eventfd written by GiveWayToStop (-1 when none could be made)
  const std::string m_hostPath;
  const bool m_pseudoTerminal;  // a write to a full one waits only the time its line rate needs
  std::atomic<bool> m_unread{false};  // a write's whole line time passed with none of its bytes taken
  std::atomic<bool> m_givingWay{false};  // GiveWayToStop was called

  mutable std::mutex m_lock;  // event mask, its generation, time-outs, line state, hang-up, device key
  uint64_t m_deviceKey;       // the open device, for the not-shared rule
  uint32_t m_eventMask = 0;
  uint64_t m_maskGeneration = 0;
  SerialTimeouts m_timeouts;
  std::optional<SerialState> m_state;  // the last line state set, given again to a reopened device
  bool m_hungUp = false;
  bool m_hangUpReported = false;
  std::chrono::steady_clock::time_point m_reopenedAt{};  // the waiting thread's own
  int m_linesNotify = -1;     // inotify on the lines file's folder, -1 without a lines file
  uint32_t m_lineStatus = 0;  // the status bits last seen in the lines file
};

}  // namespace platform
