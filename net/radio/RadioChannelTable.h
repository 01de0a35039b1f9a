// The radio channel table "KVL_FREQ.CHN" in the configuration folder.
//
// The file is 232 bytes, little-endian:
//   0..15    label ("DEFAULT" or "READ FROM KVL"), version bytes 1 and 2 written
//            over bytes 10 and 11 afterwards
//   16..31   time of writing: week (u32, 16 bits used), 4 zero bytes, seconds (f64)
//   32..35   Checksum16 of the body (the 16-bit sum of its 192 bytes), as u32
//   36..39   zero
//   40..231  16 channels {flags u32 (bit 0 receive set, bit 1 transmit set),
//            receive Hz u32, transmit Hz u32}
// A file is written to a temporary name and renamed over the table, so a
// crash never leaves half a table behind.
#pragma once

#include <cstdint>
#include <mutex>

#include "runtime/GnssTime.h"
#include "runtime/Status.h"

class CRadioChannelTable {
 public:
  static constexpr uint32_t kChannels = 16;
  static constexpr uint32_t kHeaderSize = 40;
  static constexpr uint32_t kChannelSize = 12;
  static constexpr uint32_t kBodySize = kChannels * kChannelSize;
  static constexpr uint32_t kFileSize = kHeaderSize + kBodySize;
  static constexpr uint8_t kNoChannel = 255;
  static constexpr uint32_t kReceive = 0;
  static constexpr uint32_t kTransmit = 1;
  static constexpr uint32_t kDefaultTransmitHz = 446775000;

  struct Channel {
    uint32_t flags = 0;
    uint32_t receiveHz = 0;
    uint32_t transmitHz = 0;
  };

  // 0; 6 (empty table) when the body's checksum differs from the stored one
  // or the file is shorter than a table. A missing file is replaced by the
  // default table.
  CGNSSStatus Load(const char* path);
  // Writes the default table (one channel, transmit 446,775,000 Hz) and takes it.
  CGNSSStatus WriteDefault(const char* path);
  // Writes the table as read from a radio ("READ FROM KVL").
  CGNSSStatus SaveFromRadio(const char* path);

  // Hz of a channel's receive (which 0) or transmit (1) frequency; 0 for a
  // channel of 16 or more.
  uint32_t GetFrequency(uint32_t channel, uint32_t which) const;
  // The first used channel holding the frequency, 255 when none.
  uint8_t FindChannel(uint32_t frequency) const;
  // Sets (or with 0 clears) one frequency of a channel (255: the first unused
  // one) and stores it with the channel count in the configuration: 0, or 6
  // for a channel of 16 or more or no free channel.
  CGNSSStatus SetFrequency(uint32_t which, uint32_t frequency, uint32_t channel);
  void Clear();

  bool Loaded() const;
  uint8_t Count() const;
  Channel GetChannel(uint32_t channel) const;

  // The file's bytes for `label` written at `time` (no allocation).
  void BuildFile(const char* label, const CGNSSTime& time, uint8_t out[kFileSize]) const;
  // The 16-bit sum of a 192-byte body.
  static uint32_t BodyChecksum(const uint8_t body[kBodySize]);

 private:
  CGNSSStatus Write(const char* path, const char* label);
  void BuildBody(uint8_t body[kBodySize]) const;
  void CountLocked();

  mutable std::mutex m_lock;
  bool m_loaded = false;
  uint8_t m_count = 0;
  Channel m_channels[kChannels];
};

// The receiver's table, and the device path of its file.
CRadioChannelTable& RadioChannelTable();
const char* RadioChannelTablePath();
// Loads the receiver's table from its file unless it is loaded already.
void EnsureRadioChannelTableLoaded();
