// Builders of framed messages and a driver that feeds a framer the way a port
// stream's read path does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "IO/src/StreamFramer.h"

// A failed expectation names the kind.
inline void PrintTo(MessageKind kind, std::ostream* out) { *out << ToString(kind); }

namespace iotest {

struct Framed {
  MessageKind kind;
  std::string payload;
  bool operator==(const Framed&) const = default;
};

// The kind's name and the payload, bytes outside the printable ones as \xHH.
inline void PrintTo(const Framed& framed, std::ostream* out) {
  *out << ToString(framed.kind) << " \"";
  for (const char c : framed.payload) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 32 && b < 127 && b != '\\' && b != '"') {
      *out << c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      *out << hex;
    }
  }
  *out << '"';
}

inline bool IsWaiting(MessageKind kind) {
  return kind == MessageKind::None || kind == MessageKind::Incomplete || kind == MessageKind::IncompleteLine;
}

// Frames messages until the framer waits; the waiting kind is the last entry.
inline std::vector<Framed> Drain(CGNSSStreamFramer& framer) {
  auto msg = std::make_unique<DecodedMessage>();
  std::vector<Framed> out;
  for (;;) {
    const MessageKind kind = framer.GetMessage(*msg);
    out.push_back({kind, std::string(reinterpret_cast<const char*>(msg->payload), msg->length)});
    if (IsWaiting(kind)) return out;
  }
}

// Feeds bytes in pieces of at most `piece`, framing after each piece as the
// stream does after each read (a full buffer is dropped first); returns every
// message framed, waiting kinds left out.
inline std::vector<Framed> FeedInPieces(CGNSSStreamFramer& framer, const std::string& bytes, size_t piece) {
  std::vector<Framed> out;
  size_t at = 0;
  while (at < bytes.size()) {
    if (framer.InputFull()) framer.DropHeld();
    const size_t want = std::min(piece, bytes.size() - at);
    at += framer.Feed(reinterpret_cast<const uint8_t*>(bytes.data()) + at, static_cast<uint32_t>(want));
    for (Framed& f : Drain(framer)) {
      if (!IsWaiting(f.kind)) out.push_back(std::move(f));
    }
  }
  return out;
}

inline std::string Be16(uint32_t v) {
  return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

// "$PQRVR,<name>," + 16-bit body length + body + 16-bit checksum + CR LF.
inline std::string BoardLengthPrefixed(const std::string& name, const std::string& body) {
  return "$PQRVR," + name + "," + Be16(static_cast<uint32_t>(body.size())) + body + "\x12\x34\r\n";
}

// "$PQRVR,<name>," + a binary part of the given length + CR LF.
inline std::string BoardFixed(const std::string& name, size_t binaryLength) {
  std::string body;
  for (size_t i = 0; i < binaryLength; ++i) body += static_cast<char>((i * 37 + 0xD3) & 0xFF);
  return "$PQRVR," + name + "," + body + "\r\n";
}

// STX, status, type, length, data, checksum, ETX.
inline std::string CmrPacket(uint8_t status, uint8_t type, const std::string& data) {
  return std::string{'\x02', static_cast<char>(status), static_cast<char>(type), static_cast<char>(data.size())} +
         data + "\x55\x03";
}

// A tunnelled frame: STX, letter, a byte, 16-bit total length, a byte, the
// carried message, two check bytes ('X' only) and ETX.
inline std::string Tunnel(char letter, const std::string& inner) {
  const std::string tail = letter == 'X' ? std::string("\x11\x22\x03", 3) : std::string("\x03", 1);
  const uint32_t total = static_cast<uint32_t>(6 + inner.size() + tail.size());
  return std::string{'\x02', letter, '\x01'} + Be16(total) + '\x00' + inner + tail;
}

inline std::string ReadFile(const std::string& path) {
  std::string data;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) data.append(chunk, n);
    std::fclose(f);
  }
  return data;
}

// The first `count` frames of an RTCM 3 capture.
inline std::vector<std::string> Rtcm3Frames(const std::string& path, size_t count) {
  const std::string data = ReadFile(path);
  std::vector<std::string> frames;
  for (size_t pos = 0; pos + 6 <= data.size() && frames.size() < count;) {
    const size_t length = ((static_cast<uint8_t>(data[pos + 1]) & 3u) << 8) | static_cast<uint8_t>(data[pos + 2]);
    frames.push_back(data.substr(pos, length + 6));
    pos += length + 6;
  }
  return frames;
}

// The capture's receiver ends every RTCM 2 message with CR LF: its lines made
// only of "6 of 8" bytes are the messages, one each.
inline std::vector<std::string> Rtcm2MessageLines(const std::string& data) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = data.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = data.substr(start, end - start);
    bool sixOfEight = !line.empty();
    for (unsigned char c : line) sixOfEight = sixOfEight && c >= 64 && c <= 127;
    if (sixOfEight) lines.push_back(line);
  }
  return lines;
}

}  // namespace iotest
