// hold-line-settings: runs a program and holds one of its line-settings
// changes (the termios2 set, TCSETS2) until the line it wants to set is gone,
// so that a test can have the far end drop the line at an exact step of the
// program, not somewhere in a time window. With --on-sleep it holds one of
// the program's sleeps instead, until a file holds given bytes: a fixed wait
// of the program then starts only once its peer has answered, however late
// a loaded machine lets the peer run.
//
//   hold-line-settings --after FILE TEXT --until-gone PATH [--limit-ms N] -- PROGRAM ARGS...
//   hold-line-settings --on-sleep --after FILE TEXT --until-holds PATH HEX [--limit-ms N] -- PROGRAM ARGS...
//
// The first line-settings change (sleep) the program makes once FILE holds
// TEXT is held until PATH no longer exists (holds the bytes written in HEX,
// which it then says on its standard error), at most N ms, 10000 by default,
// then it goes on: a line hung up meanwhile refuses it. Every other call goes on at once. The program's exit status is
// this program's (128 + the signal when it was killed); 125 when the hold
// cannot be set up (no seccomp user notification on this kernel), 126 when
// the program cannot be started.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
#error "hold-line-settings: unknown architecture"
#endif

constexpr int kNoHold = 125;
constexpr int kNoStart = 126;

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "hold-line-settings: %s\n", message.c_str());
  return code;
}

// The filter: ioctl(..., TCSETS2, ...) goes to the supervisor, all else runs.
// The request is compared on its low word, where the kernel reads it.
sock_filter g_lineSettingsFilter[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(TCSETS2), 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};

// With --on-sleep: the sleeps (nanosleep, clock_nanosleep) go to the
// supervisor, all else runs.
sock_filter g_sleepFilter[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clock_nanosleep, 1, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_nanosleep, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};

