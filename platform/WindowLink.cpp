#include "platform/WindowLink.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "platform/Files.h"
#include "platform/HostFile.h"
#include "platform/RootFiles.h"

namespace platform {
namespace {

constexpr uint32_t kFrameMagic = 0x314D574F;  // "OWM1"
constexpr int kClientTimeoutMs = 1000;        // a client that stalls longer is dropped

#pragma pack(push, 1)
struct Frame {
  uint32_t magic;
  uint32_t message;
  uint64_t wParam;
  int64_t lParam;
};
#pragma pack(pop)
static_assert(sizeof(Frame) == 24);

// Characters of a class or title outside [A-Za-z0-9_] become '_' in file names.
std::string Plain(std::string text) {
  for (char& c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) c = '_';
  }
  return text;
}

// "window-<class>-<title>".
std::string BaseName(const std::string& className, const std::string& title) {
  return "window-" + Plain(className) + "-" + Plain(title);
}

// The window files live in the root's run/ folder, reached from the root's
// handle with no link followed (platform/RootFiles.h).
constexpr const char* kRunFolder = "run";

// "run/<baseName><suffix>", below the root.
std::string RunName(const std::string& baseName, const char* suffix) {
  return std::string(kRunFolder) + "/" + baseName + suffix;
}

// The host path of the same, for a look at a claim (HostFile.h).
std::string RunPath(const std::string& baseName, const char* suffix) {
  return RootFolder(kRunFolder) + "/" + baseName + suffix;
}

// Runs `use` with the socket address of `name` (below the root) and the
// folder's handle: the folder is resolved from the root's handle, and the
// address goes through that handle under /proc/self/fd, so that the socket's
// name is looked up in that folder alone. A link at the name is refused
// (and reported): nothing connects or binds through it.
bool WithAddress(const std::string& name, const std::function<bool(const sockaddr_un&, int, const char*)>& use) {
  const size_t slash = name.rfind('/');
  if (LinkBelowRoot(name)) return false;
  const int dir = OpenBelowRoot(name.substr(0, slash), O_PATH | O_DIRECTORY);
  if (dir < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string viaProc = "/proc/self/fd/" + std::to_string(dir) + name.substr(slash);
  bool ok = false;
  if (viaProc.size() < sizeof address.sun_path) {
    std::memcpy(address.sun_path, viaProc.c_str(), viaProc.size() + 1);
    ok = use(address, dir, name.c_str() + slash + 1);
  }
  ::close(dir);
  return ok;
}

bool SendFrame(const std::string& socketName, const Frame& frame) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = WithAddress(socketName, [&](const sockaddr_un& address, int, const char*) {
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  });
  if (ok) ok = ::send(fd, &frame, sizeof frame, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof frame);
  ::close(fd);
  return ok;
}

// Asked without taking the claim: a program that claims the name meanwhile
// (a tq5 started while another program looks for it) finds it free.
bool IsLocked(const std::string& lockPath) { return ClaimHeld(lockPath); }

sigset_t QuitSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

std::string WindowRunPath(const std::string& className, const std::string& title, const char* suffix) {
  return RunPath(BaseName(className, title), suffix);
}

std::string WindowRunName(const std::string& className, const std::string& title, const char* suffix) {
  return RunName(BaseName(className, title), suffix);
}

void BlockQuitSignals() {
  // The kernel's own mask form and call: nothing of the C library (or of a
  // sanitizer's runtime) needs to be ready.
  const uint64_t mask = uint64_t{1} << (SIGTERM - 1) | uint64_t{1} << (SIGINT - 1);
  ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &mask, nullptr, sizeof mask);
}

bool FindWindow(const std::string& className, const std::string& title) {
  return IsLocked(RunPath(BaseName(className, title), ".lock"));
}

bool PostToWindow(const std::string& className, const std::string& title, uint32_t message, uintptr_t wParam,
                  intptr_t lParam) {
  const std::string base = BaseName(className, title);
  if (!IsLocked(RunPath(base, ".lock"))) return false;
  return SendFrame(RunName(base, ".sock"), Frame{kFrameMagic, message, wParam, lParam});
}

void BroadcastMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, const std::string& exceptClass,
                      const std::string& exceptTitle) {
  const std::string folder = RootFolder(kRunFolder);
  const std::string except = BaseName(exceptClass, exceptTitle) + ".sock";
  const int listed = OpenBelowRoot(kRunFolder, O_RDONLY | O_DIRECTORY);
  DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
  if (dir == nullptr) {
    if (listed >= 0) ::close(listed);
    return;
  }
  std::vector<std::string> sockets;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind("window-", 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".sock") == 0 &&
        name != except) {
      sockets.push_back(name);
    }
  }
  ::closedir(dir);
  for (const std::string& name : sockets) {
    const std::string base = name.substr(0, name.size() - 5);
    if (IsLocked(folder + "/" + base + ".lock")) {
      (void)SendFrame(RunName(base, ".sock"), Frame{kFrameMagic, message, wParam, lParam});
    }
  }
}

