// The simulated base's CMR, CMR+, KELP (QBN) and DBN outputs. What a receiver
// decodes is read with its own decoders (CMR type 1, the CMR+ joiner and its
// 0x95 description, message 4095, the external position sentence); the
// bodies no receiver part decodes (CMR types 0, 2 and 3, RPC) with small
// readers written here from the layouts the simulator's headers document.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "IO/src/CmrJoiner.h"
#include "IO/src/StreamFramer.h"
#include "corrections/Msg4095Codec.h"
#include "corrections/dgps/CmrMessages.h"
#include "output/ExternalPosition.h"
#include "sim/board/BaseCorrectionOutput.h"
#include "tests/sim/BaseBlocks.h"
#include "tests/sim/SimTestData.h"

namespace sim {
namespace {

// The speed of light in m/s; Lambda divides it by a carrier frequency to get a wavelength, and the
// QBN check scales it to a rough-range unit.
constexpr double kLightSpeed = 299792458.0;

using test::Block;
using test::Blocks;

// Bits most significant first, from a byte offset.
class Bits {
 public:
  // The reader keeps only a reference to `bytes`, so the vector must outlive it; the position is
  // counted in bits, starting at the first bit of byte `from`.
  Bits(const std::vector<uint8_t>& bytes, std::size_t from) : bytes_(bytes), bit_(from * 8) {}
  // Shifts in `width` bits one at a time, most significant first: from the byte {0xA0}, U(3) reads
  // 1, 0, 1 and returns 5. Reading past the end makes `at` throw rather than return garbage.
  uint64_t U(int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i, ++bit_) v = v << 1 | ((bytes_.at(bit_ / 8) >> (7 - bit_ % 8)) & 1u);
    return v;
  }
  // Reads two's complement by subtracting 2^width when the top bit is set: over 4 bits, raw 0b1110
  // = 14 becomes 14 - 16 = -2.
  int64_t S(int width) {
    const uint64_t v = U(width);
    return (v >> (width - 1)) != 0 ? static_cast<int64_t>(v) - (int64_t{1} << width) : static_cast<int64_t>(v);
  }
  // The byte that holds the next unread bit, which equals the count of bytes consumed once a whole
  // number of bytes has been read.
  std::size_t Byte() const { return bit_ / 8; }

