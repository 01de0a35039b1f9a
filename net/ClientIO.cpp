#include "net/ClientIO.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "IO/src/Stream.h"
#include "net/ClientLink.h"
#include "net/GsmTask.h"
#include "net/WriteMails.h"
#include "platform/Clock.h"
#include "runtime/MailBox.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"
#include "runtime/Wait.h"

namespace {

constexpr const char* kSource = "..\\src\\ClientStreamIO";

std::unique_ptr<CGNSSStreamIO> MakeClient(const CGNSSPortConfig& /*settings*/) {
  return std::make_unique<CGNSSStreamIOClient>();
}

// `number`: the connection a report is of (0: none).
void PostGsm(uint32_t code, uint8_t letter, uint32_t number = 0) {
  if (cMailBox* gsm = GetMailBox(kGsmMailBoxId)) SendMail(gsm, code, LinkMailParam(letter, number), 0, nullptr);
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
  SetConnectionByPort(m_letter, m_link);
  if (StartTasks(m_settings.readTask, m_settings.writeTask, m_settings.writeMailBox) != CGNSSStatusOk) {
    TracePrintf("%s:%d, install error name StreamIOClient", kSource, __LINE__);
    Close();
    return CGNSSStatusOpenFailed;
  }
  return CGNSSStatusOk;
}

int32_t CGNSSStreamIOClient::PostControl(uint32_t code, const void* payload) {
  if (!IsOpen()) return -1;
  return PostControlMail(code, payload) ? -1 : 0;
}

CGNSSStatus CGNSSStreamIOClient::Close() {
  if (!m_open.load(std::memory_order_acquire)) return CGNSSStatusOk;
  // Closing the port is no user disconnect: the stored connection stays
  // stored and comes back after a restart. No loss is reported for it.
  m_stopping.store(true, std::memory_order_release);
  // The link's work ends with its port: a connect under way gives way.
  runtime::Supersede(LinkOwner(m_letter));
  if (m_link != nullptr) {
    m_link->SetClosing(true);
    m_link->Connect(1);
  }
  StopWriteTask();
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

// ---------------------------------------------------------------------------
// Read task

void CGNSSStreamIOClient::Lost(const char* why, uint32_t number) {
  std::printf("CGNSSStreamIOClient::%s %c Error\n", why, m_letter);
  m_connected.store(false, std::memory_order_release);
  if (CGNSSStream* owner = Owner()) owner->Link().EndConnection(number);
  // The report names the connection that was read: the Gsm task tells it
  // from a later connection's loss.
  if (!m_stopping.load(std::memory_order_acquire)) PostGsm(CGNSSMailLinkLost, m_letter, number);
}

uint32_t CGNSSStreamIOClient::ReadThread() {
  platform::SocketWait waits[2];
  CGNSSStream* owner = Owner();
  while (!m_stopping.load(std::memory_order_acquire)) {
    if (!m_connected.load(std::memory_order_acquire)) {
      if (m_newConnection.exchange(false, std::memory_order_acq_rel)) {
        std::printf("ClientStreamIO::ReadThread %c ==> Socket is created/opened\r\n", m_letter);
        m_connected.store(true, std::memory_order_release);
        continue;
      }
      WaitForWake();
      continue;
    }
    uint32_t number = 0;
    const int fd = m_link->WatchedSocket(&number);
    if (owner != nullptr) owner->Link().SetConnection(number);
    if (fd < 0) {
      std::printf("Purge\n");
      Lost("Purge", number);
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
    // Only the connection waited on: a later one's bytes are read once its
    // socket is waited on, as that connection's.
    const CGNSSStatus status = m_link->ReadOf(number, m_received, kReceiveChunk, &count);
    if (status == CGNSSStatusOk && count > 0) {
      Deliver(count, number);
    } else if (status == CGNSSLinkNothingYet) {
      continue;  // nothing now: not an error
    } else {
      Lost("ReadThread", number);
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Write task

CGNSSStatus CGNSSStreamIOClient::SendToLink(const void* data, uint32_t length) {
  return m_link->Write(data, length, nullptr);
}

// The read task finds the connection closed and reports its loss.
void CGNSSStreamIOClient::OnSendLost() {
  m_link->CloseAfterSendLoss();
  m_wake.Signal();
}
