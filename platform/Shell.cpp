/*
 * Keeps what this process has shown through the shell as a list of items in memory, guarded by one
 * mutex, and mirrors that list to files after every change. Each change edits g_items under
 * g_shellLock and calls WriteStateLocked to rewrite this process's part and rebuild the merged
 * list. It then releases the mutex before Report hands a one-line description to the log sink and
 * the echo. Message boxes and beeps change no state. ShellShownItems reads back the merged file,
 * so it sees the items of every process, not only g_items.
 */
#include "platform/Shell.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/DeviceFile.h"
#include "platform/HostFile.h"
#include "platform/RootFiles.h"

namespace platform {
namespace {

// One listed item. A tray icon has tray true; a notification has tray, call and dialog all false.
// A call or a dialog is told apart by its own flag, whatever tray holds.
struct ShownItem {
  bool tray = true;
  uint32_t identifier = 0;
  std::string detail;  // the icon number, the notification or dialog title
  bool call = false;   // a shell function call: identifier is its ordinal
  bool dialog = false;
};

// Guards g_items and the file writes that follow each change to it.
std::mutex g_shellLock;
std::vector<ShownItem> g_items;  // in the order they were shown
std::atomic<ShellLogSink> g_sink{nullptr};
std::atomic<ShellEcho> g_echo{ShellEcho::kTerminal};

// The lists are read as device files (other programs of the root write their
// parts): a few tens of lines each, bounded.
constexpr size_t kShellListBound = 16 * 1024;
constexpr const char* kStateFileBelowRoot = "run/shell";
constexpr const char* kPartFolderBelowRoot = "run/shell.d/";

// This process's part of the list: <root>/run/shell.d/<program name>, the
// name kept to letters, digits, '.', '-' and '_'. Written below the root
// from its handle, no link followed (platform/RootFiles.h).
constexpr const char* kPartFolder = "run/shell.d";

// Builds the part file name from the short program name, with any character outside the plain set
// turned into '_'. An empty name, or one starting with '.', gets a "process" prefix (".x" becomes
// "process.x"), because MergedParts skips dot names.
std::string OwnerName() {
  std::string name = program_invocation_short_name != nullptr ? program_invocation_short_name : "";
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.';
    if (!plain) c = '_';
  }
  if (name.empty() || name[0] == '.') name.insert(0, "process");
  return name;
}

// The parts of every process, in the order of their names.
std::string MergedParts() {
  // fdopendir takes over the folder handle, so closedir closes it; only a failed fdopendir leaves
  // the handle to close here.
  std::vector<std::string> names;
  const int folder = OpenBelowRoot(kPartFolder, O_RDONLY | O_DIRECTORY);
  if (DIR* dir = folder >= 0 ? ::fdopendir(folder) : nullptr) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      // Names ending in ".new" and dot names are skipped, so a part still being written never
      // joins the list.
      const bool temporary = name.size() > 4 && name.compare(name.size() - 4, 4, ".new") == 0;
      if (name[0] != '.' && !temporary) names.push_back(name);
    }
    ::closedir(dir);
  } else if (folder >= 0) {
    ::close(folder);
  }
  // Sorting by name keeps the merged order the same whichever order readdir returns.
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) {
    const DeviceFileRead part = ReadDeviceFile(kPartFolderBelowRoot + name, kShellListBound);
    // A part that cannot be read is left out rather than failing the whole list.
    if (part.Read()) text += part.text;
  }
  return text;
}

std::string ItemLine(const ShownItem& item) {
  if (item.call) return "call " + std::to_string(item.identifier) + " " + item.detail;
  if (item.dialog) return "dialog " + item.detail;
  return std::string(item.tray ? "tray " : "notification ") + std::to_string(item.identifier) + " " + item.detail;
}

