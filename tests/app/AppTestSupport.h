// A fixture for the application's tests: a fresh device root, the service
// clock set to a known UTC time, the alarm objects and hooks installed, a
// recording port output and a log volume that a test makes ready.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/MailBox.h"
#include "tests/support/Files.h"

namespace apptest {

// 2024-03-10 12:34:56 UTC.
inline constexpr int64_t kStartUtcMs = 1710074096000;
inline constexpr const char* kStartDay = "20240310";
inline constexpr const char* kLogFolder = "/Storage Disk/USER";

struct Answer {
  char port;
  std::string text;
  int addChecksum;
};

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sets the service clock's UTC and anchors GNSS time there.
  static void SetUtc(int64_t utcMs);

  // The log volume (its folder created) reports itself ready, or not.
  static void SetLogVolumeReady(bool ready);
  // A new run's log begins, as the service's start installs the log volume.
  static void BeginNewRunLog();
  // The receiver mailbox (19) that lines are posted to.
  void CreateReceiverMailBox();
  // Hands every mail waiting in the receiver mailbox to the log manager;
  // the number of mails.
  size_t ServeReceiverMailBox();

  // What the application sent to ports: answers and plain texts.
  static std::vector<Answer> Answers();
  static std::vector<std::string> Texts();
  static void ClearPortOutput();

  // The lines of a device file without their CR LF (none when it is missing).
  static std::vector<std::string> FileLines(const std::string& devicePath);
  static bool FileExists(const std::string& devicePath);
  static void WriteFile(const std::string& devicePath, const std::string& content);
  static std::string DayFile(const std::string& day) { return std::string(kLogFolder) + "/" + day + ".log"; }

  testsupport::TempFolder m_folder{"ostrel-app"};
  std::string m_root;
  std::unique_ptr<cMailBox> m_receiverMailBox;
};

}  // namespace apptest
