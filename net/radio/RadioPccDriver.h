// What the two binary PCC radios (PDL, ADL) share: sending a frame with the
// stream armed for its answer, and the answer of a pass-through frame to the
// port that asked for it.
#pragma once

#include <cstdint>

#include "IO/src/Radio.h"
#include "net/radio/RadioPcc.h"

class CRadioPcc : public CRadio {
 public:
  CRadioPcc(CGNSSStream* owner, uint8_t letter, CGNSSLinkProtocol* link) : CRadio(owner, letter, link) {}

 protected:
  static constexpr uint8_t kAnyAnswer = 255;

  // Writes the frame after arming the stream for an answer that starts with
  // answerFirst and has answerLength bytes.
  void Send(const pcc::Frame& frame, uint8_t answerFirst, uint8_t answerLength);
  // Sends "$PQRVR,RDP,PCC,<letter>,<model>,<sync>,<length>,<frame in hex>"
  // to the asking port; true when the frame is the radio's reset answer.
  bool ReplyPassThrough(const char* model);

  uint8_t m_passSync = 0;    // first byte of the pass-through's answer
  uint8_t m_passLength = 0;  // its length
  uint8_t m_frame[30] = {};  // the answer taken
};
