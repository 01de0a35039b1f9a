// The radio-modem driver base: the request state machine that every radio
// type shares.
//
// A port stream holds at most one driver (CGNSSLinkProtocol owns it). A
// request (from a command handler, from start-up or from the power control)
// switches the radio into command mode on its own port, queries or writes
// its settings, and returns it to data mode; each driver fills the steps with
// its radio's language. The machine:
//
//   0 idle -> 1 entering command mode -> 2 pass-through / 3, 4 query /
//   5 write -> 7 returning to data mode -> end of request -> 0
//
// Events reach the machine from three tasks: the port's read task (framed
// answers, DispatchEvent), the command interpreter (StartRequest,
// StartPassThrough, "$GPMSK" and "$ZUDO,IDENT" sentences) and the background
// loop (OnTimer). All of them run under the port's link lock
// (CGNSSLinkProtocol::LockRadio), so one request runs at a time and a second
// start is refused with 56.
//
// A request is one work of the radio's owner (runtime/Wait.h, the radio by
// its port letter): a newer command on that radio (a new type, RDP,OFF of the
// internal radio) or the service's stop ends it at once. Its asker then has
// its NAK, its pauses end, nothing more is written to the radio, and the next
// event ends the request quietly: no alarm, no second answer.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/Status.h"

namespace runtime {
class cWork;
}

class CGNSSStream;
class CGNSSLinkProtocol;

// Radio types of the port settings and of the drivers.
enum : uint32_t {
  kRadioAutoDetect = 0,
  kRadioNone = 1,
  kRadioKVL = 2,
  kRadioPDL = 3,
  kRadioKDL = 4,
  kRadioLFE = 6,
  kRadioLFA = 7,
  kRadioADL = 8,
};

// Events handed to a radio driver.
inline constexpr uint32_t CGNSSRadioEventAnswer = 1;    // an answer: text, or the frame in RadioFrame()
inline constexpr uint32_t CGNSSRadioEventTimeout = 2;   // no answer in time
inline constexpr uint32_t CGNSSRadioEventBadFrame = 3;  // a bad or unexpected answer
inline constexpr uint32_t CGNSSRadioEventRefused = 4;   // a refused answer

// Results of the machine's steps beyond the shared status codes.
inline constexpr CGNSSStatus CGNSSRadioWait = 55;        // a command was sent, the request goes on
inline constexpr CGNSSStatus CGNSSRadioBusy = 56;        // a request already runs
inline constexpr CGNSSStatus CGNSSRadioNothing = 57;     // nothing to do
inline constexpr CGNSSStatus CGNSSRadioNextState = 58;   // go to the next state
inline constexpr CGNSSStatus CGNSSRadioReset = 59;       // reset the driver
inline constexpr CGNSSStatus CGNSSRadioComplete = 60;    // the request is complete
inline constexpr CGNSSStatus CGNSSRadioPassAnswer = 61;  // a pass-through answer

// Alarms of the radios.
inline constexpr uint32_t CGNSSAlarmRadioSettings = 25;   // "Bad radio settings"
inline constexpr uint32_t CGNSSAlarmNoRadio = 26;         // "No radio detected"
inline constexpr uint32_t CGNSSAlarmRadioCorrupted = 27;  // "Radio settings corrupted"
inline constexpr uint32_t CGNSSAlarmRadioResponse = 28;   // "Bad radio response"
inline constexpr uint32_t CGNSSAlarmRadioChannel = 29;    // "Bad radio channel"

// Mails to the receiver mailbox (19) about radio requests. 69 and 70 carry
// the port letter: the port's 15 s time-out starts (again) or stops; 72 is
// the time-out of the port named in the mail.
inline constexpr uint32_t CGNSSMailBoxRadio = 19;
inline constexpr uint32_t CGNSSMailRadioRequest = 69;
inline constexpr uint32_t CGNSSMailRadioDone = 70;
inline constexpr uint32_t CGNSSMailRadioTimeout = 72;
inline constexpr uint32_t CGNSSRadioTimeoutMs = 15000;

