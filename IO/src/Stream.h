// Port streams.
//
// Every way into or out of the receiver is a port named by one letter, and
// every port is a stream: the one place through which everybody writes to the
// port (Write) and through which received bytes arrive (ProcessReceived, on
// the read task of the stream's transport). A stream owns at most one
// transport, built by Open from the port settings. It mirrors traffic to
// other ports on request (TEE for written data, SPY and two copy targets for
// received data), frames received bytes into messages (the framer it derives
// from) and hands each message to its decoding operation.
//
// Links between streams never loop: a link that would close a cycle of TEE,
// SPY and copy links is refused when it is made, and a forwarding chain that
// grows longer than any loop-free chain can be is cut where it is met.
//
// Concurrency. ProcessReceived, the framer and the decoding run on the read
// task of the transport only. Write runs on any task; the transport's Write
// is where concurrent writers meet. The transport pointer and the links are
// read without blocking writers of other ports; Close releases the transport
// only when no writer still uses it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>

#include "IO/src/OutputHold.h"
#include "IO/src/OwedAnswers.h"
#include "IO/src/PortTable.h"
#include "IO/src/RadioAnswers.h"
#include "IO/src/StreamFramer.h"
#include "IO/src/StreamIO.h"
#include "runtime/Status.h"

class cTask;
struct CommandRecord;

// One text field of a port's peer identification (type, name or version),
// copied out of the stream under its lock. The stream's own record is reset
// and stored again when its peer restarts (port G's read task does so while
// other tasks print the board's name), so no reader keeps a pointer into it:
// a reader keeps this copy, which nothing changes under it. Absent (and
// empty) when the port holds no identification of that index.
template <size_t N>
class CGNSSIdentText {
 public:
  static constexpr size_t kSize = N;  // the field's size with its NUL

  CGNSSIdentText() = default;
  explicit CGNSSIdentText(const char* text) : m_present(true) {
    std::snprintf(m_text, sizeof m_text, "%s", text != nullptr ? text : "");
  }

  explicit operator bool() const { return m_present; }
  // The text ("" when absent). A named copy only: a pointer into a
  // temporary would outlive it.
  const char* c_str() const& { return m_text; }
  const char* c_str() const&& = delete;

 private:
  bool m_present = false;
  char m_text[N] = {};
};

// The fields of the identification record: 5, 13 and 10 characters with
// their NUL.
using CGNSSIdentType = CGNSSIdentText<5>;
using CGNSSIdentName = CGNSSIdentText<13>;
using CGNSSIdentVersion = CGNSSIdentText<10>;

// Alarms raised by the stream layer.
inline constexpr uint32_t CGNSSAlarmSpyTooLong = 39;
inline constexpr uint32_t CGNSSAlarmInputBufferFull = 44;
// Mail of a write to mailbox 17.
inline constexpr uint32_t CGNSSMailPortWritten = 104;
inline constexpr uint32_t CGNSSMailBoxPortWritten = 17;

class CGNSSStream : public CGNSSStreamFramer {
 public:
  static constexpr uint32_t kPortBufferSize = 4096;
  // Mirror copies go out in writes of at most this many bytes.
  static constexpr uint32_t kMirrorChunk = 2048;
  // Write words of the stream's own mirror copies.
  static constexpr int32_t kMirrorA = 0;
  static constexpr int32_t kMirrorB = 20;

  CGNSSStream(uint8_t letter, uint32_t bufferSize);
  virtual ~CGNSSStream();
  CGNSSStream(const CGNSSStream&) = delete;
  CGNSSStream& operator=(const CGNSSStream&) = delete;

  // ---- transport -------------------------------------------------------
  // Builds and installs the transport of the settings' port type: 0; 37 when
  // the type is not a port type or no transport of that type exists;
  // otherwise the install's status (the stream stays closed). Open does not
  // close a transport that is there already: callers Close first.
  virtual CGNSSStatus Open(const CGNSSPortConfig& settings);
  // Undoes one Open; the last one closes and deletes the transport. Returns
  // the transport's Close status, or 0.
  CGNSSStatus Close();
  bool IsOpen() const;
  virtual int32_t Query(int32_t a, int32_t b);
  // 33 without transport.
  virtual CGNSSStatus UpdatePort(const CGNSSPortUpdate& update);
  // -1 without transport.
  virtual int32_t PostControl(uint32_t code, const void* payload);
  // The transport (null while closed); keep the returned pointer only while
  // using it.
  std::shared_ptr<CGNSSStreamIO> Transport() const;
  uint32_t CurrentPortType() const { return m_portType.load(std::memory_order_relaxed); }

