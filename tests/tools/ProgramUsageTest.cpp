// Every program that a user runs answers each help form its usage lists with
// that usage on standard output and exit status 0, and does nothing else (the
// folder it runs in stays empty, nothing is left running). A word a program
// does not take is named on standard error ahead of the usage, with exit
// status 2, and nothing is done either.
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

// How long a run may take: only a program that does not end reaches it.
constexpr int kRunBoundMs = 60000;

struct HelpRun {
  int status = -1;  // the wait status; -1 when it did not end in time
  bool groupLeft = false;  // a process of its group outlived it
};

// Runs `argv` in `folder` with standard input /dev/null, its output in the two
// files, as the leader of a process group of its own; waits up to a minute
// (a sanitized build's start on a busy machine), ending as soon as it ends.
HelpRun RunInFolder(const std::vector<std::string>& argv, const fs::path& folder, const fs::path& out,
                    const fs::path& err, const std::vector<std::string>& environment = {}) {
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
    ::unsetenv("OSTREL_TESTDATA");
    for (const std::string& word : environment) ::putenv(const_cast<char*>(word.c_str()));
    ::execv(words[0], words.data());
    ::_exit(127);
  }
  if (pid < 0) return run;
  ::setpgid(pid, pid);  // also from here: the group exists before it is looked at
  const int end = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  pollfd p{end, POLLIN, 0};
  const bool ended = end >= 0 && ::poll(&p, 1, kRunBoundMs) == 1;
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

// A temporary folder with an empty "run" folder in it for each program run;
// each run's output goes to out.txt and err.txt beside it.
class ProgramRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ostrel-usage-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    outside_ = pattern;
  }
  void TearDown() override { fs::remove_all(outside_); }

  // Runs the program in a new empty folder, which it must leave empty, and
  // leaves nothing running; the wait status, -1 when it did not end.
  int RunAndCheckNothingDone(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {}) {
    const fs::path folder = outside_ / "run";
    fs::remove_all(folder);
    fs::create_directory(folder);
    const HelpRun run = RunInFolder(argv, folder, Out(), Err(), environment);
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<std::string>{}) << "written by the run";
    EXPECT_FALSE(run.groupLeft) << "a process of its group outlived it";
    EXPECT_EQ(ProcessesIn(folder), std::vector<pid_t>{});
    fs::remove_all(folder);
    return run.status;
  }
  fs::path Out() const { return outside_ / "out.txt"; }
  fs::path Err() const { return outside_ / "err.txt"; }

  fs::path outside_;
};

struct ProgramCase {
  const char* program;
  const char* usage;  // how the program's usage begins
};

const ProgramCase kPrograms[] = {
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

// Whether `form` stands in `usage` as a word of its own ("-h" in "-h,",
// "|-h|" or "-h --help", not in "--help" nor "-hx").
bool ListsForm(const std::string& usage, const std::string& form) {
  for (size_t at = usage.find(form); at != std::string::npos; at = usage.find(form, at + 1)) {
    const auto boundary = [](char c) { return c == ' ' || c == ',' || c == '|' || c == '\n' || c == '(' || c == ')'; };
    const size_t after = at + form.size();
    if ((at == 0 || boundary(usage[at - 1])) && (after == usage.size() || boundary(usage[after]))) return true;
  }
  return false;
}

TEST_F(ProgramRuns, EveryHelpFormPrintsTheUsageAndDoesNothingElse) {
  for (const ProgramCase& c : kPrograms) {
    const std::string program = fs::path(c.program).filename();
    const std::vector<std::string> forms =
        program == "harlin" ? std::vector<std::string>{"-h", "--help", "--usage"} : std::vector<std::string>{"-h", "--help"};
    for (const std::string& form : forms) {
      SCOPED_TRACE(program + " " + form);
      const int status = RunAndCheckNothingDone({c.program, form});
      ASSERT_NE(status, -1) << "still running after " << kRunBoundMs / 1000 << " s";
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0) << ReadAll(Err());
      const std::string usage = ReadAll(Out());
      EXPECT_EQ(usage.rfind(c.usage, 0), 0u) << usage;
      EXPECT_TRUE(ListsForm(usage, form)) << "the usage does not list " << form << ":\n" << usage;
      EXPECT_EQ(ReadAll(Err()), "");
    }
  }
}

// An argument a program does not take (or an option without its value) is
// named on standard error, with the usage, and gets exit status 2; nothing
// is started or written.
TEST_F(ProgramRuns, AWordAProgramDoesNotTakeGetsTheUsageAndNothingIsDone) {
  const std::vector<std::string> words = {"--no-such-word", "no-such-word", "-x", "-v"};
  for (const ProgramCase& c : kPrograms) {
    const std::string program = fs::path(c.program).filename();
    if (program == "email_script.sh") continue;  // its words are the mail's sender, host, port and user
    for (const std::string& word : words) {
      if (program == "harlin" && word == "-v") continue;  // its version form
      // The image generator's first word is the file it writes.
      const std::vector<std::string> argv = program == "gnss-image-gen" && word == "no-such-word"
                                                ? std::vector<std::string>{c.program, "out.bin", word}
                                                : std::vector<std::string>{c.program, word};
      SCOPED_TRACE(program + " " + argv.back());
      const int status = RunAndCheckNothingDone(argv);
      ASSERT_NE(status, -1) << "still running after " << kRunBoundMs / 1000 << " s";
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 2) << ReadAll(Err());
      EXPECT_NE(ReadAll(Err()).find(c.usage), std::string::npos) << ReadAll(Err());
      // The word itself is named ahead of the usage, not only the usage shown.
      const std::string said = ReadAll(Err());
      EXPECT_TRUE(ListsForm(said.substr(0, said.find(c.usage)), argv.back())) << "the word is not named:\n" << said;
      // As what it is: a word the program does not take, not an option
      // missing its value.
      EXPECT_NE(said.substr(0, said.find(c.usage)).find("unknown argument"), std::string::npos) << said;
      EXPECT_EQ(ReadAll(Out()), "");
    }
  }
  // The companion programs' own pairs without their value.
  for (const char* program : {OSTREL_KAVLO, OSTREL_DUNMERE, OSTREL_PELLIN_INSTALLER, OSTREL_HARLIN}) {
    SCOPED_TRACE(std::string(program) + " --root");
    const int status = RunAndCheckNothingDone({program, "--root"});
    ASSERT_TRUE(status != -1 && WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << ReadAll(Err());
  }
}

