#include "IO/SE/src/StreamIOSerial.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "IO/src/Stream.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Serial.h"
#include "platform/Shell.h"
#include "runtime/Hooks.h"
#include "IO/src/BoardLineWaits.h"
#include "runtime/MailBox.h"
#include "runtime/ServiceStop.h"
#include "runtime/Span.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"

namespace {

constexpr uint32_t kRates[] = {300,    600,    1200,   2400,   4800,    9600,    19200,   38400,
                               57600,  115200, 230400, 460800, 921600, 1428571, 2500000, 5000000};
constexpr uint32_t kDefaultCode = 9;

// Pacing of '$' sentences to a peer of kind 3 or 4.
constexpr int64_t kSentencePacingMs = 500;
// A write to the board's line that waited this long for the board to read
// shows in the trace (a board that stopped reading for a while).
constexpr int64_t kReaderWaitTraceMs = 100;
// The most that the write task takes from its mailbox for one write.
constexpr uint32_t kLineBatchBytes = 8192;
constexpr size_t kLineBatchMails = 32;
// The longest a periodic output waits for the write task to take its queued
// mails while the line does not hold the task.
constexpr uint32_t kWriteTaskTurnMs = 20;

// The open error's message box: information icon, foreground, topmost.
constexpr uint32_t kOpenErrorBoxFlags = 0x40030;

// The param word of the write mail that carries the bytes from `offset` on
// of the write numbered `message`: the first piece begins the message, the
// others carry it on.
uint32_t PieceParam(uint32_t message, uint32_t offset) {
  return (message << 1) | (offset == 0 ? 0 : kSerialMailContinues);
}
// The milliseconds a line of `rate` bits a second needs for `bytes` bytes
// (ten bits a byte), rounded up.
uint32_t LineMs(uint32_t rate, uint32_t bytes) {
  const uint64_t bitsPerSecond = rate != 0 ? rate : 9600;
  return static_cast<uint32_t>((uint64_t{bytes} * 10 * 1000 + bitsPerSecond - 1) / bitsPerSecond);
}
bool Continues(const CGNSSMail& mail) { return (mail.param & kSerialMailContinues) != 0; }
uint32_t MessageOf(const CGNSSMail& mail) { return mail.param >> 1; }
// A mail that the task running the service's stop wrote (aux word).
constexpr uint32_t kSerialMailOfStop = 1;
bool OfStop(const CGNSSMail& mail) { return (mail.aux & kSerialMailOfStop) != 0; }

// The time-outs of a configured line: reads return at once, a write takes
// at most its constant and so much a byte.
platform::SerialTimeouts LineWriteTimeouts() {
  platform::SerialTimeouts timeouts;
  timeouts.writeTotalMultiplier = kSerialWriteMsPerByte;
  timeouts.writeTotalConstant = kSerialWriteConstantMs;
  return timeouts;
}


platform::SerialParity ParityOf(char letter) {
  switch (letter) {
    case 'O': return platform::SerialParity::kOdd;
    case 'E': return platform::SerialParity::kEven;
    case 'M': return platform::SerialParity::kMark;
    case 'S': return platform::SerialParity::kSpace;
    default: return platform::SerialParity::kNone;
  }
}

platform::SerialStopBits StopBitsOf(double stopBits) {
  if (stopBits == 1.0) return platform::SerialStopBits::kOne;
  if (stopBits == 1.5) return platform::SerialStopBits::kOneAndHalf;
  return platform::SerialStopBits::kTwo;
}

}  // namespace

uint32_t SerialRateOfCode(uint32_t code) { return code < std::size(kRates) ? kRates[code] : kRates[kDefaultCode]; }

uint32_t SerialCodeOfRate(uint32_t rate) {
  for (uint32_t code = 0; code < std::size(kRates); ++code) {
    if (kRates[code] == rate) return code;
  }
  return kDefaultCode;
}

CGNSSStreamIOSerial::CGNSSStreamIOSerial() = default;

CGNSSStreamIOSerial::~CGNSSStreamIOSerial() { Close(); }

// ---------------------------------------------------------------------------
// Install and close

