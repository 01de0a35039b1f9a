// The raw data outputs of tq5 with the board simulator's real-data
// scenario: RAW switches MPC and the navigation sentences on port A of a
// model-2 receiver, each epoch's MPC messages check and count down to 0,
// RWO shows the setting, a port at 1 s beside a 20 Hz board gets each second
// once, KLP brings the board's KELP PVT frames, a port whose RNX output
// starts gets the station frames first, and model 3 refuses RAW.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corrections/Msg4095Codec.h"
#include "corrections/Msg4095Record.h"
#include "tests/integration/Msg4095Capture.h"
#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"
#include "tests/support/Skip.h"

namespace {

using namespace harness;
using namespace tq5test;

// The count of messages to follow of each whole "$PQRVR,MPC," message, in
// order; each message's XOR and line end are checked.
std::vector<uint8_t> MpcCounts(const std::string& bytes) {
  std::vector<uint8_t> counts;
  for (size_t at = bytes.find("$PQRVR,MPC,"); at != std::string::npos && at + kMpcLength <= bytes.size();
       at = bytes.find("$PQRVR,MPC,", at + kMpcLength)) {
    const auto* m = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    uint8_t x = 0;
    for (size_t i = 11; i < 11 + 94; ++i) x ^= m[i];
    EXPECT_EQ(x, m[105]) << "message " << counts.size();
    EXPECT_EQ(m[106], '\r');
    EXPECT_EQ(m[107], '\n');
    counts.push_back(m[13]);
  }
  return counts;
}

class Tq5RawOutputTest : public Tq5BoardFixture {
 protected:
  void Start(int model) {
    SetModel(model);
    ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
    StartTq5();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), "$PQRVQ,RID"));
    WaitUntilPortAAnswers();
  }
  // The answer to a line, passing over the data still coming in.
  std::string AskFor(const std::string& line, const std::string& prefix) {
    EXPECT_TRUE(portA_.Channel().SendLine(line));
    const auto answer = portA_.Channel().WaitLine(prefix, Match::kPrefix);
    return answer.value_or("<no answer to " + line + ">");
  }
  // Sends a set command and reads until its answer comes ("$PQRVR,ACK*32" or
  // "$PQRVR,NAK*3F"; "" after the time-out). Every byte read meanwhile, the
  // answer among them, is appended to `kept`: the data that an earlier
  // command switched on may come before the answer and must not be lost.
  std::string Set(const std::string& line, std::string& kept) {
    EXPECT_TRUE(portA_.Channel().SendLine(line));
    std::string answer;
    const auto answered = [&answer](const std::string& all) {
      for (const char* a : {kAck.data(), kNak}) {
        if (all.find(a) != std::string::npos) answer = a;
      }
      return !answer.empty();
    };
    for (const auto& chunk : portA_.Channel().ReadTimedUntil(answered)) kept += chunk.bytes;
    return answer;
  }
  // Waits until the board's log holds a line (the next configuration run sent it).
  [[nodiscard]] bool BoardGot(const std::string& line) {
    return WaitForFileLine(BoardLogPath(root_.Path()), line, Match::kExact, Millis{60000});
  }
  // The same, reading port A all the while: its bytes are appended to `kept`.
  bool BoardGotReading(const std::string& line, std::string& kept) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!WaitForFileLine(BoardLogPath(root_.Path()), line, Match::kExact, Millis{0})) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      kept += portA_.Channel().ReadBytesFor(Millis{100});
    }
    return true;
  }
  static constexpr const char* kNak = "$PQRVR,NAK*3F";
};

