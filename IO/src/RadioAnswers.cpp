/*
 * Takes NTRIP caster answers and radio-modem answers out of a port's received bytes before the
 * stream frames the rest. Preprocess sends each arrival by port type to CasterStep or RadioStep,
 * and only while the link state is not pass-through. CasterStep collects lines until a status line
 * is found; a source table then flows through SourceTableStep until its end marker. RadioStep
 * hands text lines or checksummed binary frames to the port's driver. One recursive mutex guards
 * the mutable state, so drivers called from DispatchEvent can call back into the object. Drivers
 * come from a process-wide factory pointer.
 */
#include "IO/src/RadioAnswers.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "IO/src/PortTable.h"
#include "IO/src/Stream.h"
#include "runtime/MailBox.h"
#include "runtime/Trace.h"

namespace {

// Set once by SetRadioFactory with a release store; the acquire loads in RadioDriverAvailable and
// CreateRadioLink pair with it.
std::atomic<RadioFactory> g_radioFactory{nullptr};

// Mailbox that gets CGNSSMailRadioRequest after auto-detection is answered.
constexpr uint32_t kMailBoxReceiver = 19;

// Held binary answer bytes: one arrival and a frame in progress.
constexpr uint32_t kFrameBufferSize = 4096 + CGNSSLinkProtocol::kRadioFrameSize;

constexpr std::string_view kTableStatus = "SOURCETABLE 200 OK";
constexpr std::string_view kTableEnd = "ENDSOURCETABLE\r\n";
// Upper bound on the whole kept table, terminator included: 100000 * 20 = 2,000,000 bytes.
constexpr uint32_t kTableBound = CGNSSLinkProtocol::kSourceTableBlock * CGNSSLinkProtocol::kSourceTableMaxBlocks;
// Room always kept for "\r\n" + "ENDSOURCETABLE\r\n" and the NUL.
constexpr uint32_t kTerminatorRoom = 2 + kTableEnd.size() + 1;

// Longest proper border of each prefix of the end marker, for matching it
// one byte at a time across arrivals.
constexpr std::array<uint8_t, kTableEnd.size() + 1> MakeBorders() {
  std::array<uint8_t, kTableEnd.size() + 1> border{};
  uint32_t k = 0;
  // Standard prefix-function build: border[i + 1] is the longest proper prefix of the marker that
  // is also a suffix of its first i + 1 bytes. In this marker only the two 'E's give nonzero
  // borders, border[9] = 1 and border[14] = 1.
  for (uint32_t i = 1; i < kTableEnd.size(); ++i) {
    while (k > 0 && kTableEnd[i] != kTableEnd[k]) k = border[k];
    if (kTableEnd[i] == kTableEnd[k]) ++k;
    border[i + 1] = static_cast<uint8_t>(k);
  }
  return border;
}
constexpr auto kTableEndBorders = MakeBorders();

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// KVL has a driver but neither group, so RadioStep leaves its bytes to framing.
bool IsTextRadio(uint32_t type) { return type == kRadioKDL || type == kRadioLFE || type == kRadioLFA; }
bool IsFrameRadio(uint32_t type) { return type == kRadioPDL || type == kRadioADL; }
bool IsDriverType(uint32_t type) { return type == kRadioKVL || IsFrameRadio(type) || IsTextRadio(type); }

// Drops the first n of the `held` bytes of a buffer.
void DropFront(uint8_t* buffer, uint32_t& held, uint32_t n) {
  // Precondition: n <= held.
  std::memmove(buffer, buffer + n, held - n);
  held -= n;
}

// Appends bytes to a buffer of `capacity` bytes; the oldest make room.
void AppendNewest(uint8_t* buffer, uint32_t& held, uint32_t capacity, const uint8_t* bytes, uint32_t count) {
  // Example: capacity 1024, held 1000, count 100 drops the 76 oldest and ends with 1024 held. When
  // count >= capacity, all held bytes and the oldest new ones are discarded.
  if (count >= capacity) {
    bytes += count - capacity;
    count = capacity;
    held = 0;
  } else if (held + count > capacity) {
    DropFront(buffer, held, held + count - capacity);
  }
  std::memcpy(buffer + held, bytes, count);
  held += count;
}

// Moves the bytes from `from` on to the start; the new count.
uint32_t KeepFrom(uint8_t* bytes, uint32_t count, uint32_t from) {
  // Precondition: from <= count. Example: count 50, from 20 moves 30 bytes to the front and
  // returns 30.
  const uint32_t left = count - from;
  if (left > 0 && from > 0) std::memmove(bytes, bytes + from, left);
  return left;
}

}  // namespace

