// The board simulator's correction input: sentences and correction frames
// sorted out of one line, whatever the pieces the bytes arrive in; the three
// files; the unwrapping of the data wrapper.
#include "sim/board/BoardCorrections.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/dgps/Rtcm2Writer.h"
#include "tests/support/TempDeviceRoot.h"

namespace {

using sim::CorrectionFrame;
using sim::CorrectionKind;
using sim::CorrectionSorter;

uint32_t Crc24(const std::string& s) {
  uint32_t crc = 0;
  for (unsigned char c : s) {
    crc ^= uint32_t{c} << 16;
    for (int b = 0; b < 8; ++b) {
      crc <<= 1;
      if (crc & 0x1000000u) crc ^= 0x1864CFBu;
    }
  }
  return crc & 0xFFFFFFu;
}

// An RTCM 3 frame whose payload holds '$', CR and LF bytes.
std::string Rtcm3(uint32_t number, uint32_t station, bool goodCrc = true) {
  std::string f = {'\xD3', '\x00', '\x0A'};
  f += static_cast<char>(number >> 4);
  f += static_cast<char>((number & 0xF) << 4 | station >> 8);
  f += static_cast<char>(station & 0xFF);
  f += "$\r\n$PQ\r\n";
  f.resize(13, '\0');
  const uint32_t crc = Crc24(f) ^ (goodCrc ? 0u : 1u);
  for (int s : {16, 8, 0}) f += static_cast<char>(crc >> s);
  return f;
}

std::string Cmr(uint8_t type, const std::string& data) {
  std::string p = {'\x02', '\x00', static_cast<char>(type), static_cast<char>(data.size())};
  p += data;
  uint32_t sum = 0;
  for (size_t i = 1; i < p.size(); ++i) sum += static_cast<unsigned char>(p[i]);
  p += static_cast<char>(sum & 0xFF);
  p += '\x03';
  return p;
}

struct Sorted {
  std::string sentences;
  std::vector<std::pair<CorrectionFrame, std::string>> frames;  // log frames with their bytes
  std::string bytes;  // every correction byte in order
};

Sorted Sort(const std::string& line, size_t piece) {
  Sorted out;
  CorrectionSorter sorter([&](std::string_view s) { out.sentences += s; },
                          [&](const CorrectionFrame& f) {
                            const bool bytesOnly = f.kind == CorrectionKind::kRtcm2 && f.number == UINT32_MAX;
                            const bool logOnly = f.kind == CorrectionKind::kRtcm2 && !bytesOnly;
                            if (!logOnly) out.bytes += f.bytes;
                            if (!bytesOnly) out.frames.emplace_back(f, std::string(f.bytes));
                          });
  for (size_t at = 0; at < line.size(); at += piece) sorter.Feed(std::string_view(line).substr(at, piece));
  return out;
}

TEST(BoardCorrections, SortsSentencesFromFramesInAnyPieces) {
  rtcm2test::Writer w;
  w.Word(0);  // the framer needs the two bits before the first message
  w.Message(3, 77, 100, rtcm2test::Type3Words(1, 2, 3));
  w.Message(22, 77, 101, {0x010203});
  const std::string rtcm2 = w.Take();
  const std::string rpcBody = "0123";
  const std::string rpc = std::string("$PQRVR,RPC,") + '\0' + static_cast<char>(rpcBody.size()) + rpcBody + "ab\r\n";
  const std::string bps = "$PQRVR,BPS,1,2,3*00\r\n";
  const std::string tPacket = [] {
    std::string p = {'\x02', 'T', '\x42', '\x00', '\x09', '\x00'};
    uint32_t sum = 0;
    for (unsigned char c : p) sum += c;
    p += static_cast<char>((sum >> 8) & 0xFF);
    p += static_cast<char>(sum & 0xFF);
    p += '\x03';
    return p;
  }();
  const std::string frameA = Rtcm3(1004, 0x123);
  const std::string frameB = Rtcm3(1019, 5, false);
  const std::string cmr = Cmr(0x93, std::string("\x2D\x00\x00\x20\x00", 5) + std::string(24, '$'));
  const std::string line = "$PQRVS,PWR,ON*00\r\n" + frameA + "$PQRVQ,RID*00\r\n" + cmr + rtcm2 + frameB + rpc +
                           "$PQRVS,X\r\n" + bps + tPacket;
  for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, line.size()}) {
    const Sorted s = Sort(line, piece);
    EXPECT_EQ(s.sentences, "$PQRVS,PWR,ON*00\r\n$PQRVQ,RID*00\r\n$PQRVS,X\r\n") << piece;
    EXPECT_EQ(s.bytes, frameA + cmr + rtcm2 + frameB + rpc + bps + tPacket) << piece;
    ASSERT_EQ(s.frames.size(), 8u) << piece;  // w.Word(0) is no message; two RTCM 2 messages
    EXPECT_EQ(s.frames[0].first.kind, CorrectionKind::kRtcm3);
    EXPECT_EQ(s.frames[0].first.number, 1004u);
    EXPECT_EQ(s.frames[0].first.station, 0x123);
    EXPECT_TRUE(s.frames[0].first.good);
    EXPECT_EQ(s.frames[1].first.kind, CorrectionKind::kCmr);
    EXPECT_EQ(s.frames[1].first.number, 0x93u);
    EXPECT_TRUE(s.frames[1].first.good);
    EXPECT_EQ(s.frames[1].first.station, 0x0D);
    EXPECT_EQ(s.frames[2].first.kind, CorrectionKind::kRtcm2);
    EXPECT_EQ(s.frames[2].first.number, 3u);
    EXPECT_EQ(s.frames[2].first.station, 77);
    EXPECT_EQ(s.frames[3].first.number, 22u);
    EXPECT_EQ(s.frames[4].first.number, 1019u);
    EXPECT_FALSE(s.frames[4].first.good);
    EXPECT_EQ(s.frames[5].first.kind, CorrectionKind::kRpc);
    EXPECT_EQ(s.frames[5].second, rpc);
    EXPECT_EQ(s.frames[6].first.kind, CorrectionKind::kBps);
    EXPECT_EQ(s.frames[7].first.kind, CorrectionKind::kTPacket);
    EXPECT_TRUE(s.frames[7].first.good);
    EXPECT_EQ(s.frames[7].first.station, 42);
  }
  // The 'T' packet is the last frame, complete only with its ETX.
  const Sorted whole = Sort(line, line.size());
  EXPECT_EQ(whole.bytes.substr(whole.bytes.size() - tPacket.size()), tPacket);
}

