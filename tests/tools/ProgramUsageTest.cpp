// The programs that take no argument of their own, or a fixed set: any other
// argument gets a one-line usage on standard error and exit status 2, and
// nothing is done (the folder they run in stays empty).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ProgramUsage, AnArgumentAProgramDoesNotTakeGetsTheUsageAndNothingIsDone) {
  struct Case {
    const char* program;
    const char* arguments;
  };
  const Case cases[] = {
      {OSTREL_KAVLO, "--help"},          {OSTREL_KAVLO, "--root"},        {OSTREL_DUNMERE, "--help"},
      {OSTREL_DUNMERE, "edit"},          {OSTREL_IMAGE_GEN, "--help"},    {OSTREL_IMAGE_GEN, "out.bin --bogus"},
  };
  char pattern[] = "/tmp/ostrel-usage-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path outside = pattern;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.arguments);
    const fs::path folder = outside / "run";
    fs::create_directory(folder);
    const fs::path out = outside / "out.txt", err = outside / "err.txt";
    const std::string command = "cd '" + folder.string() + "' && timeout 20 '" + c.program + "' " + c.arguments +
                                " > '" + out.string() + "' 2> '" + err.string() + "' < /dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::string message = ReadAll(err);
    EXPECT_EQ(message.rfind("usage: ", 0), 0u) << message;
    EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
    EXPECT_EQ(ReadAll(out), "");
    EXPECT_TRUE(fs::is_empty(folder));
    fs::remove_all(folder);
  }
  fs::remove_all(outside);
}

}  // namespace
