/*
 * Tests of the antenna table, which asks the board for its antenna list by writing
 * "$PQRVQ,ANP\r\n", receives the board and user lists as text entries (SetTableMax, then one
 * AddGnssRecord per entry), stores them in ANTENNAS.RAW as a header followed by fixed 212-byte
 * records, and serves look-ups, iteration and user-antenna edits from that file. The tabletest
 * fixture supplies a fake board port (m_board), a config root (m_root) and a log recorder. Each
 * test builds the expected file with FileBytes and compares it byte for byte. Check runs once per
 * board start, keeps only a complete file of the board's version, and otherwise deletes the file
 * and asks again.
 */
#include "gnss/AntennaTable.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/gnss/AntennaTableTestSupport.h"

namespace {

using tabletest::FileBytes;
using tabletest::FirstDifference;

// Tests read and write this file directly through m_root to see exactly what the table stored.
constexpr const char* kAntennaFile = "ANTENNAS.RAW";
using tabletest::kVersion;

// The parts of an entry text; each test changes the one it is about.
struct Entry {
  std::string name = "ANT A";
  // Offsets are stored in hundredths of the text value, with any half dropped: 1.5, -2.25 and
  // 60.125 become 150, -225 and 6012 in EntryRecord.
  std::string l1 = "L1 N:1.5 E:-2.25 U:60.125\r\n";
  // Nineteen phase values are stored in tenths, with halves dropped toward zero: -1.25 becomes -12
  // and 17.75 becomes 177.
  std::string l1Pae = "L1 PAE: 0.0 0.5 -1.25 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17.75\r\n";
  std::string l2 = "L2 N:-0.5 E:0 U:+55.25\r\n";
  // Double spaces and a tab also separate values, and a leading '+' is accepted; -0.25 becomes -2,
  // seventeen 1s become 10, and 9 becomes 90.
  std::string l2Pae = "L2 PAE: -0.25  1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1\t9\r\n";

