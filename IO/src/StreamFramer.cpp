/*
 * Splits a byte stream held in one buffer into messages: RTCM 3 and RTCM 2 corrections, CMR and
 * tunnel frames behind STX, length-prefixed "$PQRVR," binary replies, text sentences, command
 * lines and, on the board port, list transfers. Bytes enter through Feed or ReceiveSpace and
 * CommitReceived, and they leave through ReadMessage or ReadCommandOnly, each call returning at
 * most one message or one block of unrecognised bytes. ReadMessage asks BoardPortStep or
 * OtherPortStep, chosen by the port letter, for a Step built from the recognisers' Recognised
 * answers, then copies, consumes or waits. The held bytes (m_head, m_held), the wait code m_state
 * and the RTCM 2 and paged CMR assemblers persist between calls, so a frame split across reads is
 * finished on a later call.
 */
#include "IO/src/StreamFramer.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "corrections/Crc24q.h"
#include "runtime/Trace.h"

namespace {

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kRtcm3Preamble = 0xD3;
// A port with this letter uses BoardPortStep instead of OtherPortStep. The letter also turns on
// the ATL and dropped-text rules and makes board replies come out labelled Board.
constexpr uint8_t kFramerBoardPort = 'G';
// Only a port with this letter tries the "$PQRVR,VST" recogniser.
constexpr uint8_t kVstPort = 'C';
// A CMR frame at the head with this type byte is also handed to the paged CMR assembler, whose
// finished packet ReadMessage returns before anything else.
constexpr uint8_t kCmrPagedType = 0x94;

// Names of the "$PQRVR," replies: three letters after the prefix.
constexpr std::string_view kReplyPrefix = "$PQRVR,";
// Tried first among the '$' rules. Each name carries a big-endian 16-bit length at bytes 11 and
// 12, and its frame is that length plus 17 bytes.
constexpr std::string_view kFirstFamily[] = {"PVT", "MES", "RNX", "NAV"};
constexpr std::string_view kSecondFamily[] = {"HED", "DPC", "DAT", "EVT", "COR", "RT2", "RT3",
                                              "CMR", "CMP", "QBN", "ATR", "STA", "BOR"};
struct FixedReply {
  std::string_view name;
  uint32_t binaryLength;
};
// The number is the binary part; the frame is that plus 13 bytes, so "SNV" gives 132 + 13 = 145
// bytes ending in CR LF.
constexpr FixedReply kFixedLength[] = {{"MPC", 95}, {"SNV", 132}, {"SNG", 82}, {"SNW", 70}, {"SAL", 70},
                                       {"SAG", 44}, {"SAW", 38},  {"ION", 76}, {"PBN", 56}};
// Text replies that the board port drops.
constexpr std::string_view kDroppedText[] = {"POS", "SAT", "LTN", "VEC", "DDM", "BLA",
                                             "FST", "FPI", "UNI", "UPI", "PRI"};

constexpr std::string_view kDifNtv = "$PQRVR,DIF,NTV,";
constexpr std::string_view kVst = "$PQRVR,VST";
constexpr std::string_view kRpc = "$PQRVR,RPC,";
constexpr std::string_view kBps = "$PQRVR,BPS,";
constexpr std::string_view kAtl = "$ATL,";
constexpr std::string_view kPtt = "$PQRVR,PTT,";
constexpr std::string_view kTtt = "$PQRVR,TTT,";
constexpr std::string_view kWiXdr = "$WIXDR,";
constexpr std::string_view kYxXdr = "$YXXDR,";
constexpr std::string_view kFilePath = "$PQRVS,FIL,PTH,";

// List transfers of the board port: the header lines are told by their first
// four characters.
enum ListRecogniser { kListPredefinedHeader, kListUserHeader, kListAntenna, kListReceiver };
struct ListForm {
  std::string_view begin;
  std::string_view end;
};
// A header runs from its begin word through the first CR LF after it; an antenna or receiver block
// runs from its begin word through its END line. Rows are indexed by ListRecogniser.
constexpr ListForm kLists[] = {
    {"PRED", "\r\n"},
    {"USER", "\r\n"},
    {"BEGIN ANTENNA", "END ANTENNA\r\n"},
    {"BEGIN RECEIVER", "END RECEIVER\r\n"},
};

// LF is not a line byte, so callers test for it first; DEL (127) counts as printable here.
bool IsLineByte(uint8_t b) { return (b >= 32 && b <= 127) || b == '\r'; }

enum class Prefix : uint8_t { Mismatch, Partial, Full };

// Compares the held bytes with a prefix as far as both go.
Prefix MatchPrefix(const uint8_t* p, uint32_t n, std::string_view prefix) {
  const uint32_t len = static_cast<uint32_t>(prefix.size());
  const uint32_t m = std::min(n, len);
  if (std::memcmp(p, prefix.data(), m) != 0) return Prefix::Mismatch;
  return m == len ? Prefix::Full : Prefix::Partial;
}

bool BytesStartWith(const uint8_t* p, uint32_t n, std::string_view prefix) {
  return n >= prefix.size() && std::memcmp(p, prefix.data(), prefix.size()) == 0;
}

bool EndsWithCrLf(const uint8_t* p, uint32_t total) {
  return total >= 2 && p[total - 2] == '\r' && p[total - 1] == '\n';
}

uint32_t FramerBigEndian16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

// Where a text line ends: the index of its LF, of the first byte that is
// neither printable nor CR, or nothing yet.
enum class LineEnd : uint8_t { NeedMore, Lf, Broken };
struct LineScan {
  LineEnd end;
  uint32_t at;
};

// Scanning starts at `from` so the caller's leading byte ('$' or "##") is not tested; with neither
// an LF nor a bad byte before `n`, `at` is `n`.
LineScan ScanLine(const uint8_t* p, uint32_t n, uint32_t from) {
  for (uint32_t i = from; i < n; ++i) {
    const uint8_t b = p[i];
    if (b == '\n') return {LineEnd::Lf, i};
    if (!IsLineByte(b)) return {LineEnd::Broken, i};
  }
  return {LineEnd::NeedMore, n};
}

}  // namespace

