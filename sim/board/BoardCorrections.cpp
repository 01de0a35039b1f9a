// The board's correction input: sorting the line, the RTCM 2 word framer of
// the log, and the three files.
#include "sim/board/BoardBytes.h"
#include "sim/board/BoardCorrections.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>

namespace sim {

namespace {

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kRtcm3Preamble = 0xD3;
constexpr std::string_view kRpc = "$PQRVR,RPC,";
constexpr std::string_view kBps = "$PQRVR,BPS,";
constexpr size_t kMaxSentence = 4096;  // a line longer than this is handed on in pieces
// A status older than this many ms reads as no corrections at all.
constexpr int64_t kFreshMs = 60000;

uint8_t At(const std::string& s, size_t i) { return static_cast<uint8_t>(s[i]); }

// CRC-24Q bit by bit from a zero start: a bit 24 set after a shift folds in 0x1864CFB, and only
// the low 24 bits are kept.
uint32_t CorrectionCrc24(const uint8_t* bytes, size_t count) {
  uint32_t crc = 0;
  for (size_t i = 0; i < count; ++i) {
    crc ^= static_cast<uint32_t>(bytes[i]) << 16;
    for (int b = 0; b < 8; ++b) {
      crc <<= 1;
      if ((crc & 0x1000000u) != 0) crc ^= 0x1864CFBu;
    }
  }
  return crc & 0xFFFFFFu;
}

// The last three bytes hold the CRC big-endian over all bytes before them; `f` must have at least
// three.
bool Rtcm3CrcGood(std::string_view f) {
  const auto* p = reinterpret_cast<const uint8_t*>(f.data());
  const size_t n = f.size() - 3;
  return CorrectionCrc24(p, n) == (uint32_t{p[n]} << 16 | uint32_t{p[n + 1]} << 8 | p[n + 2]);
}

// GPS parity of one 30-bit word (D29*, D30* in bits 31 and 30 of `word`).
bool ParityGood(uint32_t word, uint32_t& data) {
  // `word` holds the previous word's D29* and D30* in bits 31-30, data D1-D24 in bits 29-6 and
  // parity D25-D30 in bits 5-0; a set D30* means the data were sent complemented.
  const uint32_t d29 = (word >> 31) & 1u, d30 = (word >> 30) & 1u;
  data = (word >> 6) & 0xFFFFFFu;
  if (d30 != 0) data ^= 0xFFFFFFu;
  auto bit = [&data](int d) { return (data >> (24 - d)) & 1u; };
  auto sum = [&bit](std::initializer_list<int> ds) {
    uint32_t x = 0;
    for (int d : ds) x ^= bit(d);
    return x;
  };
  const uint32_t p[6] = {
      d29 ^ sum({1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23}),
      d30 ^ sum({2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24}),
      d29 ^ sum({1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22}),
      d30 ^ sum({2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23}),
      d30 ^ sum({1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24}),
      d29 ^ sum({3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24}),
  };
  // Received D25 sits in bit 5 and D30 in bit 0, checked against p[0] to p[5].
  for (int i = 0; i < 6; ++i) {
    if (((word >> (5 - i)) & 1u) != p[i]) return false;
  }
  return true;
}

std::mutex g_statusLock;
std::function<CorrectionStatus()> g_status;

const char* KindName(CorrectionKind kind) {
  switch (kind) {
    case CorrectionKind::kRtcm3: return "rtcm3";
    case CorrectionKind::kRtcm2: return "rtcm2";
    case CorrectionKind::kCmr: return "cmr";
    case CorrectionKind::kTPacket: return "tpacket";
    case CorrectionKind::kRpc: return "rpc";
    default: return "bps";
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// RTCM 2 words

bool Rtcm2Words::Push(uint8_t byte, Message& out) {
  bool done = false;
  // Each byte carries six bits, lowest first; all six are shifted in even past a message's end,
  // and true says one ended within the byte.
  for (int i = 0; i < 6; ++i) done = Bit((byte >> i) & 1u, out) || done;
  return done;
}

bool Rtcm2Words::Bit(uint32_t bit, Message& out) {
  shift_ = shift_ << 1 | bit;
  // The first check needs 32 bits; after a good word bits_ is 2, so the next check comes 30 bits
  // later with that word's D29 and D30 in bits 31-30.
  if (bits_ < 31) {
    ++bits_;
    return false;
  }
  uint32_t data = 0;
  // A failed word (or a first word without the preamble) slides the search
  // on by one bit: the bit count stays.
  if (!ParityGood(shift_, data)) {
    locked_ = false;
    index_ = 0;
    return false;
  }
  // A parity-good word starts a message only with the preamble in its top eight bits; its bits
  // 10-15 and 0-9 go into message_ with a count of one word.
  if (index_ == 0) {
    if ((data >> 16) != 0x66u) return false;
    locked_ = true;
    message_ = {data >> 10 & 0x3Fu, data & 0x3FFu, 1};
    index_ = 1;
    bits_ = 2;
    return false;
  }
  bits_ = 2;
  // The second word's 5-bit length counts words after the two-word header. Example: length 3 ends
  // the message at index 4 with five words, logged as 25 bytes.
  if (index_ == 1) length_ = data >> 3 & 0x1Fu;
  ++message_.words;
  if (index_++ == length_ + 1) {
    index_ = 0;
    out = message_;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Sorter

long CorrectionSorter::FrameLength() const {
  // 0 means more bytes are needed, -1 that held_ starts no known frame, else the whole size.
  // Example: D3 00 13 gives 19 payload bytes plus 6, 25.
  const size_t n = held_.size();
  const uint8_t first = At(held_, 0);
  if (first == kRtcm3Preamble) {
    if (n < 3) return 0;
    if ((At(held_, 1) & 0xFCu) != 0) return -1;
    return static_cast<long>((((At(held_, 1) & 3u) << 8) | At(held_, 2)) + 6);
  }
  if (first == kStx) {
    if (n < 3) return 0;
    if (At(held_, 1) == 'T') {
      if (n < 5) return 0;
      // The frame's own total, bytes 3-4 big-endian, must cover at least six bytes.
      const long total = static_cast<long>(At(held_, 3) << 8 | At(held_, 4));
      return total >= 6 ? total : -1;
    }
    const uint8_t type = At(held_, 2);
    // Only these three type bytes are framed; byte 3 is the length, plus 6 of framing.
    if (type != 0x93 && type != 0x94 && type != 0x95) return -1;
    if (n < 4) return 0;
    return static_cast<long>(At(held_, 3)) + 6;
  }
  return -1;
}

void CorrectionSorter::TakeFrame(size_t length) {
  CorrectionFrame f;
  f.bytes = std::string_view(held_).substr(0, length);
  const auto* p = reinterpret_cast<const uint8_t*>(f.bytes.data());
  if (p[0] == kRtcm3Preamble) {
    f.kind = CorrectionKind::kRtcm3;
    f.good = Rtcm3CrcGood(f.bytes);
    if (length >= 8) {
      // The 12-bit message number; for the listed numbers the next 12 bits are the station, and
      // 4095 keeps its station in a 12-bit field further on.
      f.number = uint32_t{p[3]} << 4 | p[4] >> 4;
      const bool named = (f.number >= 1001 && f.number <= 1013) || f.number == 1029 || f.number == 1033 ||
                         (f.number >= 1071 && f.number <= 1137);
      if (named) f.station = static_cast<int32_t>((p[4] & 0x0Fu) << 8 | p[5]);
      if (f.number == 4095) f.station = static_cast<int32_t>((p[5] & 0x1Fu) << 7 | p[6] >> 1);
    }
  } else if (p[1] == 'T') {
    f.kind = CorrectionKind::kTPacket;
    uint32_t sum = 0;
    // The 16-bit sum covers all bytes but the last three, which hold the sum big-endian and ETX.
    for (size_t i = 0; i + 3 < length; ++i) sum += p[i];
    f.good = p[length - 1] == kEtx && ((sum & 0xFFFFu) == (uint32_t{p[length - 3]} << 8 | p[length - 2]));
    // Byte 2 read as two decimal digits: 0x42 gives station 42.
    f.station = static_cast<int32_t>((p[2] >> 4) * 10u + (p[2] & 0x0Fu));
  } else {
    f.kind = CorrectionKind::kCmr;
    f.number = p[2];
    uint32_t sum = 0;
    // The 8-bit sum skips the STX and the last two bytes, the sum and ETX.
    for (size_t i = 1; i + 2 < length; ++i) sum += p[i];
    f.good = p[length - 1] == kEtx && (sum & 0xFFu) == p[length - 2];
    if (length > 4) f.station = p[4] & 0x1F;
  }
  // f.bytes views held_, which is erased once frames_ returns, so a callback must copy any bytes
  // it keeps.
  frames_(f);
  held_.erase(0, length);
}

// The DBEN blocks name the board's own station number.
void CorrectionSorter::TakeBlock(CorrectionKind kind, size_t length) {
  CorrectionFrame f;
  f.kind = kind;
  f.good = true;
  f.station = 1010;
  f.bytes = std::string_view(held_).substr(0, length);
  frames_(f);
  held_.erase(0, length);
}

void CorrectionSorter::TakeRtcm2(size_t count) {
  // The bytes of a message are only whole across calls: the file takes
  // every byte as it comes, the log one line per message, after the bytes,
  // so that a message's line shows its last byte is in the file.
  CorrectionFrame raw;
  raw.kind = CorrectionKind::kRtcm2;
  raw.number = UINT32_MAX;  // bytes only, no log line
  raw.bytes = std::string_view(held_).substr(0, count);
  frames_(raw);
  for (size_t i = 0; i < count; ++i) {
    Rtcm2Words::Message m{};
    if (rtcm2_.Push(At(held_, i), m)) {
      ++rtcm2Messages_;
      CorrectionFrame f;
      f.kind = CorrectionKind::kRtcm2;
      f.number = m.type;
      f.good = true;
      f.station = static_cast<int32_t>(m.station);
      // Each 30-bit word travels as five 6-bit bytes.
      f.rtcm2Bytes = size_t{m.words} * 5;
      frames_(f);
    }
  }
  held_.erase(0, count);
}

void CorrectionSorter::Reset() {
  held_.clear();
  inSentence_ = false;
  rtcm2_ = Rtcm2Words();
}

void CorrectionSorter::Feed(std::string_view bytes) {
  held_.append(bytes);
  while (!held_.empty()) {
    if (inSentence_) {
      const size_t end = held_.find('\n');
      // A line without its end waits until 4096 bytes are held, which are then handed on while the
      // sentence continues.
      if (end == std::string::npos && held_.size() < kMaxSentence) return;
      const size_t take = end == std::string::npos ? held_.size() : end + 1;
      sentences_(std::string_view(held_).substr(0, take));
      held_.erase(0, take);
      if (end != std::string::npos) inSentence_ = false;
      continue;
    }
    const uint8_t first = At(held_, 0);
    if (first == '$') {
      // The DBEN blocks are corrections; any other "$" line is a sentence.
      const size_t known = std::min(held_.size(), kRpc.size());
      if (held_.compare(0, known, kRpc, 0, known) == 0 || held_.compare(0, known, kBps, 0, known) == 0) {
        if (held_.size() < kRpc.size()) return;
        if (held_.starts_with(kRpc)) {
          if (held_.size() < 13) return;
          const size_t length = (size_t{At(held_, 11)} << 8 | At(held_, 12)) + 17;
          if (held_.size() < length) return;
          TakeBlock(CorrectionKind::kRpc, length);
          continue;
        }
        const size_t end = held_.find("\r\n");
        if (end == std::string::npos) return;
        TakeBlock(CorrectionKind::kBps, end + 2);
        continue;
      }
      inSentence_ = true;
      continue;
    }
    // Bytes 0x40-0x7F are RTCM 2's 6-bit byte form; the framer keeps its state between runs, so a
    // message may span several.
    if (first >= 0x40 && first <= 0x7F) {
      size_t run = 0;
      while (run < held_.size() && At(held_, run) >= 0x40 && At(held_, run) <= 0x7F) ++run;
      TakeRtcm2(run);
      continue;
    }
    if (first == '\r' || first == '\n' || first == '\0') {
      held_.erase(0, 1);  // a line end or a text's terminator between frames
      continue;
    }
    const long length = FrameLength();
    if (length == 0) return;
    if (length < 0) {
      inSentence_ = true;  // neither a sentence nor a frame: a line for the log, as before
      continue;
    }
    if (held_.size() < static_cast<size_t>(length)) return;
    TakeFrame(static_cast<size_t>(length));
  }
}

// ---------------------------------------------------------------------------
// Files

bool CorrectionFiles::Open(const std::string& runDir) {
  // Close first so reopening releases old descriptors; a file that fails to open stays -1 and Add
  // skips it.
  Close();
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  corrections_ = ::open((runDir + "/board-sim.corrections").c_str(), flags, 0644);
  log_ = ::open((runDir + "/board-sim.corrections.log").c_str(), flags, 0644);
  unwrapped_ = ::open((runDir + "/board-sim.unwrapped").c_str(), flags, 0644);
  return corrections_ >= 0 && log_ >= 0 && unwrapped_ >= 0;
}

void CorrectionFiles::Close() {
  for (int* fd : {&corrections_, &log_, &unwrapped_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void CorrectionFiles::Add(const CorrectionFrame& frame, int64_t ms) {
  // Raw RTCM 2 bytes go only to the corrections file, decoded RTCM 2 messages only to the log,
  // other frames to both.
  const bool bytesOnly = frame.kind == CorrectionKind::kRtcm2 && frame.number == UINT32_MAX;
  const bool logOnly = frame.kind == CorrectionKind::kRtcm2 && !bytesOnly;
  if (!logOnly && corrections_ >= 0) WriteAll(corrections_, frame.bytes);
  if (bytesOnly) return;
  if (log_ >= 0) {
    char line[96];
    // One line per frame: ms, kind, number, size in bytes (RTCM 2 words times five), good or bad.
    const int n = std::snprintf(line, sizeof line, "%lld %s %u %zu %s\n", static_cast<long long>(ms),
                                KindName(frame.kind), frame.number,
                                frame.kind == CorrectionKind::kRtcm2 ? frame.rtcm2Bytes : frame.bytes.size(),
                                frame.good ? "good" : "bad");
    if (n > 0) WriteAll(log_, std::string_view(line, static_cast<size_t>(n)));
  }
  std::string data;
  // Only good RTCM 3 frames that UnwrapDataFrame accepts add data to the unwrapped file.
  if (frame.kind == CorrectionKind::kRtcm3 && frame.good && unwrapped_ >= 0 && UnwrapDataFrame(frame.bytes, data)) {
    WriteAll(unwrapped_, data);
  }
  // A good frame of any kind with a station marks when and from which station corrections last
  // came.
  if (frame.good && frame.station >= 0) {
    lastMs_ = ms;
    lastStation_ = static_cast<uint16_t>(frame.station);
  }
  if (frame.kind == CorrectionKind::kRtcm3 && frame.good &&
      StationPosition(frame.bytes, positionStation_, position_)) {
    positionKnown_ = true;
  }
}

CorrectionStatus CorrectionFiles::Status(int64_t nowMs) const {
  CorrectionStatus s;
  // Empty when no good frame has come or the last is over 60 s old; the age is whole seconds,
  // 59999 ms giving 59.
  if (lastMs_ < 0 || nowMs - lastMs_ > kFreshMs) return s;
  s.station = lastStation_;
  s.ageSeconds = static_cast<uint16_t>((nowMs - lastMs_) / 1000);
  // Only the position of the station whose corrections are taken.
  s.positionKnown = positionKnown_ && positionStation_ == lastStation_;
  if (s.positionKnown) s.position = position_;
  return s;
}

bool StationPosition(std::string_view frame, uint16_t& station, Vec3& position) {
  constexpr double kArpScale = 0.0001;  // m
  const auto* f = reinterpret_cast<const uint8_t*>(frame.data());
  if (frame.size() < 6 || f[0] != kRtcm3Preamble) return false;
  const size_t length = ((f[1] & 3u) << 8) | f[2];
  const uint8_t* p = f + 3;
  // Bits [at, at + width) of the payload, most significant first.
  const auto bits = [p](size_t at, size_t width) {
    uint64_t v = 0;
    for (size_t i = at; i < at + width; ++i) v = v << 1 | ((p[i / 8] >> (7 - i % 8)) & 1u);
    return v;
  };
  const auto signed38 = [&bits](size_t at) {
    const uint64_t v = bits(at, 38);
    // Two's complement in 38 bits, in 0.1 mm: 2^38 - 10000 becomes -10000, -1.0 m.
    return static_cast<double>((v & (uint64_t{1} << 37)) != 0 ? static_cast<int64_t>(v) - (int64_t{1} << 38)
                                                               : static_cast<int64_t>(v)) * kArpScale;
  };
  // Only a whole 1005 with 19 payload bytes or 1006 with 21 is read, so every bit read lies inside
  // the frame.
  if (frame.size() != length + 6 || length < 19) return false;
  const uint64_t number = bits(0, 12);
  if ((number != 1005 || length != 19) && (number != 1006 || length != 21)) return false;
  station = static_cast<uint16_t>(bits(12, 12));  // DF003
  position[0] = signed38(34);                      // DF025
  position[1] = signed38(74);                      // DF026
  position[2] = signed38(114);                     // DF027
  return true;
}

void SetCorrectionStatusSource(std::function<CorrectionStatus()> source) {
  // CurrentCorrectionStatus calls `source` under this lock, so `source` must not call either
  // function itself.
  std::lock_guard<std::mutex> guard(g_statusLock);
  g_status = std::move(source);
}

CorrectionStatus CurrentCorrectionStatus() {
  std::lock_guard<std::mutex> guard(g_statusLock);
  return g_status ? g_status() : CorrectionStatus{};
}

bool UnwrapDataFrame(std::string_view frame, std::string& data) {
  const auto* f = reinterpret_cast<const uint8_t*>(frame.data());
  // 18 bytes: 12 of payload header and 6 of framing.
  if (frame.size() < 18 || f[0] != kRtcm3Preamble) return false;
  const size_t length = ((f[1] & 3u) << 8) | f[2];
  if (frame.size() != length + 6 || !Rtcm3CrcGood(frame)) return false;
  const uint8_t* p = f + 3;
  const uint32_t number = uint32_t{p[0]} << 4 | p[1] >> 4;
  const uint32_t subType = p[1] & 0x0Fu;
  const uint32_t kind = (p[3] & 1u) << 8 | p[4];
  const uint32_t dataType = uint32_t{p[5]} << 8 | p[6];
  const uint32_t transform = p[10] >> 2;
  const size_t count = ((p[10] & 3u) << 8) | p[11];
  // Only a 4095 frame whose header fields hold these fixed values, with a payload of exactly 12
  // header bytes plus `count` data bytes, is unwrapped.
  if (number != 4095 || subType != 6 || kind != 11 || dataType != 25 || transform != 2 || length != 12 + count) {
    return false;
  }
  data.resize(count);
  // Each data byte is stored 2 above its value, wrapping: 0x01 gives 0xFF.
  for (size_t i = 0; i < count; ++i) data[i] = static_cast<char>(static_cast<uint8_t>(p[12 + i] - 2));
  return true;
}

}  // namespace sim
