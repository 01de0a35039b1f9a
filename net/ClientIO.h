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
// Gsm task's mailbox, naming the connection (the link's number of it) that
// the read task waited on, and the read task waits for the next connection.
// The caster's answers that the stream finds in the bytes name it too. The
// bytes are a correction link's: their command lines are never run
// (CGNSSStream::SetLineSource).
#pragma once

#include <cstdint>

#include "IO/src/PortTable.h"
#include "net/WriteMails.h"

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

class CGNSSStreamIOClient : public CGNSSMailWriteIO {
 public:
  CGNSSStreamIOClient();
  ~CGNSSStreamIOClient() override;

  CGNSSStatus Install(const CGNSSPortConfig& settings) override;
  CGNSSStatus Close() override;
  uint32_t ReadThread() override;
  // The transports' rule: -1 when the mail was posted, and when the
  // transport is not open; 0 when the post failed (mailbox full, no link).
  int32_t PostControl(uint32_t code, const void* payload) override;

 protected:
  CGNSSStatus SendToLink(const void* data, uint32_t length) override;
  void OnSendLost() override;
  bool HasLink() const override { return m_link != nullptr; }

 private:
  // The connection `number` of the link is lost (or ended): "connection
  // lost" (88) naming it.
  void Lost(const char* why, uint32_t number);

  CGNSSClientPortConfig m_settings;
  CGNSSConnectionETH* m_link = nullptr;
  uint8_t m_letter = 0;
};

// Makes port type 12 open the client transport.
void RegisterClientTransport();
