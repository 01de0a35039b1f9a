// A one-line edit prompt: the edit control of a small dialog.
//
// On a terminal (standard input and output both terminals) the line starts
// with the text shown and can be edited (printable characters, Backspace);
// Enter hands it back, end of input (Ctrl-D) closes.
// Without a terminal each line of standard input is handed back as read
// (its line end removed).
#pragma once

#include <optional>
#include <string>

namespace platform {

class LinePrompt {
 public:
  LinePrompt();
  // The next line, or nothing at the end of input.
  std::optional<std::string> Read(const std::string& prefill);
  bool OnTerminal() const { return m_terminal; }

 private:
  bool m_terminal;
};

}  // namespace platform