TEST_F(Tq5RawOutputTest, MpcEpochsOnPortAOfAModelTwo) {
  Start(2);
  if (HasFatalFailure()) return;
  ASSERT_EQ(AskFor("$PQRVS,RAW,MPC,A,ON,1", "$PQRVR,"), "$PQRVR,ACK*32");
  EXPECT_EQ(AskFor("$PQRVQ,RWO,A", "$PQRVR,RWO"),
            "$PQRVR,RWO,A,6,001.00,11,MPC,1.00,B,DPC,0.00,B,PBN,0.00,B,SNV,0.00,B,SNG,0.00,B,SNW,0.00,B,SAL,0.00,B,"
            "SAG,0.00,B,SAW,0.00,B,ION,0.00,B,SBD,0.00,B*75");
  ASSERT_TRUE(BoardGot("$PQRVS,RAW,MPC,A,ON,1.0")) << ReadFileText(BoardLogPath(root_.Path()));

  const std::string bytes = portA_.Channel().ReadBytesFor(Millis{8000});
  std::vector<std::vector<uint8_t>> epochs(1);
  const std::vector<uint8_t> following = MpcCounts(bytes);
  const size_t messages = following.size();
  for (uint8_t count : following) {
    epochs.back().push_back(count);
    if (count == 0) epochs.emplace_back();
  }
  epochs.pop_back();  // the epoch under way when the reading stopped
  ASSERT_GE(epochs.size(), 3u) << messages << " MPC messages in " << bytes.size() << " bytes";
  for (size_t e = 1; e < epochs.size(); ++e) {  // the first may have begun before the reading
    const std::vector<uint8_t>& counts = epochs[e];
    for (size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(counts[i], counts.size() - 1 - i) << "epoch " << e;
  }
}

// The epochs of whole "$PQRVR,MPC," messages in order, each the time tags of
// its GPS and SBAS messages (bytes 11 and 12: seconds of week modulo 1800 s
// in 50 ms units; a GLONASS satellite's, 65 to 96 in byte 14, are on its
// own time line), an epoch ending with the message that has none to
// follow; the first epoch (it may have begun before the reading) and the
// last (it may not have ended) are left out.
std::vector<std::vector<uint32_t>> MpcEpochTags(const std::string& bytes) {
  std::vector<std::vector<uint32_t>> epochs(1);
  for (size_t at = bytes.find("$PQRVR,MPC,"); at != std::string::npos && at + kMpcLength <= bytes.size();
       at = bytes.find("$PQRVR,MPC,", at + kMpcLength)) {
    const auto* m = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    if (m[14] < 65) epochs.back().push_back(uint32_t{m[11]} << 8 | m[12]);
    if (m[13] == 0) epochs.emplace_back();
  }
  epochs.pop_back();
  if (!epochs.empty()) epochs.erase(epochs.begin());
  return epochs;
}

// Beside port B's MPC at 0.05 s, which makes the board measure at 20 Hz,
// port A's MPC at 1 s gets one epoch a second: whole seconds, each second
// once, every message of an epoch with the epoch's tag.
TEST_F(Tq5RawOutputTest, BesideATwentyHertzBoardAOneSecondPortGetsEachSecondOnce) {
  PseudoTerminal portB;
  ASSERT_TRUE(portB.Create(root_ / "dev/COM5"));  // never read: it keeps what it can
  Start(2);
  if (HasFatalFailure()) return;
  ASSERT_EQ(AskFor("$PQRVS,RAW,MPC,B,ON,0.05", "$PQRVR,"), "$PQRVR,ACK*32");
  ASSERT_EQ(AskFor("$PQRVS,RAW,MPC,A,ON,1", "$PQRVR,"), "$PQRVR,ACK*32");
  ASSERT_TRUE(BoardGot("$PQRVS,RAW,MPC,A,ON,0.05")) << ReadFileText(BoardLogPath(root_.Path()));
  // The reading starts after the board's switch to 20 Hz; seven whole epochs.
  portA_.Channel().ReadBytesFor(Millis{0});
  std::string bytes;
  for (const auto& chunk : portA_.Channel().ReadTimedUntil(
           [](const std::string& all) { return MpcEpochTags(all).size() >= 7; }, Millis{60000})) {
    bytes += chunk.bytes;
  }
  const std::vector<std::vector<uint32_t>> epochs = MpcEpochTags(bytes);
  ASSERT_GE(epochs.size(), 7u);
  std::vector<uint32_t> tags;
  for (const std::vector<uint32_t>& epoch : epochs) {
    ASSERT_FALSE(epoch.empty());
    for (uint32_t tag : epoch) EXPECT_EQ(tag, epoch.front()) << "an epoch of two times";
    EXPECT_EQ(epoch.front() % 20, 0u) << "not a whole second: " << epoch.front() * 0.05;
    tags.push_back(epoch.front());
  }
  for (size_t i = 1; i < tags.size(); ++i) {
    EXPECT_EQ((tags[i] + 36000 - tags[i - 1]) % 36000, 20u) << "epoch " << i << ": " << tags[i - 1] * 0.05 << " s, then "
                                                            << tags[i] * 0.05 << " s";
  }
}

TEST_F(Tq5RawOutputTest, NavigationSentencesAndKelpPvt) {
  Start(2);
  if (HasFatalFailure()) return;
  std::string bytes;
  ASSERT_EQ(Set("$PQRVS,RAW,SNV,A,ON", bytes), kAck);
  ASSERT_EQ(Set("$PQRVS,KLP,PVT,A,ON,1", bytes), kAck);
  ASSERT_TRUE(BoardGotReading("$PQRVS,RAW,SNV,A,ON", bytes));
  bytes += portA_.Channel().ReadBytesFor(Millis{8000});
  // SNV: "$PQRVR,SNV," + 130-byte body + the 16-bit sum of its big-endian words + CR LF.
  size_t snv = 0;
  for (size_t at = bytes.find("$PQRVR,SNV,"); at != std::string::npos && at + 145 <= bytes.size();
       at = bytes.find("$PQRVR,SNV,", at + 145)) {
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data() + at + 11);
    uint32_t sum = 0;
    for (size_t i = 0; i < 130; i += 2) sum += static_cast<uint32_t>(b[i]) << 8 | b[i + 1];
    EXPECT_EQ(sum & 0xFFFF, static_cast<uint32_t>(b[130]) << 8 | b[131]) << "SNV " << snv;
    EXPECT_EQ(b[132], '\r');
    EXPECT_EQ(b[133], '\n');
    ++snv;
  }
  EXPECT_GE(snv, 1u);
  // KELP PVT: bare message 4095 frames, D3 then a 10-bit length.
  EXPECT_GE(Msg4095Frames(bytes).size(), 3u);
}

