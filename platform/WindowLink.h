// The main window as other programs on the same device root see it.
//
// A window that links itself claims its class and title among all programs
// running on the root: it holds the lock file <root>/run/window-<class>-
// <title>.lock for its life (the lock goes with the process, even when it
// dies) and listens on the Unix-domain socket beside it. Other programs find
// the window (single-instance check) and post messages to it through that
// socket; the link hands each message that its filter accepts to the
// window's queue. Only programs of the same user may connect.
//
// The link also turns SIGTERM and SIGINT into a message to the window (the
// service's quit request), so that shutdown runs in order. Call
// BlockQuitSignals first thing in main, before any thread exists, so that
// every thread inherits the blocked mask and only the link takes them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/Window.h"

namespace platform {

// Blocks SIGTERM and SIGINT in the calling thread (and the threads it
// creates, and the image an exec puts in its place). Safe to call before
// anything else of the program has run (a system call only): a program that
// turns them into its quit request calls it from its .preinit_array, so that
// no moment of its start ends it by the signal's default action.
void BlockQuitSignals();

// The host path "<root>/run/window-<class>-<title><suffix>" of a window's
// files (characters of the class or title outside [A-Za-z0-9_] become '_'):
// suffix ".sock" is its socket, ".lock" its claim.
std::string WindowRunPath(const std::string& className, const std::string& title, const char* suffix);
// The same below the root ("run/window-<class>-<title><suffix>"), for the
// one opener (platform/RootFiles.h).
std::string WindowRunName(const std::string& className, const std::string& title, const char* suffix);

// True when a program on this root holds a window of that class and title.
bool FindWindow(const std::string& className, const std::string& title);

// Posts a message to the window of that class and title, in whichever program
// holds it: false when there is none or it refused the connection.
bool PostToWindow(const std::string& className, const std::string& title, uint32_t message, uintptr_t wParam = 0,
                  intptr_t lParam = 0);

// Posts the message to every linked window on this root except the one of
// `exceptClass`/`exceptTitle` (a broadcast to the top-level windows).
void BroadcastMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, const std::string& exceptClass,
                      const std::string& exceptTitle);

class WindowLink {
 public:
  // Which messages other programs may post; the window's own posts are not filtered.
  using Filter = bool (*)(uint32_t message);

  // Claims the window's class and title and starts listening. Null when
  // another program holds them already, or the run folder cannot be used.
  // With quitMessage non-zero, SIGTERM and SIGINT post it to the window.
  static std::unique_ptr<WindowLink> Open(Window& window, Filter filter, uint32_t quitMessage);

  // Takes each accepted message of another program (on the link's thread).
  using Sink = std::function<void(uint32_t message, uintptr_t wParam, intptr_t lParam)>;
  // The same for a window that is not a Window of its own (a dialog): claims
  // the class and title and hands what the filter accepts to `sink`.
  static std::unique_ptr<WindowLink> OpenFor(const std::string& className, const std::string& title, Sink sink,
                                             Filter filter);

  // Stops listening (what arrives from now on waits: the quit signals stay
  // pending, blocked) and tells whether the quit message was ever handed on,
  // from a signal or another program; the window may no longer run to take
  // it. Safe to call more than once.
  bool StopListening();

  // Stops listening, removes the socket and releases the claim.
  ~WindowLink();
  WindowLink(const WindowLink&) = delete;
  WindowLink& operator=(const WindowLink&) = delete;

 private:
  WindowLink(Sink sink, Filter filter, uint32_t quitMessage);
  static std::unique_ptr<WindowLink> Claim(const std::string& className, const std::string& title, Sink sink,
                                           Filter filter, uint32_t quitMessage);
  void Listen();
  void ServeClient(int client);

  Sink m_sink;
  Filter m_filter;
  uint32_t m_quitMessage;
  std::string m_socketName;  // below the root, once bound
  int m_lockFd = -1;
  int m_listenFd = -1;
  int m_signalFd = -1;
  int m_stopFd = -1;
  std::thread m_listener;
  std::atomic<bool> m_quitHandedOn{false};
};

}  // namespace platform
