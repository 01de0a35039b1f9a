/*
 * Finds the radio on a port by probing PDL, KDL and ADL in that order, handing each enter and
 * leave sequence to an owned driver of that type. Detect starts the enter state with PDL. In
 * OnEvent, an answer in the enter state stores the candidate as the port's configured type, and an
 * answer in a later state posts the detection mail and resets. A timeout, or too many bad frames,
 * moves on through TryNext. When ADL fails too, the port's type is set to "NONE".
 */
#include "net/radio/RadioAutoDetect.h"

#include "IO/src/RadioAnswers.h"
#include "config/ConfigKeys.h"
#include "net/radio/RadioADL.h"
#include "net/radio/RadioAT.h"
#include "net/radio/RadioPDL.h"
#include "runtime/MailBox.h"
#include "runtime/Trace.h"

// The request is a describe request (kind 6) whose describe step is never
// run: an answer to the enter sequence goes straight to the leave sequence,
// and the answer to that ends the detection.

namespace {

// Only the PDL and ADL probes wait this long before dropping to command mode; KDL does not.
constexpr uint32_t kProbePauseMs = 5000;
// Marks the end of the candidate list; TryNext turns it into kRadioNone before it is kept.
constexpr uint8_t kNoCandidate = 5;

}  // namespace

CRadioAutoDetect::CRadioAutoDetect(CGNSSStream* owner, uint8_t letter, CGNSSLinkProtocol* link)
    : CRadio(owner, letter, link),
      m_pdl(std::make_unique<CRadioPDL>(owner, letter, link)),
      m_kdl(std::make_unique<CRadioKDL>(owner, letter, link)),
      m_adl(std::make_unique<CRadioADL>(owner, letter, link)) {
  m_type = kRadioAutoDetect;
}

CRadioAutoDetect::~CRadioAutoDetect() = default;

void CRadioAutoDetect::Init() { m_candidate = kRadioNone; }

void CRadioAutoDetect::Reset() {
  TracePrintf("Autodetect reset\r\n");
  CRadio::Reset();
}

// ADL and any unlisted value both end the list.
uint8_t CRadioAutoDetect::NextCandidate(uint8_t candidate) {
  switch (candidate) {
    case kRadioPDL: return kRadioKDL;
    case kRadioKDL: return kRadioADL;
    default: return kNoCandidate;
  }
}

CGNSSStatus CRadioAutoDetect::Detect() {
  // A second Detect during a running detection returns CGNSSRadioBusy and changes nothing.
  if (m_state != kRadioStateIdle) return CGNSSRadioBusy;
  m_retries = 0;
  m_requestKind = kRadioRequestDescribe;
  m_describeFailed = 1;
  m_error = 0;
  m_state = kRadioStateEnter;
  m_candidate = kRadioPDL;
  // The first probe starts at once; the caller gets the status of the PDL enter step.
  return DropToCommandMode();
}

CGNSSStatus CRadioAutoDetect::DropToCommandMode() {
  switch (m_candidate) {
    case kRadioPDL:
      TracePrintf("Try to find PDL\r\n");
      Pause(kProbePauseMs);
      return m_pdl->DropToCommandMode();
    case kRadioKDL:
      TracePrintf("Try to find Q-Wave\r\n");
      return m_kdl->DropToCommandMode();
    case kRadioADL: {
      TracePrintf("Try to find ADL\r\n");
      Pause(kProbePauseMs);
      return m_adl->DropToCommandMode();
    }
    default: return CGNSSStatusRefused;
  }
}

// PDL and ADL both get their leave frame through the PDL driver.
void CRadioAutoDetect::SendLeaveFrame() const { m_pdl->ReturnToDataMode(); }

CGNSSStatus CRadioAutoDetect::ReturnToDataMode() {
  switch (m_candidate) {
    case kRadioPDL:
    // The status of the leave frame is not passed on; the wait is for an answer or a timeout.
    case kRadioADL: SendLeaveFrame(); return CGNSSRadioWait;
    case kRadioKDL: return m_kdl->ReturnToDataMode();
    default: return CGNSSStatusRefused;
  }
}

CGNSSStatus CRadioAutoDetect::TryNext() {
  // Each candidate gets its own bad-frame budget.
  m_retries = 0;
  m_candidate = NextCandidate(m_candidate);
  if (m_candidate == kNoCandidate) {
    m_candidate = kRadioNone;
    m_detected = kRadioNone;
    TracePrintf("RESET: Switch to next radio 0\r\n");
    cfg::Set(cfg::typeTD::typeTD, "NONE", RadioIndexFromPort(m_letter));
    Reset();
    return CGNSSRadioNothing;
  }
  // The link goes back to pass-through and old answers are cleared before the next candidate's
  // enter sequence.
  SetLinkState(CGNSSLinkProtocol::kPassThrough);
  ClearAnswerBuffers();
  return DropToCommandMode();
}

CGNSSStatus CRadioAutoDetect::OnEvent(uint32_t event, const uint8_t* /*data*/, uint32_t /*length*/) {
  switch (event) {
    case CGNSSRadioEventAnswer:
      m_retries = 0;
      if (m_state == kRadioStateEnter) {
        TracePrintf("Radio is detected !!!\r\n");
        // Kept here because the mail sent after the leave answer carries it as aux.
        m_detected = m_candidate;
        cfg::Set(cfg::typeTD::typeTD, RadioTypeName(m_detected), RadioIndexFromPort(m_letter));
        if (m_letter == 'D') {
          TracePrintf("RADIO %s is detected on D\n\n", RadioTypeName(m_detected));
          // The internal radio's flag has no use here: this system has no port D stream.
        }
        NextState();
        break;
      }
      {
        // An answer in any state other than enter ends detection. The mail carries the port letter
        // and the detected type, and Reset runs even when no mailbox is found.
        CGNSSMail mail;
        mail.code = kMailDetected;
        mail.param = m_letter;
        mail.aux = m_detected;
        if (cMailBox* box = GetMailBox(CGNSSMailBoxRadio)) box->PostUrgent(mail);
      }
      TracePrintf("Send Mail autodetect done\r\n");
      Reset();
      break;
    case CGNSSRadioEventTimeout:
      // A PCC radio may have entered command mode without an answer heard.
      if (m_candidate == kRadioPDL || m_candidate == kRadioADL) SendLeaveFrame();
      return TryNext();
    case CGNSSRadioEventBadFrame:
      // Five bad frames each re-send the current step; the sixth one moves on to the next
      // candidate.
      if (m_retries < kBadAnswersMax) {
        ++m_retries;
        break;
      }
      TracePrintf("RESET: Switch to next radio 1\r\n");
      return TryNext();
    default: return CGNSSStatusRefused;
  }
  // After an answer or a tolerated bad frame, the step for the current state is sent again: the
  // enter state re-sends the candidate's enter sequence, and the leave state re-sends the leave.
  switch (m_state) {
    case kRadioStateIdle: return CGNSSStatusOk;
    case kRadioStateEnter: return DropToCommandMode();
    case kRadioStateLeave: return ReturnToDataMode();
    default: return CGNSSStatusRefused;
  }
}