  // ---- radio link, link protocol, source table ------------------------------
  // The port's radio-modem driver, the radio and caster answers taken out of
  // its received bytes and the NTRIP source table. Close leaves it as it is.
  CGNSSLinkProtocol& Link() { return m_link; }
  const CGNSSLinkProtocol& Link() const { return m_link; }
  CGNSSStatus CreateRadioLink(uint32_t radioType) { return m_link.CreateRadioLink(radioType, this); }
  void DeleteRadioLink() { m_link.DeleteRadioLink(); }

  // ---- writing ---------------------------------------------------------
  // Word `a` of the answers and listings of commands (all clients). They are
  // written at once also while the port's output is held.
  static constexpr int32_t kAnswerWord = -1;

  // Sends bytes to the port: the TEE copy first, then the transport's Write.
  // Returns what the transport returns (the count queued, 0 or -1 when
  // refused), 0 without transport. While a radio request runs on the port
  // (its radio-link-idle flag is clear) the port's normal output pauses:
  // every write but a command's answer (word a = kAnswerWord) is held, in
  // order, and goes out once the radio is back in data mode (the whole
  // length is answered); see CGNSSOutputHold.
  //
  // On a board port ('G', 'H') every byte written (Write, WriteOutput,
  // WriteCorrection, the copies of other ports, held output) is read as
  // the board reads it, and each sentence owing an answer is counted
  // (OwedAnswers), in the order the bytes go to the line.
  int32_t Write(const void* data, uint32_t length, int32_t a, int32_t b);
  int32_t WriteString(const char* text, int32_t a, int32_t b);
  // The same for a periodic output: the transport's WriteOutput, which never
  // waits on this port (what it cannot take is lost here alone, counted).
  int32_t WriteOutput(const void* data, uint32_t length, int32_t a, int32_t b);
  // A board command whose answer the caller waits for: written at once, its
  // last sentence's entry carrying `waiter` before any of its bytes can reach
  // the board (CGNSSOwedAnswers). A port that counts nothing, a sentence that
  // does not go whole, or an uncertain count leaves the waiter untold.
  int32_t WriteAwaitedString(const char* text, CGNSSAnswerWaiter& waiter, int32_t a, int32_t b);
  // Corrections on their way to the board: as Write (a board port reads
  // their frames as its board does: no sentence in them owes an answer).
  int32_t WriteCorrection(const void* data, uint32_t length, int32_t a, int32_t b);
  // The port's radio driver talking to its radio: never held.
  int32_t WriteRadioBytes(const void* data, uint32_t length) { return WriteNow(data, length, 0, 0, false); }
  // Called by the link when the radio-link-idle flag is cleared (the
  // output is held from now on) and set again (what is held goes out, but
  // what was held longer than CGNSSOutputHold::kMaxAgeMs, on the task that
  // sets it; one log line tells what was dropped).
  void PauseOutput() { m_hold.Pause(); }
  void ResumeOutput();

  // ---- receiving -------------------------------------------------------
  // On the transport's read task, after bytes have arrived: reads them,
  // mirrors them, frames them and decodes each message.
  virtual void ProcessReceived();
  // Drops everything held, and the bytes of the next arrival.
  virtual void DiscardInput();
  // On the read task, while a command of this port runs inside
  // ProcessReceived (a listing's or a pause's wait): takes what the port
  // has received meanwhile into the held bytes, as ProcessReceived does, and
  // answers whether a whole command line waits there, a newer command that
  // ends the port's own work (runtime::Pause). False on any other task.
  bool NewerCommandWaiting();
  // Another peer's bytes come next (a new connection of a server port): what
  // the last one left goes whole, the held bytes, the frame in progress, the
  // RTCM 2 word framer and its raw bytes, the CMR pages joined so far and a
  // discard asked for its next bytes. On the read task, as the framing.
  void ResetInput() { SwitchInput(nullptr, nullptr); }
  // Another source's bytes come next while the last one's may still come on
  // (the connections of a server port): the framing of the last one's bytes
  // goes into `keep` (a fresh one; dropped when null), and the framing goes
  // on with what `resume` kept (fresh when null; `resume` is fresh after).
  // A discard asked for belonged to the last source's next bytes. On the
  // read task, as the framing.
  void SwitchInput(CGNSSFramerInput* keep, CGNSSFramerInput* resume);