// With g_shellLock held. Under the lock file that every process of the root
// takes for it, this process's part is replaced and the list rebuilt from all
// parts, so that no process's lines are lost to another's write.
void WriteStateLocked() {
  // This process's part holds its own items only, one ItemLine each.
  std::string text;
  for (const ShownItem& item : g_items) text += ItemLine(item) + "\n";
  (void)MakeFolderBelowRoot(kPartFolder);  // a folder that cannot be made fails the write below
  const HostFileLock lock(RootFolder("run") + "/shell.lock");
  // Without the lock, or when the part cannot be replaced, the merged file is left as it was.
  if (!lock.Held() || !ReplaceRootText(std::string(kPartFolder) + "/" + OwnerName(), text)) return;
  (void)ReplaceRootText(kStateFileBelowRoot, MergedParts());
}

// One line to the sink and, once, where the echo says.
void Report(const std::string& line) {
  // The acquire load pairs with the release store in SetShellLogSink.
  if (ShellLogSink sink = g_sink.load(std::memory_order_acquire); sink != nullptr) sink(line.c_str());
  // kStandardError prints whether or not a terminal is attached; kTerminal prints only when
  // standard output is a terminal, and flushes so the line appears at once.
  if (g_echo.load(std::memory_order_relaxed) == ShellEcho::kStandardError) {
    std::fprintf(stderr, "%s\n", line.c_str());
  } else if (TerminalAttached()) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
}

// Matches only tray icons and notifications; calls and dialogs never match. Because the tray flag
// is compared, a tray icon and a notification may share one identifier.
std::vector<ShownItem>::iterator FindLocked(bool tray, uint32_t identifier) {
  return std::find_if(g_items.begin(), g_items.end(),
                      [&](const ShownItem& item) {
                        return !item.call && !item.dialog && item.tray == tray && item.identifier == identifier;
                      });
}

// Null becomes empty, and CR and LF become spaces, so one item or report stays one line in the
// list and the log.
std::string OneLine(const char* text) {
  std::string line = text != nullptr ? text : "";
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::replace(line.begin(), line.end(), '\r', ' ');
  return line;
}

}  // namespace

void SetShellLogSink(ShellLogSink sink) { g_sink.store(sink, std::memory_order_release); }

void SetShellEcho(ShellEcho echo) { g_echo.store(echo, std::memory_order_relaxed); }

// The report line is built under the lock and sent after it is released, so the sink never runs
// while g_shellLock is held. Every false return leaves the list and the files untouched and
// reports nothing.
bool NotifyTrayIcon(uint32_t action, uint32_t identifier, uint32_t icon) {
  std::string line;
  {
    std::lock_guard<std::mutex> guard(g_shellLock);
    auto it = FindLocked(true, identifier);
    if (action == kTrayAdd) {
      if (it != g_items.end()) return false;
      g_items.push_back(ShownItem{true, identifier, std::to_string(icon)});
      line = "Tray icon " + std::to_string(identifier) + " shown";
    } else if (action == kTrayDelete) {
      if (it == g_items.end()) return false;
      g_items.erase(it);
      line = "Tray icon " + std::to_string(identifier) + " removed";
    } else {
      return false;
    }
    WriteStateLocked();
  }
  Report(line);
  return true;
}

// An existing notification keeps its place and gets the new title. The text is only reported,
// never listed. Always answers true.
bool ShellNotificationAdd(uint32_t identifier, const char* title, const char* text) {
  const std::string shownTitle = OneLine(title);
  {
    std::lock_guard<std::mutex> guard(g_shellLock);
    auto it = FindLocked(false, identifier);
    if (it != g_items.end()) {
      it->detail = shownTitle;
    } else {
      g_items.push_back(ShownItem{false, identifier, shownTitle});
    }
    WriteStateLocked();
  }
  Report("Notification: " + shownTitle + " - " + OneLine(text));
  return true;
}

bool ShellNotificationRemove(uint32_t identifier) {
  {
    std::lock_guard<std::mutex> guard(g_shellLock);
    auto it = FindLocked(false, identifier);
    if (it == g_items.end()) return false;
    g_items.erase(it);
    WriteStateLocked();
  }
  Report("Notification " + std::to_string(identifier) + " removed");
  return true;
}