void SetRadioFactory(RadioFactory factory) { g_radioFactory.store(factory, std::memory_order_release); }

bool RadioDriverAvailable(uint32_t radioType) {
  return IsDriverType(radioType) && g_radioFactory.load(std::memory_order_acquire) != nullptr;
}

// Every byte plus the checksum sums to 0 mod 256. Example: 0x10, 0x20 sum to 0x30, which gives
// 0xD0.
uint8_t PccChecksum(const uint8_t* bytes, uint32_t count) {
  uint8_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return static_cast<uint8_t>(-sum);
}

const uint8_t* FindBytes(const uint8_t* buffer, uint32_t length, const char* pattern) {
  const size_t n = std::strlen(pattern);
  // A pattern longer than the buffer cannot occur, and an empty pattern is refused.
  if (n == 0 || n > length) return nullptr;
  const auto* p = reinterpret_cast<const uint8_t*>(pattern);
  const uint8_t* found = std::search(buffer, buffer + length, p, p + n);
  return found == buffer + length ? nullptr : found;
}

CasterAnswer ClassifyCasterLine(const char* line, uint32_t length) {
  // The caller passes the line without its LF; a trailing CR and spaces are stripped here.
  std::string_view text(line, length);
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  // A status line: "ICY <code> ..." or "HTTP/1.<digit> <code> ...".
  std::string_view code;
  if (StartsWith(text, "ICY ")) {
    code = text.substr(4);
  } else if (StartsWith(text, "HTTP/1.") && text.size() > 8 && text[7] >= '0' && text[7] <= '9' && text[8] == ' ') {
    code = text.substr(9);
  }
  // The code must be exactly three characters or be followed by a space, so "ICY 2000" is not
  // taken as 200. Example: "HTTP/1.1 200 OK" gives the code "200 OK" and is accepted.
  const bool codeEnds = code.size() == 3 || (code.size() > 3 && code[3] == ' ');
  // Refusals first.
  if (StartsWith(text, "ERROR - Bad Password") || StartsWith(text, "401 Unauthorized") ||
      (codeEnds && StartsWith(code, "401"))) {
    return CasterAnswer::kRefused;
  }
  // Tested before acceptance, and after refusal, so a table status is never read as a plain
  // acceptance.
  if (StartsWith(text, kTableStatus)) return CasterAnswer::kSourceTable;
  if (text == "OK" || (codeEnds && StartsWith(code, "200"))) return CasterAnswer::kAccepted;
  return CasterAnswer::kNone;
}

CGNSSLinkProtocol::CGNSSLinkProtocol(uint8_t letter, CGNSSStream* owner) : m_letter(letter), m_owner(owner) {}

// The flag is stored before the owner is told; without an owner only the flag changes.
void CGNSSLinkProtocol::SetRadioLinkIdle(bool idle) {
  m_radioLinkIdle.store(idle, std::memory_order_release);
  if (m_owner == nullptr) return;
  if (idle) {
    m_owner->ResumeOutput();
  } else {
    m_owner->PauseOutput();
  }
}

CGNSSLinkProtocol::~CGNSSLinkProtocol() = default;

