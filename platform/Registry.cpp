/*
 * Keeps a registry of four root keys in a case-insensitive tree, stored as a text file below the
 * device root and shared with other processes. Reads go through Current(), which reads the file
 * again whenever its stat identity changes. Changes go through ApplyChange: it takes g_lock and
 * then the lock file, edits a copy, writes it with a rename, and then notifies the matching
 * watches. While any watch exists, ExternalWatcher runs a FileWatch thread that delivers changes
 * made by other processes, found by comparing the new reading with the last sound one. Callbacks
 * always run with no lock of this file held.
 */
#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/DeviceFile.h"
#include "platform/FileWatch.h"
#include "platform/Files.h"
#include "platform/HostFile.h"
#include "platform/RootFiles.h"

namespace platform {
namespace {

// The first line of the file must equal this text exactly, or the whole reading fails.
constexpr const char* kHeader = "OstrelRegistry 1";
constexpr const char* kEndLine = "end";
constexpr const char* kFolder = "/registry";
constexpr const char* kFileName = "/registry.txt";
// Upper bound handed to the device-file reader; a larger file is refused.
constexpr size_t kMaxFileSize = 16 * 1024 * 1024;

// Index r of this list names tree.roots[r] and RegistryRoot value r, both in the file and when
// parsing.
constexpr std::array<const char*, 4> kRootNames = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                                   "HKEY_LOCAL_MACHINE", "HKEY_USERS"};

// ---- names ----------------------------------------------------------------

std::string Fold(std::string_view name) {
  // Only ASCII A–Z are lowered; bytes above 0x7F stay as they are, so names differing only in
  // non-ASCII case stay distinct.
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

bool IsValidName(std::string_view name, bool emptyAllowed) {
  // Empty names are allowed only for value names (Set and Parse pass true), never for key
  // components.
  if (name.size() > kRegistryMaxName || (name.empty() && !emptyAllowed)) return false;
  return std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// The components of a key path ("\Software\TQ5" and "Software\TQ5\" alike),
// or nothing when the path breaks the limits.
std::optional<std::vector<std::string>> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Empty components are skipped, so "\A\\B\" gives {"A", "B"} and an empty path gives the root
  // itself. The depth check runs before each push, so a path deeper than kRegistryMaxDepth fails.
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty()) {
      if (!IsValidName(part, false) || parts.size() == kRegistryMaxDepth) return std::nullopt;
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  return parts;
}

// Builds the canonical path with no leading or trailing separator. RegistryKey stores this form
// and splits it again on each call.
std::string JoinPath(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) {
    if (!path.empty()) path += '\\';
    path += part;
  }
  return path;
}

bool IsValidValue(const RegistryValue& value) {
  switch (value.type) {
    case RegistryType::kDword:
      return true;
    case RegistryType::kString:
      // A string with an embedded NUL is rejected, and kNone can never be stored.
      return value.text.size() <= kRegistryMaxData && value.text.find('\0') == std::string::npos;
    case RegistryType::kBinary:
      return value.bytes.size() <= kRegistryMaxData;
    case RegistryType::kNone:
      break;
  }
  return false;
}

// ---- the tree ---------------------------------------------------------------

struct NamedValue {
  // The folded name is the sort and lookup key; name keeps the spelling used when the entry was
  // first made, for output.
  std::string folded;
  std::string name;
  RegistryValue value;
};

struct Key {
  std::string folded;
  std::string name;
  std::vector<NamedValue> values;  // sorted by folded name
  std::vector<Key> keys;           // sorted by folded name
};

template <typename T>
typename std::vector<T>::iterator LowerBound(std::vector<T>& items, const std::string& folded) {
  // Binary search: the vector must already be sorted by folded name, which every insertion below
  // keeps.
  return std::lower_bound(items.begin(), items.end(), folded,
                          [](const T& item, const std::string& f) { return item.folded < f; });
}

template <typename T>
T* FindIn(std::vector<T>& items, std::string_view name) {
  const std::string folded = Fold(name);
  auto it = LowerBound(items, folded);
  // The pointer returned points into the vector and is invalidated by any later insert or erase in
  // that same vector.
  return it != items.end() && it->folded == folded ? &*it : nullptr;
}

struct Tree {
  // The four roots have empty names and are never looked up by name.
  std::array<Key, 4> roots;
};

Key* FindKey(Tree& tree, RegistryRoot root, const std::vector<std::string>& parts) {
  Key* key = &tree.roots[static_cast<size_t>(root)];
  for (const std::string& part : parts) {
    key = FindIn(key->keys, part);
    if (key == nullptr) return nullptr;
  }
  return key;
}

// Missing components are inserted at their lower bound, which keeps each list sorted. Existing
// keys keep their spelling: creating "software\x" under "Software" leaves "Software" as it is.
// *created is true when at least one component was new.
Key* CreateKey(Tree& tree, RegistryRoot root, const std::vector<std::string>& parts, bool* created) {
  Key* key = &tree.roots[static_cast<size_t>(root)];
  *created = false;
  for (const std::string& part : parts) {
    const std::string folded = Fold(part);
    auto it = LowerBound(key->keys, folded);
    if (it == key->keys.end() || it->folded != folded) {
      it = key->keys.insert(it, Key{folded, part, {}, {}});
      *created = true;
    }
    // This stays valid because the next insert goes into this key's own subkey list, not into the
    // list that holds it.
    key = &*it;
  }
  return key;
}

// Sets a value; the old one (type kNone when there was none) in *old.
void PutValue(Key& key, std::string_view name, const RegistryValue& value, RegistryValue* old) {
  const std::string folded = Fold(name);
  auto it = LowerBound(key.values, folded);
  // Replacing an existing value keeps its stored name, so setting "NAME" over "Name" still writes
  // "Name".
  if (it != key.values.end() && it->folded == folded) {
    *old = it->value;
    it->value = value;
  } else {
    *old = RegistryValue{};
    key.values.insert(it, NamedValue{folded, std::string(name), value});
  }
}

// ---- the file format ----------------------------------------------------------
// One line each: the header, "[ROOT\key\path]" for every key, then
// "\"name\"=dword:0000002a", "\"name\"=sz:\"text\"" or "\"name\"=hex:0a0b" for
// each of its values, and the line "end". Bytes outside the printable range and
// the characters % " \ [ ] are written as %HH.

bool NeedsEscape(unsigned char c) {
  // The quote, the backslash and the brackets are escaped so that the plain characters "[", "]",
  // "\" and '"' always delimit the structure of a line; for example, a quote in a name is written
  // as %22.
  return c < 0x20 || c > 0x7E || c == '%' || c == '"' || c == '\\' || c == '[' || c == ']';
}

void AppendEscaped(std::string& out, std::string_view text) {
  static const char* const kHex = "0123456789abcdef";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (NeedsEscape(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ch;
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Rejects a '%' without two hex digits after it, and any raw character the writer would have
// escaped, so only text the writer can produce is accepted.
std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = HexDigit(text[i + 1]);
      const int low = HexDigit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (NeedsEscape(c)) {
      return std::nullopt;  // a raw character that the writer always escapes
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void WriteKey(std::string& out, const std::string& path, const Key& key, bool isRoot) {
  // A root header is written only when the root has values, because values need a preceding key
  // line. Empty non-root keys still get a header, so they survive a reload.
  if (!isRoot || !key.values.empty()) {
    out += '[';
    out += path;
    out += "]\n";
  }
  for (const NamedValue& v : key.values) {
    out += '"';
    AppendEscaped(out, v.name);
    out += "\"=";
    char number[16];
    switch (v.value.type) {
      case RegistryType::kDword:
        // Always eight lowercase hex digits, for example 42 becomes "0000002a"; the parser accepts
        // exactly eight.
        std::snprintf(number, sizeof number, "%08x", v.value.dword);
        out += "dword:";
        out += number;
        break;
      case RegistryType::kString:
        out += "sz:\"";
        AppendEscaped(out, v.value.text);
        out += '"';
        break;
      case RegistryType::kBinary:
        out += "hex:";
        for (uint8_t b : v.value.bytes) {
          std::snprintf(number, sizeof number, "%02x", b);
          out += number;
        }
        break;
      case RegistryType::kNone:
        break;
    }
    out += '\n';
  }
  for (const Key& sub : key.keys) {
    std::string subPath = path;
    subPath += '\\';
    AppendEscaped(subPath, sub.name);
    WriteKey(out, subPath, sub, false);
  }
}

// Values and subkeys come out in folded-name order, so the same tree always gives the same text.
std::string Serialize(const Tree& tree) {
  std::string out = kHeader;
  out += '\n';
  for (size_t r = 0; r < tree.roots.size(); ++r) WriteKey(out, kRootNames[r], tree.roots[r], true);
  out += kEndLine;
  out += '\n';
  return out;
}

std::optional<RegistryValue> ParseValueData(std::string_view data) {
  RegistryValue value;
  if (data.starts_with("dword:")) {
    data.remove_prefix(6);
    if (data.size() != 8) return std::nullopt;
    uint32_t number = 0;
    for (char c : data) {
      const int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      number = number << 4 | static_cast<uint32_t>(d);
    }
    value.type = RegistryType::kDword;
    value.dword = number;
  } else if (data.starts_with("sz:\"")) {
    data.remove_prefix(4);
    // The closing quote must be the last character; quotes inside the text are escaped, so any
    // earlier '"' could only appear in a file the writer did not produce.
    if (data.empty() || data.back() != '"') return std::nullopt;
    std::optional<std::string> text = Unescape(data.substr(0, data.size() - 1));
    if (!text) return std::nullopt;
    value.type = RegistryType::kString;
    value.text = std::move(*text);
  } else if (data.starts_with("hex:")) {
    data.remove_prefix(4);
    // "hex:" with nothing after it gives an empty binary value; an odd number of digits is
    // rejected.
    if (data.size() % 2 != 0) return std::nullopt;
    value.type = RegistryType::kBinary;
    for (size_t i = 0; i < data.size(); i += 2) {
      const int high = HexDigit(data[i]);
      const int low = HexDigit(data[i + 1]);
      if (high < 0 || low < 0) return std::nullopt;
      value.bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
  } else {
    return std::nullopt;
  }
  // The size limits apply to the decoded data, not to its escaped length in the file.
  if (!IsValidValue(value)) return std::nullopt;
  return value;
}

// Reads the text into the tree up to its first bad line; the reason and line
// number of that line, or "" when the whole file is sound.
std::string Parse(std::string_view text, Tree& tree) {
  // The tree keeps everything read before the first bad line. Load uses that partial tree and
  // marks the file to be set aside.
  size_t lineNumber = 0;
  Key* current = nullptr;
  bool ended = false;
  auto problem = [&lineNumber](const char* reason) { return "line " + std::to_string(lineNumber) + ": " + reason; };
  while (!text.empty()) {
    ++lineNumber;
    const size_t newline = text.find('\n');
    // Every line, including "end", must end with '\n', so a file cut short mid-line is caught
    // here.
    if (newline == std::string_view::npos) return problem("the last line has no end (file cut short)");
    const std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline + 1);

    // Anything after "end", even a blank line, is an error.
    if (ended) return problem("text after the end line");
    if (lineNumber == 1) {
      if (line != kHeader) return problem("not a registry file (unknown header)");
      continue;
    }
    if (line.empty()) continue;
    if (line == kEndLine) {
      ended = true;
      continue;
    }
    if (line.front() == '[') {
      if (line.back() != ']') return problem("bad key line");
      const std::string_view inner = line.substr(1, line.size() - 2);
      // "[HKEY_USERS]" has no separator, so separator equals the length and parts stays empty,
      // which selects the root itself.
      const size_t separator = std::min(inner.find('\\'), inner.size());
      const auto rootIt = std::find(kRootNames.begin(), kRootNames.end(), inner.substr(0, separator));
      if (rootIt == kRootNames.end()) return problem("unknown root key");
      std::vector<std::string> parts;
      // start always points at a backslash, and the name is the text up to the next one.
      // Backslashes inside names are escaped, so splitting on raw ones is exact; an empty
      // component such as "A\\B" fails IsValidName.
      for (size_t start = separator; start < inner.size();) {
        const size_t end = std::min(inner.find('\\', start + 1), inner.size());
        std::optional<std::string> name = Unescape(inner.substr(start + 1, end - start - 1));
        if (!name || !IsValidName(*name, false) || parts.size() == kRegistryMaxDepth) {
          return problem("bad key name");
        }
        parts.push_back(std::move(*name));
        start = end;
      }
      bool created = false;
      // A key line that repeats an earlier one reopens the same key, and later values are added to
      // it.
      current = CreateKey(tree, static_cast<RegistryRoot>(rootIt - kRootNames.begin()), parts, &created);
      continue;
    }
    if (line.front() == '"') {
      if (current == nullptr) return problem("value before any key");
      // The first quote after the opening one ends the name, because quotes inside names are
      // escaped.
      const size_t close = line.find('"', 1);
      if (close == std::string_view::npos || close + 1 >= line.size() || line[close + 1] != '=') {
        return problem("bad value line");
      }
      std::optional<std::string> name = Unescape(line.substr(1, close - 1));
      if (!name || !IsValidName(*name, true)) return problem("bad value name");
      std::optional<RegistryValue> value = ParseValueData(line.substr(close + 2));
      if (!value) return problem("bad value data");
      // Duplicate names are compared folded, so "A" and "a" in the same key are rejected.
      if (FindIn(current->values, *name) != nullptr) return problem("value given twice");
      RegistryValue old;
      PutValue(*current, *name, *value, &old);
      continue;
    }
    return problem("unknown line");
  }
  // A zero-byte file reaches this check; since it exists, Load treats it as bad.
  if (lineNumber == 0) return "empty file";
  if (!ended) return "no end line (file cut short)";
  return "";
}

// ---- the file on the host -------------------------------------------------------

struct FileIdentity {
  // A stat snapshot of the file. A rename over the file gives a new inode, and an in-place write
  // changes the size or modification time; an equal snapshot is taken to mean an unchanged file.
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modifiedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const std::string& path) {
  struct stat st {};
  // A missing file gives an all-default identity, so two readings of a missing file compare equal.
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino, st.st_size,
          int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
}

// The text before the last '/'; registry paths always contain one.
std::string FolderOf(const std::string& filePath) { return filePath.substr(0, filePath.rfind('/')); }

// Writes the text to a temporary file, puts it on the medium and renames it
// over the file, all below the device root from its handle, no link
// followed (platform/RootFiles.h: a link at the folder, the file, its
// temporary or its ".bad" name is refused, reported and left as it is). A bad
// file being replaced is first set aside as ".bad".
bool WriteFileAtomically(const std::string& hostPath, const std::string& text, bool keepOldAsBad) {
  const std::optional<std::string> path = BelowRoot(hostPath);
  // A path outside the device root cannot be written.
  if (!path) return false;
  const std::string folder = FolderOf(*path);
  if (!MakeFolderBelowRoot(folder)) return false;
  if (!ReplaceBelowRoot(*path, text, ".tmp", true, keepOldAsBad ? ".bad" : nullptr)) return false;
  // Syncing the folder puts the rename itself on the medium, not only the file contents.
  const int dir = OpenBelowRoot(folder, O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// Holds the lock file that keeps the changes of two processes apart.
class FileLock {
 public:
  explicit FileLock(const std::string& folder) : m_lock(LockPath(folder)) {}
  bool Held() const { return m_lock.Held(); }

 private:
  static std::string LockPath(const std::string& folder) {
    // A folder that cannot be made fails the lock's own open.
    if (const std::optional<std::string> below = BelowRoot(folder)) (void)MakeFolderBelowRoot(*below);
    return folder + "/lock";
  }
  HostFileLock m_lock;
};

// ---- the registry of this process ------------------------------------------------

struct Registry {
  // The file is not read until the first Current() call sets this.
  bool loaded = false;
  // Remembered so that a change of device root is seen as a different registry.
  std::string filePath;
  FileIdentity identity;
  Tree tree;
  Tree reported;  // the tree as the watches last heard of it (the last sound reading)
  std::string problem;
  bool keepBadFile = false;  // the file on the medium is bad: set it aside before writing
};

// One changed value: its key, name, and the value before and after (type
// kNone for none).
struct ValueChange {
  RegistryRoot root;
  std::vector<std::string> parts;
  std::string valueName;
  RegistryValue oldValue;
  RegistryValue newValue;
};

// Guards g_registry, g_pending and g_collectPending. When g_watchLock is also needed, it is taken
// only after g_lock has been released.
std::mutex g_lock;
Registry g_registry;
// With g_lock: the changes another process made, found when the file was read
// again, waiting for the watcher thread to report them; kept only while it runs.
std::vector<ValueChange> g_pending;
// True only while the watcher thread runs. Without it, readings caused by other processes' writes
// collect no differences.
bool g_collectPending = false;

// The value changes from `before` to `after` below one key, appended to `out`.
void DiffKey(const Key* before, const Key* after, RegistryRoot root, std::vector<std::string>& parts,
             std::vector<ValueChange>& out) {
  // Empty lists stand in for a key that exists on only one side, so a whole added or removed
  // subtree is walked the same way.
  static const std::vector<NamedValue> kNoValues;
  static const std::vector<Key> kNoKeys;
  const std::vector<NamedValue>& oldValues = before != nullptr ? before->values : kNoValues;
  const std::vector<NamedValue>& newValues = after != nullptr ? after->values : kNoValues;
  // Both lists are sorted by folded name: one merge walk.
  size_t i = 0;
  size_t j = 0;
  while (i < oldValues.size() || j < newValues.size()) {
    // A merge of the two sorted lists: old {a, c} against new {b, c} reports a as removed, b as
    // added, and compares the two c entries.
    const bool takeOld = j == newValues.size() || (i < oldValues.size() && oldValues[i].folded < newValues[j].folded);
    const bool takeNew = i == oldValues.size() || (j < newValues.size() && newValues[j].folded < oldValues[i].folded);
    if (takeOld) {
      out.push_back({root, parts, oldValues[i].name, oldValues[i].value, RegistryValue{}});
      ++i;
    } else if (takeNew) {
      out.push_back({root, parts, newValues[j].name, RegistryValue{}, newValues[j].value});
      ++j;
    } else {
      // Equal values give no change; the reported name uses the new spelling.
      if (!(oldValues[i].value == newValues[j].value)) {
        out.push_back({root, parts, newValues[j].name, oldValues[i].value, newValues[j].value});
      }
      ++i;
      ++j;
    }
  }
  const std::vector<Key>& oldKeys = before != nullptr ? before->keys : kNoKeys;
  const std::vector<Key>& newKeys = after != nullptr ? after->keys : kNoKeys;
  i = 0;
  j = 0;
  while (i < oldKeys.size() || j < newKeys.size()) {
    const Key* a = nullptr;
    const Key* b = nullptr;
    if (j == newKeys.size() || (i < oldKeys.size() && oldKeys[i].folded < newKeys[j].folded)) {
      a = &oldKeys[i++];
    } else if (i == oldKeys.size() || newKeys[j].folded < oldKeys[i].folded) {
      b = &newKeys[j++];
    } else {
      a = &oldKeys[i++];
      b = &newKeys[j++];
    }
    // When both sides hold the key, the path uses the new spelling.
    parts.push_back(b != nullptr ? b->name : a->name);
    DiffKey(a, b, root, parts, out);
    parts.pop_back();
  }
}

void DiffTrees(const Tree& before, const Tree& after, std::vector<ValueChange>& out) {
  for (size_t r = 0; r < before.roots.size(); ++r) {
    std::vector<std::string> parts;
    DiffKey(&before.roots[r], &after.roots[r], static_cast<RegistryRoot>(r), parts, out);
  }
}

void Load(Registry& r, const std::string& path) {
  // Every field is reset first, so a problem from an earlier reading never carries over.
  r.loaded = true;
  r.filePath = path;
  r.tree = Tree{};
  r.problem.clear();
  r.keepBadFile = false;
  r.identity = IdentityOf(path);
  // A missing file is a sound, empty registry: there is no problem and nothing to set aside.
  if (!r.identity.exists) return;

  // Other programs write it: it is read as a device file, never blocking,
  // never through a link, bounded.
  const DeviceFileRead file = ReadDeviceHostFile(path, kMaxFileSize);
  std::string reason;
  if (file.Read()) {
    reason = Parse(file.text, r.tree);
  } else if (file.outcome == DeviceFileRead::Outcome::kRefused) {
    reason = file.reason;
  } else {
    reason = "cannot be read: missing";
  }
  if (!reason.empty()) {
    r.problem = path + ": " + reason;
    // The next write sets the bad file aside as ".bad" instead of overwriting it.
    r.keepBadFile = true;
    std::fprintf(stderr, "registry: %s; reading stopped there\n", r.problem.c_str());
  }
}

// With g_lock held: the tree as the file now holds it. A file that another
// process replaced is read again; while the watcher runs, what changed since
// the last sound reading waits in g_pending for it. A bad reading (a file
// caught half written) changes nothing there: the next sound one is compared
// with the last sound one.
Registry& Current() {
  Registry& r = g_registry;
  const std::string path = RegistryFilePath();
  // Reads the file again on the first call, after a change of device root, or when the identity
  // differs from the last reading or write.
  if (!r.loaded || path != r.filePath || !(IdentityOf(path) == r.identity)) {
    const bool samePath = r.loaded && path == r.filePath;
    Load(r, path);
    // First load or a new root: this is a different registry, so it becomes the base with no
    // changes reported and any pending changes are dropped.
    if (!samePath) {
      r.reported = r.tree;
      g_pending.clear();
    } else if (r.problem.empty()) {
      if (g_collectPending) DiffTrees(r.reported, r.tree, g_pending);
      r.reported = r.tree;
    }
  }
  return r;
}

// ---- change notifications ---------------------------------------------------------

struct Watch {
  RegistryWatchId id;
  RegistryRoot root;
  // Folded once when the watch is added, so each match compares folded strings only.
  std::vector<std::string> foldedKey;
  std::optional<std::string> foldedValue;  // nothing: every value of the key and below
  // Shared so that Notify can copy the callbacks out and call them after g_watchLock is released,
  // even if the watch is removed in the meantime.
  std::shared_ptr<RegistryCallback> callback;
};

std::mutex g_watchLock;
std::vector<Watch> g_watches;
// Ids start at 1 because AddWatch returns 0 for a failure.
std::atomic<RegistryWatchId> g_nextWatchId{1};

bool Matches(const Watch& watch, const ValueChange& change) {
  if (watch.root != change.root) return false;
  // A value watch needs the exact key and a folded name match. A key watch takes any change at its
  // key or below, so a watch on "Software" sees a change in "Software\TQ5".
  if (watch.foldedValue) {
    if (change.parts.size() != watch.foldedKey.size() || Fold(change.valueName) != *watch.foldedValue) return false;
  } else if (change.parts.size() < watch.foldedKey.size()) {
    return false;
  }
  for (size_t i = 0; i < watch.foldedKey.size(); ++i) {
    if (Fold(change.parts[i]) != watch.foldedKey[i]) return false;
  }
  return true;
}

void Notify(const std::vector<ValueChange>& changes) {
  for (const ValueChange& change : changes) {
    std::vector<std::shared_ptr<RegistryCallback>> callbacks;
    {
      // The lock is held only while callbacks are picked, so a callback may add or remove watches
      // or change the registry without a deadlock.
      std::lock_guard<std::mutex> guard(g_watchLock);
      for (const Watch& watch : g_watches) {
        if (Matches(watch, change)) callbacks.push_back(watch.callback);
      }
    }
    if (callbacks.empty()) continue;
    const RegistryChange report{change.root, JoinPath(change.parts), change.valueName, change.oldValue,
                                change.newValue};
    for (const auto& callback : callbacks) (*callback)(report);
  }
}

RegistryWatchId AddWatch(RegistryRoot root, std::string_view keyPath, std::optional<std::string_view> valueName,
                         RegistryCallback callback) {
  const std::optional<std::vector<std::string>> parts = SplitPath(keyPath);
  // A bad path or an empty callback gives 0, and no watch is added.
  if (!parts || !callback) return 0;
  Watch watch{g_nextWatchId.fetch_add(1), root, {}, std::nullopt,
              std::make_shared<RegistryCallback>(std::move(callback))};
  for (const std::string& part : *parts) watch.foldedKey.push_back(Fold(part));
  if (valueName) watch.foldedValue = Fold(*valueName);
  const RegistryWatchId id = watch.id;
  {
    std::lock_guard<std::mutex> guard(g_watchLock);
    g_watches.push_back(std::move(watch));
  }
  return id;
}

// ---- reads and changes ---------------------------------------------------------------

// Runs `change` on a copy of the current tree and, when it changed anything,
// writes the copy and makes it current; then reports the value changes.
template <typename Fn>
uint32_t ApplyChange(Fn&& change) {
  std::vector<ValueChange> changes;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // The lock file is taken before Current(), so the reading includes any change another process
    // finished before this one and no other process can write until this change is done.
    const FileLock fileLock(FolderOf(RegistryFilePath()));
    if (!fileLock.Held()) return kErrorRegistryIo;
    Registry& r = Current();
    // The change works on a copy, so a failed change or a failed write leaves the current tree as
    // it was.
    Tree copy = r.tree;
    bool modified = false;
    const uint32_t status = change(copy, changes, modified);
    // A change that altered nothing causes no write and no report; its status is returned as it
    // is.
    if (status != kErrorSuccess || !modified) return status;
    if (!WriteFileAtomically(r.filePath, Serialize(copy), r.keepBadFile)) return kErrorRegistryIo;
    r.tree = std::move(copy);
    // The new tree becomes the base so the watcher does not report this process's own write as
    // foreign. The stored identity keeps Current() from reading the file it just wrote.
    r.reported = r.tree;
    r.keepBadFile = false;
    r.identity = IdentityOf(r.filePath);
  }
  // Reported after every lock is released, on the thread that made the change.
  Notify(changes);
  return kErrorSuccess;
}

// ---- changes by other processes ------------------------------------------------------
// While any watch exists, a thread waits on inotify for the registry file to
// be replaced (renamed over) or written and closed in its folder, reads it
// again and reports what changed to the watches, on that thread.

class ExternalWatcher {
 public:
  // Runs the watch while watches exist. A callback that adds or removes
  // watches changes nothing here: the watch runs on (a stop waiting for its
  // thread to end would wait for ever).
  void Follow() {
    // A callback adding or removing a watch runs on the watch thread; starting or stopping from
    // there is skipped.
    if (m_watch.OnWatchThread()) return;
    // Serializes starts and stops coming from different threads.
    std::lock_guard<std::mutex> guard(m_lock);
    bool wanted = false;
    {
      std::lock_guard<std::mutex> watches(g_watchLock);
      wanted = !g_watches.empty();
    }
    if (wanted && !m_watch.IsRunning()) Start();
    if (!wanted && m_watch.IsRunning()) StopLocked();
  }

 private:
  void Start() {
    {
      // The file as it stands now is the base of the first comparison.
      std::lock_guard<std::mutex> guard(g_lock);
      // Current() sets the base, and clearing g_pending drops older differences, so only changes
      // made after the start are reported.
      Current();
      g_pending.clear();
      g_collectPending = true;
    }
    const std::string path = RegistryFilePath();
    // Watches the registry folder, filtered by the file's name; each event runs Deliver on the
    // watch thread.
    if (!m_watch.Start(FolderOf(path), path.substr(path.rfind('/') + 1), Deliver)) {
      std::lock_guard<std::mutex> guard(g_lock);
      // If the watch did not start, collection stops so g_pending does not grow with no thread to
      // empty it.
      g_collectPending = false;
    }
  }

  void StopLocked() {
    // The watch is stopped before collection ends and pending changes are dropped.
    m_watch.Stop();
    std::lock_guard<std::mutex> guard(g_lock);
    g_collectPending = false;
    g_pending.clear();
  }

  // Current() reads the file again if its identity changed. Swapping takes every pending change,
  // including ones collected when another thread's read noticed the new file first.
  static void Deliver() {
    std::vector<ValueChange> changes;
    {
      std::lock_guard<std::mutex> guard(g_lock);
      Current();
      changes.swap(g_pending);
    }
    Notify(changes);
  }

  std::mutex m_lock;
  FileWatch m_watch;
};

ExternalWatcher g_externalWatcher;

void CollectRemoved(const Key& key, RegistryRoot root, std::vector<std::string>& parts, std::vector<ValueChange>& out) {
  // Every value in the removed subtree is reported as removed, each with its full path.
  for (const NamedValue& v : key.values) out.push_back({root, parts, v.name, v.value, RegistryValue{}});
  for (const Key& sub : key.keys) {
    parts.push_back(sub.name);
    CollectRemoved(sub, root, parts, out);
    parts.pop_back();
  }
}

}  // namespace

// ---- RegistryValue -------------------------------------------------------------------

RegistryValue RegistryValue::Dword(uint32_t value) {
  RegistryValue v;
  v.type = RegistryType::kDword;
  v.dword = value;
  return v;
}

RegistryValue RegistryValue::String(std::string_view text) {
  RegistryValue v;
  v.type = RegistryType::kString;
  v.text = std::string(text);
  return v;
}

RegistryValue RegistryValue::Binary(const void* data, size_t size) {
  RegistryValue v;
  v.type = RegistryType::kBinary;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Null data gives an empty value, whatever size is passed.
  if (bytes != nullptr) v.bytes.assign(bytes, bytes + size);
  return v;
}

// ---- RegistryKey ---------------------------------------------------------------------

uint32_t RegistryKey::Open(RegistryRoot root, std::string_view path) {
  // Cleared first, so a failed Open leaves the key closed even if it was open before.
  m_open = false;
  const std::optional<std::vector<std::string>> parts = SplitPath(path);
  if (!parts) return kErrorInvalidParameter;
  std::lock_guard<std::mutex> guard(g_lock);
  if (FindKey(Current().tree, root, *parts) == nullptr) return kErrorFileNotFound;
  m_root = root;
  // Only the canonical path is kept, not a pointer into the tree, so the handle survives reloads;
  // each later call looks the key up again.
  m_path = JoinPath(*parts);
  m_open = true;
  return kErrorSuccess;
}

uint32_t RegistryKey::Create(RegistryRoot root, std::string_view path, bool* created) {
  m_open = false;
  const std::optional<std::vector<std::string>> parts = SplitPath(path);
  if (!parts) return kErrorInvalidParameter;
  bool isNew = false;
  const uint32_t status = ApplyChange([&](Tree& tree, std::vector<ValueChange>&, bool& modified) {
    CreateKey(tree, root, *parts, &isNew);
    // Creating a key that already exists is a success with created false and no write.
    modified = isNew;
    return kErrorSuccess;
  });
  if (status != kErrorSuccess) return status;
  if (created != nullptr) *created = isNew;
  m_root = root;
  m_path = JoinPath(*parts);
  m_open = true;
  return kErrorSuccess;
}

uint32_t RegistryKey::Query(std::string_view name, RegistryValue* out) const {
  if (!m_open) return kErrorInvalidParameter;
  std::lock_guard<std::mutex> guard(g_lock);
  // m_path came from a validated split, so splitting it again always succeeds. A key deleted since
  // then, by this process or another, gives kErrorKeyDeleted.
  Key* key = FindKey(Current().tree, m_root, *SplitPath(m_path));
  if (key == nullptr) return kErrorKeyDeleted;
  const NamedValue* value = FindIn(key->values, name);
  if (value == nullptr) return kErrorFileNotFound;
  *out = value->value;
  return kErrorSuccess;
}

uint32_t RegistryKey::QueryDword(std::string_view name, uint32_t* out) const {
  RegistryValue value;
  const uint32_t status = Query(name, &value);
  if (status != kErrorSuccess) return status;
  // No conversion between types; a value of another type gives a type mismatch and leaves *out
  // untouched.
  if (value.type != RegistryType::kDword) return kErrorDatatypeMismatch;
  *out = value.dword;
  return kErrorSuccess;
}

uint32_t RegistryKey::QueryString(std::string_view name, std::string* out) const {
  RegistryValue value;
  const uint32_t status = Query(name, &value);
  if (status != kErrorSuccess) return status;
  if (value.type != RegistryType::kString) return kErrorDatatypeMismatch;
  *out = std::move(value.text);
  return kErrorSuccess;
}

uint32_t RegistryKey::QueryBinary(std::string_view name, std::vector<uint8_t>* out) const {
  RegistryValue value;
  const uint32_t status = Query(name, &value);
  if (status != kErrorSuccess) return status;
  if (value.type != RegistryType::kBinary) return kErrorDatatypeMismatch;
  *out = std::move(value.bytes);
  return kErrorSuccess;
}

uint32_t RegistryKey::Set(std::string_view name, const RegistryValue& value) {
  if (!m_open) return kErrorInvalidParameter;
  // Name and value are validated before any lock is taken, so invalid input never touches the
  // file.
  if (!IsValidName(name, true) || !IsValidValue(value)) return kErrorInvalidParameter;
  const std::vector<std::string> parts = *SplitPath(m_path);
  return ApplyChange([&](Tree& tree, std::vector<ValueChange>& changes, bool& modified) {
    Key* key = FindKey(tree, m_root, parts);
    if (key == nullptr) return kErrorKeyDeleted;
    RegistryValue old;
    PutValue(*key, name, value, &old);
    // Setting a value equal to the stored one causes no write and no notification.
    modified = !(old == value);
    if (modified) changes.push_back({m_root, parts, std::string(name), std::move(old), value});
    return kErrorSuccess;
  });
}

uint32_t RegistryKey::DeleteValue(std::string_view name) {
  if (!m_open) return kErrorInvalidParameter;
  const std::vector<std::string> parts = *SplitPath(m_path);
  return ApplyChange([&](Tree& tree, std::vector<ValueChange>& changes, bool& modified) {
    Key* key = FindKey(tree, m_root, parts);
    if (key == nullptr) return kErrorKeyDeleted;
    const std::string folded = Fold(name);
    auto it = LowerBound(key->values, folded);
    // Deleting a value that does not exist is an error and writes nothing.
    if (it == key->values.end() || it->folded != folded) return kErrorFileNotFound;
    changes.push_back({m_root, parts, it->name, it->value, RegistryValue{}});
    key->values.erase(it);
    modified = true;
    return kErrorSuccess;
  });
}

uint32_t RegistryKey::EnumKey(uint32_t index, std::string* name) const {
  if (!m_open) return kErrorInvalidParameter;
  std::lock_guard<std::mutex> guard(g_lock);
  Key* key = FindKey(Current().tree, m_root, *SplitPath(m_path));
  if (key == nullptr) return kErrorKeyDeleted;
  // Indexes follow folded-name order, so "b" comes before "C".
  if (index >= key->keys.size()) return kErrorNoMoreItems;
  *name = key->keys[index].name;
  return kErrorSuccess;
}

uint32_t RegistryKey::EnumValue(uint32_t index, std::string* name, RegistryValue* value) const {
  if (!m_open) return kErrorInvalidParameter;
  std::lock_guard<std::mutex> guard(g_lock);
  Key* key = FindKey(Current().tree, m_root, *SplitPath(m_path));
  if (key == nullptr) return kErrorKeyDeleted;
  if (index >= key->values.size()) return kErrorNoMoreItems;
  *name = key->values[index].name;
  // The value is optional; a null pointer fetches only the name.
  if (value != nullptr) *value = key->values[index].value;
  return kErrorSuccess;
}

uint32_t RegistryKey::Flush() const {
  if (!m_open) return kErrorInvalidParameter;
  std::lock_guard<std::mutex> guard(g_lock);
  // Every change is already written when it is made, so this only checks that the key still
  // exists.
  return FindKey(Current().tree, m_root, *SplitPath(m_path)) != nullptr ? kErrorSuccess : kErrorKeyDeleted;
}

uint32_t RegistryDeleteKey(RegistryRoot root, std::string_view path) {
  const std::optional<std::vector<std::string>> parts = SplitPath(path);
  // An empty path, meaning a root itself, cannot be deleted.
  if (!parts || parts->empty()) return kErrorInvalidParameter;
  return ApplyChange([&](Tree& tree, std::vector<ValueChange>& changes, bool& modified) {
    std::vector<std::string> parentParts(parts->begin(), parts->end() - 1);
    Key* parent = FindKey(tree, root, parentParts);
    if (parent == nullptr) return kErrorFileNotFound;
    const std::string folded = Fold(parts->back());
    auto it = LowerBound(parent->keys, folded);
    if (it == parent->keys.end() || it->folded != folded) return kErrorFileNotFound;
    parentParts.push_back(it->name);
    // The reports use the stored spelling of the deleted key as the last path component.
    CollectRemoved(*it, root, parentParts, changes);
    parent->keys.erase(it);
    modified = true;
    return kErrorSuccess;
  });
}

// ---- notifications and the file ----------------------------------------------------------

RegistryWatchId RegistryWatchValue(RegistryRoot root, std::string_view keyPath, std::string_view valueName,
                                   RegistryCallback callback) {
  const RegistryWatchId id = AddWatch(root, keyPath, valueName, std::move(callback));
  // The first watch starts the watcher thread. A failed add still calls Follow, which only checks
  // whether any watch exists.
  g_externalWatcher.Follow();
  return id;
}

RegistryWatchId RegistryWatchKey(RegistryRoot root, std::string_view keyPath, RegistryCallback callback) {
  const RegistryWatchId id = AddWatch(root, keyPath, std::nullopt, std::move(callback));
  g_externalWatcher.Follow();
  return id;
}

void RegistryUnwatch(RegistryWatchId id) {
  {
    std::lock_guard<std::mutex> guard(g_watchLock);
    // An unknown id changes nothing; removing the last watch stops the thread, unless the call
    // comes from a callback on that thread.
    std::erase_if(g_watches, [id](const Watch& watch) { return watch.id == id; });
  }
  g_externalWatcher.Follow();
}

std::string RegistryLoadProblem() {
  std::lock_guard<std::mutex> guard(g_lock);
  // Goes through Current(), so asking for the problem can itself read the file again.
  return Current().problem;
}

// The path moves with the device root, and Current() treats a new path as a different registry.
std::string RegistryFilePath() { return DeviceRoot() + kFolder + kFileName; }

}  // namespace platform
