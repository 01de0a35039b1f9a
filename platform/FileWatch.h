// Follows one file of a folder with inotify, on a thread of its own that
// sleeps until the folder reports a change: the file written and closed,
// renamed into place (the atomic replacement of platform/HostFile.h), or
// removed. Used by the stand-ins whose state other programs change by
// writing a file (the registry, the Ethernet link state).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace platform {

class FileWatch {
 public:
  FileWatch() = default;
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Starts following `fileName` in `folder`, a host path inside the device
  // root (created when missing, no link followed on the way); `changed`
  // runs on the watch's thread after each change. False, with nothing
  // started, when the folder cannot be watched or the watch runs already.
  bool Start(const std::string& folder, const std::string& fileName, std::function<void()> changed);
  // Ends the thread; `changed` is not called afterwards. Not from `changed`.
  void Stop();
  bool IsRunning() const { return m_thread.joinable(); }
  // True on the watch's own thread (inside `changed`).
  bool OnWatchThread() const { return m_threadId.load() == std::this_thread::get_id(); }

 private:
  void Run();

  std::string m_fileName;
  std::function<void()> m_changed;
  std::thread m_thread;
  std::atomic<std::thread::id> m_threadId{};
  int m_notifyFd = -1;
  int m_stopFd = -1;
};

}  // namespace platform