// Request kinds.
inline constexpr uint32_t kRadioRequestNone = 0;
inline constexpr uint32_t kRadioRequestPassThrough = 2;
inline constexpr uint32_t kRadioRequestLevel = 3;
inline constexpr uint32_t kRadioRequestQuery = 4;
inline constexpr uint32_t kRadioRequestWrite = 5;
inline constexpr uint32_t kRadioRequestDescribe = 6;

// Request states.
inline constexpr uint32_t kRadioStateIdle = 0;
inline constexpr uint32_t kRadioStateEnter = 1;
inline constexpr uint32_t kRadioStatePassThrough = 2;
inline constexpr uint32_t kRadioStateLevel = 3;
inline constexpr uint32_t kRadioStateQuery = 4;
inline constexpr uint32_t kRadioStateWrite = 5;
inline constexpr uint32_t kRadioStateLeave = 7;

// Reply forms: what the requesting port gets when a read ends.
inline constexpr uint8_t kRadioReplyNone = 0;
inline constexpr uint8_t kRadioReplyParameters = 1;    // the RDP parameter reply
inline constexpr uint8_t kRadioReplyChannelTable = 2;  // the RDP channel-table reply

// No requesting port.
inline constexpr uint8_t kRadioNoPort = 'N';

// A request from a command handler.
struct CGNSSRadioRequest {
  uint32_t port = 0;        // the radio's port letter
  uint32_t kind = 0;        // kRadioRequest...
  uint8_t changeMask = 0;   // write requests: which settings to write (per driver)
  uint8_t replyForm = 0;    // query requests (kind 4): kRadioReply...
};

// The settings of a port's radio in the configuration store (groups 37 to
// 40, instance RadioIndexFromPort).
struct CGNSSRadioSettings {
  uint8_t validity = 0;
  uint8_t channel = 0;
  uint8_t protocol = 0;
  uint16_t linkSpeed = 0;
  uint8_t sensitivity = 0;  // "HIG" 0, "MED" 1, "LOW" 2, "OFF" 3
  uint8_t channelSpacing = 0;
  uint8_t scrambler = 0;
  uint8_t fec = 0;
  uint8_t modulation = 0;   // "GMSK" 0, "4FSK" 1
  uint8_t rfLevel = 0;
};

// The replies that the RDP command builds when a read ends (they live with the
// command): the parameter reply and the channel-table reply of `radio` to
// port `to`. Installed by the command's registration; null sends nothing.
class CRadio;
struct CGNSSRadioReplies {
  void (*parameters)(CRadio& radio, uint8_t to) = nullptr;
  void (*channelTable)(CRadio& radio, uint8_t to) = nullptr;
};
void SetRadioReplies(const CGNSSRadioReplies& replies);

// Gives an opened port ('A', 'B' or 'F') the driver of the radio type stored
// for its slot. A driver of that type that the port has already is kept: a
// command gave it while the port opened (port A answers before the start-up
// opens B) and may be running a request on it. The type is read under the
// port's link lock, under which RDP stores a type and makes its driver, so
// the two never cross. "UNKNOWN" (auto-detection) makes no driver here.
void AttachStoredRadio(CGNSSStream& stream);

// 'A' 0, 'B' 1, 'D' 2, 'F' 3, any other letter 4 (no instance of groups 37 to 40).
uint32_t RadioIndexFromPort(uint8_t letter);
// "KVL" 2, "PDL" 3, "KDL" 4, "LFE" 6, "LFA" 7, "ADL" 8, "NONE" 1, "UNKNOWN" 0; other texts 1.
uint32_t RadioModelFromName(const char* name);
// The name of codes 1 to 8 ("UNKNOWN" for any other code).
const char* RadioTypeName(uint32_t code);

class CRadio {
 public:
  // A driver on no port (its settings stay cleared).
  CRadio();
  CRadio(CGNSSStream* owner, uint8_t letter, CGNSSLinkProtocol* link);
  virtual ~CRadio();
  CRadio(const CRadio&) = delete;
  CRadio& operator=(const CRadio&) = delete;

