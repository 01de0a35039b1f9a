#include "IO/src/Stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "IO/SE/src/StreamIOSerial.h"
#include "platform/Clock.h"
#include "runtime/Hooks.h"
#include "runtime/MailBox.h"
#include "runtime/NoticeHold.h"
#include "runtime/Trace.h"
#include "runtime/Wait.h"

namespace {

constexpr const char* kSource = "..\\src\\Stream";

// Serialises link changes, so that the loop check sees every link in force.
std::mutex g_linkLock;

// Forwarding depth of the calling task: every mirror copy (TEE, SPY, copy
// targets) one level deeper. Links are refused when they would close a loop,
// so a chain longer than the port letters can only be a loop that slipped
// past: it is cut there.
constexpr uint32_t kMaxForwardDepth = 32;
thread_local uint32_t t_forwardDepth = 0;

// The stream whose received bytes the calling task frames and decodes now
// (ProcessReceived on its read task): its commands run inside.
thread_local CGNSSStream* t_receivingStream = nullptr;

class ReceivingScope {
 public:
  explicit ReceivingScope(CGNSSStream* stream) : m_before(t_receivingStream) { t_receivingStream = stream; }
  ~ReceivingScope() { t_receivingStream = m_before; }
  ReceivingScope(const ReceivingScope&) = delete;
  ReceivingScope& operator=(const ReceivingScope&) = delete;

 private:
  CGNSSStream* m_before;
};

// A whole command line among the held bytes: a '$', printable characters
// and its end (CR or LF).
bool HoldsCommandLine(const uint8_t* data, uint32_t count) {
  constexpr uint32_t kShortest = 6;  // "$PQRVS" or "$ZUDO,"
  uint32_t length = 0;
  bool inLine = false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t c = data[i];
    if (c == '$') {
      inLine = true;
      length = 1;
    } else if (inLine && (c == '\r' || c == '\n')) {
      if (length >= kShortest) return true;
      inLine = false;
    } else if (inLine && c >= 0x20 && c < 0x7F) {
      ++length;
    } else {
      inLine = false;
    }
  }
  return false;
}

// The look of runtime::Pause for a port's own work: only the task that runs
// that port's commands reads its input.
bool LookForNewerCommand(uint8_t letter) {
  CGNSSStream* stream = t_receivingStream;
  return stream != nullptr && stream->Letter() == letter && stream->NewerCommandWaiting();
}

class ForwardScope {
 public:
  ForwardScope() : m_ok(t_forwardDepth < kMaxForwardDepth) {
    if (m_ok) ++t_forwardDepth;
  }
  ~ForwardScope() {
    if (m_ok) --t_forwardDepth;
  }
  ForwardScope(const ForwardScope&) = delete;
  ForwardScope& operator=(const ForwardScope&) = delete;
  bool Ok() const { return m_ok; }

 private:
  bool m_ok;
};

// Command lines that a port whose decoding is off still obeys.
constexpr const char* kDecodeOffCommands[] = {"$PQRVS,DSY", "$PQRVQ,DSY",      "$PQRVS,SPY",
                                              "$PQRVQ,SPY", "$ZUDO,DEBUG,DSY", "$PQRVS,TCP,UID"};

bool IsWaitingKind(MessageKind kind) {
  return kind == MessageKind::None || kind == MessageKind::Incomplete || kind == MessageKind::IncompleteLine ||
         kind == MessageKind(9) || kind == MessageKind(10);
}