const char* ToString(MessageKind kind) {
  switch (kind) {
    case MessageKind::None: return "None";
    case MessageKind::Incomplete: return "Incomplete";
    case MessageKind::Unknown: return "Unknown";
    case MessageKind::UnknownOther: return "UnknownOther";
    case MessageKind::CommandLine: return "CommandLine";
    case MessageKind::Svar: return "Svar";
    case MessageKind::Tunnel: return "Tunnel";
    case MessageKind::Rtcm2: return "Rtcm2";
    case MessageKind::Rtcm3: return "Rtcm3";
    case MessageKind::IncompleteLine: return "IncompleteLine";
    case MessageKind::Cmr: return "Cmr";
    case MessageKind::Board: return "Board";
    case MessageKind::BoardReply: return "BoardReply";
    case MessageKind::DifNtv: return "DifNtv";
    case MessageKind::Event: return "Event";
    case MessageKind::Transducer: return "Transducer";
    case MessageKind::AtlBlock: return "AtlBlock";
    case MessageKind::ListHeader: return "ListHeader";
    case MessageKind::AntennaList: return "AntennaList";
    case MessageKind::ReceiverList: return "ReceiverList";
    case MessageKind::OtherStx: return "OtherStx";
  }
  return "?";
}

const char* ToString(CGNSSStreamFramer::FramingCode state) {
  switch (state) {
    case CGNSSStreamFramer::kStateNone: return "None";
    case CGNSSStreamFramer::kStateCommandLine: return "CommandLine";
    case CGNSSStreamFramer::kStateBoardBinary: return "BoardBinary";
    case CGNSSStreamFramer::kStateCmr: return "Cmr";
    case CGNSSStreamFramer::kStateBoardReply: return "BoardReply";
    case CGNSSStreamFramer::kStateRtcm3: return "Rtcm3";
    case CGNSSStreamFramer::kStateTextSentence: return "TextSentence";
    case CGNSSStreamFramer::kStateAtl: return "Atl";
    case CGNSSStreamFramer::kStateHashLine: return "HashLine";
    case CGNSSStreamFramer::kStateListHeader: return "ListHeader";
    case CGNSSStreamFramer::kStateAntennaBlock: return "AntennaBlock";
    case CGNSSStreamFramer::kStateReceiverBlock: return "ReceiverBlock";
  }
  return "?";
}

// What the rules decide for the byte at the head.
struct CGNSSStreamFramer::Step {
  // ReadMessage carries these out and reads `count` as bytes to remove, except for Line, where
  // `count` is the index of the LF.
  enum Action : uint8_t {
    Skip,            // remove `count` bytes as unknown and go on
    SkipThenReturn,  // remove `count` bytes as unknown and return them all as kind 2
    UnknownBlock,    // return the bytes skipped so far as kind 2; the head stays
    Frame,           // deliver `deliver` bytes from `offset`, remove `count` bytes
    Line,            // a command line whose LF is at `count`
    Wait,            // an incomplete frame: return `kind` and keep `code`
    Rtcm2Done,       // the RTCM 2 framer completed a message
    Continue,        // no recogniser took the head
  };
  Action action;
  MessageKind kind = MessageKind::None;
  uint32_t count = 0;
  uint32_t offset = 0;
  uint32_t deliver = 0;
  uint8_t code = 0;

  static Step Of(Action a, uint32_t count = 0) { return {a, MessageKind::None, count, 0, 0, 0}; }
  static Step FrameOf(MessageKind kind, uint32_t total) { return {Frame, kind, total, 0, total, 0}; }
  static Step WaitFor(MessageKind kind, uint8_t code) { return {Wait, kind, 0, 0, 0, code}; }
  // The step a recogniser's answer gives; Continue for "not this frame".
  static Step From(Recognised r, MessageKind kind, uint8_t code,
                   MessageKind waiting = MessageKind::Incomplete) {
    switch (r.match) {
      case Match::Frame: return FrameOf(kind, r.total);
      case Match::NeedMore: return WaitFor(waiting, code);
      case Match::NotThis: break;
    }
    return Of(Continue);
  }
};

// At least two bytes, so one data byte and the NUL after the held bytes both fit; the buffer
// starts zeroed.
CGNSSStreamFramer::CGNSSStreamFramer(uint8_t portLetter, uint32_t bufferSize, CGNSSStream* owner)
    : m_buffer(new uint8_t[std::max<uint32_t>(bufferSize, 2)]()),
      m_size(std::max<uint32_t>(bufferSize, 2)),
      m_port(portLetter),
      m_owner(owner) {}

// ---------------------------------------------------------------------------
// Receive buffer

