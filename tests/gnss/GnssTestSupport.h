// Small helpers shared by the board data tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include "runtime/GnssTime.h"
#include "runtime/Trace.h"
#include "tests/runtime/TraceRecorder.h"

namespace gnsstest {

// The GNSS week the tests put their epochs in.
inline constexpr uint16_t kWeek = 2100;

// Anchors the one time reference so that "now" is the given GNSS time, and
// restores the default leap seconds; the reference is created when missing.
inline void SetNow(uint16_t week, double seconds, double leapSeconds = kDefaultLeapSeconds) {
  CreateTimeReference();
  gl_TimeReference->SetLeapSeconds(leapSeconds);
  gl_TimeReference->SetAnchor(CGNSSTime(week, seconds));
}

using Bytes = std::vector<uint8_t>;

// A sentence made here byte by byte: header, body, big-endian word sum, CR LF.
inline Bytes MakeSentence(const char* header, const Bytes& body) {
  Bytes out(11 + body.size() + 4);
  std::memcpy(out.data(), header, 11);
  if (!body.empty()) std::memcpy(out.data() + 11, body.data(), body.size());
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < body.size(); i += 2) sum += static_cast<uint32_t>(body[i] << 8 | body[i + 1]);
  uint8_t* tail = out.data() + 11 + body.size();
  tail[0] = static_cast<uint8_t>(sum >> 8);
  tail[1] = static_cast<uint8_t>(sum);
  tail[2] = '\r';
  tail[3] = '\n';
  return out;
}

// The first n bytes in a block of exactly n bytes, so that the address
// sanitizer reports any read past them.
class ExactBytes {
 public:
  ExactBytes(const uint8_t* bytes, size_t n) : m_data(new uint8_t[n]), m_size(n) {
    if (n != 0) std::memcpy(m_data.get(), bytes, n);
  }
  const uint8_t* data() const { return m_data.get(); }
  size_t size() const { return m_size; }

 private:
  std::unique_ptr<uint8_t[]> m_data;
  size_t m_size;
};

// A body of varied bytes with the given fields fixed (offset, bytes).
inline Bytes MakeBody(size_t length, std::initializer_list<std::pair<size_t, Bytes>> fixes, uint32_t seed = 7) {
  Bytes body(length);
  for (uint8_t& b : body) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  for (const auto& [offset, bytes] : fixes) std::memcpy(&body[offset], bytes.data(), bytes.size());
  return body;
}

// The big-endian bytes of the low n bytes of a value.
inline Bytes Be(uint32_t value, int n) {
  Bytes out;
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return out;
}

// A record parsed from a sentence that must parse.
template <class Record>
Record Parsed(const Bytes& sentence) {
  Record record;
  EXPECT_EQ(record.Parse(sentence.data(), sentence.size()), 0);
  return record;
}

using TraceRecorder = ::TraceRecorder;

}  // namespace gnsstest
