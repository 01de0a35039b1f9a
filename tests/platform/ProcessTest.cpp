#include "platform/Process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/Files.h"
#include "tests/support/TempDeviceRoot.h"

namespace {

TEST(ProcessTest, RunsAProgramBelowTheRootAndWaitsForIt) {
  TempDeviceRoot root;
  const platform::ProcessOutcome missing = platform::RunProgram("/Program Files/GNSS Ostrel/Kavlo.exe", "", true);
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.error, platform::kErrorFileNotFound);
  EXPECT_FALSE(platform::RunProgram("/../bin/true", "", true).started);  // never outside the root

  // The arguments arrive split at spaces, without a shell in between.
  root.Put("/Windows/tool", "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/args\"\nexit 3\n");
  ASSERT_EQ(::chmod(root.Host("/Windows/tool").c_str(), 0755), 0);
  const platform::ProcessOutcome ran = platform::RunProgram("/Windows/tool", "/safe  $HOME;x", true);
  ASSERT_TRUE(ran.started);
  EXPECT_TRUE(ran.exited);
  EXPECT_EQ(ran.exitCode, 3u);
  EXPECT_EQ(root.Get("/Windows/args"), "/safe|$HOME;x|");
}

}  // namespace
