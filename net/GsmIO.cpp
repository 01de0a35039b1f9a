#include "net/GsmIO.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "IO/src/Stream.h"
#include "net/GsmLink.h"
#include "net/WriteMails.h"
#include "runtime/MailBox.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"

namespace {

constexpr const char* kSource = "..\\src\\GsmStreamIO";
constexpr uint32_t kMailBoxGsm = 22;
constexpr uint32_t kStopCode = 255;
constexpr uint32_t kLatencyCode = 254;
constexpr uint32_t kModemOffCode = 51;
constexpr uint32_t kPacketLostCode = 88;
// A silent packet socket is looked at again after this long.
constexpr int kSocketWaitMs = 3000;

std::unique_ptr<CGNSSStreamIO> MakeGsm(const CGNSSPortConfig& /*settings*/) {
  return std::make_unique<CGNSSStreamIOGSM>();
}

void PostGsm(uint32_t code, uint8_t letter) {
  if (cMailBox* gsm = GetMailBox(kMailBoxGsm)) SendMail(gsm, code, letter, 0, nullptr);
}

}  // namespace

void RegisterGsmTransport() { SetTransportFactory(kPortTypeGsm, MakeGsm); }

CGNSSGsmPortConfig::CGNSSGsmPortConfig() {
  portType = kPortTypeGsm;
  writeMailBox = CGNSSMailBoxSettings{4, 2048, 10, 1};
  readTask = CGNSSTaskSettings{4, "InGSM", 180.0, 0, 60000};
  writeTask = CGNSSTaskSettings{13, "OutGSM", 175.0, 0, 30000};
}

CGNSSStreamIOGSM::CGNSSStreamIOGSM() = default;

CGNSSStreamIOGSM::~CGNSSStreamIOGSM() { Close(); }

