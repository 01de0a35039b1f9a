/*
 * Tests CGNSSVolumeWatcher, which watches the device root for mount folders appearing and
 * vanishing and reports each change through a callback. Here the callback posts the message to a
 * platform::Window whose loop runs on its own thread and passes every message to
 * DispatchStorageMessage. The manager then sets its medium state and posts its change bit to the
 * EventSink owner, and a following OnChange mounts or unmounts the volume. TearDown stops the
 * watcher before it ends the window loop and joins the thread.
 */
#include "record/VolumeWatcher.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/Window.h"
#include "tests/record/RecordTestSupport.h"

namespace {

using recordtest::EventSink;
using recordtest::MakeVolume;

// The service's main window as far as the media go: its loop hands the
// presence messages to the managers.
class VolumeWatcherTest : public recordtest::StorageFixture {
 protected:
  // Starts the window's message loop on its own thread after the fixture's own setup, and keeps it
  // running for the whole test.
  void SetUp() override {
    StorageFixture::SetUp();
    m_loop = std::thread([this] { m_window.Run(); });
  }
  // Stops the watcher first so that nothing more is posted, then ends the loop and joins its
  // thread before the fixture tears the root down.
  void TearDown() override {
    m_watcher.Stop();
    m_window.PostQuit(0);
    m_loop.join();
    StorageFixture::TearDown();
  }

  // Every message posted to the window goes to the storage managers, and the procedure returns 0
  // for each.
  platform::Window m_window{"OstrelTest", "Ostrel", [](uint32_t message, uintptr_t, intptr_t) -> intptr_t {
                              DispatchStorageMessage(message);
                              return 0;
                            }};
  std::thread m_loop;
  CGNSSVolumeWatcher m_watcher;
};

TEST_F(VolumeWatcherTest, AMediumFolderComingAndGoingSignalsItsManager) {
  struct Medium {
    const char* mountRoot;
    int32_t index;
    uint32_t bit;
  };
  const Medium media[] = {
      {kMountStorageCard, kVolumeSdCard, CGNSSEventSdCardChange},
      {kMountUsbStorage, kVolumeUsb, CGNSSEventUsbChange},
  };
  auto card = MakeVolume(kVolumeSdCard);
  auto stick = MakeVolume(kVolumeUsb);
  EventSink owner;
  GetSdCardManager()->SetOwnerTask(EventSink::kId);
  GetUsbManager()->SetOwnerTask(EventSink::kId);
  // Each change the watcher sees is posted to the window, so it reaches the managers on the loop
  // thread and not on the watcher's own thread.
  ASSERT_TRUE(m_watcher.Start([this](uint32_t message) { m_window.Post(message); }));
  // Once the watcher is running, a second Start is refused.
  EXPECT_FALSE(m_watcher.Start([](uint32_t) {}));

  for (const Medium& m : media) {
    SCOPED_TRACE(m.mountRoot);
    CGNSSMassStorage& volume = *GetMassStorage(static_cast<uint32_t>(m.index));
    CGNSSStorageManager* manager =
        m.index == kVolumeSdCard ? static_cast<CGNSSStorageManager*>(GetSdCardManager()) : GetUsbManager();
    const auto onChange = [&] {
      if (m.index == kVolumeSdCard) {
        GetSdCardManager()->OnChange(true);
      } else {
        GetUsbManager()->OnChange(true);
      }
    };

    Insert(m.mountRoot);
    // Creating the folder is the only step taken, so this bit arriving shows that the watcher
    // noticed the folder and the window loop delivered its message.
    ASSERT_EQ(owner.Next(), m.bit);
    EXPECT_EQ(manager->MediumState(), 1u);
    onChange();
    EXPECT_TRUE(volume.IsMounted());

    // A rename away is a removal as well.
    std::filesystem::rename(m_root.Host(m.mountRoot), m_root.Host("/Elsewhere"));
    // The rename posts the same change bit, and the medium state drops to 0 as it would on a
    // removal.
    ASSERT_EQ(owner.Next(), m.bit);
    EXPECT_EQ(manager->MediumState(), 0u);
    onChange();
    EXPECT_FALSE(volume.IsMounted());
    // Deletes the renamed folder so that the next medium's pass starts from a clean root.
    std::filesystem::remove_all(m_root.Host("/Elsewhere"));
  }

  // Other folders of the root mean nothing.
  Insert("/Storage Cards");
  Insert(kMountStorageCard);
  // A folder whose name only begins like the card's posts nothing. The first bit seen is the
  // card's, from the real card folder.
  EXPECT_EQ(owner.Next(), CGNSSEventSdCardChange);
}

}  // namespace