  // Every line ends in CRLF, and the malformed cases depend on that.
  std::string Text() const { return "BEGIN ANTENNA\r\n" + name + "\r\n" + l1 + l1Pae + l2 + l2Pae + "END ANTENNA\r\n"; }
};

// The record of the default Entry values under `name`.
FileBytes EntryRecord(const std::string& name, uint32_t origin) {
  // Layout: a 32-byte name, a U32 origin, then 3 + 19 + 3 + 19 int32 values, giving 32 + 4 + 12 +
  // 76 + 12 + 76 = 212 bytes.
  FileBytes b;
  // The origin is 1 for entries from the board list (userList 0) and 2 for entries from the user
  // list.
  b.Text(name, 32).U32(origin);
  b.I32s({150, -225, 6012}, 3);
  b.I32s({0, 5, -12, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 177}, 19);
  b.I32s({-50, 0, 5525}, 3);
  b.I32s({-2, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 90}, 19);
  return b;
}

// A record with one L1 offset triple and nothing else.
FileBytes SimpleRecord(const std::string& name, uint32_t origin, int32_t north) {
  // The 164 zero bytes (4*19 + 12 + 4*19) fill the L1 phase, L2 offset and L2 phase fields, so the
  // record is still 212 bytes.
  return FileBytes().Text(name, 32).U32(origin).I32s({north, 2, 3}, 3).Zeros(4 * 19 + 12 + 4 * 19);
}

class AntennaTableTest : public tabletest::TableFixture {
 protected:
  void SetUp() override {
    TableFixture::SetUp();
    // Until the board reports its version, CheckGNSS and ReloadTable refuse and write nothing (see
    // NothingIsAskedBeforeTheBoardIdentifiesItself).
    m_board.Identify(kVersion);
  }
  CGNSSAntennaManager& Table() { return *GetAntennaTable(); }
  std::string File() const { return m_root.Get(ConfigFile(kAntennaFile)); }
  bool FileExists() const { return m_root.Exists(ConfigFile(kAntennaFile)); }
  void PutFile(const FileBytes& bytes) { m_root.Put(ConfigFile(kAntennaFile), bytes.Str()); }
  // Hands a whole list to the table, as the port decoding does.
  void Receive(uint32_t userList, const std::vector<std::string>& entries) {
    // The announced count arms one list; entries past that count are dropped, and the file is
    // written only when the count is reached.
    Table().SetTableMax(static_cast<int32_t>(entries.size()), userList);
    for (const std::string& e : entries) Table().AddGnssRecord(e.c_str(), static_cast<uint32_t>(e.size()));
  }
  // A file of two board antennas and one user antenna.
  void PutThreeAntennas() {
    // Judging by the cases below, the header arguments are version, stored board count, stored
    // user count, announced board count and announced user count.
    PutFile(FileBytes()
                .Header(kVersion, 2, 1, 2, 1)
                .Append(SimpleRecord("BOARD ONE", 1, 100))
                .Append(SimpleRecord("BOARD TWO", 1, 200))
                .Append(SimpleRecord("MINE", 2, 300)));
  }
};

TEST_F(AntennaTableTest, BoardListsAreWrittenByteByByte) {
  // With no file, Check refuses and asks the board for its list.
  EXPECT_EQ(Table().CheckGNSS(), CGNSSStatusRefused);  // no file: asked
  EXPECT_EQ(m_board.TakeWritten(), "$PQRVQ,ANP\r\n");

  Entry a;
  Entry b;
  b.name = "ANT B";
  Entry user;
  // A 32-character name is refused (see the malformed cases).
  user.name = std::string(31, 'U');  // the longest name that fits
  Receive(0, {a.Text(), b.Text()});
  Receive(1, {user.Text()});

  const FileBytes expected = FileBytes()
                             .Header(kVersion, 2, 1, 2, 1)
                             .Append(EntryRecord("ANT A", 1))
                             .Append(EntryRecord("ANT B", 1))
                             .Append(EntryRecord(user.name, 2));
  // FirstDifference reports where the bytes first diverge, which makes a failure readable.
  EXPECT_EQ(File(), expected.Str()) << FirstDifference(File(), expected.Str());

  // Once complete and of the board's version, the file is kept.
  DestroyAntennaTable();
  // A fresh table reads the header back from the file.
  EXPECT_EQ(Table().Header().boardCount, 2u);
  // The file is complete and has the board's version, so it is kept and nothing is asked.
  EXPECT_EQ(Table().CheckGNSS(), CGNSSStatusOk);
  EXPECT_EQ(m_board.TakeWritten(), "");
  CGNSSAntennaRecord found;
  ASSERT_EQ(Table().FindAntenna(user.name.c_str(), &found), 1);
  EXPECT_EQ(found.origin, 2u);
}

TEST_F(AntennaTableTest, CheckKeepsOnlyACompleteFileOfTheBoardsVersion) {
  struct Case {
    const char* legend;
    const char* fileVersion;
    uint32_t boardCount;
    uint32_t announced;
    bool kept;
  };
  const Case cases[] = {
      {"same version, complete", kVersion, 2, 2, true},
      {"other version", "V2.30", 2, 2, false},
      {"same version, fewer records than announced", kVersion, 2, 3, false},
      {"no version", "", 2, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    // Each case starts from a fresh table and an emptied port, so Check runs again and earlier
    // writes do not count.
    DestroyAntennaTable();
    m_board.TakeWritten();
    PutFile(FileBytes()
                .Header(c.fileVersion, c.boardCount, 0, c.announced, 0)
                .Append(SimpleRecord("BOARD ONE", 1, 1))
                .Append(SimpleRecord("BOARD TWO", 1, 2)));
    // A refused file is also deleted, and the board is asked again.
    EXPECT_EQ(Table().CheckGNSS(), c.kept ? CGNSSStatusOk : CGNSSStatusRefused);
    EXPECT_EQ(FileExists(), c.kept);
    EXPECT_EQ(m_board.TakeWritten(), c.kept ? "" : "$PQRVQ,ANP\r\n");
    // The checked flag is set whether or not the file was kept.
    EXPECT_TRUE(Table().IsChecked());
    // Checked once per board start: later identifications do nothing.
    EXPECT_EQ(Table().CheckGNSS(), CGNSSStatusRefused);
    EXPECT_EQ(m_board.TakeWritten(), "");
  }
  // Clearing the flag lets Check run again; the last case deleted the file, so the board is asked.
  Table().SetChecked(0);
  EXPECT_EQ(Table().CheckGNSS(), CGNSSStatusRefused);
  EXPECT_EQ(m_board.TakeWritten(), "$PQRVQ,ANP\r\n");
}

TEST_F(AntennaTableTest, NothingIsAskedBeforeTheBoardIdentifiesItself) {
  // This second port never identifies, and every refusal below writes nothing to it.
  tabletest::FakeBoardPort silent;  // takes port G's place, not identified
  EXPECT_EQ(Table().CheckGNSS(), CGNSSStatusRefused);
  EXPECT_EQ(Table().ReloadTable(), CGNSSStatusRefused);
  EXPECT_FALSE(Table().IsChecked());
  EXPECT_EQ(silent.TakeWritten(), "");
}

TEST_F(AntennaTableTest, ReloadReplacesTheBoardListAndTheUserListFollows) {
  PutThreeAntennas();
  // Reload asks at once but keeps the file until the answer arrives.
  EXPECT_EQ(Table().ReloadTable(), CGNSSStatusOk);
  EXPECT_EQ(m_board.TakeWritten(), "$PQRVQ,ANP\r\n");
  // Until the answer, look-ups still use the old file.
  EXPECT_EQ(Table().FindAntenna("BOARD TWO", nullptr), 1);

  Entry fresh;
  fresh.name = "FRESH";
  Receive(0, {fresh.Text()});
  // The new board list replaces the whole file, and the user counts are zero until the user list
  // comes.
  EXPECT_EQ(File(), FileBytes().Header(kVersion, 1, 0, 1, 0).Append(EntryRecord("FRESH", 1)).Str());
  Entry user;
  user.name = "MINE";
  Receive(1, {user.Text()});
  const FileBytes expected =
      FileBytes().Header(kVersion, 1, 1, 1, 1).Append(EntryRecord("FRESH", 1)).Append(EntryRecord("MINE", 2));
  EXPECT_EQ(File(), expected.Str()) << FirstDifference(File(), expected.Str());
  // No entry of the old board list survives.
  EXPECT_EQ(Table().FindAntenna("BOARD ONE", nullptr), 0);
}

TEST_F(AntennaTableTest, MalformedEntriesAreRefusedAndLogged) {
  struct Case {
    const char* legend;
    Entry entry;
  };
  // Each case changes one part of the default Entry.
  std::vector<Case> cases(8);
  cases[0] = {"name of 32 characters", {}};
  cases[0].entry.name = std::string(32, 'N');
  cases[1] = {"empty name", {}};
  cases[1].entry.name = "";
  cases[2] = {"L2 phase values missing", {}};
  cases[2].entry.l2Pae = "";
  cases[3] = {"18 phase values", {}};
  cases[3].entry.l1Pae = "L1 PAE: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18\r\n";
  cases[4] = {"offset beyond 32 bits", {}};
  // 1e300 in hundredths does not fit an int32.
  cases[4].entry.l1 = "L1 N:1e300 E:0 U:0\r\n";
  cases[5] = {"value not a number", {}};
  cases[5].entry.l2 = "L2 N:x E:0 U:0\r\n";
  cases[6] = {"values run together", {}};
  cases[6].entry.l1Pae = "L1 PAE: 1-2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19\r\n";
  cases[7] = {"line without its end", {}};
  cases[7].entry.l2 = "L2 N:1 E:0 U:0 ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    ClearRecorded();
    const std::string text = c.entry.Text();
    // Two board entries are announced; the refused one still takes a slot, so the good one
    // completes the list.
    Table().SetTableMax(2, 0);
    EXPECT_EQ(Table().AddGnssRecord(text.c_str(), static_cast<uint32_t>(text.size())), CGNSSStatusRefused);
    EXPECT_TRUE(Logged("list entry refused"));
    // A refused entry still counts; the good one is stored.
    const std::string good = Entry().Text();
    EXPECT_EQ(Table().AddGnssRecord(good.c_str(), static_cast<uint32_t>(good.size())), CGNSSStatusOk);
    // The header records 1 entry stored out of 2 announced.
    EXPECT_EQ(File(), FileBytes().Header(kVersion, 1, 0, 2, 0).Append(EntryRecord("ANT A", 1)).Str());
  }
}

TEST_F(AntennaTableTest, ListsAreBounded) {
  const std::string entry = Entry().Text();
  const auto add = [&] { return Table().AddGnssRecord(entry.c_str(), static_cast<uint32_t>(entry.size())); };

  // A size beyond the buffer or below zero arms nothing.
  for (int32_t size : {CGNSSBoardTable::kMaxEntries + 1, -1}) {
    ClearRecorded();
    Table().SetTableMax(size, 0);
    EXPECT_TRUE(Logged("list size refused"));
    EXPECT_EQ(add(), CGNSSStatusRefused);
    EXPECT_TRUE(Logged("dropped"));
    EXPECT_FALSE(FileExists());
  }

  // A list cut short is dropped at the next announcement, never written.
  ClearRecorded();
  // The list of 2 gets only one entry before a new announcement discards it unwritten.
  Table().SetTableMax(2, 0);
  EXPECT_EQ(add(), CGNSSStatusOk);
  Table().SetTableMax(1, 0);
  EXPECT_TRUE(Logged("list cut short"));
  EXPECT_FALSE(FileExists());
  // This entry alone completes the list of 1, which is then written.
  EXPECT_EQ(add(), CGNSSStatusOk);
  const std::string written = File();
  EXPECT_EQ(written, FileBytes().Header(kVersion, 1, 0, 1, 0).Append(EntryRecord("ANT A", 1)).Str());

  // An entry after the announced number is dropped.
  ClearRecorded();
  // The list is already complete, so the extra entry is dropped and the file stays the same.
  EXPECT_EQ(add(), CGNSSStatusRefused);
  EXPECT_TRUE(Logged("dropped"));
  EXPECT_EQ(File(), written);

  // The entry length bounds the text even without a terminator.
  Table().SetTableMax(1, 1);
  const std::string cut = entry.substr(0, entry.size() - 40) + "garbage that is never read";
  // The last 40 characters, END ANTENNA among them, fall outside the given length, so the entry
  // lacks its end even though more text follows in the buffer.
  EXPECT_EQ(Table().AddGnssRecord(cut.c_str(), static_cast<uint32_t>(entry.size() - 40)), CGNSSStatusRefused);
}

TEST_F(AntennaTableTest, LookUpsAndTheCurrentAntenna) {
  PutThreeAntennas();
  CGNSSAntennaRecord record;
  EXPECT_EQ(Table().FindAntenna("board one", &record), 0);  // names are case-sensitive
  ASSERT_EQ(Table().FindAntenna("BOARD TWO", &record), 1);
  EXPECT_EQ(record.l1Offset[0], 200);

  std::vector<std::string> board;
  // Both Find calls return nonzero while they fill a record; board records come back in file
  // order.
  for (int more = Table().FindFirstGnss(&record); more != 0; more = Table().FindNextGnss(&record)) {
    board.emplace_back(record.name);
  }
  EXPECT_EQ(board, (std::vector<std::string>{"BOARD ONE", "BOARD TWO"}));
  ASSERT_EQ(Table().FindFirstUser(&record), 1);
  EXPECT_STREQ(record.name, "MINE");
  EXPECT_EQ(Table().FindNextUser(&record), 0);

  double n = -1;
  double e = -1;
  double u = -1;
  // The stored counts are scaled by 1e-5: 300, 2 and 3 become 0.003, 2e-5 and 3e-5.
  EXPECT_EQ(Table().GetAntennaOffsets("MINE", &n, &e, &u), 1);
  EXPECT_DOUBLE_EQ(n, 300e-5);
  EXPECT_DOUBLE_EQ(e, 2e-5);
  EXPECT_DOUBLE_EQ(u, 3e-5);
  // A name that is not found zeroes all three outputs and returns 0.
  EXPECT_EQ(Table().GetAntennaOffsets("NOT THERE", &n, &e, &u), 0);
  EXPECT_EQ(n, 0.0);
  EXPECT_EQ(e, 0.0);
  EXPECT_EQ(u, 0.0);
  // With nothing selected, the current antenna is named "UNKNOWN".
  EXPECT_STREQ(Table().CurrentAntenna().name, "UNKNOWN");

  // A changed user antenna is not served from the old current record.
  EXPECT_EQ(Table().SelectAntenna("MINE"), 1);
  CGNSSAntennaRecord values;
  values.l1Offset[0] = 777;
  ASSERT_EQ(Table().SetUserAntenna("MINE", values, CGNSSAntennaManager::kSetOffsets), CGNSSStatusOk);
  EXPECT_EQ(Table().GetAntennaOffsets("MINE", &n, &e, &u), 1);
  // The selected antenna's new offset 777 is read, not the stale 300.
  EXPECT_DOUBLE_EQ(n, 777e-5);
}

TEST_F(AntennaTableTest, UserAntennasAreAddedChangedAndDeleted) {
  PutThreeAntennas();
  CGNSSAntennaRecord values;
  values.l1Offset[0] = 11;
  values.l2Offset[2] = 12;
  values.l1Phase[0] = 13;
  values.l2Phase[18] = 14;
  // A board antenna's name cannot be taken by a user antenna.
  EXPECT_EQ(Table().SetUserAntenna("BOARD ONE", values, CGNSSAntennaManager::kSetOffsets), CGNSSStatusRefused);
  EXPECT_EQ(Table().SetUserAntenna(std::string(32, 'X').c_str(), values, 1), CGNSSStatusRefused);

  // Selector 2 on an existing user antenna changes its L1 phase values only.
  EXPECT_EQ(Table().SetUserAntenna("MINE", values, CGNSSAntennaManager::kSetL1Phase), CGNSSStatusOk);
  // Only the L1 phase changes: the offsets stay 300, 2, 3, and the 19-count with {13} stands for
  // 13 followed by 18 zeros, as the 212-byte total requires.
  const FileBytes mine = FileBytes().Text("MINE", 32).U32(2).I32s({300, 2, 3}, 3).I32s({13}, 19).Zeros(12 + 4 * 19);
  // A new name is appended whole.
  EXPECT_EQ(Table().SetUserAntenna("NEW", values, CGNSSAntennaManager::kSetL2Phase), CGNSSStatusOk);
  const FileBytes added =
      FileBytes().Text("NEW", 32).U32(2).I32s({11}, 3).I32s({13}, 19).I32s({0, 0, 12}, 3).I32s({}, 18).I32(14);
  const FileBytes board = FileBytes().Append(SimpleRecord("BOARD ONE", 1, 100)).Append(SimpleRecord("BOARD TWO", 1, 200));
  // The user count becomes 2, while the announced user count stays 1.
  FileBytes expected = FileBytes().Header(kVersion, 2, 2, 2, 1).Append(board).Append(mine).Append(added);
  EXPECT_EQ(File(), expected.Str()) << FirstDifference(File(), expected.Str());

  EXPECT_EQ(Table().DeleteUser("ABSENT"), CGNSSStatusRefused);
  EXPECT_EQ(Table().DeleteUser("MINE"), CGNSSStatusOk);
  // Deleting zeroes the record's 212 bytes in place and leaves the later record where it was.
  expected = FileBytes().Header(kVersion, 2, 1, 2, 1).Append(board).Zeros(212).Append(added);
  EXPECT_EQ(File(), expected.Str()) << FirstDifference(File(), expected.Str());
  // A null name deletes every user antenna; both slots are zeroed and the file keeps its length.
  EXPECT_EQ(Table().DeleteUser(nullptr), CGNSSStatusOk);
  expected = FileBytes().Header(kVersion, 2, 0, 2, 1).Append(board).Zeros(2 * 212);
  EXPECT_EQ(File(), expected.Str()) << FirstDifference(File(), expected.Str());
  EXPECT_EQ(Table().FindFirstUser(nullptr), 0);
}

TEST_F(AntennaTableTest, ReloadAndDeleteWaitForAnIterationToEnd) {
  PutThreeAntennas();
  // The clock runs 100 times fast, so the wait below costs little real time.
  platform::ClockSetSpeed(100.0);
  ASSERT_EQ(Table().FindFirstGnss(nullptr), 1);  // keeps the file open
  const int64_t start = platform::MonotonicMs();
  EXPECT_EQ(Table().ReloadTable(), CGNSSStatusRefused);
  // Reload waits at least 1000 ms of clock time for the iteration, then refuses without asking.
  EXPECT_GE(platform::MonotonicMs() - start, 1000);
  EXPECT_EQ(Table().DeleteUser("MINE"), CGNSSStatusRefused);
  EXPECT_EQ(m_board.TakeWritten(), "");

  // Ending the iteration frees the file for Reload and DeleteUser.
  while (Table().FindNextGnss(nullptr) != 0) {
  }
  EXPECT_EQ(Table().ReloadTable(), CGNSSStatusOk);
  EXPECT_EQ(Table().DeleteUser("MINE"), CGNSSStatusOk);
}

TEST_F(AntennaTableTest, AFileThatIsNoTableIsIgnored) {
  // The header claims 3 board records, but only one follows.
  m_root.Put(ConfigFile(kAntennaFile), FileBytes().Header(kVersion, 3, 0, 3, 0).Append(SimpleRecord("ONLY", 1, 1)).Str());
  EXPECT_EQ(Table().Header().boardCount, 0u);  // counts beyond the records
  EXPECT_TRUE(Logged("not a table file"));
  EXPECT_EQ(Table().CheckGNSS(), CGNSSStatusRefused);
  // Check refuses the file, deletes it and asks for the list again.
  EXPECT_FALSE(FileExists());
}

TEST_F(AntennaTableTest, ReceptionAndLookUpsMayRunOnDifferentTasks) {
  Entry entry;
  const std::string text = entry.Text();
  // The reader looks up and iterates 200 times while 50 two-entry lists arrive; only the final
  // look-up is checked.
  std::thread reader([&] {
    for (int i = 0; i < 200; ++i) {
      double n = 0;
      double e = 0;
      double u = 0;
      Table().GetAntennaOffsets("ANT A", &n, &e, &u);
      CGNSSAntennaRecord record;
      for (int more = Table().FindFirstGnss(&record); more != 0; more = Table().FindNextGnss(&record)) {
      }
    }
  });
  for (int i = 0; i < 50; ++i) Receive(0, {text, text});
  reader.join();
  EXPECT_EQ(Table().FindAntenna("ANT A", nullptr), 1);
}

}  // namespace