  // ---- the operations each driver fills ---------------------------------
  virtual void Init() {}
  // Back to idle: the stream returns to pass-through (link state 2, answer
  // buffers cleared, link idle again) and the request is forgotten.
  virtual void Reset();
  virtual void Describe(uint32_t /*event*/) {}
  // Auto-detection: 55 when it has begun.
  virtual CGNSSStatus Detect() { return CGNSSStatusNotImplemented; }
  virtual CGNSSStatus DropToCommandMode() { return CGNSSStatusNotImplemented; }
  virtual void DropToDataModeAndReset() {}
  virtual CGNSSStatus ReturnToDataMode() { return CGNSSStatusNotImplemented; }
  virtual CGNSSStatus QuerySettings() { return CGNSSStatusRefused; }
  virtual CGNSSStatus WriteSettings() { return CGNSSStatusRefused; }
  // The type whose answers arrive now (the auto-detection driver answers the
  // type of the candidate it probes).
  virtual uint32_t GetRadioType() const { return m_type; }
  virtual void ManageUHFPowerControl();
  virtual CGNSSStatus ApplyNewSettings(const CGNSSRadioRequest& request, uint8_t port);
  virtual CGNSSStatus OnEvent(uint32_t event, const uint8_t* data, uint32_t length);
  virtual CGNSSStatus UpdateProcess(const uint8_t* /*bytes*/, uint32_t /*length*/) {
    return CGNSSStatusNotImplemented;
  }
  virtual CGNSSStatus ProcessResponse() { return CGNSSStatusNotImplemented; }
  virtual uint32_t NextState();
  // The KVL radio's reports through the command interpreter: the frequency
  // (Hz) and bit rate of a "$GPMSK" report, and the identification of its
  // "$ZUDO,IDENT" answer ("<model>-<region>", region 1 Europe, 0 Russia).
  virtual void SetFrequencyAndRate(uint32_t /*hz*/, uint32_t /*bitRate*/) {}
  virtual void StoreIdentification(const char* /*text*/, uint8_t /*region*/) {}

  // ---- requests and events ----------------------------------------------
  // Starts a request from a command handler: 55 when the radio was asked
  // (the time-out runs), 56 when a request already runs, else the failed
  // step's status (the requesting port got a NAK).
  CGNSSStatus StartRequest(const CGNSSRadioRequest& request, uint8_t port);
  // Hands a pass-through command to the radio for `port`.
  CGNSSStatus StartPassThrough(const uint8_t* bytes, uint32_t length, uint8_t port);
  // A framed answer (event 1), a bad answer (3), or a "$GPMSK" sentence.
  virtual void DispatchEvent(uint32_t event, const uint8_t* data, uint32_t length);
  // The port's time-out expired.
  void OnTimer();
  void ReplyAck();
  void ReplyNak();

  // The RDP PAR query asked while a request runs: `port` waits for the end
  // of that request, whatever it is and however it ends. The request's own
  // asker keeps its answer; every waiting port gets one answer: the
  // parameter reply when the request ends well, NAK when it fails or a newer
  // command ends it.
  void AnswerParametersWhenDone(uint8_t port) {
    if (port >= 'A' && port <= 'Z') m_parametersWaiting |= 1u << (port - 'A');
  }
  bool AnswersParametersTo(uint8_t port) const {
    return port >= 'A' && port <= 'Z' && (m_parametersWaiting & (1u << (port - 'A'))) != 0;
  }
  // Winds up, under the port's link lock, a request whose work has ended (a
  // newer command superseded the radio's owner, or the stop began) at once
  // rather than at its next event: the waiting ports get NAK, the driver is
  // reset and the port's time-out stopped; no alarm. The asker had its NAK
  // from the supersede itself. False, and nothing done, when no ended
  // request runs: a request that runs on is only ended by a supersede.
  bool EndEndedRequestNow();
  // Whether a request runs whose work has ended (superseded, or the stop).
  bool RequestEnded() const;