bool IsBlockSpyKind(MessageKind kind) {
  const auto k = static_cast<uint32_t>(kind);
  return (k >= 4 && k <= 8) || (k >= 12 && k <= 15) || k == 22;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

CGNSSStream::CGNSSStream(uint8_t letter, uint32_t bufferSize)
    : CGNSSStreamFramer(letter, bufferSize, this), m_link(letter, this), m_message(std::make_unique<DecodedMessage>()) {
  if (letter == 'G' || letter == 'H') m_owed = std::make_unique<CGNSSOwedAnswers>();
  runtime::SetPortInputLook(LookForNewerCommand);
  RegisterStream(this, letter);
}

CGNSSStream::~CGNSSStream() {
  CloseAll();
  // The driver may call back into this stream: it goes while the stream is whole.
  m_link.DeleteRadioLink();
  {
    std::lock_guard<std::mutex> guard(g_linkLock);
    ForEachStream(
        [](CGNSSStream& s, void* gone) {
          auto* target = static_cast<CGNSSStream*>(gone);
          for (std::atomic<CGNSSStream*>* link : {&s.m_tee, &s.m_relay, &s.m_spy, &s.m_copy[0], &s.m_copy[1]}) {
            CGNSSStream* expected = target;
            link->compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
          }
        },
        this);
  }
  UnregisterStream(this, Letter());
}

void CGNSSStream::CloseAll() {
  while (OpenCount() > 1) Close();
  Close();
}

// ---------------------------------------------------------------------------
// Transport

CGNSSStatus CGNSSStream::Open(const CGNSSPortConfig& settings) {
  ResetFraming();
  DropHeld();
  // A line opened afresh owes nothing of what went before.
  ForgetOwedAnswers();
  const uint32_t type = settings.portType;
  if (!IsPortType(type)) {
    TracePrintf("%s %d\r\n", kSource, __LINE__);
    return CGNSSStatusOpenFailed;
  }
  if (type == kPortTypeRadioOnly) {
    // A radio link alone: no transport, the stream keeps its closed behaviour.
    m_portType.store(type, std::memory_order_relaxed);
    m_link.CreateRadioLink(settings.radioType, this);
    return CGNSSStatusOk;
  }
  std::unique_ptr<CGNSSStreamIO> created;
  if (type == kPortTypeSerial) {
    created = std::make_unique<CGNSSStreamIOSerial>();
  } else if (TransportFactory factory = GetTransportFactory(type)) {
    created = factory(settings);
  }
  if (!created) {
    TracePrintf("%s %d\r\n", kSource, __LINE__);
    return CGNSSStatusOpenFailed;
  }
  std::shared_ptr<CGNSSStreamIO> io(std::move(created));
  io->SetOwner(this);
  {
    // In place before the tasks start, so the first arrival finds it.
    std::lock_guard<std::mutex> guard(m_transportLock);
    m_transport = io;
  }
  const CGNSSStatus status = io->Install(settings);
  if (status != CGNSSStatusOk) {
    std::lock_guard<std::mutex> guard(m_transportLock);
    m_transport.reset();
    return status;
  }
  m_portType.store(type, std::memory_order_relaxed);
  // The radio link's failure does not fail the open.
  if (type == kPortTypeSerial && settings.radioType != 0) m_link.CreateRadioLink(settings.radioType, this);
  if (type == kPortTypeSerial && Letter() == 'D' && (settings.radioType == 0 || settings.radioType == 8)) {
    ConsolePrintf("Write Safe= FAUX on %c\r\n", Letter());
    SetWriteAllowed(false);
  }
  m_openCount.fetch_add(1, std::memory_order_relaxed);
  OnOpened();
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSStream::Close() {
  uint32_t count = m_openCount.load(std::memory_order_relaxed);
  while (count > 0 && !m_openCount.compare_exchange_weak(count, count - 1, std::memory_order_relaxed)) {
  }
  if (count > 1) return CGNSSStatusOk;
  std::shared_ptr<CGNSSStreamIO> io;
  {
    std::lock_guard<std::mutex> guard(m_transportLock);
    io = std::move(m_transport);
  }
  CGNSSStatus status = CGNSSStatusOk;
  if (io) status = io->Close();
  io.reset();  // deleted here, or by the last writer that still holds it
  ForgetOwedAnswers();
  ResetFraming();
  OnClosed();
  return status;
}

std::shared_ptr<CGNSSStreamIO> CGNSSStream::Transport() const {
  std::lock_guard<std::mutex> guard(m_transportLock);
  return m_transport;
}

bool CGNSSStream::IsOpen() const {
  const std::shared_ptr<CGNSSStreamIO> io = Transport();
  return io && io->IsOpen();
}

int32_t CGNSSStream::Query(int32_t a, int32_t b) {
  const std::shared_ptr<CGNSSStreamIO> io = Transport();
  return io ? io->Query(a, b) : 0;
}

CGNSSStatus CGNSSStream::UpdatePort(const CGNSSPortUpdate& update) {
  const std::shared_ptr<CGNSSStreamIO> io = Transport();
  return io ? io->UpdatePort(update) : CGNSSStatusFailed;
}

int32_t CGNSSStream::PostControl(uint32_t code, const void* payload) {
  const std::shared_ptr<CGNSSStreamIO> io = Transport();
  return io ? io->PostControl(code, payload) : -1;
}

// ---------------------------------------------------------------------------
// Writing

int32_t CGNSSStream::Write(const void* data, uint32_t length, int32_t a, int32_t b) {
  if (a != kAnswerWord && m_hold.Holding() && m_hold.Keep(data, length, a, b, platform::MonotonicMs())) {
    return static_cast<int32_t>(length);
  }
  return WriteNow(data, length, a, b);
}

int32_t CGNSSStream::WriteOutput(const void* data, uint32_t length, int32_t a, int32_t b) {
  if (m_hold.Holding() && m_hold.Keep(data, length, a, b, platform::MonotonicMs())) {
    return static_cast<int32_t>(length);
  }
  return WriteOutputNow(data, length, a, b);
}

int32_t CGNSSStream::WriteCorrection(const void* data, uint32_t length, int32_t a, int32_t b) {
  if (m_hold.Holding() && m_hold.Keep(data, length, a, b, platform::MonotonicMs())) {
    return static_cast<int32_t>(length);
  }
  return WriteNow(data, length, a, b);
}

int32_t CGNSSStream::WriteAwaitedString(const char* text, CGNSSAnswerWaiter& waiter, int32_t a, int32_t b) {
  return WriteNow(text, static_cast<uint32_t>(std::strlen(text)), a, b, true, &waiter);
}

int32_t CGNSSStream::WriteNow(const void* data, uint32_t length, int32_t a, int32_t b, bool counted,
                              CGNSSAnswerWaiter* waiter) {
  TeeWritten(data, length, a);
  const std::shared_ptr<CGNSSStreamIO> io = Transport();
  if (!io) return 0;
  if (!m_owed || !counted) return io->Write(data, length, a, b);
  return WriteCounted(*io, data, length, a, b, false, waiter);
}

int32_t CGNSSStream::WriteCounted(CGNSSStreamIO& io, const void* data, uint32_t length, int32_t a, int32_t b,
                                  bool output, CGNSSAnswerWaiter* waiter) {
  // Recorded before the bytes go (the answer may come back at once), and
  // under the lock that orders this port's writers, so that the entries keep
  // the order of the sentences on the line.
  const std::string_view text(static_cast<const char*>(data), length);
  const std::lock_guard<std::mutex> order(m_sentenceOrderLock);
  m_owed->Record(text, platform::MonotonicMs(), nullptr, waiter);
  const int32_t queued = output ? io.WriteOutput(data, length, a, b) : io.Write(data, length, a, b);
  if (queued < static_cast<int32_t>(length)) {
    // The sentences that did not go whole owe nothing (a waiter's among
    // them is left untold); the line goes on from the bytes that went.
    m_owed->Unsent(text, queued > 0 ? static_cast<size_t>(queued) : 0);
  }
  return queued;
}

int32_t CGNSSStream::WriteOutputNow(const void* data, uint32_t length, int32_t a, int32_t b) {
  TeeWritten(data, length, a);
  const std::shared_ptr<CGNSSStreamIO> io = Transport();
  if (!io) return 0;
  // Whatever reaches a board's line is read by the board: a copy (TEE, SPY)
  // to it counts as any other write.
  if (m_owed) return WriteCounted(*io, data, length, a, b, true, nullptr);
  return io->WriteOutput(data, length, a, b);
}

// Held output goes out on the task that resumes it (the radio driver's), with
// the bounded wait of a write: no other port's writer waits for it.
void CGNSSStream::ResumeOutput() {
  m_hold.Resume();
  uint64_t late = 0;
  // One task releases at a time; writers that come meanwhile are kept behind
  // what is left, so the order stays. A request that starts again stops the
  // release; the next Resume goes on with it.
  while (m_hold.Releasable() && !m_releasing.exchange(true, std::memory_order_acq_rel)) {
    CGNSSOutputHold::Record record;
    uint8_t piece[CGNSSOutputHold::kPiece];
    while (m_hold.TakeOldest(record, piece)) {
      if (platform::MonotonicMs() - record.stampMs >= CGNSSOutputHold::kMaxAgeMs) {
        late += record.length;
        continue;
      }
      WriteNow(piece, record.length, record.a, record.b);
    }
    m_releasing.store(false, std::memory_order_release);
  }
  const uint64_t full = m_hold.TakeOverflowBytes();
  if (late + full == 0) return;
  char line[128];
  std::snprintf(line, sizeof line, "Port %c: %llu bytes of output held during a radio request dropped",
                Letter(), static_cast<unsigned long long>(late + full));
  runtime::LogLine(line);
}

void CGNSSStream::TeeWritten(const void* data, uint32_t length, int32_t a) {
  OnWrite(data, length, a);
  CGNSSStream* tee = TeeTarget();
  if (tee != nullptr && Letter() != 'W') {
    if (!tee->WriteAllowed()) {
      ConsolePrintf("TEE forbidden on %c\n\n", tee->Letter());
    } else {
      MirrorTo(*tee, static_cast<const uint8_t*>(data), length, true, Letter() == 'G' && GDirectPath());
    }
  }
}

int32_t CGNSSStream::WriteString(const char* text, int32_t a, int32_t b) {
  return Write(text, static_cast<uint32_t>(std::strlen(text)), a, b);
}

void CGNSSStream::MirrorTo(CGNSSStream& target, const uint8_t* data, uint32_t length, bool raiseAlarm,
                           bool direct) {
  const ForwardScope scope;
  if (!scope.Ok()) {
    ConsolePrintf("TEE forbidden on %c\n\n", target.Letter());
    return;
  }
  if (raiseAlarm && length > kMirrorChunk) runtime::RaiseAlarm(CGNSSAlarmSpyTooLong, 0);
  // A board's line counts what it reads: no copy goes past its stream.
  direct = direct && target.m_owed == nullptr;
  const std::shared_ptr<CGNSSStreamIO> targetIo = direct ? target.Transport() : nullptr;
  if (direct && !targetIo) return;
  for (uint32_t at = 0; at < length; at += kMirrorChunk) {
    const uint32_t piece = std::min(kMirrorChunk, length - at);
    if (direct) {
      targetIo->WriteBlock(data + at, piece, kMirrorA, kMirrorB);
    } else {
      target.WriteOutput(data + at, piece, kMirrorA, kMirrorB);
    }
  }
}

uint32_t CGNSSStream::FormatLatencyReply(const CGNSSLatencyRequest& request, char* text, size_t size) const {
  if (size == 0) return 0;
  // The platform's system time as seconds and milliseconds: the millisecond
  // of the current minute.
  const auto now = static_cast<int32_t>(platform::UtcNowMs() % 60000);
  // Both stamps are milliseconds of a minute: the delay wraps with the minute.
  const int32_t elapsed = ((now - request.stampMs) % 60000 + 60000) % 60000;
  int n = request.kind == 1
              ? std::snprintf(text, size, "$PQRVR,LT2,%d,%d,%d", elapsed + request.offsetMs, request.offsetMs, elapsed)
              : std::snprintf(text, size, "$PQRVR,LTN,%d", elapsed + request.offsetMs);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    text[0] = '\0';
    return 0;
  }
  AppendNmeaChecksum(text, size);
  return static_cast<uint32_t>(std::strlen(text));
}

CGNSSStatus CGNSSStream::NotifyStartWatch() {
  if (!StartWatchArmed()) return CGNSSStatusFailed;
  CGNSSStream* waiting = StartWatchStream();
  const std::shared_ptr<CGNSSStreamIO> io = waiting != nullptr ? waiting->Transport() : nullptr;
  cTask* task = io ? io->GetTask() : nullptr;
  return task != nullptr ? task->Signal(kStartSentenceEvent) : CGNSSStatusFailed;
}

// ---------------------------------------------------------------------------
// Links

CGNSSStream* CGNSSStream::CopyTarget(uint32_t which) const {
  return which < 2 ? m_copy[which].load(std::memory_order_acquire) : nullptr;
}

CGNSSStatus CGNSSStream::SetTeeTarget(CGNSSStream* target) { return SetLink(m_tee, target, true); }
CGNSSStatus CGNSSStream::SetRelayTarget(CGNSSStream* target) { return SetLink(m_relay, target, true); }
CGNSSStatus CGNSSStream::SetSpyTarget(CGNSSStream* target) { return SetLink(m_spy, target, false); }

CGNSSStatus CGNSSStream::SetCopyTarget(uint32_t which, CGNSSStream* target) {
  return which < 2 ? SetLink(m_copy[which], target, false) : CGNSSStatusRefused;
}

// Received data reach a SPY or copy target through its Write and leave
// through its device. Only two links write again what was written: a TEE
// target, and the relay port's target, which gets every write to the relay
// port wrapped in a frame (on the relay's own task, past any depth guard).
// So only a cycle of those two kinds of links can loop, and only they are
// followed: a two-way SPY or daisy chain, or a port chained to itself, is
// allowed.
CGNSSStatus CGNSSStream::SetLink(std::atomic<CGNSSStream*>& link, CGNSSStream* target, bool checkLoop) {
  std::lock_guard<std::mutex> guard(g_linkLock);
  if (checkLoop && WritesReach(target, this)) return CGNSSStatusFailed;
  link.store(target, std::memory_order_release);
  return CGNSSStatusOk;
}

// Whether a write to `from` comes, through TEE and relay targets, to `to`
// (under g_linkLock). The links in force never loop, so the walk ends; it
// visits each stream once.
bool CGNSSStream::WritesReach(const CGNSSStream* from, const CGNSSStream* to) {
  constexpr size_t kMostStreams = 64;
  const CGNSSStream* pending[kMostStreams];
  const CGNSSStream* seen[kMostStreams];
  size_t pendingCount = 0;
  size_t seenCount = 0;
  if (from != nullptr) pending[pendingCount++] = from;
  while (pendingCount > 0) {
    const CGNSSStream* s = pending[--pendingCount];
    if (s == to) return true;
    if (std::find(seen, seen + seenCount, s) != seen + seenCount) continue;
    // More streams than the table holds: refused as a loop.
    if (seenCount == kMostStreams) return true;
    seen[seenCount++] = s;
    const CGNSSStream* const links[] = {s->m_tee.load(std::memory_order_acquire),
                                        s->m_relay.load(std::memory_order_acquire)};
    for (const CGNSSStream* next : links) {
      if (next == nullptr) continue;
      if (pendingCount == kMostStreams) return true;
      pending[pendingCount++] = next;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Receiving

void CGNSSStream::DiscardInput() { m_discard.store(true, std::memory_order_release); }

void CGNSSStream::SwitchInput(CGNSSFramerInput* keep, CGNSSFramerInput* resume) {
  m_discard.store(false, std::memory_order_release);
  if (keep != nullptr) {
    SwapInput(*keep);
  } else {
    DropHeld();
    ResetFraming();
  }
  if (resume != nullptr) SwapInput(*resume);
}

bool CGNSSStream::NewerCommandWaiting() {
  if (t_receivingStream != this) return false;
  // Held bytes that fill the buffer stay for the framing after the command.
  if (const std::shared_ptr<CGNSSStreamIO> io = Transport(); io && !InputFull()) (void)ReadIntoHeld(*io);
  return HoldsCommandLine(HeldData(), HeldBytes());
}

bool CGNSSStream::ReadIntoHeld(CGNSSStreamIO& io) {
  if (InputFull()) {
    DropHeld();
    runtime::RaiseAlarm(CGNSSAlarmInputBufferFull, Letter());
  }
  uint32_t room = 0;
  uint8_t* space = ReceiveSpace(room);
  const uint32_t count = io.Read(space, room, 0);
  if (count == 0) return false;
  space[count] = 0;
  if (m_discard.exchange(false, std::memory_order_acq_rel)) {
    DropHeld();
    return false;
  }
  ForwardReceived(space, count);
  // Radio-modem and caster answers are taken out of the new bytes; framing
  // may wait for the rest of an answer.
  uint32_t kept = count;
  bool goOn = true;
  if (DecodeEnabled() && m_link.State() != CGNSSLinkProtocol::kPassThrough) {
    goOn = m_link.Preprocess(CurrentPortType(), space, kept);
    space[kept] = 0;
  }
  CommitReceived(kept);
  m_receivedTotal.fetch_add(kept, std::memory_order_relaxed);
  return goOn;
}

void CGNSSStream::ProcessReceived() {
  const std::shared_ptr<CGNSSStreamIO> io = Transport();
  if (!io) return;
  if (!ReadIntoHeld(*io)) return;
  // A command of this port runs inside: its own work's pauses look at the
  // port's input for a newer command (runtime::Pause).
  const ReceivingScope receiving(this);

  // The notices that no output waits for (an epoch's recording tick, the
  // clock-set notice) go after every block of this read has reached its task.
  const cNoticeHold hold;
  DecodedMessage& message = *m_message;
  for (;;) {
    CGNSSStream* spy = SpyTarget();
    const bool blockSpy = spy != nullptr && !SpyRawMode();
    const bool decode = DecodeEnabled();
    bool last = false;
    if (!decode && !blockSpy) {
      const MessageKind kind = GetCommandMessage(message);
      TakeOwedAnswer(message);
      last = kind != MessageKind::Unknown && kind != MessageKind::CommandLine;
    } else {
      const MessageKind kind = GetMessage(message);
      TakeOwedAnswer(message);
      if (kind == MessageKind::AtlBlock) {
        if (blockSpy && Letter() == 'G' && GDirectPath()) {
          if (message.length > kMirrorChunk) {
            ConsolePrintf("SPY too long %d (%d)\r\n", static_cast<int>(message.length), static_cast<int>(HeldBytes()));
          }
          MirrorTo(*spy, message.payload, message.length, true, true);
        }
      } else if (IsWaitingKind(kind)) {
        last = true;
      } else if (IsBlockSpyKind(kind)) {
        SpyBlock(message);
      }
    }
    if (decode || PassesWhileDecodeOff(message)) Decode(message);
    if (last) break;
  }
}

// Every line the board sends that answers a sentence (ACK, NAK, a reply in
// any of its forms: text, binary, event, one the board port drops, a list's
// announcement) is taken by the owed answers, whatever is done with it then.
void CGNSSStream::TakeOwedAnswer(const DecodedMessage& message) {
  if (!m_owed || IsWaitingKind(message.kind) || message.length == 0) return;
  const std::string_view text(reinterpret_cast<const char*>(message.payload),
                              std::min(message.length, kDecodedPayloadSize));
  m_owed->TakeLine(text, platform::MonotonicMs());
}

void CGNSSStream::ForwardReceived(const uint8_t* data, uint32_t count) {
  CGNSSStream* spy = SpyTarget();
  if (spy != nullptr && SpyRawMode()) {
    if (!spy->WriteAllowed()) {
      ConsolePrintf("SPY (mode raw) forbidden on %c\n\n", spy->Letter());
    } else {
      if (count > kMirrorChunk) {
        runtime::RaiseAlarm(CGNSSAlarmSpyTooLong, 0);
        ConsolePrintf("SPY too long %d (%d)\r\n", static_cast<int>(count), static_cast<int>(HeldBytes()));
      }
      MirrorTo(*spy, data, count, false, Letter() == 'G' && GDirectPath());
    }
  }
  for (uint32_t which = 0; which < 2; ++which) {
    if (CGNSSStream* copy = CopyTarget(which)) MirrorTo(*copy, data, count, false, false);
  }
}

void CGNSSStream::SpyBlock(const DecodedMessage& message) {
  CGNSSStream* spy = SpyTarget();
  if (spy == nullptr || SpyRawMode() || (Letter() == 'G' && GDirectPath())) return;
  if (!spy->WriteAllowed()) {
    ConsolePrintf("SPY (mode bloc) forbidden on %c\n\n", spy->Letter());
    return;
  }
  MirrorTo(*spy, message.payload, message.length, true, false);
}

bool CGNSSStream::PassesWhileDecodeOff(const DecodedMessage& message) const {
  if (message.kind != MessageKind::CommandLine) return false;
  for (const char* prefix : kDecodeOffCommands) {
    const size_t n = std::strlen(prefix);
    if (message.length >= n && std::memcmp(message.payload, prefix, n) == 0) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Port stream

CGNSSPortStream::CGNSSPortStream(uint8_t letter, uint32_t bufferSize, uint8_t flag)
    : CGNSSStream(letter, bufferSize), m_flag(flag) {}

// The transport's tasks call into this object: they end before its members go.
CGNSSPortStream::~CGNSSPortStream() { CloseAll(); }

void CGNSSPortStream::OnWrite(const void* /*data*/, uint32_t /*length*/, int32_t /*a*/) {
  // Any thread writes to a port: the post goes by id.
  (void)SendMailTo(CGNSSMailBoxPortWritten, CGNSSMailPortWritten, Letter(), 0, nullptr);
}

uint32_t CGNSSPortStream::GetIdentificationCount() const {
  std::lock_guard<std::mutex> guard(m_identLock);
  return m_identCount;
}

uint32_t CGNSSPortStream::AddIdentification(const char* type, const char* name, const char* version) {
  std::lock_guard<std::mutex> guard(m_identLock);
  if (m_identCount != 0) return 0;
  std::snprintf(m_identType, sizeof m_identType, "%s", type != nullptr ? type : "");
  std::snprintf(m_identName, sizeof m_identName, "%s", name != nullptr ? name : "");
  std::snprintf(m_identVersion, sizeof m_identVersion, "%s", version != nullptr ? version : "");
  m_identCount = 1;
  const char* kindText = type != nullptr ? type : "";
  if (std::strncmp(kindText, "GNSS", 4) == 0) {
    uint8_t kind = kPeerGnss;
    if (m_identName[0] == 'G') kind = kPeerGnssG;
    if (m_identName[0] == 'H') kind = kPeerGnssH;
    if (m_identName[0] == 'K') kind = kPeerGnssK;
    SetPeerKind(kind);
    TracePrintf("GNSS identifiee");
  } else if (std::strncmp(kindText, "CAN", 3) == 0) {
    SetPeerKind(kPeerCan);
    TracePrintf("CAN identifiee");
  } else if (std::strncmp(kindText, "VD_PMU", 6) == 0) {
    SetPeerKind(kPeerPmu);
    TracePrintf("PMU identifiee");
  }
  return 1;
}

void CGNSSPortStream::ResetIdentification() {
  std::lock_guard<std::mutex> guard(m_identLock);
  m_identCount = 0;
}

CGNSSIdentType CGNSSPortStream::GetIdentType(uint32_t index) const {
  std::lock_guard<std::mutex> guard(m_identLock);
  return index < m_identCount ? CGNSSIdentType(m_identType) : CGNSSIdentType();
}
CGNSSIdentName CGNSSPortStream::GetIdentName(uint32_t index) const {
  std::lock_guard<std::mutex> guard(m_identLock);
  return index < m_identCount ? CGNSSIdentName(m_identName) : CGNSSIdentName();
}
CGNSSIdentVersion CGNSSPortStream::GetIdentVersion(uint32_t index) const {
  std::lock_guard<std::mutex> guard(m_identLock);
  return index < m_identCount ? CGNSSIdentVersion(m_identVersion) : CGNSSIdentVersion();
}

void CGNSSPortStream::ResetPeer() {
  m_peerState.store(0, std::memory_order_relaxed);
  DropHeld();
}

void CGNSSPortStream::ForgetPeer() {
  {
    std::lock_guard<std::mutex> guard(m_identLock);
    m_identCount = 0;
    m_identType[0] = '\0';
    m_identName[0] = '\0';
    m_identVersion[0] = '\0';
  }
  SetPeerKind(kPeerNone);
  m_peerState.store(0, std::memory_order_relaxed);
}

bool CGNSSPortStream::IsPeerKind3or4() const {
  const uint8_t kind = GetPeerKind();
  return kind == 3 || kind == 4;
}

void CGNSSPortStream::ArmEventAnswer(uint32_t table, uint32_t slot, uint8_t letter, uint32_t clientBit) {
  if (table > 1 || slot >= kOutputSlots) return;
  std::lock_guard<std::mutex> guard(m_outputLock);
  m_eventAnswers[table][slot] = {letter, clientBit, kOutputOnce};
}

void CGNSSPortStream::DisarmAnswersTo(uint8_t letter, uint32_t clientBit) {
  std::lock_guard<std::mutex> guard(m_outputLock);
  auto disarm = [letter, clientBit](OutputEntry& e) {
    if (e.state == kOutputOnce && e.letter == letter && e.clientBit == clientBit) e.state = kOutputOff;
  };
  for (auto& table : m_eventAnswers) {
    for (OutputEntry& e : table) disarm(e);
  }
  for (OutputEntry& e : m_transducerOutputs) disarm(e);
}

void CGNSSPortStream::ArmTransducerAnswer(uint32_t slot, uint8_t letter, uint32_t clientBit) {
  if (slot >= kOutputSlots) return;
  std::lock_guard<std::mutex> guard(m_outputLock);
  OutputEntry& e = m_transducerOutputs[slot];
  if (e.state == kOutputOn) return;  // the slot gets every reading already
  e = {letter, clientBit, kOutputOnce};
}
