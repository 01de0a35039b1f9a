/*
 * Keeps a fixed table of radio channels, each with flags and a receive and a transmit frequency in
 * Hz, behind a mutex. Loading reads a binary file made of a header (label, two version bytes, GNSS
 * week and seconds, checksum) and a body of little-endian 32-bit triples. A body whose checksum
 * does not match is refused. When the file is missing, a default table is written instead, and
 * writes go through a temporary file that then replaces the path. SetFrequency also mirrors each
 * change into the configuration. RadioChannelTable gives one shared instance, loaded on demand by
 * EnsureRadioChannelTableLoaded.
 */
#include "net/radio/RadioChannelTable.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "config/ConfigFiles.h"
#include "config/ConfigKeys.h"
#include "platform/Files.h"

namespace {

constexpr uint32_t kFlagReceive = 1U << 0;
constexpr uint32_t kFlagTransmit = 1U << 1;
constexpr uint32_t kLabelBytes = 16;
constexpr uint32_t kVersionAt = 10;
constexpr uint32_t kTimeAt = 16;
constexpr uint32_t kSecondsAt = 24;
constexpr uint32_t kChecksumAt = 32;
constexpr uint8_t kVersion[2] = {1, 2};
constexpr const char* kFileName = "KVL_FREQ.CHN";

// Least significant byte first: 0x12345678 is stored as 78 56 34 12.
void PutU32(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
  at[2] = static_cast<uint8_t>(v >> 16);
  at[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetU32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

// Reads up to `count` bytes; the number read.
size_t ReadAll(platform::FileHandle file, uint8_t* buffer, size_t count) {
  size_t total = 0;
  while (total < count) {
    size_t done = 0;
    // Partial reads are added up; the loop stops at end of file or on a read error, so a total
    // below count means a short file.
    if (!platform::FileRead(file, buffer + total, count - total, &done) || done == 0) break;
    total += done;
  }
  return total;
}

}  // namespace

uint32_t CRadioChannelTable::BodyChecksum(const uint8_t body[kBodySize]) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < kBodySize; ++i) sum += body[i];
  // A sum of the body bytes, cut to 16 bits: bytes summing to 70000 give 4464.
  return sum & 0xFFFFU;
}

void CRadioChannelTable::BuildBody(uint8_t body[kBodySize]) const {
  for (uint32_t c = 0; c < kChannels; ++c) {
    // Each channel takes kChannelSize bytes: flags at 0, receive at 4 and transmit at 8.
    uint8_t* at = body + c * kChannelSize;
    PutU32(at, m_channels[c].flags);
    PutU32(at + 4, m_channels[c].receiveHz);
    PutU32(at + 8, m_channels[c].transmitHz);
  }
}

void CRadioChannelTable::BuildFile(const char* label, const CGNSSTime& time, uint8_t out[kFileSize]) const {
  std::memset(out, 0, kFileSize);
  const size_t n = std::min<size_t>(std::strlen(label), kLabelBytes);
  std::memcpy(out, label, n);
  out[kVersionAt] = kVersion[0];
  out[kVersionAt + 1] = kVersion[1];
  const double seconds = time.m_seconds;
  PutU32(out + kTimeAt, time.m_week);
  // The seconds are stored as the raw bytes of the host's double.
  std::memcpy(out + kSecondsAt, &seconds, sizeof seconds);
  BuildBody(out + kHeaderSize);
  // Must follow BuildBody, since the checksum covers the body just written into out.
  PutU32(out + kChecksumAt, BodyChecksum(out + kHeaderSize));
}

// Callers hold m_lock. A channel counts when any flag bit is set.
void CRadioChannelTable::CountLocked() {
  m_count = 0;
  for (const Channel& c : m_channels) {
    if (c.flags != 0) ++m_count;
  }
}

void CRadioChannelTable::Clear() {
  std::lock_guard<std::mutex> guard(m_lock);
  for (Channel& c : m_channels) c = Channel{};
  m_count = 0;
  m_loaded = false;
}

CGNSSStatus CRadioChannelTable::Load(const char* path) {
  // Clearing first leaves a refused file as an empty table that is still not loaded, so
  // EnsureRadioChannelTableLoaded tries again later.
  Clear();
  const platform::FileHandle file =
      platform::FileOpen(path, platform::kFileAccessRead, platform::FileCreation::kOpenExisting);
  if (file == platform::kInvalidFileHandle) {
    // The table counts as loaded even if writing the default file fails, because its status is
    // ignored.
    WriteDefault(path);
    std::lock_guard<std::mutex> guard(m_lock);
    m_loaded = true;
    return CGNSSStatusOk;
  }
  uint8_t bytes[kFileSize];
  const size_t got = ReadAll(file, bytes, kFileSize);
  platform::FileClose(file);
  // A short file is no table: its channels are not counted from half a body.
  if (got < kFileSize || GetU32(bytes + kChecksumAt) != BodyChecksum(bytes + kHeaderSize)) return CGNSSStatusRefused;
  std::lock_guard<std::mutex> guard(m_lock);
  for (uint32_t c = 0; c < kChannels; ++c) {
    const uint8_t* at = bytes + kHeaderSize + c * kChannelSize;
    m_channels[c] = Channel{GetU32(at), GetU32(at + 4), GetU32(at + 8)};
  }
  CountLocked();
  m_loaded = true;
  return CGNSSStatusOk;
}

