// The device shell as the service sees it: tray icons, the notification
// bubble, message boxes, the small dialogs and the beeper.
//
// There is no screen. What the shell shows is kept as state that a person or
// a test can read: the file <root>/run/shell lists one line per item shown
// ("tray <identifier> <icon>", "notification <identifier> <title>",
// "dialog <title>", "call <ordinal> <a>,<b>"). Each program keeps its own
// lines in <root>/run/shell.d/<program name>; at every change it replaces
// that part and rebuilds the list from the parts of all programs (in the
// order of their names), under the lock file <root>/run/shell.lock, so the
// service's tray lines and the install library's shell call stand together
// and no program's write drops another's. Every change and every message box
// also becomes one line through the shell's log sink (the receiver installs
// its daily log) and, when the service runs on a terminal, a line there. A
// message box never waits for a person: it answers its default button at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Tray icon actions.
inline constexpr uint32_t kTrayAdd = 0;
inline constexpr uint32_t kTrayDelete = 2;

// Message box flags (the subset in use) and answers.
inline constexpr uint32_t kMbOk = 0x0;
inline constexpr uint32_t kMbOkCancel = 0x1;
inline constexpr uint32_t kMbYesNoCancel = 0x3;
inline constexpr uint32_t kMbYesNo = 0x4;
inline constexpr uint32_t kMbIconStop = 0x10;
inline constexpr uint32_t kMbIconExclamation = 0x30;
inline constexpr uint32_t kMbIconInformation = 0x40;
inline constexpr uint32_t kMbDefaultButton2 = 0x100;
inline constexpr uint32_t kMbDefaultButton3 = 0x200;
inline constexpr uint32_t kMbSetForeground = 0x10000;
inline constexpr uint32_t kMbTopmost = 0x40000;
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// Receives one line of what the shell showed. Null drops the lines.
using ShellLogSink = void (*)(const char* line);
void SetShellLogSink(ShellLogSink sink);

// Where a line of what the shell showed is shown besides the sink, once:
// on the standard output while it is a terminal (the default, for the
// service, whose sink writes the day's log), or on the standard error
// whether or not it is a terminal (a companion program, whose lines are its
// only report: Kavlo's message boxes, the install library's shell call).
enum class ShellEcho : uint8_t { kTerminal, kStandardError };
void SetShellEcho(ShellEcho echo);

// Adds (kTrayAdd) or deletes (kTrayDelete) tray icon `identifier` showing
// `icon`. False for another action, an identifier already shown (add) or not
// shown (delete).
bool NotifyTrayIcon(uint32_t action, uint32_t identifier, uint32_t icon);

// Shows or replaces notification bubble `identifier`; removes it. Remove
// answers false when it is not shown.
bool ShellNotificationAdd(uint32_t identifier, const char* title, const char* text);
bool ShellNotificationRemove(uint32_t identifier);

// Logs "<caption>: <text>" (line breaks become spaces), prints it on the
// terminal when there is one, and answers the default button of `flags`.
int MessageBox(const char* text, const char* caption, uint32_t flags);

// A dialog shown (listed as "dialog <title>", reported "Dialog <title>
// shown") or ended (taken off the list, reported "Dialog <title> closed
// (<code>)"). The dialogs themselves: platform/Dialog.h.
void ShellNoteDialog(const char* title, bool shown, int code = 0);

// A shell function called by its ordinal (the Today screen's refresh is
// 2011): kept as the state line "call <ordinal> <a>,<b>" and reported.
void ShellCallFunction(uint32_t ordinal, uint32_t a, uint32_t b);

// The platform beep: a bell on the terminal when there is one.
void MessageBeep();

// True when the service's standard output is a terminal.
bool TerminalAttached();

// The lines of <root>/run/shell as they stand (what every program shows now).
std::vector<std::string> ShellShownItems();

// Forgets everything this program showed and rewrites its part of the list
// (start of a service run, tests); the other programs' lines stay.
void ShellReset();

}  // namespace platform
