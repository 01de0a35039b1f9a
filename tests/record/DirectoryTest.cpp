// The directory layer over temporary device roots: listings and the pattern
// rule, counts, space bookkeeping, copies, ring joins, moves, removals and
// the oldest-files search.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/FileLinks.h"
#include "platform/Files.h"
#include "record/MassStorage.h"
#include "record/StorageManager.h"
#include "tests/record/RecordTestSupport.h"

namespace {

using recordtest::MakeVolume;
using Alarm = std::pair<uint32_t, uint32_t>;

constexpr const char* kRaw = "/Storage Disk/GNSS Raw Data";
constexpr const char* kCard = "/Storage Card/GNSS Raw Data";

class RecordDirectoryTest : public recordtest::StorageFixture {
 protected:
  void SetUp() override {
    StorageFixture::SetUp();
    CGNSSMassStorage::SetCopyPauseMs(0);
  }
  void TearDown() override {
    CGNSSMassStorage::SetCopyPauseMs(100);
    StorageFixture::TearDown();
  }

  // Writes a file whose last write lies `hoursAgo` in the past.
  void PutAged(const std::string& path, const std::string& content, int hoursAgo) const {
    m_root.Put(path, content);
    Age(path, hoursAgo);
  }
  void Age(const std::string& path, int hoursAgo) const {
    std::filesystem::last_write_time(m_root.Host(path),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(hoursAgo));
  }
  std::set<std::string> Names(const std::string& folder) const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_root.Host(folder))) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  static std::set<std::string> Kept(const CGNSSOldestFiles& table) {
    std::set<std::string> kept;
    for (const auto& slot : table.slots) {
      if (slot.name[0] != '\0') kept.insert(std::string(slot.folder) + "/" + slot.name);
    }
    return kept;
  }
};

TEST_F(RecordDirectoryTest, PatternRule) {
  struct Case {
    const char* name;
    const char* pattern;
    bool matches;
  };
  const Case cases[] = {
      {"20240502.log", "*.log", true},   {"x.log.bak", "*.log", false},
      {"a.log.log", "*.log", false},     {"log", "*.log", false},
      {"GABCDA24.123", "*.*", true},     {"noext", "*.*", true},
      {".", "*.*", false},               {"..", "*.*", false},
      {"t.cmd", "t.cmd", true},          {"t.cmd", "T.CMD", false},
      {"GABCDA24.123", "*.123", true},   {"GABCDA24.1234", "*.123", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " ~ " + c.pattern);
    EXPECT_EQ(MatchesPattern(c.name, c.pattern), c.matches);
  }
}

TEST_F(RecordDirectoryTest, CountsAndSearches) {
  auto volume = MakeVolume(kVolumeInternal);
  for (const char* folder : {"vd_tp", "vd_tpdec", "vd_tp_rin", "vd_tpdec_rin"}) {
    std::filesystem::create_directories(m_root.Host(std::string(kRaw) + "/" + folder));
  }
  uint32_t count = 99;
  // Only the post-processing folders: nothing counts.
  EXPECT_EQ(volume->CountFiles("*.*", &count), CGNSSStatusOk);
  EXPECT_EQ(count, 0u);

  const std::string raw(kRaw);
  m_root.Put(raw + "/GABCDA24.123", "a");
  m_root.Put(raw + "/gabcdb24.123", "b");
  m_root.Put(raw + "/GABCDA24.1234", "c");  // 13 characters
  m_root.Put(raw + "/GABCDA24_123", "d");   // no dot
  m_root.Put(raw + "/20240502.log", "e");
  m_root.Put(raw + "/x.log.bak", "f");
  m_root.Put(raw + "/t.cmd", "$PQRVQ,REC\n# note\n$PQRVS,DRD,60\n  $late\n$last");
  EXPECT_EQ(volume->CountFiles("*.*", &count), CGNSSStatusOk);
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(volume->CountFiles("*.log", &count), CGNSSStatusOk);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(volume->CountFiles("*.*", &count, "/Storage Disk/none"), CGNSSStatusFailed);
  EXPECT_EQ(Alarms(), std::vector<Alarm>{Alarm(CGNSSAlarmFileOpen, platform::kErrorFileNotFound)});

  EXPECT_EQ(CountRawDataFiles(kRaw, &count), CGNSSStatusOk);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(CountRawDataFiles("/Storage Disk/none", &count), CGNSSStatusFailed);
  EXPECT_TRUE(Traced("OpenDir Failed on /Storage Disk/none"));
  EXPECT_EQ(volume->CountLogFiles(&count), CGNSSStatusOk);
  EXPECT_EQ(count, 1u);

  std::string found = "stale";
  EXPECT_EQ(volume->FindFile(".bak", &found), CGNSSStatusOk);
  EXPECT_EQ(found, "x.log.bak");
  EXPECT_EQ(volume->FindFile("nowhere", &found), CGNSSStatusOk);
  EXPECT_EQ(found, "");
  EXPECT_EQ(volume->FindFile("x", &found, "/Storage Disk/none"), CGNSSStatusFailed);

  EXPECT_EQ(PathExists(kRaw, "t.cmd"), 1);
  EXPECT_EQ(PathExists(kRaw, "vd_tp"), 1);
  EXPECT_EQ(PathExists(kRaw, "u.cmd"), 0);

  // Lines that begin with "$", the last one without its line feed included.
  EXPECT_EQ(volume->CountScriptCommands("t.cmd"), 3u);
  EXPECT_EQ(volume->GetScriptCommandCount(), 3u);
  EXPECT_EQ(volume->CountScriptCommands("missing.cmd"), 0u);
  EXPECT_EQ(volume->GetScriptCommandCount(), 0u);

  EXPECT_EQ(volume->IsDirectoryEmpty(kRaw, "vd_tp"), 1);
  EXPECT_EQ(volume->IsDirectoryEmpty(kRaw, nullptr), 0);
  EXPECT_EQ(volume->IsDirectoryEmpty(kRaw, "t.cmd"), 0);
}

