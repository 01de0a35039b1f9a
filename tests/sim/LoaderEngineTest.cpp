// The board's loaders as the simulator plays them, driven byte by byte as a
// host would: every load into one running board starts whole, with nothing
// of the load before it (a half-received record, the count of refused
// records, the PFL announcement).
#include "sim/loader/LoaderEngine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/loader/ImageGenerator.h"
#include "tests/support/Files.h"

namespace {

using loadersim::LoaderEngine;
using loadersim::LoaderFaults;
using State = loadersim::LoaderEngine::State;

constexpr char kOk = 0x55;
constexpr char kBadSum = static_cast<char>(0x81);

// A record as the host frames it: '[', the 16-bit units after the length,
// the words (address halves, then data), the two XOR sums, ']'.
std::string Record(const std::vector<uint8_t>& units) {
  std::string frame = "[";
  const size_t count = units.size() / 2;
  frame += static_cast<char>(count >> 8);
  frame += static_cast<char>(count & 0xFF);
  uint8_t sum0 = 0, sum1 = 0;
  for (size_t i = 0; i < units.size(); i += 2) {
    frame += static_cast<char>(units[i]);
    frame += static_cast<char>(units[i + 1]);
    sum0 ^= units[i];
    sum1 ^= units[i + 1];
  }
  frame += static_cast<char>(sum0);
  frame += static_cast<char>(sum1);
  frame += ']';
  return frame;
}

void Big32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(value >> shift));
}

class LoaderEngineLoads : public ::testing::Test {
 protected:
  std::string Send(const std::string& bytes) {
    std::string out;
    engine_.Receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
    return out;
  }

  // From the firmware's entry into its loaders up to the flash's first data
  // record; what the loader answered to that record.
  std::string LoadUpToFirstRecord(const std::vector<uint8_t>& data) {
    engine_.EnterLoader();
    EXPECT_EQ(Send("U"), "D");
    Send("D");
    EXPECT_EQ(engine_.CurrentState(), State::kPflRecords);
    EXPECT_EQ(Send(std::string("[\0\0\0\0]", 6)), std::string(1, kOk));  // the SFL's end record
    Send("U");                                                           // '6': the SFL runs
    EXPECT_EQ(Send(std::string("[\x0b]", 3)), std::string(1, kOk) + static_cast<char>(0xAA));
    Send("\x07");  // the PFL section will be programmed
    EXPECT_TRUE(engine_.PflProgrammed());
    Send("U");
    Send("j");
    std::vector<uint8_t> erase;
    Big32(erase, loadersim::kFlashBase);
    Big32(erase, loadersim::kFlashBase + 0x100);
    Send(Record(erase));
    EXPECT_EQ(engine_.CurrentState(), State::kData);
    std::vector<uint8_t> units;
    Big32(units, loadersim::kFlashBase);
    units.insert(units.end(), data.begin(), data.end());
    return Send(Record(units));
  }

  testsupport::TempFolder folder_{"loader-engine"};
  LoaderFaults faults_ = [] {
    LoaderFaults f;
    f.refuseRecords = 1;
    return f;
  }();
  LoaderEngine engine_{(folder_ / "flash.bin").string(), faults_};
};

// "refuse-records 1": the first record of every load is refused, once.
TEST_F(LoaderEngineLoads, EveryLoadMeetsTheBoardAsTheFirstDid) {
  const std::vector<uint8_t> data = {1, 2, 3, 4};
  for (int load = 1; load <= 3; ++load) {
    SCOPED_TRACE(load);
    EXPECT_EQ(LoadUpToFirstRecord(data), std::string(1, kBadSum));
    std::vector<uint8_t> units;
    Big32(units, loadersim::kFlashBase);
    units.insert(units.end(), data.begin(), data.end());
    EXPECT_EQ(Send(Record(units)), std::string(2, kOk));
    Send(std::string("[\0\0\0\0]", 6));
    std::string out;
    for (int tick = 0; tick < 3; ++tick) engine_.Tick(out);
    EXPECT_EQ(out, std::string(3, kOk));
    EXPECT_TRUE(engine_.TakeRestart());
    EXPECT_FALSE(engine_.InLoader());
    EXPECT_EQ(engine_.LoadsCompleted(), load);
  }
}

// A load cut short in the middle of a record (the host gone, the board
// restarted): the next load's first record is read from its own '['.
TEST_F(LoaderEngineLoads, AHalfRecordOfALoadCutShortIsNotPartOfTheNext) {
  const std::vector<uint8_t> data = {5, 6, 7, 8};
  EXPECT_EQ(LoadUpToFirstRecord(data), std::string(1, kBadSum));
  Send(std::string("[\0\x04\x10\0", 5));  // a record's first bytes, then nothing more
  engine_.EnterLoader();                  // the firmware told "$PQRVS,PFL,UPL" again
  EXPECT_FALSE(engine_.PflProgrammed());
  EXPECT_EQ(LoadUpToFirstRecord(data), std::string(1, kBadSum));
}

}  // namespace
