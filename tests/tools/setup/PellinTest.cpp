// Pellin through the installer stand-in on temporary device roots: the
// Today items of every language read back from the registry, the shell
// call, and the library's exports.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/Registry.h"
#include "tests/integration/harness/Harness.h"
#include "tests/support/Skip.h"
#include "tests/support/TempDeviceRoot.h"

namespace {

using namespace harness;

// One user-interface language: its number, written to the device root before the install, and the
// two Today item names the install is expected to set for it.
struct Language {
  uint32_t id;
  const char* windowsDefault;
  const char* wireless;
};

// The names as the item table of the install library spells them.
const Language kLanguages[] = {
    {1028, "Windows 預設", "無線裝置"},
    {1031, "Windows-Standard", "Drahtlos"},
    {1032, "Προεπιλογή Windows", "Ασύρματο"},
    {1033, "Windows Default", "Wireless"},
    {1036, "Windows par défaut", "Sans fil"},
    {1040, "Windows predef.", "Wireless"},
    {1041, "Windows 標準", "ワイヤレス"},
    {1042, "Windows 기본값", "무선"},
    {1049, "Стандартны Windows", "Беспр. связь"},
    {2052, "Windows 默认方案", "无线"},
    {2070, "Predefinição do Windows", "Sem fios"},
    {3082, "Predet. Windows", "Inalámbrico"},
};

// Gives nullopt when either the item's key or its Enabled value is missing, so a test can tell an
// absent item from one set to 0. The name is wrapped in double quotes inside the key path.
std::optional<uint32_t> Enabled(const std::string& name) {
  platform::RegistryKey key;
  if (key.Open(platform::RegistryRoot::kLocalMachine, "Software\\Microsoft\\Today\\Items\\\"" + name + "\"") != 0) {
    return std::nullopt;
  }
  uint32_t value = 0;
  if (key.QueryDword("Enabled", &value) != 0) return std::nullopt;
  return value;
}

// Runs the installer on a fresh root with the language; its output.
std::string Install(TempDeviceRoot& root, uint32_t language) {
  // Written before the installer starts, so the run sees the language asked for.
  root.Put("/device/ui-language", std::to_string(language) + "\n");
  Process installer;
  EXPECT_TRUE(installer.Start(OSTREL_PELLIN_INSTALLER, {"--root", root.Root(), "--clock-speed", "100"},
                              fs::path(root.Outside()) / "installer.out"));
  // A nullopt status means the installer had not ended after 60 s; the expectation reports that
  // instead of an exit code.
  const std::optional<int> status = installer.WaitExit(Millis(60000));
  EXPECT_TRUE(status && ExitCode(*status) == 0)
      << (status ? "exit code " + std::to_string(ExitCode(*status)) : std::string("still running after 60 s")) << "\n"
      << installer.Output();
  // Returned even after a failed run, so the caller's own checks still show what was said.
  return installer.Output();
}

TEST(Pellin, TodayItemsOfEveryLanguage) {
  for (const Language& language : kLanguages) {
    SCOPED_TRACE(language.id);
    TempDeviceRoot root;
    const std::string out = Install(root, language.id);
    EXPECT_NE(out.find("Install_Init: 0"), std::string::npos) << out;
    EXPECT_NE(out.find("Install_Exit: 0"), std::string::npos) << out;
    // Each language's default item must end up disabled (0) and its wireless item enabled (1).
    EXPECT_EQ(Enabled(language.windowsDefault), 0u);
    EXPECT_EQ(Enabled(language.wireless), 1u);
    // /run/shell holds a line for each shell call the library made; this one must be among them.
    EXPECT_NE(root.Get("/run/shell").find("call 2011 2,0\n"), std::string::npos);
  }
}

// The Greek names differ only in non-ASCII letter case and must not match, while "WIRELESS" must
// find "Wireless": only ASCII case is folded.
TEST(Pellin, NamesCompareByAsciiCaseOnly) {
  TempDeviceRoot root;
  Install(root, 1032);
  EXPECT_EQ(Enabled("ΑΣΎΡΜΑΤΟ"), std::nullopt);
  EXPECT_EQ(Enabled("ασύρματο"), std::nullopt);
  EXPECT_EQ(Enabled("Ασύρματο"), 1u);
  TempDeviceRoot english;
  Install(english, 1033);
  EXPECT_EQ(Enabled("WIRELESS"), 1u);
}

// 1043 is not in kLanguages: the installer says so, creates no Items key at all, yet still makes
// the shell call.
TEST(Pellin, LanguageOutsideTheTableWritesNothing) {
  TempDeviceRoot root;
  const std::string out = Install(root, 1043);
  EXPECT_NE(out.find("no Today item names for user-interface language 1043"), std::string::npos) << out;
  platform::RegistryKey key;
  EXPECT_NE(key.Open(platform::RegistryRoot::kLocalMachine, "Software\\Microsoft\\Today\\Items"), 0u);
  EXPECT_NE(root.Get("/run/shell").find("call 2011 2,0\n"), std::string::npos);
}

// The installer's output, its error stream among it, run on a terminal of
// its own (through `script`) or not; a run that has not ended after a minute
// (status 124) is a fault.
std::string InstallerOutput(const TempDeviceRoot& root, bool terminal) {
  // Separate files keep the two runs' outputs apart when they share a root.
  const fs::path out = fs::path(root.Outside()) / (terminal ? "terminal.out" : "plain.out");
  std::string command = std::string("'") + OSTREL_PELLIN_INSTALLER + "' --root '" + root.Root() + "' --clock-speed 100";
  if (terminal) command = "script -q -e -c \"" + command + "\" /dev/null";
  // timeout ends an overrunning run with status 124, which fails the exit check below; standard
  // input is /dev/null so nothing waits for typing.
  command = "timeout 60 " + command + " < /dev/null > '" + out.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << ": " << status;
  return ReadFileText(out);
}

// The library's shell call shows once, on a terminal as without one.
TEST(Pellin, TheShellCallShowsOnceOnATerminalOrNot) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) OSTREL_SKIP_UNLESS_CI() << "script (util-linux) is not installed";
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "on a terminal" : "without one");
    TempDeviceRoot root;
    const std::string out = InstallerOutput(root, terminal);
    // Counted rather than found, so an output that shows the call twice also fails.
    EXPECT_EQ(Occurrences(out, "Shell function 2011 called (2, 0)"), 1u) << out;
    EXPECT_EQ(Occurrences(out, "Install_Exit: 0"), 1u) << out;
  }
}

TEST(Pellin, ExportsTheFourFunctionsOnly) {
  void* handle = ::dlopen(OSTREL_PELLIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  for (const char* name : {"Install_Init", "Install_Exit", "Uninstall_Init", "Uninstall_Exit"}) {
    EXPECT_NE(::dlsym(handle, name), nullptr) << name;
  }
  // An internal C++ function of the library must not be reachable through dlsym.
  EXPECT_EQ(::dlsym(handle, "_ZN5setup23SetTodayItemsByLanguageEj"), nullptr);
  ::dlclose(handle);

  const std::string command = std::string("nm -D --defined-only '") + OSTREL_PELLIN_LIBRARY + "'";
  // pclose is the deleter, so the pipe is closed even when an ASSERT returns early.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  ASSERT_TRUE(pipe);
  std::string names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::string text(line);
    // An nm line ends in the symbol name and its newline; keeping the text after the last space
    // builds a newline-separated list, in nm's default name order.
    const size_t space = text.rfind(' ');
    names += text.substr(space + 1);
  }
  EXPECT_EQ(names, "Install_Exit\nInstall_Init\nUninstall_Exit\nUninstall_Init\n");
}

}  // namespace