uint8_t* CGNSSStreamFramer::ReceiveSpace(uint32_t& room) {
  // Held bytes are moved to the buffer start first, so the free room is one contiguous run right
  // after them.
  if (m_head != 0) {
    std::memmove(m_buffer.get(), m_buffer.get() + m_head, m_held);
    m_head = 0;
  }
  // One byte stays reserved for the NUL; a 2-byte buffer with nothing held offers 1 byte of room.
  room = m_size - m_held - 1;
  return m_buffer.get() + m_held;
}

void CGNSSStreamFramer::CommitReceived(uint32_t count) {
  // The count is clipped to what fits before the NUL, so committing more than ReceiveSpace offered
  // cannot run past the buffer.
  m_held += std::min(count, m_size - m_head - m_held - 1);
  m_buffer[m_head + m_held] = 0;
}

// Returns how many bytes were taken; bytes beyond the free room are not stored and stay with the
// caller.
uint32_t CGNSSStreamFramer::Feed(const uint8_t* bytes, uint32_t count) {
  uint32_t room = 0;
  uint8_t* space = ReceiveSpace(room);
  const uint32_t taken = std::min(count, room);
  if (taken != 0) std::memcpy(space, bytes, taken);
  CommitReceived(taken);
  return taken;
}

// Discards the held bytes and the wait code but leaves the RTCM 2 and CMR assemblers as they are;
// ResetFraming does the reverse.
void CGNSSStreamFramer::DropHeld() {
  m_head = 0;
  m_held = 0;
  m_state = kStateNone;
  m_buffer[0] = 0;
}

void CGNSSStreamFramer::ResetFraming() {
  m_state = kStateNone;
  m_rtcm2.Reset();
  m_rtcm2RawCount = 0;
  m_cmr.Reset();
}

// Keeps the allocation and size; the whole buffer is zeroed, not only the held bytes.
void CGNSSFramerInput::Clear() {
  if (m_buffer) {
    // Volatile stores: the wipe of bytes that are never read again stays.
    volatile uint8_t* p = m_buffer.get();
    for (uint32_t i = 0; i < m_size; ++i) p[i] = 0;
  }
  m_head = 0;
  m_held = 0;
  m_rtcm2.Reset();
  m_rtcm2RawCount = 0;
  m_state = 0;
  m_cmr.Reset();
}

// Exchanges the held bytes and all framing state with `other`, keeping this framer's port and
// owner. If `other` has no buffer, or one of another size, it first gets a fresh zeroed one of
// m_size and loses its held bytes, so after the swap both sides hold buffers of m_size.
void CGNSSStreamFramer::SwapInput(CGNSSFramerInput& other) {
  if (!other.m_buffer || other.m_size != m_size) {
    other.m_buffer.reset(new uint8_t[m_size]());
    other.m_size = m_size;
    other.m_head = 0;
    other.m_held = 0;
  }
  std::swap(m_buffer, other.m_buffer);
  std::swap(m_head, other.m_head);
  std::swap(m_held, other.m_held);
  std::swap(m_rtcm2, other.m_rtcm2);
  std::swap(m_rtcm2Raw, other.m_rtcm2Raw);
  std::swap(m_rtcm2RawCount, other.m_rtcm2RawCount);
  std::swap(m_state, other.m_state);
  std::swap(m_cmr, other.m_cmr);
  // The held bytes stay NUL-terminated.
  m_buffer[m_head + m_held] = 0;
}

// Every consume clears the wait code, so a wait state lasts only until some bytes are removed. An
// emptied buffer restarts at offset 0.
void CGNSSStreamFramer::Consume(uint32_t count) {
  count = std::min(count, m_held);
  m_head += count;
  m_held -= count;
  m_state = kStateNone;
  if (m_held == 0) m_head = 0;
}

uint32_t CGNSSStreamFramer::Copy(uint8_t* payload, uint32_t capacity, uint32_t at, const uint8_t* bytes,
                                 uint32_t count) const {
  // Bytes past `capacity` are dropped without notice. ReadMessage relies on this to count skipped
  // bytes beyond the payload while storing only those that fit.
  if (at >= capacity) return 0;
  const uint32_t n = std::min(count, capacity - at);
  std::memcpy(payload + at, bytes, n);
  return n;
}

// Takes the line at the head whose LF is at `lf` as a command line: copied
// with CR LF at its end and a NUL after it (a line longer than the payload
// keeps its beginning) and removed through its LF. Kind 4 when it holds at
// least 4 characters, else 2.
MessageKind CGNSSStreamFramer::TakeLine(uint8_t* payload, uint32_t capacity, uint32_t& length, uint32_t lf) {
  const uint8_t* p = Head();
  // A CR before the LF is not part of the text. For "$ABCD\r\n" the LF is at 6 and there are 5
  // text bytes, giving length 7 and kind CommandLine.
  const uint32_t text = (lf > 0 && p[lf - 1] == '\r') ? lf - 1 : lf;
  length = 0;
  // With less than 3 bytes of capacity nothing is copied and length stays 0, yet the line is still
  // removed.
  if (capacity >= 3) {
    const uint32_t kept = std::min(text, capacity - 3);
    std::memcpy(payload, p, kept);
    payload[kept] = '\r';
    payload[kept + 1] = '\n';
    payload[kept + 2] = 0;
    length = kept + 2;
  }
  Consume(lf + 1);
  return text >= 4 ? MessageKind::CommandLine : MessageKind::Unknown;
}

// ---------------------------------------------------------------------------
// Recognisers

