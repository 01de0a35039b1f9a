/*
 * Turns stream writes into mails on a write mailbox and runs the write task that sends them out
 * through the link, while received bytes reach the stream through Read. StartTasks builds both
 * tasks and the mailbox under m_writeLock, then marks the transport open. Write and
 * PostControlMail post under that same lock, so a mailbox reset cannot happen between their check
 * and their post. WriteThread takes the mailbox pointer once and loops until the stop mail from
 * StopWriteTask arrives; only then may DeleteTasksAndMailBox free the mailbox. Deliver runs on the
 * read task and offers its bytes to the stream one kReceived notice at a time.
 */
#include "net/WriteMails.h"

#include <algorithm>
#include <cstring>

#include "IO/src/Stream.h"
#include "IO/src/StreamIO.h"
#include "net/ClientLink.h"
#include "runtime/Kernel.h"
#include "runtime/MailBox.h"
#include "runtime/Task.h"

namespace {
// The write task leaves its loop on this code.
constexpr uint32_t kStopCode = CGNSSMailStop;
// Only mails of this code carry a payload in PostControlMail and get a formatted reply in
// WriteThread.
constexpr uint32_t kLatencyCode = 254;
}  // namespace

uint32_t PostWriteMails(cMailBox& mailbox, uint32_t param, uint32_t aux, const void* data, uint32_t length,
                        uint32_t drainMs) {
  const uint32_t piece = mailbox.PayloadSize();
  // A payload size of 0 would never advance `queued`, so it queues nothing.
  if (piece == 0 || data == nullptr) return 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  CGNSSMail mail;
  uint32_t queued = 0;
  // Example: 10000 bytes with a payload size of 4096 go as mails of 4096, 4096 and 1808 bytes.
  while (queued < length) {
    const uint32_t n = std::min(piece, length - queued);
    // Once the service stops, nobody waits for the link to drain.
    if (mailbox.PostWithin(mail.InitAux(CGNSSMailStreamWrite, param, aux, n, bytes + queued), drainMs,
                           cRoomWait::kGivesWayToStop) != CGNSSStatusOk) {
      // Stops at the first refused mail; the mails already posted stay queued and the returned
      // count covers only them.
      break;
    }
    queued += n;
  }
  return queued;
}

CGNSSMailWriteIO::CGNSSMailWriteIO() = default;

CGNSSMailWriteIO::~CGNSSMailWriteIO() = default;

CGNSSStatus CGNSSMailWriteIO::StartTasks(const CGNSSTaskSettings& in, const CGNSSTaskSettings& out,
                                         const CGNSSMailBoxSettings& mb) {
  m_readTask = std::make_unique<cTask_input>(in.id, in.name, in.priority, in.reserved, in.stackSize, this);
  m_writeTask = std::make_unique<cTask_output>(out.id, out.name, out.priority, out.reserved, out.stackSize, this);
  {
    std::lock_guard<std::mutex> guard(m_writeLock);
    // Slots are capped at 0x7FFF to fit int16_t, and urgent slots are clamped to 1..255: 0 becomes
    // 1, 300 becomes 255.
    m_writeMailBox = std::make_unique<cMailBox>(
        mb.id, mb.payloadSize, static_cast<int16_t>(std::min<uint32_t>(mb.slots, 0x7FFF)), out.name,
        static_cast<uint8_t>(std::clamp<uint32_t>(mb.urgentSlots, 1, 255)));
  }
  // Set before the tasks start, so Write accepts bytes as soon as they run.
  m_open.store(true, std::memory_order_release);
  if (m_readTask->Start() != CGNSSStatusOk || m_writeTask->Start() != CGNSSStatusOk) return CGNSSStatusOpenFailed;
  return CGNSSStatusOk;
}

void CGNSSMailWriteIO::StopWriteTask() {
  {
    std::lock_guard<std::mutex> guard(m_writeLock);
    // Posting under the lock keeps the stop mail from splitting the mails of a write in progress.
    if (m_writeMailBox) SendMailStop(m_writeMailBox.get());
  }
  // The wait happens outside the lock, because WriteThread takes m_writeLock when it starts and
  // would block on it otherwise.
  if (m_writeTask) m_writeTask->WaitForEnd(CGNSSWaitInfinite);
}

void CGNSSMailWriteIO::DeleteTasksAndMailBox() {
  {
    std::lock_guard<std::mutex> guard(m_writeLock);
    // This must follow StopWriteTask, because WriteThread keeps a raw pointer to this mailbox
    // until it ends.
    m_writeMailBox.reset();
  }
  m_readTask.reset();
  m_writeTask.reset();
  // The read task has ended: the port's next bytes are no link's.
  if (CGNSSStream* owner = Owner()) owner->SetLineSource(StreamLineSource::kUser);
}