// Recursive lock: AwaitAnswer and CasterStep call this while already holding m_lock.
void CGNSSLinkProtocol::SetState(uint32_t state) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (state == kWaiting) {
    // A new request: nothing of an abandoned answer stays in front of it.
    m_statusHeld = 0;
    m_statusTooLong = false;
  }
  m_state.store(state, std::memory_order_release);
}

void CGNSSLinkProtocol::AwaitAnswer(uint32_t number) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // Recorded before the state changes so that EndConnection can ignore ends of earlier
  // connections.
  m_awaited = number;
  SetState(kWaiting);
}

void CGNSSLinkProtocol::EndConnection(uint32_t number) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // Example: awaiting connection 5, an end of connection 4 is ignored. A number of 0, or nothing
  // awaited, always acts.
  if (number != 0 && m_awaited != 0 && number != m_awaited) return;
  // A table cut short by the connection's end is closed and published as it is.
  if (State() == kAnswering && TerminateSourceTable()) {
    std::printf("!!!!!!!!!!!!! Repare Source Table\n !!!!!!!!!!!!!!!!");
    PublishSourceTable();
  }
  SetState(kPassThrough);
  FreeSourceTable();
}

bool CGNSSLinkProtocol::Preprocess(uint32_t portType, uint8_t* bytes, uint32_t& count) {
  // Unlocked early exit; the step functions read the state again under the lock.
  if (State() == kPassThrough) return true;
  switch (portType) {
    case kPortTypeGsm:
    case kPortTypeTcpClient: return CasterStep(bytes, count);
    case kPortTypeSerial:
    case kPortTypeRadioOnly: return RadioStep(bytes, count);
    default: return true;
  }
}

void CGNSSLinkProtocol::PostGsm(uint32_t code) const {
  // Without a Gsm mailbox no mail is sent.
  if (cMailBox* gsm = GetMailBox(CGNSSMailBoxGsm)) {
    SendMail(gsm, code, LinkMailParam(m_letter, m_connection.load(std::memory_order_acquire)), 0, nullptr);
  }
}

// ---------------------------------------------------------------------------
// Caster answers

bool CGNSSLinkProtocol::CasterStep(uint8_t* bytes, uint32_t& count) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  const uint32_t state = State();
  if (state == kPassThrough) return true;
  TracePrintf("GSM process protocol (%d)\n", static_cast<int>(count));
  // Once a table has begun, the whole arrival belongs to it.
  if (state == kAnswering) return SourceTableStep(bytes, count, 0);

  uint32_t at = 0;
  // Splits the arrival at each LF. A line without its LF stays in m_statusLine across arrivals.
  while (at < count) {
    const auto* lf = static_cast<const uint8_t*>(std::memchr(bytes + at, '\n', count - at));
    const uint32_t end = lf != nullptr ? static_cast<uint32_t>(lf - bytes) + 1 : count;
    const uint32_t n = end - at;
    // A line beyond kStatusLineMax is not copied but is still consumed up to its LF, and it
    // classifies as kNone.
    if (m_statusHeld + n <= kStatusLineMax) {
      std::memcpy(m_statusLine + m_statusHeld, bytes + at, n);
      m_statusHeld += n;
    } else {
      m_statusTooLong = true;
    }
    at = end;
    if (lf == nullptr) break;

    // A whole line: the status line, or a line before it that is dropped.
    const CasterAnswer answer =
        m_statusTooLong ? CasterAnswer::kNone : ClassifyCasterLine(m_statusLine, m_statusHeld - 1);
    const uint32_t lineLength = m_statusHeld;
    m_statusHeld = 0;
    m_statusTooLong = false;
    // Lines before the status line are consumed, not left for framing.
    if (answer == CasterAnswer::kNone) continue;
    if (answer == CasterAnswer::kSourceTable) {
      SetState(kAnswering);
      FreeSourceTable();
      // The status line heads the table, so that PublishSourceTable can find its start.
      AppendSourceTable(reinterpret_cast<const uint8_t*>(m_statusLine), lineLength);
      return SourceTableStep(bytes, count, at);
    }
    SetState(kPassThrough);
    FreeSourceTable();
    PostGsm(answer == CasterAnswer::kAccepted ? CGNSSMailCasterAccepted : CGNSSMailCasterRefused);
    // Example: "ICY 200 OK\r\n" followed by 20 data bytes gives at = 12, and count becomes 20.
    count = KeepFrom(bytes, count, at);
    return true;
  }
  // No status line yet: the whole arrival is consumed and framing waits.
  count = 0;
  return false;
}