CGNSSStreamFramer::Recognised CGNSSStreamFramer::TryRtcm3(const uint8_t* p, uint32_t n) const {
  // Three bytes are needed to read the 10-bit length from the low bits of byte 1 and from byte 2.
  // The frame adds 3 header and 3 CRC bytes, so a length of 19 gives 25.
  if (n < 3) return {Match::NeedMore, 0};
  const uint32_t total = (((p[1] & 3u) << 8) | p[2]) + 6;
  // A length that could never fit in the buffer is rejected at once instead of being waited for.
  if (total >= m_size - 1) return {Match::NotThis, 0};
  if (n < total) return {Match::NeedMore, 0};
  const uint32_t crc = (uint32_t{p[total - 3]} << 16) | (uint32_t{p[total - 2]} << 8) | p[total - 1];
  // The last three bytes are a big-endian CRC-24Q over everything before them; a mismatch rejects
  // the preamble byte.
  return {Crc24q(p, total - 3) == crc ? Match::Frame : Match::NotThis, total};
}

CGNSSStreamFramer::Recognised CGNSSStreamFramer::TryCmr(const uint8_t* p, uint32_t n) const {
  // Bytes 1 and 2 are checked as soon as they are held, so a wrong status or type byte rejects the
  // frame without waiting for six bytes.
  if (n > 1 && p[1] != 0x00 && p[1] != 0x20) return {Match::NotThis, 0};
  if (n > 2 && (p[2] < 0x93 || p[2] > 0x95)) return {Match::NotThis, 0};
  return TryOtherCmr(p, n);
}

CGNSSStreamFramer::Recognised CGNSSStreamFramer::TryOtherCmr(const uint8_t* p, uint32_t n) const {
  if (n < 6) return {Match::NeedMore, 0};
  // Byte 3 is the data length, and the frame adds six further bytes: a length of 10 gives a
  // 16-byte frame whose last byte must be ETX.
  const uint32_t total = p[3] + 6u;
  if (n < total) return {Match::NeedMore, 0};
  return {p[total - 1] == kEtx ? Match::Frame : Match::NotThis, total};
}

CGNSSStreamFramer::Recognised CGNSSStreamFramer::TryTunnelFrame(const uint8_t* p, uint32_t n) const {
  // Byte 1 selects the tunnel kind, 'T' or 'X'; the big-endian value at bytes 3 and 4 is the
  // length of the whole frame.
  if (n > 1 && p[1] != 'T' && p[1] != 'X') return {Match::NotThis, 0};
  if (n < 6) return {Match::NeedMore, 0};
  const uint32_t total = FramerBigEndian16(p + 3);
  // A frame holds at least its six header bytes and ETX.
  if (total < 7 || total >= m_size - 1) return {Match::NotThis, 0};
  if (n < total) return {Match::NeedMore, 0};
  return {p[total - 1] == kEtx ? Match::Frame : Match::NotThis, total};
}

CGNSSStreamFramer::Recognised CGNSSStreamFramer::TryBinaryProprietary(const uint8_t* p, uint32_t n,
                                                                      bool fixedLength,
                                                                      bool secondFamily) const {
  // Fewer than 11 held bytes means "not this" rather than a wait; the three-letter name after the
  // prefix is then looked up in the chosen table.
  if (n < 11 || !BytesStartWith(p, n, kReplyPrefix)) return {Match::NotThis, 0};
  const std::string_view name(reinterpret_cast<const char*>(p) + kReplyPrefix.size(), 3);
  uint32_t total = 0;
  if (fixedLength) {
    const auto* row = std::find_if(std::begin(kFixedLength), std::end(kFixedLength),
                                   [&](const FixedReply& r) { return r.name == name; });
    if (row == std::end(kFixedLength)) return {Match::NotThis, 0};
    total = row->binaryLength + 13;
  } else {
    const auto* first = secondFamily ? std::begin(kSecondFamily) : std::begin(kFirstFamily);
    const auto* last = secondFamily ? std::end(kSecondFamily) : std::end(kFirstFamily);
    if (std::find(first, last, name) == last) return {Match::NotThis, 0};
    if (n < 13) return {Match::NeedMore, 0};
    // A length of 100 in bytes 11 and 12 gives a 117-byte frame.
    total = FramerBigEndian16(p + 11) + 17;
  }
  if (total >= m_size - 1) return {Match::NotThis, 0};
  if (n < total) return {Match::NeedMore, 0};
  return {EndsWithCrLf(p, total) ? Match::Frame : Match::NotThis, total};
}

