// The GSM transport of port E (port type 3).
//
// It creates the port's GSM link and carries the stream's bytes through it;
// it never opens or closes a connection itself. The read task sleeps until
// the link's bearer tells it of a connection (a data call up, a socket
// opened), then reads: a data call through the link's blocking read (the
// data device's event wait, which a carrier loss ends), a packet connection
// by waiting on the socket and a wake event, at most 3 s at a time. A data
// call's command lines run; a packet connection's, a correction link's (a
// caster, a direct-IP peer), never do (CGNSSStream::SetLineSource). A loss
// posts 87 (data call) or 88 (packet) to the Gsm task's mailbox 22 and the
// read task waits for the next connection; a report names the data call or
// the packet connection it is of, its number above the port letter of the
// mail's param (LinkMailParam). Closing
// the port posts 51 (modem off) to mailbox 22, with or without a call up,
// and keeps the link in the table until the Gsm task has handled it: the
// task hangs up and switches the radio off through the link.
#pragma once

#include <cstdint>
#include <memory>

#include "IO/src/PortTable.h"
#include "net/WriteMails.h"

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

class CGNSSStreamIOGSM : public CGNSSMailWriteIO {
 public:
  CGNSSStreamIOGSM();
  ~CGNSSStreamIOGSM() override;

  CGNSSStatus Install(const CGNSSPortConfig& settings) override;
  CGNSSStatus Close() override;
  uint32_t ReadThread() override;
  // The GSM transport's own rule: 0 when the mail was posted; -1 when the
  // link is missing, the transport is not open or the post failed.
  int32_t PostControl(uint32_t code, const void* payload) override;

  CGNSSConnectionGSM* Link() const { return m_link.get(); }

 protected:
  CGNSSStatus SendToLink(const void* data, uint32_t length) override;
  void OnSendLost() override;
  bool HasLink() const override { return m_link != nullptr; }

 private:
  // `number`: the packet connection read (a data call's is m_call).
  void Lost(bool packet, const char* why, uint32_t number);

  CGNSSGsmPortConfig m_settings;
  std::unique_ptr<CGNSSConnectionGSM> m_link;
  // The link of the last close, kept for whoever still holds it (see Close).
  std::unique_ptr<CGNSSConnectionGSM> m_retired;
  uint8_t m_letter = 'E';
  // The data call the read task reads (the link's number of it): its loss
  // report names it. The read task's own.
  uint32_t m_call = 0;
};

// Makes port type 3 open the GSM transport.
void RegisterGsmTransport();
