#include "tests/support/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Waits until the descriptor turns readable or the deadline passes; false on time-out.
bool ReadableBefore(int fd, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<Millis>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

}  // namespace

Process::~Process() {
  if (Running()) Stop();
}

bool Process::Start(const std::string& program, const std::vector<std::string>& args, const fs::path& output) {
  if (Running()) return false;
  std::vector<std::string> words;
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  output_ = output;
  if (!output.empty()) {
    std::error_code ec;
    fs::create_directories(output.parent_path(), ec);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  // The child starts with no blocked signals and the default actions, whatever
  // the test runner set for itself.
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int err = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (err != 0) return false;
  pid_ = pid;
  // A descriptor that turns readable when the child ends (glibc's pidfd_open
  // wrapper is not declared for C++ here, so the system call is made directly).
  pidfd_.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  return true;
}

bool Process::Exited() { return WaitExit(Millis(0)).has_value(); }

bool Process::Signal(int signal) const { return Running() && ::kill(pid_, signal) == 0; }

std::optional<int> Process::WaitExit(Millis timeout) {
  if (!Running()) return status_;
  if (pidfd_.Valid() && !ReadableBefore(pidfd_.Get(), Clock::now() + timeout)) return std::nullopt;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  status_ = status;
  pid_ = -1;
  pidfd_.Reset();
  return status_;
}

int Process::Stop(Millis grace) {
  if (!Running()) return status_;
  Signal(SIGTERM);
  if (auto status = WaitExit(grace)) return *status;
  Signal(SIGKILL);
  return WaitExit(kWait).value_or(-1);
}

std::string Process::Output() const { return output_.empty() ? std::string() : ReadFileText(output_); }

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace testsupport