CGNSSStatus CGNSSStreamIOSerial::Install(const CGNSSPortConfig& settings) {
  const auto* serial = dynamic_cast<const CGNSSSerialPortConfig*>(&settings);
  if (serial == nullptr) return CGNSSStatusOpenFailed;
  const CGNSSSerialPortConfig config = *serial;
  Close();
  SetConfig(config);
  m_open.store(true, std::memory_order_release);

  const CGNSSTaskSettings& in = config.readTask;
  const CGNSSTaskSettings& out = config.writeTask;
  const CGNSSMailBoxSettings& mb = config.writeMailBox;
  m_readTask = std::make_unique<cTask_input>(in.id, in.name, in.priority, in.reserved, in.stackSize, this);
  m_writeTask = std::make_unique<cTask_output>(out.id, out.name, out.priority, out.reserved, out.stackSize, this);
  m_readTask->SetOutputPath(in.outputPath);
  m_writeTask->SetOutputPath(out.outputPath);
  {
    // One urgent slot at least: Close's stop mail always finds room.
    std::lock_guard<std::mutex> guard(m_writeLock);
    m_writeMailBox = std::make_unique<cMailBox>(mb.id, mb.payloadSize,
                                                static_cast<int16_t>(std::min<uint32_t>(mb.slots, 0x7FFF)),
                                                out.name, static_cast<uint8_t>(std::clamp<uint32_t>(mb.urgentSlots, 1, 255)));
  }
  if (config.openDevice == 1) OpenDevice(true);
  ApplySettings();
  // The service's stop wakes a write that waits for the line.
  m_stopWaker = std::make_unique<runtime::cStopWaker>([this] {
    if (const std::shared_ptr<platform::SerialPort> device = Device()) device->GiveWayToStop();
  });

  if (m_readTask->Start() != CGNSSStatusOk) {
    SetError("%s:%d, install error name '%s'", kSource, 304, in.name);
    m_open.store(false, std::memory_order_release);
    DeleteTasksAndMailBox();
    return CGNSSStatusOpenFailed;
  }
  if (m_writeTask->Start() != CGNSSStatusOk) {
    SetError("%s:%d, install error name '%s'", kSource, 317, out.name);
    // The read task ends on its stop event.
    m_closing.store(true, std::memory_order_release);
    m_open.store(false, std::memory_order_release);
    if (std::shared_ptr<platform::SerialPort> device = Device()) device->SetEventMask(0);
    m_readTask->Signal(CGNSSEventStop);
    m_readTask->WaitForEnd(CGNSSWaitInfinite);
    DeleteTasksAndMailBox();
    m_closing.store(false, std::memory_order_release);
    return CGNSSStatusOpenFailed;
  }
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSStreamIOSerial::Close() {
  if (!m_open.load(std::memory_order_acquire)) return CGNSSStatusOk;
  m_closing.store(true, std::memory_order_release);
  {
    std::lock_guard<std::mutex> guard(m_writeLock);
    if (m_writeMailBox) SendMailStop(m_writeMailBox.get());
  }
  if (m_writeTask) m_writeTask->WaitForEnd(CGNSSWaitInfinite);
  // Wake the read task wherever it waits: an empty device event, or its stop
  // event when it has no device. The device is closed only once the read task
  // has ended, so that it never uses a closed device.
  std::shared_ptr<platform::SerialPort> device = Device();
  if (device) device->SetEventMask(0);
  if (m_readTask) {
    m_readTask->Signal(CGNSSEventStop);
    m_readTask->WaitForEnd(CGNSSWaitInfinite);
  }
  if (device) device->Purge(platform::kSerialPurgeAll);
  device.reset();
  {
    std::lock_guard<std::mutex> guard(m_deviceLock);
    m_device.reset();
  }
  m_deviceChanged.notify_all();
  DeleteTasksAndMailBox();
  m_open.store(false, std::memory_order_release);
  m_messageCount.store(0, std::memory_order_relaxed);
  m_closing.store(false, std::memory_order_release);
  m_released.store(false, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> guard(m_reopenLock);
    m_reopenAsked = false;
    m_releasesQueued = 0;
  }
  return CGNSSStatusOk;
}

void CGNSSStreamIOSerial::DeleteTasksAndMailBox() {
  m_stopWaker.reset();
  {
    std::lock_guard<std::mutex> answers(m_answerLock);
    std::lock_guard<std::mutex> guard(m_writeLock);
    m_writeMailBox.reset();
  }
  m_readTask.reset();
  m_writeTask.reset();
}

// ---------------------------------------------------------------------------
// Settings and device

CGNSSStatus CGNSSStreamIOSerial::SetConfig(const CGNSSSerialPortConfig& settings) {
  std::lock_guard<std::mutex> guard(m_settingsLock);
  m_settings = settings;
  m_settings.deviceName[sizeof m_settings.deviceName - 1] = '\0';
  m_deviceName = std::string(m_settings.deviceName) + ":";
  return CGNSSStatusOk;
}

CGNSSSerialPortConfig CGNSSStreamIOSerial::Settings() const {
  std::lock_guard<std::mutex> guard(m_settingsLock);
  return m_settings;
}

std::string CGNSSStreamIOSerial::ErrorText() const {
  std::lock_guard<std::mutex> guard(m_settingsLock);
  return m_errorText;
}

void CGNSSStreamIOSerial::SetError(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  {
    std::lock_guard<std::mutex> guard(m_settingsLock);
    m_errorText = text;
  }
  TracePrintf("%s\r\n", text);
}

std::shared_ptr<platform::SerialPort> CGNSSStreamIOSerial::Device() const {
  std::lock_guard<std::mutex> guard(m_deviceLock);
  return m_device;
}

bool CGNSSStreamIOSerial::OpenDevice(bool atInstall) {
  std::string name;
  std::string plainName;
  {
    std::lock_guard<std::mutex> guard(m_settingsLock);
    name = m_deviceName;
    plainName = m_settings.deviceName;
  }
  std::unique_ptr<platform::SerialPort> port = platform::SerialPort::Open(name);
  if (!port) {
    OnOpenFailed(name, plainName, platform::LastError(), atInstall);
    return false;
  }
  // The write time-out comes before any write: the board's line waits for
  // its reader within it (WritePayload), also between a reopen and the
  // settings applied after it.
  if (Settings().keepDevice == 0) port->SetTimeouts(LineWriteTimeouts());
  {
    std::lock_guard<std::mutex> guard(m_deviceLock);
    m_device = std::move(port);
  }
  m_deviceChanged.notify_all();
  return true;
}

void CGNSSStreamIOSerial::OnOpenFailed(const std::string& device, const std::string& plainName, uint32_t error,
                                       bool atInstall) {
  SetError("%s:%d, error %u name '%s'", kSource, atInstall ? 367 : 175, error, plainName.c_str());
  char text[64];
  std::snprintf(text, sizeof text, "Unable to open port %s", device.c_str());
  ShowOpenErrorOnce(text);
}

void CGNSSStreamIOSerial::ShowOpenErrorOnce(const char* text) {
  uint32_t shown = 0;
  if (m_messageCount.compare_exchange_strong(shown, 1, std::memory_order_relaxed)) {
    platform::MessageBox(text, "Ostrel Error", kOpenErrorBoxFlags);
  }
}

CGNSSStatus CGNSSStreamIOSerial::ApplySettings() {
  // A device just opened or opened again starts with nothing received: what
  // came before is no reader's of this port's.
  if (const std::shared_ptr<platform::SerialPort> device = Device()) {
    device->Purge(platform::kSerialPurgeRxAbort | platform::kSerialPurgeRxClear);
  }
  const CGNSSSerialPortConfig settings = Settings();
  CGNSSPortUpdate update;
  update.baudCode = SerialCodeOfRate(settings.baudRate);
  update.flow = settings.flowControl != 0 ? "ON" : "OFF";
  update.interface = settings.rs422 != 0 ? "422" : "232";
  return UpdatePort(update);
}

CGNSSStatus CGNSSStreamIOSerial::UpdatePort(const CGNSSPortUpdate& update) {
  const std::shared_ptr<platform::SerialPort> device = Device();
  if (!device) return CGNSSStatusOk;
  // Only the output is dropped. What the line received is kept for the read
  // task: bytes that came whole at the old settings are data (the board goes
  // on sending while its line is updated, and the read task may be behind
  // it), and what a change of rate garbles the framer passes over.
  if (!device->Purge(platform::kSerialPurgeTxAbort | platform::kSerialPurgeTxClear)) {
    SetError("%s:%d, error %u", kSource, 716, platform::LastError());
    return CGNSSStatusFailed;
  }
  CGNSSSerialPortConfig settings = Settings();
  if (settings.keepDevice == 0) {
    platform::SerialProperties properties;
    platform::SerialState state;
    if (!device->GetProperties(&properties)) {
      SetError("%s:%d, error %u", kSource, 727, platform::LastError());
      return CGNSSStatusFailed;
    }
    if (!device->GetState(&state)) return CGNSSStatusFailed;
    state.baudRate = SerialRateOfCode(update.baudCode);
    {
      std::lock_guard<std::mutex> guard(m_settingsLock);
      m_settings.baudRate = state.baudRate;
    }
    state.dataBits = settings.dataBits;
    state.parity = ParityOf(settings.parity);
    state.stopBits = StopBitsOf(settings.stopBits);
    device->SetTimeouts(LineWriteTimeouts());
    const bool handshake = settings.configIndex == kBoardPortConfigIndex ||
                           (update.flow != nullptr && std::strcmp(update.flow, "ON") == 0);
    if (handshake) {
      state.ctsOutFlow = true;
      state.dsrOutFlow = false;
      state.dtrControl = platform::SerialLineControl::kDisable;
      state.rtsControl = platform::SerialLineControl::kHandshake;
    } else {
      state.ctsOutFlow = false;
      state.rtsControl = platform::SerialLineControl::kEnable;
    }
    state.binary = true;
    state.parityCheck = false;
    if (!device->SetState(state)) {
      SetError("%s:%d, error %u", kSource, 846, platform::LastError());
      return CGNSSStatusFailed;
    }
  }
  if (!device->SetEventMask(platform::kSerialEventRxChar)) {
    SetError("%s:%d, error %u", kSource, 856, platform::LastError());
    return CGNSSStatusFailed;
  }
  return CGNSSStatusOk;
}

void CGNSSStreamIOSerial::ReleaseDevice() {
  if (!m_open.load(std::memory_order_acquire)) return;
  std::shared_ptr<platform::SerialPort> device = Device();
  if (!device) return;
  // Released before the device is woken: the read task never takes the empty
  // event for the end, and lets go of the device before it waits for Wake.
  m_released.store(true, std::memory_order_release);
  device->SetEventMask(0);
  device->Purge(platform::kSerialPurgeAll);
  // The handle is shown as gone only once this task has let go of it, so a
  // Wake that sees no device never finds it still open here (a second open
  // of a device is refused).
  {
    // Let go of under the lock, so that a waiter for no device sees it gone
    // from this task too.
    std::lock_guard<std::mutex> guard(m_deviceLock);
    m_device.reset();
    device.reset();
  }
  // Told once this task holds the device no more.
  m_deviceChanged.notify_all();
}

void CGNSSStreamIOSerial::Wake() {
  if (!m_open.load(std::memory_order_acquire) || !m_readTask) return;
  std::lock_guard<std::mutex> guard(m_reopenLock);
  if (!Device()) {
    m_reopenAsked = true;
    m_readTask->Signal(CGNSSEventAck);
  } else if (m_releasesQueued > 0) {
    m_reopenAsked = true;  // taken up by the release
  }
}

uint32_t CGNSSStreamIOSerial::QueuedReleases() const {
  std::lock_guard<std::mutex> guard(m_reopenLock);
  return m_releasesQueued;
}

bool CGNSSStreamIOSerial::ReopenDevice() {
  std::lock_guard<std::mutex> guard(m_reopenLock);
  if (!m_reopenAsked) return false;
  m_reopenAsked = false;
  return OpenDevice(false);
}

cTask* CGNSSStreamIOSerial::GetTask() const { return m_readTask.get(); }

void CGNSSStreamIOSerial::WaitForReleaseOf(std::shared_ptr<platform::SerialPort>& device) {
  const platform::SerialPort* const held = device.get();
  device.reset();
  // Only this task opens a device, so the pointer is not another's meanwhile.
  std::unique_lock<std::mutex> guard(m_deviceLock);
  m_deviceChanged.wait(guard, [&] { return m_device.get() != held; });
}

bool CGNSSStreamIOSerial::WaitForDevice(bool present, uint32_t timeoutMs) const {
  std::unique_lock<std::mutex> guard(m_deviceLock);
  return m_deviceChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                  [&] { return (m_device != nullptr) == present && m_releasesQueued.load() == 0; });
}

