// The registry: hierarchical keys under four roots, each key holding named
// values of three types (DWORD, string, binary) and sub-keys.
//
// It is kept in one text file below the device root (registry/registry.txt),
// read on first use and written again, whole and atomically (a temporary file
// renamed over the old one), after every change: a crash leaves either the
// old or the new file. Other programs of the device (the set-up utilities)
// share the file: every call first rereads it when another process has
// replaced it, and changes hold a lock file while they read, change and write.
//
// Key paths use backslashes ("Software\TQ5"; a leading backslash is allowed);
// key and value names are compared without regard to letter case and keep
// the case they were created with. Watches hear of the changes made in this
// process and of those other processes make to the file (below).
//
// A malformed file is reported (RegistryLoadProblem) and never read past its
// first bad line: what came before it is kept, and before the first change
// the bad file is set aside as registry.txt.bad so that nothing in it is lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class RegistryRoot : uint8_t { kClassesRoot, kCurrentUser, kLocalMachine, kUsers };

// The numbers are the device's value types.
enum class RegistryType : uint32_t { kNone = 0, kString = 1, kBinary = 3, kDword = 4 };

struct RegistryValue {
  RegistryType type = RegistryType::kNone;
  uint32_t dword = 0;          // kDword
  std::string text;            // kString: 8-bit text without NUL
  std::vector<uint8_t> bytes;  // kBinary

  static RegistryValue Dword(uint32_t value);
  static RegistryValue String(std::string_view text);
  static RegistryValue Binary(const void* data, size_t size);
  bool operator==(const RegistryValue&) const = default;
};

// Error numbers of the registry calls, besides those of platform/Files.h
// (kErrorSuccess 0, kErrorFileNotFound 2, kErrorInvalidParameter 87,
// kErrorDiskFull 112).
inline constexpr uint32_t kErrorNoMoreItems = 259;
inline constexpr uint32_t kErrorRegistryIo = 1016;  // the file could not be read or written
inline constexpr uint32_t kErrorKeyDeleted = 1018;  // the open key was deleted meanwhile
inline constexpr uint32_t kErrorDatatypeMismatch = 1629;

// Limits of names and data.
inline constexpr size_t kRegistryMaxName = 255;         // a key component or a value name
inline constexpr size_t kRegistryMaxDepth = 32;         // components of a key path
inline constexpr size_t kRegistryMaxData = 64 * 1024;   // bytes of a string or binary value

// An open key: a root and a path. Operations answer kErrorSuccess or an error
// number; an operation on a key deleted after it was opened answers
// kErrorKeyDeleted.
class RegistryKey {
 public:
  RegistryKey() = default;

  // Opens an existing key: 0, kErrorFileNotFound, or kErrorInvalidParameter
  // for a path that breaks the limits.
  uint32_t Open(RegistryRoot root, std::string_view path);
  // Opens the key, creating it and its missing parents; *created (when given)
  // tells whether it was new.
  uint32_t Create(RegistryRoot root, std::string_view path, bool* created = nullptr);
  void Close() { m_open = false; }
  bool IsOpen() const { return m_open; }

  // The value of that name (an empty name is the key's default value):
  // 0, or kErrorFileNotFound.
  uint32_t Query(std::string_view name, RegistryValue* out) const;
  // As Query; kErrorDatatypeMismatch when the value has another type.
  uint32_t QueryDword(std::string_view name, uint32_t* out) const;
  uint32_t QueryString(std::string_view name, std::string* out) const;
  uint32_t QueryBinary(std::string_view name, std::vector<uint8_t>* out) const;

  // Stores the value (replacing any of that name) and writes the file.
  uint32_t Set(std::string_view name, const RegistryValue& value);
  uint32_t SetDword(std::string_view name, uint32_t value) { return Set(name, RegistryValue::Dword(value)); }
  uint32_t SetString(std::string_view name, std::string_view text) { return Set(name, RegistryValue::String(text)); }
  uint32_t SetBinary(std::string_view name, const void* data, size_t size) {
    return Set(name, RegistryValue::Binary(data, size));
  }
  // 0, or kErrorFileNotFound when there is no such value.
  uint32_t DeleteValue(std::string_view name);

  // The index-th sub-key or value in name order: 0, or kErrorNoMoreItems.
  uint32_t EnumKey(uint32_t index, std::string* name) const;
  uint32_t EnumValue(uint32_t index, std::string* name, RegistryValue* value) const;

  // Every change is on the medium when its call returns: 0 (or the key's error).
  uint32_t Flush() const;

  RegistryRoot Root() const { return m_root; }
  const std::string& Path() const { return m_path; }

 private:
  RegistryRoot m_root = RegistryRoot::kLocalMachine;
  std::string m_path;  // normal form: components joined by single backslashes
  bool m_open = false;
};

// Deletes the key with its values and sub-keys: 0, or kErrorFileNotFound.
uint32_t RegistryDeleteKey(RegistryRoot root, std::string_view path);

// ---- change notifications ---------------------------------------------------

struct RegistryChange {
  RegistryRoot root = RegistryRoot::kLocalMachine;
  std::string keyPath;
  std::string valueName;
  RegistryValue oldValue;  // type kNone when the value is new
  RegistryValue newValue;  // type kNone when the value was deleted
};
using RegistryCallback = std::function<void(const RegistryChange&)>;
using RegistryWatchId = uint64_t;

// Calls `callback` after each change of the named value of the key (set to
// another value, deleted, or deleted with its key). For a change made in this
// process the callback runs on the changing thread after the registry's lock
// is let go, so it may use the registry. While any watch exists, a thread
// follows the file with inotify: when another process replaces it (writes a
// new file and renames it over registry.txt, or writes it and closes it), it
// is read again and the callbacks of the values that differ from the last
// sound reading run on that thread. A file caught half written reports
// nothing until it reads soundly again.
RegistryWatchId RegistryWatchValue(RegistryRoot root, std::string_view keyPath, std::string_view valueName,
                                   RegistryCallback callback);
// The same for every value of the key and of its sub-keys.
RegistryWatchId RegistryWatchKey(RegistryRoot root, std::string_view keyPath, RegistryCallback callback);
// After it returns, the callback is not called again (a call running on
// another thread may still finish).
void RegistryUnwatch(RegistryWatchId id);

// ---- the file -----------------------------------------------------------------

// What was wrong with the file at its last reading (file, line and reason;
// never a value), or "" when it was sound or missing.
std::string RegistryLoadProblem();

// The host path of the file under the current device root.
std::string RegistryFilePath();

}  // namespace platform
