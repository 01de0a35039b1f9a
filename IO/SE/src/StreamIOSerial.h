// The serial transport: ports A, B, F and the GNSS board's port G.
//
// It owns a serial device of the platform (platform/Serial.h), a read task
// that waits for the device's events and hands received bytes to the owning
// stream, a write task that empties the write mailbox onto the device, and
// the port's line settings. A device that does not open at install leaves the
// transport installed without device; Wake opens it again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "IO/src/OutputLoss.h"
#include "IO/src/PortTable.h"
#include "IO/src/StreamIO.h"

namespace platform {
class SerialPort;
}
class cMailBox;
struct CGNSSMail;
namespace runtime {
class cStopWaker;
}
class cTask_input;
class cTask_output;

// Settings of a serial port.
struct CGNSSSerialPortConfig : CGNSSPortConfig {
  CGNSSSerialPortConfig() {
    portType = kPortTypeSerial;
    radioType = 1;
  }

  char deviceName[16] = "COM1";  // opened as "<name>:"
  uint32_t configIndex = 0;      // instance in the port settings; 6 (the board) always uses flow control
  uint32_t baudRate = 5;         // bits per second; written back with the applied rate
  uint8_t rs422 = 0;
  uint8_t keepDevice = 0;        // 1: the device's own line settings stay
  uint8_t flowControl = 0;       // hardware handshake
  char parity = 'N';             // N, O, E, M, S
  uint8_t dataBits = 8;
  double stopBits = 1.0;         // 1.0, 1.5, else 2
  uint8_t openDevice = 0;        // 1: open the device at install
  CGNSSMailBoxSettings writeMailBox;
  CGNSSTaskSettings readTask;
  CGNSSTaskSettings writeTask;
};

// Index of the configuration whose port always uses hardware flow control.
inline constexpr uint32_t kBoardPortConfigIndex = 6;
// Control code of PostControl: release the device (Wake opens it again).
inline constexpr uint32_t CGNSSSerialControlRelease = 4;

// The rate of a baud code (0..15); any other code gives 115200.
uint32_t SerialRateOfCode(uint32_t code);
// The code of a rate; a rate not in the table gives 9 (115200).
uint32_t SerialCodeOfRate(uint32_t rate);

class CGNSSStreamIOSerial : public CGNSSStreamIO {
 public:
  static constexpr const char* kSource = "SerialCE";

  CGNSSStreamIOSerial();
  ~CGNSSStreamIOSerial() override;

  // 0, or 37 when a task or the mailbox cannot be created or started. A
  // device that does not open is not a failure: it is reported
  // (OnOpenFailed) and the transport waits for Wake.
  CGNSSStatus Install(const CGNSSPortConfig& settings) override;
  CGNSSStatus Close() override;
  uint32_t Read(uint8_t* buffer, uint32_t maximum, uint32_t flags) override;
  // An answer: queues the bytes as write mails of at most the mailbox's
  // payload size, in order and uninterrupted by other answers (a periodic
  // output comes between two mails only while the mailbox is full). A full
  // mailbox is waited for (woken by the write task's next take) up to the
  // line's write time-out of one full mail, holding no lock that periodic
  // writers need; the count queued (short when the mailbox stayed full that
  // long: alarm 24, or a log line for ports A and B), 0 when nothing was queued.
  // Once the service stops (runtime/ServiceStop.h) only the task that runs
  // the stop still waits; its mails are marked, and on the board's line the
  // write task waits for the board to read them, and for no other mail.
  int32_t Write(const void* data, uint32_t length, int32_t a, int32_t b) override;
  // A periodic output: queued only when the write mailbox has room at once;
  // otherwise lost here (counted in Loss()).
  int32_t WriteOutput(const void* data, uint32_t length, int32_t a, int32_t b) override;
  int32_t PostControl(uint32_t code, const void* payload) override;
  CGNSSStatus UpdatePort(const CGNSSPortUpdate& update) override;
  bool IsOpen() const override { return m_open.load(std::memory_order_acquire); }
  uint32_t ReadThread() override;
  uint32_t WriteThread() override;
  uint32_t FeatureCode() const override { return 7; }
  cTask* GetTask() const override;
  void Wake() override;

  // Copies the settings (and rebuilds the device name): 0.
  CGNSSStatus SetConfig(const CGNSSSerialPortConfig& settings);
  // Applies the settings' rate, flow control and interface through UpdatePort.
  CGNSSStatus ApplySettings();
  // Closes the device and keeps the tasks (they wait for Wake).
  void ReleaseDevice();

  CGNSSSerialPortConfig Settings() const;
  std::string ErrorText() const;
  // What this port lost of its output: blocks refused for a full mailbox
  // and bytes the line did not take in time.
  const CGNSSOutputLoss& Loss() const { return m_loss; }
  uint32_t MessageCount() const { return m_messageCount.load(std::memory_order_relaxed); }
  bool HasDevice() const { return Device() != nullptr; }
  // Waits until the transport has a device (`present`) or has none, with no
  // release request still queued, at most `timeoutMs` of host time; true when
  // it got there. Woken by each change.
  bool WaitForDevice(bool present, uint32_t timeoutMs) const;
  // Release requests posted and not yet handled by the write task.
  uint32_t QueuedReleases() const;