 private:
  const std::vector<uint8_t>& bytes_;
  std::size_t bit_;
};

// A CMR packet: STX, status 0, type, length, data, checksum, ETX.
void CheckCmrPacket(const std::vector<uint8_t>& p, uint8_t type) {
  // Six bytes is the smallest packet: four header bytes, then the checksum and ETX with no data
  // between.
  ASSERT_GE(p.size(), 6u);
  EXPECT_EQ(p[0], 0x02);
  EXPECT_EQ(p[1], 0x00);
  EXPECT_EQ(p[2], type);
  // The length byte counts only the data, so the packet is six bytes longer.
  EXPECT_EQ(p[3] + 6u, p.size());
  unsigned sum = 0;
  // The sum runs from the status byte through the last data byte, leaving out STX, the checksum
  // and ETX; only its low 8 bits are compared.
  for (std::size_t i = 1; i + 2 < p.size(); ++i) sum += p[i];
  EXPECT_EQ(p[p.size() - 2], sum & 0xFF);
  EXPECT_EQ(p.back(), 0x03);
}

// Linear search by system and number, returning nullptr when the epoch has no such satellite; the
// pointer stays valid only while `epoch` lives.
const EpochSatellite* FindEpochSatellite(const EpochRecord& epoch, GnssSystem system, uint32_t number) {
  for (int i = 0; i < epoch.satelliteCount; ++i) {
    const EpochSatellite& s = epoch.satellites[static_cast<std::size_t>(i)];
    if (s.sat.system == system && s.sat.number == number) return &s;
  }
  return nullptr;
}

// Wavelength in metres of the satellite's band 0 or 1; the GLONASS channel is passed because a
// GLONASS carrier depends on it.
double Lambda(const EpochSatellite& s, int band) {
  return kLightSpeed / CarrierFrequency(s.sat.system, static_cast<Band>(band), s.glonassChannel);
}

// The difference of two phases in cycles, modulo a whole `fold` cycles.
double FoldedDifference(double a, double b, double fold) {
  // Brings the difference into about [-fold/2, fold/2]: a = 2049.5, b = 1 and fold = 2048 give d =
  // 2048.5, round(1.00024) = 1, and the result is 0.5.
  const double d = a - b;
  return d - fold * std::round(d / fold);
}

// Applies each sentence in turn, adding a non-fatal failure that names any refused sentence, and
// returns the configured output.
BaseCorrectionOutput Base(std::initializer_list<const char*> sentences) {
  BaseCorrectionOutput base;
  for (const char* s : sentences) EXPECT_NE(base.Command(s), OutputCommand::kRefused) << s;
  return base;
}

TEST(BaseFormats, CommandsOfTheNewFamilies) {
  struct Case {
    const char* sentence;
    OutputCommand result;
  };
  const Case cases[] = {
      {"$PQRVS,CMR,1,A,ON,10", OutputCommand::kApplied},  {"$PQRVS,CMR,4,A,ON,1", OutputCommand::kRefused},
      {"$PQRVS,CMR,1,B,ON,1", OutputCommand::kRefused},   {"$PQRVS,CMR,0,A,ON", OutputCommand::kRefused},
      {"$PQRVS,CMR,ALL,A,OFF", OutputCommand::kApplied},  {"$PQRVS,CMP,3,A,ON,1", OutputCommand::kApplied},
      {"$PQRVS,CMP,ALL,A,ON,1", OutputCommand::kRefused}, {"$PQRVS,RAW,RPC,A,ON,0.5", OutputCommand::kApplied},
      {"$PQRVS,RAW,RPC,A,OFF", OutputCommand::kApplied},  {"$PQRVS,RAW,RPC,A,ON,-1", OutputCommand::kRefused},
      {"$PQRVS,NME,BPS,A,ON,5", OutputCommand::kApplied}, {"$PQRVS,NME,BPS,C,ON,5", OutputCommand::kRefused},
      // Looked at only: the KELP outputs' own handler answers them.
      {"$PQRVS,VIP,Z,A", OutputCommand::kNotOutput},      {"$PQRVS,KLP,RNX,Z,ON,1,&SCN,0", OutputCommand::kNotOutput},
  };
  // One output takes every case in order, so the state it ends with is the sum of all the applied
  // rows.
  BaseCorrectionOutput base;
  for (const Case& c : cases) EXPECT_EQ(base.Command(c.sentence), c.result) << c.sentence;
  EXPECT_TRUE(base.AnyOn());  // CMP 3, BPS and the KELP pair
  // These are only expected not to be refused, because the VIP sentence goes to the KELP handler
  // and may be answered as not-output.
  for (const char* off : {"$PQRVS,CMP,ALL,A,OFF", "$PQRVS,NME,BPS,A,OFF", "$PQRVS,VIP,Z,OFF"}) {
    EXPECT_NE(base.Command(off), OutputCommand::kRefused);
  }
  EXPECT_FALSE(base.AnyOn());
}

TEST(BaseFormats, CmrStationReadsBackThroughTheReceiversDecoder) {
  // SIT 0039 gives station 39, and CMR's 5-bit station field carries 39 % 32 = 7.
  BaseCorrectionOutput base = Base({"$PQRVS,SIT,0039", "$PQRVS,ANH,1.5", "$PQRVS,CMR,1,A,ON,1"});
  const EpochRecord& epoch = test::RealScenario().FileEpoch(2);
  std::string out;
  base.Produce(epoch, out);
  const std::vector<Block> blocks = Blocks(out);
  // Only CMR type 1 is on, so the epoch yields exactly one block.
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].code, "CMR");
  // Type 1, like types 0, 2 and 3 below, travels in a packet of type byte 0x93; the CMR type
  // itself sits inside the data.
  CheckCmrPacket(blocks[0].data, 0x93);
  CCmrMsg1 msg;
  // A zero return is success; the epoch time lets the decoder resolve the packet's time, which is
  // sent modulo 240 s.
  ASSERT_EQ(msg.Decode(blocks[0].data.data(), blocks[0].data.size(), epoch.time), 0u);
  EXPECT_EQ(msg.m_stationId, 39 % 32);
  EXPECT_EQ(msg.m_version, 3);
  // Millimetres, within 0.6 mm of the scenario station, the same point the QBN test checks in
  // metres.
  EXPECT_NEAR(msg.m_coordinatesMm[0], -3869297513.8, 0.6);
  EXPECT_NEAR(msg.m_coordinatesMm[1], 3436571334.5, 0.6);
  EXPECT_NEAR(msg.m_coordinatesMm[2], 3717369375.7, 0.6);
  // The 1.5 m antenna height set by ANH, in millimetres.
  EXPECT_EQ(msg.m_antenna[0], 1500);
  EXPECT_DOUBLE_EQ(msg.m_antennaHeight, 1.5);
  // The epoch time modulo 240 s resolves to the epoch itself.
  EXPECT_NEAR(msg.m_time.ToSeconds(), epoch.time.ToSeconds(), 0.001);
}

