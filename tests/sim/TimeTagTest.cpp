// The simulated board's time tag: one sentence for "$PQRVQ,PTT", one a second
// while "$PQRVS,NME,PTT,A,ON" is in force, kept over a power cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "sim/board/BoardDataOutput.h"
#include "sim/board/BoardResponder.h"
#include "sim/board/BoardScript.h"
#include "sim/replay/BoardReplay.h"
#include "sim/scenario/Gnss.h"
#include "tests/sim/BoardOutputFixture.h"
#include "tests/sim/SimTestData.h"

namespace sim {
namespace {

using test::kAck;
using test::kNak;

// The "$PQRVR,PTT," sentences of the bytes, each checked by its own XOR.
std::vector<std::string> TimeTags(const std::string& bytes) {
  std::vector<std::string> tags;
  for (std::size_t at = bytes.find("$PQRVR,PTT,"); at != std::string::npos; at = bytes.find("$PQRVR,PTT,", at + 1)) {
    const std::size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "no CR LF after " << bytes.substr(at);
      break;
    }
    const std::string line = bytes.substr(at, end - at);
    const std::size_t star = line.find('*');
    EXPECT_EQ(star + 3, line.size()) << line;
    unsigned sum = 0;
    for (std::size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(line[i]);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", sum);
    EXPECT_EQ(line.substr(star + 1), hex) << line;
    tags.push_back(line.substr(0, star));
  }
  return tags;
}

TEST(TimeTag, SentenceCarriesWeekAndTimeOfWeek) {
  // Checksum of "PQRVR,PTT,2400,304496.000000" worked out apart: 0F.
  EXPECT_EQ(TimeTagSentence(CGNSSTime(2400, 304496.0)), "$PQRVR,PTT,2400,304496.000000*0F\r\n");
}

using TimeTagBoardTest = test::BoardOutputTest;

TEST_F(TimeTagBoardTest, QueryAnswersOneTagOfNow) {
  // 2026-01-07 12:34:38 UTC is week 2400, 304496 s of GPS time.
  platform::SetUtcNowMs(1767789278000);
  const std::vector<std::string> tags = TimeTags(Say("$PQRVQ,PTT"));
  ASSERT_EQ(tags.size(), 1u);
  ASSERT_EQ(tags[0].substr(0, 16), "$PQRVR,PTT,2400,") << tags[0];
  EXPECT_NEAR(std::strtod(tags[0].c_str() + 16, nullptr), 304496.0, 2.0) << tags[0];

  BoardResponder bare;  // a board without data outputs knows no time
  std::string out;
  bare.PowerOn(out);
  out.clear();
  bare.OnLine("$PQRVQ,PTT", out);
  EXPECT_EQ(out, kNak);
}

TEST_F(TimeTagBoardTest, OneTagASecondWhileSwitchedOn) {
  EXPECT_EQ(TimeTags(Play(0, 3)).size(), 0u);
  const struct {
    const char* command;
    const char* answer;
  } commands[] = {
      {"$PQRVS,NME,PTT,B,ON", kBoardNak.data()},
      {"$PQRVS,NME,PTT,A", kBoardNak.data()},
      {"$PQRVS,NME,PTT,A,ON", kBoardAck.data()},
      {"$PQRVS,NME,TTT,A,ON", kBoardAck.data()},  // taken, not sent
  };
  for (const auto& c : commands) EXPECT_EQ(Say(c.command), c.answer) << c.command;

  const double first = scenario.FileEpoch(0).fileTime.m_seconds;
  const std::vector<std::string> tags = TimeTags(Play(3, 4));
  ASSERT_EQ(tags.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "$PQRVR,PTT,%d,%.6f", test::kBoardWeek, first + 3 + i);
    EXPECT_EQ(tags[static_cast<std::size_t>(i)], expected);
  }

