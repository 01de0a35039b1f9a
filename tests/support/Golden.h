// Test support: golden files. A test compares what it produced with a golden
// file kept beside its source; with OSTREL_REGENERATE_GOLDEN=1 in the
// environment it writes the file instead (the one switch for every golden),
// and the diff is then reviewed line by line against the behaviour it pins.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

// True when the goldens are to be written rather than compared.
bool RegenerateGoldens();

// A path in the source tree, from its root ("tests/gnss/golden/x.txt"). Not
// from __FILE__: with the shared compiler cache that path is relative to the
// build folder.
std::filesystem::path SourcePath(std::string_view relative);

enum class GoldenKind { kText, kBinary };

// Compares `content` with the golden file (a GoogleTest failure naming the
// file when it differs or is missing: a text diff, or for binary content the
// first differing byte), or writes it when regenerating.
void ExpectGolden(const std::filesystem::path& path, const std::string& content,
                  GoldenKind kind = GoldenKind::kText);

}  // namespace testsupport
