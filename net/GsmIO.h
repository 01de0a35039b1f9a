// The GSM transport of port E (port type 3).
//
// It creates the port's GSM link and carries the stream's bytes through it;
// it never opens or closes a connection itself. The read task sleeps until
// the link's bearer tells it of a connection (a data call up, a socket
// opened), then reads: a data call through the link's blocking read (the
// data device's event wait, which a carrier loss ends), a packet connection
// by waiting on the socket and a wake event, at most 3 s at a time. A loss
// posts 87 (data call) or 88 (packet) to the Gsm task's mailbox 22 and the
// read task waits for the next connection. Closing the port posts 51 (modem
// off) to mailbox 22, with or without a call up.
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
class CGNSSConnectionGSM;

// Mail codes the transport posts to mailbox 22.
inline constexpr uint32_t CGNSSMailCsdLost = 87;

// Settings of port E's transport.
struct CGNSSGsmPortConfig : CGNSSPortConfig {
  CGNSSGsmPortConfig();

  CGNSSMailBoxSettings writeMailBox;
  CGNSSTaskSettings readTask;
  CGNSSTaskSettings writeTask;
};

class CGNSSStreamIOGSM : public CGNSSStreamIO {
 public:
  CGNSSStreamIOGSM();
  ~CGNSSStreamIOGSM() override;

  CGNSSStatus Install(const CGNSSPortConfig& settings) override;
  CGNSSStatus Close() override;
  uint32_t Read(uint8_t* buffer, uint32_t maximum, uint32_t flags) override;
  int32_t Write(const void* data, uint32_t length, int32_t a, int32_t b) override;
  int32_t PostControl(uint32_t code, const void* payload) override;
  bool IsOpen() const override { return m_open.load(std::memory_order_acquire); }
  uint32_t ReadThread() override;
  uint32_t WriteThread() override;
  cTask* GetTask() const override;

  bool Connected() const { return m_connected.load(std::memory_order_acquire); }
  CGNSSConnectionGSM* Link() const { return m_link.get(); }

 private:
  void Lost(bool packet, const char* why);
  void Deliver(uint32_t count);
  void DeleteTasksAndMailBox();

  CGNSSGsmPortConfig m_settings;
  std::unique_ptr<CGNSSConnectionGSM> m_link;
  uint8_t m_letter = 'E';

  std::mutex m_writeLock;  // the write mailbox's pointer, and one write's mails together
  std::unique_ptr<cMailBox> m_writeMailBox;
  std::unique_ptr<cTask_input> m_readTask;
  std::unique_ptr<cTask_output> m_writeTask;
  platform::WakeEvent m_wake;

  static constexpr uint32_t kReceiveChunk = 4096;
  uint8_t m_received[kReceiveChunk] = {};
  uint32_t m_receivedLength = 0;
  uint32_t m_receivedAt = 0;

  std::atomic<bool> m_open{false};
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_connected{false};
  std::atomic<bool> m_newConnection{false};
};

// Makes port type 3 open the GSM transport.
void RegisterGsmTransport();
