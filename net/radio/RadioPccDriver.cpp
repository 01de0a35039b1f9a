#include "net/radio/RadioPccDriver.h"

#include <cstdio>

#include "IO/src/RadioAnswers.h"
#include "runtime/Trace.h"

void CRadioPcc::Send(const pcc::Frame& frame, uint8_t answerFirst, uint8_t answerLength) {
  if (m_link != nullptr) m_link->SetRadioFrameSync(answerFirst, kAnyAnswer, answerLength);
  WriteRadio(frame.bytes, frame.length);
}

bool CRadioPcc::ReplyPassThrough(const char* model) {
  char reply[32 + 2 * CGNSSLinkProtocol::kRadioFrameSize];
  int n = std::snprintf(reply, sizeof reply, "$PQRVR,RDP,PCC,%c,%s,%02x,%u,", m_letter, model, m_passSync,
                        m_passLength);
  for (uint32_t i = 0; i < m_passLength && n > 0 && static_cast<size_t>(n) + 3 < sizeof reply; ++i) {
    n += std::snprintf(reply + n, sizeof reply - static_cast<size_t>(n), "%02x", m_frame[i]);
  }
  if (m_requestingPort != kRadioNoPort) SendTo(m_requestingPort, reply);
  if (m_frame[0] != pcc::kReset) return false;
  TracePrintf("RDP PCC cmd reset\n");
  return true;
}