TEST_F(RecordDirectoryTest, ScriptLinesAreCutAt255Characters) {
  auto volume = MakeVolume(kVolumeInternal);
  const std::string raw(kRaw);
  // 255 characters make one line; the 256th starts the next one.
  m_root.Put(raw + "/cut.cmd", std::string(255, 'x') + "$A\n" + std::string(254, 'x') + "$B\n");
  EXPECT_EQ(volume->CountScriptCommands("cut.cmd"), 1u);
}

TEST_F(RecordDirectoryTest, SpaceBookkeeping) {
  auto volume = MakeVolume(kVolumeInternal);
  ASSERT_EQ(volume->Mount(), CGNSSStatusOk);
  const double free = volume->GetFree();
  const double used = volume->GetUsed();
  ASSERT_GT(free, 1000.0);
  EXPECT_EQ(volume->ReserveSpace(0.0), CGNSSStatusOk);
  EXPECT_EQ(volume->ReserveSpace(1000.0), CGNSSStatusOk);
  EXPECT_EQ(volume->GetFree(), free - 1000.0);
  EXPECT_EQ(volume->GetUsed(), used + 1000.0);
  EXPECT_EQ(volume->ReleaseSpace(400.0), CGNSSStatusOk);
  EXPECT_EQ(volume->GetUsed(), used + 600.0);
  // Beyond the free bytes: all of them become used.
  EXPECT_EQ(volume->ReserveSpace(free * 2.0), CGNSSStatusFailed);
  EXPECT_EQ(volume->GetFree(), 0.0);
  EXPECT_EQ(volume->GetUsed(), used + free);
  EXPECT_EQ(volume->ReleaseSpace((used + free) * 2.0), CGNSSStatusFailed);
  EXPECT_EQ(volume->GetUsed(), 0.0);
  EXPECT_EQ(volume->GetFree(), used + free);
}

