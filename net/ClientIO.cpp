#include "net/ClientIO.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "IO/src/Stream.h"
#include "net/ClientLink.h"
#include "net/WriteMails.h"
#include "platform/Clock.h"
#include "runtime/MailBox.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"

namespace {

constexpr const char* kSource = "..\\src\\ClientStreamIO";
constexpr uint32_t kMailBoxGsm = 22;
constexpr uint32_t kStopCode = 255;
constexpr uint32_t kLatencyCode = 254;

std::unique_ptr<CGNSSStreamIO> MakeClient(const CGNSSPortConfig& /*settings*/) {
  return std::make_unique<CGNSSStreamIOClient>();
}

void PostGsm(uint32_t code, uint8_t letter) {
  if (cMailBox* gsm = GetMailBox(kMailBoxGsm)) SendMail(gsm, code, letter, 0, nullptr);
}

}  // namespace

void RegisterClientTransport() { SetTransportFactory(kPortTypeTcpClient, MakeClient); }

CGNSSClientPortConfig::CGNSSClientPortConfig(uint8_t letter) {
  portType = kPortTypeTcpClient;
  // Ids outside the registered mailbox table; automatic task ids.
  writeMailBox = CGNSSMailBoxSettings{letter == 'Q' ? 62u : 61u, 2048, 24, 1};
  readTask = CGNSSTaskSettings{0, "InClient_P", 180.0, 0, 60000};
  writeTask = CGNSSTaskSettings{0, "OutClient_P", 175.0, 0, 30000};
  readTask.name[9] = static_cast<char>(letter);
  writeTask.name[10] = static_cast<char>(letter);
}

CGNSSStreamIOClient::CGNSSStreamIOClient() = default;

CGNSSStreamIOClient::~CGNSSStreamIOClient() { Close(); }

