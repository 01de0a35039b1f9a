/*
 * Watches the device root with inotify on its own thread and reports each change in whether a
 * medium's mount folder exists as that medium's window message, through the notify callback. Start
 * records which media are present, then the thread polls an eventfd (the stop signal) and the
 * inotify descriptor. Check compares fresh presence with m_present, so only real changes are
 * reported. Stop writes the eventfd, joins the thread and closes both descriptors, in that order.
 */
#include "record/VolumeWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Files.h"
#include "platform/Thread.h"
#include "record/MassStorage.h"
#include "record/StorageManager.h"
#include "runtime/Directory.h"
#include "runtime/Trace.h"

namespace {

struct Medium {
  const char* mountRoot;
  uint32_t inserted;
  uint32_t removed;
};

// Index i matches m_present[i]; kMediaCount must equal the number of entries.
constexpr Medium kMediaTable[] = {
    {kMountStorageCard, CGNSSMsgSdCardInserted, CGNSSMsgSdCardRemoved},
    {kMountUsbStorage, CGNSSMsgUsbHostInserted, CGNSSMsgUsbHostRemoved},
};

// Entries created, deleted or renamed in the root, and the root itself going away; IN_ONLYDIR
// makes the watch fail when the root is not a directory.
constexpr uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kJoinMs = 5000;

// Set to -1 after closing, so a second close, as in Stop after a failed Start, does nothing.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

CGNSSVolumeWatcher::~CGNSSVolumeWatcher() { Stop(); }

bool CGNSSVolumeWatcher::Start(Notify notify) {
  // A running watcher or an empty notify is refused before anything is opened.
  if (m_thread != nullptr || !notify) return false;
  m_inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const std::string root = platform::DeviceRoot();
  if (m_inotify < 0 || m_wake < 0 || ::inotify_add_watch(m_inotify, root.c_str(), kWatchMask) < 0) {
    TracePrintf("Volume watcher: cannot watch %s (%s)\n", root.c_str(), std::strerror(errno));
    CloseFd(m_inotify);
    CloseFd(m_wake);
    return false;
  }
  // Sampled after the watch is in place, so no change falls between.
  for (int i = 0; i < kMediaCount; ++i) m_present[i] = MediumInserted(kMediaTable[i].mountRoot) == 0;
  m_notify = std::move(notify);
  // Created suspended and resumed only after the null check, so m_thread is set before Run starts.
  m_thread = platform::Thread::CreateSuspended([this] { return Run(); }, 0);
  if (m_thread == nullptr) {
    CloseFd(m_inotify);
    CloseFd(m_wake);
    return false;
  }
  m_thread->Resume();
  return true;
}

void CGNSSVolumeWatcher::Stop() {
  if (m_thread == nullptr) return;
  // Writing 1 makes m_wake readable; Run tests it before the inotify descriptor, so a stop wins
  // over pending changes.
  const uint64_t one = 1;
  if (::write(m_wake, &one, sizeof one) < 0) TracePrintf("Volume watcher: stop not signalled\n");
  // The thread reads both descriptors until it ends: they are closed only
  // after it. The wake is never lost, so the second wait ends too; the first
  // bound runs on the service clock, which tests speed up.
  if (!m_thread->Join(kJoinMs)) {
    TracePrintf("Volume watcher: slow to stop\n");
    m_thread->Join(0xFFFFFFFF);
  }
  // The thread object goes first; the descriptors it reads are closed only after it.
  m_thread.reset();
  CloseFd(m_inotify);
  CloseFd(m_wake);
  m_notify = nullptr;
}

void CGNSSVolumeWatcher::Check(int i) {
  const bool present = MediumInserted(kMediaTable[i].mountRoot) == 0;
  if (present == m_present[i]) return;
  m_present[i] = present;
  m_notify(present ? kMediaTable[i].inserted : kMediaTable[i].removed);
}

uint32_t CGNSSVolumeWatcher::Run() {
  // Aligned so that event headers can be read in place.
  alignas(inotify_event) char buffer[4096];
  bool watching = true;
  while (watching) {
    pollfd fds[2] = {{m_wake, POLLIN, 0}, {m_inotify, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((fds[0].revents & POLLIN) != 0) break;
    if ((fds[1].revents & POLLIN) == 0) continue;
    ssize_t length;
    // The descriptor is nonblocking: reading drains every queued event, then the loop returns to
    // poll.
    while ((length = ::read(m_inotify, buffer, sizeof buffer)) > 0) {
      for (const char* at = buffer; at < buffer + length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        // Each record is its header plus len bytes of name.
        at += sizeof(inotify_event) + event->len;
        if ((event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
          // Events were lost or the root itself went: look at both media.
          for (int i = 0; i < kMediaCount; ++i) Check(i);
          // The watch is gone, so the thread ends after this buffer; IsRunning stays true until
          // Stop.
          if ((event->mask & IN_IGNORED) != 0) watching = false;
          continue;
        }
        for (int i = 0; i < kMediaCount; ++i) {
          // The +1 drops the mount root's leading slash to compare it with the entry name inotify
          // gives.
          if (event->len > 0 && std::strcmp(event->name, kMediaTable[i].mountRoot + 1) == 0) Check(i);
        }
      }
    }
  }
  return 0;
}
