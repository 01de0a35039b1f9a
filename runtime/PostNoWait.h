// A thread's scope in which cMailBox::PostWithin waits for no room.
#pragma once

// While one lives on a thread, cMailBox::PostWithin there waits for no room:
// a full mailbox refuses at once. A task that must never wait on another
// port's output (the recording task) writes its answers to ports within one.
class cMailBoxNoWait {
 public:
  cMailBoxNoWait();
  ~cMailBoxNoWait();
  cMailBoxNoWait(const cMailBoxNoWait&) = delete;
  cMailBoxNoWait& operator=(const cMailBoxNoWait&) = delete;
  static bool Active();

 private:
  bool m_outer;
};
