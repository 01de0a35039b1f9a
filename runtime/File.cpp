/*
 * Wraps a platform file handle with open modes, block and line I/O, a running byte sum, and
 * renaming in place. FileModeFlags turns a C-style mode string into the flag set that OpenFlags
 * maps to platform access, creation and caching choices. OpenFlags records the handle and the
 * path, and resets the byte sum that WriteSummed adds to. Rename later uses the stored path to
 * move the open file. Close releases the handle, and the destructor closes a file that is still
 * open.
 */
#include "runtime/File.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace {

bool EndsBeforeLimit(const char* text, size_t limit) { return ::strnlen(text, limit) < limit; }

}  // namespace

// Exactly one of r, w and a is required, and b together with t is refused; the result 0 means an
// invalid mode. For example, "r+b" gives kRead | kWrite | kBinary, and "w" gives kWrite |
// kOpenAlways | kCreateAlways | kBinary, since binary is the default.
uint32_t FileModeFlags(const char* mode) {
  if (mode == nullptr) return 0;
  bool read = false, write = false, append = false, update = false, binary = false, text = false;
  for (const char* c = mode; *c != '\0'; ++c) {
    switch (*c) {
      case 'r': read = true; break;
      case 'w': write = true; break;
      case 'a': append = true; break;
      case '+': update = true; break;
      case 'b': binary = true; break;
      case 't': text = true; break;
      default: break;
    }
  }
  if (read + write + append != 1 || (binary && text)) return 0;
  uint32_t flags = 0;
  if (read) flags = CGNSSFile::kRead;
  if (write) flags = CGNSSFile::kWrite | CGNSSFile::kOpenAlways | CGNSSFile::kCreateAlways;
  if (append) flags = CGNSSFile::kWrite | CGNSSFile::kAppend | CGNSSFile::kOpenAlways;
  if (update) flags |= CGNSSFile::kRead | CGNSSFile::kWrite;
  return flags | (text ? CGNSSFile::kText : CGNSSFile::kBinary);
}

CGNSSFile::~CGNSSFile() {
  if (IsOpen()) Close();
}

CGNSSStatus CGNSSFile::Open(const char* path, const char* mode) {
  const uint32_t flags = FileModeFlags(mode);
  if (flags == 0) return CGNSSStatusOpenFailed;
  return OpenFlags(path, flags);
}

CGNSSStatus CGNSSFile::OpenFlags(const char* path, uint32_t flags) {
  // A second open would lose the first handle.
  if (IsOpen()) return CGNSSStatusOpenFailed;
  // The byte sum restarts with every open attempt, even one that fails below.
  sum_ = 0;
  if (path == nullptr || !EndsBeforeLimit(path, kMaxPath)) return CGNSSStatusOpenFailed;

  uint32_t access = 0;
  if ((flags & kRead) != 0) access |= platform::kFileAccessRead;
  if ((flags & kWrite) != 0) access |= platform::kFileAccessWrite;
  // Flags with neither kRead nor kWrite open for both.
  if (access == 0) access = platform::kFileAccessRead | platform::kFileAccessWrite;

  platform::FileCreation creation = platform::FileCreation::kOpenExisting;
  // kCreateAlways takes precedence and truncates, so "w" empties an existing file while "a" keeps
  // it.
  if ((flags & kCreateAlways) != 0) {
    creation = platform::FileCreation::kCreateAlways;
  } else if ((flags & (kAppend | kOpenAlways)) != 0) {
    creation = platform::FileCreation::kOpenAlways;
  }
  const uint32_t attributes = (flags & kWriteThrough) != 0
                                  ? platform::kFileFlagWriteThrough | platform::kFileFlagNoBuffering
                                  : platform::kFileAttributeNormal;

  const platform::FileHandle handle = platform::FileOpen(path, access, creation, attributes);
  if (handle == platform::kInvalidFileHandle) return CGNSSStatusOpenFailed;
  // Append seeks to the end only once at open; a failed seek closes the new handle so nothing
  // leaks.
  if ((flags & kAppend) != 0 && platform::FileSeek(handle, 0, platform::kSeekEnd) < 0) {
    platform::FileClose(handle);
    return CGNSSStatusOpenFailed;
  }
  handle_ = handle;
  eof_ = false;
  // The path was checked above to be shorter than kMaxPath.
  std::strcpy(path_, path);
  return CGNSSStatusOk;
}

CGNSSStatus CGNSSFile::Close() {
  // The handle is dropped even when the close fails, but path_ is then kept.
  const bool closed = platform::FileClose(handle_);
  handle_ = platform::kInvalidFileHandle;
  if (!closed) return CGNSSStatusCloseFailed;
  path_[0] = '\0';
  return CGNSSStatusOk;
}

