/*
 * Exercises the mass-storage volume records over the fixture's file tree. It covers the per-index
 * registration table, how a volume's name picks its mount root and type, and the space counts
 * while mounted. It also covers the refusal to unmount or remount while files are open, mounting
 * after a medium appears or whose folder is gone, and directory creation. Each case builds volumes
 * with MakeVolume or the constructor, drives them through Mount, Unmount, Remount or
 * UpdateSizeUsed, and checks getters, traces and the alarms the fixture collects.
 */
#include "record/MassStorage.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/Files.h"
#include "tests/record/RecordTestSupport.h"

namespace {

using recordtest::FakePort;
using recordtest::MakeVolume;

// Adds nothing to StorageFixture, which supplies m_root, Insert, Remove, Traced and Alarms to
// every case below.
class MassStorageTest : public recordtest::StorageFixture {};

TEST_F(MassStorageTest, TheTableHoldsOneRecordPerIndex) {
  auto internal = MakeVolume(kVolumeInternal);
  // The table lookup returns the very record MakeVolume registered.
  EXPECT_EQ(GetMassStorage(kVolumeInternal), internal.get());
  EXPECT_NE(internal->GetAttachedObject(), nullptr);
  EXPECT_EQ(internal->GetFileSystem(), "vfat");

  {
    // A second record of a taken index stays empty and unregistered, and
    // its end leaves the first one in the table.
    CGNSSMassStorage second(kVolumeInternal, "/Elsewhere", "", nullptr);
    EXPECT_FALSE(second.IsRegistered());
    EXPECT_EQ(second.GetName(), "");
  }
  EXPECT_EQ(GetMassStorage(kVolumeInternal), internal.get());

  // Built directly with null arguments, this record is not registered, yet it still reports ext3
  // and no attached object.
  CGNSSMassStorage work(kVolumeWork, nullptr, nullptr, nullptr);
  EXPECT_FALSE(work.IsRegistered());
  EXPECT_EQ(work.GetFileSystem(), "ext3");
  EXPECT_EQ(work.GetAttachedObject(), nullptr);
  auto temp = MakeVolume(kVolumeLog);
  EXPECT_EQ(temp->GetAttachedObject(), nullptr);

  // An index equal to the table size, or the largest uint32, is out of range, and the lookup gives
  // null.
  EXPECT_EQ(GetMassStorage(kVolumeTableSize), nullptr);
  EXPECT_EQ(GetMassStorage(std::numeric_limits<uint32_t>::max()), nullptr);
  // Destroying the owning record clears its entry, so the lookup for that index gives null again.
  internal.reset();
  EXPECT_EQ(GetMassStorage(kVolumeInternal), nullptr);
}

TEST_F(MassStorageTest, MountRootAndTypeFollowTheName) {
  struct Case {
    const char* name;
    const char* mountRoot;
    uint32_t type;
  };
  // The root is the leading folder of the name, so "/USB Storage/Moved/Here" gives "/USB Storage"
  // and type 2; "/Temp" gives an empty root but type 1.
  const Case cases[] = {
      {"/Storage Disk/GNSS Raw Data", "/Storage Disk", 1},
      {"/Storage Card/GNSS Raw Data", "/Storage Card", 3},
      {"/USB Storage/Moved/Here", "/USB Storage", 2},
      {"/USB Storage", "/USB Storage", 2},
      {"/Temp", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGNSSMassStorage volume(kVolumeWork, c.name, "", nullptr);
    // Root and type are read only after SetMountRoot has derived them from the name.
    volume.SetMountRoot();
    EXPECT_EQ(volume.GetMountRoot(), c.mountRoot);
    EXPECT_EQ(volume.GetVolumeType(), c.type);
  }
}

TEST_F(MassStorageTest, FreeAndUsedSpaceOfAMountedVolume) {
  // Only the first two files count as used: 1000 + 2345 = 3345 bytes.
  m_root.Put("/Storage Disk/GNSS Raw Data/G0010001.bin", std::string(1000, 'a'));
  m_root.Put("/Storage Disk/sub/deeper/b.txt", std::string(2345, 'b'));
  m_root.Put("/Storage Disk/Storage Card/skipped.bin", std::string(500, 'c'));  // another volume's folder
  m_root.Put("/Temp/outside.bin", std::string(999, 'd'));
  auto volume = MakeVolume(kVolumeInternal);
  // Before Mount the volume reports no total size.
  EXPECT_EQ(volume->GetTotalSize(), 0.0);

  ASSERT_EQ(volume->Mount(), CGNSSStatusOk);
  platform::DiskSpace space;
  ASSERT_TRUE(platform::DiskFreeSpace("/Storage Disk", &space));
  EXPECT_TRUE(volume->IsMounted());
  EXPECT_EQ(volume->GetUsed(), 3345.0);
  // Other writers on the host's disk may move its free space meanwhile.
  constexpr double kSlack = 64.0 * 1024 * 1024;
  EXPECT_NEAR(volume->GetFree(), static_cast<double>(space.freeBytesToCaller), kSlack);
  // Other used is the disk's size minus the caller's free space, less the volume's own 3345 bytes.
  EXPECT_NEAR(volume->GetOtherUsed(), static_cast<double>(space.totalBytes - space.freeBytesToCaller) - 3345.0,
              kSlack);
  EXPECT_EQ(volume->GetMountedRoot(), "/Storage Disk");
  const double total = volume->GetTotalSize();
  // While mounted, total is free plus used.
  EXPECT_EQ(total, volume->GetFree() + 3345.0);

  // Counting again moves the new bytes from free to used, the reserve kept aside.
  m_root.Put("/Storage Disk/GNSS Raw Data/G0010002.bin", std::string(5000, 'e'));
  ASSERT_EQ(volume->UpdateSizeUsed(), CGNSSStatusOk);
  // 3345 + 5000 = 8345 bytes are counted, but used reports 8345 - 1024 = 7321 while free drops by
  // the full 8345; the 1024 reserve belongs to neither, and the total is unchanged.
  EXPECT_EQ(volume->GetUsed(), 8345.0 - 1024.0);
  EXPECT_EQ(volume->GetFree(), total - 8345.0);
  EXPECT_TRUE(volume->IsReserved());
  EXPECT_EQ(volume->GetTotalSize(), total);

  EXPECT_EQ(volume->Unmount(), CGNSSStatusOk);
  EXPECT_FALSE(volume->IsMounted());
  // Counting an unmounted volume still succeeds and leaves free and used at zero.
  EXPECT_EQ(volume->UpdateSizeUsed(), CGNSSStatusOk);
  EXPECT_EQ(volume->GetFree() + volume->GetUsed(), 0.0);
}

TEST_F(MassStorageTest, UnmountIsRefusedWhileFilesAreOpen) {
  struct Case {
    const char* legend;
    uint32_t ownFiles;
    uint32_t sessionTarget;
    uint32_t sessionFiles;
    int refusedWith;  // open files reported, 0: unmounted
  };
  // Port S's own open files count, and a port R session counts only when it targets the card; a
  // session on the internal volume is ignored.
  const Case cases[] = {
      {"two files on port S", 2, 0, 0, 2},
      {"a session file on the card", 0, kVolumeSdCard, 1, 1},
      {"session files on another volume", 0, kVolumeInternal, 2, 0},
      {"nothing open", 0, 0, 0, 0},
  };
  // The card's folder must exist, or Mount on the card would fail.
  Insert(kMountStorageCard);
  auto card = MakeVolume(kVolumeSdCard);
  FakePort portS('S');
  FakePort portR('R');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    portS.files.openCount = c.ownFiles;
    portR.files.targetType = c.sessionTarget;
    portR.files.targetFiles = c.sessionFiles;
    ASSERT_EQ(card->Mount(), CGNSSStatusOk);
    const double free = card->GetFree();
    // With any file counted, Unmount fails, the trace names the count, and the free space stays as
    // it was.
    EXPECT_EQ(card->Unmount(), c.refusedWith != 0 ? CGNSSStatusFailed : CGNSSStatusOk);
    EXPECT_EQ(card->IsMounted(), c.refusedWith != 0);
    if (c.refusedWith != 0) {
      EXPECT_TRUE(Traced("UnMount on 3 Impossible: " + std::to_string(c.refusedWith) + " files opened"));
      EXPECT_EQ(card->GetFree(), free);
      // Clearing both ports lets the second Unmount succeed, so each case starts from an unmounted
      // card.
      portS.files.openCount = 0;
      portR.files.targetFiles = 0;
      ASSERT_EQ(card->Unmount(), CGNSSStatusOk);
    }
    // After a successful Unmount the total size is zero.
    EXPECT_EQ(card->GetTotalSize(), 0.0);
  }
}

TEST_F(MassStorageTest, OpenFilesOfTheVolumesPortAndTheSession) {
  struct Case {
    const char* legend;
    bool raw, atl, nrc;
    uint32_t sessionTarget;
    bool sessionOpen;
    int expected;
  };
  // Any one of raw, ATL or NRC open on port M counts one; port R's session counts only when it is
  // open and targets this volume.
  const Case cases[] = {
      {"raw file", true, false, false, 0, false, 1},
      {"ATL file", false, true, false, 0, false, 1},
      {"NRC file", false, false, true, 0, false, 1},
      {"session on this volume", false, false, false, kVolumeInternal, true, 1},
      {"session on the card", false, false, false, kVolumeSdCard, true, 0},
      {"nothing", false, false, false, kVolumeInternal, false, 0},
  };
  auto internal = MakeVolume(kVolumeInternal);
  FakePort portM('M');
  FakePort portR('R');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    portM.files.raw = c.raw;
    portM.files.atl = c.atl;
    portM.files.nrc = c.nrc;
    portR.files.targetType = c.sessionTarget;
    portR.files.raw = c.sessionOpen;
    EXPECT_EQ(internal->HasOpenFiles(), c.expected);
  }
}

