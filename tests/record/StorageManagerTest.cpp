/*
 * Tests the card and USB storage managers against a temporary device root, where Insert and Remove
 * create and delete a medium's mount folder. DispatchStorageMessage hands a presence message to
 * the manager, which records the medium and device state and posts its change bit to the owner
 * task, here an EventSink. A later OnChange call acts on that state: it mounts the volume made by
 * MakeVolume or, on removal, feeds stop commands to each FakePort with recording files open and
 * raises one alarm per command. The message has to come before OnChange, and the folder has to
 * change before the message, for the handler to see the new state.
 */
#include "record/StorageManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/record/RecordTestSupport.h"

namespace {

using recordtest::EventSink;
using recordtest::FakePort;
using recordtest::MakeVolume;
using Alarm = std::pair<uint32_t, uint32_t>;

// Adds nothing to the shared storage fixture, which provides the folders, managers, recorded
// alarms and traces; the subclass only gives these tests their own suite name.
class StorageManagerTest : public recordtest::StorageFixture {};

TEST_F(StorageManagerTest, InitTakesThePresenceFromTheFolder) {
  // The second pass inserts both folders before the volumes are made, so each manager's presence
  // comes from the folders it finds when it is created.
  for (bool inserted : {false, true}) {
    SCOPED_TRACE(inserted ? "inserted" : "absent");
    if (inserted) {
      Insert(kMountStorageCard);
      Insert(kMountUsbStorage);
    }
    auto card = MakeVolume(kVolumeSdCard);
    auto stick = MakeVolume(kVolumeUsb);
    EXPECT_EQ(GetSdCardManager()->IsPresent(), inserted);
    // The card manager leaves its medium state unknown even with the folder present, while the USB
    // manager sets 1 or 0 at once.
    EXPECT_EQ(GetSdCardManager()->MediumState(), CGNSSStorageManager::kMediumUnknown);
    EXPECT_EQ(GetUsbManager()->IsPresent(), inserted);
    EXPECT_EQ(GetUsbManager()->MediumState(), inserted ? 1u : 0u);
    // The stick is mounted at once; the card waits for the recording task.
    EXPECT_EQ(stick->IsMounted(), inserted);
    EXPECT_FALSE(card->IsMounted());
    // The detection trace appears only in the pass where the card folder existed when the manager
    // was created.
    EXPECT_EQ(Traced("SDcard detected"), inserted);
  }
}

TEST_F(StorageManagerTest, WindowMessagesReachTheCallbacksAndSignalTheOwner) {
  // One message to dispatch, the event bit it should post, and the card medium, USB medium and USB
  // device states expected after it.
  struct Case {
    uint32_t message;
    uint32_t bit;
    uint32_t sdMedium, usbMedium, usbDevice;
  };
  // The rows run in order on the same managers, so each state carries over from the rows before
  // it. For example, the card medium stays 1 through all four USB rows until the card removal sets
  // it back to 0.
  const Case cases[] = {
      {CGNSSMsgSdCardInserted, CGNSSEventSdCardChange, 1, 0, 0},
      {CGNSSMsgUsbHostInserted, CGNSSEventUsbChange, 1, 1, 0},
      {CGNSSMsgUsbDeviceOn, CGNSSEventUsbChange, 1, 1, 1},
      {CGNSSMsgUsbDeviceOff, CGNSSEventUsbChange, 1, 1, 0},
      {CGNSSMsgUsbHostRemoved, CGNSSEventUsbChange, 1, 0, 0},
      {CGNSSMsgSdCardRemoved, CGNSSEventSdCardChange, 0, 0, 0},
  };
  // A storage message is claimed even when no manager exists yet to take it, while an unknown code
  // returns false.
  EXPECT_TRUE(DispatchStorageMessage(CGNSSMsgSdCardInserted));  // no manager yet: dropped
  EXPECT_FALSE(DispatchStorageMessage(0x0506));
  auto card = MakeVolume(kVolumeSdCard);
  auto stick = MakeVolume(kVolumeUsb);
  EventSink owner;
  // With both owners set to the sink, each handled message posts its bit there, and owner.Next()
  // returns the bits in the order they were posted.
  GetSdCardManager()->SetOwnerTask(EventSink::kId);
  GetUsbManager()->SetOwnerTask(EventSink::kId);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_TRUE(DispatchStorageMessage(c.message));
    // Card messages post the card change bit; the USB host and device messages all post the USB
    // change bit.
    EXPECT_EQ(owner.Next(), c.bit);
    EXPECT_EQ(GetSdCardManager()->MediumState(), c.sdMedium);
    EXPECT_EQ(GetUsbManager()->MediumState(), c.usbMedium);
    EXPECT_EQ(GetUsbManager()->DeviceState(), c.usbDevice);
    // Only the change handler acts on it.
    EXPECT_FALSE(GetSdCardManager()->IsPresent());
  }
}