CGNSSStatus CGNSSStreamIOGSM::Install(const CGNSSPortConfig& settings) {
  CGNSSStream* owner = Owner();
  if (settings.portType != kPortTypeGsm || owner == nullptr || !m_wake.Valid()) {
    TracePrintf("%s:%d, install error name StreamIOGSM", kSource, __LINE__);
    return CGNSSStatusOpenFailed;
  }
  Close();
  m_letter = owner->Letter();
  const auto* gsm = dynamic_cast<const CGNSSGsmPortConfig*>(&settings);
  m_settings = gsm != nullptr ? *gsm : CGNSSGsmPortConfig();
  m_link = std::make_unique<CGNSSConnectionGSM>(m_letter);
  m_link->LoadSettings();
  m_link->SetClosing(false);
  // Both bearers tell of a connection: a data call up, a socket opened.
  auto connected = [this] {
    m_newConnection.store(true, std::memory_order_release);
    m_wake.Signal();
  };
  m_link->SetOnConnected(connected);
  m_link->SetOnCallConnected(connected);
  const CGNSSTaskSettings& in = m_settings.readTask;
  const CGNSSTaskSettings& out = m_settings.writeTask;
  const CGNSSMailBoxSettings& mb = m_settings.writeMailBox;
  m_readTask = std::make_unique<cTask_input>(in.id, in.name, in.priority, in.reserved, in.stackSize, this);
  m_writeTask = std::make_unique<cTask_output>(out.id, out.name, out.priority, out.reserved, out.stackSize, this);
  {
    // The one urgent slot keeps Close's stop mail from being refused.
    std::lock_guard<std::mutex> guard(m_writeLock);
    m_writeMailBox = std::make_unique<cMailBox>(
        mb.id, mb.payloadSize, static_cast<int16_t>(std::min<uint32_t>(mb.slots, 0x7FFF)), out.name,
        static_cast<uint8_t>(std::clamp<uint32_t>(mb.urgentSlots, 1, 255)));
  }
  SetConnectionByPort(m_letter, m_link.get());
  m_open.store(true, std::memory_order_release);
  if (m_readTask->Start() != CGNSSStatusOk || m_writeTask->Start() != CGNSSStatusOk) {
    TracePrintf("%s:%d, install error name StreamIOGSM", kSource, __LINE__);
    Close();
    return CGNSSStatusOpenFailed;
  }
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSStreamIOGSM::Close() {
  if (!m_open.load(std::memory_order_acquire)) return CGNSSStatusOk;
  m_stopping.store(true, std::memory_order_release);
  m_link->SetClosing(true);
  m_link->ResetEvent();
  {
    std::lock_guard<std::mutex> guard(m_writeLock);
    if (m_writeMailBox) SendMailUrgent(m_writeMailBox.get(), kStopCode, 0, 0, nullptr);
  }
  if (m_writeTask) m_writeTask->WaitForEnd(CGNSSWaitInfinite);
  // The modem goes off through the Gsm task, call or no call.
  PostGsm(kModemOffCode, m_letter);
  SetConnectionByPort(m_letter, nullptr);
  m_link->SetOnConnected(nullptr);
  m_link->SetOnCallConnected(nullptr);
  // A read of a data call waits on the device: end that wait until the task is out.
  while (m_readTask && m_readTask->WaitForEnd(50) == 0) {
    m_wake.Signal();
    m_link->Csd().InterruptRead();
  }
  DeleteTasksAndMailBox();
  m_link.reset();
  m_connected.store(false, std::memory_order_release);
  m_open.store(false, std::memory_order_release);
  m_stopping.store(false, std::memory_order_release);
  return CGNSSStatusOk;
}

void CGNSSStreamIOGSM::DeleteTasksAndMailBox() {
  {
    std::lock_guard<std::mutex> guard(m_writeLock);
    m_writeMailBox.reset();
  }
  m_readTask.reset();
  m_writeTask.reset();
}

cTask* CGNSSStreamIOGSM::GetTask() const { return m_readTask.get(); }

// ---------------------------------------------------------------------------
// Read task

void CGNSSStreamIOGSM::Lost(bool packet, const char* why) {
  std::printf("CGNSSStreamIOGSM::%s\n", why);
  m_connected.store(false, std::memory_order_release);
  if (CGNSSStream* owner = Owner()) {
    CGNSSLinkProtocol& link = owner->Link();
    // A table cut short by the connection's end is closed and published as it is.
    if (packet && link.State() == CGNSSLinkProtocol::kAnswering && link.TerminateSourceTable()) {
      std::printf("!!!!!!!!!!!!! Repare Source Table\n !!!!!!!!!!!!!!!!");
      link.PublishSourceTable();
    }
    link.SetState(CGNSSLinkProtocol::kPassThrough);
    link.FreeSourceTable();
  }
  if (!m_stopping.load(std::memory_order_acquire)) PostGsm(packet ? kPacketLostCode : CGNSSMailCsdLost, m_letter);
}

void CGNSSStreamIOGSM::Deliver(uint32_t count) {
  m_receivedLength = count;
  m_receivedAt = 0;
  while (m_receivedAt < m_receivedLength) {
    const uint32_t before = m_receivedAt;
    NotifyStream(StreamNotice::kReceived);
    if (m_receivedAt == before) break;
  }
  m_receivedLength = 0;
  m_receivedAt = 0;
}

uint32_t CGNSSStreamIOGSM::ReadThread() {
  platform::SocketWait waits[2];
  while (!m_stopping.load(std::memory_order_acquire)) {
    if (!m_connected.load(std::memory_order_acquire)) {
      if (m_newConnection.exchange(false, std::memory_order_acq_rel)) {
        std::printf("Event GSM connected\n");
        m_connected.store(true, std::memory_order_release);
        continue;
      }
      std::printf("GSM wait for connection\n");
      waits[0] = {m_wake.Fd(), true, false, false, false};
      if (platform::WaitSockets(waits, 1, -1) > 0 && waits[0].readable) m_wake.Drain();
      continue;
    }
    const bool packet = m_link->IsPSD() == 1;
    if (packet) {
      const int fd = m_link->GetEvent();
      if (fd < 0) {
        Lost(true, "ReadThread PSD Error");
        continue;
      }
      waits[0] = {m_wake.Fd(), true, false, false, false};
      waits[1] = {fd, true, false, false, false};
      if (platform::WaitSockets(waits, 2, kSocketWaitMs) <= 0) continue;
      if (waits[0].readable) m_wake.Drain();
      if (m_stopping.load(std::memory_order_acquire)) break;
      if (m_newConnection.exchange(false, std::memory_order_acq_rel)) continue;
      if (!waits[1].readable) continue;
    }
    uint32_t count = 0;
    const CGNSSStatus status = m_link->Read(m_received, kReceiveChunk, &count);
    if (status == CGNSSStatusOk) {
      if (count > 0) Deliver(count);
    } else if (status == CGNSSLinkNothingYet) {
      continue;
    } else {
      Lost(packet, packet ? "ReadThread PSD Error" : "ReadThread CSD Read Error");
    }
  }
  return 0;
}

uint32_t CGNSSStreamIOGSM::Read(uint8_t* buffer, uint32_t maximum, uint32_t /*flags*/) {
  const uint32_t n = std::min(maximum, m_receivedLength - m_receivedAt);
  if (n == 0) return 0;
  std::memcpy(buffer, m_received + m_receivedAt, n);
  m_receivedAt += n;
  return n;
}

// ---------------------------------------------------------------------------
// Write task

int32_t CGNSSStreamIOGSM::Write(const void* data, uint32_t length, int32_t /*a*/, int32_t /*b*/) {
  if (length == 0 || data == nullptr) return 0;
  std::lock_guard<std::mutex> guard(m_writeLock);
  if (!m_writeMailBox || !IsOpen()) return 0;
  return static_cast<int32_t>(PostWriteMails(*m_writeMailBox, 0, 0, data, length, kLinkSocketTimeoutMs));
}

int32_t CGNSSStreamIOGSM::PostControl(uint32_t code, const void* payload) {
  const uint32_t length = payload != nullptr && code == kLatencyCode ? sizeof(CGNSSLatencyRequest) : 0;
  std::lock_guard<std::mutex> guard(m_writeLock);
  if (!m_link || !m_writeMailBox || !IsOpen()) return -1;
  return SendMail(m_writeMailBox.get(), code, 0, length, payload) == CGNSSStatusOk ? 0 : -1;
}

uint32_t CGNSSStreamIOGSM::WriteThread() {
  cMailBox* mailbox = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_writeLock);
    mailbox = m_writeMailBox.get();  // lives until this task has ended
  }
  if (mailbox == nullptr) return 0;
  auto mail = std::make_unique<CGNSSMail>();
  for (;;) {
    if (mailbox->Receive(*mail, CGNSSWaitInfinite) != CGNSSStatusOk) continue;
    if (mail->code == kStopCode) break;
    const uint32_t length = std::min(mail->length, mailbox->PayloadSize());
    CGNSSStatus status = CGNSSStatusOk;
    if (mail->code == CGNSSMailStreamWrite && length > 0) {
      status = m_link->Write(mail->data, length, nullptr);
    } else if (mail->code == kLatencyCode && length >= sizeof(CGNSSLatencyRequest)) {
      CGNSSLatencyRequest request;
      std::memcpy(&request, mail->data, sizeof request);
      char text[96];
      const uint32_t n = FormatLatencyReply(request, text, sizeof text);
      if (n > 0) status = m_link->Write(text, n, nullptr);
    }
    // A lost packet connection: the socket closed wakes the read task, which reports it.
    if (status == CGNSSLinkLost) {
      m_link->ResetEvent();
      m_wake.Signal();
    }
  }
  return 0;
}
