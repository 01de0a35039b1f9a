// Ring recording through tq5 and the board simulator (model 2, tq5's clock
// sped up): "$PQRVS,RFB,Y,1" and "$PQRVS,REC,Y" record into "GRing.current",
// which after a minute becomes "GRing.last" beside a new "GRing.current";
// each begins with the station frames; "$PQRVS,REC,S" turns the two into one
// raw-data file of whole messages that begins with the ".last" period.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/RecordedData.h"
#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace harness;
using namespace tq5test;

class Tq5RingTest : public Tq5BoardFixture {
 protected:
  fs::path RawFolder() const { return root_ / "Storage Disk/GNSS Raw Data"; }

  std::string AskFor(const std::string& line, const std::string& prefix) {
    EXPECT_TRUE(portA_.Channel().SendLine(line));
    return portA_.Channel().WaitLine(prefix, Match::kPrefix).value_or("<no answer to " + line + ">");
  }

  // The names in the raw-data folder that are raw-data files or ring files.
  std::vector<std::string> RecordedNames() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(RawFolder(), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (IsRawDataName(name) || name.find("Ring.") != std::string::npos) names.push_back(name);
    }
    return names;
  }
};

TEST_F(Tq5RingTest, AOneMinuteRingRotatesAndTheStopConvertsItIntoOneWholeFile) {
  SetModel(2);
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  StartTq5();
  WaitUntilPortAAnswers();
  ASSERT_EQ(AskFor("$PQRVS,RAW,MPC,M,ON,1", "$PQRVR,"), std::string(kAck));
  ASSERT_EQ(AskFor("$PQRVS,RFB,Y,1", "$PQRVR,"), std::string(kAck));
  // Refused while the ring is on.
  EXPECT_EQ(AskFor("$PQRVS,DRD,15", "$PQRVR,"), "$PQRVR,NAK*3F");
  ASSERT_EQ(AskFor("$PQRVS,REC,Y", "$PQRVR,"), std::string(kAck));

  // A service minute is six seconds here; the rotation comes with the data
  // after the epoch tick that finds the minute passed.
  ASSERT_TRUE(WaitForPath(RawFolder() / "GRing.current", Millis{30000}));
  ASSERT_TRUE(WaitForPath(RawFolder() / "GRing.last", Millis{30000})) << ::testing::PrintToString(RecordedNames());
  const std::string last = ReadFileText(RawFolder() / "GRing.last");
  // The period after the rotation holds an epoch before the stop, so that the
  // conversion has two periods to join.
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return !MpcMessages(ReadFileText(RawFolder() / "GRing.current")).empty(); },
      std::chrono::seconds(30), std::chrono::milliseconds(50)))
      << "no epoch after the rotation";
  // Each ring file begins with the station frames, the rotation's new file
  // too, though the epoch that found the rotation due was written before
  // their writer heard of it.
  const std::vector<int> stationKinds = {1, 2, 21};
  EXPECT_EQ(LeadingStationKinds(last), stationKinds) << "GRing.last";
  EXPECT_EQ(LeadingStationKinds(ReadFileText(RawFolder() / "GRing.current")), stationKinds) << "GRing.current";
  const std::string status = AskFor("$PQRVQ,RFB", "$PQRVR,RFB");
  ASSERT_EQ(AskFor("$PQRVS,REC,S", "$PQRVR,"), std::string(kAck));
  EXPECT_TRUE(status.starts_with("$PQRVR,RFB,Y,1,")) << status;
  const size_t lastMessages = MpcMessages(last).size();
  EXPECT_GT(lastMessages, 0u);

  // The stop converts the ring: one raw file, no ring file left.
  std::vector<std::string> names;
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return (names = RecordedNames()).size() == 1 && IsRawDataName(names[0]); },
      std::chrono::seconds(30), std::chrono::milliseconds(200)))
      << ::testing::PrintToString(names);
  EXPECT_EQ(AskFor("$PQRVQ,FIL,CUR", "$PQRVR,FIL,CUR"), "$PQRVR,FIL,CUR,NONE*76");
  const std::string raw = ReadFileText(RawFolder() / names[0]);
  size_t messages = 0;
  EXPECT_TRUE(OnlyWholeMessages(raw, &messages));
  EXPECT_GT(raw.size(), last.size());
  EXPECT_GT(MpcMessages(raw).size(), lastMessages);
  // The ".last" period first, byte for byte, then the one after it.
  EXPECT_TRUE(raw.starts_with(last)) << raw.size() << " bytes, .last " << last.size();
  EXPECT_EQ(LeadingStationKinds(raw.substr(std::min(last.size(), raw.size()))), stationKinds)
      << "the period after the rotation";
}

}  // namespace