CGNSSStreamFramer::Recognised CGNSSStreamFramer::TryDifNtv(const uint8_t* p, uint32_t n) const {
  if (n < kDifNtv.size() || !BytesStartWith(p, n, kDifNtv)) return {Match::NotThis, 0};
  // The sentence waits until at least 37 bytes are held.
  if (n < 37) return {Match::NeedMore, 0};
  // N, the length of the binary part, follows the prefix; the binary part
  // starts after the eighth comma of the sentence's text head.
  uint32_t count = 0;
  uint32_t i = static_cast<uint32_t>(kDifNtv.size());
  // The decimal count stops at the first non-digit and stops growing once it reaches the buffer
  // size, so a long run of digits cannot overflow it.
  for (; i < n && p[i] >= '0' && p[i] <= '9' && count < m_size; ++i) count = count * 10 + (p[i] - '0');
  // The prefix already holds three commas, so counting starts at 3 and stops on the eighth comma;
  // any non-text byte before it rejects the sentence.
  uint32_t commas = 3;
  for (i = static_cast<uint32_t>(kDifNtv.size()); i < n; ++i) {
    const uint8_t b = p[i];
    if (b < 32 || b > 127) return {Match::NotThis, 0};
    if (b == ',' && ++commas == 8) break;
  }
  // Without the eighth comma the sentence waits, unless the held bytes already fill the buffer.
  if (i == n) return {n >= m_size - 1 ? Match::NotThis : Match::NeedMore, 0};
  // The frame is the text head through the eighth comma, then N binary bytes, then 6 trailing
  // bytes ending in CR LF. An eighth comma at index 40 and N = 20 give 67.
  const uint32_t total = i + 1 + count + 6;
  if (total >= m_size - 1) return {Match::NotThis, 0};
  if (n < total) return {Match::NeedMore, 0};
  return {EndsWithCrLf(p, total) ? Match::Frame : Match::NotThis, total};
}

CGNSSStreamFramer::Recognised CGNSSStreamFramer::TryVst(const uint8_t* p, uint32_t n) const {
  if (n < 13 || !BytesStartWith(p, n, kVst)) return {Match::NotThis, 0};
  // The 16-bit length at bytes 11 and 12 plus 15 bytes gives the frame, which must end in CR LF.
  const uint32_t total = FramerBigEndian16(p + 11) + 15;
  if (total >= m_size - 1) return {Match::NotThis, 0};
  if (n < total) return {Match::NeedMore, 0};
  return {EndsWithCrLf(p, total) ? Match::Frame : Match::NotThis, total};
}

CGNSSStreamFramer::Recognised CGNSSStreamFramer::TryBoardReply(const uint8_t* p, uint32_t n) const {
  const Prefix rpc = MatchPrefix(p, n, kRpc);
  const Prefix bps = MatchPrefix(p, n, kBps);
  // While either prefix is still Partial, the reply waits until 13 bytes are held.
  if (rpc == Prefix::Mismatch && bps == Prefix::Mismatch) return {Match::NotThis, 0};
  if (n < 13) return {Match::NeedMore, 0};
  if (rpc == Prefix::Full) {
    const uint32_t total = FramerBigEndian16(p + 11) + 17;
    if (total >= m_size - 1) return {Match::NotThis, 0};
    if (n < total) return {Match::NeedMore, 0};
    return {EndsWithCrLf(p, total) ? Match::Frame : Match::NotThis, total};
  }
  // "$PQRVR,BPS,": decided on the bytes held now, through the first CR LF
  // whose CR is at byte 12 or later.
  if (n == 13) return {Match::NotThis, 0};
  for (uint32_t i = 12; i + 1 < n; ++i) {
    if (p[i] == '\r' && p[i + 1] == '\n') return {Match::Frame, i + 2};
  }
  // With no CR LF among the held bytes the reply is rejected, and the '$' falls through to the
  // later rules.
  return {Match::NotThis, 0};
}

CGNSSStreamFramer::Recognised CGNSSStreamFramer::TryAtl(const uint8_t* p, uint32_t n) const {
  if (n < kAtl.size() || !BytesStartWith(p, n, kAtl)) return {Match::NotThis, 0};
  if (n < 7) return {Match::NeedMore, 0};
  // "$ATL," is followed by a 16-bit length at bytes 5 and 6. The block is that length plus 11
  // bytes ending in CR LF, so a length of 9 gives 20.
  const uint32_t total = FramerBigEndian16(p + 5) + 11;
  if (total >= m_size - 1) return {Match::NotThis, 0};
  if (n < total) return {Match::NeedMore, 0};
  return {EndsWithCrLf(p, total) ? Match::Frame : Match::NotThis, total};
}

// "$PQRVR,PTT," and "$PQRVR,TTT," (the line end searched from byte 10), or
// "$WIXDR," and "$YXXDR," (from byte 8): through the first CR LF, decided on
// the bytes held now.
CGNSSStreamFramer::Recognised CGNSSStreamFramer::TryTextSentence(const uint8_t* p, uint32_t n,
                                                                 bool transducer) const {
  const uint32_t needs = transducer ? 9 : 11;
  const uint32_t from = transducer ? 8 : 10;
  if (n < needs) return {Match::NotThis, 0};
  const bool known = transducer ? (BytesStartWith(p, n, kWiXdr) || BytesStartWith(p, n, kYxXdr))
                                : (BytesStartWith(p, n, kPtt) || BytesStartWith(p, n, kTtt));
  if (!known) return {Match::NotThis, 0};
  // Scanning starts after the prefix. A lone LF inside the sentence is allowed, and a CR LF before
  // byte `from` does not end it.
  for (uint32_t i = transducer ? 7 : 11; i < n; ++i) {
    const uint8_t b = p[i];
    if (b == '\r' && i >= from && i + 1 < n && p[i + 1] == '\n') return {Match::Frame, i + 2};
    if (b != '\n' && !IsLineByte(b)) return {Match::NotThis, 0};
  }
  // With no CR LF yet, the sentence is rejected rather than waited for, leaving the command line
  // rule to wait for it.
  return {Match::NotThis, 0};
}

