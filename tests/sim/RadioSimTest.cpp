// gnss-radio-sim's AT-command radios driven over their pseudo-terminal: a
// register write is taken as a write (answered "OK" and read back), never as
// the query its first characters look like, and a line that is neither form
// whole is refused; a radio powered again starts a session whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/Process.h"
#include "tests/support/SimLine.h"

namespace {

class RadioSim : public ::testing::Test {
 protected:
  void Start(const std::string& type, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--root", root_.Path().string(), "--device", "GPS5", "--type", type};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(sim_.Start(OSTREL_RADIO_SIM, args, root_ / "sim.out"));
    ASSERT_TRUE(line_.Open(root_ / "dev/GPS5")) << sim_.Output();
  }

  // Sends the bytes and returns the next answer line (with its CR LF), or
  // what came until the time-out.
  std::string Exchange(const std::string& bytes) {
    EXPECT_TRUE(line_.Send(bytes));
    return line_.ReadUntil("\r\n");
  }

  testsupport::TempFolder root_{"radio-sim"};
  testsupport::Process sim_;
  testsupport::SimLine line_;
};

struct AtCase {
  const char* type;
  const char* write;      // a register write the radio takes
  const char* query;      // the query of that register
  const char* readBack;   // its answer after the write
  const char* refused;    // a write of a value the register does not take
};

TEST_F(RadioSim, RegisterWritesAreWritesNotQueries) {
  const AtCase cases[] = {
      {"KDL", "ATS201=7", "ATS201?", "S201=7\r\n", "ATS201=x"},
      {"LFE", "ATS200=85", "ATS200?", "S200=85\r\n", "ATS200=7"},
      {"LFA", "ATS201=7", "ATS201?", "S201=7\r\n", "ATS201=-1"},
  };
  for (const AtCase& c : cases) {
    SCOPED_TRACE(c.type);
    Start(c.type);
    if (HasFatalFailure()) return;
    EXPECT_EQ(Exchange("+++"), "OK\r\n");
    EXPECT_EQ(Exchange(std::string(c.write) + "\r"), "OK\r\n");
    EXPECT_EQ(Exchange(std::string(c.query) + "\r"), c.readBack);
    EXPECT_EQ(Exchange(std::string(c.refused) + "\r"), "ERROR\r\n");
    // Neither form taken whole: a query with a tail, a write of two values.
    EXPECT_EQ(Exchange(std::string(c.query) + "1\r"), "ERROR\r\n");
    EXPECT_EQ(Exchange(std::string(c.write) + " 8\r"), "ERROR\r\n");
    EXPECT_EQ(Exchange(std::string(c.query) + "\r"), c.readBack);
    EXPECT_EQ(Exchange("AT&W\r"), "OK\r\n");
    EXPECT_EQ(sim_.Stop(), 0) << sim_.Output();
    line_.Close();
  }
}

// The handheld's internal radio follows its power file. Power taken away in
// command mode, and a receiver's "+++" sent meanwhile, leave nothing behind:
// powered again, the radio is in data mode and "+++" lets the receiver in.
TEST_F(RadioSim, PoweredAgainTheRadioStartsItsSessionWhole) {
  const std::filesystem::path power = root_ / "device/radio-power";
  std::filesystem::create_directories(power.parent_path());
  ASSERT_TRUE(testsupport::WriteFileText(power, "1"));
  Start("KDL", {"--power-file"});
  if (HasFatalFailure()) return;
  EXPECT_EQ(Exchange("+++"), "OK\r\n");
  EXPECT_EQ(Exchange("ATS201=7\r"), "OK\r\n");
  ASSERT_TRUE(testsupport::WriteFileText(power, "0"));
  // Heard by no one: the radio has taken the bytes (its transcript has them)
  // while it had no power.
  const std::filesystem::path transcript = root_ / "run/radio-sim-GPS5.transcript";
  const auto lines = [&] {
    const std::string text = testsupport::ReadFileText(transcript);
    return std::count(text.begin(), text.end(), '\n');
  };
  const auto before = lines();
  ASSERT_TRUE(line_.Send("+++"));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return lines() > before; }, testsupport::kWait));
  ASSERT_TRUE(testsupport::WriteFileText(power, "1"));
  EXPECT_EQ(Exchange("+++"), "OK\r\n");
  EXPECT_EQ(Exchange("ATS201?\r"), "S201=7\r\n");  // the settings stay
  EXPECT_EQ(sim_.Stop(), 0) << sim_.Output();
}

}  // namespace