TEST_F(MassStorageTest, RemountMovesVolumeOneOntoAnotherMedium) {
  auto internal = MakeVolume(kVolumeInternal);
  ASSERT_EQ(internal->Mount(), CGNSSStatusOk);
  FakePort portM('M');
  portM.files.openCount = 1;
  // With a file open on port M, Remount is refused and the name and mount are kept.
  EXPECT_EQ(internal->Remount("/Storage Card/Moved"), CGNSSStatusFailed);  // a file still open
  EXPECT_EQ(internal->GetName(), "/Storage Disk/GNSS Raw Data");
  EXPECT_TRUE(internal->IsMounted());

  portM.files.openCount = 0;
  // Remount succeeds without a card, taking the card's root and type 3 but staying unmounted.
  EXPECT_EQ(internal->Remount("/Storage Card/Moved"), CGNSSStatusOk);  // no card: not mounted
  EXPECT_EQ(internal->GetMountRoot(), "/Storage Card");
  EXPECT_EQ(internal->GetVolumeType(), 3u);
  EXPECT_FALSE(internal->IsMounted());

  Insert(kMountStorageCard);
  // The inserted folder, the insertion message and the manager's change notice together make the
  // card usable for Mount.
  ASSERT_TRUE(DispatchStorageMessage(CGNSSMsgSdCardInserted));
  GetSdCardManager()->OnChange(true);
  EXPECT_EQ(internal->Mount(), CGNSSStatusOk);
  EXPECT_TRUE(internal->IsMounted());
  EXPECT_EQ(internal->GetMountedRoot(), "/Storage Card");
}

