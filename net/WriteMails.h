// The write path shared by the network transports (port I's server, the
// client ports P and Q and the modem port E): a write becomes mails of the
// transport's write mailbox, in order.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "IO/src/PortTable.h"
#include "IO/src/StreamIO.h"
#include "platform/Socket.h"

class cMailBox;
class cTask_input;
class cTask_output;

// Posts `length` bytes as mails of code CGNSSMailStreamWrite, each at most
// the mailbox's payload size, with `param` and `aux` on every mail. A full
// mailbox is waited out for at most `drainMs` per mail (the time the write
// task may spend on the mail ahead), so that a burst is not cut on the
// service's own side, while the service runs: once it stops, a full
// mailbox is not waited for (runtime/ServiceStop.h). The count queued: less
// than `length` only when the mailbox stayed full.
uint32_t PostWriteMails(cMailBox& mailbox, uint32_t param, uint32_t aux, const void* data, uint32_t length,
                        uint32_t drainMs);

// The part of a link transport (ports P, Q and E) that does not depend on
// the link: the read and write tasks, the write mailbox and its write task,
// and the hand-off of received bytes to the stream. The derived transport
// owns the link, runs the read task and says how bytes go out.
class CGNSSMailWriteIO : public CGNSSStreamIO {
 public:
  CGNSSMailWriteIO();
  ~CGNSSMailWriteIO() override;

  uint32_t Read(uint8_t* buffer, uint32_t maximum, uint32_t flags) override;
  // Queues the bytes, as several mails in order when longer than one: the
  // count queued, 0 when the mailbox refused them.
  int32_t Write(const void* data, uint32_t length, int32_t a, int32_t b) override;
  bool IsOpen() const override { return m_open.load(std::memory_order_acquire); }
  uint32_t WriteThread() override;
  cTask* GetTask() const override;

  bool Connected() const { return m_connected.load(std::memory_order_acquire); }

 protected:
  // Bytes of one write mail (or a latency reply) out through the link.
  virtual CGNSSStatus SendToLink(const void* data, uint32_t length) = 0;
  // The write task found the connection lost (SendToLink answered it).
  virtual void OnSendLost() = 0;
  virtual bool HasLink() const = 0;

  // Posts a control mail (code 254 carries its latency request) to the write
  // mailbox: true when the mailbox took it; false when it refused it or the
  // transport is not open or has no link. Each transport turns this into its
  // own PostControl answer.
  bool PostControlMail(uint32_t code, const void* payload);
  // Creates the tasks and the write mailbox (one urgent slot at least, so
  // that the stop mail always finds room) and starts both tasks.
  CGNSSStatus StartTasks(const CGNSSTaskSettings& in, const CGNSSTaskSettings& out,
                         const CGNSSMailBoxSettings& mailbox);
  // The stop mail to the write task, then the wait for its end.
  void StopWriteTask();
  void DeleteTasksAndMailBox();
  // Hands `count` bytes of m_received, read on the link's connection
  // `connection`, to the stream. The first bytes of another connection
  // than the last ones' start the stream's framing afresh: a line or frame
  // that a lost connection left half-sent never joins or swallows the
  // first bytes of the next one; and the stream learns from `source`
  // whether the new connection's command lines run (a correction link's
  // never do).
  void Deliver(uint32_t count, uint32_t connection, StreamLineSource source);
  // Waits on the wake event alone until it is signalled.
  void WaitForWake();

  platform::WakeEvent m_wake;
  std::unique_ptr<cTask_input> m_readTask;

  static constexpr uint32_t kReceiveChunk = 4096;
  uint8_t m_received[kReceiveChunk] = {};

  std::atomic<bool> m_open{false};
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_connected{false};
  std::atomic<bool> m_newConnection{false};

 private:
  std::mutex m_writeLock;  // the write mailbox's pointer, and one write's mails together
  std::unique_ptr<cMailBox> m_writeMailBox;
  std::unique_ptr<cTask_output> m_writeTask;
  uint32_t m_receivedLength = 0;
  uint32_t m_receivedAt = 0;
  uint32_t m_framedConnection = 0;  // the connection of the bytes last handed over (read task)
};
