// A modal progress dialog: a file line, a progress bar and a status line.
//
// It runs on the thread that calls RunModal and takes its messages from any
// thread (posted, as window messages are). On a terminal it draws the file
// line, redraws the bar in place and prints each status; without one it
// writes the file line and each status change, not every step. Window-size
// relayouts have no meaning in a terminal and are not offered.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace platform {

// The bar as a terminal shows it, redrawn in place: a carriage return, the
// percentage, 40 cells ('#' for each 2.5 % reached), the count and range,
// and a clear to the end of the line (what a longer line before left there).
std::string ProgressBarLine(uint32_t position, uint32_t range);

class ProgressDialog {
 public:
  ProgressDialog(std::string fileLine, std::string statusLine, uint32_t range);
  ~ProgressDialog();
  ProgressDialog(const ProgressDialog&) = delete;
  ProgressDialog& operator=(const ProgressDialog&) = delete;

  // Posted from any thread.
  void PostStep();                             // the bar one step (it holds at its range)
  void PostAppendFile(const std::string& text);  // appended to the file line, which is shown
  void PostPosition(uint32_t position);        // the bar to a position
  void PostStatus(const std::string& status);  // a new status line, shown
  void PostClose();

  // Closes the dialog when its person has seen it: on a terminal once Enter
  // is pressed, without one at once (as a box without a person answers).
  void PostCloseByPerson();

  // Calls onInit on this thread, then handles messages until closed.
  void RunModal(const std::function<void()>& onInit);

  // What the dialog shows (tests).
  uint32_t Position() const;
  std::string Status() const;

 private:
  struct Message {
    enum Kind { kStep, kFile, kPosition, kStatus, kClose } kind;
    std::string text;
    uint32_t value = 0;
  };
  void Post(Message message);
  void DrawBar();

  mutable std::mutex m_lock;
  std::condition_variable m_posted;
  std::deque<Message> m_queue;
  std::string m_file;
  std::string m_status;
  uint32_t m_range;
  uint32_t m_position = 0;
  bool m_terminal;
  bool m_barShown = false;
  bool m_waitingForPerson = false;
};

}  // namespace platform
