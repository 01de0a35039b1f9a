// PAR,SAV and PAR,LOD on a temporary device root: the saved file's name and
// its byte identity with the slot file, every refusal with its alarm and
// answer (the slot files byte for byte as they were), a load cut short at
// every step, and the next start taking the loaded file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "CommandsFixture.h"
#include "app/AlarmManager.h"
#include "commands/ParFilesInternal.h"
#include "commands/ParListing.h"
#include "config/ConfigFiles.h"
#include "config/ConfigKeys.h"
#include "record/MassStorage.h"
#include "record/StorageManager.h"
#include "runtime/Hooks.h"
#include "tests/support/Files.h"
#include "tests/support/WaitUntil.h"

namespace {

using commandstest::kAck;
using commandstest::kNak;

constexpr const char* kConfig = "/Program Files/GNSS Ostrel/Config";
constexpr const char* kDisk = "/Storage Disk";
// Volume 1's root folder, where the saved configurations lie and the file
// commands list and delete.
constexpr const char* kDiskRoot = "/Storage Disk/GNSS Raw Data";
// Wednesday 2026-01-07 12:34:38 UTC: day 7 of the year.
const CGNSSTime kNow(2400, 3 * 86400.0 + 12 * 3600.0 + 34 * 60 + 56);

class ParFilesTest : public commandstest::CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    SetConfigFolder(kConfig);
    std::filesystem::create_directories(Host(kConfig));
    std::filesystem::create_directories(Host(kDisk));
    // The volumes the receiver registers: the configuration folder (0) and
    // the internal disk (1), mounted as the recording port M mounts it.
    configVolume = std::make_unique<CGNSSMassStorage>(kVolumeConfiguration, kConfig, "");
    diskVolume = std::make_unique<CGNSSMassStorage>(kVolumeInternal, kDiskRoot, kDisk);
    ASSERT_EQ(diskVolume->Mount(), CGNSSStatusOk);
    context.files = &files;
    context.model = 3;
    context.serial = "020021150001";
    context.now = kNow;
    context.leapSeconds = 18.0;
    context.restart = [this] { ++restarts; };
    ASSERT_EQ(SaveConfiguration(files), CGNSSStatusOk);
  }
  void TearDown() override {
    SetParLoadStepHook(nullptr);
    diskVolume.reset();
    configVolume.reset();
    CommandsTest::TearDown();
  }

  std::string Host(const std::string& devicePath) const { return m_root + devicePath; }
  std::string Slot(const char* name) const { return testsupport::ReadFileText(Host(std::string(kConfig) + "/" + name)); }
  std::string CurrentSlot() {
    char name[kConfigNameSize];
    files.GetCurrentConfigFile(name);
    return Slot(name);
  }

  // The line through the handler with this test's context; the port's text.
  std::string Par(const std::string& line) {
    CommandRecord record;
    ParseSentence(record, (line + "\r\n").c_str(), 'A');
    FakeTransport::Take('A');
    const CommandStatus status = OnCommandPARWith(*portA_, record, nullptr, &context);
    std::string text = FakeTransport::Take('A');
    if (status == CGNSSStatusOk && record.mode == kCommandModeSet) text += kAck;
    if (status != CGNSSStatusOk && status != CGNSSStatusAnswered) text += kNak;
    return text;
  }

  bool Alarm(uint32_t code) { return GetAlarmState(code).IsActive(); }

  CGNSSConfigFiles files;
  CParFileContext context;
  std::unique_ptr<CGNSSMassStorage> configVolume;
  std::unique_ptr<CGNSSMassStorage> diskVolume;
  int restarts = 0;
};

