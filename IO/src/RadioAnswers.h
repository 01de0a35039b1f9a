// Radio-modem and NTRIP caster answers in a port's received bytes.
//
// A port that carries a UHF radio modem receives the radio's answers to its
// configuration requests mixed into its data; a port on which a network link
// runs NTRIP first receives the caster's answer to the connection request,
// possibly a whole source table. While a radio driver or a network link waits
// for such an answer (link state 0 or 1), the port's stream passes each
// arrival through CGNSSLinkProtocol::Preprocess before framing it:
//
// - NTRIP (GSM and TCP client ports): the caster's answer is recognised by
//   its status line, a whole line: "ICY 200 OK", "HTTP/1.x 200 ...",
//   "SOURCETABLE 200 OK", a bare "OK", a "401 Unauthorized" status or
//   "ERROR - Bad Password"; refusals are tested first. Lines before the
//   status line are dropped. An acceptance posts mail 92 and a refusal mail
//   126 to the Gsm task's mailbox (22); a source table is kept (bounded) up to
//   "ENDSOURCETABLE", published for the Gsm task and announced with mail 90.
//   The answer is taken out of the bytes; what follows it is framed.
// - Radio modems (serial and radio-only ports): text answers (radio types 4,
//   6, 7) and binary answer frames with their checksum (types 3, 8) are
//   handed to the port's radio driver (CRadio::DispatchEvent).
//
// The object also owns the port's radio driver. Everything here is guarded by
// one lock, so the driver can be replaced while the port's read task uses it;
// drivers and links may call back into this object from DispatchEvent.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "IO/src/Radio.h"
#include "runtime/Status.h"

class CGNSSStream;
class CGNSSLinkProtocol;

// ---- radio drivers -------------------------------------------------------------

// Creates the driver of a radio type for a port, or null. The radio drivers
// install theirs; until then no driver exists.
using RadioFactory = std::unique_ptr<CRadio> (*)(uint32_t radioType, uint8_t letter, CGNSSStream* owner,
                                                 CGNSSLinkProtocol& link);
void SetRadioFactory(RadioFactory factory);
// True when a driver of `radioType` can be created (a type with a driver, and
// the drivers installed); auto-detection (type 0) is not asked here.
bool RadioDriverAvailable(uint32_t radioType);

// The two's complement of the 8-bit sum of the bytes.
uint8_t PccChecksum(const uint8_t* bytes, uint32_t count);

// The first occurrence of the NUL-terminated pattern within the first
// `length` bytes, or null (also for an empty pattern).
const uint8_t* FindBytes(const uint8_t* buffer, uint32_t length, const char* pattern);

// ---- caster answers --------------------------------------------------------------

enum class CasterAnswer : uint8_t { kNone, kAccepted, kRefused, kSourceTable };

// What one line of a caster's answer (without its CR LF) says.
CasterAnswer ClassifyCasterLine(const char* line, uint32_t length);

// Mails to the Gsm task (mailbox 22), each with the port letter and the
// connection's number (SetConnection) as parameter (LinkMailParam).
inline constexpr uint32_t CGNSSMailBoxGsm = 22;
inline constexpr uint32_t CGNSSMailSourceTable = 90;
inline constexpr uint32_t CGNSSMailCasterAccepted = 92;
inline constexpr uint32_t CGNSSMailCasterRefused = 126;

// ---- the link protocol of one port -------------------------------------------------

class CGNSSLinkProtocol {
 public:
  // Link states.
  static constexpr uint32_t kWaiting = 0;      // a request waits for its answer
  static constexpr uint32_t kAnswering = 1;    // the answer has begun
  static constexpr uint32_t kPassThrough = 2;  // nothing expected

  static constexpr uint32_t kRadioFrameSize = 30;
  static constexpr uint32_t kRadioReplyStateSize = 10;
  static constexpr uint32_t kRadioTextMax = 1024;
  static constexpr uint32_t kTextPrefixMax = 31;
  // A status line longer than this is no caster's answer.
  static constexpr uint32_t kStatusLineMax = 512;
  // The source table grows in blocks and is kept up to a bound; a longer
  // table is cut after its last whole line.
  static constexpr uint32_t kSourceTableBlock = 100000;
  static constexpr uint32_t kSourceTableMaxBlocks = 20;

