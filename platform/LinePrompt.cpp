#include "platform/LinePrompt.h"

// The terminal mode goes through the kernel's termios and its ioctls (what
// tcgetattr and tcsetattr do with TCSANOW): <termios.h> and the kernel's
// <asm/termbits.h>, which the serial devices use, cannot be included together.
#include <asm/termbits.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace platform {
namespace {

// Raw input while a line is edited; the former mode comes back at the end.
class RawInput {
 public:
  RawInput() {
    m_ok = ::ioctl(0, TCGETS, &m_saved) == 0;
    if (!m_ok) return;
    termios raw = m_saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::ioctl(0, TCSETS, &raw);
  }
  ~RawInput() {
    if (m_ok) ::ioctl(0, TCSETS, &m_saved);
  }
  RawInput(const RawInput&) = delete;
  RawInput& operator=(const RawInput&) = delete;

 private:
  termios m_saved{};
  bool m_ok = false;
};

}  // namespace

LinePrompt::LinePrompt() : m_terminal(::isatty(0) != 0 && ::isatty(1) != 0) {}

std::optional<std::string> LinePrompt::Read(const std::string& prefill) {
  if (!m_terminal) {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  RawInput raw;
  std::string line = prefill;
  std::printf("> %s", line.c_str());
  std::fflush(stdout);
  for (;;) {
    unsigned char c = 0;
    if (::read(0, &c, 1) != 1) {
      std::printf("\n");
      return std::nullopt;
    }
    if (c == '\r' || c == '\n') {
      std::printf("\n");
      std::fflush(stdout);
      return line;
    }
    if (c == 4) {  // Ctrl-D: end of input
      std::printf("\n");
      return std::nullopt;
    }
    if ((c == 0x7F || c == 0x08) && !line.empty()) {
      line.pop_back();
      std::printf("\b \b");
    } else if (c >= 0x20 && c != 0x7F) {
      line += static_cast<char>(c);
      std::fputc(c, stdout);
    }
    std::fflush(stdout);
  }
}

}  // namespace platform
