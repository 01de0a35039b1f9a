// Regular expressions for the tests, compiled here once rather than in every
// test source that includes a shared fixture (<regex> is one of the costliest
// standard headers to parse and instantiate).
#pragma once

#include <string>

namespace testsupport {

// True when the whole of `text` matches the ECMAScript regular expression
// `pattern` (std::regex_match).
bool FullMatch(const std::string& text, const std::string& pattern);

}  // namespace testsupport