  // `owner`: the stream whose output pauses while a radio request runs (null: none).
  explicit CGNSSLinkProtocol(uint8_t letter, CGNSSStream* owner = nullptr);
  ~CGNSSLinkProtocol();
  CGNSSLinkProtocol(const CGNSSLinkProtocol&) = delete;
  CGNSSLinkProtocol& operator=(const CGNSSLinkProtocol&) = delete;

  // ---- the received bytes ---------------------------------------------------
  // Runs the link step of a port of `portType` over the `count` new bytes at
  // `bytes` (they stay in the caller's buffer): the answers are taken out and
  // `count` shrinks to the bytes left to frame, which are moved to the start.
  // True when framing goes on now, false when it waits. Pass-through (state 2)
  // and port types without a link step leave the bytes and answer true.
  bool Preprocess(uint32_t portType, uint8_t* bytes, uint32_t& count);

  uint32_t State() const { return m_state.load(std::memory_order_acquire); }
  // Set by the radio drivers and network links: 0 when they send a request
  // that expects an answer (a status line begun before is forgotten), 2 when
  // it has ended.
  void SetState(uint32_t state);

  // ---- the radio driver -----------------------------------------------------
  // Replaces the port's driver by one of `radioType` (prints "CreateRadioLink
  // on %c %d \r\n"): 0, or 37 (unknown type, or no driver) leaving the port
  // without driver. Type 0 starts auto-detection: when Detect answers 55 the
  // status is 0 and mail 69 goes to the receiver; otherwise the driver is
  // reset and the status is Detect's.
  CGNSSStatus CreateRadioLink(uint32_t radioType, CGNSSStream* owner);
  void DeleteRadioLink();
  bool HasRadioLink() const;
  // The driver is used only while the lock is held; the driver's own
  // operations run under it (one request at a time).
  std::unique_lock<std::recursive_mutex> LockRadio() const { return std::unique_lock<std::recursive_mutex>(m_lock); }
  CRadio* Radio() const { return m_radio.get(); }
  // The request's time-out has expired and waits for the lock. Whoever takes
  // the lock next ends the request with it: the background loop, or the read
  // task with the radio's next answer, so that answers coming back to back
  // cannot keep the time-out out for ever. The request's end clears it.
  void MarkRadioTimeoutDue() { m_radioTimeoutDue.store(true, std::memory_order_release); }
  bool TakeRadioTimeoutDue() { return m_radioTimeoutDue.exchange(false, std::memory_order_acq_rel); }
  // Clear while a radio request runs: the port's own output pauses (the
  // owner's PauseOutput), and goes on when it is set again (ResumeOutput,
  // on the caller's task).
  bool RadioLinkIdle() const { return m_radioLinkIdle.load(std::memory_order_acquire); }
  void SetRadioLinkIdle(bool idle);
  // The KVL radio's sentences reach the command interpreter: the port waits
  // for its "$ZUDO,IDENT" answer (identification wait) or for its "$GPMSK"
  // report; the handlers take one only while it is awaited.
  bool AwaitingIdentification() const { return m_awaitIdent.load(std::memory_order_acquire); }
  void SetAwaitingIdentification(bool on) { m_awaitIdent.store(on, std::memory_order_release); }
  bool AwaitingMsk() const { return m_awaitMsk.load(std::memory_order_acquire); }
  void SetAwaitingMsk(bool on) { m_awaitMsk.store(on, std::memory_order_release); }
  // 1 once a radio link of type 0 was created.
  uint32_t RadioAutoDetection() const { return m_autoDetection.load(std::memory_order_relaxed); }

  // Binary answers: their first byte, second byte (255: any) and total
  // length (2..30, the last byte being the checksum): false (nothing
  // changed) for another length.
  bool SetRadioFrameSync(uint8_t first, uint8_t second, uint8_t length);
  // Text answers: the beginning of the expected answer (null or "": any line).
  void SetRadioTextPrefix(const char* prefix);
  // The last good binary answer frame.
  void CopyRadioFrame(uint8_t out[kRadioFrameSize]) const;
  // The drivers' scratch state, zeroed by ClearNtripBuffers.
  void GetRadioReplyState(uint8_t out[kRadioReplyStateSize]) const;
  void SetRadioReplyState(const uint8_t state[kRadioReplyStateSize]);