bool CGNSSLinkProtocol::EndOfTableSeen(uint8_t b) {
  while (m_endMatch > 0 && static_cast<char>(b) != kTableEnd[m_endMatch]) m_endMatch = kTableEndBorders[m_endMatch];
  if (static_cast<char>(b) == kTableEnd[m_endMatch]) ++m_endMatch;
  if (m_endMatch < kTableEnd.size()) return false;
  // Reset after a full match so the next table starts unmatched.
  m_endMatch = 0;
  return true;
}

bool CGNSSLinkProtocol::SourceTableStep(uint8_t* bytes, uint32_t& count, uint32_t at) {
  uint32_t end = count;
  bool complete = false;
  // Scans only from at, so a status line already appended is not searched again.
  for (uint32_t i = at; i < count; ++i) {
    if (EndOfTableSeen(bytes[i])) {
      end = i + 1;
      complete = true;
      break;
    }
  }
  // Bytes past the marker stay out of the table and go back to framing.
  AppendSourceTable(bytes + at, end - at);
  if (!complete) {
    count = 0;
    return false;
  }
  TracePrintf("GSM protocol find end of source table\n");
  // A cut table holds no marker of its own, because AppendSourceTable dropped the tail. It is
  // trimmed to its last whole line and terminated. The room kept by kTerminatorRoom makes the
  // terminator fit within the bound.
  if (m_tableCut && m_table) {
    // Only whole lines of a table cut at its bound, and its own end.
    while (m_tableLength > 0 && m_table[m_tableLength - 1] != '\n') --m_tableLength;
    m_table[m_tableLength] = '\0';
    TerminateSourceTable();
  }
  PublishSourceTable();
  SetState(kPassThrough);
  FreeSourceTable();
  count = KeepFrom(bytes, count, end);
  return true;
}

void CGNSSLinkProtocol::AppendSourceTable(const uint8_t* bytes, uint32_t count) {
  // After a cut, later bytes are ignored until FreeSourceTable.
  if (m_tableCut) return;
  uint32_t take = count;
  // m_tableLength never exceeds kTableBound - kTerminatorRoom, so take cannot go negative.
  // Example: length 1,999,900 and count 200 give take = 81 and a length of 1,999,981.
  if (m_tableLength + take + kTerminatorRoom > kTableBound) {
    take = kTableBound - kTerminatorRoom - m_tableLength;
    m_tableCut = true;
    TracePrintf("NTRIP source table cut at %u bytes\n", m_tableLength + take);
  }
  // A failed allocation also counts as a cut, so later bytes are dropped.
  if (!GrowTable(m_tableLength + take + 1)) {
    m_tableCut = true;
    return;
  }
  std::memcpy(m_table.get() + m_tableLength, bytes, take);
  m_tableLength += take;
  m_table[m_tableLength] = '\0';
}

bool CGNSSLinkProtocol::GrowTable(uint32_t need) {
  if (need <= m_tableBlocks * kSourceTableBlock) return true;
  // Rounds up to whole blocks. Example: need 150,001 gives 2 blocks, 200,000 bytes.
  const uint32_t blocks = (need + kSourceTableBlock - 1) / kSourceTableBlock;
  std::unique_ptr<char[]> grown(new (std::nothrow) char[size_t{blocks} * kSourceTableBlock]);
  if (!grown) return false;
  // Only the content is copied; each caller writes the NUL again after appending.
  if (m_table) std::memcpy(grown.get(), m_table.get(), m_tableLength);
  m_table = std::move(grown);
  m_tableBlocks = blocks;
  return true;
}

