// CGNSSFile: the one file object of the service. It opens by a mode text
// ("rb", "w+", "+a", ...) or by open flags, reads and writes bytes and lines,
// keeps a running byte sum of what WriteSummed wrote and remembers its path.
// Paths are device paths with forward slashes (platform/Files.h); a path that
// would leave the device root never opens.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Files.h"
#include "runtime/Status.h"

class CGNSSFile {
 public:
  // Open flags, the internal form of a mode text.
  static constexpr uint32_t kRead = 0x001;
  static constexpr uint32_t kWrite = 0x002;       // neither or both: read and write
  static constexpr uint32_t kAppend = 0x004;      // at the end after opening; opens always
  static constexpr uint32_t kOpenAlways = 0x008;  // creates a missing file
  static constexpr uint32_t kCreateAlways = 0x020;  // truncates; before kAppend and kOpenAlways
  static constexpr uint32_t kWriteThrough = 0x100;
  static constexpr uint32_t kText = 0x4000;
  static constexpr uint32_t kBinary = 0x8000;

  // Longest path kept, terminator included.
  static constexpr size_t kMaxPath = 260;

  CGNSSFile() = default;
  ~CGNSSFile();
  CGNSSFile(const CGNSSFile&) = delete;
  CGNSSFile& operator=(const CGNSSFile&) = delete;

  // Mode letters in any order: exactly one of 'r', 'w', 'a', with '+' for the
  // other direction too, and 'b' (the default) or 't'. 0, or 37.
  CGNSSStatus Open(const char* path, const char* mode);
  // 0, or 37. Resets the byte sum.
  CGNSSStatus OpenFlags(const char* path, uint32_t flags);
  // 0, or 30 when the platform refuses; the file is closed afterwards either way.
  CGNSSStatus Close();

  // Bytes read (0 at the end of the file, which sets the end-of-file flag), or -1.
  int32_t Read(void* buffer, uint32_t count);
  // Bytes written, or -1.
  int32_t Write(const void* data, uint32_t count);
  // As Write, after adding every byte to the byte sum.
  int32_t WriteSummed(const void* data, uint32_t count);
  // Writes the file's data out to the medium; nonzero on success.
  int Flush();

  void Rewind();
  // origin: 0 start, 1 current, anything else the end. The new position, or -1.
  int64_t Seek(int32_t offset, int origin);
  // The size, 0 when it cannot be told.
  uint64_t GetSize();

  int IsOpen() const { return handle_ != platform::kInvalidFileHandle ? 1 : 0; }
  int IsEof() const { return eof_ ? 1 : 0; }

  // Reads one line ending in `stop` into buffer (size bytes, terminator
  // included) and leaves the position just after it. The line's length with
  // the stop character, or 0 when nothing was read or no stop character came
  // within size - 1 bytes (those bytes stay consumed).
  uint32_t ReadLine(char* buffer, uint32_t size, char stop);
  // The text and "\r\n"; 0, or 32 when a write falls short.
  CGNSSStatus WriteLine(const char* text);
  // The text and "\n"; 0, or 32 when a write falls short.
  CGNSSStatus WriteString(const char* text);

  // Writes the 4 bytes of tag into the kept path at position strlen(base) + 2
  // and moves the file there (an existing target is never replaced); on
  // success the kept path becomes the new one. 0, or 33.
  CGNSSStatus Rename(const char tag[4], const char* base);

  uint32_t ByteSum() const { return sum_; }
  // The path of the open file; empty when closed.
  const char* Path() const { return path_; }
  platform::FileHandle Handle() const { return handle_; }

 private:
  CGNSSStatus WriteEnded(const char* text, const char* ending);

  platform::FileHandle handle_ = platform::kInvalidFileHandle;
  bool eof_ = false;
  uint32_t sum_ = 0;
  char path_[kMaxPath] = {};
};

// Open flags of a mode text, or 0 when the mode is refused.
uint32_t FileModeFlags(const char* mode);