  // ---- the command switch: whose lines run ---------------------------------
  // A port runs the command lines it receives from a user (a serial or
  // Bluetooth line, port I's clients, a data call). A link transport whose
  // connection carries a correction link to a peer on the network (an NTRIP
  // caster, a direct-IP peer) says so before that connection's first bytes:
  // none of the connection's lines is run (Decode.cpp logs the first one).
  // Back to the user's when the transport closes. On the read task.
  void SetLineSource(StreamLineSource source) {
    m_lineSource.store(source == StreamLineSource::kUser ? kLinesRun : kLinesIgnored, std::memory_order_release);
  }
  // Whether a received command line runs; false for a correction link's,
  // with `first` set for the first one since SetLineSource.
  bool RunsCommandLine(bool* first) {
    uint8_t seen = kLinesIgnored;
    *first = m_lineSource.compare_exchange_strong(seen, kLinesIgnoredLogged, std::memory_order_acq_rel);
    return seen == kLinesRun;
  }

  // ---- command operations (the port stream's) ----------------------------
  virtual CGNSSStatus ProcessCommand(const char* /*line*/, uint32_t /*ackWanted*/) {
    return CGNSSStatusNotImplemented;
  }
  virtual CGNSSStatus SendAnswer(const char* /*text*/, uint32_t /*addChecksum*/) {
    return CGNSSStatusNotImplemented;
  }
  virtual void Decode(DecodedMessage& /*message*/) {}

  // ---- notifications ---------------------------------------------------
  virtual void OnWrite(const void* /*data*/, uint32_t /*length*/, int32_t /*a*/) {}
  virtual void OnNotify() {}
  virtual void OnOpened() {}
  virtual void OnClosed() {}

  // ---- peer identification (the port stream's) ----------------------------
  virtual uint32_t GetIdentificationCount() const { return 0; }
  virtual uint32_t AddIdentification(const char* /*type*/, const char* /*name*/, const char* /*version*/) {
    return 1;
  }
  // Copies of the fields of identification `index` (CGNSSIdentText).
  virtual CGNSSIdentType GetIdentType(uint32_t /*index*/) const { return {}; }
  virtual CGNSSIdentName GetIdentName(uint32_t /*index*/) const { return {}; }
  virtual CGNSSIdentVersion GetIdentVersion(uint32_t /*index*/) const { return {}; }
  virtual void ClearPeerState() {}
  virtual void ResetPeer() {}
  // The peer at the other end has gone: its identification, its kind and
  // its state go with it (a server port's next client starts without them).
  virtual void ForgetPeer() {}
  // Disarms the one-shot answers (event and transducer sentences) armed for
  // `letter` and destination bit `clientBit`: the client that asked for
  // them has gone.
  virtual void DisarmAnswersTo(uint8_t /*letter*/, uint32_t /*clientBit*/) {}
  virtual uint8_t GetPeerKind() const { return 0; }
  virtual bool IsPeerKind3or4() const { return false; }
  virtual uint8_t GetPeerFlag() const { return 0; }
  virtual uint32_t GetPeerWord() const { return 0; }

  // "$PQRVR,LTN,<ms>" or "$PQRVR,LT2,<ms>,<offset>,<ms>" with checksum and
  // CR LF into text (size bytes); returns the text length.
  uint32_t FormatLatencyReply(const CGNSSLatencyRequest& request, char* text, size_t size) const;

  // ---- links -----------------------------------------------------------
  // Each answers 0; a TEE link and a relay target answer 33 when they would
  // close a loop of writes (nothing changes). Null removes the link.
  CGNSSStatus SetTeeTarget(CGNSSStream* target);
  // The relay port's destination: what is written to this port leaves,
  // wrapped, as a write to the target. Kept here for the loop check; the
  // relay transport is told by its owner.
  CGNSSStatus SetRelayTarget(CGNSSStream* target);
  CGNSSStream* RelayTarget() const { return m_relay.load(std::memory_order_acquire); }
  CGNSSStatus SetSpyTarget(CGNSSStream* target);
  CGNSSStatus SetCopyTarget(uint32_t which, CGNSSStream* target);  // which: 0 or 1
  CGNSSStream* TeeTarget() const { return m_tee.load(std::memory_order_acquire); }
  CGNSSStream* SpyTarget() const { return m_spy.load(std::memory_order_acquire); }
  CGNSSStream* CopyTarget(uint32_t which) const;

