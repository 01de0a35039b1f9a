#include "platform/NetworkState.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/HostFile.h"

namespace platform {
namespace {

std::string LinkFilePath() { return RootFolder("device") + "/" + kEthernetLinkFile; }

}  // namespace

uint32_t ReadEthernetLinkState() {
  const std::optional<std::string> text = ReadHostText(LinkFilePath());
  if (!text) return 1;
  const size_t first = text->find_first_not_of(" \t\r\n");
  return first != std::string::npos && (*text)[first] == '0' ? 0 : 1;
}

NetworkNotification::~NetworkNotification() { Stop(); }

bool NetworkNotification::Start(Callback callback) {
  if (m_thread.joinable() || !callback) return false;
  const std::string folder = RootFolder("device");
  const int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (notify < 0) return false;
  if (::inotify_add_watch(notify, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE) < 0) {
    ::close(notify);
    return false;
  }
  const int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop < 0) {
    ::close(notify);
    return false;
  }
  m_callback = std::move(callback);
  m_notifyFd = notify;
  m_stopFd = stop;
  m_thread = std::thread([this] { Run(); });
  return true;
}

void NetworkNotification::Stop() {
  if (!m_thread.joinable()) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_stopFd, &one, sizeof one);
  m_thread.join();
  ::close(m_notifyFd);
  ::close(m_stopFd);
  m_notifyFd = -1;
  m_stopFd = -1;
}

void NetworkNotification::Run() {
  alignas(inotify_event) char buffer[4096];
  const std::string name = kEthernetLinkFile;
  for (;;) {
    pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {m_notifyFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    bool touched = false;
    for (;;) {
      const ssize_t n = ::read(m_notifyFd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && name == event->name) touched = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    if (touched) m_callback(ReadEthernetLinkState());
  }
}

}  // namespace platform
