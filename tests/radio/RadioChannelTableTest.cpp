// The channel table "KVL_FREQ.CHN": byte layout, checks and updates.
#include "net/radio/RadioChannelTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/ConfigKeys.h"
#include "platform/Clock.h"
#include "tests/radio/RadioTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The file's bytes built from its layout, independently of the code.
struct Golden {
  Bytes bytes = Bytes(232, 0);
  Golden(const char* label, uint16_t week, double seconds) {
    std::memcpy(bytes.data(), label, std::strlen(label));
    bytes[10] = 1;
    bytes[11] = 2;
    Put(16, week);
    std::memcpy(bytes.data() + 24, &seconds, 8);
  }
  void Put(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void Channel(int n, uint32_t flags, uint32_t rx, uint32_t tx) {
    Put(40 + 12 * n, flags);
    Put(44 + 12 * n, rx);
    Put(48 + 12 * n, tx);
  }
  Bytes Done() {
    uint32_t sum = 0;
    for (size_t i = 40; i < 232; ++i) sum += bytes[i];
    Put(32, sum & 0xFFFF);
    return bytes;
  }
};

class ChannelTable : public radiotest::RadioFixture {
 protected:
  void SetUp() override {
    RadioFixture::SetUp();
    platform::ClockSetSpeed(1.0);
  }
  Bytes File() const {
    const std::string text = m_root->Get(std::string(RadioChannelTablePath()));
    return Bytes(text.begin(), text.end());
  }
  void PutFile(const Bytes& bytes) const {
    m_root->Put(RadioChannelTablePath(), std::string(bytes.begin(), bytes.end()));
  }
  // The time that a write now stamps into the file.
  static CGNSSTime Stamp() { return CGNSSTime::Now(); }
  CRadioChannelTable m_table;
};

TEST_F(ChannelTable, MissingFileBecomesTheDefault) {
  platform::ClockSetSpeed(1e-6);  // the clock stands still while the table is written
  const CGNSSTime now = Stamp();
  EXPECT_EQ(m_table.Load(RadioChannelTablePath()), CGNSSStatusOk);
  platform::ClockSetSpeed(1.0);
  Golden golden("DEFAULT", now.m_week, now.m_seconds);
  golden.Channel(0, 2, 0, 446775000);
  const Bytes expected = golden.Done();
  EXPECT_EQ(File(), expected);
  // The figures of the layout: checksum D3 01 00 00, body 02 00 00 00 ...
  EXPECT_EQ(Bytes(expected.begin() + 32, expected.begin() + 36), (Bytes{0xD3, 0x01, 0, 0}));
  EXPECT_EQ(Bytes(expected.begin() + 40, expected.begin() + 52),
            (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0xD8, 0x3E, 0xA1, 0x1A}));
  EXPECT_TRUE(m_table.Loaded());
  EXPECT_EQ(m_table.Count(), 1u);
  EXPECT_EQ(m_table.GetFrequency(0, 1), 446775000u);
}

TEST_F(ChannelTable, ChangesKeepTheOtherChannels) {
  Golden before("DEFAULT", 2300, 1.5);
  before.Channel(0, 2, 0, 446775000);
  before.Channel(3, 3, 440000000, 441000000);
  PutFile(before.Done());
  ASSERT_EQ(m_table.Load(RadioChannelTablePath()), CGNSSStatusOk);
  EXPECT_EQ(m_table.Count(), 2u);
  EXPECT_EQ(m_table.FindChannel(441000000), 3u);

  platform::ClockSetSpeed(1e-6);  // the clock stands still while the table is written
  const CGNSSTime now = Stamp();
  ASSERT_EQ(m_table.SetFrequency(1, 434500000, 5), CGNSSStatusOk);
  ASSERT_EQ(m_table.SaveFromRadio(RadioChannelTablePath()), CGNSSStatusOk);
  platform::ClockSetSpeed(1.0);
  // "READ FROM KVL": the version bytes sit over "KV".
  Golden after("READ FROM KVL", now.m_week, now.m_seconds);
  after.Channel(0, 2, 0, 446775000);
  after.Channel(3, 3, 440000000, 441000000);
  after.Channel(5, 2, 0, 434500000);
  EXPECT_EQ(File(), after.Done());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(File().data()), 16),
            std::string("READ FROM \x01\x02L\0\0\0", 16));
  EXPECT_EQ(cfg::Get(cfg::channelsTD::transmit_frq, 0, 5), 434500000u);
  EXPECT_EQ(cfg::Get(cfg::channelsTD::nb_channel, 0), 3u);
}