  // ---- flags -----------------------------------------------------------
  // 0: only the DSY, SPY and login command lines are decoded.
  bool DecodeEnabled() const { return m_decodeEnabled.load(std::memory_order_relaxed); }
  void SetDecodeEnabled(bool on) { m_decodeEnabled.store(on, std::memory_order_relaxed); }
  // 1: the SPY target gets the bytes as read; 0: each framed message.
  bool SpyRawMode() const { return m_spyRawMode.load(std::memory_order_relaxed); }
  void SetSpyRawMode(bool on) { m_spyRawMode.store(on, std::memory_order_relaxed); }
  // The stream's two write gates, both set when the stream is made; the
  // scheduled outputs write only while both are set.
  // Output allowed: 0 also refuses this stream as a TEE target and as a
  // block-mode SPY target.
  bool WriteAllowed() const { return m_writeAllowed.load(std::memory_order_relaxed); }
  void SetWriteAllowed(bool on) { m_writeAllowed.store(on, std::memory_order_relaxed); }
  // Write safe: cleared on port D while its radio or the satellite count
  // makes output unsafe.
  bool IsWriteSafe() const { return m_writeSafe.load(std::memory_order_relaxed); }
  void SetWriteSafe(bool on) { m_writeSafe.store(on, std::memory_order_relaxed); }
  bool OutputGatesOpen() const { return WriteAllowed() && IsWriteSafe(); }
  // Set while a script with a log file runs on the port: scheduled position
  // output is not written, on-demand output goes to the script's log.
  bool ScriptLogActive() const { return m_scriptLog.load(std::memory_order_relaxed); }
  void SetScriptLogActive(bool on) { m_scriptLog.store(on, std::memory_order_relaxed); }
  // Port G: mirrored data go straight to the target transport's WriteBlock.
  bool GDirectPath() const { return m_gDirectPath.load(std::memory_order_relaxed); }
  void SetGDirectPath(bool on) { m_gDirectPath.store(on, std::memory_order_relaxed); }

  // ---- start-sentence watch (ports 'G' and 'H') ---------------------------
  // A command that restarts the board arms the watch of the board's port with
  // its own stream; when the board's start sentence "$PWTLGO" arrives here,
  // event 3 goes to the task of that stream's transport. The watch stays
  // armed until the waiting command clears it.
  static constexpr uint32_t kStartSentenceEvent = 3;
  void ArmStartWatch(CGNSSStream* notify) {
    m_startWatchStream.store(notify, std::memory_order_release);
    m_startWatch.store(true, std::memory_order_release);
  }
  void ClearStartWatch() {
    m_startWatch.store(false, std::memory_order_release);
    m_startWatchStream.store(nullptr, std::memory_order_release);
  }
  bool StartWatchArmed() const { return m_startWatch.load(std::memory_order_acquire); }
  CGNSSStream* StartWatchStream() const { return m_startWatchStream.load(std::memory_order_acquire); }
  // The start sentence arrived: wakes the armed watch's task (0), or 33.
  CGNSSStatus NotifyStartWatch();

  // ---- the board's owed answers (ports 'G' and 'H') -----------------------
  // Null on every other port.
  CGNSSOwedAnswers* OwedAnswers() { return m_owed.get(); }
  // The board restarted, or its power or its line changed: it owes nothing.
  void ForgetOwedAnswers() {
    if (m_owed) m_owed->Forget();
  }

  uint8_t Letter() const { return PortLetter(); }
  uint32_t ReceivedTotal() const { return m_receivedTotal.load(std::memory_order_relaxed); }
  uint32_t OpenCount() const { return m_openCount.load(std::memory_order_relaxed); }
  CGNSSStream* NextStream() const { return m_next; }
  void SetNextStream(CGNSSStream* next) { m_next = next; }

 protected:
  // Writes a mirror copy to `target` in writes of at most kMirrorChunk bytes;
  // with raiseAlarm a longer copy raises alarm 39 once. `direct`: straight to
  // the target transport's WriteBlock (never a board port's: its stream
  // counts what its board reads).
  void MirrorTo(CGNSSStream& target, const uint8_t* data, uint32_t length, bool raiseAlarm, bool direct);
  // What every write does before the transport: OnWrite, then the TEE copy.
  void TeeWritten(const void* data, uint32_t length, int32_t a);
  // Closes until no Open is left (destruction: the transport's tasks end first).
  void CloseAll();

