/*
 * Keeps a queue of posted messages under one mutex and a condition variable. RunModal pops each
 * message, applies it to the position, file line or status, and does its terminal output outside
 * the lock. The bar is drawn only when a terminal was attached at construction. m_barShown is read
 * and written only on the RunModal thread, and decides whether the next text line must first leave
 * the bar's line.
 */
#include "platform/ProgressDialog.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/Shell.h"

namespace platform {

ProgressDialog::ProgressDialog(std::string fileLine, std::string statusLine, uint32_t range)
    : m_file(std::move(fileLine)), m_status(std::move(statusLine)), m_range(range), m_terminal(TerminalAttached()) {}

ProgressDialog::~ProgressDialog() = default;

void ProgressDialog::Post(Message message) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_queue.push_back(std::move(message));
  }
  m_posted.notify_one();
}

void ProgressDialog::PostStep() { Post({Message::kStep, {}, 0}); }
void ProgressDialog::PostAppendFile(const std::string& text) { Post({Message::kFile, text, 0}); }
void ProgressDialog::PostPosition(uint32_t position) { Post({Message::kPosition, {}, position}); }
void ProgressDialog::PostStatus(const std::string& status) { Post({Message::kStatus, status, 0}); }
void ProgressDialog::PostClose() { Post({Message::kClose, {}, 0}); }

void ProgressDialog::PostCloseByPerson() {
  // Waiting for Enter needs both a terminal for output and a terminal on stdin; otherwise the
  // dialog closes at once.
  if (!m_terminal || !::isatty(0)) {
    PostClose();
    return;
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // A second request while one reader is already waiting prints no second prompt.
    if (m_waitingForPerson) return;
    m_waitingForPerson = true;
  }
  std::printf("\nPress Enter to close.\n");
  std::fflush(stdout);
  // The reader ends with the line; at the program's end it is simply dropped.
  std::thread([this] {
    char c = 0;
    // Enter, end of input or a read error all end the loop and close the dialog.
    while (::read(0, &c, 1) == 1 && c != '\n') {
    }
    PostClose();
  }).detach();
}

uint32_t ProgressDialog::Position() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_position;
}

std::string ProgressDialog::Status() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_status;
}

std::string ProgressBarLine(uint32_t position, uint32_t range) {
  constexpr uint32_t kCells = 40;
  // Range 0 counts as complete, giving 100 % and a full bar. A position beyond the range fills the
  // bar but is still printed as it is: 150 of 120 gives "100%" and "150/120".
  const uint64_t shown = range == 0 ? 1 : std::min(position, range);
  const uint64_t whole = range == 0 ? 1 : range;
  const auto percent = static_cast<unsigned>(shown * 100 / whole);
  const auto filled = static_cast<uint32_t>(shown * kCells / whole);
  std::string line = "\r" + std::to_string(percent) + "% [";
  // Right-aligns the percentage to three places just after the carriage return. For position 30 of
  // 120 this gives "\r 25% [" followed by 10 '#' and 30 spaces, then "] 30/120".
  line.insert(1, percent < 10 ? 2 : percent < 100 ? 1 : 0, ' ');
  line.append(filled, '#');
  line.append(kCells - filled, ' ');
  line += "] " + std::to_string(position) + "/" + std::to_string(range) + "\x1b[K";
  return line;
}

void ProgressDialog::DrawBar() {
  if (!m_terminal) return;
  std::fputs(ProgressBarLine(m_position, m_range).c_str(), stdout);
  std::fflush(stdout);
  m_barShown = true;
}

void ProgressDialog::RunModal(const std::function<void()>& onInit) {
  std::printf("%s\n", m_status.c_str());
  std::fflush(stdout);
  if (onInit) onInit();
  for (;;) {
    Message message;
    {
      std::unique_lock<std::mutex> guard(m_lock);
      // The first lock is held only while a message is taken, so posters never wait on terminal
      // output.
      m_posted.wait(guard, [this] { return !m_queue.empty(); });
      message = std::move(m_queue.front());
      m_queue.pop_front();
    }
    std::string line;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      switch (message.kind) {
        case Message::kStep:
          // A step at the range is dropped, and a posted position is clamped to the range.
          if (m_position < m_range) ++m_position;
          break;
        case Message::kPosition: m_position = std::min(message.value, m_range); break;
        case Message::kFile:
          m_file += message.text;
          // The whole accumulated file line is printed again, not only the part appended.
          line = m_file;
          break;
        case Message::kStatus:
          m_status = message.text;
          line = m_status;
          break;
        case Message::kClose: break;
      }
    }
    if (message.kind == Message::kClose) {
      if (m_barShown) std::printf("\n");
      std::fflush(stdout);
      return;
    }
    if (!line.empty()) {
      // When the bar is on the current line, a newline is printed first so the text does not
      // overwrite it. The bar is drawn again only on the next step or position.
      std::printf("%s%s\n", m_barShown ? "\n" : "", line.c_str());
      m_barShown = false;
      std::fflush(stdout);
    }
    if (message.kind == Message::kStep || message.kind == Message::kPosition) DrawBar();
  }
}

}  // namespace platform