bool CGNSSLinkProtocol::TerminateSourceTable() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!m_table) return false;
  // A table not ending in LF gets a CR LF first, so the marker stands on its own line.
  const bool lineEnded = m_tableLength > 0 && m_table[m_tableLength - 1] == '\n';
  const std::string end = std::string(lineEnded ? "" : "\r\n") + std::string(kTableEnd);
  if (!GrowTable(m_tableLength + static_cast<uint32_t>(end.size()) + 1)) return false;
  std::memcpy(m_table.get() + m_tableLength, end.data(), end.size());
  m_tableLength += static_cast<uint32_t>(end.size());
  m_table[m_tableLength] = '\0';
  return true;
}

CGNSSStatus CGNSSLinkProtocol::PublishSourceTable() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!m_table) return CGNSSStatusFailed;
  const auto* text = reinterpret_cast<const uint8_t*>(m_table.get());
  // Publishes from the status line on; any bytes before it are left out.
  const uint8_t* start = FindBytes(text, m_tableLength, "SOURCETABLE 200 OK");
  if (start == nullptr) return CGNSSStatusFailed;
  try {
    // Replaces the previous publication. Readers holding the old pointer keep their copy alive.
    m_published = std::make_shared<const std::string>(reinterpret_cast<const char*>(start),
                                                      static_cast<size_t>(text + m_tableLength - start));
  } catch (const std::bad_alloc&) {
    return CGNSSStatusFailed;
  }
  PostGsm(CGNSSMailSourceTable);
  return CGNSSStatusOk;
}

void CGNSSLinkProtocol::FreeSourceTable() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_table.reset();
  m_tableLength = 0;
  m_tableBlocks = 0;
  m_tableCut = false;
  // Clears the marker match so a partial match does not carry into the next table.
  m_endMatch = 0;
}

void CGNSSLinkProtocol::FreePublishedSourceTable() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_published.reset();
}

std::shared_ptr<const std::string> CGNSSLinkProtocol::PublishedSourceTable() const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_published;
}

uint32_t CGNSSLinkProtocol::SourceTableLength() const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_tableLength;
}

// ---------------------------------------------------------------------------
// Radio answers

CGNSSStatus CGNSSLinkProtocol::CreateRadioLink(uint32_t radioType, CGNSSStream* owner) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // The old driver is destroyed before the new one is created.
  m_radio.reset();
  // A request of the driver that went ends with it: the port's output goes on.
  SetRadioLinkIdle(true);
  TracePrintf("CreateRadioLink on %c %d \r\n", m_letter, static_cast<int>(radioType));
  const RadioFactory factory = g_radioFactory.load(std::memory_order_acquire);
  std::unique_ptr<CRadio> radio;
  CGNSSStatus status = CGNSSStatusOpenFailed;
  if (IsDriverType(radioType)) {
    // A null result from the factory leaves the status at CGNSSStatusOpenFailed.
    if (factory != nullptr) radio = factory(radioType, m_letter, owner, *this);
    if (radio) status = CGNSSStatusOk;
  } else if (radioType == kRadioAutoDetect) {
    // Set even when no factory is installed or detection fails.
    m_autoDetection.store(1, std::memory_order_relaxed);
    if (factory != nullptr) radio = factory(kRadioAutoDetect, m_letter, owner, *this);
    if (radio) {
      status = radio->Detect();
      // Any status but Answered resets the driver; only an Ok status below keeps it.
      if (status == CGNSSStatusAnswered) {
        status = CGNSSStatusOk;
        SendMailUrgent(GetMailBox(kMailBoxReceiver), CGNSSMailRadioRequest, m_letter, 0, nullptr);
      } else {
        radio->Reset();
      }
    }
  }
  // Otherwise the created driver is destroyed on return.
  if (status == CGNSSStatusOk) m_radio = std::move(radio);
  return status;
}