TEST_F(StorageManagerTest, RemovalStopsWhatRecordsOnTheMedium) {
  // Which of the three recording files the port has open, and the exact commands expected at the
  // port when the medium is removed.
  struct Case {
    const char* legend;
    bool raw, nrc, atl;
    std::vector<std::string> fed;
  };
  // Each open file adds one stop command, in the order raw, NRC, ATL. With only the ATL file open,
  // one command is fed and so one alarm is raised.
  const Case cases[] = {
      {"nothing open", false, false, false, {}},
      {"only the ATL file", false, false, true, {"$PQRVS,ATL,OFF\r\n"}},
      {"all three", true, true, true, {"$PQRVS,REC,S\r\n", "$PQRVS,NRC,OFF\r\n", "$PQRVS,ATL,OFF\r\n"}},
  };
  // The mount folder, volume index, letter of the port that records on that medium, removal
  // message and alarm for one medium.
  struct Medium {
    const char* mountRoot;
    int32_t index;
    uint8_t port;
    uint32_t removed;
    uint32_t alarm;
  };
  const Medium media[] = {
      {kMountStorageCard, kVolumeSdCard, 'S', CGNSSMsgSdCardRemoved, CGNSSAlarmSdCardRemoved},
      {kMountUsbStorage, kVolumeUsb, 'U', CGNSSMsgUsbHostRemoved, CGNSSAlarmUsbRemoved},
  };
  for (const Medium& m : media) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(m.mountRoot) + ", " + c.legend);
      // Clears what earlier passes recorded, so the alarm check below sees only this pass's
      // alarms.
      ClearRecorded();
      Insert(m.mountRoot);
      auto volume = MakeVolume(m.index);
      // The file flags set just below say which recording files this port has open on the medium
      // when it goes.
      FakePort port(m.port);
      port.files.raw = c.raw;
      port.files.nrc = c.nrc;
      port.files.atl = c.atl;
      // Picks the manager for this medium so that both media run the same steps. The card is
      // handled with false and the stick with true.
      const auto onChange = [&] {
        if (m.index == kVolumeSdCard) {
          GetSdCardManager()->OnChange(false);  // in full, as at the recording task's start
        } else {
          GetUsbManager()->OnChange(true);
        }
      };
      // The first call mounts the medium that was just inserted. The assertion stops the pass
      // early if that failed, since the removal half would then mean nothing.
      onChange();
      ASSERT_TRUE(volume->IsMounted());

      // The folder is deleted before the message is sent, so the handler that follows finds the
      // medium gone.
      Remove(m.mountRoot);
      DispatchStorageMessage(m.removed);
      onChange();
      EXPECT_EQ(port.Commands(), c.fed);
      // One alarm per fed command, each carrying the medium's alarm and 0. With nothing open there
      // are no commands and no alarms.
      EXPECT_EQ(Alarms(), std::vector<Alarm>(c.fed.size(), Alarm{m.alarm, 0}));
      // Files still open keep the volume mounted until the stop commands close them.
      EXPECT_EQ(volume->IsMounted(), !c.fed.empty());
    }
  }
}