// The time tag of each closing MPC message (its epoch's last) of a byte
// stream, in the wire's units of 50 ms, in order.
std::vector<int64_t> MpcEpochUnits(const std::string& bytes) {
  std::vector<int64_t> units;
  for (const std::string& message : MpcMessages(bytes)) {
    const size_t tag = std::string_view("$PQRVR,MPC,").size();
    if (message[tag + 2] != 0) continue;
    units.push_back((int64_t{static_cast<uint8_t>(message[tag])} << 8) | static_cast<uint8_t>(message[tag + 1]));
  }
  return units;
}

// The times of a stream's epochs from the first that follows its
// predecessor by `step` on: what came before may still be of the period
// in force before the change.
std::vector<int64_t> FromFirstStep(const std::vector<int64_t>& times, int64_t step, int64_t wrap) {
  for (size_t i = 1; i < times.size(); ++i) {
    if (((times[i] - times[i - 1]) % wrap + wrap) % wrap == step) {
      return std::vector<int64_t>(times.begin() + static_cast<std::ptrdiff_t>(i - 1), times.end());
    }
  }
  return {};
}

// MPC and KELP PVT at 0.2 s: the board plays sub-second epochs at the period
// the configuration asks of it, and Gnssout sends every fifth of a second:
// every MPC epoch 0.2 s after the one before, each message's XOR right, and
// PVT frames 0.2 s apart, none lost. The epochs are told by their own time
// tags, not by the time the test took to read them.
TEST_F(Tq5RawOutputTest, MpcAndKelpPvtAtAFifthOfASecond) {
  Start(2);
  if (HasFatalFailure()) return;
  std::string before;
  ASSERT_EQ(Set("$PQRVS,RAW,MPC,A,ON,0.2", before), kAck);
  ASSERT_EQ(Set("$PQRVS,KLP,PVT,A,ON,0.2", before), kAck);
  ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), "$PQRVS,RAW,MPC,A,ON,0.", Match::kPrefix, Millis{60000}))
      << ReadFileText(BoardLogPath(root_.Path()));

  // Read until both outputs have run 25 epochs (5 s of GNSS time) at the
  // new period; only a port that stops or never changes misses the bound.
  constexpr size_t kEpochs = 25;
  constexpr int64_t kUnitsStep = 4;     // 0.2 s in 50 ms units
  constexpr int64_t kUnitsWrap = 36000; // the MPC tag runs over half an hour
  std::string bytes;
  std::vector<int64_t> epochs;
  std::vector<int64_t> times;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (epochs.size() < kEpochs + 1 || times.size() < kEpochs + 1) {
    ASSERT_LT(std::chrono::steady_clock::now(), end)
        << "after 60 s: " << epochs.size() << " MPC epochs and " << times.size() << " PVT frames at 0.2 s";
    bytes += portA_.Channel().ReadBytesFor(Millis{500});
    times.clear();
    for (const Msg4095Frame& f : Msg4095Frames(bytes)) {
      if (f.subType != 3 || f.frame.size() < 16) continue;
      const std::vector<uint8_t>& b = f.frame;
      double t = (b[10] & 31) * 128 + ((b[11] >> 1) & 127);
      if ((b[11] & 1) != 0) t += b[12] * 0.005;
      times.push_back(std::llround(t * 1000.0));  // whole milliseconds of the hour
    }
    times = FromFirstStep(times, 200, 3600000);
    epochs = FromFirstStep(MpcEpochUnits(bytes), kUnitsStep, kUnitsWrap);
  }
  std::cout << "0.2 s outputs: " << epochs.size() << " MPC epochs and " << times.size() << " PVT frames\n";
  MpcCounts(bytes);  // each message's XOR and line end
  for (size_t i = 1; i < epochs.size(); ++i) {
    const int64_t step = ((epochs[i] - epochs[i - 1]) % kUnitsWrap + kUnitsWrap) % kUnitsWrap;
    EXPECT_EQ(step, kUnitsStep) << "MPC epoch " << i << " comes " << step * 50 << " ms after the one before";
  }
  for (size_t i = 1; i < times.size(); ++i) {
    const int64_t step = (times[i] - times[i - 1] + 3600000) % 3600000;
    EXPECT_EQ(step, 200) << "PVT frame " << i << " comes " << step << " ms after the one before";
  }
}