TEST_F(MassStorageTest, MountGivesUpOnAMediumWhoseFolderNeverAppears) {
  struct Case {
    const char* legend;
    int32_t index;
    const char* mountRoot;
    uint32_t presentMessage;
    uint32_t tries;
  };
  // tries is the least number of 200 ms retries before Mount gives up, so the volume-1 case takes
  // at least 16 × 200 = 3200 ms.
  const Case cases[] = {
      {"SD card", kVolumeSdCard, kMountStorageCard, CGNSSMsgSdCardInserted, 50},
      {"volume 1 on the SD card", kVolumeInternal, kMountStorageCard, CGNSSMsgSdCardInserted, 16},
      {"USB stick", kVolumeUsb, kMountUsbStorage, CGNSSMsgUsbHostInserted, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    Insert(c.mountRoot);
    auto card = MakeVolume(kVolumeSdCard);
    auto stick = MakeVolume(kVolumeUsb);
    auto internal = MakeVolume(kVolumeInternal);
    CGNSSStorageManager* manager =
        c.mountRoot == kMountStorageCard ? static_cast<CGNSSStorageManager*>(GetSdCardManager()) : GetUsbManager();
    ASSERT_TRUE(manager->IsPresent());
    CGNSSMassStorage& volume = *GetMassStorage(static_cast<uint32_t>(c.index));
    if (c.index == kVolumeInternal) {
      // Volume 1 is moved onto the card first, so its medium is the card.
      ASSERT_EQ(volume.Remount("/Storage Card/Raw"), CGNSSStatusOk);
    }
    ASSERT_EQ(volume.Unmount(), CGNSSStatusOk);

    // The platform reports the medium, but its folder is gone.
    Remove(c.mountRoot);
    // The presence message is dispatched after the folder is gone, so Mount keeps retrying against
    // a missing folder.
    DispatchStorageMessage(c.presentMessage);
    const int64_t start = platform::MonotonicMs();
    EXPECT_EQ(volume.Mount(), CGNSSStatusFailed);
    EXPECT_GE(platform::MonotonicMs() - start, static_cast<int64_t>(c.tries) * 200);
    // Giving up also marks the medium absent in its manager.
    EXPECT_FALSE(manager->IsPresent());
    EXPECT_EQ(manager->MediumState(), CGNSSStorageManager::kMediumAbsent);
  }
}

TEST_F(MassStorageTest, CreateDirectoryMakesTheMissingFolders) {
  // Every missing folder down to c is made in one call.
  CGNSSMassStorage deep(kVolumeWork, "/Storage Disk/a/b/c", kMountStorageDisk, nullptr);
  EXPECT_EQ(deep.CreateDirectory(), CGNSSStatusOk);
  EXPECT_TRUE(std::filesystem::is_directory(m_root.Host("/Storage Disk/a/b/c")));

  m_root.Put("/Storage Disk/file", "x");
  // A plain file in the path blocks creation: the call fails and raises one mount-error alarm with
  // parameter 0.
  CGNSSMassStorage blocked(kVolumeWork, "/Storage Disk/file/sub", kMountStorageDisk, nullptr);
  EXPECT_EQ(blocked.CreateDirectory(), CGNSSStatusFailed);
  EXPECT_EQ(Alarms(), (std::vector<std::pair<uint32_t, uint32_t>>{{CGNSSAlarmMountError, 0}}));
}

}  // namespace
