// The programs that take no argument of their own, or a fixed set: any other
// argument gets a one-line usage on standard error and exit status 2, and
// nothing is done (the folder they run in stays empty). Every program that
// a user runs answers --help with its usage on standard output and exit
// status 0, and does nothing else.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
      {OSTREL_KAVLO, "--bogus"},         {OSTREL_KAVLO, "--root"},        {OSTREL_DUNMERE, "--helpme"},
      {OSTREL_DUNMERE, "edit"},          {OSTREL_IMAGE_GEN, "-x"},        {OSTREL_IMAGE_GEN, "out.bin --bogus"},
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

// The processes (other than this one) whose working folder lies in `folder`.
std::vector<pid_t> ProcessesIn(const fs::path& folder) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid == ::getpid()) continue;
    std::error_code ec;
    const fs::path cwd = fs::read_symlink(fs::path("/proc") / entry->d_name / "cwd", ec);
    if (!ec && cwd.string().starts_with(folder.string())) found.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return found;
}

struct HelpRun {
  int status = -1;  // the wait status; -1 when it did not end in time
  bool groupLeft = false;  // a process of its group outlived it
};

// Runs `argv` in `folder` with standard input /dev/null, its output in the two
// files, as the leader of a process group of its own; waits up to 20 s.
HelpRun RunInFolder(const std::vector<std::string>& argv, const fs::path& folder, const fs::path& out,
                    const fs::path& err) {
  HelpRun run;
  std::vector<char*> words;
  for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0 || ::chdir(folder.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::unsetenv("OSTREL_DEVICE_ROOT");
    ::execv(words[0], words.data());
    ::_exit(127);
  }
  if (pid < 0) return run;
  ::setpgid(pid, pid);  // also from here: the group exists before it is looked at
  const int end = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  pollfd p{end, POLLIN, 0};
  const bool ended = end >= 0 && ::poll(&p, 1, 20000) == 1;
  if (end >= 0) ::close(end);
  if (!ended) ::kill(-pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = ended ? status : -1;
  if (::kill(-pid, 0) == 0 || errno != ESRCH) {
    run.groupLeft = true;
    ::kill(-pid, SIGKILL);
  }
  return run;
}

TEST(ProgramUsage, HelpPrintsTheUsageAndDoesNothingElse) {
  struct Case {
    const char* program;
    const char* usage;  // how the usage on standard output begins
  };
  const Case cases[] = {
      {OSTREL_TQ5, "usage: tq5 "},
      {OSTREL_KAVLO, "usage: kavlo "},
      {OSTREL_HARLIN, "Firmware loader for Tessera4\nUsage: harlin [keys]\n"},
      {OSTREL_DUNMERE, "usage: dunmere "},
      {OSTREL_PELLIN_INSTALLER, "usage: pellin-installer "},
      {OSTREL_BOARD_SIM, "usage: gnss-board-sim "},
      {OSTREL_LOADER_SIM, "usage: gnss-loader-sim "},
      {OSTREL_IMAGE_GEN, "usage: gnss-image-gen "},
      {OSTREL_CASTER_SIM, "usage: ntrip-caster-sim "},
      {OSTREL_RADIO_SIM, "usage: gnss-radio-sim "},
      {OSTREL_MODEM_SIM, "usage: gnss-modem-sim "},
      {OSTREL_EMAIL_SCRIPT, "usage: email_script.sh "},
  };
  char pattern[] = "/tmp/ostrel-help-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path outside = pattern;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const fs::path folder = outside / "run";
    fs::create_directory(folder);
    const fs::path out = outside / "out.txt", err = outside / "err.txt";
    const HelpRun run = RunInFolder({c.program, "--help"}, folder, out, err);
    ASSERT_NE(run.status, -1) << "still running after 20 s";
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << ReadAll(err);
    EXPECT_EQ(ReadAll(out).rfind(c.usage, 0), 0u) << ReadAll(out);
    EXPECT_EQ(ReadAll(err), "");
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_FALSE(run.groupLeft);
    EXPECT_EQ(ProcessesIn(folder), std::vector<pid_t>{});
    fs::remove_all(folder);
  }
  fs::remove_all(outside);
}

}  // namespace