  // ---- NTRIP answers -----------------------------------------------------------
  // The link's connection whose bytes the port receives now (its number,
  // LinkMailParam): the answers' mails to the Gsm task name it, so that an
  // answer of a connection closed meanwhile is told from the next one's.
  // Set by the transport's read task before it hands bytes on.
  void SetConnection(uint32_t number) { m_connection.store(number, std::memory_order_release); }
  // The Gsm task sent a request on connection `number` of the link: its
  // answer is awaited (state 0).
  void AwaitAnswer(uint32_t number);
  // Connection `number` has ended (0: whichever): a source table cut short
  // is closed with "ENDSOURCETABLE" and published, nothing more is awaited,
  // and the table being received is freed. An end of a connection before
  // the one whose answer is awaited changes nothing.
  void EndConnection(uint32_t number);

  // ---- NTRIP source table -----------------------------------------------------
  // Ends the table being received with "ENDSOURCETABLE\r\n" (on a line of its
  // own): false when there is none.
  bool TerminateSourceTable();
  // Publishes the table being received (it must begin with its status line)
  // and posts mail 90: 0, or 33 when there is no such table.
  CGNSSStatus PublishSourceTable();
  void FreeSourceTable();
  void FreePublishedSourceTable();
  // Empties the radio answer buffers, the reply state and the text prefix.
  void ClearNtripBuffers();
  // The last published table, or null.
  std::shared_ptr<const std::string> PublishedSourceTable() const;
  uint32_t SourceTableLength() const;

 private:
  bool CasterStep(uint8_t* bytes, uint32_t& count);
  bool SourceTableStep(uint8_t* bytes, uint32_t& count, uint32_t at);
  bool RadioStep(uint8_t* bytes, uint32_t& count);
  void TextAnswers(const uint8_t* bytes, uint32_t count);
  bool FrameAnswers(const uint8_t* bytes, uint32_t count);
  void AppendSourceTable(const uint8_t* bytes, uint32_t count);
  bool EndOfTableSeen(uint8_t b);
  void PostGsm(uint32_t code) const;
  // Room for `need` bytes in the table, in whole blocks: false when none.
  bool GrowTable(uint32_t need);

  const uint8_t m_letter;
  CGNSSStream* const m_owner;
  std::atomic<uint32_t> m_state{kPassThrough};
  std::atomic<uint32_t> m_connection{0};
  uint32_t m_awaited = 0;  // the connection whose answer is awaited (under m_lock)
  std::atomic<uint32_t> m_autoDetection{0};
  std::atomic<bool> m_radioLinkIdle{true};
  std::atomic<bool> m_radioTimeoutDue{false};
  std::atomic<bool> m_awaitIdent{false};
  std::atomic<bool> m_awaitMsk{false};

  mutable std::recursive_mutex m_lock;
  std::unique_ptr<CRadio> m_radio;

  // Radio answers.
  uint8_t m_syncFirst = 0;
  uint8_t m_syncSecond = 255;
  uint8_t m_frameLength = 0;  // 0: no binary answer expected
  uint8_t m_radioFrame[kRadioFrameSize] = {};
  uint8_t m_replyState[kRadioReplyStateSize] = {};
  char m_textPrefix[kTextPrefixMax + 1] = {};
  std::unique_ptr<uint8_t[]> m_frameBuffer;  // kFrameBufferSize bytes
  uint32_t m_frameHeld = 0;
  uint8_t m_text[kRadioTextMax + 1] = {};  // NUL-terminated
  uint32_t m_textHeld = 0;

  // Caster answers.
  char m_statusLine[kStatusLineMax] = {};
  uint32_t m_statusHeld = 0;
  bool m_statusTooLong = false;
  std::unique_ptr<char[]> m_table;  // NUL-terminated
  uint32_t m_tableLength = 0;
  uint32_t m_tableBlocks = 0;
  bool m_tableCut = false;
  uint32_t m_endMatch = 0;  // bytes of "ENDSOURCETABLE\r\n" matched so far
  std::shared_ptr<const std::string> m_published;
};