TEST(ParMakeFileName, PrefixIdDayAndTime) {
  const struct {
    uint32_t model;
    const char* serial;
    const char* name;
  } cases[] = {
      {3, "020021150001", "LV_50001_007123438.par"},
      {1, "020021150001", "TQ_21150001_007123438.par"},
      {2, "020021150001", "VD_21150001_007123438.par"},
      {3, "0200211", "LV__007123438.par"},  // nothing after the part skipped
      {3, "02", "LV__007123438.par"},
      {1, "", "TQ__007123438.par"},
  };
  for (const auto& c : cases) {
    std::string name;
    ASSERT_EQ(ParMakeFileName(c.model, c.serial, kNow, 18.0, &name), CGNSSStatusOk) << c.serial;
    EXPECT_EQ(name, c.name);
  }
  std::string name = "kept";
  EXPECT_EQ(ParMakeFileName(4, "020021150001", kNow, 18.0, &name), CGNSSStatusRefused);
  EXPECT_EQ(ParMakeFileName(0, "020021150001", kNow, 18.0, &name), CGNSSStatusRefused);
}

TEST(ParFileNames, OnlyPlainNamesPass) {
  for (const char* good : {"LV_1.par", "a", "x.y.par"}) EXPECT_TRUE(ParIsPlainFileName(good)) << good;
  for (const char* bad : {"", "../x.par", "..", "a/b.par", "a\\b.par", "/abs.par", "x..par"}) {
    EXPECT_FALSE(ParIsPlainFileName(bad)) << bad;
  }
}

TEST_F(ParFilesTest, QueriesThroughTheInterpreter) {
  const std::string mem = Run("$PQRVQ,PAR,MEM");
  EXPECT_EQ(mem.rfind("==============================+=================================\r\n"
                      " MEMORY INFORMATION:          |\r\n"
                      "------------------------------|\r\n"
                      " CURRENT MEMORY               | INTERNAL\r\n"
                      " EXTENDED INTERNAL MEMORY     | NOT AVAILABLE\r\n",
                      0),
            0u)
      << mem;
  EXPECT_EQ(mem.substr(mem.size() - 66), "==============================+=================================\r\n");
  for (const char* line : {"$PQRVQ,PAR,mem", "$PQRVQ,PAR,MEM,1", "$PQRVQ,PAR,XYZ", "$PQRVS,PAR"}) {
    EXPECT_EQ(Run(line), kNak) << line;
  }
}