TEST_F(RecordDirectoryTest, CopyChargesTheDestination) {
  Insert(kMountStorageCard);
  auto internal = MakeVolume(kVolumeInternal);
  auto card = MakeVolume(kVolumeSdCard);
  GetSdCardManager()->OnChange(false);
  ASSERT_TRUE(card->IsMounted());
  ASSERT_EQ(internal->Mount(), CGNSSStatusOk);
  std::filesystem::create_directories(m_root.Host(kCard));

  const std::string raw(kRaw);
  // Listed in an order the test does not know: the sizes are chosen so that
  // whatever order, at most the two small ones fit.
  m_root.Put(raw + "/GABCDA24.001", std::string(40000, 'a'));
  m_root.Put(raw + "/GABCDB24.001", std::string(500, 'b'));
  m_root.Put(raw + "/GABCDC24.001", std::string(700, 'c'));
  card->ReserveSpace(card->GetFree() - 1500.0);

  EXPECT_EQ(internal->Copy("*.001", nullptr, kCard, kVolumeSdCard, nullptr, true), CGNSSStatusDestinationFull);
  EXPECT_EQ(Alarms(), std::vector<Alarm>{Alarm(CGNSSAlarmMemoryFull, kVolumeSdCard)});
  EXPECT_TRUE(Traced("!!! CGNSSAlarmMemoryFull Directory Copy from /Storage Disk/GNSS Raw Data/GABCDA24.001 to "
                     "/Storage Card/GNSS Raw Data !!!"));
  // What was copied before the big file stays, whole; no temporary file is left.
  for (const std::string& name : Names(kCard)) {
    EXPECT_NE(name.substr(0, 2), "$$");
    EXPECT_EQ(m_root.Get(std::string(kCard) + "/" + name), m_root.Get(raw + "/" + name));
  }
  EXPECT_EQ(Names(raw).size(), 3u);

  // A copy under another name, uncharged.
  ClearRecorded();
  std::filesystem::remove_all(m_root.Host(kCard));
  std::filesystem::create_directories(m_root.Host(kCard));
  const double cardFree = card->GetFree();
  EXPECT_EQ(internal->Copy("GABCDA24.001", nullptr, kCard, kVolumeSdCard, "copy.bin", false), CGNSSStatusOk);
  EXPECT_EQ(m_root.Get(std::string(kCard) + "/copy.bin"), std::string(40000, 'a'));
  EXPECT_EQ(card->GetFree(), cardFree);
  EXPECT_EQ(Names(kCard), std::set<std::string>{"copy.bin"});

  // A target that exists already is not replaced: the copy fails and the
  // temporary file goes.
  m_root.Put(std::string(kCard) + "/GABCDB24.001", "older");
  EXPECT_EQ(internal->Copy("GABCDB24.001", nullptr, kCard, kVolumeSdCard, nullptr, false), CGNSSStatusFailed);
  EXPECT_EQ(m_root.Get(std::string(kCard) + "/GABCDB24.001"), "older");
  EXPECT_EQ(Names(kCard), (std::set<std::string>{"copy.bin", "GABCDB24.001"}));
  // A one-character target has no "$$" name.
  EXPECT_EQ(internal->Copy("GABCDB24.001", nullptr, kCard, kVolumeSdCard, "z", false), CGNSSStatusFailed);
  EXPECT_EQ(Alarms(), std::vector<Alarm>{});

  // The card pulled out: alarm 73, nothing copied.
  Remove(kMountStorageCard);
  DispatchStorageMessage(CGNSSMsgSdCardRemoved);
  GetSdCardManager()->OnChange(true);
  EXPECT_EQ(internal->Copy("*.*", nullptr, kCard, kVolumeSdCard, nullptr, true), CGNSSStatusFailed);
  EXPECT_EQ(Alarms(), std::vector<Alarm>{Alarm(CGNSSAlarmSdCardRemoved, 0)});
  EXPECT_FALSE(m_root.Exists(kMountStorageCard));
  // No volume at the destination index.
  EXPECT_EQ(internal->Copy("*.*", nullptr, kCard, kVolumeUsb, nullptr, true), CGNSSStatusFailed);
}