TEST(BaseFormats, CmrDescriptionAndObservationBodies) {
  BaseCorrectionOutput base = Base({"$PQRVS,SIT,HOME", "$PQRVS,MSG,,ROOF OF THE LAB", "$PQRVS,CMR,0,A,ON,1",
                                    "$PQRVS,CMR,2,A,ON,1", "$PQRVS,CMR,3,A,ON,1"});
  const EpochRecord& epoch = test::RealScenario().FileEpoch(4);
  std::string out;
  base.Produce(epoch, out);
  const std::vector<Block> blocks = Blocks(out);
  // The three bodies are expected in the order of `types`.
  ASSERT_EQ(blocks.size(), 3u);
  const uint8_t types[] = {0, 2, 3};
  for (std::size_t b = 0; b < 3; ++b) {
    SCOPED_TRACE(int{types[b]});
    const std::vector<uint8_t>& p = blocks[b].data;
    CheckCmrPacket(p, 0x93);
    // The CMR header starts after STX, status, type and length, at byte 4.
    Bits bits(p, 4);
    EXPECT_EQ(bits.U(3), 3u);  // version
    EXPECT_EQ(bits.U(5), 0u);  // station 0: SIT named a site
    EXPECT_EQ(bits.U(3), types[b]);
    const auto count = static_cast<int>(bits.U(5));
    const double tow = std::fmod(epoch.time.ToSeconds(), 604800.0);
    // The 18-bit time is milliseconds of the week modulo 240000: a tow of 345600.5 s gives
    // 345600500 % 240000 = 500.
    EXPECT_EQ(bits.U(18), static_cast<uint64_t>(std::llround(tow * 1000.0)) % 240000u);
    EXPECT_EQ(bits.U(2), 0u);
    // The 3+5+3+5+18+2+12 bits read so far make a 6-byte header, so the body starts at byte 10.
    bits.U(12);
    if (types[b] == 2) {
      // The type 2 body is an 8-byte short name right-aligned behind zero bytes, a 16-byte long
      // name, then a length byte followed by the description.
      const std::string shortName(p.begin() + 10, p.begin() + 18);
      EXPECT_EQ(shortName, std::string("\0\0\0\0HOME", 8));
      EXPECT_EQ(std::string(p.begin() + 18, p.begin() + 34), "OSTREL BOARD SIM");
      // The description length: "ROOF OF THE LAB" has 15 characters.
      ASSERT_EQ(p[34], 15);
      EXPECT_EQ(std::string(p.begin() + 35, p.begin() + 50), "ROOF OF THE LAB");
      continue;
    }
    // Type 0 carries GPS observations and type 3 GLONASS.
    const GnssSystem system = types[b] == 0 ? GnssSystem::Gps : GnssSystem::Glonass;
    int l2Seen = 0;
    for (int k = 0; k < count; ++k) {
      // Each satellite block is 5+1+1+1+24+20+12 = 64 bits: a number, three flags, the L1 code,
      // the L1 phase and 12 bits not checked.
      const auto number = static_cast<uint32_t>(bits.U(5));
      const EpochSatellite* s = FindEpochSatellite(epoch, system, number);
      ASSERT_NE(s, nullptr) << number;
      EXPECT_EQ(bits.U(1), 0u);
      const bool l1Phase = bits.U(1) != 0;
      const bool l2 = bits.U(1) != 0;
      // The L1 code counts eighths of an L1 cycle and wraps at one light-millisecond (299792.458
      // m), so it is compared with the pseudorange modulo that, within half a unit.
      const double l1 = static_cast<double>(bits.U(24)) / 8.0 * Lambda(*s, 0);
      EXPECT_NEAR(l1, std::fmod(s->band[0].pseudorange, 299792.458), Lambda(*s, 0) / 16 + 1e-6);
      // A signed 20-bit phase in 1/256 cycle, relative to the code in cycles; its span of ±2048
      // cycles is why the comparison folds at 2048.
      const double phase = static_cast<double>(bits.S(20)) / 256.0;
      if (l1Phase) {
        EXPECT_NEAR(FoldedDifference(phase, s->band[0].phase - s->band[0].pseudorange / Lambda(*s, 0), 2048.0), 0.0,
                    1.0 / 512 + 1e-6);
      }
      bits.U(12);
      if (!l2) continue;
      ++l2Seen;
      // The L2 extension is 1+1+1+1+4+16+20+12 = 56 bits; the second flag is set only for GPS.
      const bool l2Code = bits.U(1) != 0;
      EXPECT_EQ(bits.U(1), system == GnssSystem::Gps ? 1u : 0u);
      bits.U(1);
      const bool l2Phase = bits.U(1) != 0;
      bits.U(4);
      // The L2 minus L1 code in centimetres, checked within half a centimetre whenever the code
      // flag is set.
      const double difference = static_cast<double>(bits.S(16)) * 0.01;
      if (l2Code) {
        EXPECT_NEAR(difference, s->band[1].pseudorange - s->band[0].pseudorange, 0.0051);
      }
      const double phase2 = static_cast<double>(bits.S(20)) / 256.0;
      if (l2Phase) {
        // The L2 phase is taken relative to the L1 pseudorange, expressed in L2 cycles.
        EXPECT_NEAR(FoldedDifference(phase2, s->band[1].phase - s->band[0].pseudorange / Lambda(*s, 1), 2048.0), 0.0,
                    1.0 / 512 + 1e-6);
      }
      bits.U(12);
    }
    EXPECT_GT(count, 3);
    EXPECT_GT(l2Seen, 0);
    EXPECT_EQ(bits.Byte() + 2, p.size());  // the checksum and ETX follow the last block
  }
}