  // ---- what the command handlers read -----------------------------------
  uint8_t Letter() const { return m_letter; }
  uint32_t State() const { return m_state; }
  uint32_t RequestKind() const { return m_requestKind; }
  uint8_t RequestingPort() const { return m_requestingPort; }
  uint8_t ReplyForm() const { return m_replyForm; }
  bool Busy() const { return m_state != kRadioStateIdle; }
  const CGNSSRadioSettings& Settings() const { return m_settings; }
  const char* Response() const { return m_response; }
  uint32_t ResponseLength() const { return m_responseLength; }
  CGNSSStream* Owner() const { return m_owner; }
  CGNSSLinkProtocol* Link() const { return m_link; }
  // The pass-through ticks counted while the radio has not answered the
  // enter sequence.
  static constexpr uint32_t kPassThroughTicks = 3;

 protected:
  // Reads the port's settings again (only the validity when it is 0).
  void ReadSettings();
  // After a failed request: validity 0, table type and power type "NONE";
  // a failed write is followed by a query of the same port.
  void ClearStoredSettings();
  // Posts 69 (start) or 70 (stop) with the port letter to the receiver.
  void PostTimer(uint32_t code) const;
  // Sends a line to port `to` with its checksum.
  static void SendTo(uint8_t to, const char* text);
  // Writes raw bytes to the radio's port; nothing once the request's work
  // has ended.
  void WriteRadio(const void* bytes, uint32_t length) const;
  void WriteRadio(const char* text) const;
  // The radio-link-idle flag of the radio's port.
  void SetLinkIdle(bool idle) const;
  // The stream's link state (0 waiting for an answer, 2 pass-through).
  void SetLinkState(uint32_t state) const;
  void ClearAnswerBuffers() const;
  static void Alarm(uint32_t code);

  // Begins the request's work for `asker` ('N': none, no answer owed):
  // false when it was born ended (the asker has had its NAK).
  bool BeginWork(uint8_t asker);
  // A pause of the running request (of the service when none runs): false
  // when its work ended before the time was up. A sequence of pauses and
  // writes may run on after that: the pauses end at once and the writes send
  // nothing (WriteRadio).
  bool Pause(uint32_t ms) const;
  // Sends `text` to the requesting port and forgets it: the request's one
  // answer when that port is the work's asker (nothing once it was answered),
  // else a plain answer.
  void Reply(const char* text);
  // Ends a request whose work has ended: the waiting ports get NAK, the
  // driver is reset and the port's time-out stopped. No alarm, and the
  // asker has had its answer.
  void EndEndedRequest();

  CGNSSStream* m_owner = nullptr;
  CGNSSLinkProtocol* m_link = nullptr;
  uint8_t m_letter = kRadioNoPort;
  uint8_t m_type = kRadioNone;
  CGNSSRadioSettings m_settings;
  uint32_t m_requestKind = kRadioRequestNone;
  uint8_t m_requestingPort = kRadioNoPort;
  uint8_t m_replyForm = kRadioReplyNone;
  uint8_t m_describeFailed = 0;
  uint32_t m_state = kRadioStateIdle;
  uint8_t m_error = 0;
  uint8_t m_retries = 0;
  uint8_t m_changeMask = 0;
  uint32_t m_passThroughTicks = 0;
  char m_response[200] = {};
  uint32_t m_responseLength = 0;
  // The ports ('A' bit 0) waiting for the parameter reply at the end of the
  // running request.
  uint32_t m_parametersWaiting = 0;
  // The running request's work and the port it owes its answer ('N' none);
  // null while idle.
  std::unique_ptr<runtime::cWork> m_work;
  uint8_t m_workAsker = kRadioNoPort;

  // Ends the request: Describe, the replies (NAK and cleared settings after
  // an error), then Reset.
  void EndRequest(uint32_t event);
  // Answers the waiting ports once: NAK when the request failed, else the
  // parameter reply (sent with the driver idle, so a reply that must read the
  // radio first starts that read).
  void AnswerWaitingPorts(bool failed);
};
