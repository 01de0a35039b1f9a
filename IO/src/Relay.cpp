#include "IO/src/Relay.h"

#include <algorithm>
#include <cstring>

#include "IO/src/Stream.h"
#include "runtime/MailBox.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"

namespace {

// Write words of the frames the relay writes to its target.
constexpr int32_t kTargetA = 0;
constexpr int32_t kTargetB = 20;

// How long a writer waits for room in the output mailbox: the output task
// spends on the mail ahead at most what the target port's own writer waits
// for a frame to drain on its line (write time-out of 5 s plus 2 ms a byte).
constexpr uint32_t kOutputDrainMs = 5000 + 2 * kRelayMaxFrame;

int16_t SlotCount(uint32_t slots) { return static_cast<int16_t>(std::min<uint32_t>(slots, 0x7FFF)); }

// One urgent slot at least, so that Close's stop mail always finds room.
uint8_t UrgentCount(uint32_t urgent) { return static_cast<uint8_t>(std::clamp<uint32_t>(urgent, 1, 255)); }

std::unique_ptr<cMailBox> MakeMailBox(const CGNSSMailBoxSettings& s) {
  return std::make_unique<cMailBox>(s.id, s.payloadSize, SlotCount(s.slots), nullptr, UrgentCount(s.urgentSlots));
}

std::unique_ptr<CGNSSStreamIO> MakeRelay(const CGNSSPortConfig& /*settings*/) {
  return std::make_unique<CGNSSStreamIORelay>();
}

}  // namespace

uint32_t BuildRelayFrame(const uint8_t* payload, uint32_t length, uint8_t* out, uint32_t capacity) {
  if (length == 0 || length > kRelayMaxPayload || capacity < length + kRelayFrameOverhead) return 0;
  uint8_t* p = out;
  std::memcpy(p, kRelayFrameHeader, kRelayFrameHeaderLength);
  p += kRelayFrameHeaderLength;
  *p++ = static_cast<uint8_t>(length >> 8);
  *p++ = static_cast<uint8_t>(length & 0xFF);
  std::memcpy(p, payload, length);
  p += length;
  *p++ = '\r';
  *p++ = '\n';
  return static_cast<uint32_t>(p - out);
}

void RegisterRelayTransport() { SetTransportFactory(kPortTypeRelay, MakeRelay); }

CGNSSStreamIORelay::CGNSSStreamIORelay() = default;

CGNSSStreamIORelay::~CGNSSStreamIORelay() { Close(); }

// ---------------------------------------------------------------------------
// Install and close

CGNSSStatus CGNSSStreamIORelay::Install(const CGNSSPortConfig& settings) {
  Close();
  const auto* relay = dynamic_cast<const CGNSSRelayPortConfig*>(&settings);
  const CGNSSRelayPortConfig config = relay != nullptr ? *relay : CGNSSRelayPortConfig{};
  const CGNSSTaskSettings& in = config.inputTask;
  const CGNSSTaskSettings& out = config.outputTask;
  m_inputTask = std::make_unique<cTask_input>(in.id, in.name, in.priority, in.reserved, in.stackSize, this);
  m_outputTask = std::make_unique<cTask_output>(out.id, out.name, out.priority, out.reserved, out.stackSize, this);
  m_received = std::make_unique<CGNSSMail>();
  m_dataReady = false;
  m_target = 0;
  {
    std::lock_guard<std::mutex> guard(m_postLock);
    m_inputMailBox = MakeMailBox(config.inputMailBox);
    m_outputMailBox = MakeMailBox(config.outputMailBox);
    m_settings = config;
  }
  m_open.store(true, std::memory_order_release);
  if (m_inputTask->Start() != CGNSSStatusOk) {
    Fail("Install Error newThreadInput 'Relay Stream'");
    return CGNSSStatusOpenFailed;
  }
  if (m_outputTask->Start() != CGNSSStatusOk) {
    Fail("Install Error newThreadOutput 'Relay Stream'");
    return CGNSSStatusOpenFailed;
  }
  return CGNSSStatusOk;
}

void CGNSSStreamIORelay::Fail(const char* step) {
  ReportError(kTag, kSource, step);
  Close();
}

CGNSSStatus CGNSSStreamIORelay::Close() {
  if (!m_open.load(std::memory_order_acquire)) return CGNSSStatusOk;
  // Output task first, then the input task; each takes its stop mail from
  // the urgent ring ahead of anything queued.
  {
    std::lock_guard<std::mutex> guard(m_postLock);
    SendMailStop(m_outputMailBox.get());
  }
  m_outputTask->WaitForEnd(CGNSSWaitInfinite);
  {
    std::lock_guard<std::mutex> guard(m_postLock);
    SendMailStop(m_inputMailBox.get());
  }
  m_inputTask->WaitForEnd(CGNSSWaitInfinite);
  m_open.store(false, std::memory_order_release);
  DeleteTasksAndMailBoxes();
  return CGNSSStatusOk;
}

void CGNSSStreamIORelay::DeleteTasksAndMailBoxes() {
  {
    std::lock_guard<std::mutex> guard(m_postLock);
    m_inputMailBox.reset();
    m_outputMailBox.reset();
  }
  m_inputTask.reset();
  m_outputTask.reset();
}

// ---------------------------------------------------------------------------
// Receiving