// A value a program cannot take (a number that is none, or out of its range)
// is refused the same way, naming the value, before the program does
// anything: no simulator goes on with "abc" read as 0 (a caster listening on
// a port the system gives instead of the one asked for).
TEST_F(ProgramRuns, AValueAProgramCannotTakeIsRefusedAndNamed) {
  struct BadValue {
    const char* program;
    std::vector<std::string> words;  // the last one is the bad value
  };
  const BadValue cases[] = {
      {OSTREL_CASTER_SIM, {"--port", "abc"}},
      {OSTREL_CASTER_SIM, {"--port", "70000"}},
      {OSTREL_CASTER_SIM, {"--port", "-1"}},
      {OSTREL_CASTER_SIM, {"--port", "2101x"}},
      {OSTREL_CASTER_SIM, {"--pace-bytes", "many"}},
      {OSTREL_CASTER_SIM, {"--pace-ms", "-5"}},
      {OSTREL_MODEM_SIM, {"--root", "device", "--guard-ms", "abc"}},
      {OSTREL_MODEM_SIM, {"--root", "device", "--far-end-rate", "fast"}},
      {OSTREL_RADIO_SIM, {"--root", "device", "--device", "COM1", "--type", "PDL", "--model", "two"}},
      {OSTREL_LOADER_SIM, {"--root", "device", "--device", "COM4", "--clock-speed", "abc"}},
      {OSTREL_LOADER_SIM, {"--root", "device", "--device", "COM4", "--clock-speed", "0"}},
      {OSTREL_IMAGE_GEN, {"out.bin", "--size", "big"}},
      {OSTREL_TQ5, {"--clock-speed", "abc"}},
      {OSTREL_BOARD_SIM, {"--root", "device", "--clock-ahead", "abc"}},
  };
  for (const BadValue& c : cases) {
    std::vector<std::string> argv{c.program};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const std::string program = fs::path(c.program).filename();
    SCOPED_TRACE(program + " " + c.words[c.words.size() - 2] + " " + c.words.back());
    const int status = RunAndCheckNothingDone(argv);
    ASSERT_NE(status, -1) << "still running after " << kRunBoundMs / 1000 << " s: " << ReadAll(Out());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << ReadAll(Out()) << ReadAll(Err());
    const std::string said = ReadAll(Err());
    EXPECT_NE(said.find("usage: " + program), std::string::npos) << said;
    EXPECT_NE(said.find(c.words.back()), std::string::npos) << "the value is not named:\n" << said;
    EXPECT_EQ(ReadAll(Out()), "");
  }
}

// Harlin's version forms (its usage lists "-v --version") print the version
// and exit 0, and do nothing else: no report, no device folders, no lock.
TEST_F(ProgramRuns, HarlinsVersionFormsPrintTheVersionAndDoNothingElse) {
  for (const std::string form : {"-v", "--version", "-V"}) {
    SCOPED_TRACE("harlin " + form);
    const int status = RunAndCheckNothingDone({OSTREL_HARLIN, form});
    ASSERT_NE(status, -1) << "still running after " << kRunBoundMs / 1000 << " s";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadAll(Err());
    EXPECT_EQ(ReadAll(Out()), "harlin 0.41 WinMobile\n");
    EXPECT_EQ(ReadAll(Err()), "");
  }
}

// Without its recording the board simulator would run a board that never
// gets a fix: it says where it looked and ends, linking no board.
TEST_F(ProgramRuns, TheBoardSimulatorWithoutItsDataSaysSoAndDoesNotStart) {
  const fs::path folder = outside_ / "run";
  fs::create_directory(folder);
  const fs::path missing = outside_ / "no-such-data";
  const HelpRun run = RunInFolder({OSTREL_BOARD_SIM, "--root", (folder / "device").string()}, folder, Out(), Err(),
                                  {"OSTREL_TESTDATA=" + missing.string()});
  ASSERT_NE(run.status, -1) << "still running after " << kRunBoundMs / 1000 << " s; it said: " << ReadAll(Out()) << ReadAll(Err());
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 1);
  const std::string said = ReadAll(Err());
  EXPECT_NE(said.find("gnss-board-sim: no data to replay at " + (missing / "rinex/legacy-gps-glo.obs").string()),
            std::string::npos)
      << said;
  std::error_code ec;
  EXPECT_FALSE(fs::exists(folder / "device" / "dev" / "COM4", ec));
  EXPECT_FALSE(run.groupLeft);
}

}  // namespace