TEST(BaseFormats, CmrPlusPagesJoinIntoTheDescription) {
  BaseCorrectionOutput base = Base({"$PQRVS,SIT,0007", "$PQRVS,ANH,2.0", "$PQRVS,MSG,,BASE ON THE HILL",
                                    "$PQRVS,CMP,0,A,ON,1"});
  CGNSSCmrJoiner joiner;
  int packets = 0, pages = 0;
  // Runs up to 12 epochs and stops as soon as the joiner holds every page.
  for (std::size_t i = 0; i < 12 && !joiner.Complete(); ++i) {
    std::string out;
    base.Produce(test::RealScenario().FileEpoch(i), out);
    for (const Block& b : Blocks(out)) {
      EXPECT_EQ(b.code, "CMP");
      // Type 0x93 packets are CMR+ observations, whose CMR type, the top three bits of byte 5, is
      // 0 for GPS; every other packet must be a 0x94 page.
      if (b.data.size() > 2 && b.data[2] == 0x93) {
        ++packets;
        EXPECT_EQ(b.data[5] >> 5, 0);  // GPS observations
        continue;
      }
      CheckCmrPacket(b.data, 0x94);
      // Byte 4 carries station 7 and byte 5 the page index, counted from 0 in order.
      EXPECT_EQ(b.data[4], 7);
      EXPECT_EQ(b.data[5], pages++);
      joiner.AddPage(b.data.data(), static_cast<uint32_t>(b.data.size()));
    }
  }
  ASSERT_TRUE(joiner.Complete());
  // Each epoch sends one observation packet and one description page.
  EXPECT_EQ(packets, pages);
  CCmrMsg2 msg;
  ASSERT_EQ(msg.Decode(joiner.Packet(), joiner.Length()), 0u);
  EXPECT_EQ(msg.m_stationId, 7);
  EXPECT_NEAR(msg.m_coordinatesMm[0], -3869297513.8, 0.6);
  EXPECT_NEAR(msg.m_coordinatesMm[2], 3717369375.7, 0.6);
  EXPECT_DOUBLE_EQ(msg.m_antennaHeight, 2.0);
  EXPECT_STREQ(msg.m_shortName, "0007");
  EXPECT_EQ(std::string(msg.m_longName, 16), "OSTREL BOARD SIM");
  EXPECT_STREQ(msg.m_description, "BASE ON THE HILL");
}