TEST_F(RecordDirectoryTest, RingJoinAndMoves) {
  Insert(kMountUsbStorage);
  auto internal = MakeVolume(kVolumeInternal);
  auto stick = MakeVolume(kVolumeUsb);
  ASSERT_TRUE(stick->IsMounted());
  ASSERT_EQ(internal->Mount(), CGNSSStatusOk);
  const std::string raw(kRaw);
  std::string last(10000, '\0');
  std::string current(5000, '\0');
  for (size_t i = 0; i < last.size(); ++i) last[i] = static_cast<char>(i * 7);
  for (size_t i = 0; i < current.size(); ++i) current[i] = static_cast<char>(i * 13 + 1);
  m_root.Put(raw + "/GABCD.last", last);
  m_root.Put(raw + "/GABCD.current", current);

  EXPECT_EQ(internal->ComputRing(false, "GABCD.last", nullptr, kRaw, kVolumeInternal, "joined"), CGNSSStatusOk);
  EXPECT_EQ(internal->ComputRing(true, "GABCD.current", nullptr, kRaw, kVolumeInternal, "joined"), CGNSSStatusOk);
  EXPECT_EQ(m_root.Get(raw + "/joined"), last + current);
  EXPECT_TRUE(Traced("End ComputRing 1"));

  // Into a sub-folder of the same volume: a rename.
  std::filesystem::create_directories(m_root.Host(raw + "/vd_tp"));
  EXPECT_EQ(internal->Move("joined", nullptr, (raw + "/vd_tp").c_str(), kVolumeInternal), CGNSSStatusOk);
  EXPECT_EQ(m_root.Get(raw + "/vd_tp/joined"), last + current);
  EXPECT_FALSE(m_root.Exists(raw + "/joined"));
  // Onto the stick: a charged copy, then the source goes and its space is released.
  const double stickFree = stick->GetFree();
  const double internalUsed = internal->GetUsed();
  std::filesystem::create_directories(m_root.Host("/USB Storage/GNSS Raw Data"));
  EXPECT_EQ(internal->Move("*.last", nullptr, "/USB Storage/GNSS Raw Data", kVolumeUsb), CGNSSStatusOk);
  EXPECT_EQ(m_root.Get("/USB Storage/GNSS Raw Data/GABCD.last"), last);
  EXPECT_FALSE(m_root.Exists(raw + "/GABCD.last"));
  EXPECT_EQ(stick->GetFree(), stickFree - 10000.0);
  EXPECT_EQ(internal->GetUsed(), internalUsed - 10000.0);

  // The stick pulled out: alarm 21 for a move to it and for a ring from it.
  Remove(kMountUsbStorage);
  DispatchStorageMessage(CGNSSMsgUsbHostRemoved);
  GetUsbManager()->OnChange(true);
  ClearRecorded();
  EXPECT_EQ(internal->Move("*.current", nullptr, "/USB Storage/GNSS Raw Data", kVolumeUsb), CGNSSStatusFailed);
  EXPECT_EQ(stick->ComputRing(false, "*.*", kRaw, kRaw, kVolumeInternal, "x"), CGNSSStatusFailed);
  EXPECT_EQ(Alarms(), (std::vector<Alarm>{Alarm(CGNSSAlarmUsbRemoved, 0), Alarm(CGNSSAlarmUsbRemoved, 0)}));
  EXPECT_EQ(m_root.Get(raw + "/GABCD.current"), current);

  // A ring larger than the room left: alarm 38 with the destination.
  ClearRecorded();
  internal->ReserveSpace(internal->GetFree() - 100.0);
  EXPECT_EQ(internal->ComputRing(false, "*.current", nullptr, kRaw, kVolumeInternal, "y"),
            CGNSSStatusDestinationFull);
  EXPECT_EQ(Alarms(), std::vector<Alarm>{Alarm(CGNSSAlarmMemoryFull, kVolumeInternal)});
  EXPECT_FALSE(m_root.Exists(raw + "/y"));
}

