// Arbitrary bytes as a FIL, FLS or CMD sentence and as script lines through
// their checks: whatever is accepted names nothing outside its volume, and
// the script line classifier and result page stay well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "IO/command/CommandRecord.h"
#include "commands/FileCommands.h"
#include "record/FileRequests.h"
#include "record/Script.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// No component of a '/'-separated path is empty, "." or "..".
bool ComponentsPlain(const std::string& path) {
  // Each '/'-separated part is taken in turn, and an empty part fails, so an empty path, a
  // leading, trailing or doubled slash is refused; for example "a//b" yields the part "" after "a"
  // and returns false, and a backslash anywhere in a part also fails.
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos) return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

void CheckSentence(const std::string& line) {
  CommandRecord record;
  InitCommandRecord(record);
  // Only sentences that the parser accepts as coming from port 'A' are checked; a nonzero status
  // ends the check for this input.
  if (ParseSentence(record, line.c_str(), 'A') != 0) return;
  FileDeleteArgs args;
  if (std::strcmp(record.keyword, "FIL") == 0 && ParseFileDeleteArgs(record, &args) == 0) {
    Check(args.folder.empty() || ComponentsPlain(args.folder));
    Check(args.nameCount >= 1 && args.nameCount <= FileDeleteArgs::kNames);
    for (uint32_t i = 0; i < args.nameCount; ++i) {
      FileDeleteTarget target;
      // Names that ParseFileDeleteName refuses are skipped; an accepted name must be a single
      // plain name, and a pattern must begin with "*.".
      if (!ParseFileDeleteName(args.names[i], &target)) continue;
      Check(target.name.find('/') == std::string::npos && target.name != ".." && target.name != ".");
      Check(!target.pattern || target.name.compare(0, 2, "*.") == 0);
    }
  }
  for (uint32_t i = 0; i < record.fieldCount; ++i) {
    // A null field is checked as the empty string.
    const char* field = record.fields[i] != nullptr ? record.fields[i] : "";
    if (IsStorageVolumePath(field)) {
      const std::string path(field);
      // The search starts at index 1, so it finds the slash that ends the volume's first
      // component; everything after it must be plain, for example "/V/a/b" leaves "a/b".
      const size_t second = path.find('/', 1);
      Check(second != std::string::npos && ComponentsPlain(path.substr(second + 1)));
    }
    // A script name must be exactly one plain component, with no slash at all.
    if (IsScriptName(field)) Check(ComponentsPlain(field) && std::strchr(field, '/') == nullptr);
  }
}

void CheckScript(const std::string& text) {
  size_t at = 0;
  // Using <= instead of < means a text ending in a newline still yields a final empty line; "A\n"
  // is checked as "A" and then "".
  while (at <= text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // The value starts at 7 so that the classifier has to overwrite it: 1 or 2 for a command, 0
    // for anything else.
    uint32_t awaited = 7;
    const ScriptLine kind = ClassifyScriptLine(line.c_str(), &awaited);
    Check(kind == ScriptLine::kCommand ? (awaited == 1 || awaited == 2) : awaited == 0);
    // On an empty line, line[0] is the string's terminating '\0', so an empty line must be
    // classified as kSkip.
    Check(kind == ScriptLine::kSkip || line[0] == '$');
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // Any log name stays inside its JSON string.
  const std::string page = FormatResultPage(0, nullptr, text.c_str(), true, 0, 0);
  const size_t open = page.find("\"LogFile\":\"");
  Check(open != std::string::npos);
  // The offset 11 is the length of the text "LogFile":" found above, so i starts at the first
  // character of the value.
  size_t i = open + 11;
  for (; i < page.size() && page[i] != '"'; ++i) {
    Check(static_cast<unsigned char>(page[i]) >= 0x20);
    // A backslash skips the character it escapes, so an escaped quote does not end the string.
    if (page[i] == '\\') ++i;
  }
  // After the closing quote, the page must end with exactly this closing text.
  Check(page.compare(i, std::string::npos, "\"\n\t}\n}\n") == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // Inputs with an embedded NUL are dropped because both checks pass the text on through c_str().
  if (bytes.find('\0') != std::string::npos) return 0;
  CheckSentence(bytes);
  CheckScript(bytes);
  return 0;
}