TEST_F(ChannelTable, FrequenciesAndFreeChannels) {
  ASSERT_EQ(m_table.Load(RadioChannelTablePath()), CGNSSStatusOk);  // default: channel 0
  EXPECT_EQ(m_table.GetFrequency(16, 0), 0u);
  // The first free channel takes a new frequency.
  ASSERT_EQ(m_table.SetFrequency(1, 435000000, CRadioChannelTable::kNoChannel), CGNSSStatusOk);
  EXPECT_EQ(m_table.FindChannel(435000000), 1u);
  // A frequency of 0 clears the bit; a channel without bits is unused.
  ASSERT_EQ(m_table.SetFrequency(0, 430000000, 2), CGNSSStatusOk);
  ASSERT_EQ(m_table.SetFrequency(0, 0, 2), CGNSSStatusOk);
  EXPECT_EQ(m_table.GetChannel(2).flags, 0u);
  EXPECT_EQ(m_table.Count(), 2u);
  // An unused channel's old frequency is not found.
  ASSERT_EQ(m_table.SetFrequency(1, 0, 1), CGNSSStatusOk);
  EXPECT_EQ(m_table.GetChannel(1).transmitHz, 0u);
  ASSERT_EQ(m_table.SetFrequency(0, 425000000, 4), CGNSSStatusOk);
  ASSERT_EQ(m_table.SetFrequency(0, 0, 4), CGNSSStatusOk);
  EXPECT_EQ(m_table.FindChannel(425000000), CRadioChannelTable::kNoChannel);
  EXPECT_EQ(m_table.SetFrequency(1, 1, 16), CGNSSStatusRefused);
  // No free channel left.
  for (uint32_t c = 0; c < 16; ++c) ASSERT_EQ(m_table.SetFrequency(1, 410000000 + c, c), CGNSSStatusOk);
  EXPECT_EQ(m_table.SetFrequency(1, 460000000, CRadioChannelTable::kNoChannel), CGNSSStatusRefused);
}

TEST_F(ChannelTable, DamagedFilesLoadEmpty) {
  Golden golden("DEFAULT", 2300, 1.5);
  golden.Channel(0, 2, 0, 446775000);
  golden.Channel(1, 2, 0, 447000000);
  const Bytes good = golden.Done();
  struct Case {
    const char* legend;
    Bytes bytes;
  };
  Bytes changed = good;
  changed[60] ^= 0x01;
  const Case cases[] = {
      {"a changed body", changed},
      {"a short file", Bytes(good.begin(), good.begin() + 120)},
      {"a header only", Bytes(good.begin(), good.begin() + 40)},
  };
  for (const Case& c : cases) {
    PutFile(c.bytes);
    EXPECT_EQ(m_table.Load(RadioChannelTablePath()), CGNSSStatusRefused) << c.legend;
    EXPECT_EQ(m_table.Count(), 0u) << c.legend;
    EXPECT_EQ(m_table.GetFrequency(0, 1), 0u) << c.legend;
    // The damaged file stays as it was.
    EXPECT_EQ(File(), c.bytes) << c.legend;
  }
  PutFile(good);
  EXPECT_EQ(m_table.Load(RadioChannelTablePath()), CGNSSStatusOk);
  EXPECT_EQ(m_table.Count(), 2u);
}

}  // namespace