// The 16-bit sum of big-endian words, an odd last byte as a high byte.
uint32_t WordSum(const uint8_t* b, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; i += 2) sum += static_cast<uint32_t>(b[i]) << 8 | (i + 1 < n ? b[i + 1] : 0);
  return sum & 0xFFFF;
}

// DPC and PBN reach port A whole: the simulator's messages as it wrote them.
TEST_F(Tq5RawOutputTest, DpcAndPbnOnPortA) {
  Start(2);
  if (HasFatalFailure()) return;
  std::string before;
  ASSERT_EQ(Set("$PQRVS,RAW,DPC,A,ON,1", before), kAck);
  ASSERT_EQ(Set("$PQRVS,RAW,PBN,A,ON,2", before), kAck);
  ASSERT_TRUE(WaitForFileLine(BoardLogPath(root_.Path()), "$PQRVS,RAW,PBN,A,ON", Match::kPrefix, Millis{60000}));
  const std::string bytes = portA_.Channel().ReadBytesFor(Millis{8000});
  std::vector<uint32_t> dpcTimes, pbnTimes;
  for (size_t at = bytes.find("$PQRVR,DPC,"); at != std::string::npos; at = bytes.find("$PQRVR,DPC,", at + 1)) {
    const auto* m = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    ASSERT_LE(at + 13, bytes.size());
    const size_t length = static_cast<size_t>(m[11]) << 8 | m[12];
    if (at + length + 17 > bytes.size()) break;  // cut by the end of the reading
    EXPECT_EQ(WordSum(m + 13, length), static_cast<uint32_t>(m[13 + length]) << 8 | m[14 + length]);
    EXPECT_EQ(std::string(bytes, at + 15 + length, 2), "\r\n");
    dpcTimes.push_back(static_cast<uint32_t>(m[13]) << 24 | m[14] << 16 | m[15] << 8 | m[16]);
  }
  for (size_t at = bytes.find("$PQRVR,PBN,"); at != std::string::npos && at + 69 <= bytes.size();
       at = bytes.find("$PQRVR,PBN,", at + 1)) {
    const auto* m = reinterpret_cast<const uint8_t*>(bytes.data() + at + 11);
    EXPECT_EQ(WordSum(m, 54), static_cast<uint32_t>(m[54]) << 8 | m[55]);
    EXPECT_EQ(std::string(bytes, at + 67, 2), "\r\n");
    pbnTimes.push_back(static_cast<uint32_t>(m[0]) << 24 | m[1] << 16 | m[2] << 8 | m[3]);
  }
  ASSERT_GE(dpcTimes.size(), 4u);
  ASSERT_GE(pbnTimes.size(), 2u);
  for (size_t i = 1; i < dpcTimes.size(); ++i) EXPECT_EQ(dpcTimes[i] - dpcTimes[i - 1], 1000u);
  for (uint32_t t : pbnTimes) EXPECT_EQ(t % 2000, 0u) << t;  // due at every 2 s only
}