// Harlin sends each sentence with the zero byte that ends its text; the
// board takes the sentence, and the next one reaches it as sent.
TEST(BoardCorrections, ATextsTerminatingZeroIsNoPartOfTheNextSentence) {
  const std::string upl("$PQRVS,PFL,UPL\r\n\0", 17);
  const std::string line = upl + upl + std::string("$PQRVQ,RID\r\n\0", 13) + "$PQRVS,RST\r\n";
  for (size_t piece : {size_t{1}, size_t{17}, line.size()}) {
    const Sorted s = Sort(line, piece);
    EXPECT_EQ(s.sentences, "$PQRVS,PFL,UPL\r\n$PQRVS,PFL,UPL\r\n$PQRVQ,RID\r\n$PQRVS,RST\r\n") << piece;
    EXPECT_TRUE(s.frames.empty()) << piece;
  }
}

// A firmware that starts again (its loaders entered or left, power) reads
// nothing of what it held before.
TEST(BoardCorrections, ResetForgetsWhatWasHeld) {
  std::string sentences;
  CorrectionSorter sorter([&](std::string_view text) { sentences += text; }, [](const CorrectionFrame&) {});
  sorter.Feed("$PQRVS,PF");              // a sentence under way
  sorter.Reset();
  sorter.Feed(Rtcm3(1004, 1).substr(0, 5));  // a frame under way
  sorter.Reset();
  sorter.Feed("\x01");                   // a line of an unknown byte, under way
  sorter.Reset();
  sorter.Feed("$PQRVS,RST\r\n");
  EXPECT_EQ(sentences, "$PQRVS,RST\r\n");
}