CGNSSStreamFramer::Recognised CGNSSStreamFramer::TryList(const uint8_t* p, uint32_t n, int list) const {
  const ListForm& form = kLists[list];
  const Prefix begin = MatchPrefix(p, n, form.begin);
  if (begin == Prefix::Mismatch) return {Match::NotThis, 0};
  if (begin == Prefix::Full) {
    const std::string_view held(reinterpret_cast<const char*>(p), n);
    // The end marker is searched only after the begin word; a "PRED" header therefore ends at the
    // first CR LF after those four letters.
    const size_t at = held.find(form.end, form.begin.size());
    if (at != std::string_view::npos) return {Match::Frame, static_cast<uint32_t>(at + form.end.size())};
  }
  // An unfinished list waits while fewer than kListLimit bytes are held and is rejected after
  // that, so a missing end marker cannot hold the port beyond that many bytes.
  return {n < kListLimit ? Match::NeedMore : Match::NotThis, 0};
}

// ---------------------------------------------------------------------------
// Rules

int CGNSSStreamFramer::PushRtcm2(uint8_t b) {
  // Raw bytes are kept for delivery up to kRtcm2RawSize. The count goes one past that and then
  // stops, so the overflow is traced once per message.
  if (m_rtcm2RawCount < kRtcm2RawSize) {
    m_rtcm2Raw[m_rtcm2RawCount] = b;
  } else if (m_rtcm2RawCount == kRtcm2RawSize) {
    TracePrintf("%s RTCM buffer overflow", "..\\src\\Stream");
  }
  if (m_rtcm2RawCount <= kRtcm2RawSize) ++m_rtcm2RawCount;
  // Only the low six bits of each byte go to the RTCM 2 framer. OtherPortStep reads -1 as "byte
  // taken, skip it", 1 as a finished message, and any other value as a reason to restart the raw
  // copy.
  return m_rtcm2.PushBits(b & 0x3Fu, 6);
}

// The recognisers of a '$' at the head, in the order of the port's kind.
CGNSSStreamFramer::Step CGNSSStreamFramer::DollarStep(const uint8_t* p, uint32_t n) const {
  // The first binary family is tried before anything else on every port; the order of the later
  // rules decides which one wins when several prefixes could still match.
  const bool board = m_port == kFramerBoardPort;
  Step s = Step::From(TryBinaryProprietary(p, n, false, false), MessageKind::Board, kStateBoardBinary);
  if (s.action != Step::Continue) return s;
  if (board) {
    s = Step::From(TryAtl(p, n), MessageKind::AtlBlock, kStateAtl);
    if (s.action != Step::Continue) return s;
    // Text replies that the board port drops, as one unknown block.
    if (n >= 11 && BytesStartWith(p, n, kReplyPrefix) &&
        std::find(std::begin(kDroppedText), std::end(kDroppedText),
                  std::string_view(reinterpret_cast<const char*>(p) + kReplyPrefix.size(), 3)) !=
            std::end(kDroppedText)) {
      // A complete line is dropped through its LF; a broken one is dropped up to its bad byte,
      // which stays at the head.
      const LineScan line = ScanLine(p, n, 1);
      switch (line.end) {
        case LineEnd::Lf: return Step::Of(Step::SkipThenReturn, line.at + 1);
        case LineEnd::Broken: return Step::Of(Step::SkipThenReturn, line.at);
        case LineEnd::NeedMore: return Step::WaitFor(MessageKind::IncompleteLine, kStateTextSentence);
      }
    }
  }
  s = Step::From(TryBinaryProprietary(p, n, true, false), MessageKind::Board, kStateBoardBinary);
  if (s.action != Step::Continue) return s;
  s = Step::From(TryBinaryProprietary(p, n, false, true), MessageKind::Board, kStateBoardBinary);
  if (s.action != Step::Continue) return s;
  s = Step::From(TryDifNtv(p, n), MessageKind::DifNtv, kStateBoardBinary);
  if (s.action != Step::Continue) return s;
  if (m_port == kVstPort) {
    s = Step::From(TryVst(p, n), MessageKind::Board, kStateBoardBinary);
    if (s.action != Step::Continue) return s;
  }
  // On the board port, RPC and BPS replies come out labelled Board.
  s = Step::From(TryBoardReply(p, n), board ? MessageKind::Board : MessageKind::BoardReply,
                 kStateBoardReply);
  if (s.action != Step::Continue) return s;
  s = Step::From(TryTextSentence(p, n, false), MessageKind::Event, kStateTextSentence);
  if (s.action != Step::Continue) return s;
  if (!board) {
    s = Step::From(TryTextSentence(p, n, true), MessageKind::Transducer, kStateTextSentence);
    if (s.action != Step::Continue) return s;
    // A file path may hold any byte up to its LF.
    if (n >= kFilePath.size() && BytesStartWith(p, n, kFilePath)) {
      // The LF is searched across all held bytes, with no check on the bytes before it.
      const void* lf = std::memchr(p, '\n', n);
      if (lf == nullptr) return Step::WaitFor(MessageKind::IncompleteLine, kStateCommandLine);
      return Step::Of(Step::Line, static_cast<uint32_t>(static_cast<const uint8_t*>(lf) - p));
    }
  }
  // The command line rule.
  const LineScan line = ScanLine(p, n, 1);
  switch (line.end) {
    case LineEnd::Lf: return Step::Of(Step::Line, line.at);
    // A byte that is neither printable nor CR ends the line: the bytes before it go out as
    // unknown, and the bad byte is tried again on the next read.
    case LineEnd::Broken: return Step::Of(Step::SkipThenReturn, line.at);
    case LineEnd::NeedMore: break;
  }
  return Step::WaitFor(MessageKind::IncompleteLine, kStateCommandLine);
}

