// Test support: a skip that CI does not allow.
//
// A test that cannot run here skips with GTEST_SKIP, and ctest shows its entry
// as skipped (the tests' main, TestMain.cpp). Where what is missing is what
// the set-up gives every machine that runs the tests (a tool ./scripts/deps.sh
// installs, the repository's test data, a namespace that root may make), a
// skip under CI would hide a broken set-up: there the test fails instead.
//
//   if (!HaveTool("convbin")) OSTREL_SKIP_UNLESS_CI() << "convbin (rtklib) is not installed";
//
// Like GTEST_SKIP, it returns from the function it is used in (which returns
// void).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace testsupport {

// True when the tests run under CI: the environment has CI=true.
inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// What a skip turned failure says first; the test's own reason follows.
inline const char* SkipNote() {
  return UnderCi() ? "CI=true: what the set-up provides is missing, so this fails rather than skips:" : "";
}

}  // namespace testsupport

#define OSTREL_SKIP_UNLESS_CI()                                                                                \
  return ::testing::internal::AssertHelper(::testsupport::UnderCi() ? ::testing::TestPartResult::kFatalFailure \
                                                                    : ::testing::TestPartResult::kSkip,        \
                                           __FILE__, __LINE__, ::testsupport::SkipNote()) = ::testing::Message()
