// The shell's modal dialogs (the version and alarm dialogs, the About box).
//
// There is no screen: a dialog is a window of class "Dialog" with the
// dialog's title, linked on the device root as the main window is, so that
// another program answers it through its socket <root>/run/window-Dialog-
// <title>.sock (same frames as the main window's): the command message 0x0111
// with the button in wParam (1 OK, 2 cancel, or a dialog's own) or the close
// message 0x0010. While it is shown, <root>/run/window-Dialog-<title>.items
// lists its text items, one "<item> <text>" a line, rewritten at each change
// and removed when the dialog ends; the shell's list (<root>/run/shell) holds
// "dialog <title>", and the shell reports the opening and the end.
//
// A modal dialog runs its owner's message loop (messages and timers) until it
// ends, as a dialog's own loop does on the device, so it must be run from a
// handler of the owner window's loop.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace platform {

class Window;

inline constexpr const char* kDialogClass = "Dialog";
inline constexpr uint32_t kDialogMsgClose = 0x0010;
inline constexpr uint32_t kDialogMsgCommand = 0x0111;
inline constexpr uint32_t kDialogMsgInit = 0x0110;  // given to the handler once, on opening
// What Run answers when the dialog was closed by the close message.
inline constexpr int kDialogClosed = 16;
// What Run answers when the dialog could not be shown or the owner's loop quit.
inline constexpr int kDialogNotShown = 0;

class Dialog {
 public:
  // Called on the owner's loop thread: once with kDialogMsgInit when the
  // dialog opens, then for each message another program sent (the command
  // message with its button, or the close message).
  using Handler = std::function<void(Dialog& dialog, uint32_t message, uintptr_t wParam)>;

  Dialog(std::string title, Handler handler);
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  const std::string& Title() const { return m_title; }

  // Sets a text item (an empty text removes it from the list).
  void SetItemText(uint32_t item, const std::string& text);
  // Ends the dialog with `code` once the handler returns.
  void End(int code);

  // Shows the dialog and serves the owner's loop until it ends: its end code,
  // or kDialogNotShown when it could not be shown (the title is claimed on the
  // root, or the call is not on the owner's loop) or the owner was asked to quit.
  int Run(Window& owner);

 private:
  struct Incoming {
    uint32_t message;
    uintptr_t wParam;
  };
  void WriteItems() const;

  const std::string m_title;
  const Handler m_handler;
  std::map<uint32_t, std::string> m_items;
  bool m_running = false;
  bool m_ended = false;
  int m_code = kDialogNotShown;
  std::mutex m_inboxLock;
  std::deque<Incoming> m_inbox;
};

}  // namespace platform
