// The network client transport of ports P and Q (port type 12).
//
// The port carries correction data to or from a remote host: as NTRIP client,
// NTRIP server or direct-IP link. The transport owns nothing of the
// connection itself: the port's Ethernet link (ClientLink.h) holds the
// socket, and the Gsm task opens, closes and supervises it. The read task
// sleeps until the link has connected, then waits in poll() on the socket
// and a wake event (no timer) and hands what arrives to the stream; the write
// task takes the write mailbox's mails and sends them with the link's Write.
// A socket error or a close by the peer posts "connection lost" (88) to the
// Gsm task's mailbox and the read task waits for the next connection.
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
class CGNSSConnectionETH;

// Mail codes the client side posts to the Gsm task (mailbox 22).
inline constexpr uint32_t CGNSSMailLinkLost = 88;
inline constexpr uint32_t CGNSSMailLinkClosing = 51;

// Settings of a client port's transport.
struct CGNSSClientPortConfig : CGNSSPortConfig {
  explicit CGNSSClientPortConfig(uint8_t letter = 'P');

  uint32_t bufferSize = 2048;
  uint32_t afterBufferSize = 5;
  uint8_t flags[2] = {0, 0};
  CGNSSMailBoxSettings writeMailBox;
  CGNSSTaskSettings readTask;
  CGNSSTaskSettings writeTask;
};

class CGNSSStreamIOClient : public CGNSSStreamIO {
 public:
  CGNSSStreamIOClient();
  ~CGNSSStreamIOClient() override;

  CGNSSStatus Install(const CGNSSPortConfig& settings) override;
  CGNSSStatus Close() override;
  uint32_t Read(uint8_t* buffer, uint32_t maximum, uint32_t flags) override;
  // Queues the bytes, as several mails in order when longer than one: the
  // count queued, 0 when the mailbox refused them.
  int32_t Write(const void* data, uint32_t length, int32_t a, int32_t b) override;
  int32_t PostControl(uint32_t code, const void* payload) override;
  bool IsOpen() const override { return m_open.load(std::memory_order_acquire); }
  uint32_t ReadThread() override;
  uint32_t WriteThread() override;
  cTask* GetTask() const override;

  bool Connected() const { return m_connected.load(std::memory_order_acquire); }

 private:
  void Lost(const char* why);
  void DeleteTasksAndMailBox();

  CGNSSClientPortConfig m_settings;
  CGNSSConnectionETH* m_link = nullptr;
  uint8_t m_letter = 0;

  std::mutex m_writeLock;  // the write mailbox's pointer, and one write's mails together
  std::unique_ptr<cMailBox> m_writeMailBox;
  std::unique_ptr<cTask_input> m_readTask;
  std::unique_ptr<cTask_output> m_writeTask;
  platform::WakeEvent m_wake;

  // The bytes the read task received, handed to the stream through Read.
  static constexpr uint32_t kReceiveChunk = 4096;
  uint8_t m_received[kReceiveChunk] = {};
  uint32_t m_receivedLength = 0;
  uint32_t m_receivedAt = 0;

  std::atomic<bool> m_open{false};
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_connected{false};
  std::atomic<bool> m_newConnection{false};
};

// Makes port type 12 open the client transport.
void RegisterClientTransport();