  // Kept over a power cycle; off stops it.
  responder.PowerOff();
  std::string start;
  responder.PowerOn(start);
  EXPECT_EQ(TimeTags(Play(7, 2)).size(), 2u);
  EXPECT_EQ(Say("$PQRVS,NME,PTT,A,OFF"), kAck);
  EXPECT_EQ(TimeTags(Play(9, 2)).size(), 0u);
}

// The KELP frames of the outputs a command switches on, by name, each with
// its wrapping checked (length, 16-bit word sum, CR LF).
std::vector<std::pair<std::string, std::string>> KelpFrames(const std::string& bytes) {
  std::vector<std::pair<std::string, std::string>> frames;
  for (std::size_t at = bytes.find("$PQRVR,"); at != std::string::npos; at = bytes.find("$PQRVR,", at + 1)) {
    const std::string name = bytes.substr(at + 7, 3);
    static constexpr std::string_view kKelp[] = {"PVT", "STA", "MES", "RNX", "DAT", "NAV", "EVT"};
    if (std::find(std::begin(kKelp), std::end(kKelp), name) == std::end(kKelp) || at + 13 > bytes.size()) continue;
    const std::size_t length = static_cast<std::size_t>(static_cast<uint8_t>(bytes[at + 11])) << 8 |
                               static_cast<uint8_t>(bytes[at + 12]);
    if (at + 17 + length > bytes.size()) {
      ADD_FAILURE() << name << " frame cut short";
      break;
    }
    const std::string body = bytes.substr(at + 13, length);
    uint32_t sum = 0;
    for (std::size_t i = 0; i < length; i += 2) {
      sum += static_cast<uint32_t>(static_cast<uint8_t>(body[i])) << 8 |
             (i + 1 < length ? static_cast<uint8_t>(body[i + 1]) : 0u);
    }
    EXPECT_EQ(static_cast<uint8_t>(bytes[at + 13 + length]), (sum >> 8) & 0xFF) << name;
    EXPECT_EQ(static_cast<uint8_t>(bytes[at + 14 + length]), sum & 0xFF) << name;
    EXPECT_EQ(bytes.substr(at + 15 + length, 2), "\r\n") << name;
    frames.emplace_back(name, body);
    at += 16 + length;
  }
  return frames;
}

TEST_F(TimeTagBoardTest, KelpMesRnxDatAndEvtFrames) {
  const struct {
    const char* command;
    const char* answer;
  } commands[] = {
      {"$PQRVS,KLP,PVT,A,OFF", kBoardAck.data()},
      {"$PQRVS,KLP,MES,A,ON,1.0", kBoardAck.data()},
      {"$PQRVS,KLP,RNX,A,ON,2.0,&SCN,0", kBoardAck.data()},
      {"$PQRVS,KLP,DAT,A,ON,1.000,&GPS,GLO,SBA", kBoardAck.data()},
      {"$PQRVS,KLP,EVT,A,ON,&PTT,TTT", kBoardAck.data()},
      {"$PQRVS,KLP,EVT,A,ON,1.0", kBoardNak.data()},  // no period
      {"$PQRVS,KLP,MES,A,ON", kBoardNak.data()},
      {"$PQRVS,KLP,RNX,Z,ON,1.0,&SCN,3", kBoardAck.data()},  // kept, nothing sent
      {"$PQRVS,KLP,ATR,Z,OFF", kBoardAck.data()},
  };
  for (const auto& c : commands) EXPECT_EQ(Say(c.command), c.answer) << c.command;

  const std::string bytes = Play(0, 4);
  std::vector<std::string> names;
  for (const auto& [name, body] : KelpFrames(bytes)) {
    names.push_back(name);
    // Each body is one whole RTCM 3 frame of message 4095.
    ASSERT_GE(body.size(), 6u) << name;
    EXPECT_EQ(static_cast<uint8_t>(body[0]), 0xD3) << name;
    const std::size_t length = static_cast<std::size_t>(static_cast<uint8_t>(body[1]) & 3) << 8 |
                               static_cast<uint8_t>(body[2]);
    EXPECT_EQ(length + 6, body.size()) << name;
    EXPECT_EQ(static_cast<uint8_t>(body[3]), 0xFF) << name;
  }
  // Per epoch: MES, RNX (every 2 s), DAT, EVT.
  const std::vector<std::string> expected = {"MES", "RNX", "DAT", "EVT", "MES", "DAT", "EVT",
                                             "MES", "RNX", "DAT", "EVT", "MES", "DAT", "EVT"};
  EXPECT_EQ(names, expected);

  // NAV: each GPS ephemeris in use once, not again at the next epochs.
  EXPECT_EQ(Say("$PQRVS,KLP,NAV,A,ON,&EPH,ALM,GIT,GFT"), kAck);
  size_t nav = 0;
  for (const auto& frame : KelpFrames(Play(4, 1))) nav += frame.first == "NAV";
  EXPECT_GE(nav, 4u);
  size_t again = 0;
  for (const auto& frame : KelpFrames(Play(5, 2))) again += frame.first == "NAV";
  EXPECT_EQ(again, 0u);
  EXPECT_EQ(Say("$PQRVS,KLP,NAV,A,OFF"), kAck);
  EXPECT_EQ(TimeTags(bytes).size(), 4u);  // one with each event

  for (const char* off : {"$PQRVS,KLP,MES,A,OFF", "$PQRVS,KLP,RNX,A,OFF", "$PQRVS,KLP,DAT,A,OFF",
                          "$PQRVS,KLP,EVT,A,OFF"}) {
    EXPECT_EQ(Say(off), kAck) << off;
  }
  EXPECT_TRUE(KelpFrames(Play(7, 2)).empty());
}

// A base's formats through the board's command handling: each taken, the
// blocks in their order after the epoch's other outputs; the KELP pair of
// port Z gives QBN blocks and still no RNX frame.
TEST_F(TimeTagBoardTest, BaseFormatsFollowTheEpochsOutputs) {
  // A base output alone keeps the board's epochs running.
  EXPECT_EQ(Say("$PQRVS,KLP,PVT,A,OFF"), kBoardAck);
  EXPECT_FALSE(output.AnyOutputOn());
  EXPECT_EQ(Say("$PQRVS,CMR,1,A,ON,1"), kBoardAck);
  EXPECT_TRUE(output.AnyOutputOn());
  for (const char* command : {"$PQRVS,KLP,PVT,A,OFF", "$PQRVS,SIT,0012", "$PQRVS,RT3,1019,A,ON,1",
                              "$PQRVS,CMR,1,A,ON,1", "$PQRVS,CMP,0,A,ON,1", "$PQRVS,KLP,RNX,Z,ON,1.0,&SCN,3",
                              "$PQRVS,VIP,Z,A", "$PQRVS,RAW,RPC,A,ON,1", "$PQRVS,NME,BPS,A,ON,1",
                              "$PQRVS,NME,PTT,A,ON", "$PQRVS,KLP,ATR,A,ON,1,&ANM,RNM"}) {
    EXPECT_EQ(Say(command), kBoardAck) << command;
  }
  EXPECT_EQ(Say("$PQRVS,CMR,9,A,ON,1"), kBoardNak);
  const std::string bytes = Play(0, 1);
  std::vector<std::size_t> at;
  for (const char* code : {"$PQRVR,PTT,", "$PQRVR,RT3,", "$PQRVR,CMR,", "$PQRVR,CMP,", "$PQRVR,QBN,", "$PQRVR,RPC,",
                           "$PQRVR,BPS,"}) {
    at.push_back(bytes.find(code));
    EXPECT_NE(at.back(), std::string::npos) << code;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
  EXPECT_EQ(bytes.find("$PQRVR,RNX,"), std::string::npos);
  EXPECT_EQ(bytes.find("$PQRVR,ATR,"), std::string::npos);  // no second antenna: attitude taken, never sent
  EXPECT_EQ(Say("$PQRVS,VIP,Z,OFF"), kBoardAck);
  EXPECT_EQ(Play(1, 1).find("$PQRVR,QBN,"), std::string::npos);
}

// The script's output faults: a wrong CRC-24Q inside a whole KELP frame, and
// a frame cut short whose RTCM 3 length field no longer fits it.
TEST_F(TimeTagBoardTest, OutputFaultSwitches) {
  std::vector<ScriptRule> rules;
  std::vector<OutputFault> faults;
  std::string error;
  EXPECT_FALSE(ParseBoardScript("output MPC cut\n", rules, error, nullptr, &faults));
  EXPECT_FALSE(ParseBoardScript("output PVT crc\n", rules, error));
  ASSERT_TRUE(ParseBoardScript("output PVT crc\noutput RNX cut\n", rules, error, nullptr, &faults)) << error;
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(Say("$PQRVS,KLP,RNX,A,ON,1.0"), kAck);
  const std::string whole = Play(0, 1);
  output.SetFaults(faults);
  const std::string faulty = Play(1, 1);
  const auto good = KelpFrames(whole);
  const auto bad = KelpFrames(faulty);
  ASSERT_EQ(good.size(), 2u);
  ASSERT_EQ(bad.size(), 2u);
  // PVT: same length, the CRC's last byte differs.
  EXPECT_EQ(bad[0].first, "PVT");
  EXPECT_EQ(bad[0].second.size(), good[0].second.size());
  const std::string& pvt = bad[0].second;
  const std::size_t length = static_cast<std::size_t>(static_cast<uint8_t>(pvt[1]) & 3) << 8 |
                             static_cast<uint8_t>(pvt[2]);
  EXPECT_EQ(length + 6, pvt.size());
  // RNX: 4 bytes short of what its length field says.
  EXPECT_EQ(bad[1].first, "RNX");
  const std::string& rnx = bad[1].second;
  const std::size_t said = static_cast<std::size_t>(static_cast<uint8_t>(rnx[1]) & 3) << 8 |
                           static_cast<uint8_t>(rnx[2]);
  EXPECT_EQ(said + 6, rnx.size() + 4);
}

// A recorded epoch moved on: times, and ranges and phases by their Doppler,
// or without one (the recording has none) at their rate to the next
// recorded epoch; the position is held.
TEST(SubEpoch, MoveCarriesRangesAndPhasesOn) {
  const EpochRecord& recorded = test::RealScenario().FileEpoch(5);
  const EpochRecord& next = test::RealScenario().FileEpoch(6);
  auto moved = std::make_unique<EpochRecord>(recorded);
  MoveEpochRecord(*moved, 0.4, &next);
  EXPECT_DOUBLE_EQ(moved->time.m_seconds, recorded.time.m_seconds + 0.4);
  EXPECT_EQ(moved->pvt.position[0], recorded.pvt.position[0]);
  ASSERT_EQ(next.satellites[0].sat.number, recorded.satellites[0].sat.number);
  const auto& before = recorded.satellites[0].band[0];
  const auto& after = moved->satellites[0].band[0];
  EXPECT_NEAR(after.pseudorange, before.pseudorange + 0.4 * (next.satellites[0].band[0].pseudorange - before.pseudorange),
              1e-6);
  EXPECT_NEAR(after.phase, before.phase + 0.4 * (next.satellites[0].band[0].phase - before.phase), 1e-6);
  EXPECT_NE(after.pseudorange, before.pseudorange);

  auto doppler = std::make_unique<EpochRecord>(recorded);
  auto& signal = doppler->satellites[0].band[0];
  signal.flags |= SignalObservation::kHasDoppler;
  signal.doppler = 1000.0;
  const double range = signal.pseudorange, phase = signal.phase;
  MoveEpochRecord(*doppler, 0.5, &next);
  const double f = CarrierFrequency(doppler->satellites[0].sat.system, Band::L1, doppler->satellites[0].glonassChannel);
  EXPECT_NEAR(signal.phase - phase, -500.0, 1e-6);
  EXPECT_NEAR(signal.pseudorange - range, -500.0 * 299792458.0 / f, 1e-4);
}

// A period of 0.2 s plays five epochs a second: the KELP PVT frames carry
// the sub-second times, and MPC follows at its own 0.5 s.
TEST_F(TimeTagBoardTest, SubSecondPeriodsPlaySubEpochs) {
  EXPECT_EQ(Say("$PQRVS,KLP,PVT,A,ON,0.2"), kAck);
  EXPECT_EQ(Say("$PQRVS,RAW,MPC,A,ON,0.5"), kAck);
  const double first = scenario.FileEpoch(0).fileTime.m_seconds;
  std::string out;
  for (int i = 0; i < 40; ++i) {  // 2 s in 50-ms ticks
    output.Produce(ToServiceTime(GpsTime{test::kBoardWeek, first + 2.0}.Plus(i * 0.05 + 0.001)), out);
  }
  std::vector<double> times;
  for (const auto& [name, body] : KelpFrames(out)) {
    if (name != "PVT") continue;
    const auto* b = reinterpret_cast<const uint8_t*>(body.data());
    double t = (b[10] & 31) * 128 + ((b[11] >> 1) & 127);
    if ((b[11] & 1) != 0) t += b[12] * 0.005;
    times.push_back(t);
  }
  ASSERT_EQ(times.size(), 10u);
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 0.2, 1e-9) << i;
  std::size_t epochs = 0;
  for (std::size_t at = out.find("$PQRVR,MPC,"); at != std::string::npos; at = out.find("$PQRVR,MPC,", at + 1)) {
    epochs += out[at + 13] == 0;  // the last message of an epoch announces 0 to follow
  }
  EXPECT_EQ(epochs, 4u);
  // The wait to the next sub-epoch is below the step.
  EXPECT_LE(output.SecondsToNextEpoch(ToServiceTime(GpsTime{test::kBoardWeek, first + 5.01})), 0.2);
}

}  // namespace
}  // namespace sim