// What a rover's port makes of the CMR and CMR+ data: each packet framed as
// CMR, and the pages joined into the 0x95 description.
TEST(BaseFormats, ARoversFramerTakesTheCmrPacketsAndJoinsThePages) {
  // SIT 0005 is station 5. Over 8 epochs, CMR 1 should give 8 station packets, CMP 0 and 3 should
  // give 16 observation packets, and 8 pages should be framed.
  BaseCorrectionOutput base = Base({"$PQRVS,SIT,0005", "$PQRVS,CMR,1,A,ON,1", "$PQRVS,CMP,0,A,ON,1",
                                    "$PQRVS,CMP,3,A,ON,1"});
  std::string data;
  for (std::size_t i = 0; i < 8; ++i) {
    std::string out;
    base.Produce(test::RealScenario().FileEpoch(i), out);
    for (const Block& b : Blocks(out)) data.append(b.data.begin(), b.data.end());
  }
  CGNSSStreamFramer framer('B', 4096);
  auto msg = std::make_unique<DecodedMessage>();
  std::size_t fed = 0;
  int observations = 0, stations = 0, pages = 0, joined = 0;
  for (;;) {
    // Before each call, the length is reset to the payload capacity; after a message it holds that
    // message's length, which the description decode below relies on.
    msg->length = kDecodedPayloadSize;
    const MessageKind kind = framer.GetMessage(*msg);
    // When nothing whole is framed, up to 100 more bytes are fed. `fed` advances only by the count
    // Feed reports, so any unaccepted bytes are offered again, and the loop ends once all bytes
    // are in and no message remains.
    if (kind == MessageKind::None || kind == MessageKind::Incomplete) {
      if (fed == data.size()) break;
      const auto n = static_cast<uint32_t>(std::min<std::size_t>(100, data.size() - fed));
      fed += framer.Feed(reinterpret_cast<const uint8_t*>(data.data() + fed), n);
      continue;
    }
    ASSERT_EQ(kind, MessageKind::Cmr);
    const uint8_t type = msg->payload[2];
    // For 0x93 packets, the CMR type in the top bits of byte 5 tells a type 1 station packet from
    // an observation packet.
    if (type == 0x93) (msg->payload[5] >> 5 == 1 ? stations : observations) += 1;
    pages += type == 0x94 ? 1 : 0;
    // 0x95 is the description the framer joins from the 0x94 pages.
    if (type != 0x95) continue;
    ++joined;
    CCmrMsg2 description;
    ASSERT_EQ(description.Decode(msg->payload, msg->length), 0u);
    EXPECT_EQ(description.m_stationId, 5);
    EXPECT_STREQ(description.m_shortName, "0005");
  }
  EXPECT_EQ(stations, 8);
  EXPECT_EQ(observations, 16);  // GPS and GLONASS
  EXPECT_EQ(pages, 8);
  EXPECT_GE(joined, 1);
}

