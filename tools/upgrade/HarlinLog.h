// Harlin's report "Loading.txt": every message is formatted into the caller's
// own buffer (10,240 bytes, cut there) and appended with one write and a
// flush under one lock, as all board threads write it.
#pragma once

#include <cstddef>
#include <mutex>
#include <string_view>

namespace upgrade {

inline constexpr size_t kLogMessageSize = 10240;

class HarlinLog {
 public:
  HarlinLog() = default;
  ~HarlinLog();
  HarlinLog(const HarlinLog&) = delete;
  HarlinLog& operator=(const HarlinLog&) = delete;

  // Creates the file anew (a device path); false when it cannot be created,
  // and the log then drops its lines.
  bool Create(std::string_view devicePath);
  void Close();

  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Writes the bytes as they are (a text that may hold NUL bytes).
  void Write(std::string_view text);

 private:
  std::mutex m_lock;
  int m_file = -1;
};

}  // namespace upgrade
