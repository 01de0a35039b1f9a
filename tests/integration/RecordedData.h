// Checks of recorded raw data that the recording tests share: the board's
// "$PQRVR,MPC," messages and RTCM 3 frames read back with the test's own
// checks, the station frames a file begins with, and the raw-data file names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/corrections/BitwiseCrc24q.h"

namespace tq5test {

inline constexpr size_t kMpcLength = 108;  // "$PQRVR,MPC," + 94-byte body + XOR + CR LF

// The whole "$PQRVR,MPC," messages of a byte stream, in order, each checked
// by its XOR and line end (a message cut at the end is left out).
inline std::vector<std::string> MpcMessages(const std::string& bytes) {
  std::vector<std::string> messages;
  for (size_t at = bytes.find("$PQRVR,MPC,"); at != std::string::npos && at + kMpcLength <= bytes.size();
       at = bytes.find("$PQRVR,MPC,", at + 1)) {
    const auto* m = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    uint8_t x = 0;
    for (size_t i = 11; i < 11 + 94; ++i) x ^= m[i];
    if (x != m[105] || m[106] != '\r' || m[107] != '\n') continue;
    messages.push_back(bytes.substr(at, kMpcLength));
  }
  return messages;
}

inline uint32_t Crc24q(const uint8_t* p, size_t n) { return BitwiseCrc24q(p, n); }

// Whether a byte stream is nothing but whole messages: "$PQRVR,MPC,"
// messages checked by their XOR and line end, and RTCM 3 frames checked by
// their CRC-24Q. `count` is their number.
inline bool OnlyWholeMessages(const std::string& bytes, size_t* count) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  *count = 0;
  for (size_t at = 0; at < bytes.size(); ++(*count)) {
    if (bytes.compare(at, 11, "$PQRVR,MPC,") == 0) {
      if (MpcMessages(bytes.substr(at, kMpcLength)).size() != 1) return false;
      at += kMpcLength;
      continue;
    }
    if (p[at] != 0xD3 || at + 3 > bytes.size()) return false;
    const size_t length = ((p[at + 1] & 0x03u) << 8) | p[at + 2];
    if (at + 3 + length + 3 > bytes.size()) return false;
    const uint32_t crc = (uint32_t{p[at + 3 + length]} << 16) | (uint32_t{p[at + 4 + length]} << 8) | p[at + 5 + length];
    if (Crc24q(p + at, 3 + length) != crc) return false;
    at += 3 + length + 3;
  }
  return true;
}

// The kinds of the message 4095 station frames (sub-type 4) that a byte
// stream begins with, up to its first other frame. The kind is the 9 bits
// after the message number (12), the sub-type (4), the version (3) and the
// station id (12).
inline std::vector<int> LeadingStationKinds(const std::string& bytes) {
  std::vector<int> kinds;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t at = 0; at + 8 <= bytes.size() && p[at] == 0xD3;) {
    const size_t length = ((p[at + 1] & 0x03u) << 8) | p[at + 2];
    if (at + 3 + length + 3 > bytes.size() || length < 5) break;
    const uint8_t* payload = p + at + 3;
    if (((payload[0] << 4) | (payload[1] >> 4)) != 4095 || (payload[1] & 0x0F) != 4) break;
    kinds.push_back(((payload[3] & 0x01) << 8) | payload[4]);
    at += 3 + length + 3;
  }
  return kinds;
}

inline bool IsRawDataName(const std::string& name) {
  return name.size() == 12 && name[0] == 'G' && name[8] == '.' &&
         name.find_first_not_of("0123456789", 9) == std::string::npos;
}

// The raw-data files of a folder (none when it cannot be read).
inline std::vector<std::filesystem::path> RawDataFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (IsRawDataName(it->path().filename().string())) files.push_back(it->path());
  }
  return files;
}

}  // namespace tq5test