 private:
  // `counted`: a board port reads the bytes and counts the sentences
  // (`waiter`, when given, waits for the last one's answer); only a radio
  // port's bytes for its radio go uncounted.
  int32_t WriteNow(const void* data, uint32_t length, int32_t a, int32_t b, bool counted = true,
                   CGNSSAnswerWaiter* waiter = nullptr);
  int32_t WriteOutputNow(const void* data, uint32_t length, int32_t a, int32_t b);
  // Records the sentences of data (the last one's carrying `waiter`), then
  // writes them to `io` (its WriteOutput when `output`, else its Write),
  // under the lock that orders this port's counted writes; takes back what
  // did not go whole. Board ports only.
  int32_t WriteCounted(CGNSSStreamIO& io, const void* data, uint32_t length, int32_t a, int32_t b, bool output,
                       CGNSSAnswerWaiter* waiter);
  CGNSSStatus SetLink(std::atomic<CGNSSStream*>& link, CGNSSStream* target, bool checkLoop);
  static bool WritesReach(const CGNSSStream* from, const CGNSSStream* to);
  void ForwardReceived(const uint8_t* data, uint32_t count);
  // The read step of ProcessReceived: the transport's new bytes, mirrored
  // and preprocessed, added to the held bytes. False when nothing is to be
  // framed (no bytes, a discard, a link answer that waits for its rest).
  bool ReadIntoHeld(CGNSSStreamIO& io);
  // A board port: the answer a framed message gives, to the owed answers.
  void TakeOwedAnswer(const DecodedMessage& message);
  void SpyBlock(const DecodedMessage& message);
  bool PassesWhileDecodeOff(const DecodedMessage& message) const;

  mutable std::mutex m_transportLock;  // guards m_transport's pointer, not the object
  std::shared_ptr<CGNSSStreamIO> m_transport;
  std::atomic<uint32_t> m_portType{0};
  std::atomic<uint32_t> m_openCount{0};

  std::atomic<CGNSSStream*> m_tee{nullptr};
  std::atomic<CGNSSStream*> m_relay{nullptr};
  std::atomic<CGNSSStream*> m_spy{nullptr};
  std::atomic<CGNSSStream*> m_copy[2] = {};

  static constexpr uint8_t kLinesRun = 0;
  static constexpr uint8_t kLinesIgnored = 1;
  static constexpr uint8_t kLinesIgnoredLogged = 2;
  std::atomic<uint8_t> m_lineSource{kLinesRun};
  std::atomic<bool> m_decodeEnabled{true};
  std::atomic<bool> m_spyRawMode{true};
  std::atomic<bool> m_writeAllowed{true};
  std::atomic<bool> m_writeSafe{true};
  std::atomic<bool> m_scriptLog{false};
  std::atomic<bool> m_gDirectPath{false};
  std::atomic<bool> m_startWatch{false};
  std::atomic<CGNSSStream*> m_startWatchStream{nullptr};
  std::atomic<bool> m_discard{false};
  std::atomic<uint32_t> m_receivedTotal{0};
  // Before the link: its driver may still release output while it goes.
  CGNSSOutputHold m_hold;
  std::atomic<bool> m_releasing{false};
  CGNSSLinkProtocol m_link;
  CGNSSStream* m_next = nullptr;

  std::unique_ptr<DecodedMessage> m_message;  // the read task's message

  // Board ports: the answers owed, and the lock under which a write records
  // its sentences and hands them to the transport, so that the entries keep
  // the order of the bytes on the line.
  std::unique_ptr<CGNSSOwedAnswers> m_owed;
  std::mutex m_sentenceOrderLock;
};

// Peer kinds of a port stream's identification.
enum : uint8_t {
  kPeerNone = 0,
  kPeerGnss = 1,
  kPeerCan = 2,
  kPeerPmu = 13,
  kPeerGnssH = 14,
  kPeerGnssG = 15,
  kPeerGnssK = 16,
};

// The destination bit of an output entry on its port's transport: 1 <<
// client number. Port entries have client number 0 (bit 0); the network
// server's clients 1 to 9 (their slot character '1'..'9') have bits 1 to 9.
// Numbers of 32 and above select nothing.
inline constexpr uint32_t OutputClientBit(uint32_t clientNumber) { return clientNumber < 32 ? 1U << clientNumber : 0U; }
// The client number of an output slot's character: '1'..'9' give 1..9, any
// other character (a port letter) 0.
inline constexpr uint32_t OutputClientNumber(char slotCharacter) {
  return slotCharacter >= '1' && slotCharacter <= '9' ? static_cast<uint32_t>(slotCharacter - '0') : 0U;
}

class CGNSSPortStream : public CGNSSStream {
 public:
  static constexpr uint32_t kOutputSlots = 23;