// Milliseconds of real time that `f` takes.
template <class F>
int TimedMs(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return static_cast<int>(
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
}

TEST_F(ParFilesTest, SaveCopiesTheSlotFileByteForByteOnceASecond) {
  RecordProperty("save_ms", TimedMs([this] { EXPECT_EQ(Par("$PQRVS,PAR,SAV,0"), kAck); }));
  const std::string saved = Host(std::string(kDiskRoot) + "/LV_50001_007123438.par");
  ASSERT_TRUE(std::filesystem::exists(saved));
  EXPECT_TRUE(testsupport::ReadFileText(saved) == CurrentSlot()) << "not the slot file's bytes";
  EXPECT_FALSE(Alarm(kAlarmConfigExists));
  // The same second again: the name exists.
  EXPECT_EQ(Par("$PQRVS,PAR,SAV,0"), kNak);
  EXPECT_TRUE(Alarm(kAlarmConfigExists));
}

TEST_F(ParFilesTest, SaveRefusals) {
  // No USB stick, another memory, a form that does not parse: NAK, no alarm.
  for (const char* line : {"$PQRVS,PAR,SAV,2", "$PQRVS,PAR,SAV,1", "$PQRVS,PAR,SAV", "$PQRVS,PAR,SAV,0,1",
                           "$PQRVS,PAR,XYZ,0"}) {
    EXPECT_EQ(Par(line), kNak) << line;
  }
  EXPECT_FALSE(Alarm(kAlarmNotEnoughSpace));
  // A disk with less room than the slot file.
  context.freeSpace = [this](const char*) { return static_cast<double>(CurrentSlot().size() - 1); };
  EXPECT_EQ(Par("$PQRVS,PAR,SAV,0"), kNak);
  EXPECT_TRUE(Alarm(kAlarmNotEnoughSpace));
  context.freeSpace = nullptr;
  context.model = 7;
  EXPECT_EQ(Par("$PQRVS,PAR,SAV,0"), kNak);
  EXPECT_FALSE(std::filesystem::exists(Host(kDiskRoot) + "/LV_50001_007123438.par"));
}

// The save goes through the registered volumes: without volume 0 or 1, or
// with volume 1 not mounted, it is refused; a copy the volume has no room for
// raises the copy's memory-full alarm and is refused too.
TEST_F(ParFilesTest, SaveNeedsItsVolumesAndAnswersTheCopysStatus) {
  const std::string saved = Host(std::string(kDiskRoot) + "/LV_50001_007123438.par");
  diskVolume->Unmount();
  EXPECT_EQ(Par("$PQRVS,PAR,SAV,0"), kNak);
  ASSERT_EQ(diskVolume->Mount(), CGNSSStatusOk);
  configVolume.reset();
  EXPECT_EQ(Par("$PQRVS,PAR,SAV,0"), kNak);
  configVolume = std::make_unique<CGNSSMassStorage>(kVolumeConfiguration, kConfig, "");
  EXPECT_FALSE(std::filesystem::exists(saved));
  // The host has room, the volume's own count has not.
  const double used = diskVolume->GetUsed();
  ASSERT_EQ(diskVolume->ReserveSpace(diskVolume->GetFree() - 10.0), CGNSSStatusOk);
  EXPECT_EQ(Par("$PQRVS,PAR,SAV,0"), kNak);
  EXPECT_TRUE(Alarm(CGNSSAlarmMemoryFull));
  EXPECT_FALSE(std::filesystem::exists(saved));
  diskVolume->ReleaseSpace(diskVolume->GetUsed() - used);
  EXPECT_EQ(Par("$PQRVS,PAR,SAV,0"), kAck);
  EXPECT_TRUE(std::filesystem::exists(saved));
  EXPECT_NEAR(diskVolume->GetUsed() - used, static_cast<double>(CurrentSlot().size()), 1.0);
}

// The USB stick (memory 2) is volume 2: saved to and loaded from its folder.
TEST_F(ParFilesTest, SaveAndLoadOnTheUsbStick) {
  std::filesystem::create_directories(Host("/USB Storage"));
  DeleteUsbManager();  // an earlier test's, which found no stick
  auto usb = std::make_unique<CGNSSMassStorage>(kVolumeUsb, "/USB Storage/GNSS Raw Data", "/USB Storage");
  ASSERT_TRUE(GetUsbManager()->IsPresent());
  ASSERT_EQ(usb->Mount(), CGNSSStatusOk);
  EXPECT_EQ(Par("$PQRVS,PAR,SAV,2"), kAck);
  const std::string saved = Host("/USB Storage/GNSS Raw Data/LV_50001_007123438.par");
  ASSERT_TRUE(std::filesystem::exists(saved));
  EXPECT_TRUE(testsupport::ReadFileText(saved) == CurrentSlot());
  EXPECT_EQ(Par("$PQRVS,PAR,LOD,2,LV_50001_007123438.par"), kAck);
  EXPECT_EQ(Slot(kConfigIndexFile), std::string(1, '\3'));
  usb.reset();
}

TEST_F(ParFilesTest, LoadRefusalsLeaveTheSlotsAsTheyWere) {
  const std::string slot1 = Slot(kConfigSlot1);
  const std::string slot2 = Slot(kConfigSlot2);
  const std::string index = Slot(kConfigIndexFile);
  const std::string good = CurrentSlot();
  std::filesystem::create_directories(Host(kDiskRoot));
  const std::string disk = Host(kDiskRoot) + "/";
  const auto check = [&](const char* legend, const std::string& line, const std::string& answer, uint32_t alarm) {
    ClearAllAlarms();
    EXPECT_EQ(Par(line), answer) << legend;
    if (alarm != 0) {
      EXPECT_TRUE(Alarm(alarm)) << legend;
    }
    EXPECT_TRUE(Slot(kConfigSlot1) == slot1) << legend;
    EXPECT_TRUE(Slot(kConfigSlot2) == slot2) << legend;
    EXPECT_EQ(Slot(kConfigIndexFile), index) << legend;
    EXPECT_EQ(restarts, 0) << legend;
  };
  const std::string nak = kNak;
  check("no .par file", "$PQRVS,PAR,LOD,0,", nak, kAlarmFileNotFound);
  testsupport::WriteFileText(disk + "VD_1_001000000.par", good);
  check("another model's prefix", "$PQRVS,PAR,LOD,0,VD_1_001000000.par", nak, kAlarmIncompatibleConfig);
  check("the one file, of another model", "$PQRVS,PAR,LOD,0", nak, kAlarmIncompatibleConfig);
  testsupport::WriteFileText(disk + "LV_cut.par", good.substr(0, good.size() / 2));
  check("a cut file", "$PQRVS,PAR,LOD,0,LV_cut.par", nak, kAlarmIncompatibleConfig);
  std::string badSum = good;
  badSum[badSum.size() / 3] = static_cast<char>(badSum[badSum.size() / 3] ^ 0x55);
  testsupport::WriteFileText(disk + "LV_sum.par", badSum);
  check("a bad trailer sum", "$PQRVS,PAR,LOD,0,LV_sum.par", nak, kAlarmIncompatibleConfig);
  testsupport::WriteFileText(disk + "LV_empty.par", "");
  check("an empty file", "$PQRVS,PAR,LOD,0,LV_empty.par", nak, kAlarmIncompatibleConfig);
  check("two files and no name", "$PQRVS,PAR,LOD,0", nak, kAlarmTooManyConfigs);
  check("a missing name", "$PQRVS,PAR,LOD,0,LV_none.par", nak, kAlarmFileNotFound);
  check("a path up", "$PQRVS,PAR,LOD,0,../x.par", nak, 0);
  check("a separator", "$PQRVS,PAR,LOD,0,sub/LV_1.par", nak, 0);
  check("a backslash", "$PQRVS,PAR,LOD,0,sub\\LV_1.par", nak, 0);
  check("an absolute path", "$PQRVS,PAR,LOD,0,/Storage Disk/GNSS Raw Data/LV_sum.par", nak, 0);
  check("no USB stick", "$PQRVS,PAR,LOD,2,LV_sum.par", nak, 0);
  EXPECT_FALSE(Alarm(kAlarmFileNotFound));
}

// Tests that read the day's log: its lines from installation on.
class ParTidyTest : public ParFilesTest {
 protected:
  void SetUp() override {
    ParFilesTest::SetUp();
    saved_ = runtime::GetHooks();
    runtime::Hooks hooks = saved_;
    hooks.logLine = [](std::string_view text) {
      const std::lock_guard<std::mutex> guard(g_lock);
      g_dayLog.emplace_back(text);
    };
    runtime::SetHooks(hooks);
    const std::lock_guard<std::mutex> guard(g_lock);
    g_dayLog.clear();
  }
  void TearDown() override {
    runtime::SetHooks(saved_);
    ParFilesTest::TearDown();
  }
  static std::vector<std::string> DayLog() {
    const std::lock_guard<std::mutex> guard(g_lock);
    return g_dayLog;
  }

 private:
  runtime::Hooks saved_;
  static inline std::mutex g_lock;
  static inline std::vector<std::string> g_dayLog;
};

// A medium's first mount: the files that copies to saved configurations
// cut short left under their "$$" names go, from the root folder and the
// mount root (where earlier versions saved), each written to the day's log;
// the saved configurations of earlier versions at the mount root (".par" in
// either case, as the listing finds them) move into the root folder, where
// PAR,LOD finds them. A name the root folder holds already stays where it
// is; other files stay, "$$" names of the user's included.
TEST_F(ParTidyTest, AMediumsFirstMountTidiesWhatCutCopiesAndEarlierVersionsLeft) {
  const std::string good = CurrentSlot();
  const std::string disk = Host(kDisk) + "/";
  const std::string root = Host(kDiskRoot) + "/";
  diskVolume.reset();
  std::filesystem::create_directories(root);
  testsupport::WriteFileText(disk + "LV_old.par", good);
  testsupport::WriteFileText(disk + "mine.PAR", "upper case");
  testsupport::WriteFileText(disk + "$$_old.par", good.substr(0, 100));
  testsupport::WriteFileText(disk + "LV_both.par", "mount root");
  testsupport::WriteFileText(root + "LV_both.par", "root folder");
  testsupport::WriteFileText(disk + "notes.txt", "kept");
  testsupport::WriteFileText(disk + "$$notes.txt", "not a copy's");
  testsupport::WriteFileText(root + "$$_cut.par", good.substr(0, 100));
  testsupport::WriteFileText(root + "$$_CUT.PAR", good.substr(0, 100));
  for (const char* users : {"$$mine.txt", "$$RING.cur", "$$x.parx"}) {
    testsupport::WriteFileText(root + users, "the user's");
  }
  diskVolume = std::make_unique<CGNSSMassStorage>(kVolumeInternal, kDiskRoot, kDisk);
  ASSERT_EQ(diskVolume->Mount(), CGNSSStatusOk);
  EXPECT_TRUE(testsupport::ReadFileText(root + "LV_old.par") == good);
  EXPECT_EQ(testsupport::ReadFileText(root + "mine.PAR"), "upper case");
  for (const std::string& gone :
       {disk + "LV_old.par", disk + "mine.PAR", disk + "$$_old.par", root + "$$_cut.par", root + "$$_CUT.PAR"}) {
    EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
  }
  EXPECT_EQ(testsupport::ReadFileText(disk + "LV_both.par"), "mount root");
  EXPECT_EQ(testsupport::ReadFileText(root + "LV_both.par"), "root folder");
  EXPECT_EQ(testsupport::ReadFileText(disk + "notes.txt"), "kept");
  EXPECT_EQ(testsupport::ReadFileText(disk + "$$notes.txt"), "not a copy's");
  for (const char* users : {"$$mine.txt", "$$RING.cur", "$$x.parx"}) {
    EXPECT_EQ(testsupport::ReadFileText(root + users), "the user's") << users;
  }
  std::vector<std::string> removals;
  for (const std::string& line : DayLog()) {
    if (line.starts_with("Cut copy ")) removals.push_back(line);
  }
  std::sort(removals.begin(), removals.end());
  const std::vector<std::string> expected = {"Cut copy " + std::string(kDisk) + "/$$_old.par removed",
                                             "Cut copy " + std::string(kDiskRoot) + "/$$_CUT.PAR removed",
                                             "Cut copy " + std::string(kDiskRoot) + "/$$_cut.par removed"};
  EXPECT_EQ(removals, expected);
  std::filesystem::remove(root + "LV_both.par");
  // "mine.PAR" is a saved configuration as well: one of two.
  EXPECT_EQ(Par("$PQRVS,PAR,LOD,0"), kNak);
  EXPECT_TRUE(Alarm(kAlarmTooManyConfigs));
  std::filesystem::remove(root + "mine.PAR");
  EXPECT_EQ(Par("$PQRVS,PAR,LOD,0"), kAck);
  EXPECT_EQ(Slot(kConfigIndexFile), std::string(1, '\3'));
}

// The start's cleanup of the configuration folder takes the temporary file
// of a cut PAR,LOD and nothing else.
TEST_F(ParTidyTest, TheConfigurationFolderLosesOnlyACutLoadsCopy) {
  const std::string folder = Host(kConfig) + "/";
  const std::string cut = folder + CopyTemporaryName(kConfigLoadedFile);
  EXPECT_EQ(CopyTemporaryName(kConfigLoadedFile), "$$RLOAD.UCF");
  testsupport::WriteFileText(cut, "cut");
  testsupport::WriteFileText(folder + "$$mine.txt", "the user's");
  testsupport::WriteFileText(folder + "$$rload.ucf", "the user's");
  EXPECT_TRUE(configVolume->RemoveCopyLeftover(kConfigLoadedFile));
  EXPECT_FALSE(std::filesystem::exists(cut));
  EXPECT_EQ(testsupport::ReadFileText(folder + "$$mine.txt"), "the user's");
  EXPECT_EQ(testsupport::ReadFileText(folder + "$$rload.ucf"), "the user's");
  EXPECT_EQ(DayLog(), std::vector<std::string>{"Cut copy " + std::string(kConfig) + "/$$RLOAD.UCF removed"});
  EXPECT_FALSE(configVolume->RemoveCopyLeftover(kConfigLoadedFile));
}

// The internal disk is tidied once a run and a stick once it is inserted: a
// remount of the same medium (after a copy of a folder to it, another
// recording memory) does not tidy it again; after the stick was removed,
// the next one is tidied.
TEST_F(ParTidyTest, AMediumIsTidiedOnceUntilItIsRemoved) {
  std::filesystem::create_directories(Host(kDiskRoot));
  const std::string running = Host(kDiskRoot) + "/$$_run.par";
  testsupport::WriteFileText(running, "a copy running");
  ASSERT_EQ(diskVolume->Unmount(), CGNSSStatusOk);
  ASSERT_EQ(diskVolume->Mount(), CGNSSStatusOk);
  EXPECT_TRUE(std::filesystem::exists(running));

  const std::string stick = Host("/USB Storage/GNSS Raw Data") + "/";
  std::filesystem::create_directories(stick);
  DeleteUsbManager();  // an earlier test's, which found no stick
  testsupport::WriteFileText(stick + "$$_first.par", "cut");
  // The volume mounts itself when its manager finds the stick.
  auto usb = std::make_unique<CGNSSMassStorage>(kVolumeUsb, "/USB Storage/GNSS Raw Data", "/USB Storage");
  ASSERT_TRUE(GetUsbManager()->IsPresent());
  ASSERT_TRUE(usb->IsMounted());
  EXPECT_FALSE(std::filesystem::exists(stick + "$$_first.par"));
  ASSERT_EQ(usb->Unmount(), CGNSSStatusOk);
  testsupport::WriteFileText(stick + "$$_second.par", "a copy running");
  ASSERT_EQ(usb->Mount(), CGNSSStatusOk);
  EXPECT_TRUE(std::filesystem::exists(stick + "$$_second.par"));
  // Out and in again: another stick, maybe.
  GetUsbManager()->HostCallback(0);
  GetUsbManager()->OnChange(true);
  ASSERT_FALSE(usb->IsMounted());
  GetUsbManager()->HostCallback(1);
  GetUsbManager()->OnChange(true);
  ASSERT_TRUE(usb->IsMounted());
  EXPECT_FALSE(std::filesystem::exists(stick + "$$_second.par"));
  usb.reset();
}

// A copy to a saved configuration that runs while the medium is tidied
// keeps its temporary file and ends whole: a cleanup never takes a file that
// a copy writes.
TEST_F(ParTidyTest, ATidyPassesARunningCopyBy) {
  const std::string root = Host(kDiskRoot) + "/";
  std::filesystem::create_directories(root);
  // Four blocks, each followed by the copy's pause.
  std::string big(4 * 16384, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  testsupport::WriteFileText(Host(kConfig) + "/big.par", big);
  CGNSSStatus copied = CGNSSStatusFailed;
  std::thread copy([&] {
    copied = configVolume->Copy("big.par", nullptr, kDiskRoot, kVolumeInternal, "LV_big.par", false);
  });
  const std::string temporary = root + CopyTemporaryName("LV_big.par");
  const bool seen = testsupport::WaitUntil([&] { return std::filesystem::exists(temporary); },
                                           std::chrono::milliseconds(5000), std::chrono::milliseconds(1));
  if (seen) {
    EXPECT_EQ(diskVolume->RemoveSavedConfigurationLeftovers(), 0u);
    diskVolume->TidyMedium();
    EXPECT_TRUE(std::filesystem::exists(temporary)) << "the running copy's file was removed";
  }
  copy.join();
  ASSERT_TRUE(seen) << "no copy seen";
  EXPECT_EQ(copied, CGNSSStatusOk);
  EXPECT_TRUE(testsupport::ReadFileText(root + "LV_big.par") == big);
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_EQ(DayLog(), std::vector<std::string>{});
}

// A copy of any file cut by a kill (a power cut) leaves its "$$" file, which
// the medium's next first mount removes, written to the day's log, as the
// copy's own: its medium's list of running copies names it. A user's files
// of "$$" names stay, one of them the name a copy of another file would
// have used, and so does the list of a copy that runs.
TEST_F(ParTidyTest, ACopyCutByAKillIsRemovedAtTheNextMountAndAUsersDollarFilesStay) {
  const std::string root = Host(kDiskRoot) + "/";
  std::filesystem::create_directories(root);
  // Many blocks, each followed by the copy's pause: the kill comes while it runs.
  std::string big(64 * 16384, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  testsupport::WriteFileText(Host(kConfig) + "/G0010001.26O", big);
  const std::string temporary = root + CopyTemporaryName("G0010001.26O");
  const std::string list = Host(kDisk) + "/" + CGNSSMassStorage::kCopyListName;
  for (const char* users : {"$$notes.txt", "$$010002.26O"}) testsupport::WriteFileText(root + users, "the user's");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    configVolume->Copy("G0010001.26O", nullptr, kDiskRoot, kVolumeInternal, nullptr, false);
    ::_exit(0);
  }
  // The child's start, even on a busy machine, is well within the bound.
  const bool seen = testsupport::WaitUntil([&] { return std::filesystem::exists(temporary); },
                                           std::chrono::seconds(30), std::chrono::milliseconds(1));
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(seen) << "no copy seen";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the copy ended before the kill";
  ASSERT_TRUE(std::filesystem::exists(temporary));

  diskVolume.reset();
  diskVolume = std::make_unique<CGNSSMassStorage>(kVolumeInternal, kDiskRoot, kDisk);
  ASSERT_EQ(diskVolume->Mount(), CGNSSStatusOk);
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_EQ(DayLog(), std::vector<std::string>{"Cut copy " + std::string(kDiskRoot) + "/$$010001.26O removed"});
  for (const char* users : {"$$notes.txt", "$$010002.26O"}) {
    EXPECT_EQ(testsupport::ReadFileText(root + users), "the user's") << users;
  }
  EXPECT_FALSE(std::filesystem::exists(list)) << "the list outlives its copies";

  // A finished copy leaves no line; a later cleanup finds nothing to remove.
  EXPECT_EQ(configVolume->Copy("G0010001.26O", nullptr, kDiskRoot, kVolumeInternal, nullptr, false), CGNSSStatusOk);
  EXPECT_FALSE(std::filesystem::exists(list));
  EXPECT_EQ(diskVolume->RemoveCutCopies(), 0u);
}

// A configuration with NPT 1,0 saved as a .par file, then NPT changed.
class ParLoadTest : public ParFilesTest {
 protected:
  void SetUp() override {
    ParFilesTest::SetUp();
    ASSERT_EQ(cfg::Set(cfg::npt::nmea_like_mode, 0u), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::npt::nmea_mode, 1u), CGNSSStatusOk);
    ASSERT_EQ(SaveConfiguration(files), CGNSSStatusOk);
    ASSERT_EQ(Par("$PQRVS,PAR,SAV,0"), kAck);
    ASSERT_EQ(cfg::Set(cfg::npt::nmea_like_mode, 1u), CGNSSStatusOk);
    ASSERT_EQ(cfg::Set(cfg::npt::nmea_mode, 1u), CGNSSStatusOk);
    ASSERT_EQ(SaveConfiguration(files), CGNSSStatusOk);
  }

  // The next start's load: the NPT pair it finds (-1 when it fell back to
  // the defaults).
  int NextStartNpt() {
    CGNSSConfigFiles next;
    CGNSSConfig* running = gl_Config;
    gl_Config = nullptr;
    LoadConfiguration(next);
    const bool defaults = (next.LoadStatus() & kLoadDefaults) != 0;
    const int npt = cfg::Get(cfg::npt::nmea_like_mode) * 10 + cfg::Get(cfg::npt::nmea_mode);
    delete gl_Config;
    gl_Config = running;
    return defaults ? -1 : npt;
  }

  static constexpr const char* kSaved = "$PQRVS,PAR,LOD,0,LV_50001_007123438.par";
};

TEST_F(ParLoadTest, ModelThreeHoldsItsSavesAndTheNextStartTakesTheFile) {
  RecordProperty("load_ms", TimedMs([this] { EXPECT_EQ(Par(kSaved), kAck); }));
  EXPECT_EQ(restarts, 0);
  EXPECT_EQ(Slot(kConfigIndexFile), std::string(1, '\3'));
  EXPECT_FALSE(std::filesystem::exists(Host(std::string(kConfig) + "/" + kConfigSlot2)));
  // A later change and its save do not write over the loaded file.
  ASSERT_EQ(cfg::Set(cfg::npt::nmea_mode, 0u), CGNSSStatusOk);
  EXPECT_EQ(SaveConfiguration(files), CGNSSStatusOk);
  EXPECT_TRUE(Slot(kConfigSlot1) == testsupport::ReadFileText(Host(kDiskRoot) + "/LV_50001_007123438.par"));
  EXPECT_EQ(NextStartNpt(), 1);
}

TEST_F(ParLoadTest, ModelsOneAndTwoRestartAtOnce) {
  context.model = 1;
  std::filesystem::rename(Host(kDiskRoot) + "/LV_50001_007123438.par", Host(kDiskRoot) + "/TQ_1.par");
  EXPECT_EQ(Par("$PQRVS,PAR,LOD,0,TQ_1.par"), kAck);
  EXPECT_EQ(restarts, 1);
  // The file stays locked until the restart.
  if (gl_Config != nullptr) gl_Config->UnlockFile();
  EXPECT_EQ(NextStartNpt(), 1);
}

// A saved configuration whose extension is in capitals (a stick written
// elsewhere, or a file moved in by hand) is counted and loaded as one in
// lower case, under its own name.
TEST_F(ParLoadTest, AnExtensionInCapitalsCountsAndLoadsWithoutItsName) {
  const std::string disk = Host(kDiskRoot) + "/";
  std::filesystem::rename(disk + "LV_50001_007123438.par", disk + "LV_mine.PAR");
  testsupport::WriteFileText(disk + "LV_notes.par.txt", "not a configuration");
  EXPECT_EQ(Par("$PQRVS,PAR,LOD,0,"), kAck);
  EXPECT_TRUE(Slot(kConfigSlot1) == testsupport::ReadFileText(disk + "LV_mine.PAR"));
  EXPECT_EQ(NextStartNpt(), 1);

  // Beside another one, it is one of two.
  ClearAllAlarms();
  testsupport::WriteFileText(disk + "LV_other.par", testsupport::ReadFileText(disk + "LV_mine.PAR"));
  EXPECT_EQ(Par("$PQRVS,PAR,LOD,0,"), kNak);
  EXPECT_TRUE(Alarm(kAlarmTooManyConfigs));
}

int g_cutAt = -1;
void CutHere(int step) {
  if (step == g_cutAt) ::_exit(0);
}

class ParLoadCutTest : public ParLoadTest, public ::testing::WithParamInterface<int> {};

// The load runs in a child that ends at the step; the next start then finds
// the running configuration before the index moves and the loaded file
// after, never the defaults.
TEST_P(ParLoadCutTest, ALoadCutAtAnyStepLeavesAConfigurationTheNextStartLoads) {
  const int step = GetParam();
  g_cutAt = step;
  SetParLoadStepHook(CutHere);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Par(kSaved);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  SetParLoadStepHook(nullptr);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(NextStartNpt(), step < 2 ? 11 : 1);
}

INSTANTIATE_TEST_SUITE_P(EveryStep, ParLoadCutTest, ::testing::Values(0, 1, 2, 3));

}  // namespace