cTask* CGNSSMailWriteIO::GetTask() const { return m_readTask.get(); }

void CGNSSMailWriteIO::WaitForWake() {
  platform::SocketWait wait{m_wake.Fd(), true, false, false, false};
  // Waits with no time-out (-1) on the wake descriptor; Drain empties it so that the next wait
  // blocks again.
  if (platform::WaitSockets(&wait, 1, -1) > 0 && wait.readable) m_wake.Drain();
}

void CGNSSMailWriteIO::Deliver(uint32_t count, uint32_t connection, StreamLineSource source) {
  // m_framedConnection starts at 0, and on a change the stream gets kNewPeer before any of the new
  // connection's bytes.
  if (connection != m_framedConnection) {
    NotifyStream(StreamNotice::kNewPeer);
    if (CGNSSStream* owner = Owner()) owner->SetLineSource(source);
    m_framedConnection = connection;
  }
  // At most kReceiveChunk (4096) bytes are offered; any count above that is cut to 4096.
  m_receivedLength = std::min(count, kReceiveChunk);
  m_receivedAt = 0;
  while (m_receivedAt < m_receivedLength) {
    const uint32_t before = m_receivedAt;
    NotifyStream(StreamNotice::kReceived);
    // A notice that reads nothing ends the loop, so a stream that stops reading cannot keep the
    // read task spinning; unread bytes are then dropped.
    if (m_receivedAt == before) break;
  }
  m_receivedLength = 0;
  m_receivedAt = 0;
}

uint32_t CGNSSMailWriteIO::Read(uint8_t* buffer, uint32_t maximum, uint32_t /*flags*/) {
  // Outside Deliver both counters are 0, so Read returns 0.
  const uint32_t n = std::min(maximum, m_receivedLength - m_receivedAt);
  if (n == 0) return 0;
  std::memcpy(buffer, m_received + m_receivedAt, n);
  m_receivedAt += n;
  return n;
}

int32_t CGNSSMailWriteIO::Write(const void* data, uint32_t length, int32_t /*a*/, int32_t /*b*/) {
  if (length == 0 || data == nullptr) return 0;
  std::lock_guard<std::mutex> guard(m_writeLock);
  // The check and the post happen under one lock, so the mailbox cannot be reset or stopped
  // between them.
  if (!m_writeMailBox || !IsOpen()) return 0;
  // The write task spends at most the socket's send time-out on a mail.
  return static_cast<int32_t>(PostWriteMails(*m_writeMailBox, 0, 0, data, length, kLinkSocketTimeoutMs));
}

bool CGNSSMailWriteIO::PostControlMail(uint32_t code, const void* payload) {
  // Any code other than the latency code, or a null payload, posts a mail with no payload bytes.
  const uint32_t length = payload != nullptr && code == kLatencyCode ? sizeof(CGNSSLatencyRequest) : 0;
  std::lock_guard<std::mutex> guard(m_writeLock);
  if (!HasLink() || !m_writeMailBox || !IsOpen()) return false;
  return SendMail(m_writeMailBox.get(), code, 0, length, payload) == CGNSSStatusOk;
}

uint32_t CGNSSMailWriteIO::WriteThread() {
  cMailBox* mailbox = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_writeLock);
    // The task then keeps a raw pointer to the mailbox without holding the lock.
    mailbox = m_writeMailBox.get();  // lives until this task has ended
  }
  if (mailbox == nullptr) return 0;
  auto mail = std::make_unique<CGNSSMail>();
  for (;;) {
    // A failed receive is simply retried.
    if (mailbox->Receive(*mail, CGNSSWaitInfinite) != CGNSSStatusOk) continue;
    if (mail->code == kStopCode) break;
    // The length is clamped to the payload size, so a mail's stated length never reads past its
    // data.
    const uint32_t length = std::min(mail->length, mailbox->PayloadSize());
    CGNSSStatus status = CGNSSStatusOk;
    if (mail->code == CGNSSMailStreamWrite && length > 0) {
      status = SendToLink(mail->data, length);
    } else if (mail->code == kLatencyCode && length >= sizeof(CGNSSLatencyRequest)) {
      CGNSSLatencyRequest request;
      // The request is copied out with memcpy instead of being read in place from the mail's byte
      // data.
      std::memcpy(&request, mail->data, sizeof request);
      char text[96];
      const uint32_t n = FormatLatencyReply(request, text, sizeof text);
      // A reply that formats to 0 bytes sends nothing, and the status stays Ok.
      if (n > 0) status = SendToLink(text, n);
    }
    // A refused write (a request in progress, or no connection) drops the
    // data; a failed one is a lost connection, which the read task reports
    // when it finds the socket gone.
    if (status == CGNSSLinkLost) OnSendLost();
  }
  return 0;
}
