// Dunmere through standard input and through a terminal (util-linux
// `script` gives it one), on temporary device roots.
#include <gtest/gtest.h>

#include <string>

#include "platform/Registry.h"
#include "tests/integration/harness/Harness.h"
#include "tests/support/TempDeviceRoot.h"
#include "tests/support/Skip.h"

namespace {

using namespace harness;

constexpr const char* kDefault = "AT+CGDCONT=1,\"IP\",\"APN\"<cr>";

struct Result {
  int exitCode = -1;
  std::string output;
};

// Runs dunmere with `input` on its standard input; through `script` when
// `terminal`. A run that has not ended after a minute (status 124) is a
// fault, never a busy machine.
Result RunDunmere(const TempDeviceRoot& root, const std::string& input, bool terminal) {
  const fs::path in = fs::path(root.Outside()) / "input.txt";
  const fs::path out = fs::path(root.Outside()) / "output.txt";
  EXPECT_TRUE(WriteFileText(in, input));
  std::string command = std::string("'") + OSTREL_DUNMERE + "' --root '" + root.Root() + "'";
  if (terminal) command = "script -q -e -c \"" + command + "\" /dev/null";
  command = "timeout 60 " + command + " < '" + in.string() + "' > '" + out.string() + "' 2>&1";
  Result result;
  const int status = std::system(command.c_str());
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.output = ReadFileText(out);
  return result;
}

std::optional<std::string> Stored() {
  platform::RegistryKey key;
  if (key.Open(platform::RegistryRoot::kLocalMachine, "\\Drivers\\Unimodem\\Init") != 0) return std::nullopt;
  std::string text;
  if (key.QueryString("3", &text) != 0) return std::nullopt;
  return text;
}

void Store(const std::string& text) {
  platform::RegistryKey key;
  ASSERT_EQ(key.Create(platform::RegistryRoot::kLocalMachine, "\\Drivers\\Unimodem\\Init"), 0u);
  ASSERT_EQ(key.SetString("3", text), 0u);
}

TEST(Dunmere, StandardInput) {
  TempDeviceRoot root;
  // No key: the default is shown; the line saved creates key and value.
  Result run = RunDunmere(root, "AT+CGDCONT=1,\"IP\",\"web\"<cr>\n", false);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.output.find("Edit and Save dialup string"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Default dialup string.\n" + std::string(kDefault) + "\n"), std::string::npos) << run.output;
  EXPECT_EQ(Stored(), "AT+CGDCONT=1,\"IP\",\"web\"<cr>");
  // The stored text is shown with its label.
  run = RunDunmere(root, "", false);
  EXPECT_NE(run.output.find("Current dialup string.\nAT+CGDCONT=1,\"IP\",\"web\"<cr>\n"), std::string::npos) << run.output;
  // 128 characters are saved; 129 and a control character are refused.
  const std::string longest = "AT" + std::string(126, 'x');
  run = RunDunmere(root, longest + "\n" + longest + "y\n" + "AT\x01x\n", false);
  EXPECT_NE(run.output.find("longer than 128 characters: not saved"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("control character: not saved"), std::string::npos) << run.output;
  EXPECT_EQ(Stored(), longest);
  // An empty line saves an empty string; then the default is shown again.
  RunDunmere(root, "\n", false);
  EXPECT_EQ(Stored(), "");
  run = RunDunmere(root, "", false);
  EXPECT_NE(run.output.find("Default dialup string."), std::string::npos) << run.output;
}

TEST(Dunmere, ValueNotStartingWithA) {
  TempDeviceRoot root;
  Store("BT+X");
  const Result run = RunDunmere(root, "", false);
  EXPECT_NE(run.output.find("Default dialup string.\n" + std::string(kDefault)), std::string::npos) << run.output;
  EXPECT_EQ(Stored(), "BT+X");  // nothing saved without a Save
}

TEST(Dunmere, Terminal) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) OSTREL_SKIP_UNLESS_CI() << "script (util-linux) is not installed";
  TempDeviceRoot root;
  Store("AT+OLD");
  // Enter saves the text shown; typed characters are appended; Backspace edits.
  const Result run = RunDunmere(root, "\r" "1\x7f" "23\r\x04", true);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Current dialup string."), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("> AT+OLD"), std::string::npos) << run.output;
  EXPECT_EQ(Stored(), "AT+OLD23");
}

}  // namespace