void CGNSSLinkProtocol::DeleteRadioLink() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_radio.reset();
  SetRadioLinkIdle(true);
}

bool CGNSSLinkProtocol::HasRadioLink() const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_radio != nullptr;
}

bool CGNSSLinkProtocol::SetRadioFrameSync(uint8_t first, uint8_t second, uint8_t length) {
  // Checked before locking; an out-of-range length changes nothing.
  if (length < 2 || length > kRadioFrameSize) return false;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_syncFirst = first;
  m_syncSecond = second;
  m_frameLength = length;
  return true;
}

void CGNSSLinkProtocol::SetRadioTextPrefix(const char* prefix) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // Copies at most kTextPrefixMax characters, NUL-terminated.
  std::snprintf(m_textPrefix, sizeof m_textPrefix, "%s", prefix != nullptr ? prefix : "");
}

void CGNSSLinkProtocol::CopyRadioFrame(uint8_t out[kRadioFrameSize]) const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  std::memcpy(out, m_radioFrame, kRadioFrameSize);
}

void CGNSSLinkProtocol::GetRadioReplyState(uint8_t out[kRadioReplyStateSize]) const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  std::memcpy(out, m_replyState, kRadioReplyStateSize);
}

void CGNSSLinkProtocol::SetRadioReplyState(const uint8_t state[kRadioReplyStateSize]) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  std::memcpy(m_replyState, state, kRadioReplyStateSize);
}

void CGNSSLinkProtocol::ClearNtripBuffers() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_textHeld = 0;
  m_text[0] = '\0';
  // Freed here; FrameAnswers allocates it again on first use.
  m_frameBuffer.reset();
  m_frameHeld = 0;
  std::memset(m_replyState, 0, sizeof m_replyState);
  m_textPrefix[0] = '\0';
}

bool CGNSSLinkProtocol::RadioStep(uint8_t* bytes, uint32_t& count) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  const uint32_t state = State();
  if (state == kPassThrough || !m_radio) return true;
  const uint32_t type = m_radio->GetRadioType();
  bool goOn = true;
  // Text radios consume every arrival, whatever the state.
  if (IsTextRadio(type)) {
    TextAnswers(bytes, count);
    goOn = false;
  } else if (IsFrameRadio(type) && m_frameLength != 0) {
    const bool good = FrameAnswers(bytes, count);
    // The state is read again so that a driver that moved the state during dispatch is not
    // overridden.
    if (state == kWaiting && good && State() == kWaiting) SetState(kAnswering);
    // Bytes go to framing only while waiting and no good frame came; in the answering state they
    // are consumed.
    goOn = state == kWaiting && !good;
  }
  // The answers are taken out of the bytes; a driver that ended its request
  // meanwhile lets framing go on.
  if (!goOn) count = 0;
  // Returns true when the driver ended its request meanwhile, even with count now 0.
  return goOn || State() == kPassThrough;
}