CGNSSStatus CRadioChannelTable::Write(const char* path, const char* label) {
  uint8_t bytes[kFileSize];
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The file image is built under the lock; the file work below runs without it.
    BuildFile(label, CGNSSTime::Now(), bytes);
  }
  const std::string temporary = std::string(path) + ".tmp";
  const platform::FileHandle file =
      platform::FileOpen(temporary, platform::kFileAccessWrite, platform::FileCreation::kCreateAlways);
  if (file == platform::kInvalidFileHandle) return CGNSSStatusOpenFailed;
  size_t done = 0;
  const bool written = platform::FileWrite(file, bytes, kFileSize, &done) && done == kFileSize;
  const bool flushed = written && platform::FileFlush(file);
  platform::FileClose(file);
  // The path is replaced only after a complete write and flush. On any failure the temporary file
  // is deleted, and the existing file is left as it was.
  if (!flushed || !platform::PathReplace(temporary, path)) {
    platform::FileDelete(temporary);
    return CGNSSStatusFailed;
  }
  return CGNSSStatusOk;
}

CGNSSStatus CRadioChannelTable::WriteDefault(const char* path) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    for (Channel& c : m_channels) c = Channel{};
    // The default has one channel, channel 0, which is transmit-only at kDefaultTransmitHz, so the
    // count is 1.
    m_channels[0] = Channel{kFlagTransmit, 0, kDefaultTransmitHz};
    CountLocked();
  }
  return Write(path, "DEFAULT");
}

CGNSSStatus CRadioChannelTable::SaveFromRadio(const char* path) { return Write(path, "READ FROM KVL"); }

uint32_t CRadioChannelTable::GetFrequency(uint32_t channel, uint32_t which) const {
  // An out-of-range channel reads as 0, like an unset frequency; any which other than kTransmit
  // reads the receive frequency.
  if (channel >= kChannels) return 0;
  std::lock_guard<std::mutex> guard(m_lock);
  return which == kTransmit ? m_channels[channel].transmitHz : m_channels[channel].receiveHz;
}

uint8_t CRadioChannelTable::FindChannel(uint32_t frequency) const {
  std::lock_guard<std::mutex> guard(m_lock);
  for (uint32_t c = 0; c < kChannels; ++c) {
    const Channel& ch = m_channels[c];
    // Empty channels are skipped. The lowest channel whose receive or transmit frequency matches
    // wins, and kNoChannel means no match.
    if (ch.flags == 0) continue;
    if (ch.receiveHz == frequency || ch.transmitHz == frequency) return static_cast<uint8_t>(c);
  }
  return kNoChannel;
}

CGNSSStatus CRadioChannelTable::SetFrequency(uint32_t which, uint32_t frequency, uint32_t channel) {
  uint8_t count = 0;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The first channel with no flags is taken; when none is free, channel stays kNoChannel for
    // the range check below.
    if (channel == kNoChannel) {
      for (uint32_t c = 0; c < kChannels && channel == kNoChannel; ++c) {
        if (m_channels[c].flags == 0) channel = c;
      }
    }
    if (channel >= kChannels) return CGNSSStatusRefused;
    Channel& ch = m_channels[channel];
    const uint32_t bit = which == kTransmit ? kFlagTransmit : kFlagReceive;
    // A frequency of 0 clears the bit. For example, a receive-only channel set to receive 0 has
    // flags 0, so it stops counting and becomes free again.
    if (frequency != 0) {
      ch.flags |= bit;
    } else {
      ch.flags &= ~bit;
    }
    (which == kTransmit ? ch.transmitHz : ch.receiveHz) = frequency;
    CountLocked();
    count = m_count;
  }
  // The configuration is written outside the lock, using the count taken under it.
  if (which == kTransmit) {
    cfg::Set(cfg::channelsTD::transmit_frq, frequency, 0, channel);
  } else {
    cfg::Set(cfg::channelsTD::receive_frq, frequency, 0, channel);
  }
  cfg::Set(cfg::channelsTD::nb_channel, count, 0);
  return CGNSSStatusOk;
}

bool CRadioChannelTable::Loaded() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_loaded;
}

uint8_t CRadioChannelTable::Count() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_count;
}

CRadioChannelTable::Channel CRadioChannelTable::GetChannel(uint32_t channel) const {
  if (channel >= kChannels) return Channel{};
  std::lock_guard<std::mutex> guard(m_lock);
  return m_channels[channel];
}

CRadioChannelTable& RadioChannelTable() {
  // Built on the first call; C++ makes that initialization safe between threads.
  static CRadioChannelTable table;
  return table;
}

const char* RadioChannelTablePath() {
  // Rebuilt on each call; the pointer stays valid for the calling thread until its next call.
  thread_local std::string path;
  path = std::string(ConfigFolder()) + "/" + kFileName;
  return path.c_str();
}

void EnsureRadioChannelTableLoaded() {
  // Loads only while the table is not yet loaded; after a refused file, each call tries again.
  if (!RadioChannelTable().Loaded()) RadioChannelTable().Load(RadioChannelTablePath());
}