// Every navigation sentence switched on: the board's burst of records and
// the epochs pass mailbox 13 without filling it (no alarm).
TEST_F(Tq5RawOutputTest, NavigationBurstFitsTheMailbox) {
  Start(2);
  if (HasFatalFailure()) return;
  EXPECT_EQ(AskFor("$PQRVQ,WARN", "$PQRVR,WARN"), "$PQRVR,WARN,NONE*57");
  // Each row's burst comes once, at the next epoch after the board got the
  // row: every byte is kept from the first command on.
  std::string bytes;
  ASSERT_EQ(Set("$PQRVS,RAW,MPC,A,ON,1", bytes), kAck);
  for (const char* row : {"SNV", "SNG", "SNW", "SAL", "SAG", "SAW", "ION"}) {
    ASSERT_EQ(Set(std::string("$PQRVS,RAW,") + row + ",A,ON", bytes), kAck) << row;
  }
  ASSERT_TRUE(BoardGotReading("$PQRVS,RAW,ION,A,ON", bytes));
  // The recording tracks more than ten GPS satellites: every one of them
  // has its ephemeris and almanac sent once. A burst that lost sentences
  // never reaches the counts; one that keeps them all reaches them however
  // slowly a loaded machine lets port A drain.
  const struct {
    const char* head;
    size_t least;
  } kinds[] = {{"$PQRVR,SNV,", 10}, {"$PQRVR,SAL,", 10}, {"$PQRVR,ION,", 1}};
  const auto count = [](const std::string& text, const char* head) {
    size_t n = 0;
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) ++n;
    return n;
  };
  const auto whole = [&](const std::string& more) {
    const std::string all = bytes + more;
    for (const auto& kind : kinds) {
      if (count(all, kind.head) < kind.least) return false;
    }
    return true;
  };
  for (auto& piece : portA_.Channel().ReadTimedUntil(whole, Millis{60000})) bytes += piece.bytes;
  size_t sentences = 0;
  for (const auto& kind : kinds) {
    const size_t n = count(bytes, kind.head);
    EXPECT_GE(n, kind.least) << kind.head;
    sentences += n;
  }
  std::cout << "navigation burst: " << sentences << " SNV, SAL and ION sentences in " << bytes.size() << " bytes\n";
  EXPECT_EQ(AskFor("$PQRVQ,WARN", "$PQRVR,WARN"), "$PQRVR,WARN,NONE*57");
}