void CGNSSLinkProtocol::TextAnswers(const uint8_t* bytes, uint32_t count) {
  // Keeps the newest kRadioTextMax bytes; m_text has one extra byte for the NUL.
  AppendNewest(m_text, m_textHeld, kRadioTextMax, bytes, count);
  m_text[m_textHeld] = '\0';

  for (;;) {
    // Checked every round because DispatchEvent may delete the driver while the recursive lock is
    // held.
    if (!m_radio) return;
    const uint8_t* text = m_text;
    // An "O" or "E", optionally followed by CR, counts only when it is the whole buffer.
    if ((m_textHeld == 1 || (m_textHeld == 2 && m_text[1] == '\r')) && (m_text[0] == 'O' || m_text[0] == 'E')) {
      // A one-letter answer.
      const uint8_t letter = text[0];
      m_textHeld = 0;
      m_text[0] = '\0';
      m_radio->DispatchEvent(CGNSSRadioEventAnswer, &letter, 1);
      continue;
    }
    if (m_textHeld < 2) return;
    const uint8_t* start = m_textPrefix[0] == '\0' ? text : FindBytes(text, m_textHeld, m_textPrefix);
    if (start == nullptr) return;
    const uint8_t* crlf = FindBytes(start, m_textHeld - static_cast<uint32_t>(start - text), "\r\n");
    if (crlf == nullptr) return;
    // The answer runs from the prefix through its CR LF; it and every further
    // whole line are dropped before the driver sees it.
    uint8_t answer[kRadioTextMax];
    const auto length = static_cast<uint32_t>(crlf + 2 - start);
    // Copied out before DropFront moves the buffer and before the driver can call back.
    std::memcpy(answer, start, length);
    uint32_t drop = static_cast<uint32_t>(crlf + 2 - text);
    // Example: "xxOK\r\nA\r\nB" with prefix "OK" gives the answer "OK\r\n" (length 4). The drop
    // runs through "A\r\n" (9 bytes), leaving "B". Bytes before the prefix are dropped too.
    for (const uint8_t* next = FindBytes(text + drop, m_textHeld - drop, "\r\n"); next != nullptr;
         next = FindBytes(text + drop, m_textHeld - drop, "\r\n")) {
      drop = static_cast<uint32_t>(next + 2 - text);
    }
    DropFront(m_text, m_textHeld, drop);
    m_text[m_textHeld] = '\0';
    m_radio->DispatchEvent(CGNSSRadioEventAnswer, answer, length);
  }
}

bool CGNSSLinkProtocol::FrameAnswers(const uint8_t* bytes, uint32_t count) {
  if (!m_frameBuffer) {
    // Allocation failure returns false, so RadioStep treats the arrival as holding no good frame.
    m_frameBuffer.reset(new (std::nothrow) uint8_t[kFrameBufferSize]);
    m_frameHeld = 0;
    if (!m_frameBuffer) return false;
  }
  AppendNewest(m_frameBuffer.get(), m_frameHeld, kFrameBufferSize, bytes, count);

  bool good = false;
  // Conditions are checked again each round because DispatchEvent may clear the buffers, the frame
  // length or the driver.
  while (m_frameBuffer && m_frameHeld >= 3 && m_frameLength != 0 && m_radio) {
    uint8_t* held = m_frameBuffer.get();
    const auto* sync = static_cast<const uint8_t*>(std::memchr(held, m_syncFirst, m_frameHeld));
    if (sync == nullptr) {
      // No first sync byte anywhere: every held byte is discarded.
      m_frameHeld = 0;
      break;
    }
    DropFront(held, m_frameHeld, static_cast<uint32_t>(sync - held));
    const uint32_t length = m_frameLength;
    // A partial frame waits for the next arrival.
    if (m_frameHeld < length) break;
    if (m_syncSecond != 255 && held[1] != m_syncSecond) {
      // Not this frame: look again from the next byte.
      DropFront(held, m_frameHeld, 1);
      continue;
    }
    // Example with length 5: A5 5A 01 02 sums to 0x02, so the frame is good when its last byte is
    // FE.
    if (PccChecksum(held, length - 1) == held[length - 1]) {
      // Kept for CopyRadioFrame.
      std::memcpy(m_radioFrame, held, length);
      DropFront(held, m_frameHeld, length);
      good = true;
      m_radio->DispatchEvent(CGNSSRadioEventAnswer, nullptr, 0);
    } else {
      // A bad frame slides by one byte, so a sync byte inside it can start the next try.
      DropFront(held, m_frameHeld, 1);
      m_radio->DispatchEvent(CGNSSRadioEventBadFrame, nullptr, 0);
    }
  }
  return good;
}
