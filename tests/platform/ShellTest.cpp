/*
 * Tests the shell layer: tray icons and notifications are kept as one list of shown items in the
 * order they were first shown, with one log line for each change that took effect. Entries from
 * another program's file under /run/shell.d stay through this program's changes and its reset, and
 * MessageBox returns its default button. SetUp clears the log, resets the shell and installs
 * Record as the sink; TearDown removes the sink again.
 */
#include "platform/Shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/TempDeviceRoot.h"

namespace {

std::vector<std::string> g_logged;
// Record has no context of its own, so the lines it receives collect in this global.
void Record(const char* line) { g_logged.push_back(line); }

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_logged.clear();
    platform::ShellReset();
    platform::SetShellLogSink(Record);
  }
  void TearDown() override { platform::SetShellLogSink(nullptr); }
  TempDeviceRoot root_;
};

TEST_F(ShellTest, StateFileListsWhatIsShownInOrder) {
  using platform::kTrayAdd;
  using platform::kTrayDelete;
  EXPECT_TRUE(platform::NotifyTrayIcon(kTrayAdd, 5003, 137));
  EXPECT_TRUE(platform::NotifyTrayIcon(kTrayAdd, 5002, 136));
  // Adding an icon that is already shown fails and writes no log line.
  EXPECT_FALSE(platform::NotifyTrayIcon(kTrayAdd, 5002, 136));  // shown already
  EXPECT_TRUE(platform::ShellNotificationAdd(1, "Title\nwith break", "<p>x</p>"));
  // Notification 1 is replaced in place, so it stays after both tray icons.
  EXPECT_TRUE(platform::ShellNotificationAdd(1, "Second", ""));  // replaces, keeps its place
  EXPECT_EQ(platform::ShellShownItems(),
            (std::vector<std::string>{"tray 5003 137", "tray 5002 136", "notification 1 Second"}));

  EXPECT_TRUE(platform::NotifyTrayIcon(kTrayDelete, 5003, 0));
  EXPECT_FALSE(platform::NotifyTrayIcon(kTrayDelete, 5003, 0));
  // 1 is neither kTrayAdd nor kTrayDelete, so nothing changes.
  EXPECT_FALSE(platform::NotifyTrayIcon(1, 5002, 0));  // not an action
  EXPECT_TRUE(platform::ShellNotificationRemove(1));
  EXPECT_FALSE(platform::ShellNotificationRemove(1));
  EXPECT_EQ(platform::ShellShownItems(), (std::vector<std::string>{"tray 5002 136"}));

  // Six lines: two icons shown, two notifications, one icon removed and one notification removed;
  // the refused calls log nothing, and the newline in the title became a space.
  ASSERT_EQ(g_logged.size(), 6u);
  EXPECT_EQ(g_logged[0], "Tray icon 5003 shown");
  EXPECT_EQ(g_logged[2], "Notification: Title with break - <p>x</p>");
  EXPECT_EQ(g_logged[4], "Tray icon 5003 removed");
}

// Another program's part of the list stays through this program's changes
// and its reset; the list holds both.
TEST_F(ShellTest, OtherProgramsLinesStay) {
  root_.Put("/run/shell.d/installer", "call 2011 2,0\n");
  EXPECT_TRUE(platform::NotifyTrayIcon(platform::kTrayAdd, 5003, 137));
  std::vector<std::string> shown = platform::ShellShownItems();
  // The two sources are sorted first because their order is not under test.
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::string>{"call 2011 2,0", "tray 5003 137"}));
  // The reset clears only this program's items; the installer's line stays.
  platform::ShellReset();
  EXPECT_EQ(platform::ShellShownItems(), (std::vector<std::string>{"call 2011 2,0"}));
}

TEST_F(ShellTest, MessageBoxAnswersItsDefaultButtonAndLogs) {
  struct Case {
    uint32_t flags;
    int answer;
  };
  const Case cases[] = {
      {platform::kMbOk | platform::kMbIconStop | platform::kMbTopmost, platform::kIdOk},
      {platform::kMbOkCancel, platform::kIdOk},
      {platform::kMbOkCancel | platform::kMbDefaultButton2, platform::kIdCancel},
      {platform::kMbYesNo, platform::kIdYes},
      {platform::kMbYesNoCancel | platform::kMbDefaultButton3, platform::kIdCancel},
      {platform::kMbYesNo | platform::kMbDefaultButton3, platform::kIdNo},  // no third button: the last
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::MessageBox("Battery Low\nSave", "Ostrel Info", c.flags), c.answer) << std::hex << c.flags;
  }
  ASSERT_FALSE(g_logged.empty());
  // The newline in the text shows as a space, after the caption and a colon.
  EXPECT_EQ(g_logged.front(), "Ostrel Info: Battery Low Save");
}

}  // namespace