CGNSSStreamFramer::Step CGNSSStreamFramer::BoardPortStep(const uint8_t* p, uint32_t n,
                                                         uint32_t skipped) const {
  const uint8_t b = p[0];
  // The list recognisers run only when no wait is pending or the pending wait is their own, so
  // they do not take over another frame's wait.
  if ((b == 'P' || b == 'U') && (m_state == kStateNone || m_state == kStateListHeader)) {
    const Step s = Step::From(TryList(p, n, b == 'P' ? kListPredefinedHeader : kListUserHeader),
                              MessageKind::ListHeader, kStateListHeader);
    if (s.action != Step::Continue) return s;
  }
  if (b == 'B' && (m_state == kStateNone || m_state == kStateAntennaBlock || m_state == kStateReceiverBlock)) {
    Step s = Step::From(TryList(p, n, kListAntenna), MessageKind::AntennaList, kStateAntennaBlock);
    if (s.action != Step::Continue) return s;
    s = Step::From(TryList(p, n, kListReceiver), MessageKind::ReceiverList, kStateReceiverBlock);
    if (s.action != Step::Continue) return s;
  }
  // Bytes already skipped are returned as one unknown block before a possible frame start, so that
  // frame begins at the head of a fresh call.
  if (m_state == kStateNone && skipped > 0 && (b == kStx || b == '$' || b == kRtcm3Preamble)) {
    return Step::Of(Step::UnknownBlock);
  }
  if (b == '#') {
    // A "##" comment line is dropped whole.
    if (n < 2) return Step::WaitFor(MessageKind::IncompleteLine, kStateHashLine);
    // A lone '#' is skipped like any other byte.
    if (p[1] != '#') return Step::Of(Step::Skip, 1);
    const LineScan line = ScanLine(p, n, 2);
    switch (line.end) {
      case LineEnd::Lf: return Step::Of(Step::SkipThenReturn, line.at + 1);
      // A broken "##" line is skipped up to its bad byte and scanning goes on in the same call,
      // whereas a complete one ends the call as an unknown block.
      case LineEnd::Broken: return Step::Of(Step::Skip, line.at);
      case LineEnd::NeedMore: break;
    }
    return Step::WaitFor(MessageKind::IncompleteLine, kStateHashLine);
  }
  if (b != '$') return Step::Of(Step::Skip, 1);
  return DollarStep(p, n);
}

CGNSSStreamFramer::Step CGNSSStreamFramer::OtherPortStep(const uint8_t* p, uint32_t n, uint32_t skipped) {
  const uint8_t b = p[0];
  // While no wait is pending, each byte in 64..127 is offered to the RTCM 2 framer before any
  // other rule sees it.
  if (m_state == kStateNone && b >= 64 && b <= 127) {
    switch (PushRtcm2(b)) {
      case -1: return Step::Of(Step::Skip, 1);
      case 1: return Step::Of(Step::Rtcm2Done);
      default: m_rtcm2RawCount = 0; break;
    }
  }
  if (m_state == kStateNone && skipped > 0 && (b == kStx || b == '$' || b == kRtcm3Preamble)) {
    return Step::Of(Step::UnknownBlock);
  }
  if (b == kStx) {
    Step s = Step::From(TryCmr(p, n), MessageKind::Cmr, kStateCmr);
    if (s.action != Step::Continue) return s;
    const Recognised tunnel = TryTunnelFrame(p, n);
    // A tunnel frame that is still short of bytes waits under the CMR code.
    if (tunnel.match == Match::NeedMore) return Step::WaitFor(MessageKind::Incomplete, kStateCmr);
    if (tunnel.match == Match::Frame) {
      const uint32_t total = tunnel.total;
      if (p[1] == 'T') return Step::FrameOf(MessageKind::Tunnel, total);
      // An 'X' frame carries a message from byte 6, total - 9 bytes long.
      const uint32_t inner = total >= 9 ? total - 9 : 0;
      const uint8_t* q = p + 6;
      MessageKind kind = MessageKind::Unknown;
      // The first byte of the inner message picks the kind. A 30-byte 'X' frame delivers 21 bytes
      // from offset 6; an unrecognised inner message is returned whole as Unknown.
      if (inner > 0 && q[0] == kStx) {
        kind = MessageKind::Cmr;
      } else if (inner > 0 && q[0] == kRtcm3Preamble) {
        kind = MessageKind::Rtcm3;
      } else if (BytesStartWith(q, inner, kRpc) || BytesStartWith(q, inner, kBps)) {
        kind = MessageKind::BoardReply;
      }
      if (kind == MessageKind::Unknown) return Step::FrameOf(MessageKind::Unknown, total);
      return {Step::Frame, kind, total, 6, inner, 0};
    }
    // A last try as a plain STX frame with a length byte and an ETX; if that fails too, the STX is
    // skipped.
    s = Step::From(TryOtherCmr(p, n), MessageKind::OtherStx, kStateCmr);
    if (s.action != Step::Continue) return s;
    return Step::Of(Step::Skip, 1);
  }
  if (b == kRtcm3Preamble) {
    const Step s = Step::From(TryRtcm3(p, n), MessageKind::Rtcm3, kStateRtcm3);
    return s.action != Step::Continue ? s : Step::Of(Step::Skip, 1);
  }
  if (b != '$') return Step::Of(Step::Skip, 1);
  return DollarStep(p, n);
}

