/*
 * Runs a modal dialog inside its owner's message loop. Run opens a window link under the dialog's
 * title, and the link's callback queues each command or close message in the inbox under its lock
 * and posts a null message to wake the owner. The predicate given to RunUntil drains the inbox
 * into the handler on the loop thread and stops once End has marked the dialog ended. SetItemText
 * keeps the item map and rewrites the items file only while the dialog runs.
 */
#include "platform/Dialog.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "platform/Files.h"
#include "platform/HostFile.h"
#include "platform/Shell.h"
#include "platform/Window.h"
#include "platform/WindowLink.h"

namespace platform {
namespace {

// Only the answers of a dialog come through its link.
bool AcceptedByDialog(uint32_t message) { return message == kDialogMsgCommand || message == kDialogMsgClose; }

// Wakes the owner's loop so that it looks at the dialog's messages.
constexpr uint32_t kMsgNull = 0x0000;

}  // namespace

Dialog::Dialog(std::string title, Handler handler) : m_title(std::move(title)), m_handler(std::move(handler)) {}

void Dialog::SetItemText(uint32_t item, const std::string& text) {
  if (text.empty()) {
    m_items.erase(item);
  } else {
    m_items[item] = text;
  }
  // Before Run only the map changes; Run writes the whole list once at opening.
  if (m_running) WriteItems();
}

void Dialog::End(int code) {
  m_ended = true;
  m_code = code;
}

void Dialog::WriteItems() const {
  std::string text;
  for (const auto& [item, value] : m_items) {
    std::string line = value;
    for (char& c : line) {
      // Line ends become spaces, so each item stays one line of the file.
      if (c == '\n' || c == '\r') c = ' ';
    }
    text += std::to_string(item) + " " + line + "\n";
  }
  (void)ReplaceRootText(WindowRunName(kDialogClass, m_title, ".items"), text);
  if (TerminalAttached()) {
    std::printf("[%s]\n%s", m_title.c_str(), text.c_str());
    std::fflush(stdout);
  }
}

int Dialog::Run(Window& owner) {
  if (!owner.IsLoopThread()) return kDialogNotShown;
  Window* wake = &owner;
  std::unique_ptr<WindowLink> link = WindowLink::OpenFor(
      kDialogClass, m_title,
      [this, wake](uint32_t message, uintptr_t wParam, intptr_t) {
        {
          std::lock_guard<std::mutex> guard(m_inboxLock);
          m_inbox.push_back(Incoming{message, wParam});
        }
        wake->Post(kMsgNull);
      },
      AcceptedByDialog);
  if (link == nullptr) return kDialogNotShown;
  m_running = true;
  m_ended = false;
  m_code = kDialogNotShown;
  ShellNoteDialog(m_title.c_str(), true);
  m_handler(*this, kDialogMsgInit, 0);
  WriteItems();
  const bool ended = owner.RunUntil([this] {
    for (;;) {
      // Checked before each message, so messages queued after End are never handed to the handler.
      if (m_ended) return true;
      Incoming next{};
      {
        std::lock_guard<std::mutex> guard(m_inboxLock);
        if (m_inbox.empty()) return false;
        next = m_inbox.front();
        m_inbox.pop_front();
      }
      m_handler(*this, next.message, next.wParam);
    }
  });
  m_running = false;
  link.reset();
  (void)FileDelete(WindowRunName(kDialogClass, m_title, ".items"));
  // False means the owner's loop quit, which overrides any code End set.
  if (!ended) m_code = kDialogNotShown;
  ShellNoteDialog(m_title.c_str(), false, m_code);
  return m_code;
}

}  // namespace platform
