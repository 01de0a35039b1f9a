/*
 * Tests the receiver table: entries sent by the board are parsed, written to the RECEIVERS.RAW
 * configuration file and read back, and user receivers can be changed afterwards. SetTableMax
 * announces how many entries follow and whether they form the user list (1) or the predefined list
 * (0); AddGnssRecord then takes each entry text. The expected file is built byte by byte with
 * FileBytes: a header, then for each receiver an origin word, a 32-byte name and two arrays of 16
 * biases.
 */
#include "gnss/ReceiverTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/gnss/AntennaTableTestSupport.h"

namespace {

using tabletest::FileBytes;
using tabletest::FirstDifference;

constexpr const char* kReceiverFile = "RECEIVERS.RAW";
using tabletest::kVersion;

// Predefined entries carry just a name ending in a colon; User entries add L1 and L2 bias lines of
// 15 values each.
std::string Predefined(const std::string& name) { return "BEGIN RECEIVER\r\n" + name + ":\r\nEND RECEIVER\r\n"; }

std::string User(const std::string& name, const std::string& l1, const std::string& l2) {
  return "BEGIN RECEIVER\r\n" + name + ":\r\nL1 BIAS: " + l1 + "\r\nL2 BIAS: " + l2 + "\r\nEND RECEIVER\r\n";
}

constexpr const char* kL1 = "0.001 -0.0025 1 2 3 4 5 6 7 8 9 10 11 12 13.5";
constexpr const char* kL2 = "-1 0 0 0 0 0 0 0 0 0 0 0 0 0 2";

// In the expected records, origin 1 marks the board's predefined list and 2 the user list.
FileBytes Record(uint32_t origin, const std::string& name) { return FileBytes().U32(origin).Text(name, 32); }

class ReceiverTableTest : public tabletest::TableFixture {
 protected:
  void SetUp() override {
    TableFixture::SetUp();
    m_board.Identify(kVersion);
  }
  CGNSSReceiverManager& Table() { return *GetReceiverTable(); }
  std::string File() const { return m_root.Get(ConfigFile(kReceiverFile)); }
  void Receive(uint32_t userList, const std::vector<std::string>& entries) {
    Table().SetTableMax(static_cast<int32_t>(entries.size()), userList);
    for (const std::string& e : entries) Table().AddGnssRecord(e.c_str(), static_cast<uint32_t>(e.size()));
  }
};

TEST_F(ReceiverTableTest, BoardListsAreWrittenByteByByte) {
  // Before any list is received, CheckGNSS refuses and queries the board with the RCP sentence.
  EXPECT_EQ(Table().CheckGNSS(), CGNSSStatusRefused);
  EXPECT_EQ(m_board.TakeWritten(), "$PQRVQ,RCP\r\n");
  // The predefined list gives names only, even when biases follow.
  Receive(0, {Predefined("RX ONE"), User("RX TWO", kL1, kL2)});
  Receive(1, {User("MY RX", kL1, kL2)});

  // Biases are stored in thousandths: 0.001 becomes 1, 13.5 becomes 13500 and -1 becomes -1000,
  // while -0.0025 is stored as -2. The 15 received values are padded to 16, and predefined records
  // get 128 zero bytes, the size of both bias arrays.
  const FileBytes expected = FileBytes()
                             .Header(kVersion, 2, 1, 2, 1)
                             .Append(Record(1, "RX ONE").Zeros(128))
                             .Append(Record(1, "RX TWO").Zeros(128))
                             .Append(Record(2, "MY RX")
                                         .I32s({1, -2, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000,
                                                11000, 12000, 13500},
                                               16)
                                         .I32s({-1000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2000}, 16));
  EXPECT_EQ(File(), expected.Str()) << FirstDifference(File(), expected.Str());

  // After the destroy, the next Table() call builds the table again from the file, which now
  // passes CheckGNSS.
  DestroyReceiverTable();
  EXPECT_EQ(Table().CheckGNSS(), CGNSSStatusOk);
  CGNSSReceiverRecord found;
  ASSERT_EQ(Table().FindReceiver("MY RX", &found), 1);
  EXPECT_EQ(found.l1Bias[14], 13500);
  EXPECT_EQ(found.l1Bias[15], 0);  // the board fills 15 of 16
}

TEST_F(ReceiverTableTest, MalformedEntriesAreRefused) {
  struct Case {
    const char* legend;
    uint32_t userList;
    std::string text;
  };
  const std::string fourteen = "1 2 3 4 5 6 7 8 9 10 11 12 13 14";
  // The cases show that a name needs its colon on the same line and at most 31 characters, and
  // that a user entry needs both bias lines with 15 values each.
  const Case cases[] = {
      {"name without its colon", 0, "BEGIN RECEIVER\r\nRX\r\nEND RECEIVER\r\n"},
      {"name of 32 characters", 0, Predefined(std::string(32, 'R'))},
      {"name over two lines", 0, "BEGIN RECEIVER\r\nRX\r\nMORE:\r\nEND RECEIVER\r\n"},
      {"14 biases in a user entry", 1, User("RX", fourteen, kL2)},
      {"L2 biases missing", 1, "BEGIN RECEIVER\r\nRX:\r\nL1 BIAS: " + std::string(kL1) + "\r\nEND RECEIVER\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    ClearRecorded();
    Table().SetTableMax(1, c.userList);
    EXPECT_EQ(Table().AddGnssRecord(c.text.c_str(), static_cast<uint32_t>(c.text.size())), CGNSSStatusRefused);
    EXPECT_TRUE(Logged("list entry refused"));
    // A refused entry leaves both lists empty.
    EXPECT_EQ(Table().FindFirstGnss(nullptr) + Table().FindFirstUser(nullptr), 0);
  }
}

TEST_F(ReceiverTableTest, UserReceiversChangeOnlyTheSelectedBiases) {
  Receive(0, {Predefined("RX ONE")});
  Receive(1, {User("MY RX", kL1, kL2)});
  CGNSSReceiverRecord values;
  for (uint32_t i = 0; i < CGNSSReceiverRecord::kBiases; ++i) {
    values.l1Bias[i] = 100 + static_cast<int32_t>(i);
    values.l2Bias[i] = 200 + static_cast<int32_t>(i);
  }
  // Predefined receivers cannot be changed. Mask 1 selects no bias, and kSetL2Bias replaces all 16
  // L2 values while L1 keeps what was received.
  EXPECT_EQ(Table().SetUserReceiver("RX ONE", values, CGNSSReceiverManager::kSetL1Bias), CGNSSStatusRefused);
  EXPECT_EQ(Table().SetUserReceiver("MY RX", values, 1), CGNSSStatusOk);  // changes nothing
  EXPECT_EQ(Table().SetUserReceiver("MY RX", values, CGNSSReceiverManager::kSetL2Bias), CGNSSStatusOk);
  CGNSSReceiverRecord found;
  ASSERT_EQ(Table().FindReceiver("MY RX", &found), 1);
  EXPECT_EQ(found.l1Bias[2], 1000);  // as received
  EXPECT_EQ(found.l2Bias[15], 215);  // all 16 taken
  // An unknown name adds a user receiver with origin 2, raising the header's user count to 2.
  EXPECT_EQ(Table().SetUserReceiver("ANOTHER", values, CGNSSReceiverManager::kSetL1Bias), CGNSSStatusOk);
  ASSERT_EQ(Table().FindFirstUser(&found), 1);
  ASSERT_EQ(Table().FindNextUser(&found), 1);
  EXPECT_STREQ(found.name, "ANOTHER");
  EXPECT_EQ(found.origin, 2u);
  EXPECT_EQ(Table().Header().userCount, 2u);
}

}  // namespace