// ---------------------------------------------------------------------------
// Framing

MessageKind CGNSSStreamFramer::GetMessage(DecodedMessage& msg) {
  // The payload capacity goes in through msg.length and is replaced by the delivered length. The
  // RTCM 2 state is copied after the read, so it reflects a message just completed.
  msg.stream = m_owner;
  msg.length = kDecodedPayloadSize;
  msg.kind = ReadMessage(msg.payload, msg.length, false);
  msg.rtcm2 = m_rtcm2;
  return msg.kind;
}

MessageKind CGNSSStreamFramer::GetCommandMessage(DecodedMessage& msg) {
  msg.stream = m_owner;
  msg.length = kDecodedPayloadSize;
  msg.kind = ReadCommandOnly(msg.payload, msg.length);
  msg.rtcm2 = m_rtcm2;
  return msg.kind;
}

MessageKind CGNSSStreamFramer::ReadMessage(uint8_t* payload, uint32_t& length, bool raw) {
  const uint32_t capacity = length;
  length = 0;
  // A raw read returns every held byte that fits as Unknown and leaves the rest for the next read.
  if (raw) {
    if (m_held == 0) return MessageKind::None;
    length = Copy(payload, capacity, 0, Head(), m_held);
    Consume(length);
    return MessageKind::Unknown;
  }
  // A paged CMR packet finished by an earlier read is returned before any held byte is looked at;
  // on the board port this is not done.
  if (m_cmr.Complete() && m_port != kFramerBoardPort) {
    length = Copy(payload, capacity, 0, m_cmr.Packet(), m_cmr.Length());
    m_cmr.Reset();
    return MessageKind::Cmr;
  }
  const bool board = m_port == kFramerBoardPort;
  uint32_t skipped = 0;
  for (;;) {
    if (m_held == 0) {
      // When the held bytes run out, the skipped bytes are returned as unknown, unless a wait is
      // pending or nothing was skipped.
      if (m_state != kStateNone || skipped == 0) return MessageKind::None;
      length = std::min(skipped, capacity);
      return MessageKind::Unknown;
    }
    const uint8_t* p = Head();
    const Step step = board ? BoardPortStep(p, m_held, skipped) : OtherPortStep(p, m_held, skipped);
    switch (step.action) {
      case Step::Skip:
      case Step::SkipThenReturn:
        // Skipped bytes collect in the payload after those of earlier steps. Copy stores only what
        // fits while `skipped` keeps the true count, and the returned length is clipped to
        // capacity.
        Copy(payload, capacity, skipped, p, step.count);
        skipped += step.count;
        Consume(step.count);
        if (step.action == Step::Skip) break;
        [[fallthrough]];
      case Step::UnknownBlock:
        length = std::min(skipped, capacity);
        return MessageKind::Unknown;
      case Step::Frame: {
        length = Copy(payload, capacity, 0, p + step.offset, step.deliver);
        // Only a CMR frame at the head with the paged type goes to the assembler; an inner CMR of
        // an 'X' tunnel has offset 6 and is left out.
        if (step.kind == MessageKind::Cmr && step.offset == 0 && p[2] == kCmrPagedType) {
          m_cmr.AddPage(p, step.count);
        }
        Consume(step.count);
        return step.kind;
      }
      case Step::Line:
        return TakeLine(payload, capacity, length, step.count);
      // The bytes stay held and the code is kept, so the next read knows which frame it is waiting
      // for.
      case Step::Wait:
        m_state = step.code;
        return step.kind;
      case Step::Rtcm2Done:
        // The raw bytes gathered for the RTCM 2 message go out, and the byte that completed it is
        // removed.
        length = Copy(payload, capacity, 0, m_rtcm2Raw, std::min(m_rtcm2RawCount, kRtcm2RawSize));
        m_rtcm2RawCount = 0;
        Consume(1);
        return MessageKind::Rtcm2;
      // No rule claimed the byte, so it joins the unknown bytes and the loop goes on.
      case Step::Continue:
        Copy(payload, capacity, skipped, p, 1);
        ++skipped;
        Consume(1);
        break;
    }
  }
}

// Like ReadMessage, but only '$' lines are framed and every other byte is gathered as unknown.
// When no wait is pending, gathered bytes are returned before the next '$' line is read.
MessageKind CGNSSStreamFramer::ReadCommandOnly(uint8_t* payload, uint32_t& length) {
  const uint32_t capacity = length;
  length = 0;
  uint32_t skipped = 0;
  while (m_held > 0) {
    const uint8_t* p = Head();
    if (p[0] != '$') {
      Copy(payload, capacity, skipped, p, 1);
      ++skipped;
      Consume(1);
      continue;
    }
    if (m_state == kStateNone && skipped > 0) break;
    const LineScan line = ScanLine(p, m_held, 1);
    switch (line.end) {
      case LineEnd::Lf:
        return TakeLine(payload, capacity, length, line.at);
      case LineEnd::Broken:
        // A broken line goes out as unknown up to its bad byte, which stays held for the next
        // read.
        length = Copy(payload, capacity, 0, p, line.at);
        Consume(line.at);
        return MessageKind::Unknown;
      case LineEnd::NeedMore:
        m_state = kStateCommandLine;
        return MessageKind::IncompleteLine;
    }
  }
  if (m_state != kStateNone || skipped == 0) return MessageKind::None;
  length = std::min(skipped, capacity);
  return MessageKind::Unknown;
}