int32_t CGNSSStreamIORelay::PostControl(uint32_t code, const void* payload) {
  if (payload == nullptr || (code != CGNSSRelayControlReceived && code != CGNSSRelayControlTarget)) return -1;
  std::lock_guard<std::mutex> guard(m_postLock);
  if (!IsOpen() || !m_inputMailBox) return -1;
  if (code == CGNSSRelayControlTarget) {
    const CGNSSStream* target = *static_cast<CGNSSStream* const*>(payload);
    const uint32_t letter = target != nullptr ? target->Letter() : 0;
    return SendMail(m_outputMailBox.get(), CGNSSRelayControlTarget, letter, 0, nullptr) == CGNSSStatusOk ? -1 : 0;
  }
  const auto& received = *static_cast<const CGNSSRelayData*>(payload);
  const auto* bytes = static_cast<const uint8_t*>(received.data);
  const uint32_t piece = m_inputMailBox->PayloadSize();
  if (bytes == nullptr || piece == 0) return received.length == 0 ? -1 : 0;
  for (uint32_t at = 0; at < received.length; at += piece) {
    const uint32_t n = std::min(piece, received.length - at);
    if (SendMail(m_inputMailBox.get(), CGNSSRelayControlReceived, 0, n, bytes + at) != CGNSSStatusOk) return 0;
  }
  return -1;
}

uint32_t CGNSSStreamIORelay::ReadThread() {
  cMailBox* mailbox = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_postLock);
    mailbox = m_inputMailBox.get();  // lives until this task has ended
  }
  if (mailbox == nullptr) return 0;
  CGNSSMail& mail = *m_received;
  for (;;) {
    if (mailbox->Receive(mail, CGNSSWaitInfinite) != CGNSSStatusOk) continue;
    if (mail.code == CGNSSMailStop) break;
    if (mail.code != CGNSSRelayControlReceived || mail.length == 0 || !IsOpen()) continue;
    m_receivedLength = std::min(mail.length, mailbox->PayloadSize());
    m_readOffset = 0;
    m_dataReady = true;
    // The stream reads as much as its buffer takes; it is told again while
    // bytes are left. A stream that takes nothing drops the rest.
    while (m_dataReady) {
      const uint32_t before = m_readOffset;
      NotifyStream(StreamNotice::kReceived);
      if (m_readOffset == before) m_dataReady = false;
    }
  }
  return 0;
}

uint32_t CGNSSStreamIORelay::Read(uint8_t* buffer, uint32_t maximum, uint32_t /*flags*/) {
  if (!m_dataReady || maximum == 0) return 0;
  const uint32_t n = std::min(maximum, m_receivedLength - m_readOffset);
  std::memcpy(buffer, m_received->data + m_readOffset, n);
  m_readOffset += n;
  if (m_readOffset == m_receivedLength) m_dataReady = false;
  return n;
}

// ---------------------------------------------------------------------------
// Sending

int32_t CGNSSStreamIORelay::Write(const void* data, uint32_t length, int32_t /*a*/, int32_t /*b*/) {
  return Queue(data, length, false);
}

int32_t CGNSSStreamIORelay::WriteOutput(const void* data, uint32_t length, int32_t /*a*/, int32_t /*b*/) {
  return Queue(data, length, true);
}

int32_t CGNSSStreamIORelay::Queue(const void* data, uint32_t length, bool periodic) {
  std::lock_guard<std::mutex> guard(m_postLock);
  if (!IsOpen() || !m_outputMailBox) return -1;
  const uint32_t piece = std::min(m_outputMailBox->PayloadSize(), kRelayMaxPayload);
  if (length == 0 || piece == 0) return 0;
  // An answer waits out a full mailbox while the output task drains it; only
  // a target that does not drain loses the line (with the mailbox's alarm).
  // A periodic output never waits: what finds no room is lost here, counted.
  // Once the service stops, an answer waits no more either.
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t queued = 0;
  while (queued < length) {
    const uint32_t n = std::min(piece, length - queued);
    cMailBox* const mailbox = m_outputMailBox.get();
    const CGNSSStatus posted = periodic ? TrySendMail(mailbox, CGNSSMailStreamWrite, 0, n, bytes + queued)
                                        : SendMailWithin(mailbox, CGNSSMailStreamWrite, 0, n, bytes + queued,
                                                         kOutputDrainMs, cRoomWait::kGivesWayToStop);
    if (posted != CGNSSStatusOk) {
      const CGNSSStream* owner = Owner();
      if (periodic) m_loss.Count(owner != nullptr ? owner->Letter() : 0, m_settings.outputMailBox.id, length - queued);
      break;
    }
    queued += n;
  }
  return static_cast<int32_t>(queued);
}

uint32_t CGNSSStreamIORelay::WriteThread() {
  cMailBox* mailbox = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_postLock);
    mailbox = m_outputMailBox.get();  // lives until this task has ended
  }
  if (mailbox == nullptr) return 0;
  auto mail = std::make_unique<CGNSSMail>();
  for (;;) {
    // While a burst of losses is open the wait ends with it (its log line).
    const CGNSSStatus received = mailbox->Receive(*mail, m_loss.WaitMs());
    m_loss.Tick();
    if (received != CGNSSStatusOk) continue;
    if (mail->code == CGNSSMailStop) break;
    if (mail->code == CGNSSRelayControlTarget) {
      m_target = static_cast<uint8_t>(mail->param);
      continue;
    }
    // A mail longer than the mailbox carries lost its tail: dropped whole.
    if (mail->length <= mailbox->PayloadSize()) WriteFrame(mail->data, mail->length);
  }
  return 0;
}

void CGNSSStreamIORelay::WriteFrame(const uint8_t* payload, uint32_t length) {
  CGNSSStream* target = m_target != 0 ? GetStreamByPort(m_target) : nullptr;
  // A frame written back to the relay's own port would come here again.
  if (target == nullptr || target == Owner()) return;
  uint8_t frame[kRelayMaxFrame];
  const uint32_t n = BuildRelayFrame(payload, length, frame, sizeof frame);
  // The target's line is the target's own: a frame it cannot take is lost
  // there, and the relay never waits for it.
  if (n != 0) target->WriteOutput(frame, n, kTargetA, kTargetB);
}