// The low four bits choose the buttons; bits 8 to 11 give the default's index, clamped to the last
// button. For kMbYesNo | kMbDefaultButton2 (0x104) the buttons are {kIdYes, kIdNo} and the index
// is 1, so the answer is kIdNo. For kMbOk | kMbDefaultButton3 the index 2 clamps to 0, giving
// kIdOk. Any unlisted type answers kIdOk.
int MessageBox(const char* text, const char* caption, uint32_t flags) {
  Report(OneLine(caption) + ": " + OneLine(text));
  // The buttons of each box type, in order; the default button picks one.
  static constexpr int kOk[] = {kIdOk};
  static constexpr int kOkCancel[] = {kIdOk, kIdCancel};
  static constexpr int kYesNoCancel[] = {kIdYes, kIdNo, kIdCancel};
  static constexpr int kYesNo[] = {kIdYes, kIdNo};
  const int* buttons = kOk;
  size_t count = 1;
  switch (flags & 0xF) {
    case kMbOkCancel: buttons = kOkCancel; count = 2; break;
    case kMbYesNoCancel: buttons = kYesNoCancel; count = 3; break;
    case kMbYesNo: buttons = kYesNo; count = 2; break;
    default: break;
  }
  const size_t index = (flags & 0xF00) >> 8;
  return buttons[std::min(index, count - 1)];
}

// Showing always appends, so one title can be listed twice. Closing removes the first dialog with
// that exact title. The file is rewritten and the close reported even when no such dialog is
// listed.
void ShellNoteDialog(const char* title, bool shown, int code) {
  const std::string shownTitle = OneLine(title);
  {
    std::lock_guard<std::mutex> guard(g_shellLock);
    if (shown) {
      ShownItem item;
      item.tray = false;
      item.dialog = true;
      item.detail = shownTitle;
      g_items.push_back(item);
    } else {
      auto it = std::find_if(g_items.begin(), g_items.end(),
                             [&](const ShownItem& item) { return item.dialog && item.detail == shownTitle; });
      if (it != g_items.end()) g_items.erase(it);
    }
    WriteStateLocked();
  }
  Report(shown ? "Dialog " + shownTitle + " shown" : "Dialog " + shownTitle + " closed (" + std::to_string(code) + ")");
}

// Every call adds a line; only ShellReset removes call lines.
void ShellCallFunction(uint32_t ordinal, uint32_t a, uint32_t b) {
  const std::string args = std::to_string(a) + "," + std::to_string(b);
  {
    std::lock_guard<std::mutex> guard(g_shellLock);
    ShownItem item;
    item.tray = false;
    item.call = true;
    item.identifier = ordinal;
    item.detail = args;
    g_items.push_back(item);
    WriteStateLocked();
  }
  Report("Shell function " + std::to_string(ordinal) + " called (" + std::to_string(a) + ", " + std::to_string(b) + ")");
}

void MessageBeep() {
  if (!TerminalAttached()) return;
  std::fputc('\a', stdout);
  std::fflush(stdout);
}

bool TerminalAttached() { return ::isatty(STDOUT_FILENO) == 1; }

// Reads the merged file, not g_items. Empty lines are dropped: "a\n\nb" gives {"a", "b"}. A failed
// read gives an empty vector.
std::vector<std::string> ShellShownItems() {
  std::vector<std::string> lines;
  const DeviceFileRead file = ReadDeviceFile(kStateFileBelowRoot, kShellListBound);
  if (!file.Read()) return lines;
  const std::string& text = file.text;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const size_t stop = end == std::string::npos ? text.size() : end;
    if (stop > start) lines.push_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  return lines;
}

// The part is rewritten empty and the merged list rebuilt, so only this process's lines disappear.
void ShellReset() {
  std::lock_guard<std::mutex> guard(g_shellLock);
  g_items.clear();
  WriteStateLocked();
}

}  // namespace platform
