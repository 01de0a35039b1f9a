// Pellin, the install library: at the end of an installation it sets the
// Today-screen items and asks the shell to act on the change.

#include "platform/Clock.h"
#include "platform/ProgramArgs.h"
#include "platform/Shell.h"
#include "platform/UiLanguage.h"
#include "tools/setup/PellinApi.h"
#include "tools/setup/TodayItems.h"

namespace {
constexpr unsigned kShellRefreshOrdinal = 2011;
constexpr unsigned kSettleMs = 3000;
}  // namespace

extern "C" {

int Install_Init(PellinWindow, int, int, const char*) { return 0; }

int Install_Exit(PellinWindow, const char*, unsigned, unsigned, unsigned, unsigned, unsigned) {
  // This library carries its own platform layer: it takes the device root
  // and the clock of the program that loaded it.
  (void)platform::SetUpFromEnvironment();
  // Its shell call is a line on the error stream, once, on a terminal or not.
  platform::SetShellEcho(platform::ShellEcho::kStandardError);
  (void)setup::SetTodayItemsByLanguage(platform::UserUiLanguage());
  platform::SleepMs(kSettleMs);
  platform::ShellCallFunction(kShellRefreshOrdinal, 2, 0);
  return 0;
}

int Uninstall_Init(PellinWindow, const char*) { return 0; }

int Uninstall_Exit(PellinWindow) { return 0; }

}  // extern "C"