WindowLink::WindowLink(Sink sink, Filter filter, uint32_t quitMessage)
    : m_sink(std::move(sink)), m_filter(filter), m_quitMessage(quitMessage) {}

std::unique_ptr<WindowLink> WindowLink::Open(Window& window, Filter filter, uint32_t quitMessage) {
  Window* target = &window;
  return Claim(
      window.ClassName(), window.Title(),
      [target](uint32_t message, uintptr_t wParam, intptr_t lParam) { target->Post(message, wParam, lParam); },
      filter, quitMessage);
}

std::unique_ptr<WindowLink> WindowLink::OpenFor(const std::string& className, const std::string& title, Sink sink,
                                                Filter filter) {
  return Claim(className, title, std::move(sink), filter, 0);
}

std::unique_ptr<WindowLink> WindowLink::Claim(const std::string& className, const std::string& title, Sink sink,
                                              Filter filter, uint32_t quitMessage) {
  if (!sink) return nullptr;
  std::unique_ptr<WindowLink> link(new WindowLink(std::move(sink), filter, quitMessage));
  const std::string base = BaseName(className, title);

  if (!MakeFolderBelowRoot(kRunFolder)) return nullptr;
  link->m_lockFd = OpenBelowRoot(RunName(base, ".lock"), O_RDWR | O_CREAT, 0600);
  if (link->m_lockFd < 0 || !TryClaim(link->m_lockFd)) return nullptr;

  // The claim is ours: a socket left by a program that died goes (a link in
  // its place is refused, and stays: no window then).
  const std::string socketName = RunName(base, ".sock");
  if (!FileDelete(socketName) && LastError() != kErrorFileNotFound) return nullptr;
  link->m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (link->m_listenFd < 0) return nullptr;
  const int fd = link->m_listenFd;
  const bool bound = WithAddress(socketName, [fd](const sockaddr_un& address, int dir, const char* leaf) {
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
           ::fchmodat(dir, leaf, 0600, AT_SYMLINK_NOFOLLOW) == 0;
  });
  if (bound) link->m_socketName = socketName;
  if (!bound || ::listen(fd, 8) != 0) return nullptr;

  if (quitMessage != 0) {
    const sigset_t set = QuitSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    link->m_signalFd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (link->m_signalFd < 0) return nullptr;
  }
  link->m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (link->m_stopFd < 0) return nullptr;
  link->m_listener = std::thread([raw = link.get()] { raw->Listen(); });
  return link;
}

bool WindowLink::StopListening() {
  if (m_listener.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_stopFd, &one, sizeof one);
    m_listener.join();
  }
  return m_quitHandedOn.load();
}

WindowLink::~WindowLink() {
  StopListening();
  if (m_listenFd >= 0) {
    ::close(m_listenFd);
    if (!m_socketName.empty()) (void)FileDelete(m_socketName);
  }
  for (int fd : {m_signalFd, m_stopFd, m_lockFd}) {
    if (fd >= 0) ::close(fd);
  }
}

void WindowLink::Listen() {
  for (;;) {
    pollfd fds[3] = {{m_stopFd, POLLIN, 0}, {m_listenFd, POLLIN, 0}, {m_signalFd, POLLIN, 0}};
    const nfds_t count = m_signalFd >= 0 ? 3 : 2;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    if (count == 3 && (fds[2].revents & POLLIN) != 0) {
      signalfd_siginfo info;
      while (::read(m_signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        m_quitHandedOn.store(true);
        m_sink(m_quitMessage, 0, 0);
      }
    }
    if ((fds[1].revents & POLLIN) != 0) {
      for (;;) {
        const int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) break;
        ServeClient(client);
        ::close(client);
      }
    }
  }
}

void WindowLink::ServeClient(int client) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) return;
  Frame frame;
  size_t have = 0;
  for (;;) {
    pollfd fd{client, POLLIN, 0};
    if (::poll(&fd, 1, kClientTimeoutMs) <= 0) return;
    const ssize_t n = ::recv(client, reinterpret_cast<char*>(&frame) + have, sizeof frame - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    have += static_cast<size_t>(n);
    if (have < sizeof frame) continue;
    have = 0;
    if (frame.magic != kFrameMagic) return;
    if (m_filter == nullptr || m_filter(frame.message)) {
      if (m_quitMessage != 0 && frame.message == m_quitMessage) m_quitHandedOn.store(true);
      m_sink(frame.message, frame.wParam, frame.lParam);
    }
  }
}

}  // namespace platform
