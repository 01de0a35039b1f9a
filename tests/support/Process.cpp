#include "tests/support/Process.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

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

// The signals a child starts with at their default action, whatever the test
// runner set for itself.
constexpr std::array kDefaultSignals = {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE, SIGCHLD};

// The texts a child writes to take a network of its own: its user
// namespace's maps (its own ids), made before the fork.
struct OwnNetworkMaps {
  std::string uid;
  std::string gid;
};

// Writes a text to a file of /proc/self: system calls only.
void WriteProcSelf(const char* name, const char* text, size_t size) {
  const int fd = ::open(name, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, text, size);
  ::close(fd);
}

// Moves the child into a network namespace of its own, in a user namespace
// that maps its own ids, with its loopback up: what it listens on there
// (port I's stored port, 8888 by default) is nobody else's. Where the
// system allows no user namespace, it stays on the host's network.
// False when the system refused the namespace (the process stays on the
// host's network) or the loopback did not come up.
bool TakeOwnNetwork(const OwnNetworkMaps& maps) {
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  WriteProcSelf("/proc/self/setgroups", "deny", 4);
  WriteProcSelf("/proc/self/uid_map", maps.uid.data(), maps.uid.size());
  WriteProcSelf("/proc/self/gid_map", maps.gid.data(), maps.gid.size());
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::memcpy(request.ifr_name, "lo", 3);
  bool up = false;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  ::close(fd);
  return up;
}

// The maps that keep a new user namespace's ids this process's own.
OwnNetworkMaps OwnIdMaps() {
  OwnNetworkMaps maps;
  maps.uid = std::to_string(::geteuid()) + " " + std::to_string(::geteuid()) + " 1";
  maps.gid = std::to_string(::getegid()) + " " + std::to_string(::getegid()) + " 1";
  return maps;
}

// What a child runs between fork and exec: system calls only, nothing that
// allocates or locks (another thread of the test may have held a lock at the
// fork). `errorFd` takes exec's errno when exec fails.
[[noreturn]] void ExecChild(const char* program, char* const argv[], int input, int output, int errorFd,
                            pid_t parent, bool followParent, const OwnNetworkMaps* ownNetwork) {
  ::setpgid(0, 0);
  if (ownNetwork != nullptr) (void)TakeOwnNetwork(*ownNetwork);  // refused: the host's, as by default
  if (followParent) {
    // Killed when the thread that forked it ends: the test's main thread,
    // which lives as long as the test binary. A parent that died before this
    // line is seen by the parent id having changed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
  }
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int sig : kDefaultSignals) ::sigaction(sig, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (input >= 0) ::dup2(input, STDIN_FILENO);
  if (output >= 0) {
    ::dup2(output, STDOUT_FILENO);
    ::dup2(output, STDERR_FILENO);
  }
  ::execve(program, argv, environ);
  const int error = errno;
  [[maybe_unused]] const ssize_t written = ::write(errorFd, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

Process::~Process() { Stop(); }

bool Process::Start(const std::string& program, const std::vector<std::string>& args, const fs::path& output) {
  if (Running()) return false;
  EndGroup();
  std::vector<std::string> words;
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  output_ = output;
  UniqueFd out;
  if (!output.empty()) {
    std::error_code ec;
    fs::create_directories(output.parent_path(), ec);
    out.Reset(::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!out.Valid()) return false;
  }
  // A child reads an empty input, never the test's own (a terminal, when the
  // test was started from one, that the child would wait on for good).
  UniqueFd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!in.Valid()) return false;
  // Closed unread when exec succeeds; exec's errno when it fails.
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) return false;
  UniqueFd errorRead(ends[0]);
  UniqueFd errorWrite(ends[1]);

  // The death signal follows the thread that forks: only the main thread is
  // sure to live as long as the test. A child started from another thread is
  // still ended with its Process object, and on a kill by the closing check.
  const pid_t parent = ::getpid();
  const bool followParent = static_cast<pid_t>(::syscall(SYS_gettid)) == parent;
  OwnNetworkMaps maps;
  if (ownNetwork_) maps = OwnIdMaps();
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ExecChild(program.c_str(), argv.data(), in.Get(), out.Get(), errorWrite.Get(), parent, followParent,
              ownNetwork_ ? &maps : nullptr);
  }
  errorWrite.Reset();
  // The child has set its group before its exec, which this read waits for.
  int error = 0;
  ssize_t n = 0;
  while ((n = ::read(errorRead.Get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (n > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
  }
  pid_ = pid;
  group_ = pid;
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
  // The process is signalled by its id too, in case it left the group.
  const auto signal = [this](int sig) {
    Signal(sig);
    if (group_ > 0) ::kill(-group_, sig);
  };
  if (Running()) {
    signal(SIGTERM);
    if (!WaitExit(grace)) {
      signal(SIGKILL);
      if (!WaitExit(kWait)) return -1;
    }
  }
  EndGroup();
  return status_;
}

void Process::EndGroup() {
  // The group's id stays taken while any member lives, even after the
  // process itself has been reaped, so this reaches only what it started.
  if (group_ > 0) ::kill(-group_, SIGKILL);
  group_ = -1;
}

std::string Process::Output() const { return output_.empty() ? std::string() : ReadFileText(output_); }

bool TakeOwnNetworkForThisProcess() { return TakeOwnNetwork(OwnIdMaps()); }

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace testsupport