TEST_F(StorageManagerTest, AChangeIsHandledOnce) {
  auto card = MakeVolume(kVolumeSdCard);
  Insert(kMountStorageCard);
  DispatchStorageMessage(CGNSSMsgSdCardInserted);
  // Consumes the change posted by the insertion message and mounts the card.
  GetSdCardManager()->OnChange(true);
  ASSERT_TRUE(card->IsMounted());
  // The card is unmounted by hand. A second OnChange that handled the same change again would
  // mount it again, so the unmounted card shows that the change was consumed.
  ASSERT_EQ(card->Unmount(), CGNSSStatusOk);
  GetSdCardManager()->OnChange(true);  // nothing changed since
  EXPECT_FALSE(card->IsMounted());

  // The device side alone refreshes the USB manager's copy, nothing else.
  auto stick = MakeVolume(kVolumeUsb);
  // Only the USB device state changes. OnChange copies it into LastDeviceState but leaves the
  // stick, whose folder was never inserted, unmounted.
  DispatchStorageMessage(CGNSSMsgUsbDeviceOn);
  GetUsbManager()->OnChange(true);
  EXPECT_EQ(GetUsbManager()->LastDeviceState(), 1u);
  EXPECT_FALSE(stick->IsMounted());
}

TEST_F(StorageManagerTest, VolumeOneMovedOntoTheCardFollowsIt) {
  // With the recording memory set to 9, the card manager also acts for the internal volume once
  // that volume lives under the card's folder.
  SetRecordingMemory(9);
  Insert(kMountStorageCard);
  auto card = MakeVolume(kVolumeSdCard);
  auto internal = MakeVolume(kVolumeInternal);
  // Remounts the internal volume inside the card's mount folder, so removing the card takes that
  // volume's files away.
  ASSERT_EQ(internal->Remount("/Storage Card/Moved"), CGNSSStatusOk);
  ASSERT_TRUE(internal->IsMounted());
  FakePort portM('M');

  // Removed while volume 1 records on it: its recording is stopped.
  portM.files.raw = true;
  Remove(kMountStorageCard);
  DispatchStorageMessage(CGNSSMsgSdCardRemoved);
  GetSdCardManager()->OnChange(true);
  // Only the raw file is open, so just the recording stop command is fed and a single card removal
  // alarm is raised.
  EXPECT_EQ(portM.Commands(), std::vector<std::string>{"$PQRVS,REC,S\r\n"});
  EXPECT_EQ(Alarms(), std::vector<Alarm>{Alarm(CGNSSAlarmSdCardRemoved, 0)});
  // The internal volume stays mounted because its raw file is still open when the card goes.
  EXPECT_TRUE(internal->IsMounted());

  // Inserted again and removed with nothing open: mounted, then unmounted.
  Insert(kMountStorageCard);
  DispatchStorageMessage(CGNSSMsgSdCardInserted);
  GetSdCardManager()->OnChange(true);
  EXPECT_TRUE(card->IsMounted());
  portM.files.raw = false;
  // With the raw file closed and the internal volume unmounted by hand, the next removal finds
  // nothing open on the card.
  ASSERT_EQ(internal->Unmount(), CGNSSStatusOk);
  Remove(kMountStorageCard);
  DispatchStorageMessage(CGNSSMsgSdCardRemoved);
  GetSdCardManager()->OnChange(true);
  EXPECT_FALSE(card->IsMounted());
  Insert(kMountStorageCard);
  DispatchStorageMessage(CGNSSMsgSdCardInserted);
  GetSdCardManager()->OnChange(true);
  // Inserting the card again brings the internal volume back mounted along with it.
  EXPECT_TRUE(internal->IsMounted());

  // With another memory setting volume 1 is left alone.
  SetRecordingMemory(0);
  Remove(kMountStorageCard);
  DispatchStorageMessage(CGNSSMsgSdCardRemoved);
  GetSdCardManager()->OnChange(true);
  // Under setting 0 the card removal no longer touches the internal volume, which stays mounted.
  EXPECT_TRUE(internal->IsMounted());
}

}  // namespace
