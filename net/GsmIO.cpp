#include "net/GsmIO.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "IO/src/Stream.h"
#include "net/GsmLink.h"
#include "net/GsmTask.h"
#include "net/WriteMails.h"
#include "runtime/MailBox.h"
#include "runtime/Task.h"
#include "runtime/Trace.h"
#include "runtime/Wait.h"

namespace {

constexpr const char* kGsmSource = "..\\src\\GsmStreamIO";
constexpr uint32_t kModemOffCode = 51;
constexpr uint32_t kPacketLostCode = 88;
// The Gsm task's hang-up and radio switch take seconds; the supervision
// waits as long for its own switch-off.
constexpr uint32_t kModemOffWaitMs = 60000;
// A silent packet socket is looked at again after this long.
constexpr int kSocketWaitMs = 3000;
// Marks a data call's number among the connections whose bytes the stream frames.
constexpr uint32_t kDataCallMark = 0x80000000U;

std::unique_ptr<CGNSSStreamIO> MakeGsm(const CGNSSPortConfig& /*settings*/) {
  return std::make_unique<CGNSSStreamIOGSM>();
}

// `number`: the data call or packet connection a loss report is of.
bool PostGsmMail(uint32_t code, uint8_t letter, uint32_t number = 0) {
  cMailBox* gsm = GetMailBox(kGsmMailBoxId);
  return gsm != nullptr && SendMail(gsm, code, LinkMailParam(letter, number), 0, nullptr) == CGNSSStatusOk;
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
    TracePrintf("%s:%d, install error name StreamIOGSM", kGsmSource, __LINE__);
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
  SetConnectionByPort(m_letter, m_link.get());
  // The one urgent slot keeps Close's stop mail from being refused.
  // A task or the mailbox that cannot be made answers 33.
  if (StartTasks(m_settings.readTask, m_settings.writeTask, m_settings.writeMailBox) != CGNSSStatusOk) {
    TracePrintf("%s:%d, install error name StreamIOGSM", kGsmSource, __LINE__);
    Close();
    return CGNSSStatusFailed;
  }
  return CGNSSStatusOk;
}

int32_t CGNSSStreamIOGSM::PostControl(uint32_t code, const void* payload) {
  return PostControlMail(code, payload) ? 0 : -1;
}

CGNSSStatus CGNSSStreamIOGSM::Close() {
  if (!m_open.load(std::memory_order_acquire)) return CGNSSStatusOk;
  m_stopping.store(true, std::memory_order_release);
  // The modem's work ends with its port: a connect or a dial under way gives way.
  runtime::Supersede(LinkOwner(m_letter));
  m_link->SetClosing(true);
  m_link->ResetEvent();
  StopWriteTask();
  // The modem goes off through the Gsm task, call or no call: it hangs up a
  // call and switches the radio off through the link, so the link stays in
  // the table until the task has handled the request (or the wait ends).
  const uint64_t offs = m_link->ModemOffsHandled();
  if (PostGsmMail(kModemOffCode, m_letter) && GsmTaskWillAnswer() &&
      !m_link->WaitModemOffHandled(offs, kModemOffWaitMs)) {
    std::printf("Port %c: modem off not confirmed\n", m_letter);
  }
  SetConnectionByPort(m_letter, nullptr);
  // The link goes with the transport: the Gsm task must have let go of it.
  if (!WaitUntilGsmTaskHoldsNoOldLink(kModemOffWaitMs)) std::printf("Port %c: Gsm task busy at close\n", m_letter);
  m_link->SetOnConnected(nullptr);
  m_link->SetOnCallConnected(nullptr);
  // A read of a data call waits on the device: end that wait until the task is out.
  while (m_readTask && m_readTask->WaitForEnd(50) == 0) {
    m_wake.Signal();
    m_link->Csd().InterruptRead();
  }
  DeleteTasksAndMailBox();
  // The call ends now, but the link object stays until the next close or the
  // transport's end, for whoever else took it from the table just before (the
  // supervision's checks, a command handler).
  m_link->Connect(1);
  m_retired = std::move(m_link);
  m_connected.store(false, std::memory_order_release);
  m_open.store(false, std::memory_order_release);
  m_stopping.store(false, std::memory_order_release);
  return CGNSSStatusOk;
}

// ---------------------------------------------------------------------------
// Read task

void CGNSSStreamIOGSM::Lost(bool packet, const char* why, uint32_t number) {
  std::printf("CGNSSStreamIOGSM::%s\n", why);
  m_connected.store(false, std::memory_order_release);
  if (CGNSSStream* owner = Owner()) {
    CGNSSLinkProtocol& link = owner->Link();
    if (packet) {
      link.EndConnection(number);
    } else {
      link.SetState(CGNSSLinkProtocol::kPassThrough);
      link.FreeSourceTable();
    }
  }
  // The report names the call or connection that was read: the Gsm task
  // tells it from a later one's loss, and from a second report of it.
  if (!m_stopping.load(std::memory_order_acquire)) {
    PostGsmMail(packet ? kPacketLostCode : CGNSSMailCsdLost, m_letter, packet ? number : m_call);
  }
}

uint32_t CGNSSStreamIOGSM::ReadThread() {
  platform::SocketWait waits[2];
  while (!m_stopping.load(std::memory_order_acquire)) {
    if (!m_connected.load(std::memory_order_acquire)) {
      if (m_newConnection.exchange(false, std::memory_order_acq_rel)) {
        std::printf("Event GSM connected\n");
        m_call = m_link->Csd().ConnectedCall();
        m_connected.store(true, std::memory_order_release);
        continue;
      }
      std::printf("GSM wait for connection\n");
      WaitForWake();
      continue;
    }
    const bool packet = m_link->IsPSD() == 1;
    uint32_t number = 0;
    if (packet) {
      const int fd = m_link->WatchedSocket(&number);
      if (CGNSSStream* owner = Owner()) owner->Link().SetConnection(number);
      if (fd < 0) {
        Lost(true, "ReadThread PSD Error", number);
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
    // A packet connection's bytes are read only from the connection waited on.
    const CGNSSStatus status = packet ? m_link->ReadOf(number, m_received, kReceiveChunk, &count)
                                      : m_link->Read(m_received, kReceiveChunk, &count);
    if (status == CGNSSStatusOk) {
      // A data call's number is kept apart from the packet connections'.
      if (count > 0) Deliver(count, packet ? number : (m_call | kDataCallMark));
    } else if (status == CGNSSLinkNothingYet) {
      continue;
    } else {
      Lost(packet, packet ? "ReadThread PSD Error" : "ReadThread CSD Read Error", number);
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Write task

CGNSSStatus CGNSSStreamIOGSM::SendToLink(const void* data, uint32_t length) {
  return m_link->Write(data, length, nullptr);
}

// A lost packet connection: the socket closed wakes the read task, which reports it.
void CGNSSStreamIOGSM::OnSendLost() {
  if (m_link->IsPSD() == 1) {
    m_link->CloseAfterSendLoss();
  } else {
    m_link->ResetEvent();
  }
  m_wake.Signal();
}