TEST_F(RecordDirectoryTest, OldestFilesAndRemoval) {
  const std::string raw(kRaw);
  // Twelve files, 1 to 12 hours old; sub-folders are searched too.
  for (int i = 1; i <= 12; ++i) {
    const std::string folder = i % 3 == 0 ? raw + "/sub" : raw;
    PutAged(folder + "/G0000" + std::to_string(100 + i) + ".bin", std::string(static_cast<size_t>(i), 'x'), i);
  }
  PutAged(raw + "/20240502.log", "old log", 100);               // logs never go
  PutAged(raw + "/vd_tp/ancient.bin", "post-processing", 100);  // nor post-processing data
  std::filesystem::create_directories(m_root.Host(raw + "/empty"));
  Age(raw + "/empty", 50);  // an empty folder older than every file is kept
  Age(raw + "/sub", 60);    // a folder with files in it is not
  Age(raw + "/vd_tp", 100);

  auto volume = MakeVolume(kVolumeInternal);
  ASSERT_EQ(volume->Mount(), CGNSSStatusOk);
  CGNSSOldestFiles* table = volume->GetAttachedObject();
  ASSERT_NE(table, nullptr);
  ClearFileSlots(table);
  ASSERT_EQ(volume->FindOldestFile(), CGNSSStatusOk);
  std::set<std::string> expected{raw + "/empty"};
  for (int i = 4; i <= 12; ++i) {
    expected.insert((i % 3 == 0 ? raw + "/sub" : raw) + "/G0000" + std::to_string(100 + i) + ".bin");
  }
  EXPECT_EQ(Kept(*table), expected);
  EXPECT_EQ(table->count, 10u);
  EXPECT_EQ(std::string(table->slots[table->oldest].name), "empty");
  EXPECT_EQ(std::string(table->slots[table->replace].name), "G0000104.bin");

  // Removing kept files keeps the table consistent: the oldest is the next one.
  const double used = volume->GetUsed();
  ASSERT_EQ(volume->Remove("G0000112.bin", (raw + "/sub").c_str()), CGNSSStatusOk);
  EXPECT_EQ(volume->GetUsed(), used - 12.0);
  ASSERT_EQ(volume->Remove("G0000111.bin"), CGNSSStatusOk);
  EXPECT_EQ(table->count, 8u);
  EXPECT_EQ(std::string(table->slots[table->oldest].name), "empty");
  expected.erase(raw + "/sub/G0000112.bin");
  expected.erase(raw + "/G0000111.bin");
  EXPECT_EQ(Kept(*table), expected);
  EXPECT_FALSE(m_root.Exists(raw + "/G0000111.bin"));

  // A file open in the service (the recording) is not removed.
  platform::FileHandle open = platform::FileOpen(raw + "/G0000110.bin", platform::kFileAccessWrite,
                                                 platform::FileCreation::kOpenExisting);
  ASSERT_NE(open, platform::kInvalidFileHandle);
  EXPECT_EQ(volume->Remove("G0000110.bin"), CGNSSStatusFailed);
  EXPECT_TRUE(m_root.Exists(raw + "/G0000110.bin"));
  platform::FileClose(open);

  // A pattern removes every match and releases their sum.
  const double before = volume->GetUsed();
  ASSERT_EQ(volume->Remove("*.bin"), CGNSSStatusOk);
  EXPECT_EQ(volume->GetUsed(), before - (1 + 2 + 4 + 5 + 7 + 8 + 10));
  EXPECT_EQ(Names(raw), (std::set<std::string>{"20240502.log", "vd_tp", "sub", "empty"}));
  EXPECT_EQ(Kept(*table), (std::set<std::string>{raw + "/empty", raw + "/sub/G0000106.bin", raw + "/sub/G0000109.bin"}));
}

TEST_F(RecordDirectoryTest, CreateDirectoryTree) {
  EXPECT_EQ(CreateDirectoryTree("/Storage Disk/a/b/c"), CGNSSStatusOk);
  EXPECT_TRUE(std::filesystem::is_directory(m_root.Host("/Storage Disk/a/b/c")));
  EXPECT_EQ(CreateDirectoryTree("/Storage Disk/a/b"), CGNSSStatusOk);
  m_root.Put("/Storage Disk/file", "x");
  EXPECT_EQ(CreateDirectoryTree("/Storage Disk/file"), CGNSSStatusFailed);
  EXPECT_EQ(CreateDirectoryTree("/Storage Disk/file/below"), CGNSSStatusFailed);
  EXPECT_EQ(CreateDirectoryTree("/Storage Disk/../outside"), CGNSSStatusFailed);
  EXPECT_FALSE(std::filesystem::exists(m_root.Outside() + "/outside"));
}

std::vector<std::string> g_refusedLinks;

// A link in a folder's place fails the tree, whether it is the folder or one
// on the way; it stays, nothing is made through it, and it is reported.
TEST_F(RecordDirectoryTest, CreateDirectoryTreeRefusesALinkAndReportsIt) {
  g_refusedLinks.clear();
  platform::SetLinkRefusedSink([](const char* path) { g_refusedLinks.emplace_back(path); });
  std::filesystem::create_directories(m_root.Host("/Storage Disk/theirs"));
  std::filesystem::create_directory_symlink("theirs", m_root.Host("/Storage Disk/way"));
  std::filesystem::create_directory_symlink("theirs", m_root.Host("/Storage Disk/other-way"));
  EXPECT_EQ(CreateDirectoryTree("/Storage Disk/way"), CGNSSStatusFailed);
  EXPECT_EQ(CreateDirectoryTree("/Storage Disk/other-way/sub"), CGNSSStatusFailed);
  platform::SetLinkRefusedSink(nullptr);
  EXPECT_TRUE(std::filesystem::is_symlink(m_root.Host("/Storage Disk/way")));
  EXPECT_TRUE(std::filesystem::is_empty(m_root.Host("/Storage Disk/theirs")));
  EXPECT_EQ(g_refusedLinks, (std::vector<std::string>{"/Storage Disk/way", "/Storage Disk/other-way"}));
}

}  // namespace