// ---------------------------------------------------------------------------
// Reading

uint32_t CGNSSStreamIOSerial::Read(uint8_t* buffer, uint32_t maximum, uint32_t /*flags*/) {
  const std::shared_ptr<platform::SerialPort> device = Device();
  if (!device) return 0;
  // The device never blocks a read: it gives what the line holds, up to the
  // room. Less than the room is all there was.
  uint32_t copied = 0;
  while (copied < maximum) {
    const uint32_t asked = maximum - copied;
    size_t done = 0;
    if (!device->Read(buffer + copied, asked, &done)) {
      uint32_t errors = 0;
      uint32_t waiting = 0;
      device->ClearError(&errors, &waiting);
      break;
    }
    copied += static_cast<uint32_t>(done);
    if (done < asked) break;
  }
  return copied;
}

uint32_t CGNSSStreamIOSerial::ReadThread() {
  if (!IsOpen()) return 1;
  for (;;) {
    std::shared_ptr<platform::SerialPort> device = Device();
    if (device && !m_released.load(std::memory_order_acquire)) {
      uint32_t errors = 0;
      uint32_t waiting = 0;
      if (device->ClearError(&errors, &waiting) && waiting > 0) NotifyStream(StreamNotice::kReceived);
      uint32_t events = 0;
      const bool waited = device->WaitEvent(&events);
      // What the board sends is timed from this wake to its ports' writes.
      if (events != 0 && runtime::SpansOn()) {
        const CGNSSStream* owner = Owner();
        if (owner != nullptr && owner->Letter() == 'G') runtime::StampSpanOrigin();
      }
      if (events == 0) {
        if (m_closing.load(std::memory_order_acquire)) break;
        // A wait that ends without an event was ended by a new event mask (new
        // line settings, whenever they came: the wait may have begun after
        // they were asked for and before the mask was set): it waits again. A
        // failed wait ends the task.
        if (waited || m_released.load(std::memory_order_acquire)) continue;
        break;
      }
      for (uint32_t event : {platform::kSerialEventRxChar, platform::kSerialEventRxFlag,
                             platform::kSerialEventBreak, platform::kSerialEventError}) {
        if ((events & event) != 0) NotifyStream(StreamNotice::kReceived);
      }
      continue;
    }
    if (device) {
      // A release is under way: the write task still holds the device, and
      // lets go of it next. It is not gone yet: a reopen now would find it
      // open (and fail), and the flag that keeps an empty event from ending
      // this task must stay until the release has closed it.
      WaitForReleaseOf(device);
      continue;
    }
    m_released.store(false, std::memory_order_release);
    if (!IsOpen() || m_closing.load(std::memory_order_acquire)) break;
    CGNSSEventMask result;
    const CGNSSEventMask wanted = CGNSSEventMask::FromBit(CGNSSEventStop).Set(CGNSSEventAck);
    while (m_readTask->WaitEvents(wanted, CGNSSWaitInfinite, result) != CGNSSStatusOk) {
    }
    if (result.Has(CGNSSEventStop) || !IsOpen() || m_closing.load(std::memory_order_acquire)) break;
    if (result.Has(CGNSSEventAck) && ReopenDevice()) ApplySettings();
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Writing

int32_t CGNSSStreamIOSerial::Write(const void* data, uint32_t length, int32_t /*a*/, int32_t /*b*/) {
  if (length == 0) return 0;
  const std::lock_guard<std::mutex> answers(m_answerLock);
  cMailBox* mailbox = nullptr;
  {
    const std::lock_guard<std::mutex> guard(m_writeLock);
    if (!m_writeMailBox || !IsOpen()) return 0;
    mailbox = m_writeMailBox.get();  // deleted only under m_answerLock
  }
  const uint32_t piece = mailbox->PayloadSize();
  if (piece == 0) return 0;
  // A full mailbox is waited out for as long as the write task may spend on
  // the mail ahead (the line's write time-out for a full mail): an answer is
  // only lost when the line does not drain. The write task empties the
  // mailbox on its own, so the port's read task may wait here too.
  const uint32_t drainMs = SerialWriteWaitMs(piece);
  const auto* bytes = static_cast<const uint8_t*>(data);
  const uint32_t message = NextMessage();
  // Once the service stops, the wait gives up at once, unless this task runs
  // the stop: its last sentences (the board's outputs and power off) still
  // wait, and the write task waits for the board to read them.
  const uint32_t aux = runtime::RunsServiceStop() ? kSerialMailOfStop : 0;
  CGNSSMail mail;
  // While this answer waits for room, periodic output loses its blocks, as
  // on a full line, instead of coming between the answer's pieces.
  struct AnswerWait {
    std::atomic<bool>& waits;
    ~AnswerWait() { waits.store(false, std::memory_order_release); }
  } const answerWait{m_answerWaits};
  uint32_t queued = 0;
  while (queued < length) {
    {
      // The pieces that find room go in back to back. One that must wait
      // marks the wait before the lock goes, so that a periodic message
      // begun meanwhile is lost whole rather than cut by the answer or
      // cutting it.
      const std::lock_guard<std::mutex> guard(m_writeLock);
      while (queued < length && !m_closing.load(std::memory_order_acquire)) {
        const uint32_t n = std::min(piece, length - queued);
        const uint32_t param = PieceParam(message, queued);
        if (mailbox->TryPost(mail.InitAux(CGNSSMailStreamWrite, param, aux, n, bytes + queued)) != CGNSSStatusOk) {
          break;
        }
        queued += n;
      }
      if (queued < length) m_answerWaits.store(true, std::memory_order_release);
    }
    // A port being closed takes no more.
    if (queued == length || m_closing.load(std::memory_order_acquire)) break;
    const uint32_t n = std::min(piece, length - queued);
    mail.InitAux(CGNSSMailStreamWrite, PieceParam(message, queued), aux, n, bytes + queued);
    if (mailbox->PostWithin(mail, drainMs, cRoomWait::kGivesWayToStop) != CGNSSStatusOk) break;
    queued += n;
  }
  return static_cast<int32_t>(queued);
}

int32_t CGNSSStreamIOSerial::WriteOutput(const void* data, uint32_t length, int32_t /*a*/, int32_t /*b*/) {
  if (length == 0) return 0;
  const std::lock_guard<std::mutex> guard(m_writeLock);
  if (!m_writeMailBox || !IsOpen() || m_closing.load(std::memory_order_acquire)) return 0;
  const uint32_t piece = m_writeMailBox->PayloadSize();
  if (piece == 0) return 0;
  // A block is lost whole, never cut: while an answer waits for room between
  // its pieces, and when the mailbox has no room now for all the pieces of
  // a block that it can hold at all. No other write comes in while this
  // one holds m_writeLock and no answer waits, so the room stays.
  const uint32_t pieces = (length + piece - 1) / piece;
  if (m_answerWaits.load(std::memory_order_acquire) ||
      (pieces > 1 && pieces <= m_writeMailBox->Capacity() && m_writeMailBox->FreeRecords() < pieces)) {
    CountLoss(length);
    return 0;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  const uint32_t message = NextMessage();
  uint32_t queued = 0;
  while (queued < length) {
    const uint32_t n = std::min(piece, length - queued);
    // A full mailbox whose write task is not held by the line only waits for
    // that task to get the processor (the output path's tasks share one); one
    // held by the line loses the block at once.
    const uint32_t param = PieceParam(message, queued);
    CGNSSStatus status = TrySendMail(m_writeMailBox.get(), CGNSSMailStreamWrite, param, n, bytes + queued);
    if (status != CGNSSStatusOk && queued > 0) {
      // A later piece of a message begun waits as long as the line needs
      // for two mails, the time the write task takes to make room on a full
      // line: a message is lost whole, not cut after its first piece.
      status = SendMailWithin(m_writeMailBox.get(), CGNSSMailStreamWrite, param, n, bytes + queued,
                              kWriteTaskTurnMs + 2 * LineMs(Settings().baudRate, piece));
    }
    if (status != CGNSSStatusOk && !m_lineHolds.load(std::memory_order_acquire)) {
      status = SendMailWithin(m_writeMailBox.get(), CGNSSMailStreamWrite, param, n, bytes + queued, kWriteTaskTurnMs);
    }
    if (status != CGNSSStatusOk) {
      CountLoss(length - queued);
      break;
    }
    queued += n;
  }
  return static_cast<int32_t>(queued);
}

void CGNSSStreamIOSerial::CountLoss(uint32_t bytes) {
  const CGNSSStream* owner = Owner();
  m_loss.Count(owner != nullptr ? owner->Letter() : 0, Settings().writeMailBox.id, bytes);
}

void CGNSSStreamIOSerial::CountLineLoss(uint32_t bytes) {
  const CGNSSStream* owner = Owner();
  m_loss.CountSince(owner != nullptr ? owner->Letter() : 0, Settings().writeMailBox.id, bytes, m_lineWaitBeganMs);
}

int32_t CGNSSStreamIOSerial::PostControl(uint32_t code, const void* /*payload*/) {
  std::lock_guard<std::mutex> guard(m_writeLock);
  if (!m_writeMailBox || !IsOpen()) return -1;
  const bool release = code == CGNSSSerialControlRelease;
  if (release) {
    // A release asked after a Wake overrides it: the device stays closed.
    std::lock_guard<std::mutex> reopenGuard(m_reopenLock);
    ++m_releasesQueued;
    m_reopenAsked = false;
  }
  if (SendMail(m_writeMailBox.get(), code, 0, 0, nullptr) == CGNSSStatusOk) return -1;
  if (release) {
    std::lock_guard<std::mutex> reopenGuard(m_reopenLock);
    --m_releasesQueued;
  }
  return 0;
}

bool CGNSSStreamIOSerial::IsBoardLine() const {
  const CGNSSStream* owner = Owner();
  return owner != nullptr && owner->Letter() == 'G';
}

bool CGNSSStreamIOSerial::BatchesWrites() const {
  const CGNSSStream* owner = Owner();
  return owner != nullptr && owner->Letter() != 'G' && !owner->IsPeerKind3or4();
}

uint32_t CGNSSStreamIOSerial::WritePayload(const uint8_t* data, uint32_t length, std::span<const int64_t> origins) {
  CGNSSStream* owner = Owner();
  struct LineHold {
    std::atomic<bool>& holds;
    explicit LineHold(std::atomic<bool>& flag) : holds(flag) { holds.store(true, std::memory_order_release); }
    ~LineHold() { holds.store(false, std::memory_order_release); }
    LineHold(const LineHold&) = delete;
    LineHold& operator=(const LineHold&) = delete;
  } const hold(m_lineHolds);
  if (owner != nullptr && owner->IsPeerKind3or4() && data[0] == '$') {
    const int64_t since = platform::MonotonicMs() - m_lastWriteMs;
    if (since < kSentencePacingMs) ::SleepMs(static_cast<uint32_t>(kSentencePacingMs - since));
    m_lastWriteMs = platform::MonotonicMs();
  }
  const std::shared_ptr<platform::SerialPort> device = Device();
  if (!device) return length;
  // Once the service stops, a line waits for room only for the sentences of
  // the task that runs the stop (the stop's waker wakes a write under way).
  const bool givesWay = !m_mailOfStop;
  m_lineWaitBeganMs = CGNSSOutputLoss::NowMs();
  if (givesWay && runtime::ServiceStopping()) device->GiveWayToStop();
  const int64_t issued = runtime::SpansOn() ? runtime::SpanClockNs() : 0;
  size_t done = 0;
  bool waited = false;
  // A user's line that nobody has read for a whole write's line time drops
  // at once what it cannot take, until its reader takes bytes again: its
  // write task spends no line time on bytes it loses, so a burst of losses
  // ends when the output stops, not once each block queued behind has timed
  // out. A radio's line always gives its reader the line time. The board's
  // line is inside the receiver, where the board reads at the line's rate:
  // its reader is waited for within the line's write time-out, however slow
  // it is meanwhile (the board simulator on a loaded host), so that the
  // board's commands and the corrections are delayed, not lost.
  const bool boardLine = IsBoardLine();
  const platform::SerialUnreadWait unread = boardLine         ? platform::SerialUnreadWait::kWaitForReader
                                            : BatchesWrites() ? platform::SerialUnreadWait::kNoWait
                                                              : platform::SerialUnreadWait::kLineTime;
  const int64_t writeStartMs = boardLine ? platform::MonotonicMs() : 0;
  if (!device->Write(data, length, &done, &waited, unread, givesWay)) {
    uint32_t errors = 0;
    uint32_t waiting = 0;
    device->ClearError(&errors, &waiting);
    return length;
  }
  if (boardLine && waited) {
    const int64_t waitedMs = platform::MonotonicMs() - writeStartMs;
    if (waitedMs >= kReaderWaitTraceMs) {
      TracePrintf("Port G: a write waited %lld ms for the board to read\n", static_cast<long long>(waitedMs));
    }
  }
  // A block the device took at once is on the line from the write's issue:
  // its return can come late, as the host may first run the work that hands
  // the bytes to the reader. One that waited for room is timed to its end.
  if (owner != nullptr && runtime::SpansOn()) {
    runtime::RecordSpansTo(owner->Letter(), origins, waited || done < length ? runtime::SpanClockNs() : issued);
  }
  // The line did not take the rest within its time-out.
  return static_cast<uint32_t>(done);
}

uint32_t CGNSSStreamIOSerial::NextMessage() {
  // Never 0, so that a mail of no write is no message's piece.
  uint32_t message = 0;
  while (message == 0) message = m_nextMessage.fetch_add(1, std::memory_order_relaxed) & kSerialMessageMask;
  return message;
}

void CGNSSStreamIOSerial::WriteMessages(const uint8_t* data, std::span<const uint32_t> ends,
                                        std::span<const uint32_t> params, std::span<const int64_t> origins) {
  if (ends.empty()) return;
  const uint32_t size = ends.back();
  const uint32_t done = WritePayload(data, size, origins);
  if (done >= size) return;
  // The mail that holds the first byte the line did not take: it, and the
  // mails behind it that carry on its message, are that message's rest when
  // the line took a part of the message. The other mails are lost whole.
  const auto continues = [params](size_t i) { return (params[i] & kSerialMailContinues) != 0; };
  size_t at = 0;
  while (ends[at] <= done) ++at;
  const uint32_t start = at == 0 ? 0 : ends[at - 1];
  uint32_t lost = 0;
  uint32_t kept = 0;
  m_tailMessage = 0;
  if (done > start || continues(at)) {
    m_tailMessage = params[at] >> 1;
    kept = ends[at] - done;
    std::memcpy(m_tail.get(), data + done, kept);
  } else {
    lost += ends[at] - start;
    m_losingMessage = params[at] >> 1;
  }
  for (size_t i = at + 1; i < ends.size(); ++i) {
    const uint32_t length = ends[i] - ends[i - 1];
    if (continues(i) && (params[i] >> 1) == m_tailMessage && m_tailMessage != 0) {
      std::memcpy(m_tail.get() + kept, data + ends[i - 1], length);
      kept += length;
      continue;
    }
    lost += length;
    m_losingMessage = params[i] >> 1;
  }
  m_tailLength = kept;
  if (lost != 0) CountLineLoss(lost);
}

bool CGNSSStreamIOSerial::FinishTail() {
  if (m_tailLength == 0) return true;
  const uint32_t done = WritePayload(m_tail.get(), m_tailLength);
  std::memmove(m_tail.get(), m_tail.get() + done, m_tailLength - done);
  m_tailLength -= done;
  return m_tailLength == 0;
}

bool CGNSSStreamIOSerial::TakeBehindTail(const CGNSSMail& mail, uint32_t length) {
  const uint32_t message = MessageOf(mail);
  if (Continues(mail) && message == m_losingMessage && message != 0) {
    CountLoss(length);
    return true;
  }
  if (m_tailLength == 0) return false;
  if (Continues(mail) && message == m_tailMessage) {
    // More of the unfinished message: it joins the rest that waits.
    if (length > m_tailCapacity - m_tailLength) {
      // Longer than the tail holds: the message is lost (never for pieces
      // of the mailbox's size behind a torn burst of the batch's).
      CountLoss(m_tailLength + length);
      m_tailLength = 0;
      m_losingMessage = message;
      return true;
    }
    std::memcpy(m_tail.get() + m_tailLength, mail.data, length);
    m_tailLength += length;
    FinishTail();
    return true;
  }
  if (FinishTail()) return false;
  // The line still holds the message unfinished: this one is lost whole.
  CountLineLoss(length);
  m_losingMessage = message;
  return true;
}

uint32_t CGNSSStreamIOSerial::WriteThread() {
  m_lastWriteMs = platform::MonotonicMs();
  if (!IsOpen()) return 0;
  // Taken without the write locks: an answer holds m_answerLock while it
  // waits for room that only this task makes. The mailbox is made before
  // this task starts and deleted only once it has ended.
  cMailBox* const mailbox = m_writeMailBox.get();
  if (mailbox == nullptr) return 0;
  // The bytes queued behind a mail (the other blocks of an epoch, the pieces
  // of a long write) go to the line with it in one write, in their order, so
  // that the host's hand-over to the line's reader comes once per burst; a
  // mail without bytes ends the burst and follows it.
  const uint32_t batchBytes = std::max(kLineBatchBytes, mailbox->PayloadSize());
  auto batch = std::make_unique<uint8_t[]>(batchBytes);
  std::array<int64_t, kLineBatchMails> origins{};  // each mail's span origin
  std::array<uint32_t, kLineBatchMails> ends{};     // where each mail of a burst ends
  std::array<uint32_t, kLineBatchMails> params{};   // its message and whether it carries it on
  // The rest of a torn burst, and more of its message behind it.
  m_tailCapacity = 2 * batchBytes;
  m_tail = std::make_unique<uint8_t[]>(m_tailCapacity);
  m_tailLength = 0;
  m_tailMessage = 0;
  m_losingMessage = 0;
  auto mail = std::make_unique<CGNSSMail>();
  bool taken = false;  // `mail` holds a mail still to be handled
  while (IsOpen()) {
    if (!taken) {
      // While a burst of losses is open the wait ends with it, so that its
      // log line is written when it ends, not at the next loss.
      const CGNSSStatus received = mailbox->Receive(*mail, m_loss.WaitMs());
      m_loss.Tick();
      if (received != CGNSSStatusOk) continue;
    }
    taken = false;
    const uint32_t length = std::min(mail->length, mailbox->PayloadSize());
    // The line's tail, if any, goes first in the wait of this mail.
    m_mailOfStop = OfStop(*mail);
    if (length > 0 && TakeBehindTail(*mail, length)) continue;
    if (length > 0 && !BatchesWrites()) {
      const uint32_t end[] = {length};
      const uint32_t param[] = {mail->param};
      WriteMessages(mail->data, end, param);
      continue;
    }
    if (length > 0) {
      size_t count = 0;
      ends[count] = length;
      params[count] = mail->param;
      const cMailBurst burst = GatherMailBurst(
          *mailbox, *mail, batch.get(), batchBytes, origins, [&](const CGNSSMail& next, uint32_t bytes) {
            // Noted for each mail offered; only the first burst.mails count.
            if (++count < kLineBatchMails) {
              ends[count] = ends[count - 1] + bytes;
              params[count] = next.param;
            }
            return bytes > 0;
          });
      WriteMessages(batch.get(), std::span<const uint32_t>(ends.data(), burst.mails),
                    std::span<const uint32_t>(params.data(), burst.mails),
                    std::span<const int64_t>(origins.data(), burst.mails));
      taken = burst.taken;
      runtime::SetSpanOrigin(burst.takenOrigin);
      continue;
    }
    if (mail->code == CGNSSSerialControlRelease) {
      // What the released line held unfinished goes with it.
      m_tailLength = 0;
      m_tailMessage = 0;
      m_losingMessage = 0;
      ReleaseDevice();
      // Counted as queued until the device is closed; a Wake that came
      // meanwhile reopens now.
      std::lock_guard<std::mutex> guard(m_reopenLock);
      if (m_releasesQueued > 0) --m_releasesQueued;
      if (m_reopenAsked && !Device()) m_readTask->Signal(CGNSSEventAck);
      // A waiter for a settled device checks the count under the device lock.
      { std::lock_guard<std::mutex> deviceGuard(m_deviceLock); }
      m_deviceChanged.notify_all();
    }
    if (mail->code == CGNSSMailStop) break;
  }
  return 0;
}