  CGNSSPortStream(uint8_t letter, uint32_t bufferSize, uint8_t flag);
  ~CGNSSPortStream() override;

  // Runs one command line (IO/command/Dispatch.cpp).
  CGNSSStatus ProcessCommand(const char* line, uint32_t ackWanted) override;
  // Writes one answer, with "*hh\r\n" when addChecksum is 1: 0, or 6 when
  // the write failed (IO/command/Dispatch.cpp).
  CGNSSStatus SendAnswer(const char* text, uint32_t addChecksum) override;
  // Decodes one framed message (IO/src/Decode.cpp).
  void Decode(DecodedMessage& message) override;
  // Posts mail 104 with the port letter to mailbox 17 when it exists.
  void OnWrite(const void* data, uint32_t length, int32_t a) override;

  uint32_t GetIdentificationCount() const override;
  // Stores the one identification when none is stored yet and classifies the
  // peer: 1 stored, 0 when one was there already.
  uint32_t AddIdentification(const char* type, const char* name, const char* version) override;
  void ResetIdentification();
  // Copies taken under the identification's lock: a reset and a new
  // identification meanwhile change none of them.
  CGNSSIdentType GetIdentType(uint32_t index) const override;
  CGNSSIdentName GetIdentName(uint32_t index) const override;
  CGNSSIdentVersion GetIdentVersion(uint32_t index) const override;
  void ClearPeerState() override { m_peerState.store(0, std::memory_order_relaxed); }
  void ResetPeer() override;
  void ForgetPeer() override;
  uint8_t GetPeerKind() const override { return m_peerKind.load(std::memory_order_relaxed); }
  void SetPeerKind(uint8_t kind) { m_peerKind.store(kind, std::memory_order_relaxed); }
  bool IsPeerKind3or4() const override;
  uint8_t GetPeerFlag() const override { return m_peerFlag; }
  uint32_t GetPeerWord() const override { return m_peerWord; }
  uint8_t ConstructorFlag() const { return m_flag; }

  // The ACK wanted of the command line being run, for handlers that answer later.
  uint32_t AnswerWanted() const { return m_answerWanted.load(std::memory_order_relaxed); }

  // ---- outputs of received event and transducer sentences ------------------
  // One-shot answers of "$PQRVR,PTT," (table 0) and "$PQRVR,TTT," (table 1)
  // sentences: entry `slot` (0..13 ports, 14..22 clients of the server port)
  // sends the next sentence once to `letter` with `clientBit`
  // (OutputClientBit of the entry's client number).
  void ArmEventAnswer(uint32_t table, uint32_t slot, uint8_t letter, uint32_t clientBit);
  // A one-shot mark in the transducer output list: the next sensor reading of
  // this port goes once, as "$GPXDR,...", to output slot `slot` (`letter`,
  // `clientBit`). A mark stays until that reading, also when the list is
  // refreshed from the output settings meanwhile.
  void ArmTransducerAnswer(uint32_t slot, uint8_t letter, uint32_t clientBit);
  void DisarmAnswersTo(uint8_t letter, uint32_t clientBit) override;

 private:
  friend class CGNSSPortDecoder;

  struct OutputEntry {
    uint8_t letter = 0;
    uint32_t clientBit = 0;
    uint8_t state = 0;  // 0 off, 1 on, 3 once
  };
  static constexpr uint8_t kOutputOff = 0;
  static constexpr uint8_t kOutputOn = 1;
  static constexpr uint8_t kOutputOnce = 3;

  std::atomic<uint32_t> m_answerWanted{1};

  // The identification record; read only under the lock, and only into
  // copies (GetIdent*).
  mutable std::mutex m_identLock;
  uint8_t m_identCount = 0;
  char m_identType[CGNSSIdentType::kSize] = {};
  char m_identName[CGNSSIdentName::kSize] = {};
  char m_identVersion[CGNSSIdentVersion::kSize] = {};
  std::atomic<uint8_t> m_peerKind{kPeerNone};
  std::atomic<uint32_t> m_peerState{0};
  uint8_t m_peerFlag = 0;
  uint32_t m_peerWord = 0;
  uint8_t m_flag;

  // Decoding state (read task only, except the armed entries).
  std::mutex m_outputLock;  // the event answer tables, armed by commands
  OutputEntry m_eventAnswers[2][kOutputSlots];
  OutputEntry m_transducerOutputs[kOutputSlots];
  uint32_t m_transducerChangeCount = 0xFFFFFFFF;  // group 7 change count last read
  bool m_rnxOverflowWarned = false;
};
