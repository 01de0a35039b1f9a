// The main of every GoogleTest binary: GoogleTest's own, except that a run in
// which some case skipped and none failed ends with kSkippedExit, which ctest
// shows as a skipped test (the SKIP_RETURN_CODE that cmake/Ostrel.cmake gives
// the tests' entries) rather than as a pass: GoogleTest itself counts a skip
// as a pass.
#include <gtest/gtest.h>

namespace {

constexpr int kSkippedExit = 77;

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  if (failed != 0) return failed;
  return ::testing::UnitTest::GetInstance()->skipped_test_count() > 0 ? kSkippedExit : 0;
}