int32_t CGNSSFile::Read(void* buffer, uint32_t count) {
  if (!IsOpen() || buffer == nullptr) return -1;
  if (count == 0) return 0;
  size_t done = 0;
  // The count is capped at INT32_MAX so the byte count fits the int32_t result; a read of 0 bytes
  // sets eof_.
  if (!platform::FileRead(handle_, buffer, std::min<uint32_t>(count, INT32_MAX), &done)) return -1;
  eof_ = done == 0;
  return static_cast<int32_t>(done);
}

int32_t CGNSSFile::Write(const void* data, uint32_t count) {
  if (!IsOpen() || (data == nullptr && count != 0)) return -1;
  size_t done = 0;
  if (!platform::FileWrite(handle_, data, std::min<uint32_t>(count, INT32_MAX), &done)) return -1;
  return static_cast<int32_t>(done);
}

int32_t CGNSSFile::WriteSummed(const void* data, uint32_t count) {
  if (data != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Every given byte is added before writing, whether or not the write then completes.
    for (uint32_t i = 0; i < count; ++i) sum_ += bytes[i];
  }
  return Write(data, count);
}

int CGNSSFile::Flush() { return platform::FileFlush(handle_) ? 1 : 0; }

void CGNSSFile::Rewind() { platform::FileSeek(handle_, 0, platform::kSeekBegin); }

int64_t CGNSSFile::Seek(int32_t offset, int origin) {
  // Origin 0 is the start and 1 the current position; any other value means the end.
  const int whence = origin == 0   ? platform::kSeekBegin
                     : origin == 1 ? platform::kSeekCurrent
                                   : platform::kSeekEnd;
  return platform::FileSeek(handle_, offset, whence);
}

// An unreadable size reads as 0.
uint64_t CGNSSFile::GetSize() { return platform::FileSize(handle_).value_or(0); }

uint32_t CGNSSFile::ReadLine(char* buffer, uint32_t size, char stop) {
  if (!IsOpen() || buffer == nullptr || size < 2) return 0;
  // One byte is kept for the terminator. For example, with size 16 and a file holding "ab\ncd...",
  // 15 bytes are read, the stop is found at index 2, the length is 3, and the seek moves back 12
  // bytes, so the next read starts at "cd".
  const int32_t got = Read(buffer, size - 1);
  if (got <= 0) return 0;
  const auto count = static_cast<uint32_t>(got);
  buffer[count] = '\0';
  const void* found = std::memchr(buffer, stop, count);
  if (found == nullptr) return 0;
  const auto length = static_cast<uint32_t>(static_cast<const char*>(found) - buffer) + 1;
  buffer[length] = '\0';
  if (length < count) platform::FileSeek(handle_, -static_cast<int64_t>(count - length), platform::kSeekCurrent);
  return length;
}

CGNSSStatus CGNSSFile::WriteLine(const char* text) { return WriteEnded(text, "\r\n"); }

CGNSSStatus CGNSSFile::WriteString(const char* text) { return WriteEnded(text, "\n"); }

CGNSSStatus CGNSSFile::WriteEnded(const char* text, const char* ending) {
  if (text == nullptr) text = "";
  const auto length = static_cast<int32_t>(std::strlen(text));
  const auto endingLength = static_cast<int32_t>(std::strlen(ending));
  // The ending is written only if the text went out whole; any short write gives CGNSSStatusFull.
  const bool whole = Write(text, static_cast<uint32_t>(length)) == length &&
                     Write(ending, static_cast<uint32_t>(endingLength)) == endingLength;
  return whole ? CGNSSStatusOk : CGNSSStatusFull;
}

CGNSSStatus CGNSSFile::Rename(const char tag[4], const char* base) {
  if (tag == nullptr || base == nullptr) return CGNSSStatusFailed;
  // The tag replaces the four characters that start two past the base's length. A base of 3
  // characters puts it at indices 5 to 8, so the stored path needs at least 9 characters.
  const size_t at = std::strlen(base) + 2;
  const size_t length = std::strlen(path_);
  // The tag must fall inside the kept name, and must not add a separator or
  // cut the name short.
  if (at + 4 > length) return CGNSSStatusFailed;
  for (int i = 0; i < 4; ++i) {
    if (tag[i] == '\0' || tag[i] == '/' || tag[i] == '\\') return CGNSSStatusFailed;
  }
  std::string target(path_, length);
  target.replace(at, 4, tag, 4);
  if (!platform::PathMove(path_, target)) return CGNSSStatusFailed;
  // The stored path is updated only after the move succeeds.
  std::memcpy(path_ + at, tag, 4);
  return CGNSSStatusOk;
}