// With every KELP output off, RNX switched on for port A sends the station
// frames at once (kinds 1, 2 and 21: the default antenna has no reduction
// name), then the board's RNX and PVT frames follow; gpsd reads every frame
// of the capture as message 4095.
TEST_F(Tq5RawOutputTest, RnxSwitchedOnSendsTheStationFramesFirst) {
  Start(2);
  if (HasFatalFailure()) return;
  ASSERT_EQ(AskFor("$PQRVS,RAW,ALL,A,OFF", "$PQRVR,"), "$PQRVR,ACK*32");
  for (const char* port : {"M", "U", "R"}) {
    ASSERT_EQ(AskFor(std::string("$PQRVS,KLP,ALL,") + port + ",OFF", "$PQRVR,"), "$PQRVR,ACK*32") << port;
  }
  // Gnssout takes a change at its next mail. With every KELP output off the
  // board may send nothing at all, so port B's MPC keeps its blocks coming:
  // Gnssout sees the outputs off before RNX goes on, which is the rise.
  ASSERT_EQ(AskFor("$PQRVS,RAW,MPC,B,ON,1", "$PQRVR,"), "$PQRVR,ACK*32");
  portA_.Channel().ReadBytesFor(Millis{3500});
  ASSERT_EQ(AskFor("$PQRVS,KLP,RNX,A,ON,1", "$PQRVR,"), "$PQRVR,ACK*32");
  std::string bytes = portA_.Channel().ReadBytesFor(Millis{1000});
  EXPECT_TRUE(portA_.Channel().SendLine("$PQRVS,KLP,PVT,A,ON,1"));
  ASSERT_TRUE(BoardGot("$PQRVS,KLP,RNX,A,ON,1.0,&SCN,0")) << ReadFileText(BoardLogPath(root_.Path()));
  bytes += portA_.Channel().ReadBytesFor(Millis{8000});

  const std::vector<Msg4095Frame> frames = Msg4095Frames(bytes);
  ASSERT_GE(frames.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(frames[i].subType, 4u) << i;
  EXPECT_EQ(frames[0].kind, 1u);
  EXPECT_EQ(frames[1].kind, 2u);
  EXPECT_EQ(frames[2].kind, 21u);
  size_t rnx = 0, pvt = 0;
  for (size_t i = 3; i < frames.size(); ++i) {
    EXPECT_NE(frames[i].subType, 4u) << "station frame " << i << " after the first three";
    rnx += frames[i].subType == 7;
    pvt += frames[i].subType == 3;
  }
  EXPECT_GE(rnx, 4u);
  EXPECT_GE(pvt, 4u);
  // The RNX frames carry the board's observations: the receiver's own
  // sub-type 7 reader finds GPS and GLONASS satellites with their signals.
  size_t observed = 0;
  for (const Msg4095Frame& f : frames) {
    if (f.subType != 7) continue;
    CGNSSBitStream stream;
    CGNSSMsg4095Codec codec;
    codec.Connect(&stream);
    auto record = std::make_unique<CGNSSMsg4095Record>();
    ASSERT_NE(codec.Decode(*record, f.frame.data(), static_cast<uint32_t>(f.frame.size())), 0u);
    const CGNSSMsg4095Epoch& epoch = record->body.epoch;
    EXPECT_EQ(epoch.systemMask & 0x05u, 0x05u);
    EXPECT_GT(epoch.satCount[0], 4u);
    EXPECT_GT(epoch.cellCount[0], epoch.satCount[0]);
    ++observed;
  }
  EXPECT_EQ(observed, rnx);

  if (std::system("command -v gpsdecode >/dev/null 2>&1") != 0) {
    OSTREL_SKIP_UNLESS_CI() << "gpsdecode (gpsd-clients) is not installed: the capture is not read back";
  }
  const std::string capture = (root_.Path() / "cap.rtcm3").string();
  {
    std::ofstream out(capture, std::ios::binary);
    out << bytes;
  }
  const std::string json = (root_.Path() / "cap.json").string();
  ASSERT_EQ(std::system(("gpsdecode < '" + capture + "' > '" + json + "' 2>/dev/null").c_str()), 0);
  std::ifstream in(json);
  size_t lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    EXPECT_NE(line.find("\"type\":4095"), std::string::npos) << line.substr(0, 100);
  }
  EXPECT_EQ(lines, frames.size());
}