// A sub-type 6 kind 11 frame as the wrapper writes it, built byte by byte.
std::string Wrapped(const std::string& data, uint8_t sequence) {
  std::string f = {'\xD3', static_cast<char>((data.size() + 12) >> 8), static_cast<char>((data.size() + 12) & 0xFF)};
  const uint8_t head[] = {0xFF, 0xF6, 0x20, 0x00, 0x0B, 0x00, 0x19, 0x00, 0x00, sequence,
                          static_cast<uint8_t>(0x08 | data.size() >> 8), static_cast<uint8_t>(data.size() & 0xFF)};
  for (uint8_t b : head) f += static_cast<char>(b);
  for (unsigned char c : data) f += static_cast<char>(static_cast<uint8_t>(c + 2));
  const uint32_t crc = Crc24(f);
  for (int s : {16, 8, 0}) f += static_cast<char>(crc >> s);
  return f;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(BoardCorrections, FilesKeepBytesLogAndUnwrappedData) {
  std::string data;
  for (int i = 0; i < 300; ++i) data += static_cast<char>(i * 7);
  const std::string data2("\xFE\xFF\x00\x01hello", 9);
  std::string unwrapped;
  EXPECT_TRUE(sim::UnwrapDataFrame(Wrapped(data, 1), unwrapped));
  EXPECT_EQ(unwrapped, data);
  std::string bad = Wrapped(data, 1);
  bad[20] = static_cast<char>(bad[20] ^ 1);
  EXPECT_FALSE(sim::UnwrapDataFrame(bad, unwrapped));
  EXPECT_FALSE(sim::UnwrapDataFrame(Rtcm3(1004, 1), unwrapped));

  TempDeviceRoot root;
  const std::string run = root.Host("/run");
  std::filesystem::create_directories(run);
  {
    std::ofstream(run + "/board-sim.corrections") << "old";  // every run starts them empty
  }
  sim::CorrectionFiles files;
  ASSERT_TRUE(files.Open(run));
  EXPECT_EQ(files.Status(0).ageSeconds, 1023);
  const std::string line = Wrapped(data, 1) + Wrapped(data2, 2) + Rtcm3(1004, 9) + Rtcm3(1005, 7, false);
  int64_t ms = 1000;
  CorrectionSorter sorter([](std::string_view) {}, [&](const CorrectionFrame& f) { files.Add(f, ms); });
  sorter.Feed(line);
  files.Close();
  EXPECT_EQ(ReadAll(run + "/board-sim.corrections"), line);
  EXPECT_EQ(ReadAll(run + "/board-sim.unwrapped"), data + data2);
  EXPECT_EQ(ReadAll(run + "/board-sim.corrections.log"),
            "1000 rtcm3 4095 318 good\n1000 rtcm3 4095 27 good\n1000 rtcm3 1004 16 good\n1000 rtcm3 1005 16 bad\n");
  // The station and age of the last good correction, 1023 once 60 s passed.
  EXPECT_EQ(files.Status(3500).station, 9);
  EXPECT_EQ(files.Status(3500).ageSeconds, 2);
  EXPECT_EQ(files.Status(61001).ageSeconds, 1023);
}

// An RTCM 3 station message (1005, or 1006 with an antenna height) of a
// station and antenna reference point, its fields packed here bit by bit.
std::string StationMessage(uint32_t number, uint32_t station, const sim::Vec3& arp) {
  std::string bits;  // '0' and '1'
  const auto put = [&bits](int width, int64_t value) {
    for (int i = width - 1; i >= 0; --i) bits += ((static_cast<uint64_t>(value) >> i) & 1u) != 0 ? '1' : '0';
  };
  const auto coordinate = [](double m) { return static_cast<int64_t>(std::llround(m * 10000.0)); };
  put(12, number);
  put(12, station);
  put(6, 0);  // ITRF realisation year
  put(4, 0b1000);  // GPS only, a physical station
  put(38, coordinate(arp[0]));
  put(2, 0);  // single receiver oscillator, reserved
  put(38, coordinate(arp[1]));
  put(2, 0);  // quarter cycle indicator
  put(38, coordinate(arp[2]));
  if (number == 1006) put(16, 15000);  // antenna height 1.5 m
  std::string payload;
  for (size_t at = 0; at < bits.size(); at += 8) payload += static_cast<char>(std::stoi(bits.substr(at, 8), nullptr, 2));
  std::string f = {'\xD3', '\x00', static_cast<char>(payload.size())};
  f += payload;
  const uint32_t crc = Crc24(f);
  for (int sh : {16, 8, 0}) f += static_cast<char>(crc >> sh);
  return f;
}

// The station's position comes from its last good station message, and only
// while its corrections are the ones taken.
TEST(BoardCorrections, StationMessageGivesTheStationsPosition) {
  const sim::Vec3 first = {-3869297.5138, 3436571.3345, 3717369.3757}, second = {4000000.0001, -12.5, -4999999.9999};
  uint16_t station = 0;
  sim::Vec3 position{};
  ASSERT_TRUE(sim::StationPosition(StationMessage(1005, 7, first), station, position));
  EXPECT_EQ(station, 7);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(position[i], first[i], 1e-6) << i;
  ASSERT_TRUE(sim::StationPosition(StationMessage(1006, 4095, second), station, position));
  EXPECT_EQ(station, 4095);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(position[i], second[i], 1e-6) << i;
  EXPECT_FALSE(sim::StationPosition(Rtcm3(1005, 7), station, position));  // too short for its fields
  EXPECT_FALSE(sim::StationPosition(Rtcm3(1004, 7), station, position));

  TempDeviceRoot root;
  const std::string run = root.Host("/run");
  std::filesystem::create_directories(run);
  sim::CorrectionFiles files;
  ASSERT_TRUE(files.Open(run));
  int64_t ms = 1000;
  CorrectionSorter sorter([](std::string_view) {}, [&](const CorrectionFrame& f) { files.Add(f, ms); });
  std::string corrupted = StationMessage(1005, 7, second);
  corrupted[8] = static_cast<char>(corrupted[8] ^ 4);
  sorter.Feed(StationMessage(1005, 7, first) + Rtcm3(1004, 7) + corrupted);
  sim::CorrectionStatus status = files.Status(1500);
  EXPECT_EQ(status.station, 7);
  ASSERT_TRUE(status.positionKnown);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(status.position[i], first[i], 1e-6) << i;
  // Corrections of another station: its position is not known.
  sorter.Feed(Rtcm3(1004, 8));
  EXPECT_FALSE(files.Status(1500).positionKnown);
  sorter.Feed(StationMessage(1006, 8, second));
  status = files.Status(1500);
  ASSERT_TRUE(status.positionKnown);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(status.position[i], second[i], 1e-6) << i;
  // Nothing once the corrections are too old.
  EXPECT_FALSE(files.Status(62000).positionKnown);
  files.Close();
}

}  // namespace
