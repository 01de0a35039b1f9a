#include "platform/ChildProcess.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <thread>

#include "platform/Files.h"
#include "platform/Thread.h"

extern char** environ;

namespace platform {
namespace {

constexpr size_t kInputMax = 4096;

uint32_t CodeOfStatus(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  return 0xC0000000u | static_cast<uint32_t>(WTERMSIG(status));  // ended by a signal
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(std::string_view devicePath, const std::vector<std::string>& args,
                                                  uint32_t* error, std::string_view input, ChildOutput output) {
  *error = kErrorSuccess;
  if (input.size() > kInputMax) {
    *error = kErrorInvalidParameter;
    return nullptr;
  }
  const std::optional<std::string> host = MapDevicePath(devicePath);
  struct stat info {};
  if (!host || ::stat(host->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = kErrorFileNotFound;
    return nullptr;
  }
  std::vector<std::string> words{*host};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string root = DeviceRoot();
  posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
  int pipeFds[2] = {-1, -1};
  if (!input.empty()) {
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      *error = kErrorGenFailure;
      return nullptr;
    }
    // Written before the start, while this side holds the reading end: the
    // whole input fits the pipe's buffer, and no early end of the program
    // can make the write fail.
    (void)!::write(pipeFds[1], input.data(), input.size());
    ::close(pipeFds[1]);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
  } else {
    // No input is an empty one, never the service's own (a terminal, when
    // it was started from one, that the program would wait on for good).
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (output == ChildOutput::kDiscarded) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, host->c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (!input.empty()) ::close(pipeFds[0]);
  if (failed != 0) {
    *error = failed == ENOENT ? kErrorFileNotFound : failed == EACCES ? kErrorAccessDenied : kErrorGenFailure;
    return nullptr;
  }
  // Opened while the child is still this process's unreaped child, so the
  // descriptor stands for this program and no other that reuses its pid.
  const int endFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, endFd >= 0 ? endFd : -1));
}

ChildProcess::~ChildProcess() {
  if (m_endFd >= 0) ::close(m_endFd);
  if (m_ended) return;
  const pid_t pid = m_pid;
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

bool ChildProcess::Ended(uint32_t* exitCode) {
  if (!m_ended) {
    int status = 0;
    const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
      m_ended = true;
      m_exitCode = CodeOfStatus(status);
    }
  }
  *exitCode = m_ended ? m_exitCode : kThreadStillActive;
  return m_ended;
}

uint32_t ChildProcess::Wait() {
  while (!m_ended) {
    int status = 0;
    const pid_t done = ::waitpid(m_pid, &status, 0);
    if (done == m_pid) {
      m_ended = true;
      m_exitCode = CodeOfStatus(status);
    } else if (done < 0 && errno != EINTR) {
      m_ended = true;
      m_exitCode = 0xFFFFFFFF;
    }
  }
  return m_exitCode;
}

}  // namespace platform