// The message 4095 output of the recording ports (M, U and R) is on from
// the start; RNX switched on later for port F sends port F the station
// frames of its own start (kinds 1, 2 and 21) before any of the board's
// RNX frames, and none after them. Read with the test's own frame reader,
// each frame's CRC-24Q checked bit by bit.
TEST_F(Tq5RawOutputTest, RnxSwitchedOnLaterForAPortSendsItTheStationFramesFirst) {
  PseudoTerminal portF;
  ASSERT_TRUE(portF.Create(root_ / "dev/GPS4"));
  Start(2);
  if (HasFatalFailure()) return;
  for (const char* port : {"M", "U", "R"}) {
    const std::string ato = AskFor(std::string("$PQRVQ,ATO,") + port, "$PQRVR,ATO");
    EXPECT_NE(ato.find(",RNX,"), std::string::npos) << ato;
    EXPECT_EQ(ato.find(",RNX,0.00*"), std::string::npos) << ato;
  }
  ASSERT_EQ(AskFor("$PQRVS,KLP,RNX,F,OFF", "$PQRVR,"), "$PQRVR,ACK*32");
  ASSERT_EQ(AskFor("$PQRVS,KLP,RNX,F,ON,1", "$PQRVR,"), "$PQRVR,ACK*32");
  // Until four of the board's RNX frames (sub-type 7) have come.
  const auto rnxFrames = [](const std::string& bytes) {
    const std::vector<Msg4095Frame> frames = Msg4095Frames(bytes);
    return std::count_if(frames.begin(), frames.end(), [](const Msg4095Frame& f) { return f.subType == 7; });
  };
  std::string bytes;
  for (const auto& chunk : portF.Channel().ReadTimedUntil([&](const std::string& all) { return rnxFrames(all) >= 4; },
                                                         Millis{60000})) {
    bytes += chunk.bytes;
  }
  const std::vector<Msg4095Frame> frames = Msg4095Frames(bytes);
  ASSERT_GE(rnxFrames(bytes), 4) << frames.size() << " frames in " << bytes.size() << " bytes";
  for (const Msg4095Frame& f : frames) EXPECT_TRUE(f.crcGood) << Describe(frames);
  ASSERT_GE(frames.size(), 3u);
  std::vector<uint32_t> first;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i].subType, 4u) << i;
    first.push_back(frames[i].kind);
  }
  EXPECT_EQ(first, (std::vector<uint32_t>{1, 2, 21}));
  for (size_t i = 3; i < frames.size(); ++i) {
    EXPECT_NE(frames[i].subType, 4u) << "station frame " << i << " after the first three";
  }
}

TEST_F(Tq5RawOutputTest, ModelThreeRefusesRaw) {
  Start(3);
  if (HasFatalFailure()) return;
  EXPECT_EQ(AskFor("$PQRVS,RAW,MPC,A,ON", "$PQRVR,"), "$PQRVR,NAK*3F");
  EXPECT_EQ(AskFor("$PQRVQ,KLP", "PER:"), "PER:001.00  ELM:5");
}

}  // namespace
