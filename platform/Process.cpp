/*
 * Starts other programs from their device paths through posix_spawn, with stdin set to /dev/null,
 * and either waits for them or reaps them on a detached thread. It also replaces the running image
 * with a fresh copy of itself after marking inherited descriptors close-on-exec.
 */
#include "platform/Process.h"

#include <spawn.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"

extern char** environ;

namespace platform {
namespace {

// Turns the error number that posix_spawn returns (not errno) into a device error code; any number
// not listed becomes the general failure.
uint32_t ErrorOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return kErrorFileNotFound;
    case EACCES:
    case EPERM: return kErrorAccessDenied;
    case ENOMEM: return 8;  // not enough memory
    default: return kErrorGenFailure;
  }
}

// The exit code of a waited child, or false when it did not exit by itself.
bool Reap(pid_t pid, uint32_t* exitCode) {
  int status = 0;
  pid_t done = -1;
  do {
    done = ::waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  // A child ended by a signal, or a wait that failed, gives false and leaves *exitCode untouched.
  if (done != pid || !WIFEXITED(status)) return false;
  *exitCode = static_cast<uint32_t>(WEXITSTATUS(status));
  return true;
}

}  // namespace

ProcessOutcome RunProgram(std::string_view devicePath, std::string_view arguments, bool wait) {
  ProcessOutcome outcome;
  const auto hostPath = MapDevicePath(devicePath);
  if (!hostPath) {
    outcome.error = kErrorFileNotFound;
    return outcome;
  }
  struct stat info;
  // The stat check makes a folder, a missing path or a device node report "not found" before any
  // spawn is tried.
  if (::stat(hostPath->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    outcome.error = kErrorFileNotFound;
    return outcome;
  }

  std::vector<std::string> words{*hostPath};
  size_t start = 0;
  // Each run of spaces separates words and yields no empty word: "a  b " gives ["a", "b"] after
  // the path. There is no quoting, so an argument can never contain a space.
  while (start < arguments.size()) {
    const size_t end = arguments.find(' ', start);
    const size_t stop = end == std::string_view::npos ? arguments.size() : end;
    if (stop > start) words.emplace_back(arguments.substr(start, stop - start));
    start = stop + 1;
  }
  std::vector<char*> argv;
  // argv points into the strings held by words, which must not grow or change while posix_spawn
  // runs.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // The program reads an empty input, never the service's own (a terminal,
  // when it was started from one).
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, hostPath->c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    outcome.error = ErrorOf(error);
    return outcome;
  }
  outcome.started = true;
  if (wait) {
    outcome.exited = Reap(pid, &outcome.exitCode);
  } else {
    // Without a wait the detached thread still collects the child's status when it ends, so no
    // zombie is left behind.
    std::thread([pid] {
      uint32_t code = 0;
      (void)Reap(pid, &code);
    }).detach();
  }
  return outcome;
}

void ReExecSelf(char** argv) {
  // Descriptors opened without close-on-exec (ports, sockets, watches) must
  // not outlive the image: mark them all before the exec.
  if (DIR* fds = ::opendir("/proc/self/fd"); fds != nullptr) {
    const int own = ::dirfd(fds);
    while (const dirent* entry = ::readdir(fds)) {
      char* end = nullptr;
      const long fd = std::strtol(entry->d_name, &end, 10);
      // Skips ".", "..", the standard streams 0–2 and the descriptor of the listing itself, which
      // closedir closes anyway.
      if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
      const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
      if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(fds);
  }
  // Flushing every stdio stream keeps buffered output from being lost when the image is replaced.
  std::fflush(nullptr);
  ::execv("/proc/self/exe", argv);
}

}  // namespace platform