 protected:
  std::shared_ptr<platform::SerialPort> Device() const;
  // The device `device` ("COM7:", configured as `plainName`) did not open, at
  // install (`atInstall`) or at a reopen, with the platform's error `error`:
  // the error text, and "Unable to open port %s" shown once until Close.
  virtual void OnOpenFailed(const std::string& device, const std::string& plainName, uint32_t error,
                            bool atInstall);
  // Shows `text` captioned "Ostrel Error" unless an open error was shown
  // since the last Close.
  void ShowOpenErrorOnce(const char* text);
  void SetError(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  bool OpenDevice(bool atInstall);
  // The read task's reopen on event 1: opens only when a Wake asked for it.
  bool ReopenDevice();
  // The read task found `device` released but still the transport's: lets
  // go of it and waits until the release has taken it away.
  void WaitForReleaseOf(std::shared_ptr<platform::SerialPort>& device);
  void DeleteTasksAndMailBox();
  // Writes the bytes of one mail, or of several taken together whose span
  // origins (runtime/Span.h) are `origins` (empty: the thread's own): the
  // count the line took, all of them when there is no line to take them (no
  // device, or one that failed).
  uint32_t WritePayload(const uint8_t* data, uint32_t length, std::span<const int64_t> origins = {});
  // The number of a new write's message (never 0).
  uint32_t NextMessage();
  // Writes a run of mails (`ends`: where each ends in `data`; `params`:
  // their param words, see kSerialMailContinues). Of a message the line
  // takes only in part, the rest (with its pieces behind it in the run) is
  // kept as the line's tail; the other messages of the run are lost whole.
  void WriteMessages(const uint8_t* data, std::span<const uint32_t> ends, std::span<const uint32_t> params,
                     std::span<const int64_t> origins = {});
  // The line's tail first: true when the line has taken all of it.
  bool FinishTail();
  // One mail taken while the line may hold an unfinished message, or while
  // the message it belongs to is being lost: true when it was handled here
  // (kept, written as the message's rest, or lost).
  bool TakeBehindTail(const CGNSSMail& mail, uint32_t length);
  // Whether mails queued together may go to the line in one write: not to
  // the board (each correction goes alone), nor to a peer that takes its
  // sentences paced.
  bool BatchesWrites() const;
  // Whether this is port G, the line to the GNSS board.
  bool IsBoardLine() const;
  // Counts bytes of this port's output that are lost.
  void CountLoss(uint32_t bytes);
  // The same for bytes that the line did not take within the write begun
  // last (write task only).
  void CountLineLoss(uint32_t bytes);

  mutable std::mutex m_settingsLock;  // settings, device name, error text
  CGNSSSerialPortConfig m_settings;
  std::string m_deviceName;
  std::string m_errorText;

  mutable std::mutex m_deviceLock;  // the device pointer
  std::shared_ptr<platform::SerialPort> m_device;
  mutable std::condition_variable m_deviceChanged;  // notified after each change of m_device

  // m_writeLock guards the write mailbox's pointer for the other threads and
  // is held only while mails are posted, so a periodic writer never waits
  // behind an answer. Answers queue under m_answerLock, which they hold while
  // they wait for room. The mailbox is deleted under both; the write task
  // reads the pointer without them: it is set before the task starts and
  // reset only after the task has ended.
  std::mutex m_answerLock;
  std::mutex m_writeLock;
  CGNSSOutputLoss m_loss;
  std::unique_ptr<cMailBox> m_writeMailBox;
  std::unique_ptr<cTask_input> m_readTask;
  std::unique_ptr<cTask_output> m_writeTask;

  std::atomic<bool> m_open{false};
  std::atomic<bool> m_released{false};
  std::atomic<bool> m_closing{false};
  std::atomic<bool> m_lineHolds{false};  // the write task is in a write to the line (or its pacing)
  std::atomic<bool> m_answerWaits{false};  // an answer waits for room (set under m_writeLock)
  // A reopen asked by Wake and not yet taken by the read task; set and taken
  // under m_reopenLock, which also covers the read task's open, so that an
  // event 1 left over from an earlier Wake never reopens a device.
  mutable std::mutex m_reopenLock;
  bool m_reopenAsked = false;
  // Release mails posted and not yet handled: a Wake that comes behind one
  // reopens the device once the release has closed it.
  std::atomic<uint32_t> m_releasesQueued{0};  // changed under m_reopenLock
  std::atomic<uint32_t> m_messageCount{0};
  int64_t m_lastWriteMs = 0;  // write task only
  bool m_mailOfStop = false;  // write task only: the mail being written is the stop's own
  int64_t m_lineWaitBeganMs = 0;  // write task only: when the last write to the line began
  std::unique_ptr<runtime::cStopWaker> m_stopWaker;  // while installed

  // Write task only. A message that the line took only in part is finished
  // before any other byte goes to the line: its rest waits here (a fixed
  // buffer) and goes first; the messages that come while it cannot go are
  // lost whole, with their continuations.
  std::unique_ptr<uint8_t[]> m_tail;
  uint32_t m_tailCapacity = 0;
  uint32_t m_tailLength = 0;
  uint32_t m_tailMessage = 0;    // the message whose rest the tail holds
  uint32_t m_losingMessage = 0;  // the message last lost: its later pieces go too
  std::atomic<uint32_t> m_nextMessage{1};  // any writer's
};

// The param word of a write mail: the number of its write's message in bits
// 1 to 31 (kSerialMessageMask), and this bit when its bytes carry on that
// message (the second and later pieces of one write).
inline constexpr uint32_t kSerialMailContinues = 1;
inline constexpr uint32_t kSerialMessageMask = 0x7FFFFFFF;
