// The NMEA record file through tq5 and the board simulator: NRC without a
// path and with a path outside the storage volumes is refused; with a path
// below "/Storage Disk" the file opens, answers OK after the ACK, and
// receives the GGA sentences of the memory output slot until NRC,OFF.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>

#include "tests/integration/Tq5BoardFixture.h"
#include "tests/integration/harness/Harness.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace harness;
using namespace tq5test;

class Tq5NrcTest : public Tq5BoardFixture {
 protected:
  // The next "$PQRVR," line after sending `line`, passing over other output.
  std::string Reply(const std::string& line, const std::string& prefix = "$PQRVR,") {
    EXPECT_TRUE(portA_.Channel().SendLine(line));
    return Next(prefix);
  }
  std::string Next(const std::string& prefix) {
    return portA_.Channel().WaitLine(prefix, Match::kPrefix).value_or("<nothing for " + prefix + ">");
  }
};

// Every line of the text is a whole NMEA sentence with a good checksum.
bool WholeSentences(const std::string& text, size_t* count) {
  std::istringstream in(text);
  *count = 0;
  for (std::string line; std::getline(in, line); ++*count) {
    if (line.empty() || line.back() != '\r' || line[0] != '$') return false;
    line.pop_back();
    const size_t star = line.rfind('*');
    if (star == std::string::npos || star + 3 != line.size()) return false;
    uint8_t x = 0;
    for (size_t i = 1; i < star; ++i) x ^= static_cast<uint8_t>(line[i]);
    if (std::stoul(line.substr(star + 1), nullptr, 16) != x) return false;
  }
  return *count != 0 && text.back() == '\n';
}

TEST_F(Tq5NrcTest, TheNmeaRecordFileOpensOnAStorageVolumeOnly) {
  SetModel(3);
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  StartTq5();
  WaitUntilPortAAnswers();
  EXPECT_EQ(Reply("$PQRVS,NRC,ON"), "$PQRVR,NAK*3F");
  EXPECT_EQ(Next("$PQRVR,"), "$PQRVR,NRC,FAIL*0A");
  EXPECT_EQ(Reply("$PQRVS,NRC,FIL,/Program Files/x.nrc"), "$PQRVR,NAK*3F");
  EXPECT_EQ(Reply("$PQRVQ,NRC"), "$PQRVR,NRC,OFF*47");

  ASSERT_EQ(Reply("$PQRVS,NRC,FIL,/Storage Disk/nrc/a.nrc"), std::string(kAck));
  ASSERT_EQ(Reply("$PQRVS,NRC,ON"), std::string(kAck));
  EXPECT_EQ(Next("$PQRVR,NRC,"), "$PQRVR,NRC,OK*0C");
  const fs::path file = root_ / "Storage Disk/nrc/a.nrc";
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_FALSE(fs::exists(root_ / "Program Files/x.nrc"));

  // The memory slot's GGA goes into the file.
  ASSERT_EQ(Reply("$PQRVS,NME,GGA,O,ON,1"), std::string(kAck));
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return ReadFileText(file).find("GGA") != std::string::npos; },
      std::chrono::seconds(30), std::chrono::milliseconds(200)))
      << "no GGA in the NRC file";
  WriteCloseWatch closes;
  ASSERT_TRUE(closes.Watch(file));
  ASSERT_EQ(Reply("$PQRVS,NRC,OFF"), std::string(kAck));
  EXPECT_EQ(Reply("$PQRVQ,NRC"), "$PQRVR,NRC,OFF*47");
  // Closed: the file holds whole sentences only.
  ASSERT_TRUE(closes.WaitClosed(Millis{60000})) << "the NRC file was never closed";
  size_t sentences = 0;
  EXPECT_TRUE(WholeSentences(ReadFileText(file), &sentences));
  EXPECT_GE(sentences, 1u);
}

// The NRC file named on the card with the internal disk as the recording
// memory: the OK means the memory slot's GGA go into that file (the file's
// volume is its recording port), which fills with whole sentences until
// NRC,OFF.
TEST_F(Tq5NrcTest, AFileOnTheCardTakesTheRecordsWhicheverMemoryIsSelected) {
  SetModel(3);
  fs::create_directories(root_ / "Storage Card");
  ASSERT_TRUE(StartBoardSim(sim_, root_.Path())) << sim_.Output();
  StartTq5();
  WaitUntilPortAAnswers();
  ASSERT_EQ(Reply("$PQRVS,MEM,0"), std::string(kAck));
  ASSERT_EQ(Reply("$PQRVS,NRC,FIL,/Storage Card/n.nrc"), std::string(kAck));
  ASSERT_EQ(Reply("$PQRVS,NME,GGA,O,ON,1"), std::string(kAck));
  ASSERT_EQ(Reply("$PQRVS,NRC,ON"), std::string(kAck));
  ASSERT_EQ(Next("$PQRVR,NRC,"), "$PQRVR,NRC,OK*0C");
  const fs::path file = root_ / "Storage Card/n.nrc";
  EXPECT_TRUE(WaitForFile(
      file, [](const std::string& text) { return Occurrences(text, "$GPGGA,") >= 3; }, Millis{60000}))
      << "the NRC file holds " << ReadFileText(file).size() << " bytes";
  // Read once the recording has closed it, its last sentences written.
  WriteCloseWatch closes;
  ASSERT_TRUE(closes.Watch(file));
  ASSERT_EQ(Reply("$PQRVS,NRC,OFF"), std::string(kAck));
  ASSERT_TRUE(closes.WaitClosed(Millis{60000})) << "the NRC file was never closed";
  const std::string text = ReadFileText(file);
  size_t sentences = 0;
  EXPECT_TRUE(WholeSentences(text, &sentences)) << text;
  EXPECT_GE(sentences, 3u);
  EXPECT_EQ(Reply("$PQRVQ,NRC"), "$PQRVR,NRC,OFF*47");
}

}  // namespace