int InstallFilter(bool onSleep) {
  sock_filter* code = onSleep ? g_sleepFilter : g_lineSettingsFilter;
  const size_t length = onSleep ? std::size(g_sleepFilter) : std::size(g_lineSettingsFilter);
  sock_fprog program{static_cast<unsigned short>(length), code};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return static_cast<int>(::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

// One byte with room for a descriptor beside it, sent or received in place.
struct FdMessage {
  FdMessage() {
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
  }
  FdMessage(const FdMessage&) = delete;
  FdMessage& operator=(const FdMessage&) = delete;

  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
};

bool SendFd(int socket, int fd) {
  FdMessage m;
  cmsghdr* header = CMSG_FIRSTHDR(&m.message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  return ::sendmsg(socket, &m.message, 0) == 1;
}

// The descriptor sent, or -1 (also when the sender sent none: it failed).
int ReceiveFd(int socket) {
  FdMessage m;
  ssize_t n = 0;
  do {
    n = ::recvmsg(socket, &m.message, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  const cmsghdr* header = CMSG_FIRSTHDR(&m.message);
  if (n != 1 || header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return fd;
}

bool FileHolds(const std::string& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str().find(text) != std::string::npos;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Waits on inotify events of the path's folder until the path is gone: false
// after the limit.
bool WaitGone(const std::string& path, int limitMs) {
  const int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  if (notify >= 0) ::inotify_add_watch(notify, folder.c_str(), IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  bool gone = !Exists(path);
  while (!gone) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{notify, POLLIN, 0};
    if (::poll(&p, notify >= 0 ? 1 : 0, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    char events[4096];
    while (notify >= 0 && ::read(notify, events, sizeof events) > 0) {
    }
    gone = !Exists(path);
  }
  if (notify >= 0) ::close(notify);
  return gone;
}

// The bytes written in hex ("9105"), or nothing when the text is not hex.
std::optional<std::string> FromHex(const std::string& hex) {
  if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = hex.substr(i, 2);
    const long value = std::strtol(pair.c_str(), &end, 16);
    if (end != pair.c_str() + 2) return std::nullopt;
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

// Waits, on inotify events of the file, until it holds the bytes: false
// after the limit.
bool WaitHolds(const std::string& path, const std::string& bytes, int limitMs) {
  const int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (notify >= 0) ::inotify_add_watch(notify, path.c_str(), IN_MODIFY | IN_CLOSE_WRITE);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  bool holds = FileHolds(path, bytes);
  while (!holds) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{notify, POLLIN, 0};
    if (::poll(&p, notify >= 0 ? 1 : 0, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    char events[4096];
    while (notify >= 0 && ::read(notify, events, sizeof events) > 0) {
    }
    holds = FileHolds(path, bytes);
  }
  if (notify >= 0) ::close(notify);
  return holds;
}

int StatusCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string afterFile;
  std::string afterText;
  std::string untilGone;
  std::string untilHolds;
  std::string untilBytes;
  bool onSleep = false;
  int limitMs = 10000;
  int at = 1;
  for (; at < argc; ++at) {
    const std::string word = argv[at];
    if (word == "--") {
      ++at;
      break;
    }
    if (word == "--after" && at + 2 < argc) {
      afterFile = argv[++at];
      afterText = argv[++at];
    } else if (word == "--until-gone" && at + 1 < argc) {
      untilGone = argv[++at];
    } else if (word == "--on-sleep") {
      onSleep = true;
    } else if (word == "--until-holds" && at + 2 < argc) {
      untilHolds = argv[++at];
      const std::optional<std::string> bytes = FromHex(argv[++at]);
      if (!bytes) return Fail(2, std::string("--until-holds: not hex: ") + argv[at]);
      untilBytes = *bytes;
    } else if (word == "--limit-ms" && at + 1 < argc) {
      limitMs = std::atoi(argv[++at]);
    } else {
      return Fail(2, "unknown option " + word);
    }
  }
  const bool untilOk = onSleep ? untilGone.empty() && !untilHolds.empty() : !untilGone.empty() && untilHolds.empty();
  if (at >= argc || afterFile.empty() || afterText.empty() || !untilOk) {
    return Fail(2,
                "usage: hold-line-settings [--on-sleep] --after FILE TEXT (--until-gone PATH | --until-holds PATH HEX) "
                "[--limit-ms N] -- PROGRAM ARGS...");
  }

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return Fail(kNoHold, "no socket pair");
  const pid_t child = ::fork();
  if (child < 0) return Fail(kNoStart, "cannot fork");
  if (child == 0) {
    ::close(pair[0]);
    const int listener = InstallFilter(onSleep);
    if (listener < 0) {
      std::fprintf(stderr, "hold-line-settings: no seccomp user notification: %s\n", std::strerror(errno));
      _exit(kNoHold);
    }
    if (!SendFd(pair[1], listener)) _exit(kNoHold);
    ::close(listener);
    ::close(pair[1]);
    ::execv(argv[at], argv + at);
    std::fprintf(stderr, "hold-line-settings: cannot start %s: %s\n", argv[at], std::strerror(errno));
    _exit(kNoStart);
  }
  ::close(pair[1]);
  const int listener = ReceiveFd(pair[0]);
  ::close(pair[0]);
  const int end = listener >= 0 ? static_cast<int>(::syscall(SYS_pidfd_open, child, 0)) : -1;
  if (end < 0) {
    // Unsupervised, the program's line-settings calls would fail: it is ended.
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return Fail(kNoHold, listener < 0 ? "no listener" : "no process descriptor");
  }

  seccomp_notif_sizes sizes{};
  ::syscall(__NR_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes);
  std::vector<char> requestSpace(std::max<size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
  std::vector<char> responseSpace(std::max<size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
  bool held = false;
  for (;;) {
    pollfd fds[2] = {{end, POLLIN, 0}, {listener, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((fds[0].revents & POLLIN) != 0) break;  // the program ended
    if ((fds[1].revents & POLLIN) == 0) {
      if ((fds[1].revents & (POLLHUP | POLLERR)) != 0) break;
      continue;
    }
    std::fill(requestSpace.begin(), requestSpace.end(), 0);
    auto* request = reinterpret_cast<seccomp_notif*>(requestSpace.data());
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, request) != 0) continue;  // gone meanwhile
    if (!held && FileHolds(afterFile, afterText)) {
      held = true;
      if (onSleep) {
        if (WaitHolds(untilHolds, untilBytes, limitMs)) {
          std::fprintf(stderr, "hold-line-settings: a sleep held until %s held the bytes\n", untilHolds.c_str());
        } else {
          std::fprintf(stderr, "hold-line-settings: %s never held the bytes\n", untilHolds.c_str());
        }
      } else if (!WaitGone(untilGone, limitMs)) {
        std::fprintf(stderr, "hold-line-settings: %s still there\n", untilGone.c_str());
      }
    }
    std::fill(responseSpace.begin(), responseSpace.end(), 0);
    auto* response = reinterpret_cast<seccomp_notif_resp*>(responseSpace.data());
    response->id = request->id;
    response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, response);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return StatusCode(status);
}
