/*
 * Compares or writes a golden on each call, depending on OSTREL_REGENERATE_GOLDEN, which counts
 * only when it is exactly "1". Text goldens fail with GoogleTest's diff of both strings. Binary
 * goldens report both sizes and the first differing offset.
 */
#include "tests/support/Golden.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "tests/support/Files.h"

namespace testsupport {

bool RegenerateGoldens() {
  const char* value = std::getenv("OSTREL_REGENERATE_GOLDEN");
  return value != nullptr && std::string_view(value) == "1";
}

std::filesystem::path SourcePath(std::string_view relative) {
  return std::filesystem::path(OSTREL_SOURCE_DIR) / relative;
}

void ExpectGolden(const std::filesystem::path& path, const std::string& content, GoldenKind kind) {
  if (RegenerateGoldens()) {
    EXPECT_TRUE(WriteFileText(path, content)) << "cannot write golden " << path;
    return;
  }
  std::error_code ec;
  // ASSERT returns from ExpectGolden here, so a missing golden never reaches the comparison.
  ASSERT_TRUE(std::filesystem::exists(path, ec))
      << "missing golden " << path << " (run with OSTREL_REGENERATE_GOLDEN=1 and review it)";
  const std::string golden = ReadFileText(path);
  if (kind == GoldenKind::kText) {
    EXPECT_EQ(content, golden) << "golden " << path;
    return;
  }
  // at is content's first differing position. For "abcd" against "abXd" it is byte 2. When content
  // is a prefix of the golden, it is content's size.
  const auto [at, ignored] = std::mismatch(content.begin(), content.end(), golden.begin(), golden.end());
  EXPECT_TRUE(content == golden) << content.size() << " bytes differ from golden " << path << " ("
                                 << golden.size() << " bytes) first at byte " << (at - content.begin());
}

}  // namespace testsupport