CGNSSStatus CGNSSStreamIOClient::Install(const CGNSSPortConfig& settings) {
  CGNSSStream* owner = Owner();
  if (settings.portType != kPortTypeTcpClient || owner == nullptr || !m_wake.Valid()) {
    TracePrintf("%s:%d, install error name StreamIOClient", kSource, __LINE__);
    return CGNSSStatusOpenFailed;
  }
  Close();
  m_letter = owner->Letter();
  const auto* client = dynamic_cast<const CGNSSClientPortConfig*>(&settings);
  m_settings = client != nullptr ? *client : CGNSSClientPortConfig(m_letter);
  m_link = EthernetLinkOf(m_letter);
  if (m_link == nullptr) {
    TracePrintf("%s:%d, install error name StreamIOClient", kSource, __LINE__);
    return CGNSSStatusOpenFailed;
  }
  m_link->LoadSettings();
  m_link->SetClosing(false);
  m_link->SetOnConnected([this] {
    m_newConnection.store(true, std::memory_order_release);
    m_wake.Signal();
  });
  const CGNSSTaskSettings& in = m_settings.readTask;
  const CGNSSTaskSettings& out = m_settings.writeTask;
  const CGNSSMailBoxSettings& mb = m_settings.writeMailBox;
  m_readTask = std::make_unique<cTask_input>(in.id, in.name, in.priority, in.reserved, in.stackSize, this);
  m_writeTask = std::make_unique<cTask_output>(out.id, out.name, out.priority, out.reserved, out.stackSize, this);
  {
    // One urgent slot at least: Close's stop mail always finds room.
    std::lock_guard<std::mutex> guard(m_writeLock);
    m_writeMailBox = std::make_unique<cMailBox>(
        mb.id, mb.payloadSize, static_cast<int16_t>(std::min<uint32_t>(mb.slots, 0x7FFF)), out.name,
        static_cast<uint8_t>(std::clamp<uint32_t>(mb.urgentSlots, 1, 255)));
  }
  SetConnectionByPort(m_letter, m_link);
  m_open.store(true, std::memory_order_release);
  if (m_readTask->Start() != CGNSSStatusOk || m_writeTask->Start() != CGNSSStatusOk) {
    TracePrintf("%s:%d, install error name StreamIOClient", kSource, __LINE__);
    Close();
    return CGNSSStatusOpenFailed;
  }
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSStreamIOClient::Close() {
  if (!m_open.load(std::memory_order_acquire)) return CGNSSStatusOk;
  // Closing the port is no user disconnect: the stored connection stays
  // stored and comes back after a restart. No loss is reported for it.
  m_stopping.store(true, std::memory_order_release);
  if (m_link != nullptr) {
    m_link->SetClosing(true);
    m_link->Connect(1);
  }
  {
    std::lock_guard<std::mutex> guard(m_writeLock);
    if (m_writeMailBox) SendMailUrgent(m_writeMailBox.get(), kStopCode, 0, 0, nullptr);
  }
  if (m_writeTask) m_writeTask->WaitForEnd(CGNSSWaitInfinite);
  if (m_link != nullptr) {
    SetConnectionByPort(m_letter, nullptr);
    m_link->SetOnConnected(nullptr);
    PostGsm(CGNSSMailLinkClosing, m_letter);
  }
  m_wake.Signal();
  if (m_readTask) m_readTask->WaitForEnd(CGNSSWaitInfinite);
  DeleteTasksAndMailBox();
  m_connected.store(false, std::memory_order_release);
  m_open.store(false, std::memory_order_release);
  m_stopping.store(false, std::memory_order_release);
  return CGNSSStatusOk;
}

void CGNSSStreamIOClient::DeleteTasksAndMailBox() {
  {
    std::lock_guard<std::mutex> guard(m_writeLock);
    m_writeMailBox.reset();
  }
  m_readTask.reset();
  m_writeTask.reset();
}

cTask* CGNSSStreamIOClient::GetTask() const { return m_readTask.get(); }

// ---------------------------------------------------------------------------
// Read task

void CGNSSStreamIOClient::Lost(const char* why) {
  std::printf("CGNSSStreamIOClient::%s %c Error\n", why, m_letter);
  m_connected.store(false, std::memory_order_release);
  if (CGNSSStream* owner = Owner()) {
    CGNSSLinkProtocol& link = owner->Link();
    // A table cut short by the connection's end is closed and published as it is.
    if (link.State() == CGNSSLinkProtocol::kAnswering && link.TerminateSourceTable()) {
      std::printf("!!!!!!!!!!!!! Repare Source Table\n !!!!!!!!!!!!!!!!");
      link.PublishSourceTable();
    }
    link.SetState(CGNSSLinkProtocol::kPassThrough);
    link.FreeSourceTable();
  }
  if (!m_stopping.load(std::memory_order_acquire)) PostGsm(CGNSSMailLinkLost, m_letter);
}

uint32_t CGNSSStreamIOClient::ReadThread() {
  platform::SocketWait waits[2];
  while (!m_stopping.load(std::memory_order_acquire)) {
    if (!m_connected.load(std::memory_order_acquire)) {
      if (m_newConnection.exchange(false, std::memory_order_acq_rel)) {
        std::printf("ClientStreamIO::ReadThread %c ==> Socket is created/opened\r\n", m_letter);
        m_connected.store(true, std::memory_order_release);
        continue;
      }
      waits[0] = {m_wake.Fd(), true, false, false, false};
      if (platform::WaitSockets(waits, 1, -1) > 0 && waits[0].readable) m_wake.Drain();
      continue;
    }
    const int fd = m_link->GetEvent();
    if (fd < 0) {
      std::printf("Purge\n");
      Lost("Purge");
      continue;
    }
    waits[0] = {m_wake.Fd(), true, false, false, false};
    waits[1] = {fd, true, false, false, false};
    if (platform::WaitSockets(waits, 2, -1) <= 0) continue;
    if (waits[0].readable) m_wake.Drain();
    if (m_stopping.load(std::memory_order_acquire)) break;
    if (m_newConnection.exchange(false, std::memory_order_acq_rel)) continue;  // a new socket: wait on it
    if (!waits[1].readable) continue;
    uint32_t count = 0;
    const CGNSSStatus status = m_link->Read(m_received, kReceiveChunk, &count);
    if (status == CGNSSStatusOk && count > 0) {
      m_receivedLength = count;
      m_receivedAt = 0;
      while (m_receivedAt < m_receivedLength) {
        const uint32_t before = m_receivedAt;
        NotifyStream(StreamNotice::kReceived);
        if (m_receivedAt == before) break;
      }
      m_receivedLength = 0;
      m_receivedAt = 0;
    } else if (status == CGNSSLinkNothingYet) {
      continue;  // nothing now: not an error
    } else {
      Lost("ReadThread");
    }
  }
  return 0;
}

uint32_t CGNSSStreamIOClient::Read(uint8_t* buffer, uint32_t maximum, uint32_t /*flags*/) {
  const uint32_t n = std::min(maximum, m_receivedLength - m_receivedAt);
  if (n == 0) return 0;
  std::memcpy(buffer, m_received + m_receivedAt, n);
  m_receivedAt += n;
  return n;
}

// ---------------------------------------------------------------------------
// Write task

int32_t CGNSSStreamIOClient::Write(const void* data, uint32_t length, int32_t /*a*/, int32_t /*b*/) {
  if (length == 0 || data == nullptr) return 0;
  std::lock_guard<std::mutex> guard(m_writeLock);
  if (!m_writeMailBox || !IsOpen()) return 0;
  // The write task spends at most the socket's send time-out on a mail.
  return static_cast<int32_t>(PostWriteMails(*m_writeMailBox, 0, 0, data, length, kLinkSocketTimeoutMs));
}

int32_t CGNSSStreamIOClient::PostControl(uint32_t code, const void* payload) {
  const uint32_t length = payload != nullptr && code == kLatencyCode ? sizeof(CGNSSLatencyRequest) : 0;
  std::lock_guard<std::mutex> guard(m_writeLock);
  if (m_link == nullptr || !m_writeMailBox || !IsOpen()) return -1;
  return SendMail(m_writeMailBox.get(), code, 0, length, payload) == CGNSSStatusOk ? 0 : -1;
}

uint32_t CGNSSStreamIOClient::WriteThread() {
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
    // A refused write (a request in progress, or no connection) drops the
    // data; a failed one is a lost connection, which the read task reports
    // when it finds the socket gone.
    if (status == CGNSSLinkLost) {
      m_link->Connect(1);
      m_wake.Signal();
    }
  }
  return 0;
}
