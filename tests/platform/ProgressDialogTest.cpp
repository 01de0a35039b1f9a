// Kavlo's progress bar as a terminal shows it: one line redrawn in place,
// its percentage and its cells those of its count.
#include "platform/ProgressDialog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::string Bar(const std::string& percent, uint32_t filled, const std::string& count) {
  return "\r" + percent + " [" + std::string(filled, '#') + std::string(40 - filled, ' ') + "] " + count + "\x1b[K";
}

TEST(ProgressBarLine, PercentageAndCellsFollowTheCount) {
  struct Case {
    uint32_t position, range;
    std::string line;
  };
  const Case cases[] = {
      {0, 200, Bar("  0%", 0, "0/200")},
      {1, 200, Bar("  0%", 0, "1/200")},
      {15, 200, Bar("  7%", 3, "15/200")},
      {99, 200, Bar(" 49%", 19, "99/200")},
      {100, 200, Bar(" 50%", 20, "100/200")},
      {199, 200, Bar(" 99%", 39, "199/200")},
      {200, 200, Bar("100%", 40, "200/200")},
      {1, 3, Bar(" 33%", 13, "1/3")},
      {0, 0, Bar("100%", 40, "0/0")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ProgressBarLine(c.position, c.range), c.line) << c.position << "/" << c.range;
  }
}

}  // namespace
