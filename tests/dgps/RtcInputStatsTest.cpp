// The differential-input tracker: slots and their look-ups, the station ID
// of a frame, each format's handler with its edge cases, the antenna-name
// rules, the 'X' slots and a many-thread run.
#include "corrections/dgps/RtcInputStats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "corrections/Crc24q.h"
#include "tests/dgps/Rtcm2Writer.h"

namespace {

// Answers the tracker's service calls from fields the tests set. Antennas map a name to three
// offsets, only "KNOWN RX" is a known receiver, and instance 2 gets configured while other
// instances get ownAntenna.
class FakeServices : public CRtcStationServices {
 public:
  bool FindAntenna(const char* name, double offsets[3]) override {
    auto it = antennas.find(name);
    if (it == antennas.end()) return false;
    for (int i = 0; i < 3; ++i) offsets[i] = it->second[i];
    return true;
  }
  bool FindReceiver(const char* name) override { return std::string(name) == "KNOWN RX"; }
  std::string ConfiguredAntenna(uint32_t instance) override { return instance == 2 ? configured : ownAntenna; }
  std::string ConfiguredReceiver() override { return "KNOWN RX"; }
  uint32_t ModelByte() override { return 1; }
  // Returns false until a test sets hasSite, so no distance can be computed before then.
  bool NewestSitePosition(CGNSSPosition& out) override {
    if (!hasSite) return false;
    out.SetECEF(site[0], site[1], site[2]);
    return true;
  }
  CGNSSTime Now() override { return now; }
  // The traces are kept so tests can check both their count and their exact text.
  void Trace(const char* text) override { traces.emplace_back(text); }

  std::map<std::string, std::vector<double>> antennas;
  std::string configured = "CFG ANT";
  std::string ownAntenna = "OWN ANT";
  bool hasSite = false;
  double site[3] = {};
  // This is the clock the tracker sees through Now(); tests move it forward to age slots.
  CGNSSTime now{2100, 200000.0};
  std::vector<std::string> traces;
};

// A whole RTCM 3 frame around a payload written bit by bit.
class Rtcm3Writer {
 public:
  // Appends the low n bits of v, highest bit first, and opens a new byte at each byte boundary;
  // U(12, 1005) writes 0x3E and then a 0xD nibble.
  Rtcm3Writer& U(uint32_t n, uint64_t v) {
    for (uint32_t i = n; i-- > 0;) {
      if (m_bits % 8 == 0) m_payload.push_back(0);
      if ((v >> i) & 1u) m_payload.back() |= static_cast<uint8_t>(0x80u >> (m_bits % 8));
      ++m_bits;
    }
    return *this;
  }
  // An 8-bit length followed by the characters; U keeps only the low 8 bits of the length.
  Rtcm3Writer& Text(const std::string& t) {
    U(8, t.size());
    for (unsigned char c : t) U(8, c);
    return *this;
  }
  // The frame is the 0xD3 preamble, then a 10-bit length whose top two bits sit in byte 1 above
  // six zero bits, then the payload, then a CRC-24Q over the header and payload, written
  // big-endian.
  std::vector<uint8_t> Frame() const {
    std::vector<uint8_t> f;
    f.reserve(m_payload.size() + 6);
    f.push_back(0xD3);
    f.push_back(static_cast<uint8_t>(m_payload.size() >> 8 & 3u));
    f.push_back(static_cast<uint8_t>(m_payload.size()));
    for (uint8_t b : m_payload) f.push_back(b);
    const uint32_t crc = Crc24q(f.data(), f.size());
    f.push_back(static_cast<uint8_t>(crc >> 16));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    f.push_back(static_cast<uint8_t>(crc));
    return f;
  }

 private:
  std::vector<uint8_t> m_payload;
  size_t m_bits = 0;
};

// The payload is 12 + 12 + 6 + 4 + 38 + 2 + 38 + 2 + 38 = 152 bits, or 19 bytes; negative
// coordinates are cut to their low 38 bits by U.
std::vector<uint8_t> Msg1005(uint32_t station, int64_t x, int64_t y, int64_t z) {
  Rtcm3Writer w;
  w.U(12, 1005).U(12, station).U(6, 0).U(1, 1).U(1, 1).U(1, 0).U(1, 1).U(38, static_cast<uint64_t>(x));
  w.U(1, 0).U(1, 0).U(38, static_cast<uint64_t>(y)).U(2, 0).U(38, static_cast<uint64_t>(z));
  return w.Frame();
}

std::vector<uint8_t> Msg1007(uint32_t station, const std::string& antenna) {
  Rtcm3Writer w;
  // The type, station and name, followed by eight zero bits.
  w.U(12, 1007).U(12, station).Text(antenna).U(8, 0);
  return w.Frame();
}

std::vector<uint8_t> Msg1002(uint32_t station) {
  Rtcm3Writer w;
  // A 1002 header with every field zero.
  w.U(12, 1002).U(12, station).U(30, 0).U(1, 0).U(5, 0).U(1, 0).U(3, 0);
  return w.Frame();
}

std::vector<uint8_t> TextBytes(const std::string& s) { return {s.begin(), s.end()}; }

// Each test gets a fresh tracker with its own services and ageMax = 30 s.
struct Tracker {
  FakeServices services;
  CRtcInputStats stats{&services};

