#include "tools/upgrade/HarlinLog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "platform/Files.h"

namespace upgrade {

HarlinLog::~HarlinLog() { Close(); }

bool HarlinLog::Create(std::string_view devicePath) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_file != platform::kInvalidFileHandle) platform::FileClose(m_file);
  m_file = platform::FileOpen(devicePath, platform::kFileAccessWrite, platform::FileCreation::kCreateAlways);
  return m_file != platform::kInvalidFileHandle;
}

void HarlinLog::Close() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_file != platform::kInvalidFileHandle) platform::FileClose(m_file);
  m_file = platform::kInvalidFileHandle;
}

void HarlinLog::Printf(const char* format, ...) {
  char text[kLogMessageSize];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n <= 0) return;
  Write(std::string_view(text, std::min<size_t>(static_cast<size_t>(n), sizeof text - 1)));
}

void HarlinLog::Write(std::string_view text) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_file == platform::kInvalidFileHandle) return;
  size_t done = 0;
  // The file layer does not buffer: once written, the line is in the file
  // for any reader (the flush of a buffered stream), without a sync per line.
  (void)platform::FileWrite(m_file, text.data(), text.size(), &done);
}

}  // namespace upgrade