TEST(BaseFormats, QbnCarriesTheEpochWithItsStationBlock) {
  BaseCorrectionOutput base = Base({"$PQRVS,SIT,0321", "$PQRVS,ANH,1.25", "$PQRVS,KLP,RNX,Z,ON,1,&SCN,0"});
  const EpochRecord& epoch = test::RealScenario().FileEpoch(6);
  std::string out;
  base.Produce(epoch, out);
  EXPECT_TRUE(out.empty());  // not before "VIP,Z,A"
  (void)base.Command("$PQRVS,VIP,Z,A");
  base.Produce(epoch, out);
  const std::vector<Block> blocks = Blocks(out);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].code, "QBN");
  // Both codecs read through the same bit stream.
  CGNSSBitStream stream;
  CGNSSMsg4095Codec codec;
  codec.Connect(&stream);
  auto outer = std::make_unique<CGNSSMsg4095Record>();
  // Here a nonzero return is success. The outer record is the sub-type 6, kind 11 wrapper with
  // data type 25 and transform 2.
  ASSERT_NE(codec.Decode(*outer, blocks[0].data.data(), static_cast<uint32_t>(blocks[0].data.size())), 0u);
  EXPECT_EQ(outer->subType, 6);
  EXPECT_EQ(outer->kind, 11);
  EXPECT_EQ(outer->body.dataBlock.dataType, 25);
  EXPECT_EQ(outer->body.dataBlock.transform, 2);
  std::vector<uint8_t> inner(outer->body.dataBlock.data, outer->body.dataBlock.data + outer->body.dataBlock.dataLength);
  // Under transform 2 each wrapped byte is stored 2 higher, so 2 is subtracted, wrapping modulo
  // 256, to recover the inner sub-type 7 epoch.
  for (uint8_t& b : inner) b = static_cast<uint8_t>(b - 2);
  auto record = std::make_unique<CGNSSMsg4095Record>();
  CGNSSMsg4095Codec innerCodec;
  innerCodec.Connect(&stream);
  ASSERT_NE(innerCodec.Decode(*record, inner.data(), static_cast<uint32_t>(inner.size())), 0u);
  EXPECT_EQ(record->subType, 7);
  EXPECT_EQ(record->stationId, 321);
  const CGNSSMsg4095Epoch& e = record->body.epoch;
  EXPECT_EQ(e.stationBlockLevel, 2);
  EXPECT_EQ(e.systemMask, 0x05);  // GPS and GLONASS
  // Full milliseconds of the week, not reduced modulo 240 s as in CMR.
  EXPECT_EQ(e.Time, static_cast<uint32_t>(std::llround(std::fmod(epoch.time.ToSeconds(), 604800.0) * 1000.0)));
  EXPECT_NEAR(e.station.x, -3869297.5138, 0.0001);
  EXPECT_NEAR(e.station.y, 3436571.3345, 0.0001);
  EXPECT_NEAR(e.station.z, 3717369.3757, 0.0001);
  EXPECT_EQ(e.station.heightKind, 0);
  EXPECT_NEAR(e.station.antennaHeight, 1.25, 1e-9);
  // Every cell's range and phase against the recording.
  constexpr double kRough = kLightSpeed * 1e-3 / 1024.0;
  int cells = 0;
  // Indexes 0 and 2 are the two bits set in the system mask.
  for (int sys : {0, 2}) {
    const GnssSystem system = sys == 0 ? GnssSystem::Gps : GnssSystem::Glonass;
    // Each system's cells form a contiguous run from its cellStart, and a cell's satellite index
    // is counted from that system's satStart.
    for (uint32_t c = e.cellStart[sys]; c < e.cellStart[sys] + e.cellCount[sys]; ++c) {
      const CGNSSMsg4095EpochCell& cell = e.cells[c];
      const CGNSSMsg4095EpochSatellite& sat = e.satellites[e.satStart[sys] + cell.satellite];
      const EpochSatellite* s = FindEpochSatellite(epoch, system, sat.number);
      ASSERT_NE(s, nullptr);
      // Signal 2 is band 0; band 1 is signal 9 for GPS and 8 for GLONASS.
      const int band = cell.signal == 2 ? 0 : 1;
      EXPECT_EQ(cell.signal, band == 0 ? 2 : (sys == 0 ? 9 : 8));
      const SignalObservation& o = s->band[static_cast<std::size_t>(band)];
      const double rough = sat.rough * kRough;
      // The range is rebuilt as rough plus fine and must land within 0.6 mm of the recorded
      // pseudorange.
      EXPECT_NEAR(rough + cell.rangeFine, o.pseudorange, 0.0006);
      if (o.Has(SignalObservation::kHasPhase)) {
        EXPECT_NEAR(FoldedDifference(cell.phase, o.phase - rough / Lambda(*s, band), 4096.0), 0.0, 1.0 / 1024 + 1e-6);
      }
      ++cells;
    }
  }
  EXPECT_GT(cells, 20);
}