  Tracker() {
    CRtcSettings s;
    s.ageMax = 30.0;
    stats.SetSettings(s);
  }
  uint32_t Rtcm3(uint8_t port, uint32_t number, const std::vector<uint8_t>& frame) {
    // The station ID is read from the frame as the tracker would read it; a negative result is
    // replaced by 1.
    const InvalidValue id = CRtcInputStats::ExtractStationId(RtcmIndexOf(number), frame.data(), frame.size());
    return stats.ProcessMessage({port, kRtcKindRtcm3, number, RtcmIndexOf(number)}, frame.data(), frame.size(),
                                id.Value() < 0 ? InvalidValue(1) : id);
  }
  uint32_t Rtcm2(uint8_t port, uint32_t type, const std::string& bytes, int32_t station = 0) {
    const std::vector<uint8_t> b = TextBytes(bytes);
    // RTCM 2 input uses index 0 and the station ID the caller passes, 0 by default.
    return stats.ProcessMessage({port, kRtcKindRtcm2, type, 0}, b.data(), b.size(), station);
  }
  static uint32_t RtcmIndexOf(uint32_t number) {
    // Maps 1001 to 1017 onto 58 to 74 and 1019 onto 75, so 1005 gives 62; any other number gives
    // 0.
    if (number >= 1001 && number <= 1017) return 58 + number - 1001;
    return number == 1019 ? 75 : 0;
  }
  CRtcStationInfo Slot(uint8_t port, uint32_t format) {
    // A missing slot fails the check, and slot 0 is then copied so the test can go on.
    const int i = stats.FindSlotIndex(port, format);
    EXPECT_GE(i, 0);
    return stats.CopySlot(i < 0 ? 0 : static_cast<uint32_t>(i));
  }
};

const CGNSSPosition& Wgs(const CRefPosition& p) { return p.Wgs84().position; }

// ---------------------------------------------------------------------------
// Station IDs

TEST(RtcInputStats, StationIdOfEachFormat) {
  rtcm2test::Writer w;
  w.Message(3, 345, 0, {0, 0, 0, 0});
  const std::string rtcm2 = w.Take();
  // A message sent after a word whose last parity bit was 1 arrives inverted.
  rtcm2test::Writer inv;
  inv.Word(0);
  std::string before = inv.Take();
  uint32_t tries = 0;
  // Byte 5 of a word carries bits 24..29: bit 5 is the word's last parity bit.
  while ((static_cast<uint8_t>(before.back()) & 0x20u) == 0 && tries < 64) {
    inv = rtcm2test::Writer{};
    inv.Word(++tries);
    before = inv.Take();
  }
  inv.Message(3, 345, 0, {0, 0, 0, 0});
  const std::string inverted = inv.Take();
  ASSERT_EQ(static_cast<uint8_t>(inverted[0]) & 1u, 1u) << "the first data bit is sent as 1";

  const uint8_t tPacket[] = {0x02, 'T', 0x42};
  const uint8_t cmr[] = {0x02, 0, 0x93, 20, 0xE7};
  const uint8_t rtcm3[] = {0xD3, 0, 19, 0x3E, 0xD0, 0x12};
  const uint8_t m4095st4[] = {0xD3, 0, 19, 0xFF, 0xF4, 0x02 | 0x05, 0x42};
  const uint8_t m4095st3[] = {0xD3, 0, 19, 0xFF, 0xF3, 0x05, 0x42};
  // CMR yields 7 at index 40 and 0xE7 at index 44 from the same bytes, while index 55 yields 1010
  // even with length 0. For the 4095 case, (7 << 7) | (0x42 >> 1) = 896 + 33 = 929.
  struct Case {
    uint32_t index;
    const uint8_t* bytes;
    size_t length;
    int32_t expected;
  } cases[] = {
      {3, tPacket, 3, 42},
      {3, tPacket, 2, -1},  // too short for the third byte
      {7, reinterpret_cast<const uint8_t*>(rtcm2.data()), rtcm2.size(), 345},
      {7, reinterpret_cast<const uint8_t*>(inverted.data()), inverted.size(), 345},
      {7, reinterpret_cast<const uint8_t*>(rtcm2.data()), 3, -1},
      {40, cmr, 5, 7},
      {40, cmr, 4, -1},
      {44, cmr, 5, 0xE7},
      {55, cmr, 0, 1010},
      {61, rtcm3, 6, 0x012},
      {61, rtcm3, 5, -1},
      {75, rtcm3, 6, -1},  // 1019: no station ID
      {109, m4095st4, 7, ((0x07 & 0x1F) << 7) | (0x42 >> 1)},
      {109, m4095st4, 6, -1},
      {109, m4095st3, 7, -1},  // sub-type 3 never names a station
      {0, rtcm3, 6, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CRtcInputStats::ExtractStationId(c.index, c.bytes, c.length).Value(), c.expected)
        << "index " << c.index << " length " << c.length;
  }
}

// ---------------------------------------------------------------------------
// Slots

TEST(RtcInputStats, SlotsFillUpAndStaleOnesAreReused) {
  Tracker t;
  for (uint32_t s = 1; s <= 4; ++s) {
    // Stations 1 to 4 each take a slot on port 'B' and are stamped at the current time.
    ASSERT_EQ(t.Rtcm3('B', 1005, Msg1005(s, 1, 2, 3)), kRtcTaken);
    EXPECT_TRUE(t.stats.StampSlot(static_cast<int32_t>(s), 'B', kRtcFormatRtcm3, t.services.now));
  }
  EXPECT_EQ(t.Rtcm3('B', 1005, Msg1005(5, 1, 2, 3)), kRtcNoSlot);
  EXPECT_EQ(t.stats.GetSlotIndex(gl_InvalidValue, 'N', kRtcFormatAny), -1);
  // An invalid station has no slot, and no slot can be allocated while every one is held.
  EXPECT_EQ(t.stats.AllocSlotIndex(9, 'N', kRtcFormatRtcm3), -1);
  // Slot 2's station goes silent for more than age_max.
  t.services.now = CGNSSTime(2100, 200031.0);
  for (uint32_t s : {1u, 3u, 4u}) t.stats.StampSlot(static_cast<int32_t>(s), 'B', kRtcFormatRtcm3, t.services.now);
  EXPECT_EQ(t.Rtcm3('B', 1005, Msg1005(5, 1, 2, 3)), kRtcTaken);
  // Station 5 reuses index 1, and station 2 no longer has a slot.
  EXPECT_EQ(t.stats.GetSlotIndex(5, 'B', kRtcFormatRtcm3), 1);
  EXPECT_EQ(t.stats.GetSlotIndex(2, 'B', kRtcFormatRtcm3), -1);
  EXPECT_EQ(t.stats.FindReferenceIndex(3), 2);
  // FindReferenceIndex finds only stations that have been stamped; station 5's slot is taken but
  // unstamped.
  EXPECT_EQ(t.stats.FindReferenceIndex(5), -1);  // no correction stamped yet
}

TEST(RtcInputStats, BaseModeOutputSlotsAndEviction) {
  Tracker t;
  t.services.antennas["OWN ANT"] = {0.001, 0.002, 0.1};
  CRtcSettings s;
  s.base = true;
  s.ageMax = 30.0;
  std::strcpy(s.entries[0].name, "RT3");
  s.entries[0].port = 'B';
  std::strcpy(s.entries[1].name, "CMR");
  s.entries[1].port = 'C';
  // Base entries: "RT3" on port 'B' and "CMR" on port 'C'.
  t.stats.SetSettings(s);
  // An input slot of a station heard before: in base mode every slot goes.
  ASSERT_EQ(t.Rtcm3('A', 1005, Msg1005(9, 1, 2, 3)), kRtcTaken);
  t.stats.SetBaseOutputs();
  EXPECT_EQ(t.stats.FindSlotIndex('A', kRtcFormatRtcm3), -1);
  // Output slots are found with the port character as the station ID and 'X' as the port.
  const int b = t.stats.GetSlotIndex(static_cast<int32_t>('B'), 'X', kRtcFormatRtcm3);
  const int c = t.stats.GetSlotIndex(static_cast<int32_t>('C'), 'X', kRtcFormatCmr);
  ASSERT_GE(b, 0);
  ASSERT_GE(c, 0);
  const CRtcStationInfo x = t.stats.CopySlot(static_cast<uint32_t>(b));
  // The antenna comes from ConfiguredAntenna (ownAntenna, since the instance is not 2) and its
  // offsets from the antenna map, so the offset source is 1.
  EXPECT_STREQ(x.antennaName, "OWN ANT");
  EXPECT_EQ(x.offsetsSource, 1);
  EXPECT_DOUBLE_EQ(x.l1Offsets[2], 0.1);
  EXPECT_STREQ(x.receiverName, "KNOWN RX");
  EXPECT_EQ(x.receiverSource, 1);

  // DgpsOut1's message sets: 4095 is never recorded.
  EXPECT_TRUE(t.stats.RecordOutputMessage('B', 1004));
  EXPECT_TRUE(t.stats.RecordOutputMessage('B', 4095));
  EXPECT_FALSE(t.stats.RecordOutputMessage('Q', 1004));
  EXPECT_TRUE(t.stats.HasOutputMessage('B', 1004));
  EXPECT_FALSE(t.stats.HasOutputMessage('B', 4095));
  EXPECT_TRUE(t.stats.RemoveOutputMessage('B', 1004));
  EXPECT_FALSE(t.stats.HasOutputMessage('B', 1004));

  // Two input slots fill the rest; a third station takes the one slot whose
  // format and port match no base entry, never an output slot.
  ASSERT_EQ(t.Rtcm3('A', 1005, Msg1005(1, 1, 2, 3)), kRtcTaken);
  ASSERT_EQ(t.Rtcm3('A', 1005, Msg1005(2, 1, 2, 3)), kRtcTaken);
  EXPECT_EQ(t.Rtcm3('A', 1005, Msg1005(3, 1, 2, 3)), kRtcTaken);
  EXPECT_EQ(t.stats.GetSlotIndex(static_cast<int32_t>('B'), 'X', kRtcFormatRtcm3), b);
  EXPECT_EQ(t.stats.GetSlotIndex(static_cast<int32_t>('C'), 'X', kRtcFormatCmr), c);
  EXPECT_GE(t.stats.GetSlotIndex(3, 'A', kRtcFormatRtcm3), 0);
  // Station 1's slot was the one taken by station 3.
  EXPECT_EQ(t.stats.GetSlotIndex(1, 'A', kRtcFormatRtcm3), -1);

  // ResetSlots keeps the 'X' slots.
  t.stats.ResetSlots();
  EXPECT_EQ(t.stats.GetSlotIndex(static_cast<int32_t>('B'), 'X', kRtcFormatRtcm3), b);
  // After the reset no input slot of this format is left.
  EXPECT_EQ(t.stats.FindInputByFormatIndex(kRtcFormatRtcm3), -1);
}

// ---------------------------------------------------------------------------
// RTCM 3 and message 4095

TEST(RtcInputStats, Rtcm3StationMessages) {
  Tracker t;
  // 1019 on a port without a format-1 slot: no slot; 1002 creates it.
  EXPECT_EQ(t.Rtcm3('B', 1019, Msg1002(7)), kRtcNoSlot);
  ASSERT_EQ(t.Rtcm3('B', 1002, Msg1002(7)), kRtcTaken);
  EXPECT_EQ(t.Rtcm3('B', 1019, Msg1002(7)), kRtcTaken);
  // A 1019 is recorded in the slot's message set once format 1 exists.
  EXPECT_TRUE(t.Slot('B', 1).messages.Test(1019));

  // The site is 3 m and 4 m off the ARP, 5 m away in all, yet the distance stays at its maximum
  // because it is measured from the L1 phase centre.
  t.services.hasSite = true;
  t.services.site[0] = -3869297.5138 + 3.0;
  t.services.site[1] = 3436571.3345 + 4.0;
  t.services.site[2] = 3717369.3757;
  ASSERT_EQ(t.Rtcm3('B', 1005, Msg1005(7, -38692975138, 34365713345, 37173693757)), kRtcTaken);
  const CRtcStationInfo s = t.Slot('B', 1);
  EXPECT_TRUE(Wgs(s.arp).Valid());
  EXPECT_NEAR(Wgs(s.arp).X(), -3869297.5138, 1e-6);
  EXPECT_FALSE(Wgs(s.l1PhaseCenter).Valid());
  EXPECT_TRUE(s.messages.Test(1005));
  EXPECT_EQ(s.distance, std::numeric_limits<double>::max());  // no L1 phase centre
  EXPECT_EQ(t.Rtcm3('B', 1005, Msg1005(7, -38692975138, 34365713345, 37173693757)), kRtcTaken);

  // A 1005 that fails its decode.
  std::vector<uint8_t> cut = Msg1005(7, 1, 2, 3);
  // Lowering the length byte by one and erasing the last payload byte leaves 18 bytes, fewer than
  // the 152 bits a 1005 needs; the CRC bytes are kept as they were computed for the full frame.
  cut[2] = static_cast<uint8_t>(cut[2] - 1);
  cut.erase(cut.end() - 4);
  EXPECT_EQ(t.Rtcm3('B', 1005, cut), kRtcNotTaken);
}

TEST(RtcInputStats, AntennaNameRules) {
  const std::string name31(31, 'A');
  const std::string name32 = name31 + "Z";
  // The trace counts run over the whole sequence: a received name found in the database gives 1
  // trace, a configured name found gives 2, and neither gives 3. Receiving the same name again
  // adds no trace.
  struct Case {
    const char* what;
    std::vector<std::string> known;
    std::vector<std::string> received;
    const char* antenna;
    uint8_t source;
    const char* unknownConfigured;
    size_t traces;  // over the whole sequence
  } cases[] = {
      {"received known", {"RX ANT"}, {"RX ANT"}, "RX ANT", 2, "", 1},
      {"configured known", {"CFG ANT"}, {"RX ANT"}, "CFG ANT", 1, "", 2},
      {"neither, twice", {}, {"RX ANT", "RX ANT"}, "", 0, "CFG ANT", 3},
      {"31 characters", {name31}, {name31}, name31.c_str(), 2, "", 1},
      {"32 characters cut to 31", {name31}, {name32}, name31.c_str(), 2, "", 1},
      {"same again", {"RX ANT"}, {"RX ANT", "RX ANT"}, "RX ANT", 2, "", 1},
  };
  for (const Case& c : cases) {
    Tracker t;
    for (const std::string& k : c.known) t.services.antennas[k] = {0.01, 0.02, 0.03};
    for (const std::string& r : c.received) ASSERT_EQ(t.Rtcm3('B', 1007, Msg1007(7, r)), kRtcTaken) << c.what;
    const CRtcStationInfo s = t.Slot('B', 1);
    EXPECT_STREQ(s.antennaName, c.antenna) << c.what;
    EXPECT_EQ(s.offsetsSource, c.source) << c.what;
    EXPECT_STREQ(s.unknownConfiguredAntenna, c.unknownConfigured) << c.what;
    EXPECT_EQ(t.services.traces.size(), c.traces) << c.what;
    // Offsets come from the map only when a source was found; otherwise they stay 0.
    EXPECT_DOUBLE_EQ(s.l1Offsets[2], c.source != 0 ? 0.03 : 0.0) << c.what;
  }
  // The exact trace texts when the received name is unknown and the configured name is unknown
  // too.
  Tracker t;
  ASSERT_EQ(t.Rtcm3('B', 1007, Msg1007(7, "RX ANT")), kRtcTaken);
  ASSERT_EQ(t.services.traces.size(), 3u);
  EXPECT_EQ(t.services.traces[0], "STAT: Search Received Antenna RX ANT in data base\r\n");
  EXPECT_EQ(t.services.traces[1], "STAT: Search Config Antenna CFG ANT in data base\r\n");
  EXPECT_EQ(t.services.traces[2], "STAT: Config Antenna CFG ANT Not found in data base\r\n");
}

// Sub-type 7, the station and a 2-bit level, then 12 + 1 + 5 + 3 + 8 bits. Level 1 or more adds 14
// bits and the three 38-bit coordinates, with Y and Z fixed. Level 2 adds a 2-bit height kind, and
// kind 0 adds 6 bits and a 16-bit height, where 15000 means 1.5 m.
std::vector<uint8_t> Epoch4095(uint32_t station, uint32_t level, int64_t x, uint32_t heightKind, uint32_t height) {
  Rtcm3Writer w;
  w.U(12, 4095).U(4, 7).U(3, 1).U(12, station).U(1, 0).U(3, 0).U(3, 0).U(2, level).U(8, 0).U(3, 0);
  w.U(12, 10).U(1, 0).U(5, 0).U(3, 0).U(8, 0);
  if (level >= 1) w.U(14, 0).U(38, static_cast<uint64_t>(x)).U(38, 34365713345).U(38, 37173693757);
  if (level >= 2) {
    w.U(2, heightKind);
    if (heightKind == 0) w.U(6, 0).U(16, height);
  }
  return w.Frame();
}

TEST(RtcInputStats, Message4095Codes) {
  Tracker t;
  // Sub-type 7 without a station block: code 'h' only.
  ASSERT_EQ(t.Rtcm3('B', 4095, Epoch4095(12, 0, 0, 0, 0)), kRtcTaken);
  CRtcStationInfo s = t.Slot('B', kRtcFormatMsg4095);
  EXPECT_EQ(s.mask4095, 1u << 1);
  // 4095 % 2048 = 2047, and that bit is never set.
  EXPECT_FALSE(s.messages.Test(4095 % 2048));
  // Level 2 with an antenna height: the ARP carries it.
  ASSERT_EQ(t.Rtcm3('B', 4095, Epoch4095(12, 2, -38692975138, 0, 15000)), kRtcTaken);
  s = t.Slot('B', kRtcFormatMsg4095);
  // The station block at level 2 adds mask bit 4.
  EXPECT_EQ(s.mask4095, (1u << 1) | (1u << 4));
  EXPECT_NEAR(Wgs(s.arp).X(), -3869297.5138, 1e-6);
  EXPECT_DOUBLE_EQ(s.msg4095AntennaHeight, 1.5);
  EXPECT_EQ(s.arp.Wgs84().heightValid, 1);
  EXPECT_DOUBLE_EQ(s.arp.Wgs84().antennaHeight, 1.5);
  // Level 1 carries no height: the cleared record reads height kind 0 and
  // height 0, which the point then carries.
  ASSERT_EQ(t.Rtcm3('B', 4095, Epoch4095(12, 1, -38692975000, 0, 0)), kRtcTaken);
  s = t.Slot('B', kRtcFormatMsg4095);
  EXPECT_NEAR(Wgs(s.arp).X(), -3869297.5, 1e-6);
  EXPECT_EQ(s.arp.Wgs84().heightValid, 1);
  EXPECT_DOUBLE_EQ(s.arp.Wgs84().antennaHeight, 0.0);
  // A station block that fails its decode.
  std::vector<uint8_t> bad = Epoch4095(12, 1, 0, 0, 0);
  // Byte 7 is payload byte 4, and its low two bits are payload bits 38 and 39, the level after 12
  // + 4 + 3 + 12 + 1 + 3 + 3 = 38 bits.
  bad[7] = static_cast<uint8_t>(bad[7] | 3u);  // level 3 announced, level 1 sent
  EXPECT_EQ(t.Rtcm3('B', 4095, bad), kRtcNotTaken);
}

// ---------------------------------------------------------------------------
// RTCM 2

// The seconds within the hour of the fake clock, as a Z-count.
uint32_t ZCountNear(double secondsOfWeek) { return static_cast<uint32_t>(std::fmod(secondsOfWeek, 3600.0) / 0.6); }

TEST(RtcInputStats, Rtcm2PositionsAndPlausibility) {
  struct Case {
    double radius;
    bool stored;
  } cases[] = {{6398137.0, true}, {6408137.0, false}, {6353137.5, true}, {6353137.0, false}};
  for (const Case& c : cases) {
    Tracker t;
    rtcm2test::Writer w;
    w.Message(3, 0, 0, rtcm2test::Type3Words(0, 0, std::llround(c.radius * 100)), 1, 2);
    EXPECT_EQ(t.Rtcm2('F', 3, w.Take()), kRtcNotTaken) << c.radius;
    const CRtcStationInfo s = t.Slot('F', kRtcFormatRtcm2);
    EXPECT_EQ(Wgs(s.l1PhaseCenter).Valid(), c.stored) << c.radius;
    EXPECT_EQ(s.health, c.stored ? 2 : 6) << c.radius;
    EXPECT_TRUE(s.messages.Test(3));
  }
}

TEST(RtcInputStats, Rtcm2Type3AfterType24WaitsThreeHundredSeconds) {
  Tracker t;
  // The Z-count comes from the real clock's seconds of the week, not from the services' clock.
  const uint32_t z = ZCountNear(std::fmod(CGNSSTime::Now().m_seconds, 604800.0));
  rtcm2test::Writer w;
  w.Message(24, 0, z, rtcm2test::Type24Words(-38692975138, 34365713345, 37173693757, true, 15000));
  ASSERT_EQ(t.Rtcm2('F', 24, w.Take()), kRtcTaken);
  CRtcStationInfo s = t.Slot('F', kRtcFormatRtcm2);
  ASSERT_TRUE(Wgs(s.arp).Valid());
  EXPECT_DOUBLE_EQ(s.verticalHeight, 1.5);
  EXPECT_EQ(s.arp.Wgs84().heightValid, 1);

  const auto type3 = [&](uint32_t zCount) {
    rtcm2test::Writer m;
    // Taking % 6000 wraps the count within one hour of 0.6 s steps.
    m.Message(3, 0, zCount % 6000, rtcm2test::Type3Words(-386929751, 343657133, 371736938));
    return m.Take();
  };
  // 499 × 0.6 s = 299.4 s and 500 × 0.6 s = 300 s after the type 24.
  EXPECT_EQ(t.Rtcm2('F', 3, type3(z + 499)), kRtcTaken);  // 299.4 s: nothing changes
  EXPECT_TRUE(Wgs(t.Slot('F', 0).arp).Valid());
  EXPECT_EQ(t.Rtcm2('F', 3, type3(z + 500)), kRtcNotTaken);  // 300 s: considered and stored
  s = t.Slot('F', 0);
  EXPECT_TRUE(Wgs(s.l1PhaseCenter).Valid());
  EXPECT_FALSE(Wgs(s.arp).Valid());
  // The same position again changes nothing.
  EXPECT_EQ(t.Rtcm2('F', 3, type3(z + 500)), kRtcTaken);
}

TEST(RtcInputStats, Rtcm2Type22Offsets) {
  Tracker t;
  rtcm2test::Writer w;
  // Type 22 before any position: nothing changes.
  w.Message(22, 0, 0, {0x010203});
  EXPECT_EQ(t.Rtcm2('F', 22, w.Take()), kRtcTaken);
  w.Message(3, 0, 0, rtcm2test::Type3Words(-386929751, 343657133, 371736938));
  ASSERT_EQ(t.Rtcm2('F', 3, w.Take()), kRtcNotTaken);
  // With an antenna height (word 2: height present, 1.0 m in 1/256 cm).
  const uint32_t height = 25600;
  w.Message(22, 0, 0, {0x010203, height});
  ASSERT_EQ(t.Rtcm2('F', 22, w.Take()), kRtcTaken);
  CRtcStationInfo s = t.Slot('F', 0);
  EXPECT_EQ(s.l1PhaseCenter.Wgs84().auxValid, 1);
  // The third L1 offset is 3 counts of 1/256 cm.
  EXPECT_DOUBLE_EQ(s.l1PhaseCenter.Wgs84().aux[2], 3 * 0.01 / 256);
  EXPECT_EQ(s.l1PhaseCenter.Wgs84().heightValid, 1);
  EXPECT_DOUBLE_EQ(s.verticalHeight, 1.0);
  // Bits 0 and 1 set, bit 3 clear (no height): the height stays; the L2 offsets come.
  w.Message(22, 0, 0, {0x040506, 1u << 18, 0x070809});
  ASSERT_EQ(t.Rtcm2('F', 22, w.Take()), kRtcTaken);
  s = t.Slot('F', 0);
  EXPECT_EQ(s.l1PhaseCenter.Wgs84().heightValid, 1);
  EXPECT_DOUBLE_EQ(s.l1PhaseCenter.Wgs84().antennaHeight, 1.0);
  EXPECT_DOUBLE_EQ(s.l1PhaseCenter.Wgs84().aux[0], 4 * 0.01 / 256);
  EXPECT_EQ(s.l2OffsetsPresent, 1);
  // The third L2 byte, 9, counts steps of 0.000625.
  EXPECT_DOUBLE_EQ(s.l2Offsets[2], 9 * 0.000625);
}

TEST(RtcInputStats, Rtcm2TextsAndAntenna) {
  Tracker t;
  rtcm2test::Writer w;
  // The last two arguments differ between the two messages, and the health read afterwards is 4,
  // from the second one; the text kept is also the later one.
  w.Message(16, 0, 0, {'O' << 16 | 'N' << 8 | 'E'}, 1, 3);
  ASSERT_EQ(t.Rtcm2('F', 16, w.Take()), kRtcTaken);
  w.Message(36, 0, 0, {'T' << 16 | 'W' << 8 | 'O'}, 1, 4);
  ASSERT_EQ(t.Rtcm2('F', 36, w.Take()), kRtcTaken);
  CRtcStationInfo s = t.Slot('F', 0);
  EXPECT_EQ(s.GetTextMessage(), "TWO");
  EXPECT_EQ(s.health, 4);
  // Type 23: descriptor "AB" (N = 2), setup 0, serial length 0.
  w.Message(23, 0, 0, {2u << 16 | 'A' << 8 | 'B', 0});
  ASSERT_EQ(t.Rtcm2('F', 23, w.Take()), kRtcTaken);
  s = t.Slot('F', 0);
  EXPECT_STREQ(s.lastReceivedAntenna, "AB");
  EXPECT_TRUE(t.services.traces.empty());  // no traces for RTCM 2
  // A word count short of the lengths: not decoded, the type still recorded.
  w.Message(23, 0, 0, {5u << 16 | 'A' << 8 | 'B'});
  EXPECT_EQ(t.Rtcm2('F', 23, w.Take()), kRtcNotDecoded);
  // A type the tracker only records.
  w.Message(18, 0, 0, {1, 2});
  EXPECT_EQ(t.Rtcm2('F', 18, w.Take()), kRtcTaken);
  EXPECT_TRUE(t.Slot('F', 0).messages.Test(18));
  // Payload bytes that do not frame the announced type.
  w.Message(16, 0, 0, {1});
  EXPECT_EQ(t.Rtcm2('F', 36, w.Take()), kRtcNotDecoded);
}

// ---------------------------------------------------------------------------
// Ports, proprietary sentences, 'T' packets

TEST(RtcInputStats, AcceptedPorts) {
  struct Case {
    bool manual;
    uint8_t first, second;
    uint8_t port;
    bool accepted;
  } cases[] = {
      {true, 'B', 'N', 'B', true},  {true, 'B', 'N', 'C', false}, {true, 'B', 'N', 'N', false},
      {false, 'N', 'N', 'E', false}, {false, 'N', 'N', 'A', true}, {false, 'E', 'N', 'E', true},
      {false, 'P', 'N', 'P', true},  {false, 'B', 'N', 'P', false},
  };
  for (const Case& c : cases) {
    Tracker t;
    CRtcSettings s;
    s.manual = c.manual;
    s.inputPorts[0] = c.first;
    s.inputPorts[1] = c.second;
    t.stats.SetSettings(s);
    EXPECT_EQ(t.stats.IsAcceptedPort(c.port), c.accepted) << c.manual << c.first << c.port;
    // Each refused port other than 'N' makes ProcessMessage return kRtcPortRefused.
    if (!c.accepted && c.port != 'N') {
      EXPECT_EQ(t.Rtcm3(c.port, 1005, Msg1005(1, 1, 2, 3)), kRtcPortRefused);
    }
  }
}

TEST(RtcInputStats, ProprietaryAndTPacket) {
  Tracker t;
  // An RPC sentence is taken without setting any position.
  const std::vector<uint8_t> rpc = TextBytes("$PQRVR,RPC,whatever\r\n");
  EXPECT_EQ(t.stats.ProcessMessage({'B', kRtcKindProprietary, 55, 55}, rpc.data(), rpc.size(), 1010), kRtcTaken);
  CRtcStationInfo s = t.Slot('B', kRtcFormatProprietary);
  EXPECT_FALSE(Wgs(s.l1PhaseCenter).Valid());
  EXPECT_FALSE(Wgs(s.groundMark).Valid());
  const std::vector<uint8_t> broken = TextBytes("$PQRVR,BPS,garbage\r\n");
  EXPECT_EQ(t.stats.ProcessMessage({'B', kRtcKindProprietary, 56, 56}, broken.data(), broken.size(), 1010),
            kRtcNotDecoded);

  // The position sentence: the ground mark, and the L1 phase centre raised
  // from it by the vertical height and the slant height less the radius,
  // moved by the horizontal offset.
  std::string body = "PQRVR,BPS,4807.038,N,01131.000,E,545.4,1.5,0.2,0.05,4530.0,2.5,00";
  uint8_t sum = 0;
  // The checksum is the XOR of every character between '$' and '*', written as two hex digits.
  for (unsigned char ch : body) sum ^= ch;
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  const std::vector<uint8_t> bps = TextBytes("$" + body + tail);
  EXPECT_EQ(t.stats.ProcessMessage({'B', kRtcKindProprietary, 56, 56}, bps.data(), bps.size(), 1010), kRtcNotTaken);
  s = t.Slot('B', kRtcFormatProprietary);
  ASSERT_TRUE(Wgs(s.groundMark).Valid());
  ASSERT_TRUE(Wgs(s.l1PhaseCenter).Valid());
  EXPECT_DOUBLE_EQ(s.slantHeight, 1.5);
  EXPECT_DOUBLE_EQ(s.offsetDistance, 2.5);
  // up = 0.05 + √(1.5² − 0.2²) ≈ 1.5366 m, and with the 2.5 m horizontal offset the points lie
  // about 2.9345 m apart.
  const double up = 0.05 + std::sqrt(1.5 * 1.5 - 0.2 * 0.2);
  EXPECT_NEAR(Wgs(s.groundMark).Distance(Wgs(s.l1PhaseCenter)), std::hypot(up, 2.5), 1e-5);

  // A 'T' packet cut short is refused.
  const uint8_t shortT[] = {0x02, 'T', 0x42, 0x00, 0x1E};
  EXPECT_EQ(t.stats.ProcessMessage({'B', kRtcKindTPacket, 3, 3}, shortT, sizeof shortT, 42), kRtcNotDecoded);
  // An unknown kind is not taken.
  EXPECT_NE(t.stats.ProcessMessage({'B', 99, 3, 3}, shortT, sizeof shortT, 42), kRtcTaken);
}

// ---------------------------------------------------------------------------
// Many threads: the Dgps in writer, a DgpsOut1 writer of 'X' sets, the
// Cycling task and readers at once (run under TSan).

TEST(RtcInputStats, ManyThreads) {
  Tracker t;
  t.services.hasSite = true;
  CRtcSettings s;
  s.base = true;
  // An ageMax of 1e9 s keeps any slot from going stale during the run.
  s.ageMax = 1e9;
  std::strcpy(s.entries[0].name, "RT3");
  s.entries[0].port = 'B';
  // The second base entry is "NONE" on port 'N'.
  std::strcpy(s.entries[1].name, "NONE");
  s.entries[1].port = 'N';
  t.stats.SetSettings(s);
  t.stats.SetBaseOutputs();
  const std::vector<uint8_t> f1005 = Msg1005(3, -38692975138, 34365713345, 37173693757);
  const std::vector<uint8_t> f1007 = Msg1007(3, "RX ANT");
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> reads{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 2000; ++i) {
      t.Rtcm3('A', 1005, f1005);
      t.Rtcm3('A', 1007, f1007);
      // The stamp time rises by 1 s on each pass.
      t.stats.StampSlot(3, 'A', kRtcFormatRtcm3, CGNSSTime(2100, 200000.0 + i));
    }
  });
  threads.emplace_back([&] {
    for (uint32_t i = 0; i < 4000; ++i) {
      // Records message numbers 1001 to 1030 in turn and removes one on every third pass, so both
      // paths of the set run against the readers.
      t.stats.RecordOutputMessage('B', 1001 + i % 30);
      if (i % 3 == 0) t.stats.RemoveOutputMessage('B', 1001 + (i / 3) % 30);
    }
  });
  threads.emplace_back([&] {
    while (!stop.load()) t.stats.Cycle();
  });
  for (int r = 0; r < 2; ++r) {
    // At least one pass, also when a loaded machine starts the reader only
    // once the writers are done.
    threads.emplace_back([&] {
      do {
        for (uint32_t i = 0; i < kRtcSlots; ++i) {
          const CRtcStationInfo copy = t.stats.CopySlot(i);
          if (copy.InUse()) reads.fetch_add(1);
        }
        t.stats.HasOutputMessage('B', 1004);
      } while (!stop.load());
    });
  }
  // The writers are joined first, and only then is stop set, so the cycling task and the readers
  // run for the writers' whole life.
  threads[0].join();
  threads[1].join();
  stop.store(true);
  for (size_t i = 2; i < threads.size(); ++i) threads[i].join();
  // The do-while loop guarantees each reader at least one pass after the writers, so a slot in use
  // has been seen.
  EXPECT_GT(reads.load(), 0u);
  EXPECT_GE(t.stats.GetSlotIndex(3, 'A', kRtcFormatRtcm3), 0);
  EXPECT_GE(t.stats.GetSlotIndex(static_cast<int32_t>('B'), 'X', kRtcFormatRtcm3), 0);
}

}  // namespace
