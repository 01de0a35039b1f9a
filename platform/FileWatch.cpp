/*
 * Watches one file of a folder below the device root with inotify. Start reaches the folder
 * through the root's handle, watches it through that handle's /proc path, and starts a thread that
 * polls the inotify descriptor together with an eventfd. Stop writes to the eventfd to end the
 * poll, joins the thread and only then closes both descriptors. The callback runs only on that
 * thread.
 */
#include "platform/FileWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "platform/RootFiles.h"

namespace platform {

FileWatch::~FileWatch() { Stop(); }

bool FileWatch::Start(const std::string& folder, const std::string& fileName, std::function<void()> changed) {
  if (m_thread.joinable() || !changed) return false;
  // The folder is one of the device root's own: made and reached from the
  // root's handle, no link followed (platform/RootFiles.h), and watched
  // through the handle found.
  const std::optional<std::string> below = BelowRoot(folder);
  if (!below || !MakeFolderBelowRoot(*below)) return false;
  const int dir = OpenBelowRoot(*below, O_PATH | O_DIRECTORY);
  if (dir < 0) return false;
  const int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // Watching through the descriptor's /proc path makes inotify use the folder the root handle
  // reached, not the host path resolved anew.
  const std::string viaHandle = "/proc/self/fd/" + std::to_string(dir);
  const bool watching =
      notify >= 0 && ::inotify_add_watch(notify, viaHandle.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE) >= 0;
  ::close(dir);
  if (!watching) {
    if (notify >= 0) ::close(notify);
    return false;
  }
  const int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop < 0) {
    ::close(notify);
    return false;
  }
  m_fileName = fileName;
  m_changed = std::move(changed);
  m_notifyFd = notify;
  m_stopFd = stop;
  m_thread = std::thread([this] {
    m_threadId.store(std::this_thread::get_id());
    Run();
  });
  return true;
}

void FileWatch::Stop() {
  // Joining from the watch thread itself would fail, so Stop does nothing there.
  if (!m_thread.joinable() || OnWatchThread()) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_stopFd, &one, sizeof one);
  m_thread.join();
  m_threadId.store(std::thread::id());
  ::close(m_notifyFd);
  ::close(m_stopFd);
  m_notifyFd = -1;
  m_stopFd = -1;
}

void FileWatch::Run() {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {m_notifyFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A stop ends the thread at once, leaving pending changes unread.
    if (fds[0].revents != 0) return;
    bool touched = false;
    for (;;) {
      const ssize_t n = ::read(m_notifyFd, buffer, sizeof buffer);
      // The descriptor is non-blocking, so the drain ends when no events are left.
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && m_fileName == event->name) touched = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    // A burst of events for the file calls changed once.
    if (touched) m_changed();
  }
}

}  // namespace platform