TEST(BaseFormats, RpcBodyAndBpsSentence) {
  // Latitude and longitude are given as degrees and minutes, followed by the height in metres; ANH
  // sets a 1.234 m antenna height.
  BaseCorrectionOutput base = Base({"$PQRVS,POS,3552.379331,N,13823.379928,E,1003.8599", "$PQRVS,ANH,1.234",
                                    "$PQRVS,RAW,RPC,A,ON,1", "$PQRVS,NME,BPS,A,ON,1"});
  const EpochRecord& epoch = test::RealScenario().FileEpoch(8);
  std::string out;
  base.Produce(epoch, out);
  const std::vector<Block> blocks = Blocks(out);
  ASSERT_EQ(blocks.size(), 2u);
  ASSERT_EQ(blocks[0].code, "RPC");
  const std::vector<uint8_t>& rpc = blocks[0].data;
  // The RPC body starts at byte 0: a 16-bit week, 32-bit milliseconds, an 8-bit count, then 38
  // bytes per satellite.
  Bits bits(rpc, 0);
  EXPECT_EQ(bits.U(16), epoch.time.m_week);
  EXPECT_EQ(bits.U(32), static_cast<uint64_t>(std::llround(epoch.time.m_seconds * 1000.0)));
  const auto n = static_cast<int>(bits.U(8));
  ASSERT_EQ(n, epoch.satelliteCount);
  // 38 bytes = system and number, plus two bands of flags, one unchecked byte and two 8-byte
  // doubles (2 + 2 × 18).
  ASSERT_EQ(rpc.size(), 7u + 38u * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const EpochSatellite& s = epoch.satellites[static_cast<std::size_t>(i)];
    EXPECT_EQ(bits.U(8), s.sat.system == GnssSystem::Glonass ? 'R' : 'G');
    EXPECT_EQ(bits.U(8), s.sat.number);
    for (const SignalObservation& o : s.band) {
      const uint64_t flags = bits.U(8);
      EXPECT_EQ((flags & 1) != 0, o.Has(SignalObservation::kHasCode));
      EXPECT_EQ((flags & 2) != 0, o.Has(SignalObservation::kHasPhase));
      bits.U(8);
      // Because U reads most significant bit first, each double is read in big-endian byte order
      // and its bits reinterpreted.
      const double range = std::bit_cast<double>(bits.U(64));
      const double phase = std::bit_cast<double>(bits.U(64));
      // Values are compared exactly, and only where the flags say they are present.
      if ((flags & 1) != 0) {
        EXPECT_EQ(range, o.pseudorange);
      }
      if ((flags & 2) != 0) {
        EXPECT_EQ(phase, o.phase);
      }
    }
  }
  // BPS: the receiver's parser of the external position sentence.
  ASSERT_EQ(blocks[1].code, "BPS");
  const std::string sentence(blocks[1].data.begin(), blocks[1].data.end());
  // After the position come two zero fields and the 1.2340 m antenna height.
  EXPECT_TRUE(sentence.starts_with("$PQRVR,BPS,3552.379331,N,13823.379928,E,1003.8599,0.0000,0.0000,1.2340,")) << sentence;
  CExternalPosition record;
  ASSERT_EQ(ParseExternalPositionSentence(record, blocks[1].data.data(), blocks[1].data.size()), 0u) << sentence;
  EXPECT_STREQ(record.keywordText, "BPS");
  EXPECT_DOUBLE_EQ(record.value3, 1.234);
  double lat = 0, lon = 0, h = 0;
  // ToGeodetic gives radians. 3552.379331 N is 35 degrees plus 52.379331 minutes.
  ASSERT_TRUE(record.position.Wgs84().position.ToGeodetic(lat, lon, h));
  EXPECT_NEAR(lat * 180.0 / kPi, 35.0 + 52.379331 / 60.0, 1e-9);
  EXPECT_NEAR(lon * 180.0 / kPi, 138.0 + 23.379928 / 60.0, 1e-9);
  EXPECT_NEAR(h, 1003.8599, 1e-4);
}

}  // namespace
}  // namespace sim
