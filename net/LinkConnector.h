// A link's connector: runs one long step of a network link (a socket's
// connect, with port E's packet bearer before it) on a thread of its own, so that the Gsm task
// goes on serving the other links' mail while a peer or the line takes its
// time. The step waits under its request's work (runtime/Wait.h): a newer
// command on the link, or the service's stop, ends it at once.
//
// Its outcome stays with the connector until the Gsm task takes it (Take),
// so that a full mailbox loses none; `ended`, run on the connector's thread
// once the outcome is kept, tells the task that it is there (a mail).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "runtime/Status.h"

namespace platform {
class Thread;
}

class cLinkConnector {
 public:
  explicit cLinkConnector(uint8_t letter);
  // Waits for a step under way (Finish).
  ~cLinkConnector();
  cLinkConnector(const cLinkConnector&) = delete;
  cLinkConnector& operator=(const cLinkConnector&) = delete;

  // Runs `step` on a new thread, then `ended` there. False when a step is
  // under way or not yet taken, or no thread could be made (the caller then
  // runs the step itself).
  bool Start(std::function<CGNSSStatus()> step, std::function<void()> ended);
  // The outcome of the step once it has returned: true with *status, and
  // the connector is free again. False while it runs, or none was started.
  bool Take(CGNSSStatus* status);
  // Waits for the step under way to return (its work ended first, so that
  // it returns at once) and takes its outcome; CGNSSLinkEnded when none
  // was started.
  CGNSSStatus Finish();

 private:
  // Takes the step's thread back (it has returned, or its work has ended):
  // the step's outcome.
  CGNSSStatus Reap();

  const uint8_t m_letter;
  std::unique_ptr<platform::Thread> m_thread;
  std::atomic<bool> m_returned{false};
  CGNSSStatus m_status = 0;  // written by the step's thread before m_returned
};
