/*
 * Builds a fresh std::regex on every call and matches the whole text against it.
 */
#include "tests/support/Pattern.h"

#include <regex>

namespace testsupport {

bool FullMatch(const std::string& text, const std::string& pattern) {
  // A malformed pattern makes the std::regex constructor throw std::regex_error.
  return std::regex_match(text, std::regex(pattern));
}

}  // namespace testsupport
